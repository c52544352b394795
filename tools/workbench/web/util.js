// What every part of the page uses: the DOM helpers, the workbench's
// interface with the page's secret, the error bar, and the changes the
// user asks for.
import {store} from './store.js';

/** @type {(sel: string, root?: ParentNode) => any} */
export const $ = (sel, root = document) => root.querySelector(sel);
/** @type {(sel: string, root?: ParentNode) => any[]} */
export const $$ = (sel, root = document) => [...root.querySelectorAll(sel)];
export const el = (tag, attrs = {}, ...children) => {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
};
// Writes only what changed: every write costs the page a layout.
export const setText = (e, text) => { text = String(text); if (e.textContent !== text) e.textContent = text; };
export const sleep = ms => new Promise(r => setTimeout(r, ms));

// Every request to /api carries the secret the server put into this page
// (the stream and the pictures carry it in the page's cookie).
export const SECRET = {'X-Workbench-Secret': $('meta[name="workbench-secret"]').content};

// The answer's JSON; `change` receives the number the workbench gave a
// change it made (the stream's states say which they include).
export async function api(path, body, change = null) {
  const opts = body === undefined ? {headers: SECRET} : {
    method: 'POST', headers: {...SECRET, 'Content-Type': 'application/json'}, body: JSON.stringify(body)};
  const res = await fetch(path, opts);
  const data = await res.json().catch(() => ({}));
  if (!res.ok) {
    // With the answer's data: e.g. a refused scenario's problems with their lines.
    throw Object.assign(new Error(data.error || `${res.status} ${res.statusText}`), {data});
  }
  if (change) change(Number(res.headers.get('X-Change')) || 0);
  return data;
}

// Errors show in a bar at the top of the page until dismissed or replaced.
export function showError(message) {
  setText($('#message-text'), message);
  $('#message').hidden = false;
}
export function clearError(message) {
  if (message === undefined || $('#message-text').textContent === message) $('#message').hidden = true;
}

// A switch the user has just changed keeps the user's value until a state
// that includes the change comes: a state made before it must not flip
// the switch back.
const changes = new Map();  // control -> {inFlight, number}
export async function change(control, path, body) {
  const c = changes.get(control) || {inFlight: 0, number: 0};
  changes.set(control, c);
  c.inFlight++;
  try {
    return await api(path, body, n => { c.number = Math.max(c.number, n); });
  } catch (e) {
    showError(e.message);
  } finally {
    c.inFlight--;
  }
}
export const current = (control, s) => {
  const c = changes.get(control);
  return !c || (c.inFlight === 0 && (s.change ?? Infinity) >= c.number);
};
export const changing = control => !!changes.get(control)?.inFlight;

// A scenario the workbench refuses shows why, each problem at its file and
// line, until the next scenario loads: the state that comes meanwhile
// (still the old scenario's) does not blank it. `path` is where the load is
// asked for (/api/replay loads the recording), `text` the lines shown.
export async function loadScenario(body, name, path = '/api/scenario', text = body.text ?? '') {
  try {
    await api(path, body);
    store.set('refusal', '');
    store.set('problems', null);
    return true;
  } catch (e) {
    const problems = e.data?.problems?.length ? e.data.problems : [{line: 0, message: e.message}];
    store.set('refusal', `${name} was not loaded: ${problems.length === 1 ? 'see the problem below' : `${problems.length} problems, see below`}`);
    store.set('problems', {name, text, problems});
    return false;
  }
}

// The instrument's pixel under the pointer.
export function pixelOf(c, ev) {
  const r = c.canvas.getBoundingClientRect();
  return {
    x: Math.floor((ev.clientX - r.left) / r.width * c.g.width),
    y: Math.floor((ev.clientY - r.top) / r.height * c.g.height),
  };
}
