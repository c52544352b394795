// The panel's pictures, where the page cannot draw the panel itself (the
// mouse areas shown, a layout's background, ?format=png or bmp): fetched,
// decoded and drawn off the page's main thread onto the canvases the page
// handed over. The page tells the worker each new cycle the stream brings;
// one request then brings every picture that changed (/api/panel), the
// server leaving out those the worker already has. One request at a time,
// and none while nothing changes.

'use strict';

const canvases = new Map();  // gauge name -> {canvas, ctx, version, drawnFor}
let zoom = 1, areas = false, format = 'png', keyBlack = false, started = false, secret = {};
let lastCycle = 0, frames = 0, stamp = performance.now();
// The newest cycle the page has told of, and the one last asked for; a
// change of zoom or areas asks again at once.
let wanted = 0, asked = -1, wake = null;

const sleep = ms => new Promise(r => setTimeout(r, ms));
const nextFrame = () => new Promise(r => (self.requestAnimationFrame ? self.requestAnimationFrame(r) : setTimeout(r, 16)));

onmessage = ev => {
  const m = ev.data;
  if (m.reset) canvases.clear();
  for (const [name, canvas] of Object.entries(m.canvases || {}))
    canvases.set(name, {canvas, ctx: canvas.getContext('2d'), version: 0, drawnFor: ''});
  if (m.zoom !== undefined) zoom = m.zoom;
  if (m.areas !== undefined) areas = m.areas;
  if (m.format !== undefined) format = m.format;
  if (m.keyBlack !== undefined) keyBlack = m.keyBlack;
  if (m.secret !== undefined) secret = m.secret;  // the header every /api request carries
  if (m.cycle !== undefined) wanted = Math.max(wanted, m.cycle);
  if (m.zoom !== undefined || m.areas !== undefined || m.reset) asked = -1;
  if (wake) wake();
  if (!started) {
    started = true;
    loop();
  }
};

async function loop() {
  for (;;) {
    while (asked >= wanted) await new Promise(r => { wake = r; });
    wake = null;
    asked = wanted;
    const want = `${zoom}|${areas}|${format}`;
    const have = [...canvases].filter(([, c]) => c.drawnFor === want && c.version)
      .map(([name, c]) => `${name}:${c.version}`).join(',');
    let head, blob;
    try {
      // A zoom between the workbench's steps (a panel fitted to the window)
      // is drawn at the nearest step and scaled by the page.
      const scale = Math.min(4, Math.max(0.5, zoom));
      const res = await fetch(`/api/panel?scale=${scale}&overlay=${areas ? 1 : 0}&format=${format}` +
                              `&have=${encodeURIComponent(have)}`, {cache: 'no-store', headers: secret});
      if (!res.ok) {
        let message = `${res.status} ${res.statusText}`;
        try { message = (await res.json()).error || message; } catch (e) { /* not JSON */ }
        throw new Error(message);
      }
      blob = await res.blob();  // slices of a Blob copy nothing
      const length = new DataView(await blob.slice(0, 4).arrayBuffer()).getUint32(0, true);
      head = JSON.parse(await blob.slice(4, 4 + length).text());
      blob = blob.slice(4 + length);
    } catch (e) {
      postMessage({error: String(e.message || e)});
      await sleep(500);
      asked = -1;  // asked again
      continue;
    }
    postMessage({ok: true});
    const pictures = await Promise.all(head.pictures.map(async p => {
      const c = canvases.get(p.gauge);
      if (!c || p.length === undefined) return null;
      try {
        return {c, version: p.version, img: await createImageBitmap(blob.slice(p.offset, p.offset + p.length, p.type))};
      } catch (e) {
        return null;  // a picture that does not decode: the next answer brings another
      }
    }));
    await nextFrame();
    for (const p of pictures) {
      if (!p) continue;
      const {c, img} = p;
      // Never an older picture over a newer one (the two loops overtake).
      if (c.drawnFor === want && p.version <= c.version) { img.close(); continue; }
      if (c.canvas.width !== img.width || c.canvas.height !== img.height) {
        c.canvas.width = img.width;
        c.canvas.height = img.height;
      }
      c.ctx.drawImage(img, 0, 0);
      img.close();
      if (keyBlack) clearBlack(c);
      c.version = p.version;
      c.drawnFor = want;
    }
    // A frame: every canvas now shows a newer cycle of the host.
    if (head.cycle > lastCycle) { lastCycle = head.cycle; frames++; }
    const now = performance.now();
    if (now - stamp >= 1000) {
      report(frames * 1000 / (now - stamp));
      frames = 0;
      stamp = now;
    }
  }
}

// Pure black made transparent, so that a laid-out panel's background shows
// round a round instrument, as the simulator's panel does.
function clearBlack(c) {
  const w = c.canvas.width, h = c.canvas.height;
  const image = c.ctx.getImageData(0, 0, w, h), d = image.data;
  for (let i = 0; i < d.length; i += 4) if (d[i] === 0 && d[i + 1] === 0 && d[i + 2] === 0) d[i + 3] = 0;
  c.ctx.putImageData(image, 0, 0);
}

// The rate, and how much of each picture is lit: the page shows both.
function report(fps) {
  const lit = {};
  for (const [name, c] of canvases) {
    const w = c.canvas.width, h = c.canvas.height;
    const d = c.ctx.getImageData(0, 0, w, h).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 150) n++;
    lit[name] = {lit: n, width: w, height: h};
  }
  postMessage({fps, lit});
}
