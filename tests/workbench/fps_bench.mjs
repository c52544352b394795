// Benchmark: the frame rate the workbench page reaches in headless
// Chromium while the built-in flight turns and climbs (every instrument
// moving), at 1x and 2x zoom and at device pixel ratio 2, and how long a
// click takes to change the picture. Not a test: it reports, it does not
// judge.
//
//   node fps_bench.mjs WORKBENCH_BINARY MODULE_DIR [SECONDS] [PAGE_QUERY] [RUNS]
//
// Each view is measured RUNS times (default 3), each run in a fresh browser,
// sampling the page's rate once a second for SECONDS (default 10); a run's
// figure is the median of its samples, a view's the median of its runs.
// The load average is printed with every run. PAGE_QUERY "?format=png"
// measures the page drawing the workbench's PNG pictures instead of its
// display lists. WORKBENCH_ARGS (environment) adds options, e.g.
// "--in-process" or "--gau" (whose module processes start under Wine: the
// address comes late).
//
// The page counts a frame when it draws a newer cycle of the host; it shows
// the rate in its header (#fps). Click to picture: the flight held, a click
// on the fine altimeter's knob (which turns its setting window), timed from
// the click event to the animation frame that draws the changed picture
// (the display-list page only: it marks each changed picture).
import {mkdtempSync, rmSync} from 'node:fs';
import {loadavg, tmpdir} from 'node:os';
import {join} from 'node:path';
import {chromium} from 'playwright-core';

import {waitFor} from './wait.mjs';
import {startWorkbench} from './bench_workbench.mjs';

const [binary, moduleDir, seconds = '10', query = '', runs = '3'] = process.argv.slice(2);
const {child, url, SECRET} = await startWorkbench(binary, moduleDir);
const post = (path, body) => fetch(url + path, {method: 'POST', headers: {...SECRET, 'Content-Type': 'application/json'},
                                               body: JSON.stringify(body)});
const median = a => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
const load = () => loadavg().map(v => v.toFixed(1)).join(' ');
const profile = mkdtempSync(join(tmpdir(), 'workbench-bench-'));

async function open(dpr, zoom) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await (await browser.newContext({deviceScaleFactor: dpr, viewport: {width: 1700, height: 1250}})).newPage();
  await page.goto(url + query);
  await page.waitForSelector('#panel canvas');
  if (zoom !== 1) await page.selectOption('#zoom', String(zoom));
  return {browser, page};
}

try {
  console.log(`page ${url}${query}, ${seconds} s a run, ${runs} runs a view`);
  for (const v of [{zoom: 1, dpr: 1}, {zoom: 2, dpr: 1}, {zoom: 1, dpr: 2}]) {
    const figures = [];
    for (let r = 0; r < Number(runs); r++) {
      const before = load();
      const {browser, page} = await open(v.dpr, v.zoom);
      try {
        await post('api/seek', {time: 60});
        await post('api/play', {playing: true});
        await page.waitForTimeout(2000);
        const samples = [], drawing = [];
        for (let i = 0; i < Number(seconds); i++) {
          await page.waitForTimeout(1000);
          samples.push(Number(await page.$eval('#fps', e => e.dataset.fps)));
          drawing.push(await page.evaluate(() => (typeof workbenchPage === 'undefined' ? 0 : workbenchPage.panel.drawMs)));
        }
        figures.push(median(samples));
        console.log(`  zoom ${v.zoom}, device pixel ratio ${v.dpr}, run ${r + 1}: median ${median(samples).toFixed(1)} fps ` +
                    `(min ${Math.min(...samples).toFixed(1)}, max ${Math.max(...samples).toFixed(1)}), ` +
                    `drawing ${median(drawing).toFixed(1)} ms a frame, load average ${before} before, ${load()} after`);
      } finally {
        await browser.close();
      }
    }
    console.log(`zoom ${v.zoom}, device pixel ratio ${v.dpr}: ${median(figures).toFixed(1)} fps (median of ${figures.length} runs)`);
  }

  if (!query) {
    const {browser, page} = await open(1, 1);
    try {
      await post('api/play', {playing: false});
      await waitFor(page, 'the fine altimeter drawn',
                    () => document.querySelector('canvas[data-gauge="VAZO_HOEHE_FEIN"]').dataset.version);
      const times = [];
      for (let i = 0; i < 20; i++) {
        // Alternately the knob's right (raise) and left (lower) half.
        const x = i % 2 ? 120.5 : 160.5;
        const waited = page.evaluate(() => new Promise(resolve => {
          const c = document.querySelector('canvas[data-gauge="VAZO_HOEHE_FEIN"]');
          c.addEventListener('click', ev => {
            const from = c.dataset.version, t0 = ev.timeStamp;
            const watch = now => (c.dataset.version !== from ? resolve(now - t0) : requestAnimationFrame(watch));
            requestAnimationFrame(watch);
          }, {once: true});
        }));
        await page.locator('canvas[data-gauge="VAZO_HOEHE_FEIN"]').click({position: {x, y: 300.5}});
        times.push(await waited);
        await page.waitForTimeout(200);
      }
      console.log(`click to changed picture: median ${median(times).toFixed(1)} ms over ${times.length} clicks ` +
                  `(min ${Math.min(...times).toFixed(1)}, max ${Math.max(...times).toFixed(1)}), load average ${load()}`);
    } finally {
      await browser.close();
    }
  }
} finally {
  child.kill('SIGTERM');
  rmSync(profile, {recursive: true, force: true});
}
