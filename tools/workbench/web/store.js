// The page's one store, and the one stream that feeds it.
//
// The store holds what the workbench said last (its info and facts, the
// layout, the state, the key events) and the page's own choices (zoom,
// mouse areas, a refused scenario). Views subscribe to the parts they
// show; a change reaches them on the next animation frame, once however
// often it changed, and only the parts that changed.
//
// The stream (/api/stream, server-sent events) brings every change as it
// happens: display lists for the panel, the state, the key events and the
// trace lines, each a typed message.

const values = new Map();
const subscribers = new Map();  // key -> [fn]
const dirty = new Set();
let frame = 0;

function flush() {
  frame = 0;
  const keys = [...dirty];
  dirty.clear();
  for (const k of keys) for (const fn of subscribers.get(k) || []) fn(values.get(k));
}

export const store = {
  get: key => values.get(key),
  set(key, value) {
    values.set(key, value);
    this.touch(key);
  },
  // Subscribers of `key` run again, with its value unchanged.
  touch(key) {
    dirty.add(key);
    if (!frame) frame = requestAnimationFrame(flush);
  },
  subscribe(key, fn) {
    if (!subscribers.has(key)) subscribers.set(key, []);
    subscribers.get(key).push(fn);
  },
};

// ------------------------------------------------------------ the stream

const listeners = {list: [], trace: [], plots: [], open: [], closed: []};
// What is not state: display lists (to the panel), trace lines (to the
// trace view) and plots' samples (to the plots), each handed on as it comes; and the stream opening or
// closing for good.
export const stream = {
  on(type, fn) { listeners[type].push(fn); },
  source: null,
};

export function connect() {
  if (stream.source) return;
  const source = new EventSource('/api/stream');
  stream.source = source;
  const json = fn => ev => fn(JSON.parse(ev.data));
  source.onopen = () => { for (const fn of listeners.open) fn(); };
  source.onmessage = json(m => { for (const fn of listeners.list) fn(m); });
  source.addEventListener('state', json(s => store.set('state', s)));
  source.addEventListener('keys', json(k => store.set('keys', k)));
  source.addEventListener('trace', json(t => { for (const fn of listeners.trace) fn(t); }));
  source.addEventListener('plots', json(p => { for (const fn of listeners.plots) fn(p); }));
  source.addEventListener('fault', json(text => { for (const fn of listeners.closed) fn(text); }));
  // A refusal (too many pages streaming) or the workbench gone for good
  // closes the stream: the page says so and tries again a little later.
  source.onerror = () => {
    if (source.readyState !== EventSource.CLOSED) return;
    stream.source = null;
    for (const fn of listeners.closed) fn('the workbench does not stream to this page (too many pages open, or it stopped)');
    setTimeout(connect, 3000);
  };
}
// The stream ends with the page.
addEventListener('pagehide', () => { if (stream.source) stream.source.close(); stream.source = null; });
