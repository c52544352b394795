// The one way the browser tests wait for the page: ask it a question until
// it says yes, and fail at a deadline only a hang can reach.
//
// Not page.waitForFunction: it takes any truthy answer as the end of the
// wait, and a Promise is truthy, so an async predicate ends it at once
// whatever it would have answered (waitForFunction(async () => false)
// returned in 125 ms). page.evaluate waits for what the predicate returns,
// so a predicate here may be async (to fetch the workbench's state) or not.
// lint_waits.mjs refuses an async predicate given to waitForFunction.

// A deadline only a hang misses: a loaded or two-core machine, under
// sanitizers, is slower, never wrong.
export const HANG = 120000;

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// Waits until predicate(arg), run in the page, is truthy, and returns that
// answer. `what` says what is awaited, for the message at the deadline. A
// question the page cannot answer while it loads is asked again; any other
// error in the predicate fails the wait at once.
export async function waitFor(page, what, predicate, arg = null, {timeout = HANG, every = 50} = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    const left = deadline - Date.now();
    let timer;
    const expired = new Promise(resolve => { timer = setTimeout(() => resolve({expired: true}), Math.max(left, 0)); });
    const asked = page.evaluate(predicate, arg).then(answer => ({answer}), error => ({error}));
    const got = await Promise.race([asked, expired]);
    clearTimeout(timer);
    if (got.error && !/Execution context was destroyed|navigat|Target closed/i.test(String(got.error.message)))
      throw new Error(`waiting for ${what}: ${got.error.message}`);
    if (!got.expired && !got.error) {
      last = got.answer;
      if (last) return last;
    }
    if (got.expired || Date.now() >= deadline)
      throw new Error(`waited ${timeout / 1000} s for ${what} (the last answer: ${JSON.stringify(last)})`);
    await sleep(every);
  }
}

// The page keeps its secret to its own modules; the tests' questions to
// the workbench, asked from inside the page, read it where the page got it.
export function secretInPage(target) {
  return target.addInitScript(() => Object.defineProperty(globalThis, 'SECRET', {
    configurable: true,
    get: () => ({'X-Workbench-Secret': document.querySelector('meta[name="workbench-secret"]')?.content ?? ''}),
  }));
}
