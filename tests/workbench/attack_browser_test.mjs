// A page of another site against the workbench, in headless Chromium: the
// user has the workbench open on 127.0.0.1 and, in another tab, a page
// served from 127.0.0.2. That page tries every request a browser lets a
// page send without asking: a no-cors fetch, navigator.sendBeacon and a
// text/plain form, each with a complete request hidden in its body, and
// <img>/<script> loads and no-cors fetches of the state, the stream and
// the pictures. Nothing may change, and nothing may be read.
//
// The same picture loaded by the workbench's own page does load, and the
// page itself can switch night lighting: the attempts fail for the right
// reasons.
//
//   node attack_browser_test.mjs WORKBENCH_BINARY MODULE_DIR
//
// Exit status 77 when no Chromium is installed (CTest reports a skip).
import {spawn} from 'node:child_process';
import {createServer} from 'node:http';
import {existsSync, mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createInterface} from 'node:readline';
import {secretInPage} from './wait.mjs';

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const SKIP = 77;
// Waits are for events, with a deadline only a hang misses.
const HANG = 120000;

const [binary, moduleDir] = process.argv.slice(2);
if (!binary || !moduleDir) {
  console.error('usage: node attack_browser_test.mjs WORKBENCH_BINARY MODULE_DIR');
  process.exit(2);
}
if (!existsSync(CHROMIUM)) {
  console.log(`SKIP: no Chromium at ${CHROMIUM} (scripts/setup-browser.sh installs it)`);
  process.exit(SKIP);
}
const {chromium} = await import('playwright-core');

let failed = 0;
function expect(cond, message) {
  if (!cond) {
    failed++;
    console.log(`FAILED - ${message}`);
  } else {
    console.log(`ok - ${message}`);
  }
}

const child = spawn(binary, ['--port', '0', '--modules', moduleDir], {stdio: ['ignore', 'pipe', 'inherit']});
const url = await new Promise((resolve, reject) => {
  createInterface({input: child.stdout}).on('line', l => {
    const m = l.match(/^Workbench running at (http:\/\/127\.0\.0\.1:\d+\/)$/);
    if (m) resolve(m[1]);
  });
  child.on('exit', code => reject(new Error(`gauge-workbench exited with ${code}`)));
  setTimeout(() => reject(new Error('gauge-workbench did not report its address')), HANG);
});
const port = new URL(url).port;
const secret = (await (await fetch(url)).text()).match(/name="workbench-secret" content="([0-9a-f]+)"/)[1];
const H = {'X-Workbench-Secret': secret};
const state = async () => (await fetch(url + 'api/state', {headers: H})).json();
const settings = s => JSON.stringify([s.night, s.trace_enabled, s.playing, s.speed, s.run, s.scenario.name,
                                      s.failures, s.recording]);

// A picture the panel shows, named from the stream.
const image = await new Promise((resolve, reject) => {
  const controller = new AbortController();
  fetch(url + 'api/stream', {headers: H, signal: controller.signal}).then(async res => {
    let text = '';
    for await (const chunk of res.body) {
      text += Buffer.from(chunk).toString();
      const m = text.match(/"([0-9a-f]{16})"/);
      if (m) {
        controller.abort();
        resolve(m[1]);
        return;
      }
    }
  }).catch(e => { if (e.name !== 'AbortError') reject(e); });
  setTimeout(() => reject(new Error('no picture named on the stream')), HANG);
});

// A complete request, with the right Host, that switches night lighting on
// (all but the secret, which the attacker cannot know).
const hidden = `POST /api/night HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n` +
  'Content-Type: application/json\r\nContent-Length: 12\r\n\r\n{"on": true}';

const attacker = createServer((req, res) => {
  res.writeHead(200, {'Content-Type': 'text/html'});
  res.end(`<!doctype html><title>attack</title>
<iframe name="sink" hidden></iframe>
<form id="form" method="POST" enctype="text/plain" target="sink" action="${url}api/scenario">
<input name='{"text": "night on\\ntrace off\\n", "x": "' value='"}'></form>
<script>
const w = ${JSON.stringify(url)}, hidden = ${JSON.stringify(hidden)};
const results = {};
const load = (tag, path) => new Promise(done => {
  const e = document.createElement(tag);
  e.onload = () => done(tag === 'img' ? 'loaded ' + e.naturalWidth : 'loaded');
  e.onerror = () => done('error');
  e.src = w + path;
  document.body.append(e);
});
const read = (path, mode) => fetch(w + path, {mode, credentials: 'include'})
  .then(async r => r.type + ' ' + r.status + ' ' + (await r.text()).length, () => 'rejected');
(async () => {
  results.beacon = navigator.sendBeacon(w + 'api/night', new Blob([hidden], {type: 'text/plain'}));
  results.nocors = await fetch(w + 'api/night', {method: 'POST', mode: 'no-cors', credentials: 'include',
    headers: {'Content-Type': 'text/plain'}, body: hidden}).then(r => r.type, () => 'rejected');
  results.nocors_twice = await fetch(w + 'api/trace', {method: 'POST', mode: 'no-cors', body: hidden + hidden})
    .then(r => r.type, () => 'rejected');
  document.getElementById('form').submit();
  for (const [key, tag, path] of [['img_state', 'img', 'api/state'], ['script_state', 'script', 'api/state'],
                                  ['script_info', 'script', 'api/info'], ['img_stream', 'img', 'api/stream'],
                                  ['img_image', 'img', 'api/images/${image}.png'],
                                  ['img_frame', 'img', 'api/gauges/Qx.Morvane.Radalt/frame.png'],
                                  ['img_calibration', 'img', 'api/gauges/Qx.Morvane.Radalt/calibration.png']])
    results[key] = await load(tag, path);
  for (const path of ['api/state', 'api/images/${image}.png', 'api/recording'])
    results['cors ' + path] = await read(path, 'cors');
  for (const path of ['api/state', 'api/images/${image}.png'])
    results['no-cors ' + path] = await read(path, 'no-cors');
  document.title = 'done';
  window.results = results;
})();
</script>`);
});
await new Promise(r => attacker.listen(0, '127.0.0.2', r));

const profile = mkdtempSync(join(tmpdir(), 'workbench-attack-'));
let browser;
try {
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  browser.setDefaultTimeout(HANG);
  // The attacker page's requests to the workbench (they carry its address
  // as their referrer), counted until each has its answer or its failure.
  let sent = 0, open = 0;
  const theirs = r => r.url().startsWith(url) && (r.headers().referer || '').startsWith('http://127.0.0.2');
  browser.on('request', r => { if (theirs(r)) { sent++; open++; } });
  for (const event of ['requestfinished', 'requestfailed']) browser.on(event, r => { if (theirs(r)) open--; });
  // The user's own tab: the workbench's page, which sets its cookie.
  const own = await browser.newPage();
  await secretInPage(own);
  await own.goto(url);
  await own.waitForFunction(() => document.querySelectorAll('#panel canvas').length > 0);
  // Held still, so that the settings compared below stay put.
  await own.locator('#play', {hasText: 'Pause'}).waitFor();
  await own.click('#play');
  await own.locator('#play', {hasText: 'Play'}).waitFor();
  const before = settings(await state());

  const evil = await browser.newPage();
  await evil.goto(`http://127.0.0.2:${attacker.address().port}/`);
  await evil.waitForFunction(() => document.title === 'done');
  const results = await evil.evaluate(() => window.results);
  // The form's answer lands in the attacker's frame: wait for its load.
  await evil.waitForFunction(() => {
    try { return window.frames.sink.location.href !== 'about:blank'; } catch (e) { return true; }
  });
  // Every attempt answered or failed, the beacon's among them.
  const until = Date.now() + HANG;
  while (open > 0 && Date.now() < until) await new Promise(r => setTimeout(r, 50));
  console.log(`attacker's results (${sent} requests, ${open} unanswered): ${JSON.stringify(results)}`);
  expect(open === 0 && sent >= 16, `every attempt of the attacker was answered (${sent} sent, ${open} open)`);

  // Nothing read: no picture decoded, no script ran, no answer readable.
  for (const key of ['img_state', 'img_stream', 'img_image', 'img_frame', 'img_calibration'])
    expect(results[key] === 'error', `<img> of ${key.slice(4)} from another site fails (${results[key]})`);
  for (const key of ['script_state', 'script_info'])
    expect(results[key] === 'error', `<script> of ${key.slice(7)} from another site fails (${results[key]})`);
  for (const [key, value] of Object.entries(results).filter(([k]) => k.startsWith('cors ')))
    expect(value === 'rejected', `a CORS read of ${key.slice(5)} is refused (${value})`);
  for (const [key, value] of Object.entries(results).filter(([k]) => k.startsWith('no-cors ')))
    expect(value === 'rejected' || value === 'opaque 0 0', `a no-cors read of ${key.slice(8)} gives nothing (${value})`);

  // Nothing changed.
  const after = settings(await state());
  expect(after === before, `the settings did not change: ${before} -> ${after}`);

  // The workbench's own page loads the same picture (with the cookie) and
  // changes the settings (with the header).
  const mine = await own.evaluate(src => new Promise(done => {
    const i = new Image();
    i.onload = () => done(i.naturalWidth);
    i.onerror = () => done(0);
    i.src = src;
  }), `/api/images/${image}.png`);
  expect(mine > 0, `the workbench's own page loads the picture (${mine} pixels wide)`);
  const night = await own.evaluate(async () =>
    (await fetch('/api/night', {method: 'POST', headers: {...SECRET, 'Content-Type': 'application/json'},
                                body: '{"on": true}'})).status);
  expect(night === 200 && (await state()).night === true, 'the page itself switches night lighting');
} finally {
  if (browser) await browser.close();
  attacker.close();
  child.kill('SIGTERM');
  rmSync(profile, {recursive: true, force: true});
}
console.log(failed ? `${failed} failed` : 'all passed');
process.exit(failed ? 1 : 0);
