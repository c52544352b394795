// The panel's pictures, fetched, decoded and drawn off the page's main
// thread onto the canvases the page handed over. One request a frame brings
// every picture that changed (/api/panel), the state and the new trace
// lines; the server leaves out the pictures the worker already has, so
// still instruments cost next to nothing. One request at a time: with the
// page's own clicks and settings, the workbench sees at most two
// connections from a page.
'use strict';

const canvases = new Map();  // gauge name -> {canvas, ctx, version, drawnFor}
let zoom = 1, areas = false, format = 'png', keyBlack = false, started = false, secret = {};
// The page draws the panel from the display lists: the state and trace
// alone, ten times a second.
let picturesOff = false, lastAsk = 0;
const STATE_EVERY_MS = 100;
let lastCycle = 0, frames = 0, stamp = performance.now(), traceSince = 0, traceAt = 0;
// The trace comes a few times a second, at most 400 lines each time: a
// person cannot read more, and laying out more would slow the page.
const TRACE_EVERY_MS = 300;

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
  if (m.picturesOff !== undefined) picturesOff = m.picturesOff;
  if (m.secret !== undefined) secret = m.secret;  // the header every /api request carries
  if (!started) {
    started = true;
    loop();
  }
};

async function loop() {
  for (;;) {
    if (picturesOff) {
      const wait = lastAsk + STATE_EVERY_MS - performance.now();
      if (wait > 0) await sleep(wait);
    }
    lastAsk = performance.now();
    const want = `${zoom}|${areas}|${format}`;
    const have = [...canvases].filter(([, c]) => c.drawnFor === want && c.version)
      .map(([name, c]) => `${name}:${c.version}`).join(',');
    let head, blob;
    const sentAt = Date.now();
    const withTrace = performance.now() - traceAt >= TRACE_EVERY_MS;
    if (withTrace) traceAt = performance.now();
    try {
      const res = await fetch(`/api/panel?scale=${zoom}&overlay=${areas ? 1 : 0}&format=${format}` +
                              `&have=${encodeURIComponent(have)}&state=1` + (picturesOff ? '&pictures=0' : '') + (withTrace ? `&trace=${traceSince}` : ''),
                              {cache: 'no-store', headers: secret});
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
      continue;
    }
    if (head.trace) traceSince = head.trace.next;
    postMessage({state: head.state, trace: head.trace, sentAt});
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
    if (now - stamp >= 1000 && !picturesOff) {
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
