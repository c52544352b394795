// Strip charts: any simulation value or element result over simulated
// time, all on one time axis that agrees with the time slider. Values are
// sampled from the state the page receives (about ten a second while
// playing); a seek back drops what lies after the new time, since the
// flight is flown again from there.
import {$, el, setText, api, change, showError, pixelOf} from './util.js';
import {store} from './store.js';

const MAX_SAMPLES = 20000;  // per plot; beyond, every other sample goes
const HEIGHT = 90;
const plots = [];  // {key, label, unit, text, get(s), samples: [[t, v]], canvas, value}
let last = null;   // the newest state
let preview = null;  // the time the slider is being dragged to
const section = $('#plots'), list = $('#plot-list');

function describe(key) {
  const info = store.get('info');
  if (key.startsWith('v:')) {
    const token = Number(key.slice(2));
    const v = info?.variables.find(x => x.token === token);
    if (!v) return null;
    return {label: v.label, unit: v.unit, text: false, get: s => s.vars[String(token)]};
  }
  const m = /^e:(.*):(root[/\d]*)$/.exec(key);
  if (!m) return null;
  const [, gauge, path] = m;
  const find = s => s.gauges.find(g => g.name === gauge)?.elements?.find(e => e.path === path);
  const kind = last ? find(last)?.kind : undefined;
  const what = kind === 'string' ? 'text' : kind === 'icon' ? 'image' : kind === 'needle' ? 'needle' : 'result';
  return {label: `${gauge} ${path} (${what})`, unit: '', text: kind === 'string',
          get: s => { const e = find(s); return e === undefined ? undefined : e.kind === 'string' ? e.text : e.value; }};
}

function add(key) {
  if (plots.some(p => p.key === key)) return;
  const d = describe(key);
  if (!d) return;
  const canvas = el('canvas', {class: 'plot-canvas', 'data-plot': key});
  const value = el('span', {class: 'mono plot-value'});
  const remove = el('button', {text: '×', title: 'Remove this plot'});
  const row = el('div', {class: 'plot', 'data-plot': key},
    el('div', {class: 'plot-head'}, el('b', {text: d.label}), el('span', {class: 'hint', text: d.unit}), value, remove),
    canvas);
  const p = {key, ...d, samples: [], canvas, value, row};
  remove.addEventListener('click', () => { plots.splice(plots.indexOf(p), 1); row.remove(); changed(); });
  canvas.addEventListener('click', ev => seekTo(p, ev));
  canvas.addEventListener('mousemove', ev => hover(p, ev));
  canvas.addEventListener('mouseleave', () => { canvas.title = ''; });
  plots.push(p);
  list.append(row);
  if (last) sample(p, last);
  changed();
}

function changed() {
  section.hidden = plots.length === 0;
  drawAll();
  store.touch('view');
}

function sample(p, s) {
  const v = p.get(s);
  if (v === undefined) return;
  if (typeof v === 'string') p.text = true;
  const t = s.time;
  // A change while paused is a step at that time.
  const prev = p.samples[p.samples.length - 1];
  if (prev && prev[0] === t && prev[1] === v) return;
  p.samples.push([t, v]);
  if (p.samples.length > MAX_SAMPLES) p.samples = p.samples.filter((_, i) => i % 2 === 0);
}

// The time axis: from 0 to the end of the flight (or the latest time).
const span = () => Math.max(last?.scenario.duration || 0, last?.time || 0, ...plots.map(p => p.samples.at(-1)?.[0] ?? 0), 1);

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
  const end = span(), x = t => 40 + (t / end) * (w - 50);
  // Time grid.
  g.strokeStyle = '#2c3036';
  g.fillStyle = '#7d848c';
  g.font = '10px "Liberation Sans", sans-serif';
  const step = [1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 1800, 3600].find(s => end / s <= 8) || 7200;
  for (let t = 0; t <= end; t += step) {
    g.beginPath(); g.moveTo(x(t), 0); g.lineTo(x(t), h); g.stroke();
    g.fillText(`${t}s`, x(t) + 2, h - 3);
  }
  const pts = p.samples;
  if (p.text) {
    // A text: a mark and the text at each change.
    g.fillStyle = '#e8b84a';
    g.font = '11px "Liberation Mono", monospace';
    let prev = null, lastX = -1e9;
    for (const [t, v] of pts) {
      if (v === prev) continue;
      prev = v;
      g.fillRect(x(t), 20, 1, 40);
      if (x(t) - lastX > 60) { g.fillText(JSON.stringify(v), x(t) + 3, 40); lastX = x(t); }
    }
  } else if (pts.length) {
    const nums = pts.map(q => q[1]).filter(v => v !== null && Number.isFinite(v));
    let lo = Math.min(...nums), hi = Math.max(...nums);
    if (!nums.length) { lo = 0; hi = 1; }
    if (hi === lo) { hi += 1; lo -= 1; }
    const y = v => 8 + (1 - (v - lo) / (hi - lo)) * (h - 26);
    g.fillStyle = '#7d848c';
    g.fillText(+hi.toPrecision(5) + '', 2, 12);
    g.fillText(+lo.toPrecision(5) + '', 2, h - 16);
    g.strokeStyle = '#7ccf7c';
    g.lineWidth = 1.5;
    g.beginPath();
    let pen = false;
    for (const [t, v] of pts) {
      if (v === null || !Number.isFinite(v)) { pen = false; continue; }
      pen ? g.lineTo(x(t), y(v)) : g.moveTo(x(t), y(v));
      pen = true;
    }
    g.stroke();
    g.lineWidth = 1;
  }
  // Now: where the time slider stands (or is being dragged to).
  if (last) {
    g.strokeStyle = '#e8b84a';
    g.beginPath(); g.moveTo(x(last.time), 0); g.lineTo(x(last.time), h); g.stroke();
  }
  if (preview !== null) {
    g.setLineDash([4, 3]);
    g.beginPath(); g.moveTo(x(preview), 0); g.lineTo(x(preview), h); g.stroke();
    g.setLineDash([]);
  }
  c.dataset.samples = pts.length;
}

function drawAll() { for (const p of plots) draw(p); }

const timeAt = (p, ev) => {
  const r = p.canvas.getBoundingClientRect();
  return Math.max(0, Math.min(span(), (ev.clientX - r.left - 40) / (r.width - 50) * span()));
};
function seekTo(p, ev) {
  const t = timeAt(p, ev);
  change('seek', '/api/seek', {time: Math.round(t * 10) / 10});
}
function hover(p, ev) {
  const t = timeAt(p, ev);
  let best = null;
  for (const q of p.samples) if (q[0] <= t) best = q; else break;
  p.canvas.title = best ? `${best[0].toFixed(2)} s: ${p.text ? JSON.stringify(best[1]) : best[1]}` : '';
}

store.subscribe('state', s => {
  // A seek back or a new run: the flight is flown again from there.
  if (last && (s.run !== last.run || s.time < last.time - 1e-9))
    for (const p of plots) p.samples = p.samples.filter(q => q[0] <= s.time);
  last = s;
  for (const p of plots) {
    sample(p, s);
    const v = p.samples.at(-1)?.[1];
    setText(p.value, v === undefined ? '' : p.text ? JSON.stringify(v) : v === null ? 'nan' : String(+Number(v).toFixed(4)));
  }
  if (plots.length && !section.hidden) requestAnimationFrame(drawAll);
});
window.addEventListener('resize', drawAll);
const slider = $('#time-slider');
slider.addEventListener('input', () => { preview = Number(slider.value); drawAll(); });
slider.addEventListener('change', () => { preview = null; drawAll(); });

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
    const r = await api(`/api/gauges/${encodeURIComponent(c.g.name)}/pick?x=${p.x}&y=${p.y}`);
    if (r.path) add(`e:${c.g.name}:${r.path}`);
    else setText($('.help', c.card), `(${p.x}, ${p.y}): no moving part here to plot`);
  } catch (e) { showError(e.message); }
}, true);

function download(name, blob) {
  const a = el('a', {href: URL.createObjectURL(blob), download: name});
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// One row per sample of any plot, in time order, with every plot's
// value as of then (empty before its first sample).
function csv() {
  const all = plots.flatMap((p, i) => p.samples.map((q, n) => [q[0], i, q[1], n]))
    .sort((a, b) => a[0] - b[0] || a[1] - b[1] || a[3] - b[3]);
  const quote = v => /[",\n]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v;
  const cell = v => v === undefined ? '' : v === null ? 'nan' : quote(String(v));
  const rows = [['time_s', ...plots.map(p => quote(p.label + (p.unit ? ` [${p.unit}]` : '')))].join(',')];
  const now = plots.map(() => undefined);
  for (let k = 0; k < all.length; k++) {
    const [t, i, v] = all[k];
    now[i] = v;
    if (k + 1 < all.length && all[k + 1][0] === t && all[k + 1][1] !== i) continue;  // same time: one row
    rows.push([t, ...now.map(cell)].join(','));
  }
  return rows.join('\n') + '\n';
}
$('#plots-csv').addEventListener('click', () => download('plots.csv', new Blob([csv()], {type: 'text/csv'})));
$('#plots-png').addEventListener('click', () => {
  const dpr = window.devicePixelRatio || 1;
  const w = Math.max(...plots.map(p => p.canvas.width)), rowH = (HEIGHT + 18) * dpr;
  const out = el('canvas', {width: w, height: rowH * plots.length});
  const g = out.getContext('2d');
  g.fillStyle = '#1b1d20';
  g.fillRect(0, 0, out.width, out.height);
  plots.forEach((p, i) => {
    g.fillStyle = '#e4e4e4';
    g.font = `${12 * dpr}px "Liberation Sans", sans-serif`;
    g.fillText(`${p.label}${p.unit ? ` [${p.unit}]` : ''}`, 4 * dpr, i * rowH + 13 * dpr);
    g.drawImage(p.canvas, 0, i * rowH + 18 * dpr);
  });
  out.toBlob(b => download('plots.png', b), 'image/png');
});
$('#plots-clear').addEventListener('click', () => { plots.length = 0; list.replaceChildren(); changed(); });

export const Plots = {add, keys: () => plots.map(p => p.key), csv};
