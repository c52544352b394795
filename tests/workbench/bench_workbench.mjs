// The workbench the page benchmarks measure: started on a free port with
// WORKBENCH_ARGS (environment) added, its address read off its first line,
// and the page's secret read off its page.
import {spawn} from 'node:child_process';
import {createInterface} from 'node:readline';

export async function startWorkbench(binary, moduleDir) {
  const extra = (process.env.WORKBENCH_ARGS || '').split(' ').filter(Boolean);
  const child = spawn(binary, ['--port', '0', '--modules', moduleDir, ...extra], {stdio: ['ignore', 'pipe', 'inherit']});
  const url = await new Promise((resolve, reject) => {
    createInterface({input: child.stdout}).on('line', l => {
      const m = l.match(/^Workbench running at (\S+)$/);
      if (m) resolve(m[1]);
    });
    // The .gau under Wine start their module processes first.
    setTimeout(() => reject(new Error('no address')), extra.includes('--gau') ? 600000 : 20000);
  });
  const page = await (await fetch(url)).text();
  const SECRET = {'X-Workbench-Secret': page.match(/name="workbench-secret" content="([0-9a-f]+)"/)[1]};
  return {child, url, SECRET};
}
