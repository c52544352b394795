// Benchmark: the workbench page's frame rate against the browser's own
// floor. The floor is a bare page that makes the same canvas calls with no
// workbench behind it: it imports the page's own drawing module (panel.js)
// and feeds it the display lists the workbench streamed during a recording
// of the built-in flight, 60 a second (the browser's own frame rate, so the
// floor does not inherit the pace of a recording made on a busy machine),
// onto canvases of the same sizes at the same places. Whatever the bare page does not pay for (the
// state, the trace, the plots, the key events, the server's loop sharing
// the machine) is what keeps the page below the floor. Not a test: it
// reports, it does not judge.
//
//   node page_floor_bench.mjs WORKBENCH_BINARY MODULE_DIR [SECONDS] [RUNS]
//
// Each view (zoom 1, zoom 2, device pixel ratio 2) is measured RUNS times
// (default 3) for each page, interleaved (page, bare, page, bare, ...), each
// run in a fresh browser sampling the rate once a second for SECONDS
// (default 8); a run's figure is the median of its samples, a view's the
// median of its runs. Prints per view:
//
//   page/bare fps: R (page P, bare B) at VIEW
//
// PROFILE=1 (environment) also takes a CPU profile of the page's main
// thread for a few seconds per view and prints where its time goes, by
// function and by source file; VIEWS picks views by their index (VIEWS=0:
// zoom 1 alone); DEBUG=1 prints the bare page's console; TRACE=off runs
// the page with the host's trace off (what the trace view costs it);
// PACE=recorded replays the lists at the pace they came instead of 60 a
// second.
import {readFileSync} from 'node:fs';
import {createServer} from 'node:http';
import {loadavg} from 'node:os';
import {dirname, join, normalize} from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';
import {startWorkbench} from './bench_workbench.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = normalize(join(here, '../../tools/workbench/web'));
const {decoder} = await import(join(web, 'items.js'));

const [binary, moduleDir, seconds = '8', runs = '3'] = process.argv.slice(2);
const RECORD_MS = 10000;
const PACE = process.env.PACE === 'recorded' ? 0 : 60;  // lists a second in the bare page; 0: as recorded
const {child, url, SECRET} = await startWorkbench(binary, moduleDir);
const api = (path, body) => fetch(url + path, body === undefined ? {headers: SECRET} : {
  method: 'POST', headers: {...SECRET, 'Content-Type': 'application/json'}, body: JSON.stringify(body)});
const median = a => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
const load = () => loadavg().map(v => v.toFixed(1)).join(' ');

// ------------------------------------------------------------ the recording

// The display lists of the stream's default ("message") events, each with
// the time it came, while the flight plays from 60 s on.
async function record() {
  await api('api/seek', {time: 60});
  await api('api/play', {playing: true});
  const abort = new AbortController();
  const res = await fetch(url + 'api/stream', {headers: SECRET, signal: abort.signal});
  const messages = [];
  const t0 = performance.now();
  const decoderText = new TextDecoder();
  let buffer = '';
  try {
    for await (const chunk of res.body) {
      buffer += decoderText.decode(chunk, {stream: true});
      let end;
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        const event = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        const type = /^event: (.*)$/m.exec(event)?.[1] ?? 'message';
        const data = event.split('\n').filter(l => l.startsWith('data:')).map(l => l.slice(5).replace(/^ /, '')).join('\n');
        if (type === 'message' && data) messages.push({t: performance.now() - t0, data});
      }
      if (performance.now() - t0 > RECORD_MS) break;
    }
  } finally {
    abort.abort();
  }
  await api('api/play', {playing: false});
  return messages;
}

const info = await (await api('api/info')).json();
const messages = await record();
const decode = decoder(info.facts.display_list.kinds);
const names = new Set();
for (const {data} of messages) {
  for (const g of JSON.parse(data).gauges || []) {
    for (const it of [...(g.back || []), ...(g.items || [])]) {
      const d = decode(it);
      for (const n of [d.image, d.window, d.mask, d.card]) if (n) names.add(n);
    }
  }
}
const images = new Map();
for (const n of names) images.set(n, Buffer.from(await (await api(`api/images/${n}.png`)).arrayBuffer()));
if (PACE) messages.forEach((m, i) => { m.t = i * 1000 / PACE; });
const recording = JSON.stringify({kinds: info.facts.display_list.kinds, messages});

// ------------------------------------------------------------ the bare page

// The page's modules as the workbench serves them, the recording and its
// images; nothing else.
const BARE = `<!doctype html><meta charset="utf-8"><meta name="workbench-secret" content="0">
<style>body { margin: 0; background: #202020; } canvas { position: absolute; display: block; background: #000; }</style>
<span id="fps" data-fps="0"></span>
<script type="module">
  // The stream replayed: each list at its time (60 a second, or as it
  // came), again and again, the cycles counting on.
  class Replay {
    constructor() {
      this.readyState = 1;
      this.listeners = {};
      setTimeout(() => this.play(), 0);
    }
    addEventListener(type, fn) { this.listeners[type] = fn; }
    close() { this.readyState = 2; }
    async play() {
      const {messages} = window.recording;
      const first = JSON.parse(messages[0].data).cycle, last = JSON.parse(messages.at(-1).data).cycle;
      const span = messages.at(-1).t + 16.7;
      for (let round = 0, t0 = performance.now(); this.readyState !== 2; round++, t0 += span) {
        for (const m of messages) {
          const wait = t0 + m.t - performance.now();
          if (wait > 0) await new Promise(r => setTimeout(r, wait));
          const data = round ? m.data.replace(/"cycle":(\\d+)/, (_, c) => '"cycle":' + (Number(c) + round * (last - first + 1))) : m.data;
          window.listsCame = (window.listsCame || 0) + 1;
          this.onmessage({data});
        }
      }
    }
  }
  import {panelView} from '/panel.js';
  import {connect} from '/store.js';
  window.start = async (places, zoom) => {
    window.recording = await (await fetch('/recording.json')).json();
    panelView.setKinds(window.recording.kinds);
    panelView.setZoom(zoom);
    panelView.onFrame = fps => { document.querySelector('#fps').dataset.fps = fps.toFixed(2); };
    for (const p of places) {
      const c = document.createElement('canvas');
      c.dataset.gauge = p.name;
      Object.assign(c.style, {left: p.left + 'px', top: p.top + 'px', width: p.cssWidth + 'px', height: p.cssHeight + 'px'});
      document.body.append(c);
      panelView.attach(p.name, c, p.width, p.height);
    }
    window.EventSource = Replay;
    connect();
  };
</script>`;

const server = createServer((req, res) => {
  const path = new URL(req.url, 'http://x').pathname;
  const send = (type, body) => { res.writeHead(200, {'Content-Type': type}); res.end(body); };
  const m = /^\/api\/images\/(\w+)\.png$/.exec(path);
  if (path === '/') send('text/html', BARE);
  else if (path === '/recording.json') send('application/json', recording);
  else if (m && images.has(m[1])) send('image/png', images.get(m[1]));
  else if (/^\/\w+\.js$/.test(path)) send('text/javascript', readFileSync(join(web, path)));
  else { res.writeHead(404); res.end(); }
});
await new Promise(r => server.listen(0, '127.0.0.1', r));
const bareUrl = `http://127.0.0.1:${server.address().port}/`;

// ------------------------------------------------------------ the runs

async function launch(dpr) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await (await browser.newContext({deviceScaleFactor: dpr, viewport: {width: 1700, height: 1250}})).newPage();
  return {browser, page};
}

// The median of the page's rate sampled once a second, and the rate the
// display lists came at meanwhile.
async function sample(page) {
  await page.waitForTimeout(2000);
  const samples = [];
  const came = () => page.evaluate(() => [window.listsCame || 0, performance.now()]);
  const [n0, t0] = await came();
  for (let i = 0; i < Number(seconds); i++) {
    await page.waitForTimeout(1000);
    samples.push(Number(await page.$eval('#fps', e => e.dataset.fps)));
  }
  const [n1, t1] = await came();
  return {fps: median(samples), lists: (n1 - n0) * 1000 / (t1 - t0)};
}

// Where the page spends its main thread: a CPU profile's self time by
// function and by file, the largest first.
async function profile(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', {interval: 200});
  await cdp.send('Profiler.start');
  await page.waitForTimeout(4000);
  const {profile: p} = await cdp.send('Profiler.stop');
  const byId = new Map(p.nodes.map(n => [n.id, n]));
  const self = new Map();
  p.samples.forEach((id, i) => { self.set(id, (self.get(id) || 0) + (p.timeDeltas[i] || 0)); });
  const total = p.endTime - p.startTime;
  const byFn = new Map(), byFile = new Map();
  for (const [id, us] of self) {
    const f = byId.get(id).callFrame;
    const file = f.url ? f.url.replace(/^.*\//, '') : `(${f.functionName || 'native'})`;
    const fn = `${f.functionName || '(anonymous)'} ${file}${f.url ? ':' + (f.lineNumber + 1) : ''}`;
    byFn.set(fn, (byFn.get(fn) || 0) + us);
    byFile.set(file, (byFile.get(file) || 0) + us);
  }
  const top = (m, n) => [...m].sort((a, b) => b[1] - a[1]).slice(0, n)
    .map(([k, us]) => `    ${(us / total * 100).toFixed(1).padStart(5)} %  ${k}`).join('\n');
  console.log(`  profile of the page's main thread (${(total / 1e6).toFixed(1)} s), by file:\n${top(byFile, 10)}\n` +
              `  by function:\n${top(byFn, 15)}`);
}

// The workbench's page, playing; the places of its canvases.
async function runPage(v, withProfile) {
  await api('api/seek', {time: 60});
  await api('api/play', {playing: true});
  const {browser, page} = await launch(v.dpr);
  try {
    // The display lists that came, counted as the bare page counts them.
    await page.addInitScript(() => {
      const Source = window.EventSource;
      window.EventSource = class extends Source {
        constructor(...a) {
          super(...a);
          this.addEventListener('message', () => { window.listsCame = (window.listsCame || 0) + 1; });
        }
      };
    });
    await page.goto(url);
    await page.waitForSelector('#panel canvas');
    if (v.zoom !== 1) await page.selectOption('#zoom', String(v.zoom));
    if (process.env.TRACE === 'off') await api('api/trace', {enabled: false});
    const {fps, lists} = await sample(page);
    const places = await page.$$eval('#panel canvas', cs => cs.map(c => {
      const r = c.getBoundingClientRect();
      return {left: r.left + scrollX, top: r.top + scrollY, cssWidth: r.width, cssHeight: r.height, name: c.dataset.gauge};
    }));
    if (withProfile) await profile(page);
    return {fps, lists, places};
  } finally {
    await browser.close();
    await api('api/play', {playing: false});
  }
}

// The bare page, the workbench held (its loop idle).
async function runBare(v, places, withProfile) {
  const {browser, page} = await launch(v.dpr);
  try {
    if (process.env.DEBUG) page.on('console', m => console.log('bare:', m.text())).on('pageerror', e => console.log('bare error:', e.message));
    await page.goto(bareUrl);
    await page.evaluate(([p, z]) => window.start(p, z), [places, v.zoom]);
    const s = await sample(page);
    if (withProfile) await profile(page);
    return s;
  } finally {
    await browser.close();
  }
}

try {
  const sizes = Object.fromEntries(info.gauges.map(g => [g.name, g]));
  console.log(`page ${url} against a bare page (${messages.length} display-list messages recorded over ` +
              `${(RECORD_MS / 1000).toFixed(0)} s, ${names.size} images), ${seconds} s a run, ${runs} runs a view each, interleaved`);
  const views = [{zoom: 1, dpr: 1, name: 'zoom 1'}, {zoom: 2, dpr: 1, name: 'zoom 2'},
                 {zoom: 1, dpr: 2, name: 'device pixel ratio 2'}];
  // VIEWS (environment) picks some, e.g. VIEWS=0 for zoom 1 alone.
  for (const v of process.env.VIEWS ? process.env.VIEWS.split(',').map(i => views[Number(i)]) : views) {
    const pages = [], bares = [];
    const before = load();
    for (let r = 0; r < Number(runs); r++) {
      const last = process.env.PROFILE && r === Number(runs) - 1;
      const p = await runPage(v, last);
      const places = p.places.filter(c => sizes[c.name]?.loaded)
        .map(c => ({...c, width: sizes[c.name].width, height: sizes[c.name].height}));
      const b = await runBare(v, places, last);
      pages.push(p.fps);
      bares.push(b.fps);
      console.log(`  ${v.name}, run ${r + 1}: page ${p.fps.toFixed(1)} fps (lists came at ${p.lists.toFixed(1)} a second), ` +
                  `bare ${b.fps.toFixed(1)} fps (${b.lists.toFixed(1)}), load average ${load()}`);
    }
    const P = median(pages), B = median(bares);
    console.log(`page/bare fps: ${(P / B).toFixed(3)} (page ${P.toFixed(1)}, bare ${B.toFixed(1)}) at ${v.name}` +
                ` (load average ${before} before, ${load()} after)`);
  }
} finally {
  child.kill('SIGTERM');
  server.close();
}
