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

import {HANG, secretInPage, waitFor} from './wait.mjs';

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const SKIP = 77;
// Every wait is for something the page shows or the workbench's state,
// through waitFor (wait.mjs) or a locator, with a deadline only a hang
// misses: a loaded or two-core machine is slower, never wrong.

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
// The page's secret, read from the page as a program would, for the
// requests this script sends itself.
const SECRET = {'X-Workbench-Secret': (await (await fetch(url)).text()).match(/name="workbench-secret" content="([0-9a-f]+)"/)[1]};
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
  await secretInPage(page);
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
    await waitFor(page, 'six canvases', () => document.querySelectorAll('#panel canvas').length === 6);
    // Drawn: each canvas's worker reports a picture of the instrument's
    // size with more than a few lit pixels.
    await waitFor(page, 'every instrument drawn',
                  () => [...document.querySelectorAll('#panel canvas')].every(c => Number(c.dataset.lit) > 200));
    const sizes = await page.$$eval('#panel canvas', cs => Object.fromEntries(cs.map(c => [c.dataset.gauge, c.dataset.size])));
    expect(sizes['Qx.Morvane.Radalt'] === '302x302', `radio altimeter drawn at ${sizes['Qx.Morvane.Radalt']}`);
    expect(sizes['VAZO_DUAL_DME'] === '268x106', `DME readout drawn at ${sizes['VAZO_DUAL_DME']}`);
    const names = await page.$$eval('#panel canvas', cs => cs.map(c => c.dataset.gauge).sort());
    expect(JSON.stringify(names) === JSON.stringify(['Qx.Morvane.Radalt', 'Qx.Morvane.Rpm', 'VAZO_DUAL_DME',
      'VAZO_HOEHE_FEIN', 'ZT.KV-001', 'pyr.bkv-3']), `instruments shown: ${names}`);
  });

  await check('the fine altimeter knob shows raise and lower cursors', async () => {
    const c = canvas('VAZO_HOEHE_FEIN');
    const cursor = want => waitFor(page, `the ${want} cursor`,
      w => document.querySelector('canvas[data-gauge="VAZO_HOEHE_FEIN"]').style.cursor === w, want);
    await c.hover({position: {x: 160.5, y: 300.5}});
    await cursor('n-resize');
    await c.hover({position: {x: 120.5, y: 300.5}});
    await cursor('s-resize');
    await c.hover({position: {x: 142.5, y: 300.5}});  // the strip between the halves
    await cursor('default');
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

  await check('a value that cannot be set is marked in its field with the reason', async () => {
    const altitude = 'input[data-token="74"]', adf = 'input[data-named="ADF1_FREQ"]';
    // Held still meanwhile: the built-in flight writes ADF1_FREQ itself
    // when it reaches the ADF leg, which a slow run may get to here.
    const playing = (await page.locator('#play').innerText()) === 'Pause';
    if (playing) await page.click('#play');
    await page.locator('#play', {hasText: 'Play'}).waitFor();
    const cases = [
      [altitude, '1e300', /altitude: the value must be a finite number/],  // refused by the workbench
      [altitude, '1e999', /1e999 is beyond any number/],                   // not even a double
      [altitude, '12abc', /"12abc" is not a number/],
      [adf, '99999', /ADF1_FREQ: 99999 kHz is outside 0\.0 to 9999\.9 kHz/],
      [adf, '-1', /outside 0\.0 to 9999\.9 kHz/],
    ];
    for (const [field, typed, reason] of cases) {
      await page.fill(field, typed);
      await page.press(field, 'Enter');
      await page.locator(`td:has(> ${field}) > .field-error`, {hasText: reason}).waitFor({timeout: HANG});
      expect(await page.getAttribute(field, 'aria-invalid') === 'true', `${typed}: the field is not marked`);
    }
    const adfValue = () => page.evaluate(async () =>
      (await (await fetch('/api/state', {headers: SECRET})).json()).named.find(n => n.name === 'ADF1_FREQ').value);
    expect(await adfValue() === 200, `ADF1_FREQ became ${await adfValue()}`);
    // A value in range is taken and leaves the field unmarked.
    const answer = page.waitForResponse(r => r.url().endsWith('/api/named'));
    await page.fill(adf, '9999.9');
    await page.press(adf, 'Enter');
    expect((await answer).status() === 200, '9999.9 kHz refused');
    await page.locator(`td:has(> ${adf}) > .field-error`).waitFor({state: 'hidden', timeout: HANG});
    await waitFor(page, 'ADF1_FREQ at 9999.9', async () =>
      (await (await fetch('/api/state', {headers: SECRET})).json()).named.find(n => n.name === 'ADF1_FREQ').value === 9999.9);
    expect(await page.getAttribute(adf, 'aria-invalid') === null, 'the mark stays after a good value');
    // Back to where the later checks expect it, through the workbench itself
    // (what the field sends is checked above).
    const back = await page.evaluate(async () => (await fetch('/api/named', {
      method: 'POST', headers: {...SECRET, 'Content-Type': 'application/json'},
      body: JSON.stringify({name: 'ADF1_FREQ', value: 200})})).status);
    expect(back === 200, `setting ADF1_FREQ back to 200 answered ${back}`);
    await waitFor(page, 'ADF1_FREQ back at 200', async () =>
      (await (await fetch('/api/state', {headers: SECRET})).json()).named.find(n => n.name === 'ADF1_FREQ').value === 200);
    if (playing) {
      await page.click('#play');
      await page.locator('#play', {hasText: 'Pause'}).waitFor();
    }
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
    await waitFor(page, 'night lighting in the state', async () => (await (await fetch('/api/state', {headers: SECRET})).json()).night === true);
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
    await secretInPage(other);
    try {
      await other.goto(`http://localhost:${foreign.address().port}/`);
      await waitFor(other, 'the foreign page\'s four answers', () => document.title.split(',').length === 4);
      const title = await other.title();
      // The read is refused by the server or by the browser; nothing changed.
      expect(title.split(',')[3] === 'rejected', `the foreign page read the state: ${title}`);
      const state = await (await fetch(`${url}api/state`, {headers: SECRET})).json();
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
      const post = (path, body) => fetch(path, {method: 'POST', headers: {...SECRET, 'Content-Type': 'application/json'},
                                                body: JSON.stringify(body)});
      await post('/api/scenario', {name: 'long.scn', text: 'rate 100\nat 36000\n'});
      await post('/api/seek', {time: 36000});
    });
    await page.locator('#seek', {hasText: 'seeking to 36000.0 s'}).waitFor();
    // The page keeps answering: a hover over the knob still shows its cursor.
    await canvas('VAZO_HOEHE_FEIN').hover({position: {x: 120.5, y: 300.5}});
    await waitFor(page, 'the lower cursor during the seek',
                  () => document.querySelector('canvas[data-gauge="VAZO_HOEHE_FEIN"]').style.cursor === 's-resize');
    const loaded = page.waitForResponse(r => r.url().endsWith('/api/scenario'));
    await page.click('#builtin');  // ends the seek
    await loaded;
    await page.locator('#seek').waitFor({state: 'hidden'});
  });

  // ------------------------------------------------ the tool for daily work
  const post = (path, body) => page.evaluate(async ([p, b]) => {
    const r = await fetch(p, {method: 'POST', headers: {...SECRET, 'Content-Type': 'application/json'}, body: JSON.stringify(b)});
    return r.status;
  }, [path, body]);
  const state = () => page.evaluate(async () => (await fetch('/api/state', {headers: SECRET})).json());
  const loadFile = async (name, text) => {
    await page.setInputFiles('#scenario-file', {name, mimeType: 'text/plain', buffer: Buffer.from(text)});
  };
  const pause = async () => {
    if ((await page.locator('#play').innerText()) === 'Pause') await page.click('#play');
    await page.locator('#play', {hasText: 'Play'}).waitFor();
  };

  await check('a refused scenario shows every problem at its file and line, and keeps showing it', async () => {
    const cases = [
      // names
      ['names.scn', 'print ok\nset altitud 5\nclick Qx.Nope 1 1\nfail 2 maybe\n',
       [[2, 'set altitud 5', "'altitud'"], [3, 'click Qx.Nope 1 1', 'Qx.Nope'], [4, 'fail 2 maybe', 'maybe']]],
      // syntax and the workbench's limits, which once showed only until the
      // next state came
      ['syntax.scn', 'cyle 3\nexpect value Qx.Morvane.Rpm root/0 14895\ncycle 5000\n',
       [[1, 'cyle 3', "unknown command 'cyle'"], [2, 'root/0 14895', "'Qx.Morvane.Rpm:root/0'"],
        [3, 'cycle 5000', 'at most 1000 cycles']]],
    ];
    for (const [name, text, problems] of cases) {
      await loadFile(name, text);
      await page.locator('#problems-title', {hasText: `${name} was not loaded: ${problems.length} problems`}).waitFor();
      const rows = await page.$$eval('#scenario-problems tr', rs => rs.map(r => r.innerText));
      expect(rows.length === problems.length, `problems: ${rows.join(' | ')}`);
      problems.forEach(([line, source, why], i) => {
        expect(rows[i].includes(`${name}:${line}`) && rows[i].includes(source) && rows[i].includes(why), rows[i]);
      });
      // The states that come meanwhile (still the flight's) leave it there.
      const cycles = (await state()).cycles;
      await waitFor(page, 'the page showing a later state', c => workbenchPage.store.get('state')?.cycles > c + 1, cycles);
      expect((await page.locator('#scenario-error').innerText()).includes(`${name} was not loaded`),
             `the refusal went: "${await page.locator('#scenario-error').innerText()}"`);
      expect(!(await page.locator('#scenario-problems').isHidden()), 'the problems went');
      expect((await state()).scenario.name === 'flight.scn', 'the refused scenario replaced the flight');
    }
    await page.click('#problems-close');
  });

  await check('a scenario with a failing expect shows it failed on the timeline; its time-0 settings show at once', async () => {
    await pause();
    await loadFile('expect.scn', 'set altitude 1234\nexpect var altitude 1234\nexpect var altitude 5\nat 2\n' +
                                  'set altitude 2000\nexpect var altitude 2000\n');
    // Paused: the time-0 setting is there without Play.
    await page.locator('#vars tr:has(input[data-token="74"]) td.cur', {hasText: /^1234$/}).waitFor();
    await page.locator('#expect-list tr[data-line="3"].failed').waitFor();
    await page.locator('#expect-list tr[data-line="2"].passed').waitFor();
    await page.locator('#expect-list tr[data-line="6"].pending').waitFor();
    const why = await page.locator('#expect-list tr[data-line="3"] .why').innerText();
    expect(/1234.*expected 5/.test(why), `reason: ${why}`);
    expect(await page.locator('#expect-timeline .mark.failed').count() === 1, 'one red mark on the timeline');
    await page.locator('#expect-summary', {hasText: '1 passed, 1 failed, 1 to come'}).waitFor();
    // Played to its end, the last one passes and time stops at 2 s.
    await page.click('#play');
    await page.locator('#expect-list tr[data-line="6"].passed').waitFor();
    await page.locator('#play', {hasText: 'Play'}).waitFor();
    const s = await state();
    expect(s.time === 2 && !s.playing, `at the end: time ${s.time}, playing ${s.playing}`);
    await page.locator('#time', {hasText: '2.0 s / 2.0 s'}).waitFor();
    await page.locator('#fps', {hasText: 'paused'}).waitFor();
  });

  await check('a plot appears for a value and follows it in its units; CSV export holds its samples', async () => {
    await page.click('#vars button[data-plot-var="74"]');
    const plot = page.locator('#plot-list .plot[data-plot="v:74"]');
    await plot.waitFor();
    // Added while paused (at the end of the last flight, 2000 ft): its
    // first sample shows, as a value and a dot.
    await plot.locator('.plot-value', {hasText: /^2000 ft$/}).waitFor();
    await waitFor(page, 'the first sample drawn as a dot', () => {
      const c = document.querySelector('canvas[data-plot="v:74"]');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      for (let i = 0; i < d.length; i += 4) if (d[i] < 160 && d[i + 1] > 180 && d[i + 2] < 160) return true;
      return false;
    });
    for (const v of ['3000', '4500']) {
      await page.fill('input[data-token="74"]', v);
      await page.press('input[data-token="74"]', 'Enter');
      await plot.locator('.plot-value', {hasText: new RegExp(`^${v} ft$`)}).waitFor();
    }
    // The picture is drawn at the screen's pixels.
    const sizes = await plot.locator('canvas').evaluate(c => [c.width, Math.round(c.clientWidth * devicePixelRatio)]);
    expect(sizes[0] === sizes[1], `plot canvas ${sizes[0]} pixels for ${sizes[1]} on the screen`);
    await page.click('#vars button[data-plot-var="81"]');  // a second one, on the same axis
    // A part of an instrument, chosen on the instrument itself: the
    // tachometer's hands turn about its centre.
    const box = await canvas('Qx.Morvane.Rpm').boundingBox();
    await canvas('Qx.Morvane.Rpm').click({position: {x: box.width / 2, y: box.height / 2}, modifiers: ['Shift']});
    await page.locator('#plot-list .plot[data-plot^="e:Qx.Morvane.Rpm:root/0"]').waitFor();
    await page.locator('#plot-list .plot[data-plot^="e:Qx.Morvane.Rpm:root/0"] canvas:not([data-samples="0"])').waitFor();
    // In the unit its instrument's profile reads it in.
    await page.locator('.plot[data-plot^="e:Qx.Morvane.Rpm:root/0"] .plot-value', {hasText: /^[\d.]+ %$/}).waitFor();
    await page.locator('#plot-list .plot').nth(2).waitFor();

    // In units: the left engine's raw 8192 of 16384 (= 110 %) reads 55 %,
    // under the crosshair too, with the time of the sample.
    await page.click('#vars button[data-plot-var="170"]');
    const engine = page.locator('#plot-list .plot[data-plot="v:170"]');
    await page.fill('input[data-token="170"]', '8192');
    await page.selectOption('select[data-unit-for="170"]', 'raw');
    await page.press('input[data-token="170"]', 'Enter');
    await engine.locator('.plot-value', {hasText: /^55 %$/}).waitFor();
    // At the right edge: the newest time, where the value was set (paused).
    const area = await engine.locator('canvas').boundingBox();
    await engine.locator('canvas').hover({position: {x: area.width - 4, y: area.height / 2}});
    await waitFor(page, 'the crosshair reading 55 %', () => {
      const text = document.querySelector('.plot[data-plot="v:170"] .plot-readout').textContent;
      return /^\d+\.\d{3} s: 55 %$/.test(text) || (globalThis.readoutSeen = text, false);
    }).catch(async e => { throw new Error(`${e.message}; the readout: "${await page.evaluate(() => globalThis.readoutSeen)}"`); });
    // The crosshair is on every plot at that time.
    await plot.locator('.plot-readout', {hasText: /^\d+\.\d{3} s: 4500 ft$/}).waitFor();

    // A seek: every cycle of it is sampled, and the page holds them all.
    const held = async key => page.evaluate(async k => {
      const r = await (await fetch(`/api/plots/samples?key=${encodeURIComponent(k)}`, {headers: SECRET})).json();
      return {total: r.total, kept: r.t.length, rate: workbenchPage.store.get('state').scenario.rate};
    }, key);
    const before = await held('v:74');
    expect((await state()).time === 2, `the seek starts at 2 s: ${(await state()).time}`);
    await page.evaluate(() => fetch('/api/seek', {method: 'POST', headers: {...SECRET, 'Content-Type': 'application/json'},
                                                   body: JSON.stringify({time: 30})}));
    await waitFor(page, 'the seek to 30 s', () => workbenchPage.store.get('state')?.time === 30 &&
                  !workbenchPage.store.get('state').seek.active);
    const altitude = await held('v:74');
    expect(altitude.total === before.total + 28 * before.rate,
           `samples of a seek of 28 s at ${before.rate} a second: ${altitude.total - before.total}`);
    await waitFor(page, 'the page holding every sample of the altitude',
                  n => Number(document.querySelector('canvas[data-plot="v:74"]').dataset.samples) === n, altitude.kept);

    // Zoomed in with the wheel, panned by a drag; Reset shows it all again.
    const full = await plot.locator('canvas').getAttribute('data-view');
    await plot.locator('canvas').hover();  // scrolled into view
    const at = await plot.locator('canvas').boundingBox();
    await page.mouse.wheel(0, -600);
    await waitFor(page, 'a narrower time axis', f => document.querySelector('canvas[data-plot="v:74"]').dataset.view !== f, full);
    const zoomed = (await plot.locator('canvas').getAttribute('data-view')).split(',').map(Number);
    const whole = full.split(',').map(Number);
    expect(zoomed[1] - zoomed[0] < (whole[1] - whole[0]) / 2, `zoomed to ${zoomed} from ${whole}`);
    await page.mouse.down();
    await page.mouse.move(at.x + at.width / 2 + 80, at.y + at.height / 2, {steps: 4});
    await page.mouse.up();
    const panned = (await plot.locator('canvas').getAttribute('data-view')).split(',').map(Number);
    expect(panned[0] < zoomed[0] && Math.abs((panned[1] - panned[0]) - (zoomed[1] - zoomed[0])) < 1e-6,
           `panned from ${zoomed} to ${panned}`);

    // The CSV holds every sample the workbench keeps, not just what is in view.
    const download = page.waitForEvent('download');
    await page.click('#plots-csv');
    const file = await download;
    const csv = await new Promise(async resolve => {
      const stream = await file.createReadStream();
      let text = '';
      stream.on('data', d => { text += d; });
      stream.on('end', () => resolve(text));
    });
    const lines = csv.trim().split('\n');
    expect(lines[0] === 'plot,label,sample,time_s,value,unit,raw', `CSV head: ${lines[0]}`);
    const rows = key => lines.slice(1).map(l => l.split(',')).filter(c => c[0] === key);
    for (const key of ['v:74', 'v:81', 'v:170']) {
      const n = (await held(key)).kept;
      expect(rows(key).length === n, `CSV rows of ${key}: ${rows(key).length}, the workbench keeps ${n}`);
    }
    expect(rows('v:74').some(c => c[4] === '4500' && c[5] === 'ft' && c[6] === '4500'), 'altitude 4500 ft in the CSV');
    expect(rows('v:170').some(c => c[4] === '55' && c[5] === '%' && c[6] === '8192'), 'engine at 55 % (raw 8192) in the CSV');
    await page.click('#plots-reset');
    await waitFor(page, 'the whole flight again', f => document.querySelector('canvas[data-plot="v:74"]').dataset.view === f, full);
    const png = page.waitForEvent('download');
    await page.click('#plots-png');
    expect((await png).suggestedFilename() === 'plots.png', 'PNG export');
    await page.mouse.move(0, 0);
    // The plots are the workbench's: removed, they go from every page.
    await page.click('#plots-clear');
    await page.locator('#plots').waitFor({state: 'hidden'});
    await waitFor(page, 'no plot on the workbench', async () =>
      (await fetch('/api/plots/samples?key=v:74', {headers: SECRET})).status === 404);
  });

  await check('the trace filters by instrument and routine, searches and pauses', async () => {
    await page.selectOption('#trace-gauge', 'Qx.Morvane.Rpm');
    await waitFor(page, 'trace lines shown', () => Number(document.querySelector('#trace').dataset.shown) > 0);
    let text = await page.locator('#trace').innerText();
    expect(text.trim().split('\n').every(l => l.startsWith('Qx.Morvane.Rpm:')), 'only the tachometer');
    await page.selectOption('#trace-routine', 'update');
    text = await page.locator('#trace').innerText();
    expect(/update_callback/.test(text) && !/DrawElementList/.test(text), `only its update routine:\n${text.slice(0, 2000)}`);
    await page.fill('#trace-search', 'token 135');
    text = await page.locator('#trace').innerText();
    expect(text.trim().split('\n').every(l => l.includes('token 135')), 'only lines with the search');
    await page.check('#trace-pause');
    const shown = await page.locator('#trace').innerText();
    await page.locator('#trace-status', {hasText: 'held'}).waitFor();
    expect(await page.locator('#trace').innerText() === shown, 'a paused view does not move');
    await page.uncheck('#trace-pause');
    await page.fill('#trace-search', '');
    await page.selectOption('#trace-routine', '');
    await page.selectOption('#trace-gauge', '');
  });

  await check('the trace lays out only the lines in sight, and scrolls back through every line kept', async () => {
    await waitFor(page, 'many trace lines', () => Number(document.querySelector('#trace').dataset.shown) > 500);
    await page.uncheck('#trace-follow');
    await page.check('#trace-pause');
    const trace = page.locator('#trace');
    const shown = Number(await trace.getAttribute('data-shown'));
    // The lines laid out cover the view (give or take its padding) wherever
    // it is scrolled to.
    const inSight = () => {
      const view = document.querySelector('#trace'), lines = view.firstElementChild.firstElementChild;
      const v = view.getBoundingClientRect(), l = lines.getBoundingClientRect();
      return l.top <= v.top + 10 && l.bottom >= v.bottom - 10 && view.innerText;
    };
    for (const [where, top] of [['the newest lines', 1e9], ['the oldest lines', 0], ['the middle', 0.5]]) {
      await trace.evaluate((e, t) => { e.scrollTop = t < 1 ? e.scrollHeight * t : t; }, top);
      const lines = (await waitFor(page, `${where} in sight`, inSight)).trim().split('\n');
      expect(lines.length < 200 && lines.length < shown / 2, `${where}: ${lines.length} of ${shown} lines laid out`);
    }
    await page.uncheck('#trace-pause');
    await page.check('#trace-follow');
  });

  // (The trace of a replay, line for line, is compared in daily_test.cpp,
  // where no panel cycles run between the actions.)
  await check('a recording replays to the same clicks and key events', async () => {
    await page.click('#builtin');
    await pause();
    await page.click('#record');
    await page.locator('#record', {hasText: 'Stop recording'}).waitFor();
    const before = (await state()).event_count;
    for (const x of [160.5, 160.5, 120.5]) {
      const answer = page.waitForResponse(r => r.url().endsWith('/click'));
      await canvas('VAZO_HOEHE_FEIN').click({position: {x, y: 300.5}});
      await answer;
    }
    await page.click('#failures input[data-key="2"]');
    // A value typed in a unit (300 m is 984.251968503937 ft).
    await page.selectOption('select[data-unit-for="74"]', 'm');
    const set = page.waitForResponse(r => r.url().endsWith('/api/var'));
    await page.fill('input[data-token="74"]', '300');
    await page.press('input[data-token="74"]', 'Enter');
    await set;
    await page.locator('#record[data-actions="5"]').waitFor();
    const recorded = (await state()).events.slice(-((await state()).event_count - before)).map(e => `${e.event_hex} ${e.value_hex}`);
    expect(recorded.length === 3, `recorded events: ${recorded}`);
    // Made while paused, the actions still have their times, in whole
    // milliseconds, and no value carries more decimals than its readout.
    const text = await page.evaluate(async () => (await fetch('/api/recording', {headers: SECRET})).text());
    const times = [...text.matchAll(/^at (\S+)$/gm)].map(m => m[1]);
    expect(times.length >= 1 && times.every(t => /^\d+(\.\d{1,3})?$/.test(t)), `times: ${times.join(', ')}\n${text}`);
    expect(!/\d\.\d{5,}/.test(text) && /^set altitude 300 m$/m.test(text), `floating noise in the recording:\n${text}`);
    // Replay, pressed while recording, stops the recording and plays it
    // from its start, failure 2 off as it was then: no Play is pressed here.
    const loaded = page.waitForResponse(r => r.url().endsWith('/api/replay'));
    await page.click('#record-replay');
    expect((await loaded).ok(), 'the replay was refused');
    await page.locator('#scenario-name', {hasText: 'recording.scn'}).waitFor();
    await page.locator('#record', {hasText: /^● Record$/}).waitFor();
    expect(await page.locator('#record').getAttribute('data-actions') === '5', 'the recording kept its actions');
    // Replay plays: the clicks come again as the recording's time passes.
    const s = await waitFor(page, 'the replayed clicks and failure', async n => {
      const s = await (await fetch('/api/state', {headers: SECRET})).json();
      return s.scenario.done && s.event_count >= n && s.failures['2'] ? s : null;
    }, 3);
    const replayed = s.events.slice(-recorded.length).map(e => `${e.event_hex} ${e.value_hex}`);
    expect(JSON.stringify(replayed) === JSON.stringify(recorded), `replayed ${replayed}, recorded ${recorded}`);
    expect(s.time >= Number(times[times.length - 1]), `replayed to ${s.time} s`);
    await card('Qx.Morvane.Rpm').locator('.readout', {hasText: 'Left engine: parked (failure 2'}).waitFor();
    const saved = page.waitForEvent('download');
    await page.click('#record-save');
    expect(/\.scn$/.test((await saved).suggestedFilename()), 'saved as a scenario file');
    // The later checks play and pause a flight that does not end within a
    // few seconds, as the recording does: the built-in one, paused.
    await page.click('#builtin');
    await page.locator('#scenario-name', {hasText: 'flight.scn'}).waitFor();
    await pause();
  });

  await check('failures are named by what they do', async () => {
    const label = await page.locator('#failures label', {has: page.locator('input[data-key="2"]')}).innerText();
    expect(/engine instruments: tachometer parked/.test(label), `failure 2 is called "${label}"`);
  });

  await check('a value is set in one of its units and shown raw beside them', async () => {
    await pause();
    await page.selectOption('select[data-unit-for="74"]', 'm');
    await page.fill('input[data-token="74"]', '500');
    await page.press('input[data-token="74"]', 'Enter');
    await page.locator('#vars tr:has(input[data-token="74"]) td.cur', {hasText: /^1640\.4199$/}).waitFor();
    await page.locator('#vars tr:has(input[data-token="74"]) td.eng', {hasText: '1640.4 ft · 500 m'}).waitFor();
  });

  await check('the long help text stays on one line and the card keeps its width', async () => {
    const c = card('pyr.bkv-3');
    await canvas('pyr.bkv-3').hover({position: {x: 20.5, y: 180.5}});
    await waitFor(page, 'the select cursor',
                  () => document.querySelector('canvas[data-gauge="pyr.bkv-3"]').style.cursor === 'pointer');
    await c.locator('.help').filter({hasText: /./}).waitFor();
    // The card's width with and without the text, measured in one go: the
    // readouts and the status change the card's width as the flight goes on.
    const box = await c.evaluate(card => {
      const help = card.querySelector('.help');
      const text = help.textContent;
      const withText = card.getBoundingClientRect().width;
      const height = help.getBoundingClientRect().height;
      help.textContent = '';
      const without = card.getBoundingClientRect().width;
      help.textContent = text;
      return {withText, without, height};
    });
    expect(Math.abs(box.withText - box.without) < 1, `the card widened (${box.without} to ${box.withText} px)`);
    expect(box.height < 20, `the help text took ${box.height} px`);
    // The pointer is still over the area: once the hover is answered, the
    // cursor stays.
    const answered = page.waitForResponse(r => r.url().includes('/hover?x=21&y=181'));
    await canvas('pyr.bkv-3').hover({position: {x: 21.5, y: 181.5}});
    await answered;
    await page.evaluate(() => new Promise(r => requestAnimationFrame(r)));
    expect(await canvas('pyr.bkv-3').evaluate(e => e.style.cursor) === 'pointer', 'the cursor fell back');
  });

  await check('keyboard: help overlay, play and pause, one cycle on, zoom, night', async () => {
    await page.locator('body').click({position: {x: 5, y: 5}});
    await page.keyboard.press('?');
    await page.locator('#keys-overlay').waitFor();
    expect(await page.locator('#keys-table tr').count() >= 10, 'the shortcuts are listed');
    await page.keyboard.press('Escape');
    await page.locator('#keys-overlay').waitFor({state: 'hidden'});
    await page.keyboard.press(' ');
    await page.locator('#play', {hasText: 'Pause'}).waitFor();
    await page.keyboard.press(' ');
    await page.locator('#play', {hasText: 'Play'}).waitFor();
    // The key steps on from the time the page shows: wait until the
    // workbench is paused and the page shows the time where it stopped (a
    // cycle under way as the pause came may still move it once).
    const {t0} = await waitFor(page, 'the page showing the paused time', async () => {
      const s = await (await fetch('/api/state', {headers: SECRET})).json();
      const shown = workbenchPage.store.get('state');
      return !s.playing && shown && !shown.playing && shown.time === s.time ? {t0: s.time} : null;
    });
    await page.keyboard.press('ArrowRight');
    await waitFor(page, 'one cycle on', async t => {
      const s = await (await fetch('/api/state', {headers: SECRET})).json();
      return !s.seek.active && Math.abs(s.time - (t + 1 / s.scenario.rate)) < 1e-6;
    }, t0);
    await page.keyboard.press('+');
    expect(await page.locator('#zoom').inputValue() === '1.5', 'zoomed to 150 %');
    await waitFor(page, 'zoom 1.5 in the address', () => new URLSearchParams(location.search).get('zoom') === '1.5');
    await page.keyboard.press('-');
    expect(await page.locator('#zoom').inputValue() === '1', 'back to 100 %');
    await page.keyboard.press('n');
    await waitFor(page, 'night on', async () => (await (await fetch('/api/state', {headers: SECRET})).json()).night === true);
    await page.keyboard.press('n');
    await waitFor(page, 'night off', async () => (await (await fetch('/api/state', {headers: SECRET})).json()).night === false);
  });

  await check('keyboard: start and end, the next failed expectation, speed; all in the help', async () => {
    await pause();
    await loadFile('keys.scn', 'set altitude 1000\nat 1\nexpect var altitude 5\nat 2\nexpect var altitude 1000\n' +
                               'at 3\nexpect var altitude 7\nat 4\nset altitude 1\n');
    await page.locator('#scenario-name', {hasText: 'keys.scn'}).waitFor();
    await page.locator('body').click({position: {x: 5, y: 5}});
    const at = (what, t) => waitFor(page, what, async want => {
      const s = await (await fetch('/api/state', {headers: SECRET})).json();
      return s.scenario.name === 'keys.scn' && !s.playing && !s.seek.active && Math.abs(s.time - want) < 1e-6;
    }, t);
    await page.keyboard.press('End');
    await at('the end of the scenario', 4);
    await page.locator('#expect-summary', {hasText: '1 passed, 2 failed'}).waitFor();
    await page.keyboard.press('e');  // past the last failure: the first one
    await at('the first failed expectation', 1);
    await page.keyboard.press('e');  // seen failing before the seek back
    await at('the second failed expectation', 3);
    await page.keyboard.press('Home');
    await at('the start of the scenario', 0);
    const speed = want => waitFor(page, `speed ${want}`, async w =>
      (await (await fetch('/api/state', {headers: SECRET})).json()).speed === w, want);
    await page.keyboard.press(']');
    await speed(2);
    await page.keyboard.press('[');
    await page.keyboard.press('[');
    await speed(0.5);
    await page.keyboard.press(']');
    await speed(1);
    await page.keyboard.press('?');
    const listed = await page.locator('#keys-table th').allInnerTexts();
    for (const k of ['Home', 'End', 'E', ']', '[', 'F', 'Ctrl+Z', 'Ctrl+Shift+Z'])
      expect(listed.includes(k), `${k} is not in the help: ${listed.join(' ')}`);
    await page.keyboard.press('Escape');
  });

  await check('the transport bar stays in sight and the side column is never cut off (1280 x 720, 400 %)', async () => {
    const cdp = await page.context().newCDPSession(page);
    try {
      // 1280 x 720 at 100 %, then at 400 % (320 x 180 CSS pixels, four device pixels each).
      for (const [width, height, scale] of [[1280, 720, 1], [320, 180, 4]]) {
        await cdp.send('Emulation.setDeviceMetricsOverride', {width, height, deviceScaleFactor: scale, mobile: false});
        await waitFor(page, `a ${width} px wide window`, w => innerWidth === w, width);
        const box = await page.evaluate(() => {
          scrollTo(0, document.body.scrollHeight);
          const r = sel => document.querySelector(sel).getBoundingClientRect();
          return {side: r('#side').toJSON(), header: r('header').toJSON(), play: r('#play').toJSON(),
                  scrolled: scrollY, width: innerWidth};
        });
        const where = `at ${width} x ${height}: ${JSON.stringify(box)}`;
        expect(box.scrolled > 0, `the page did not scroll ${where}`);
        expect(Math.abs(box.header.top) < 1 && box.play.bottom <= box.header.bottom && box.play.top >= 0,
               `the transport bar left the top ${where}`);
        expect(box.header.height <= height / 3, `the transport bar covers the window ${where}`);
        expect(box.side.left >= 0 && box.side.right <= box.width + 0.5, `the side column is cut off ${where}`);
        await page.evaluate(() => scrollTo(0, 0));
      }
    } finally {
      await cdp.send('Emulation.clearDeviceMetricsOverride');
      await cdp.detach();
    }
  });

  await check('the address reproduces a view: zoom, areas, open panels, plots and the time', async () => {
    const view = new URL(url);
    view.search = '?zoom=4&areas=1&open=panel-notes,panel-simulation&plots=v:74&t=3.5';
    const other = await browser.newPage();
    await secretInPage(other);
    try {
      await other.goto(view.href);
      await other.locator('#plot-list .plot[data-plot="v:74"]').waitFor();
      expect(await other.locator('#zoom').inputValue() === '4', 'zoom 400 %');
      expect(await other.locator('#areas').isChecked(), 'areas shown');
      expect(await other.locator('#panel-notes').evaluate(d => d.open), 'notes open');
      expect(!(await other.locator('#panel-failures').evaluate(d => d.open)), 'failures closed');
      await waitFor(other, 'the panel paused at 3.5 s', async () => {
        const s = await (await fetch('/api/state', {headers: SECRET})).json();
        return !s.playing && !s.seek.active && s.time === 3.5;
      });
      // Drawn at 4x: the radio altimeter's 302 pixels become 1208.
      await waitFor(other, 'the radio altimeter drawn at 4x',
                    () => document.querySelector('canvas[data-gauge="Qx.Morvane.Radalt"]').dataset.size === '1208x1208');
      // And the address it keeps says the same.
      await waitFor(other, 't=3.5 in the address', () => new URLSearchParams(location.search).get('t') === '3.5');
      const p = new URL(other.url()).searchParams;
      expect(p.get('zoom') === '4' && p.get('areas') === '1' && p.get('plots') === 'v:74', `address: ${other.url()}`);
    } finally {
      await other.close();
    }
    await page.selectOption('#zoom', '1');
    if (await page.locator('#areas').isChecked()) await page.click('#areas');
  });

  await check('a page opened later holds every sample the workbench keeps, fetching what the stream left out', async () => {
    const facts = await page.evaluate(() => workbenchPage.store.get('info').facts.plots);
    const post = (path, body) => page.evaluate(([p, b]) => fetch(p, {
      method: 'POST', headers: {...SECRET, 'Content-Type': 'application/json'}, body: JSON.stringify(b)}).then(r => r.status),
    [path, body]);
    expect(await post('/api/plots', {add: 'v:81'}) === 200, 'the heading plotted');
    // More samples than one message carries.
    const s = await state();
    const to = Math.ceil(s.time + 1.2 * facts.per_message / s.scenario.rate);
    expect(await post('/api/seek', {time: to}) === 202, 'seek');
    await waitFor(page, `the seek to ${to} s`, t => {
      const now = workbenchPage.store.get('state');
      return now?.time === t && !now.seek.active;
    }, to);
    const kept = await page.evaluate(async () =>
      (await (await fetch('/api/plots/samples?key=v:81', {headers: SECRET})).json()).t.length);
    expect(kept > facts.per_message, `${kept} samples kept, ${facts.per_message} in a message`);
    const other = await browser.newPage();
    await secretInPage(other);
    try {
      await other.goto(url);
      await waitFor(other, `the later page holding all ${kept} samples`,
                    n => Number(document.querySelector('canvas[data-plot="v:81"]')?.dataset.samples) === n, kept);
    } finally {
      await other.close();
    }
    await page.click('#plots-clear');
    await page.locator('#plots').waitFor({state: 'hidden'});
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
  // It is measured while the built-in flight plays (paused, the counter
  // says so).
  const flight = page.waitForResponse(r => r.url().endsWith('/api/scenario'));
  await page.click('#builtin');
  await flight;
  await page.locator('#play', {hasText: 'Play'}).waitFor();
  await page.click('#play');
  await page.waitForTimeout(2500);
  const fps = await page.$eval('#fps', e => e.dataset.fps);
  console.log(`panel frame rate in this run: ${fps} fps`);
  await page.click('#play');
  await page.locator('#play', {hasText: 'Play'}).waitFor();

  if (screenshot) {
    // The built-in flight well into its climb, both pointers on ADF.
    const loaded = page.waitForResponse(r => r.url().endsWith('/api/scenario'));
    await page.click('#builtin');
    await loaded;
    // The slider's range is the flight's once its state has come.
    await waitFor(page, 'the flight\'s range on the slider', () => Number(document.querySelector('#time-slider').max) >= 250);
    await page.$eval('#time-slider', s => { s.value = '118'; s.dispatchEvent(new Event('change')); });
    await waitFor(page, 'the seek to 118 s', () => document.querySelector('#seek').hidden &&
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
