// The host's trace: the newest lines, filtered by instrument, by routine
// and by a search, held still while paused. Lines come on the stream as the
// host writes them; they are laid out once per animation frame, however
// many messages came meanwhile, and the view holds as many lines as the
// workbench keeps (its facts say how many).
import {$, el, setText} from './util.js';
import {store, stream} from './store.js';

let keep = 0;  // lines kept; from the workbench's facts
const ROUTINES = ['query', 'install', 'initialize', 'update', 'generate', 'draw', 'kill', 'click'];
const lines = [];       // {gauge, routine, text}
let shown = [];         // those that pass the filter: the newest `keep` of them
const routineOf = new Map();  // gauge -> routine its trace is in
let seq = 0, held = 0;
const pre = $('#trace');
// Matching lines not yet laid out, and whether the view must be laid out
// again whole; both done on the next animation frame.
let pending = [], whole = false, frame = 0;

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

function paint() {
  frame = 0;
  const f = filter();
  if ($('#trace-pause').checked && !whole) {
    status(f);
    return;
  }
  if (whole) {
    const text = shown.map(l => l.text).join('\n');
    pre.replaceChildren(document.createTextNode(text ? text + '\n' : ''));
    held = 0;
  } else if (pending.length) {
    pre.append(document.createTextNode(pending.map(l => l.text).join('\n') + '\n'));
  }
  const laid = whole || pending.length;
  whole = false;
  pending = [];
  status(f);
  if (laid && $('#trace-follow').checked) pre.scrollTop = pre.scrollHeight;  // once a frame
}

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
  const dropped = Math.max(0, shown.length - keep);
  shown.splice(0, dropped);
  if ($('#trace-pause').checked) {
    held += matching.length;
  } else if (dropped > 0 && pre.childNodes.length > 40) {
    whole = true;  // keep the view bounded
  } else {
    pending.push(...matching);
  }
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
$('#trace-pause').addEventListener('change', () => { whole = true; schedule(); });
$('#trace-clear').addEventListener('click', () => { lines.length = 0; shown = []; whole = true; schedule(); });
