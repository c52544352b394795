// End-to-end test of the workbench page: starts gauge-workbench on a free
// loopback port, opens the page in headless Chromium and checks, by what
// the page shows, that the panel is drawn and that clicks and named
// variables reach the instruments.
//
//   node browser_test.mjs WORKBENCH_BINARY MODULE_DIR [--screenshot PATH]
//
// Exit status 77 when no Chromium is installed (CTest reports a skip).
import {spawn} from 'node:child_process';
import {createServer} from 'node:http';
import {existsSync, mkdirSync, mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {createInterface} from 'node:readline';

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const SKIP = 77;
// Every wait is for something the page shows, with a deadline only a hang
// misses: a loaded or two-core machine is slower, never wrong.
const HANG = 60000;

const args = process.argv.slice(2);
const screenshotAt = args.indexOf('--screenshot');
const screenshot = screenshotAt >= 0 ? args.splice(screenshotAt, 2)[1] : null;
const [binary, moduleDir] = args;
if (!binary || !moduleDir) {
  console.error('usage: node browser_test.mjs WORKBENCH_BINARY MODULE_DIR [--screenshot PATH]');
  process.exit(2);
}
if (!existsSync(CHROMIUM)) {
  console.log(`SKIP: no Chromium at ${CHROMIUM} (scripts/setup-browser.sh installs it)`);
  process.exit(SKIP);
}
let chromium;
try {
  ({chromium} = await import('playwright-core'));
} catch (e) {
  console.error('playwright-core is not installed: run scripts/setup-browser.sh');
  process.exit(1);
}

let passed = 0, failed = 0;
async function check(name, body) {
  try {
    await body();
    passed++;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    console.log(`FAILED - ${name}\n    ${String(e.message || e).split('\n').join('\n    ')}`);
  }
}
function expect(cond, message) { if (!cond) throw new Error(message); }

// ---------------------------------------------------------------- server

function startWorkbench() {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ['--port', '0', '--modules', moduleDir], {stdio: ['ignore', 'pipe', 'pipe']});
    let stderr = '';
    child.stderr.on('data', d => { stderr += d; });
    child.on('exit', code => reject(new Error(`gauge-workbench exited with ${code}: ${stderr}`)));
    const lines = createInterface({input: child.stdout});
    lines.on('line', line => {
      const m = line.match(/^Workbench running at (http:\/\/127\.0\.0\.1:\d+\/)$/);
      if (m) resolve({child, url: m[1]});
    });
    setTimeout(() => reject(new Error('gauge-workbench did not report its address within 120 s')), 120000);
  });
}

const {child, url} = await startWorkbench();
const profile = mkdtempSync(join(tmpdir(), 'workbench-chromium-'));
let browser;
try {
  // A fresh profile of its own (Playwright passes it as --user-data-dir).
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: {width: 1700, height: 1250},
  });
  browser.setDefaultTimeout(HANG);
  const page = await browser.newPage();
  const pageErrors = [];
  page.on('pageerror', e => pageErrors.push(e.message));
  // The policy refuses inline styles and scripts: the page must need none.
  page.on('console', m => { if (/Content Security Policy/i.test(m.text())) pageErrors.push(m.text()); });
  const dialogs = [];
  page.on('dialog', d => { dialogs.push(d.message()); d.dismiss(); });
  await page.goto(url);
  const card = name => page.locator(`.gauge[data-gauge="${name}"]`);
  const canvas = name => page.locator(`canvas[data-gauge="${name}"]`);

  // Hold the flight still so that nothing but the test's own clicks changes
  // the settings it reads.
  await page.locator('#play', {hasText: 'Pause'}).waitFor();
  await page.click('#play');
  await page.locator('#play', {hasText: 'Play'}).waitFor();

  await check('six instruments are drawn', async () => {
    await page.waitForFunction(() => document.querySelectorAll('#panel canvas').length === 6);
    // Drawn: each canvas's worker reports a picture of the instrument's
    // size with more than a few lit pixels.
    await page.waitForFunction(() => [...document.querySelectorAll('#panel canvas')].every(c => Number(c.dataset.lit) > 200),
                               null, {timeout: HANG});
    const sizes = await page.$$eval('#panel canvas', cs => Object.fromEntries(cs.map(c => [c.dataset.gauge, c.dataset.size])));
    expect(sizes['Qx.Morvane.Radalt'] === '302x302', `radio altimeter drawn at ${sizes['Qx.Morvane.Radalt']}`);
    expect(sizes['VAZO_DUAL_DME'] === '268x106', `DME readout drawn at ${sizes['VAZO_DUAL_DME']}`);
    const names = await page.$$eval('#panel canvas', cs => cs.map(c => c.dataset.gauge).sort());
    expect(JSON.stringify(names) === JSON.stringify(['Qx.Morvane.Radalt', 'Qx.Morvane.Rpm', 'VAZO_DUAL_DME',
      'VAZO_HOEHE_FEIN', 'ZT.KV-001', 'pyr.bkv-3']), `instruments shown: ${names}`);
  });

  await check('the fine altimeter knob shows raise and lower cursors', async () => {
    const c = canvas('VAZO_HOEHE_FEIN');
    await c.hover({position: {x: 160.5, y: 300.5}});
    await page.waitForFunction(() => document.querySelector('canvas[data-gauge="VAZO_HOEHE_FEIN"]').style.cursor === 'n-resize');
    await c.hover({position: {x: 120.5, y: 300.5}});
    await page.waitForFunction(() => document.querySelector('canvas[data-gauge="VAZO_HOEHE_FEIN"]').style.cursor === 's-resize');
    await c.hover({position: {x: 142.5, y: 300.5}});  // the strip between the halves
    await page.waitForFunction(() => document.querySelector('canvas[data-gauge="VAZO_HOEHE_FEIN"]').style.cursor === 'default');
  });

  await check('a click on the right half of the fine altimeter knob raises the setting window by one step', async () => {
    const readout = card('VAZO_HOEHE_FEIN').locator('.readout');
    await readout.filter({hasText: 'Setting window: 1013'}).waitFor({timeout: HANG});
    await canvas('VAZO_HOEHE_FEIN').click({position: {x: 160.5, y: 300.5}});
    await readout.filter({hasText: 'Setting window: 1014'}).waitFor({timeout: HANG});
    const row = await page.locator('#events tbody tr').first().innerText();
    expect(/0x1015B/.test(row) && /VAZO_HOEHE_FEIN/.test(row), `newest event: ${row}`);
  });

  await check('three clicks on the left half of the first indicator knob bring its label to РСБН 1', async () => {
    const readout = card('pyr.bkv-3').locator('.readout');
    await readout.filter({hasText: 'Pointer 1 source: VOR 1'}).waitFor({timeout: HANG});
    for (let i = 0; i < 3; i++) {
      // Column 20, row 180: inside the knob group at (15, 167), left 14 columns.
      const answer = page.waitForResponse(r => r.url().endsWith('/click'));
      await canvas('pyr.bkv-3').click({position: {x: 20.5, y: 180.5}});
      await answer;
    }
    await readout.filter({hasText: 'Pointer 1 source: РСБН 1'}).waitFor({timeout: HANG});
    expect((await readout.innerText()).includes('Pointer 2 source: VOR 2'), 'pointer 2 must stay on VOR');
  });

  await check('writing 113.45 to VOR1_FREQ logs event 0x100AC with 0x1345', async () => {
    await page.locator('#side details:not([hidden])').first().scrollIntoViewIfNeeded();
    // Pointer 1 stands on РСБН now; the indicator tunes VOR 1 only with
    // pointer 1 on VOR, so turn it back first (one click on the right half).
    await canvas('pyr.bkv-3').click({position: {x: 37.5, y: 180.5}});
    await card('pyr.bkv-3').locator('.readout').filter({hasText: 'Pointer 1 source: VOR 1'}).waitFor({timeout: HANG});
    await page.fill('input[data-named="VOR1_FREQ"]', '113.45');
    await page.click('button[data-write="VOR1_FREQ"]');
    const row = page.locator('#events tbody tr[data-event="0x100AC"]').first();
    await row.waitFor({timeout: HANG});
    const text = await row.innerText();
    expect(text.includes('0x1345'), `event row: ${text}`);
    expect(text.includes('VOR 1 tuned to 113.45'), `event row: ${text}`);
    await page.locator('#rx-vor1', {hasText: '113.45'}).waitFor({timeout: HANG});
  });

  await check('a refused value shows its error in the page, not in a dialog', async () => {
    await page.fill('input[data-token="74"]', '1e300');
    await page.press('input[data-token="74"]', 'Enter');
    await page.locator('#message', {hasText: 'altitude'}).waitFor({timeout: HANG});
    await page.click('#message-close');
    await page.locator('#message').waitFor({state: 'hidden', timeout: HANG});
  });

  await check('a switch keeps its new position while older state answers arrive', async () => {
    // Watch the box on every frame from the click until the workbench's
    // own state says night: it must never flip back in between.
    const flips = page.evaluate(() => new Promise(resolve => {
      const box = document.querySelector('#night');
      const seen = [];
      const watch = () => {
        seen.push(box.checked);
        if (seen.length > 1 && document.querySelector('#night').checked && window.__nightOn) resolve(seen);
        else requestAnimationFrame(watch);
      };
      box.addEventListener('change', () => { seen.length = 0; requestAnimationFrame(watch); }, {once: true});
    }));
    await page.click('#night');
    await page.waitForFunction(async () => (await (await fetch('/api/state')).json()).night === true, null, {timeout: HANG});
    await page.evaluate(() => { window.__nightOn = true; });
    const seen = await flips;
    expect(seen.every(v => v), `the box went ${seen.join(',')}`);
    await page.click('#night');  // back to day for the screenshot
  });

  await check('a page on another local port cannot drive the workbench', async () => {
    const workbench = new URL(url);
    const foreign = createServer((req, res) => {
      res.writeHead(200, {'Content-Type': 'text/html'});
      res.end(`<!doctype html><img src="${url}api/gauges/ZT.KV-001/frame.png?scale=1.01"><script>
        const w = ${JSON.stringify(url)};
        Promise.allSettled([
          fetch(w + 'api/night', {method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'}, body: '{"on": true}'}),
          fetch(w + 'api/night', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{"on": true}'}),
          fetch(w + 'api/scenario', {method: 'POST', mode: 'no-cors', body: '{"text": "load /lib/x86_64-linux-gnu/libc.so.6"}'}),
          fetch(w + 'api/state').then(r => r.text()),
        ]).then(r => { document.title = r.map(x => x.status).join(','); });
      </script>`);
    });
    await new Promise(r => foreign.listen(0, '127.0.0.1', r));
    const other = await browser.newPage();
    try {
      await other.goto(`http://localhost:${foreign.address().port}/`);
      await other.waitForFunction(() => document.title.split(',').length === 4, null, {timeout: HANG});
      const title = await other.title();
      // The read is refused by the server or by the browser; nothing changed.
      expect(title.split(',')[3] === 'rejected', `the foreign page read the state: ${title}`);
      const state = await (await fetch(`${url}api/state`)).json();
      expect(state.night === false, 'a foreign page switched night lighting');
      expect(state.scenario.name === 'flight.scn', `a foreign page replaced the scenario: ${state.scenario.name}`);
      expect(workbench.port !== String(foreign.address().port), 'ports differ');
    } finally {
      await other.close();
      foreign.close();
    }
  });

  await check('a long seek shows its progress while the page stays live', async () => {
    await page.evaluate(async () => {
      const post = (path, body) => fetch(path, {method: 'POST', headers: {'Content-Type': 'application/json'},
                                                body: JSON.stringify(body)});
      await post('/api/scenario', {name: 'long.scn', text: 'rate 100\nat 36000\n'});
      await post('/api/seek', {time: 36000});
    });
    await page.locator('#seek', {hasText: 'seeking to 36000.0 s'}).waitFor();
    // The page keeps answering: a hover over the knob still shows its cursor.
    await canvas('VAZO_HOEHE_FEIN').hover({position: {x: 120.5, y: 300.5}});
    await page.waitForFunction(() => document.querySelector('canvas[data-gauge="VAZO_HOEHE_FEIN"]').style.cursor === 's-resize');
    const loaded = page.waitForResponse(r => r.url().endsWith('/api/scenario'));
    await page.click('#builtin');  // ends the seek
    await loaded;
    await page.locator('#seek').waitFor({state: 'hidden'});
  });

  await check('the page has its icon', async () => {
    const res = await page.request.get(`${url}favicon.svg`);
    expect(res.status() === 200 && res.headers()['content-type'] === 'image/svg+xml', `favicon: ${res.status()}`);
  });

  await check('the page reported no script errors and opened no dialogs', async () => {
    expect(pageErrors.length === 0, pageErrors.join('\n'));
    expect(dialogs.length === 0, dialogs.join('\n'));
  });

  // The frame rate is reported, not judged: a loaded machine is slower.
  await page.waitForTimeout(2500);
  const fps = await page.$eval('#fps', e => e.dataset.fps);
  console.log(`panel frame rate in this run: ${fps} fps`);

  if (screenshot) {
    // The built-in flight well into its climb, both pointers on ADF.
    const loaded = page.waitForResponse(r => r.url().endsWith('/api/scenario'));
    await page.click('#builtin');
    await loaded;
    await page.$eval('#time-slider', s => { s.value = '118'; s.dispatchEvent(new Event('change')); });
    await page.waitForFunction(() => document.querySelector('#seek').hidden &&
                               parseFloat(document.querySelector('#time').textContent) >= 118);
    await page.click('#play');
    await page.waitForTimeout(3000);
    mkdirSync(dirname(screenshot), {recursive: true});
    await page.screenshot({path: screenshot, fullPage: true});
    console.log(`screenshot: ${screenshot}`);
  }
} finally {
  if (browser) await browser.close();
  child.kill('SIGTERM');
  rmSync(profile, {recursive: true, force: true});
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
