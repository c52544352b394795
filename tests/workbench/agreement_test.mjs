// The page's own picture against the host's renderer: starts gauge-workbench,
// opens the page in headless Chromium (at device pixel ratio 1 and 2, and
// at 2x zoom), holds the flight at several moments (by day, by night, under
// a failure) and compares every instrument's canvas, drawn from the display
// list, with the workbench's PNG picture of the same cycle at the same
// scale.
//
//   node agreement_test.mjs WORKBENCH_BINARY MODULE_DIR [--out DIR]
//
// Tolerance, as for the reference pictures: a pixel differs when one of its
// channels is off by more than 48 levels, and a picture agrees with at most
// 40 differing pixels per 1x picture's worth of area (40 x scale^2).
// Strings are where the two cannot agree pixel for pixel: Chromium
// rasterises the same font (Liberation) with its own anti-aliasing, and a
// glyph's edge may fall a device pixel over. Inside string boxes a
// differing pixel is therefore forgiven when each picture's colour lies
// within the range of the other's colours within one pixel of it (a
// shifted or otherwise shaded edge); what is left counts as any other
// differing pixel, so a wrong digit, colour or place of a string still
// fails. --out writes each pair and a difference
// picture for the pictures that do not agree (all, with
// AGREEMENT_WRITE_ALL=1).
//
// Exit status 77 when no Chromium is installed (CTest reports a skip).
import {spawn} from 'node:child_process';
import {existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createInterface} from 'node:readline';

import {HANG, secretInPage, waitFor} from './wait.mjs';

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const CHANNEL_TOLERANCE = 48;
const DIFFERING_PER_1X = 40;

const args = process.argv.slice(2);
const outAt = args.indexOf('--out');
const out = outAt >= 0 ? args.splice(outAt, 2)[1] : null;
const [binary, moduleDir] = args;
if (!binary || !moduleDir) {
  console.error('usage: node agreement_test.mjs WORKBENCH_BINARY MODULE_DIR [--out DIR]');
  process.exit(2);
}
if (!existsSync(CHROMIUM)) {
  console.log(`SKIP: no Chromium at ${CHROMIUM}`);
  process.exit(77);
}
const {chromium} = await import('playwright-core');

const child = spawn(binary, ['--port', '0', '--modules', moduleDir], {stdio: ['ignore', 'pipe', 'inherit']});
const url = await new Promise((resolve, reject) => {
  createInterface({input: child.stdout}).on('line', l => {
    const m = l.match(/^Workbench running at (\S+)$/);
    if (m) resolve(m[1]);
  });
  child.on('exit', code => reject(new Error(`gauge-workbench exited with ${code}`)));
  setTimeout(() => reject(new Error('gauge-workbench did not report its address')), 120000);
});
// The page's secret, read from the page, for this script's own requests.
const SECRET = {'X-Workbench-Secret': (await (await fetch(url)).text()).match(/name="workbench-secret" content="([0-9a-f]+)"/)[1]};
const post = async (path, body) => {
  const r = await fetch(url + path, {method: 'POST', headers: {...SECRET, 'Content-Type': 'application/json'}, body: JSON.stringify(body)});
  if (!r.ok) throw new Error(`${path}: ${r.status} ${await r.text()}`);
};
const state = async () => (await fetch(url + 'api/state', {headers: SECRET})).json();
const info = await (await fetch(url + 'api/info', {headers: SECRET})).json();
const failureKey = info.failure_keys[0];

// The moments compared: the built-in flight held at these times, in time
// order, so that each is reached by a seek forward (a seek back flies the
// flight again from its start).
const MOMENTS = [
  {time: 20},
  {time: 75, failure: failureKey},
  {time: 118},
  {time: 118, night: true},
];
const VIEWS = [{dpr: 1, zoom: 1}, {dpr: 2, zoom: 1}, {dpr: 1, zoom: 2}];

let failed = 0, compared = 0;
const profile = mkdtempSync(join(tmpdir(), 'workbench-agree-'));
let browser;
try {
  await post('api/play', {playing: false});
  // One browser; each view a context of its own (its own device pixel ratio).
  browser = await chromium.launch({
    executablePath: CHROMIUM, headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking'],
  });
  // Every view open at once, so each moment is flown to once for all.
  const views = [];
  for (const v of VIEWS) {
    const context = await browser.newContext({deviceScaleFactor: v.dpr, viewport: {width: 1700, height: 1250}});
    await secretInPage(context);
    const page = await context.newPage();
    page.setDefaultTimeout(HANG);
    const errors = [];
    page.on('pageerror', e => errors.push(e.message));
    await page.goto(url);
    await waitFor(page, 'six canvases', () => document.querySelectorAll('#panel canvas').length === 6);
    if (v.zoom !== 1) await page.selectOption('#zoom', String(v.zoom));
    const scale = v.zoom * v.dpr;
    // Sharp at any density: each canvas holds its size on the page times
    // the zoom times the device pixel ratio in pixels.
    const sizes = await page.$$eval('#panel canvas', cs => cs.map(c => ({name: c.dataset.gauge, w: c.width, h: c.height,
                                                                          css: c.getBoundingClientRect().width})));
    for (const c of sizes) {
      const g = info.gauges.find(x => x.name === c.name);
      const want = [Math.ceil(g.width * scale), Math.ceil(g.height * scale)];
      const ok = c.w === want[0] && c.h === want[1] && Math.abs(c.css - Math.ceil(g.width * v.zoom)) < 1;
      if (!ok) failed++;
      console.log(`${ok ? 'ok' : 'FAILED'} - ${c.name} at zoom ${v.zoom}, device pixel ratio ${v.dpr}: canvas ${c.w}x${c.h}` +
                  ` (want ${want.join('x')}), ${c.css} CSS pixels wide`);
    }
    views.push({v, page, context, errors, scale});
  }
  for (const m of MOMENTS) {
    await post('api/night', {on: !!m.night});
    for (const key of info.failure_keys) await post('api/failure', {key, active: key === m.failure});
    await post('api/seek', {time: m.time});
    let s;
    for (;;) {
      s = await state();
      if (!s.seek?.active && Math.abs(s.time - m.time) < 0.5) break;
      await new Promise(r => setTimeout(r, 50));
    }
    for (const {v, page, scale} of views) {
      // Held still: every later cycle draws the same. Wait until the page
      // shows a cycle at least as new as this one.
      await waitFor(page, `the page drawing cycle ${s.cycles}`, c => workbenchPage.panel.drawnUpTo >= c, s.cycles);
      for (const name of info.gauges.map(g => g.name)) {
        const r = await page.evaluate(async ({name, scale, tol, keep}) => {
          const c = document.querySelector(`canvas[data-gauge="${name}"]`);
          const w = c.width, h = c.height;
          const mine = c.getContext('2d').getImageData(0, 0, w, h).data;
          const res = await fetch(`/api/gauges/${encodeURIComponent(name)}/frame.png?scale=${scale}`, {cache: 'no-store', headers: SECRET});
          const bmp = await createImageBitmap(await res.blob());
          const oc = new OffscreenCanvas(bmp.width, bmp.height);
          const g = oc.getContext('2d');
          g.drawImage(bmp, 0, 0);
          const ref = g.getImageData(0, 0, bmp.width, bmp.height).data;
          if (bmp.width !== w || bmp.height !== h) return {size: `${w}x${h} against ${bmp.width}x${bmp.height}`};
          // The string boxes, in device pixels (grown by a pixel for the
          // anti-aliased edge).
          const list = workbenchPage.panel.listOf(name);
          const inText = new Uint8Array(w * h);
          let textArea = 0;
          for (const it of [...list.back, ...list.items]) {
            if (it[0] !== 't') continue;
            const x0 = Math.max(0, Math.floor(it[1] * scale) - 1), y0 = Math.max(0, Math.floor(it[2] * scale) - 1);
            const x1 = Math.min(w, Math.ceil((it[1] + it[3]) * scale) + 1), y1 = Math.min(h, Math.ceil((it[2] + it[4]) * scale) + 1);
            for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) if (!inText[y * w + x]) { inText[y * w + x] = 1; textArea++; }
          }
          // A string's pixel that differs is still explained when each
          // picture's colour there lies within the range of the other's
          // colours within a pixel of it (per channel, with the tolerance):
          // the glyph's edge shaded otherwise or falling a pixel over. A
          // stroke where the other picture has none is not.
          const within = (a, b, p) => {
            const x = p % w, y = (p - x) / w;
            for (let c = 0; c < 3; c++) {
              let lo = 255, hi = 0;
              for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) {
                const xx = x + dx, yy = y + dy;
                if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                const v = b[(yy * w + xx) * 4 + c];
                lo = Math.min(lo, v), hi = Math.max(hi, v);
              }
              const v = a[p * 4 + c];
              if (v < lo - tol || v > hi + tol) return false;
            }
            return true;
          };
          const explained = p => within(mine, ref, p) && within(ref, mine, p);
          let differing = 0, textDiffering = 0, worst = 0;
          const diff = new Uint8ClampedArray(w * h * 4);
          for (let i = 0, p = 0; p < w * h; p++, i += 4) {
            const d = Math.max(Math.abs(mine[i] - ref[i]), Math.abs(mine[i + 1] - ref[i + 1]), Math.abs(mine[i + 2] - ref[i + 2]));
            let off = d > tol;
            if (off && inText[p]) { textDiffering++; off = !explained(p); }
            if (off) { differing++; worst = Math.max(worst, d); }
            diff[i] = off ? 255 : ref[i] / 3; diff[i + 1] = off ? 0 : ref[i + 1] / 3; diff[i + 2] = off ? 0 : ref[i + 2] / 3; diff[i + 3] = 255;
          }
          const toPng = async data => {
            const o = new OffscreenCanvas(w, h);
            o.getContext('2d').putImageData(new ImageData(data, w, h), 0, 0);
            const b = await o.convertToBlob({type: 'image/png'});
            return [...new Uint8Array(await b.arrayBuffer())];
          };
          return {differing, textDiffering, textArea, worst, w, h,
                  png: keep && {mine: await toPng(new Uint8ClampedArray(mine)), ref: await toPng(new Uint8ClampedArray(ref)), diff: await toPng(diff)}};
        }, {name, scale, tol: CHANNEL_TOLERANCE, keep: !!out});
        compared++;
        const what = `${name} at ${m.time} s${m.night ? ', night' : ''}${m.failure ? `, failure ${m.failure}` : ''}, ` +
                     `zoom ${v.zoom}, device pixel ratio ${v.dpr}`;
        let why = '';
        if (r.size) why = `size ${r.size}`;
        else if (r.differing > DIFFERING_PER_1X * scale * scale)
          why = `${r.differing} pixels differ (at most ${DIFFERING_PER_1X * scale * scale}; worst by ${r.worst} levels)`;
        if (why) {
          failed++;
          console.log(`FAILED - ${what}: ${why}`);
        } else {
          console.log(`ok - ${what}: ${r.differing} pixels differ; in strings ${r.textDiffering} of ${r.textArea} before shifts`);
        }
        if (out && (why || process.env.AGREEMENT_WRITE_ALL) && r.png) {
          mkdirSync(out, {recursive: true});
          const base = join(out, `${name}-${m.time}${m.night ? 'n' : ''}${m.failure ? 'f' : ''}-z${v.zoom}-d${v.dpr}`);
          writeFileSync(`${base}-page.png`, Buffer.from(r.png.mine));
          writeFileSync(`${base}-host.png`, Buffer.from(r.png.ref));
          writeFileSync(`${base}-diff.png`, Buffer.from(r.png.diff));
        }
      }
    }
  }
  for (const {context, errors} of views) {
    if (errors.length) { failed++; console.log(`FAILED - script errors: ${errors.join('; ')}`); }
    await context.close();
  }
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  rmSync(profile, {recursive: true, force: true});
}
console.log(`${compared - failed} of ${compared} pictures agree`);
process.exit(failed ? 1 : 0);
