// Benchmark: the frame rate the workbench page reaches in headless
// Chromium while the built-in flight turns and climbs (every instrument
// moving). Not a test: it reports, it does not judge.
//
//   node fps_bench.mjs WORKBENCH_BINARY MODULE_DIR [SECONDS] [PAGE_QUERY]
//
// WORKBENCH_ARGS (environment) adds options, e.g. "--in-process" or "--gau"
// (whose module processes start under Wine: the address comes late).
//
// The page counts a frame when every instrument shows a newer cycle of the
// host; it shows the count in its header (#fps).
import {spawn} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createInterface} from 'node:readline';
import {chromium} from 'playwright-core';

const [binary, moduleDir, seconds = '10', query = ''] = process.argv.slice(2);
const extra = (process.env.WORKBENCH_ARGS || '').split(' ').filter(Boolean);
const child = spawn(binary, ['--port', '0', '--modules', moduleDir, ...extra], {stdio: ['ignore', 'pipe', 'inherit']});
const url = await new Promise((resolve, reject) => {
  createInterface({input: child.stdout}).on('line', l => {
    const m = l.match(/^Workbench running at (\S+)$/);
    if (m) resolve(m[1]);
  });
  setTimeout(() => reject(new Error('no address')), extra.includes('--gau') ? 600000 : 20000);
});
const profile = mkdtempSync(join(tmpdir(), 'workbench-bench-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium', headless: true, viewport: {width: 1700, height: 1250},
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  await page.goto(url + query);
  await page.waitForSelector('#panel canvas');
  const post = (path, body) => fetch(url + path, {method: 'POST', headers: {'Content-Type': 'application/json'},
                                                 body: JSON.stringify(body)});
  await post('api/seek', {time: 60});
  await post('api/play', {playing: true});
  await page.waitForTimeout(1500);
  const samples = [];
  for (let i = 0; i < Number(seconds); i++) {
    await page.waitForTimeout(1000);
    samples.push(Number(await page.$eval('#fps', e => e.dataset.fps)));
  }
  samples.sort((a, b) => a - b);
  const median = samples[Math.floor(samples.length / 2)];
  console.log(`frame rate over ${samples.length} s: median ${median.toFixed(1)} fps, ` +
              `min ${samples[0].toFixed(1)}, max ${samples[samples.length - 1].toFixed(1)}`);
} finally {
  await browser.close();
  child.kill('SIGTERM');
  rmSync(profile, {recursive: true, force: true});
}
