// The panel drawn by the page itself: the workbench streams what each
// instrument draws (its display list: images by name, needle and card
// angles, strings) as the simulation runs, and the page draws the newest
// list on every animation frame with the canvas's own transforms, at the
// screen's resolution (backing store = size on the page x zoom x device
// pixel ratio), so the picture stays sharp at any zoom and on any screen.
// Images come once each and stay in the browser's cache (their names are
// hashes of their pixels).
//
// The drawing rules are the host renderer's (host/render/render.h):
// bitmaps turned and scaled with bilinear filtering, a sprite's card shown
// only through its window's mask, strings in digit-wide cells centred in
// their box with glyph origins on whole device pixels.
//
// When a picture cannot be drawn from the list (an image that does not
// load), that instrument shows the workbench's own picture (PNG) until its
// images are there.
import {SECRET} from './util.js';
import {stream} from './store.js';
import {decoder} from './items.js';

export const panelView = (() => {
  const targets = new Map();  // gauge name -> target (below)
  const images = new Map();   // image name -> {img, ready, failed}
  const lists = new Map();    // gauge name -> {w, h, back, items, cycle}
  const metrics = new Map();  // font family -> {ascent, descent} per pixel of size
  let zoom = 1, dpr = window.devicePixelRatio || 1, onFrame = null;
  // An item by its fields' names (the workbench serves the table of kinds).
  let decode = null;
  // Time spent drawing per animation frame that drew (the last second's mean).
  let drawing = 0, drawn = 0, drawMs = 0;
  let cycle = 0, drawnCycle = 0, upTo = 0, frames = 0, stamp = performance.now(), running = false;

  // ------------------------------------------------------------ images

  function image(name) {
    let e = images.get(name);
    if (!e) {
      e = {img: new Image(), ready: false, failed: false};
      images.set(name, e);
      e.img.src = `/api/images/${name}.png`;
      // Kept decoded (an ImageBitmap): the browser may otherwise decode a
      // large image again each time it is drawn.
      e.img.decode().then(() => createImageBitmap(e.img)).then(b => { e.img = b; e.ready = true; markAll(); }, () => {
        e.failed = true;
        markAll();
        // Asked for again a little later: the workbench may have made it anew.
        setTimeout(() => { if (images.get(name) === e) images.delete(name); }, 1000);
      });
    }
    return e;
  }
  const markAll = () => { for (const t of targets.values()) t.dirty = true; };

  // Every image an item names (null: none).
  function* namesIn(items) {
    for (const it of items) {
      const d = decode(it);
      for (const n of [d.image, d.window, d.mask, d.card]) if (n) yield n;
    }
  }

  // ------------------------------------------------------------ targets

  function attach(name, canvas, width, height) {
    // Opaque: the compositor need not blend it with the page.
    const t = {name, canvas, ctx: canvas.getContext('2d', {alpha: false}), width, height, scale: 0, dirty: true,
               scratch: document.createElement('canvas'), back: null, backKey: '', version: 0, drawn: '',
               fallback: null};
    targets.set(name, t);
    size(t);
    start();
  }

  function clear() { targets.clear(); }

  // The backing store: the instrument at the zoom, in device pixels.
  function size(t) {
    t.scale = zoom * dpr;
    const w = Math.max(1, Math.ceil(t.width * t.scale)), h = Math.max(1, Math.ceil(t.height * t.scale));
    if (t.canvas.width !== w || t.canvas.height !== h) { t.canvas.width = w; t.canvas.height = h; }
    t.dirty = true;
    t.backKey = '';
  }

  function setZoom(z) {
    zoom = z;
    for (const t of targets.values()) size(t);
  }

  // ------------------------------------------------------------ the stream

  function start() {
    if (!running) { running = true; requestAnimationFrame(tick); }
  }

  // The lists as the stream brings them (store.js).
  stream.on('list', m => {
    for (const g of m.gauges || []) {
      const l = lists.get(g.name) || {back: [], items: []};
      l.w = g.w; l.h = g.h;
      if (g.back) l.back = g.back;
      if (g.items) l.items = g.items;
      if (g.back || g.items) l.cycle = m.cycle;
      lists.set(g.name, l);
      if (decode) for (const n of [...namesIn(l.back), ...namesIn(l.items)]) image(n);
      const t = targets.get(g.name);
      if (t && (g.back || g.items)) t.dirty = true;
    }
    cycle = m.cycle;
  });

  // ------------------------------------------------------------ drawing

  function tick(now) {
    if ((window.devicePixelRatio || 1) !== dpr) {  // moved to another screen, or the browser zoomed
      dpr = window.devicePixelRatio || 1;
      for (const t of targets.values()) size(t);
    }
    let drew = false;
    const t0 = performance.now();
    for (const t of targets.values()) {
      if (!t.dirty) continue;
      const a = performance.now();
      if (draw(t)) { drew = true; t.ms = (t.ms || 0) * 0.9 + (performance.now() - a) * 0.1; }
    }
    if (drew) { drawing += performance.now() - t0; drawn++; }
    if (drew && cycle > drawnCycle) { drawnCycle = cycle; frames++; }
    if ([...targets.values()].every(t => !t.dirty && lists.has(t.name))) upTo = cycle;
    if (now - stamp >= 1000) {
      const fps = frames * 1000 / (now - stamp);
      drawMs = drawn ? drawing / drawn : 0;
      frames = drawn = drawing = 0;
      stamp = now;
      report(fps);
    }
    requestAnimationFrame(tick);
  }

  // Draws the instrument's newest list; false when it cannot yet (images
  // still on their way).
  function draw(t) {
    const l = lists.get(t.name);
    if (!l || !decode) return false;
    const all = [...namesIn(l.back), ...namesIn(l.items)].map(n => image(n));
    if (all.some(e => e.failed)) { fallback(t, l); return false; }
    if (!all.every(e => e.ready)) return false;
    t.dirty = false;
    t.fallback = null;
    const s = t.scale, ctx = t.ctx;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalCompositeOperation = 'source-over';
    // What every frame begins with, drawn once for the zoom.
    const key = `${s}|${JSON.stringify(l.back)}`;
    if (t.backKey !== key) {
      t.back = t.back || document.createElement('canvas');
      t.back.width = t.canvas.width;
      t.back.height = t.canvas.height;
      const b = t.back.getContext('2d');
      b.fillStyle = '#000';
      b.fillRect(0, 0, t.back.width, t.back.height);
      for (const it of l.back) drawItem(b, t, it);
      t.backKey = key;
    }
    ctx.drawImage(t.back, 0, 0);
    for (const it of l.items) drawItem(ctx, t, it);
    const drawn = JSON.stringify(l.items);
    if (drawn !== t.drawn) { t.drawn = drawn; t.canvas.dataset.version = String(++t.version); }
    t.canvas.dataset.cycle = String(l.cycle);
    return true;
  }

  function drawItem(ctx, t, it) {
    const s = t.scale;
    ctx.save();
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'low';  // bilinear, as the renderer samples
    ctx.setTransform(s, 0, 0, s, 0, 0);
    // Nothing outside the instrument's own picture.
    ctx.beginPath();
    ctx.rect(0, 0, t.width, t.height);
    ctx.clip();
    const d = decode(it);
    switch (d.kind) {
      case 'static image':
      case 'icon':
        ctx.drawImage(images.get(d.image).img, d.x, d.y);
        break;
      case 'needle': {
        if (d.degrees === null) break;
        ctx.translate(d.x + 0.5, d.y + 0.5);
        ctx.rotate((d.degrees % 360) * Math.PI / 180);
        ctx.translate(-(d.pivot_x + 0.5), -(d.pivot_y + 0.5));
        ctx.drawImage(images.get(d.image).img, 0, 0);
        break;
      }
      case 'sprite':
        drawSprite(ctx, t, d);
        break;
      case 'string':
        drawText(ctx, t, d);
        break;
    }
    ctx.restore();
  }

  // The window over what is below, then the card through the window's
  // mask, composed on a scratch canvas the size of the window.
  function drawSprite(ctx, t, d) {
    const {window: win, mask, card, x: wx, y: wy, centre_x: cx, centre_y: cy, degrees: deg, scale_x: sx, scale_y: sy,
           card_x: px, card_y: py, mask_x: mx, mask_y: my} = d;
    ctx.drawImage(images.get(win).img, wx, wy);
    // Only where the mask lets the card through.
    const x = wx + mx, y = wy + my;
    if (!card || !mask || [cx, cy, deg, sx, sy].some(v => v === null)) return;
    const s = t.scale, c = images.get(card).img, w = images.get(mask).img;
    const x0 = Math.floor(x * s), y0 = Math.floor(y * s);
    const x1 = Math.ceil((x + w.width) * s), y1 = Math.ceil((y + w.height) * s);
    const sw = x1 - x0, sh = y1 - y0;
    if (sw <= 0 || sh <= 0) return;
    const sc = t.scratch;
    if (sc.width < sw || sc.height < sh) { sc.width = Math.max(sc.width, sw); sc.height = Math.max(sc.height, sh); }
    const g = sc.getContext('2d');
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.globalCompositeOperation = 'source-over';
    g.clearRect(0, 0, sc.width, sc.height);
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = 'low';
    g.setTransform(s, 0, 0, s, -x0, -y0);
    g.translate(cx + 0.5, cy + 0.5);
    g.rotate(-(deg % 360) * Math.PI / 180);
    g.scale(1 / sx, 1 / sy);
    // The card's centre pixel on the turning point.
    g.translate(-(px + 0.5), -(py + 0.5));
    g.drawImage(c, 0, 0);
    // The mask at the device's pixels, nearest: a pixel shows the card when
    // its centre lies on a window pixel.
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.globalCompositeOperation = 'destination-in';
    g.imageSmoothingEnabled = false;
    g.drawImage(w, x * s - x0, y * s - y0, w.width * s, w.height * s);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(sc, 0, 0, sw, sh, x0, y0, sw, sh);
  }

  // A face's ascent and descent per pixel of font size.
  function metricsOf(ctx, family) {
    let m = metrics.get(family);
    if (!m) {
      ctx.font = `100px "${family}"`;
      const tm = ctx.measureText('0');
      m = {ascent: tm.fontBoundingBoxAscent / 100, descent: tm.fontBoundingBoxDescent / 100};
      metrics.set(family, m);
    }
    return m;
  }

  // One line, its full height filling the box, each character centred in
  // a cell at least as wide as a digit, the row of cells centred in the
  // box, clipped to it.
  function drawText(ctx, t, d) {
    const {x, y, width: w, height: h, text, colour, family} = d;
    const s = t.scale;
    const m = metricsOf(ctx, family);
    const size = h / (m.ascent + m.descent);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    const px = v => Math.floor(v + 0.5);
    const bx0 = Math.max(px(x * s), 0), by0 = Math.max(px(y * s), 0);
    const bx1 = Math.min(px((x + w) * s), px(t.width * s)), by1 = Math.min(px((y + h) * s), px(t.height * s));
    if (bx1 <= bx0 || by1 <= by0) return;
    ctx.beginPath();
    ctx.rect(bx0, by0, bx1 - bx0, by1 - by0);
    ctx.clip();
    ctx.font = `${size * s}px "${family}"`;
    ctx.fillStyle = colour;
    ctx.textBaseline = 'alphabetic';
    const chars = [...text];
    const digit = ctx.measureText('0').width / s;
    const advances = chars.map(ch => ctx.measureText(ch).width / s);
    let total = 0;
    const at = advances.map(a => { const cell = Math.max(a, digit); const p = total + (cell - a) / 2; total += cell; return p; });
    const left = x + (w - total) / 2, baseline = y + m.ascent * size;
    chars.forEach((ch, i) => ctx.fillText(ch, px((left + at[i]) * s), px(baseline * s)));
  }

  // The server's own picture while the list cannot be drawn.
  function fallback(t, l) {
    const want = `${t.scale}|${l.cycle}`;
    if (t.fallback === want) return;
    t.fallback = want;
    const scale = Math.min(2, Math.max(0.5, t.scale));
    fetch(`/api/gauges/${encodeURIComponent(t.name)}/frame.png?scale=${scale}`, {cache: 'no-store', headers: SECRET})
      .then(r => (r.ok ? r.blob() : Promise.reject(new Error(r.statusText))))
      .then(b => createImageBitmap(b))
      .then(img => {
        if (t.fallback !== want) return;
        t.ctx.setTransform(1, 0, 0, 1, 0, 0);
        t.ctx.imageSmoothingEnabled = true;
        t.ctx.drawImage(img, 0, 0, t.canvas.width, t.canvas.height);
        img.close();
      })
      .catch(() => { t.fallback = null; });
  }

  // ------------------------------------------------------------ reporting

  // The rate, and how much of each picture is lit: the page shows both.
  function report(fps) {
    for (const t of targets.values()) {
      const w = t.canvas.width, h = t.canvas.height;
      const d = t.ctx.getImageData(0, 0, w, h).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 150) n++;
      t.canvas.dataset.lit = n;
      t.canvas.dataset.size = `${w}x${h}`;
    }
    if (onFrame) onFrame(fps);
  }

  return {
    attach, clear, setZoom,
    // The table of item kinds, from the workbench's facts.
    setKinds(kinds) { decode = decoder(kinds); markAll(); },
    set onFrame(f) { onFrame = f; },
    // The host's cycle every picture shows (or a later one's, unchanged).
    get drawnUpTo() { return upTo; },
    get drawMs() { return drawMs; },
    // Each instrument's drawing time (a running mean, ms).
    get drawTimes() { return Object.fromEntries([...targets].map(([n, t]) => [n, +(t.ms || 0).toFixed(2)])); },
    listOf: name => lists.get(name),
  };
})();
