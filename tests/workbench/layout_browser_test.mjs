// End-to-end test of the workbench's laid-out panel and calibration tab:
// starts gauge-workbench with a layout file on a free loopback port, opens
// the page in headless Chromium and checks that the instruments stand at
// their places, that a click reaches an instrument through its scale, and
// that the calibration tab shows the deviations.
//
//   node layout_browser_test.mjs WORKBENCH_BINARY MODULE_DIR LAYOUT [--screenshot PATH]
//
// Exit status 77 when no Chromium is installed (CTest reports a skip).
import {spawn} from 'node:child_process';
import {existsSync, mkdirSync, mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {createInterface} from 'node:readline';

import {HANG, secretInPage, waitFor} from './wait.mjs';

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const args = process.argv.slice(2);
const screenshotAt = args.indexOf('--screenshot');
const screenshot = screenshotAt >= 0 ? args.splice(screenshotAt, 2)[1] : null;
const [binary, moduleDir, layout] = args;
if (!binary || !moduleDir || !layout) {
  console.error('usage: node layout_browser_test.mjs WORKBENCH_BINARY MODULE_DIR LAYOUT [--screenshot PATH]');
  process.exit(2);
}
if (!existsSync(CHROMIUM)) {
  console.log(`SKIP: no Chromium at ${CHROMIUM} (scripts/setup-browser.sh installs it)`);
  process.exit(77);
}
const {chromium} = await import('playwright-core');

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

const child = spawn(binary, ['--port', '0', '--modules', moduleDir, '--layout', layout], {stdio: ['ignore', 'pipe', 'pipe']});
const url = await new Promise((resolve, reject) => {
  let stderr = '';
  child.stderr.on('data', d => { stderr += d; });
  child.on('exit', code => reject(new Error(`gauge-workbench exited with ${code}: ${stderr}`)));
  createInterface({input: child.stdout}).on('line', line => {
    const m = line.match(/^Workbench running at (http:\/\/127\.0\.0\.1:\d+\/)$/);
    if (m) resolve(m[1]);
  });
  setTimeout(() => reject(new Error('gauge-workbench did not report its address within 20 s')), 20000);
});
const profile = mkdtempSync(join(tmpdir(), 'workbench-layout-chromium-'));
let browser;
try {
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: {width: 2100, height: 1300},
  });
  const page = await browser.newPage();
  await secretInPage(page);
  page.setDefaultTimeout(HANG);
  const pageErrors = [];
  page.on('pageerror', e => pageErrors.push(e.message));
  await page.goto(url);
  await page.locator('#play', {hasText: 'Pause'}).waitFor();
  await page.click('#play');
  await page.locator('#play', {hasText: 'Play'}).waitFor();
  const layoutInfo = await page.evaluate(() => fetch('/api/layout', {headers: SECRET}).then(r => r.json()));
  const place = name => layoutInfo.layout.gauges.find(g => g.name === name);

  await check('the instruments stand at their places, drawn', async () => {
    await waitFor(page, 'the six instruments drawn on the laid-out panel', () => document.querySelector('#panel.laid-out') &&
      [...document.querySelectorAll('#panel canvas')].length === 6 &&
      [...document.querySelectorAll('#panel canvas')].every(c => Number(c.dataset.lit) > 200));
    const panel = await page.locator('#panel').boundingBox();
    for (const g of layoutInfo.layout.gauges) {
      const box = await page.locator(`canvas[data-gauge="${g.name}"]`).boundingBox();
      expect(Math.abs(box.x - panel.x - g.x) <= 1 && Math.abs(box.y - panel.y - g.y) <= 1,
             `${g.name} at (${box.x - panel.x}, ${box.y - panel.y}), laid out at (${g.x}, ${g.y})`);
      expect(Math.abs(box.width - g.width) <= 1 && Math.abs(box.height - g.height) <= 1,
             `${g.name} ${box.width} x ${box.height}, laid out ${g.width} x ${g.height}`);
    }
    expect(await page.locator('.layout-background').evaluate(i => i.complete && i.naturalWidth > 0), 'no background');
  });

  await check('a click goes through the scale to the radio altimeter\'s raise area', async () => {
    // The raise area covers instrument pixels x 274 to 302, y 250 to 300.
    const g = place('Qx.Morvane.Radalt');
    const dh = () => page.evaluate(() => fetch('/api/state', {headers: SECRET}).then(r => r.json()).then(s =>
      s.gauges.find(g => g.name === 'Qx.Morvane.Radalt').elements.find(e => e.path === 'root/0/0').value));
    const before = await dh();
    const answer = page.waitForResponse(r => r.url().endsWith('/click'));
    await page.locator('canvas[data-gauge="Qx.Morvane.Radalt"]').click({position: {x: 285.5 * g.scale, y: 270.5 * g.scale}});
    const body = await (await answer).request().postDataJSON();
    // Mouse events land on whole page pixels: a pixel either way.
    expect(Math.abs(body.x - 285) <= 1 && Math.abs(body.y - 270) <= 1, `click sent as (${body.x}, ${body.y})`);
    await waitFor(page, 'the decision height raised one step', async b => {
      const s = await fetch('/api/state', {headers: SECRET}).then(r => r.json());
      return s.gauges.find(g => g.name === 'Qx.Morvane.Radalt').elements.find(e => e.path === 'root/0/0').value === b + 2;
    }, before);
  });

  await check('the calibration tab shows the indicator\'s deviations', async () => {
    await page.click('#tab-calibration');
    await page.selectOption('#calibration-gauge', 'pyr.bkv-3');
    await page.locator('#calibration-findings li', {hasText: 'at 90°'}).first().waitFor({timeout: HANG});
    const rows = await page.locator('#calibration-tables tr.bad').count();
    expect(rows >= 6, `${rows} rows beyond the threshold`);
    await waitFor(page, 'the calibration picture', () => document.querySelector('#calibration-picture').naturalWidth > 0);
    expect(await page.locator('main').isHidden(), 'the panel tab is hidden');
    await page.click('#tab-panel');
  });

  await check('no script errors', async () => {
    expect(pageErrors.length === 0, pageErrors.join('\n'));
  });
  if (screenshot) {
    mkdirSync(dirname(screenshot), {recursive: true});
    await page.locator('#panel').screenshot({path: screenshot});
    console.log(`screenshot: ${screenshot}`);
  }
} finally {
  await browser?.close();
  child.kill('SIGTERM');
  rmSync(profile, {recursive: true, force: true});
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
