// Strip charts: any simulation value or element result over simulated
// time, all on one time axis that agrees with the time slider. The
// workbench samples every plot after every panel cycle (in play, during a
// seek, in fast runs) and keeps each plot's newest samples; they come on
// the stream ('plots'), and samples the page missed (a slow page is sent
// only the newest) are fetched from /api/plots/samples, so the page holds
// and draws every sample. The plots are the workbench's: every page open on
// it shows the same.
//
// Values are drawn in engineering units: a simulation value in the first of
// its units (the host's catalogue in /api/info), an element as its
// instrument's profile reads it. The drawing decimates to the canvas's
// pixel columns, each column spanning the lowest and highest sample in it,
// so a spike of one cycle shows at any zoom.
import {$, el, setText, api, change, showError, pixelOf} from './util.js';
import {store, stream} from './store.js';

const HEIGHT = 90, LEFT = 46, RIGHT = 10;
const MIN_SPAN = 0.05;     // seconds: the narrowest zoom
const plots = new Map();   // key -> plot (below); in the workbench's order
let last = null;           // the newest state
let preview = null;        // the time the slider is being dragged to
let view = null;           // the time axis zoomed: {from, to}; null: the whole flight
let hoverT = null;         // the crosshair's time
const section = $('#plots'), list = $('#plot-list');

const enc = encodeURIComponent;
const keep = () => store.get('info')?.facts.plots.keep ?? 100000;

// ------------------------------------------------------------ what a plot shows

// The label of a key, and how its raw samples read in units.
function describe(key) {
  const info = store.get('info');
  if (key.startsWith('v:')) {
    const v = info?.variables.find(x => x.token === Number(key.slice(2)));
    return {label: v ? v.label : key, variable: v};
  }
  const m = /^e:(.*):(root[/\d]*)$/.exec(key);
  if (!m) return {label: key};
  const [, gauge, path] = m;
  const profile = info?.gauges.find(g => g.name === gauge)?.profile?.readouts.find(r => r.element === path);
  return {label: `${gauge} ${path}${profile ? ` (${profile.what})` : ''}`, profile};
}

// {unit, of(raw) -> value in it}: a value's first unit (in metres' forms
// when the host works in metres), a readout's conversion; else raw.
function unitOf(p) {
  if (p.variable) {
    const forms = last?.metric_units ? p.variable.metric_forms : p.variable.forms;
    const f = forms?.[0];
    return f ? {unit: f.unit, of: v => v * f.per_raw} : {unit: p.variable.unit, of: v => v};
  }
  const r = p.profile;
  if (r && r.kind === 'number') {
    return {unit: r.unit, of: v => {
      let x = v * r.scale + r.offset;
      if (r.wrap > 0 && Number.isFinite(x)) { x %= r.wrap; if (x < 0) x += r.wrap; }
      return x;
    }};
  }
  if (r && r.kind === 'image') return {unit: '', of: v => v, label: v => r.labels?.[v] ?? `image ${v}`};
  return {unit: '', of: v => v};
}

// A sample as the page shows it: "55 %", "1500 ft", "\"FL120\"", "nan".
function shown(p, raw, u = unitOf(p)) {
  if (raw === null || raw === undefined) return p.text ? '(none)' : 'nan';
  if (p.text) return JSON.stringify(raw);
  if (u.label) return u.label(raw);
  const x = u.of(raw);
  const digits = Math.abs(x) >= 1000 ? 1 : Math.abs(x) >= 10 ? 2 : 4;
  return `${+x.toFixed(digits)}${u.unit ? (u.unit === '°' ? '°' : ` ${u.unit}`) : ''}`;
}

// ------------------------------------------------------------ plots on the page

function create(key) {
  const d = describe(key);
  const canvas = el('canvas', {class: 'plot-canvas', 'data-plot': key});
  const value = el('span', {class: 'mono plot-value'});
  const readout = el('span', {class: 'mono plot-readout'});
  const remove = el('button', {text: '×', title: 'Remove this plot'});
  const unit = el('span', {class: 'hint'});
  const title = el('b', {text: d.label});
  const row = el('div', {class: 'plot', 'data-plot': key},
    el('div', {class: 'plot-head'}, title, unit, readout, value, remove), canvas);
  // t: times (seconds), v: raw values (a text plot's texts), next: the
  // number of the sample after the last held.
  const p = {key, ...d, epoch: -1, next: 0, t: [], v: [], text: false, filling: false, pending: [],
             canvas, value, readout, unit, title, row};
  remove.addEventListener('click', () => api('/api/plots', {remove: key}).catch(e => showError(e.message)));
  pointer(p);
  plots.set(key, p);
  return p;
}

// The workbench's plots, in its order.
function arrange(keys) {
  const wanted = new Set(keys);
  for (const [key, p] of plots) if (!wanted.has(key)) { p.row.remove(); plots.delete(key); }
  for (const key of keys) list.append((plots.get(key) || create(key)).row);
  section.hidden = plots.size === 0;
  store.touch('view');
}

// Samples for a plot: appended after those held; a new epoch (the plot new,
// or the flight flown again from the start) starts afresh. Samples the
// page missed, and that the workbench still keeps, are fetched first.
function take(p, d, replayed = false) {
  if (p.filling) { p.pending.push(d); return; }
  if (d.epoch !== p.epoch) { p.epoch = d.epoch; p.t = []; p.v = []; p.next = d.oldest; }
  p.text = d.text;
  if (d.first > p.next && !replayed) {
    p.pending.push(d);
    fill(p, p.next, d.first);
    return;
  }
  append(p, d);
}

function append(p, d) {
  const skip = Math.max(0, p.next - d.first);  // already held
  for (let i = skip; i < d.t.length; i++) { p.t.push(d.t[i]); p.v.push(d.v[i]); }
  p.next = Math.max(p.next, d.next);
  const over = p.t.length - keep();
  if (over > keep() / 10) { p.t.splice(0, over); p.v.splice(0, over); }
}

async function fill(p, from, to) {
  p.filling = true;
  try {
    const r = await api(`/api/plots/samples?key=${enc(p.key)}&from=${from}&count=${to - from}`);
    if (r.epoch === p.epoch) append(p, r);
  } catch (e) { /* removed meanwhile */ }
  p.filling = false;
  const pending = p.pending;
  p.pending = [];
  // What came meanwhile follows; what the workbench no longer keeps stays a gap.
  for (const d of pending) take(p, d, true);
  redraw();
}

stream.on('plots', m => {
  arrange(m.keys);
  for (const [key, d] of Object.entries(m.plots)) if (plots.has(key)) take(plots.get(key), d);
  redraw();
});

// ------------------------------------------------------------ drawing

let frame = 0;
function redraw() { if (!frame) frame = requestAnimationFrame(() => { frame = 0; drawAll(); }); }

// The time axis: the zoomed view, or from 0 to the end of the flight (or
// the newest time).
function range() {
  if (view) return [view.from, view.to];
  let end = Math.max(last?.scenario.duration || 0, last?.time || 0, 1);
  for (const p of plots.values()) if (p.t.length) end = Math.max(end, p.t[p.t.length - 1]);
  return [0, end];
}

// The first index whose time is at least t (times rise within an epoch).
function lowerBound(ts, t) {
  let lo = 0, hi = ts.length;
  while (lo < hi) { const mid = (lo + hi) >> 1; if (ts[mid] < t) lo = mid + 1; else hi = mid; }
  return lo;
}
// The sample shown at time t: the last at or before it.
const at = (p, t) => lowerBound(p.t, t + 1e-9) - 1;

function draw(p) {
  const c = p.canvas, dpr = window.devicePixelRatio || 1;
  const w = Math.max(100, c.clientWidth), h = HEIGHT;
  if (c.width !== Math.round(w * dpr) || c.height !== Math.round(h * dpr)) {
    c.width = Math.round(w * dpr);
    c.height = Math.round(h * dpr);
  }
  const g = c.getContext('2d');
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.fillStyle = '#15171a';
  g.fillRect(0, 0, w, h);
  const [t0, t1] = range(), W = w - LEFT - RIGHT;
  const x = t => LEFT + (t - t0) / (t1 - t0) * W;
  // Time grid.
  g.strokeStyle = '#2c3036';
  g.fillStyle = '#7d848c';
  g.font = '10px "Liberation Sans", sans-serif';
  const span = t1 - t0;
  const step = [0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 1800, 3600]
    .find(s => span / s <= 8) || 7200;
  for (let t = Math.ceil(t0 / step) * step; t <= t1 + 1e-9; t += step) {
    g.beginPath(); g.moveTo(x(t), 0); g.lineTo(x(t), h); g.stroke();
    g.fillText(`${+t.toFixed(2)}s`, x(t) + 2, h - 3);
  }
  const u = unitOf(p);
  setText(p.unit, p.text ? 'text' : u.unit);
  // The samples in view, with one on either side so lines run to the edges.
  const i0 = Math.max(0, lowerBound(p.t, t0) - 1), i1 = Math.min(p.t.length, lowerBound(p.t, t1) + 1);
  g.save();
  g.beginPath(); g.rect(LEFT, 0, W, h); g.clip();
  if (p.text) {
    // A text: a mark and the text at each change.
    g.fillStyle = '#e8b84a';
    g.font = '11px "Liberation Mono", monospace';
    let lastX = -1e9;
    for (let i = i0; i < i1; i++) {
      if (i > i0 && p.v[i] === p.v[i - 1]) continue;
      const xi = x(p.t[i]);
      g.fillRect(xi, 20, 1, 40);
      if (xi - lastX > 60) { g.fillText(shown(p, p.v[i], u), xi + 3, 40); lastX = xi; }
    }
  } else if (i1 > i0) {
    let lo = Infinity, hi = -Infinity;
    for (let i = i0; i < i1; i++) {
      const v = p.v[i] === null ? NaN : u.of(p.v[i]);
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    if (!(hi >= lo)) { lo = 0; hi = 1; }
    if (hi === lo) { hi += 1; lo -= 1; }
    const y = v => 8 + (1 - (v - lo) / (hi - lo)) * (h - 26);
    g.restore();
    g.fillStyle = '#7d848c';
    g.fillText(+hi.toPrecision(5) + '', 2, 12);
    g.fillText(+lo.toPrecision(5) + '', 2, h - 16);
    g.save();
    g.beginPath(); g.rect(LEFT, 0, W, h); g.clip();
    g.strokeStyle = '#7ccf7c';
    g.lineWidth = 1.5;
    g.beginPath();
    // One pixel column at a time: from the first sample in it through its
    // lowest and highest to its last.
    let pen = false, col = null, first, min, max, lastV;
    const flush = () => {
      if (col === null) return;
      pen ? g.lineTo(col, y(first)) : g.moveTo(col, y(first));
      g.lineTo(col, y(min)); g.lineTo(col, y(max)); g.lineTo(col, y(lastV));
      pen = true;
      col = null;
    };
    for (let i = i0; i < i1; i++) {
      const v = p.v[i] === null ? NaN : u.of(p.v[i]);
      if (!Number.isFinite(v)) { flush(); pen = false; continue; }
      const cx = Math.round(x(p.t[i]) * dpr) / dpr;
      if (cx !== col) { flush(); col = cx; first = min = max = v; }
      if (v < min) min = v;
      if (v > max) max = v;
      lastV = v;
    }
    flush();
    g.stroke();
    // The newest sample in view as a dot: a plot with one sample shows it.
    const n = i1 - 1, vn = p.v[n] === null ? NaN : u.of(p.v[n]);
    if (Number.isFinite(vn)) {
      g.fillStyle = '#7ccf7c';
      g.beginPath(); g.arc(x(p.t[n]), y(vn), 3, 0, 2 * Math.PI); g.fill();
    }
    // The crosshair's sample.
    const k = hoverT === null ? -1 : at(p, hoverT), vk = k >= 0 && p.v[k] !== null ? u.of(p.v[k]) : NaN;
    if (Number.isFinite(vk)) {
      g.strokeStyle = '#e4e4e4';
      g.lineWidth = 1;
      g.beginPath(); g.arc(x(p.t[k]), y(vk), 4, 0, 2 * Math.PI); g.stroke();
      g.beginPath(); g.moveTo(LEFT, y(vk)); g.lineTo(LEFT + W, y(vk)); g.setLineDash([2, 3]); g.stroke(); g.setLineDash([]);
    }
  }
  g.lineWidth = 1;
  // Now: where the time slider stands (or is being dragged to); and the crosshair.
  const line = (t, color, dash) => {
    g.strokeStyle = color;
    g.setLineDash(dash);
    g.beginPath(); g.moveTo(x(t), 0); g.lineTo(x(t), h); g.stroke();
    g.setLineDash([]);
  };
  if (last) line(last.time, '#e8b84a', []);
  if (preview !== null) line(preview, '#e8b84a', [4, 3]);
  if (hoverT !== null) line(hoverT, '#e4e4e4', [2, 3]);
  g.restore();
  // The newest value, and the crosshair's time and value.
  setText(p.value, p.v.length ? shown(p, p.v[p.v.length - 1], u) : '');
  const k = hoverT === null ? -1 : at(p, hoverT);
  setText(p.readout, hoverT === null ? '' : k < 0 ? `${hoverT.toFixed(3)} s: –` :
    `${p.t[k].toFixed(3)} s: ${shown(p, p.v[k], u)}`);
  c.dataset.samples = p.t.length;
  c.dataset.view = `${t0},${t1}`;
}

function drawAll() { for (const p of plots.values()) draw(p); }

// ------------------------------------------------------------ the pointer

// The time under the pointer on a plot's axis.
function timeAt(p, clientX) {
  const r = p.canvas.getBoundingClientRect(), [t0, t1] = range();
  return t0 + (clientX - r.left - LEFT) / (r.width - LEFT - RIGHT) * (t1 - t0);
}
function fullSpan() { const v = view; view = null; const r = range(); view = v; return r; }
function setView(from, to) {
  const [a, b] = fullSpan();
  const span = Math.min(Math.max(to - from, MIN_SPAN), b - a);
  from = Math.max(a, Math.min(from, b - span));
  view = span >= b - a - 1e-9 ? null : {from, to: from + span};
  $('#plots-reset').disabled = !view;
  redraw();
}

// Hover: a crosshair on every plot at that time. Wheel: zoom the time axis
// about the pointer. Drag: pan. A click without a drag: go to that time.
// Double-click: the whole flight again.
function pointer(p) {
  const c = p.canvas;
  let drag = null;
  c.addEventListener('mousemove', ev => {
    if (drag) {
      const [t0, t1] = range();
      const r = c.getBoundingClientRect();
      const dt = (ev.clientX - drag.x) / (r.width - LEFT - RIGHT) * (t1 - t0);
      if (Math.abs(ev.clientX - drag.x) > 3) drag.moved = true;
      if (drag.moved) { setView(drag.from - dt, drag.to - dt); }
    }
    hoverT = Math.max(0, timeAt(p, ev.clientX));
    redraw();
  });
  c.addEventListener('mouseleave', () => { hoverT = null; drag = null; redraw(); });
  c.addEventListener('mousedown', ev => {
    const [from, to] = range();
    drag = {x: ev.clientX, from, to, moved: false};
  });
  c.addEventListener('mouseup', ev => {
    const moved = drag?.moved;
    drag = null;
    if (!moved) change('seek', '/api/seek', {time: Math.round(Math.max(0, timeAt(p, ev.clientX)) * 100) / 100});
  });
  c.addEventListener('wheel', ev => {
    ev.preventDefault();
    const [t0, t1] = range(), t = timeAt(p, ev.clientX);
    const k = Math.exp(ev.deltaY * 0.002);
    setView(t - (t - t0) * k, t + (t1 - t) * k);
  }, {passive: false});
  c.addEventListener('dblclick', () => setView(-Infinity, Infinity));
}

// The labels and units once the workbench's catalogue is there (a plot
// may come on the stream before it).
store.subscribe('info', () => {
  for (const p of plots.values()) { Object.assign(p, describe(p.key)); setText(p.title, p.label); }
  redraw();
});
store.subscribe('state', s => {
  last = s;
  if (plots.size && !section.hidden) redraw();
});
window.addEventListener('resize', redraw);
const slider = $('#time-slider');
slider.addEventListener('input', () => { preview = Number(slider.value); redraw(); });
slider.addEventListener('change', () => { preview = null; redraw(); });
$('#plots-reset').addEventListener('click', () => setView(-Infinity, Infinity));

// ------------------------------------------------------------ adding plots

function add(key) {
  return api('/api/plots', {add: key}).catch(e => showError(e.message));
}

// Chosen by clicking a value's or an element's Plot button.
document.addEventListener('click', ev => {
  const b = /** @type {HTMLElement} */ (/** @type {HTMLElement} */ (ev.target).closest('[data-plot-var], [data-plot-path]'));
  if (!b) return;
  add(b.dataset.plotVar !== undefined ? `v:${b.dataset.plotVar}` : `e:${b.dataset.plotGauge}:${b.dataset.plotPath}`);
});

// Or by a Shift+click on the instrument: the part drawn there.
document.addEventListener('click', async ev => {
  const target = /** @type {HTMLElement} */ (ev.target);
  if (!ev.shiftKey || !target.matches('#panel canvas[data-gauge]')) return;
  ev.stopPropagation();
  ev.preventDefault();
  const c = store.get('cards').get(target.dataset.gauge);
  if (!c) return;
  const p = pixelOf(c, ev);
  try {
    const r = await api(`/api/gauges/${enc(c.g.name)}/pick?x=${p.x}&y=${p.y}`);
    if (r.path) add(`e:${c.g.name}:${r.path}`);
    else setText($('.help', c.card), `(${p.x}, ${p.y}): no moving part here to plot`);
  } catch (e) { showError(e.message); }
}, true);

// ------------------------------------------------------------ export

function download(name, blob) {
  const a = el('a', {href: URL.createObjectURL(blob), download: name});
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// Every sample the workbench keeps of every plot (not only what the page
// drew), one row each: the plot, the sample's number, its time, its value
// in units and the raw value.
async function csv() {
  const quote = v => /[",\n]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v;
  const rows = ['plot,label,sample,time_s,value,unit,raw'];
  for (const p of plots.values()) {
    const r = await api(`/api/plots/samples?key=${enc(p.key)}`);
    const u = unitOf(p);
    for (let i = 0; i < r.t.length; i++) {
      const raw = r.v[i];
      const value = raw === null ? '' : p.text ? raw : u.label ? u.label(raw) : String(u.of(raw));
      rows.push([quote(p.key), quote(p.label), r.first + i, r.t[i], quote(value), quote(p.text ? '' : u.unit),
                 raw === null || p.text ? '' : raw].join(','));
    }
  }
  return rows.join('\n') + '\n';
}
$('#plots-csv').addEventListener('click', async () => {
  try {
    download('plots.csv', new Blob([await csv()], {type: 'text/csv'}));
  } catch (e) { showError(e.message); }
});
$('#plots-png').addEventListener('click', () => {
  const dpr = window.devicePixelRatio || 1;
  const all = [...plots.values()];
  const w = Math.max(...all.map(p => p.canvas.width)), rowH = (HEIGHT + 18) * dpr;
  const out = el('canvas', {width: w, height: rowH * all.length});
  const g = out.getContext('2d');
  g.fillStyle = '#1b1d20';
  g.fillRect(0, 0, out.width, out.height);
  all.forEach((p, i) => {
    g.fillStyle = '#e4e4e4';
    g.font = `${12 * dpr}px "Liberation Sans", sans-serif`;
    const u = unitOf(p);
    g.fillText(`${p.label}${u.unit ? ` [${u.unit}]` : ''}`, 4 * dpr, i * rowH + 13 * dpr);
    g.drawImage(p.canvas, 0, i * rowH + 18 * dpr);
  });
  out.toBlob(b => download('plots.png', b), 'image/png');
});
$('#plots-clear').addEventListener('click', async () => {
  for (const key of [...plots.keys()]) await api('/api/plots', {remove: key}).catch(() => {});
});

export const Plots = {add, keys: () => [...plots.keys()], csv};
