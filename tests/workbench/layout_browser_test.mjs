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
import {copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {basename, dirname, join} from 'node:path';
import {createInterface} from 'node:readline';

import {HANG, secretInPage, waitFor} from './wait.mjs';

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const args = process.argv.slice(2);
const screenshotAt = args.indexOf('--screenshot');
const screenshot = screenshotAt >= 0 ? args.splice(screenshotAt, 2)[1] : null;
// --shots DIR: the fitted panel at 1280 x 720 and at 400 %, to look at.
const shotsAt = args.indexOf('--shots');
const shots = shotsAt >= 0 ? args.splice(shotsAt, 2)[1] : null;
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

// The page saves into the layout file: a copy, with its background.
const work = mkdtempSync(join(tmpdir(), 'workbench-layout-file-'));
const layoutFile = join(work, basename(layout));
const original = readFileSync(layout, 'utf8');
copyFileSync(layout, layoutFile);
const background = original.match(/^background\s+(\S+)/m);
if (background) copyFileSync(join(dirname(layout), background[1]), join(work, background[1]));

const child = spawn(binary, ['--port', '0', '--modules', moduleDir, '--layout', layoutFile], {stdio: ['ignore', 'pipe', 'pipe']});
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

  // ------------------------------------------------------ the layout canvas
  const laidOut = () => page.evaluate(() => fetch('/api/layout', {headers: SECRET}).then(r => r.json()).then(j => j.layout));
  // Where the page shows an instrument, in panel pixels.
  const shown = name => page.evaluate(n => {
    const g = workbenchPage.store.get('layout').gauges.find(x => x.name === n);
    return {x: g.x, y: g.y, width: g.width, height: g.height};
  }, name);
  const at = (name, want) => waitFor(page, `${name} at ${JSON.stringify(want)}`, ([n, w]) => {
    const g = workbenchPage.store.get('layout').gauges.find(x => x.name === n);
    const c = document.querySelector(`canvas[data-gauge="${n}"]`).getBoundingClientRect();
    const p = document.querySelector('#panel').getBoundingClientRect();
    const z = workbenchPage.store.get('zoom');
    // The model and the canvas on the screen agree with what is wanted.
    return Object.entries(w).every(([k, v]) => g[k] === v) &&
      Math.abs(c.left - p.left - g.x * z) <= 1 && Math.abs(c.top - p.top - g.y * z) <= 1 &&
      Math.abs(c.width - g.width * z) <= 1 && Math.abs(c.height - g.height * z) <= 1;
  }, [name, want]);
  // A drag from (x, y), canvas pixels from the instrument's top left, by (dx, dy) screen pixels.
  async function drag(name, x, y, dx, dy) {
    const box = await page.locator(`canvas[data-gauge="${name}"]`).boundingBox();
    await page.mouse.move(box.x + x, box.y + y);
    await page.mouse.down();
    await page.mouse.move(box.x + x + dx / 2, box.y + y + dy / 2);
    await page.mouse.move(box.x + x + dx, box.y + y + dy, {steps: 4});
    await page.mouse.up();
  }
  const R = 'Qx.Morvane.Radalt';
  const radaltLine = original.split('\n').findIndex(l => l.startsWith(`gauge ${R} `)) + 1;

  await check('arranging: a drag moves an instrument, snapping to the grid and to an edge nearby', async () => {
    const start = await shown(R);
    const rpm = (await shown('Qx.Morvane.Rpm'));
    expect(start.x === rpm.x && rpm.y + rpm.height < start.y, `the layout changed: ${JSON.stringify([start, rpm])}`);
    await page.check('#layout-arrange');
    await page.fill('#layout-grid', '25');
    const events = await page.evaluate(() => workbenchPage.store.get('state').event_count);
    // Grid: 37 right and 23 down from (1160, 410) comes to rest on (1200, 425)
    // (no other edge is within reach there).
    await drag(R, 100, 100, 37, 23);
    await at(R, {x: 1200, y: 425, width: start.width});
    // Edge: up to 3 pixels below the tachometer's lower edge, and back
    // to the left: it comes to rest on that edge, not on the grid.
    await drag(R, 100, 100, -40, rpm.y + rpm.height + 3 - 425);
    await at(R, {x: 1160, y: rpm.y + rpm.height, width: start.width});
    const s = await page.evaluate(() => fetch('/api/state', {headers: SECRET}).then(r => r.json()));
    expect(s.event_count === events, 'a drag reached the instrument as a click');
    expect(!await page.locator('#layout-save').isDisabled(), 'Save is not offered');
  });

  await check('arranging: the corner resizes, keeping the aspect, snapping; undo and redo', async () => {
    const before = await shown(R);
    const box = await page.locator(`canvas[data-gauge="${R}"]`).boundingBox();
    // The right edge from 1460 to 1501: on the grid of 25, 1500; 340 wide.
    await drag(R, box.width - 4, box.height - 4, 41, 10);
    await at(R, {x: 1160, y: before.y, width: 340, height: 340});
    await page.keyboard.press('Control+z');
    await at(R, {x: 1160, y: before.y, width: before.width, height: before.height});
    await page.click('#layout-undo');
    await at(R, {x: 1200, y: 425});
    await page.keyboard.press('Control+Shift+Z');
    await at(R, {x: 1160, y: before.y, width: before.width});
    await page.click('#layout-redo');
    await at(R, {x: 1160, y: before.y, width: 340});
    expect(await page.locator('#layout-redo').isDisabled(), 'nothing left to redo');
  });

  await check('save writes the places into the layout file; its comments and the other lines stay', async () => {
    const placed = await shown(R);
    const version = await page.evaluate(() => workbenchPage.store.get('info').panel_version);
    await page.click('#layout-save');
    await page.locator('#layout-status', {hasText: 'saved 1 place'}).waitFor();
    const lines = readFileSync(layoutFile, 'utf8').split('\n'), was = original.split('\n');
    expect(lines.length === was.length, `${lines.length} lines, was ${was.length}`);
    for (let i = 0; i < was.length; i++) {
      const want = i + 1 === radaltLine
        ? was[i].replace(/at +\d+ +\d+ +width +\d+/, `at ${placed.x} ${placed.y} width 340`) : was[i];
      expect(lines[i] === want, `line ${i + 1}: ${JSON.stringify(lines[i])}, expected ${JSON.stringify(want)}`);
    }
    expect(original.split('\n')[radaltLine - 1].includes('#'), 'the moved line had a comment to keep');
    const l = await laidOut();
    const g = l.gauges.find(x => x.name === R);
    expect(g.x === placed.x && g.y === placed.y && g.width === 340, `the workbench has ${JSON.stringify(g)}`);
    await waitFor(page, 'Save no longer offered', () => document.querySelector('#layout-save').disabled);
    // The page builds the panel again with the saved places.
    await waitFor(page, 'the panel built again', ([n, v]) => {
      const info = workbenchPage.store.get('info'), c = document.querySelector(`canvas[data-gauge="${n}"]`);
      return info.panel_version > v && info.panel_version === workbenchPage.store.get('state').panel_version &&
        c && Number(c.dataset.lit) > 200;
    }, [R, version]);
  });

  await check('a save the layout reader refuses shows its line and writes nothing', async () => {
    const before = readFileSync(layoutFile, 'utf8');
    await drag(R, 100, 100, 200, 0);  // beyond the panel's right edge
    await page.click('#layout-save');
    await page.locator('#layout-error', {hasText: `${basename(layoutFile)}:${radaltLine}: ${R} at `}).waitFor();
    expect(readFileSync(layoutFile, 'utf8') === before, 'the file changed');
    await page.keyboard.press('Control+z');
    await page.uncheck('#layout-arrange');
  });

  await check('the layout file is read again when it changes; a change that does not read shows its line', async () => {
    const text = readFileSync(layoutFile, 'utf8');
    writeFileSync(layoutFile, text.replace(/^(gauge Qx\.Morvane\.Rpm +at +)\d+ +\d+/m, (_, head) => `${head}1100 60`));
    await at('Qx.Morvane.Rpm', {x: 1100, y: 60});
    writeFileSync(layoutFile, text + 'gauge pyr.bkv-3 at 1 1\n');
    const last = text.split('\n').length;
    await page.locator('#layout-error', {hasText: `${basename(layoutFile)}:${last}: pyr.bkv-3 is already on the panel`}).waitFor();
    await at('Qx.Morvane.Rpm', {x: 1100, y: 60});  // the layout in use stays
    writeFileSync(layoutFile, text);
    await at('Qx.Morvane.Rpm', {x: 1160, y: 90});
    await waitFor(page, 'the error gone', () => document.querySelector('#layout-error').textContent === '');
  });

  await check('fit: the 1510-pixel panel beside the side column at 1280 x 720, and at 400 %', async () => {
    const cdp = await page.context().newCDPSession(page);
    try {
      for (const [width, height, scale] of [[1280, 720, 1], [320, 180, 4]]) {
        await cdp.send('Emulation.setDeviceMetricsOverride', {width, height, deviceScaleFactor: scale, mobile: false});
        await waitFor(page, `a ${width} px wide window`, w => innerWidth === w, width);
        // Before fitting, the side column is in the window all the same.
        const side = await page.locator('#side').evaluate(e => e.getBoundingClientRect().toJSON());
        expect(side.left >= 0 && side.right <= width + 0.5, `the side column is cut off: ${JSON.stringify(side)}`);
        await page.locator('body').click({position: {x: 2, y: 2}});
        await page.keyboard.press('f');
        const fitted = await waitFor(page, 'the panel fitted', () => {
          const z = workbenchPage.store.get('zoom'), l = workbenchPage.store.get('layout');
          const p = document.querySelector('#panel'), r = p.getBoundingClientRect();
          const s = document.querySelector('#side').getBoundingClientRect();
          const opt = document.querySelector('#zoom option[data-fit]');
          return opt && Number(opt.value) === z && z < 1 && Math.abs(r.width - l.width * z) <= 1 &&
            p.scrollWidth <= p.clientWidth + 1 && s.right <= innerWidth + 0.5 && s.left >= 0 &&
            (s.left >= r.right || s.top >= r.bottom) && {z, panel: r.toJSON(), side: s.toJSON()};
        });
        // Beside the column where there is room for both.
        if (width === 1280) expect(fitted.side.left >= fitted.panel.right, `below: ${JSON.stringify(fitted)}`);
        if (shots) {  // as the emulated window shows it (page.screenshot would draw it at the context's size)
          for (const at of ['top', 'panel', 'side']) {
            await page.evaluate(a => a === 'top' ? scrollTo(0, 0) : document.querySelector(`#${a}`).scrollIntoView(), at);
            const {data} = await cdp.send('Page.captureScreenshot', {format: 'png'});
            writeFileSync(join(shots, `layout-fit-${width}x${height}@${scale}-${at}.png`), Buffer.from(data, 'base64'));
          }
          await page.evaluate(() => scrollTo(0, 0));
        }
      }
    } finally {
      await cdp.send('Emulation.clearDeviceMetricsOverride');
      await cdp.detach();
    }
    await page.selectOption('#zoom', '1');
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
  rmSync(work, {recursive: true, force: true});
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
