// The host's trace: the newest lines, filtered by instrument, by routine
// and by a search, held still while paused. Lines come on the stream as the
// host writes them, and the view holds as many lines as the workbench keeps
// (its facts say how many). Only the lines in sight are in the page: a
// sheet as tall as all of them scrolls, and the few in sight are laid out
// on it once per animation frame, however many messages came meanwhile, so
// a frame's layout costs the same with 40 lines kept or 40000.
import {$, el, setText} from './util.js';
import {store, stream} from './store.js';

let keep = 0;  // lines kept; from the workbench's facts
const ROUTINES = ['query', 'install', 'initialize', 'update', 'generate', 'draw', 'kill', 'click'];
const lines = [];       // {gauge, routine, text}
let shown = [];         // those that pass the filter: the newest `keep` of them
let still = null;       // what a paused view shows (`shown` as it was)
const routineOf = new Map();  // gauge -> routine its trace is in
let seq = 0, held = 0;
const pre = $('#trace');
// The sheet (as tall as every line shown) and the lines in sight on it.
const sight = el('div');
const sheet = el('div', {}, sight);
sheet.style.position = 'relative';
sight.style.position = 'absolute';
sight.style.left = sight.style.right = '0';
pre.replaceChildren(sheet);
// A line's height and the view's (CSS pixels), and where it is scrolled
// to: measured when they change (a resize, a scroll), never read while a
// frame is laid out.
let lineHeight = 0, padTop = 0, viewHeight = 240, scrolled = 0;
// Lines beyond those in sight on each side, so a small scroll shows lines
// at once.
const MARGIN = 20;
let whole = false, frame = 0;
const routineSelect = $('#trace-routine');
routineSelect.append(...ROUTINES.map(r => el('option', {value: r, text: r === 'click' ? 'mouse clicks' : r})));

// "GAUGE: update_routine" opens a routine; the indented lines after it
// (the service calls and callbacks) belong to it.
function parse(text) {
  const m = /^([^\s:][^:]*): (\s*)(.*)$/.exec(text);
  if (!m) return {gauge: '', routine: '', text};
  const [, gauge, indent, rest] = m;
  if (!indent) {
    const r = /^(\w+)_routine\b/.exec(rest);
    routineOf.set(gauge, r ? r[1] : rest.startsWith('click') ? 'click' : '');
  }
  return {gauge, routine: routineOf.get(gauge) || '', text};
}

const filter = () => ({
  gauge: $('#trace-gauge').value, routine: routineSelect.value, search: $('#trace-search').value.toLowerCase(),
});
const matches = (l, f) => (!f.gauge || l.gauge === f.gauge) && (!f.routine || l.routine === f.routine) &&
  (!f.search || l.text.toLowerCase().includes(f.search));

const filtering = f => !!(f.gauge || f.routine || f.search);
function status(f) {
  const parts = [filtering(f) ? `${shown.length} matching lines` : `the last ${shown.length} lines`];
  if (held) parts.push(`${held} new lines held (paused)`);
  setText($('#trace-status'), parts.join(' · '));
  pre.dataset.shown = shown.length;
}

function schedule() {
  if (!frame) frame = requestAnimationFrame(paint);
}

// A new filter looks through the lines kept; from then on, matching lines
// gather as they come (up to `keep` of them), so a rare line found by a
// search stays in view while the rest of the trace streams past. The user
// changed it: the view is laid out at once, not on the next frame.
function refilter() {
  const f = filter();
  shown = lines.filter(l => matches(l, f));
  whole = true;
  if (frame) cancelAnimationFrame(frame);
  paint();
}

function measure() {
  const probe = el('div', {text: 'X'});
  sight.replaceChildren(probe);
  lineHeight = probe.getBoundingClientRect().height;
  padTop = parseFloat(getComputedStyle(pre).paddingTop) || 0;
}

function paint() {
  frame = 0;
  const f = filter();
  const paused = $('#trace-pause').checked;
  if (paused && !still) still = shown.slice();
  if (!paused || whole) { still = null; held = 0; }
  const all = still || shown;
  whole = false;
  if (!lineHeight) measure();
  const h = lineHeight || 14;  // hidden: guessed, measured when seen
  const height = all.length * h;
  const follow = $('#trace-follow').checked && !paused;
  const top = follow ? Math.max(0, height - viewHeight) : Math.max(0, scrolled - padTop);
  const first = Math.max(0, Math.floor(top / h) - MARGIN);
  const last = Math.min(all.length, Math.ceil((top + viewHeight) / h) + MARGIN);
  const text = all.slice(first, last).map(l => l.text).join('\n');
  sheet.style.height = `${height}px`;
  sight.style.top = `${first * h}px`;
  setText(sight, text);
  status(f);
  // At the bottom: scrolled only while the sheet grows (once `keep` lines
  // are shown the lines move up under a still view), and then the layout
  // this forces is that of the lines in sight alone.
  const bottom = Math.max(0, height + 2 * padTop - viewHeight);
  if (follow && Math.abs(bottom - scrolled) >= 1) { pre.scrollTop = bottom; scrolled = bottom; }
}

// A scroll by the user shows the lines there; the view's height is taken
// when it changes.
pre.addEventListener('scroll', () => { scrolled = pre.scrollTop; schedule(); });
new ResizeObserver(entries => {
  viewHeight = entries[0].contentRect.height || viewHeight;
  lineHeight = 0;  // a new font size or a view shown again
  schedule();
}).observe(pre);

stream.on('trace', t => {
  keep = store.get('info')?.facts.trace.keep ?? keep;
  if (!keep) return;
  // Lines the page missed (it fell behind, or the workbench's own ring
  // moved on) are said to be missing.
  const missed = seq && t.first > seq + 1 ? t.first - seq - 1 : 0;
  seq = t.next;
  const added = t.lines.map(parse);
  if (missed) added.unshift({gauge: '', routine: '', text: `… ${missed} lines not shown …`});
  if (!added.length) return;
  lines.push(...added);
  lines.splice(0, Math.max(0, lines.length - keep));
  const f = filter();
  const matching = added.filter(l => matches(l, f));
  shown.push(...matching);
  shown.splice(0, Math.max(0, shown.length - keep));
  if ($('#trace-pause').checked) held += matching.length;
  schedule();
});

store.subscribe('info', info => {
  const select = $('#trace-gauge');
  const names = info.gauges.map(g => g.name);
  if (select.dataset.names === names.join(',')) return;
  select.dataset.names = names.join(',');
  const chosen = select.value;
  select.replaceChildren(el('option', {value: '', text: 'all'}), ...names.map(n => el('option', {value: n, text: n})));
  if (names.includes(chosen)) select.value = chosen;
});

for (const id of ['#trace-gauge', '#trace-routine']) $(id).addEventListener('change', refilter);
$('#trace-search').addEventListener('input', refilter);
$('#trace-pause').addEventListener('change', schedule);
$('#trace-follow').addEventListener('change', schedule);
$('#trace-clear').addEventListener('click', () => { lines.length = 0; shown = []; whole = true; schedule(); });
