// Draws the README's pictures of the workbench's tools for daily work:
// each part of the page as a user sees it, saved as a small PNG.
//
//   node screenshots.mjs WORKBENCH_BINARY MODULE_DIR OUT_DIR
//
// scripts/screenshots.sh runs it on the build with OUT_DIR docs/.
import {spawn} from 'node:child_process';
import {mkdirSync, mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createInterface} from 'node:readline';
import {chromium} from 'playwright-core';

import {HANG, secretInPage, waitFor} from './wait.mjs';

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const [binary, moduleDir, out] = process.argv.slice(2);
if (!binary || !moduleDir || !out) {
  console.error('usage: node screenshots.mjs WORKBENCH_BINARY MODULE_DIR OUT_DIR');
  process.exit(2);
}
mkdirSync(out, {recursive: true});

const child = spawn(binary, ['--port', '0', '--modules', moduleDir], {stdio: ['ignore', 'pipe', 'inherit']});
const url = await new Promise((resolve, reject) => {
  child.on('exit', code => reject(new Error(`gauge-workbench exited with ${code}`)));
  createInterface({input: child.stdout}).on('line', line => {
    const m = line.match(/^Workbench running at (http:\/\/127\.0\.0\.1:\d+\/)$/);
    if (m) resolve(m[1]);
  });
});
const profile = mkdtempSync(join(tmpdir(), 'workbench-shots-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM, headless: true, viewport: {width: 1500, height: 1100},
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
browser.setDefaultTimeout(HANG);
try {
  const page = await browser.newPage();
  await secretInPage(page);
  const shot = async (locator, name) => {
    await locator.scrollIntoViewIfNeeded();
    await locator.screenshot({path: join(out, name)});
    console.log(`${out}/${name}`);
  };
  const post = (path, body) => page.evaluate(async ([p, b]) =>
    (await fetch(p, {method: 'POST', headers: {...SECRET, 'Content-Type': 'application/json'}, body: JSON.stringify(b)})).status, [path, body]);

  // The built-in flight to 100 s with plots of the altitude, the heading and
  // the tachometer's left hand, then played on a little.
  await page.goto(`${url}?plots=v:74,v:81,e:Qx.Morvane.Rpm:root/0&t=100`);
  await waitFor(page, 'the flight at 100 s', async () => {
    const s = await (await fetch('/api/state', {headers: SECRET})).json();
    return s.time === 100 && !s.seek.active;
  });
  await post('/api/speed', {speed: 8});
  await page.click('#play');
  await waitFor(page, 'the flight past 160 s', async () => (await (await fetch('/api/state', {headers: SECRET})).json()).time > 160);
  await page.click('#play');
  await page.locator('#play', {hasText: 'Play'}).waitFor();
  await page.waitForTimeout(500);
  // The crosshair over the altitude at about 120 s.
  await page.locator('#plots').scrollIntoViewIfNeeded();
  const chart = page.locator('canvas[data-plot="v:74"]');
  const box = await chart.boundingBox();
  await chart.hover({position: {x: box.width * 0.45, y: box.height / 2}});
  await page.locator('.plot[data-plot="v:74"] .plot-readout', {hasText: / s: /}).waitFor();
  await shot(page.locator('#plots'), 'workbench-plots.png');
  await page.mouse.move(0, 0);

  // A scenario with wrong names: refused, each problem on its line.
  await page.setInputFiles('#scenario-file', {name: 'typos.scn', mimeType: 'text/plain', buffer: Buffer.from(
    'set altitude 1000\nset altitud 1200 over 5\nclick Qx.Morvane.Rmp 60 60\nwrite VOR1_FRQ 113.45\nfail 2 yes\n')});
  await page.locator('#scenario-problems').waitFor();
  await shot(page.locator('#scenario-problems'), 'workbench-problems.png');
  await page.click('#problems-close');

  // Expectations: one fails, the others pass or are still to come.
  await page.setInputFiles('#scenario-file', {name: 'climb.scn', mimeType: 'text/plain', buffer: Buffer.from(
    'set altitude 0\nset engine_left 14895\nexpect var engine_left 14895\nset altitude 3000 over 10\nat 5\n' +
    'expect var altitude 1500\nat 8\nexpect var altitude 2500\nat 10\nexpect var altitude 3000\nat 20\nexpect events 0\n')});
  await page.locator('#expect-list tr[data-line="3"].passed').waitFor();
  await page.click('#play');
  await page.locator('#expect-list tr[data-line="8"].failed').waitFor();
  await page.click('#play');
  await page.locator('#play', {hasText: 'Play'}).waitFor();
  await shot(page.locator('#expectations'), 'workbench-expectations.png');

  // The trace, filtered to one instrument's update routine and searched.
  await page.selectOption('#trace-gauge', 'Qx.Morvane.Rpm');
  await page.selectOption('#trace-routine', 'update');
  await page.fill('#trace-search', 'token 170');
  await page.waitForTimeout(500);
  await shot(page.locator('#trace-box'), 'workbench-trace.png');

  // Recording: a click on the fine altimeter's knob and a failure.
  await page.click('#builtin');
  await page.locator('#scenario-name', {hasText: 'flight.scn'}).waitFor();
  if ((await page.locator('#play').innerText()) === 'Pause') await page.click('#play');
  await page.click('#record');
  await page.locator('#record', {hasText: 'Stop recording'}).waitFor();
  await page.locator('canvas[data-gauge="VAZO_HOEHE_FEIN"]').click({position: {x: 160.5, y: 300.5}});
  await page.click('#failures input[data-key="2"]');
  await page.locator('#record[data-actions="2"]').waitFor();
  await shot(page.locator('header'), 'workbench-recording.png');
  await page.click('#record');
  await page.click('#failures input[data-key="2"]');

  // The keyboard's help.
  await page.keyboard.press('?');
  await page.locator('#keys-overlay').waitFor();
  await shot(page.locator('.keys-box'), 'workbench-keys.png');
} finally {
  await browser.close();
  child.kill('SIGTERM');
  rmSync(profile, {recursive: true, force: true});
}
