// The layout canvas: a laid-out panel arranged by hand. With Arrange on, an
// instrument is dragged to move it and by its lower right corner to resize
// it (its aspect kept), snapping to a grid and to the other instruments' and
// the panel's edges; each move can be undone and redone, and Save writes the
// places back into the layout file (the workbench changes only the numbers
// of the lines that moved). Fit scales the panel to the space beside the
// side column.
import {$, el, setText, api} from './util.js';
import {store} from './store.js';

// The smallest an instrument may stand on a panel, as the layout reader has
// it; the reader refuses less, this only keeps a drag from reaching it.
const MIN_PIXELS = 8;
// A corner this many screen pixels square resizes; an edge within this many
// screen pixels of another draws to it.
const HANDLE = 14;
const SNAP = 6;

const mine = new WeakSet();  // layouts this page made by moving instruments
let saved = new Map();       // the places as the layout file has them
let undoStack = [], redoStack = [];
let drag = null;
let saveError = '';

const placesOf = layout => new Map(layout.gauges.map(g => [g.name, {x: g.x, y: g.y, width: g.width, height: g.height}]));
const bitmap = name => store.get('info')?.gauges.find(g => g.name === name);
const arranging = () => !!store.get('layout') && $('#layout-arrange').checked;
const same = (a, b) => a.x === b.x && a.y === b.y && a.width === b.width;

// The panel with these places, shown at once (nothing saved).
function show(places) {
  const l = store.get('layout');
  const next = {...l, gauges: l.gauges.map(g => {
    const p = places.get(g.name), b = bitmap(g.name);
    return p ? {...g, ...p, scale: b?.width ? p.width / b.width : g.scale} : g;
  })};
  mine.add(next);
  store.set('layout', next);
}

// The instruments whose places differ from the file's.
function moved() {
  const out = [];
  for (const [name, p] of placesOf(store.get('layout'))) {
    const s = saved.get(name);
    if (!s || same(p, s)) continue;
    const m = {name, x: Math.round(p.x), y: Math.round(p.y)};
    if (p.width !== s.width) m.width = Math.round(p.width);
    out.push(m);
  }
  return out;
}

function buttons() {
  const l = store.get('layout');
  $('#layout-tools').hidden = !l;
  $('#layout-undo').disabled = !undoStack.length;
  $('#layout-redo').disabled = !redoStack.length;
  const pending = l ? moved().length : 0;
  $('#layout-save').disabled = !pending || !l?.file;
  $('#layout-save').title = l?.file ? 'Write the places into the layout file, its comments kept'
                                    : 'The workbench was started without a layout file';
  $('#panel').classList.toggle('arranging', arranging());
  if (pending) setText($('#layout-status'), `${pending} moved, not saved`);
}

// A layout from the workbench (at the start, after a save, or when the file
// changed): its places are the file's. A save's own message stays (the
// layout it wrote comes back after its answer); only "not saved" goes when
// nothing is left to save.
store.subscribe('layout', l => {
  if (l && !mine.has(l)) {
    saved = placesOf(l);
    saveError = '';
    const status = $('#layout-status');
    if (!moved().length && status.textContent.endsWith('not saved')) setText(status, '');
  }
  buttons();
});
store.subscribe('state', s => {
  setText($('#layout-error'), saveError || s.files?.layout_error || '');
});

// Where an edge at `value` (the far edge `size` beyond) comes to rest: on
// another edge within reach, else on the grid.
function snap(value, size, edges, grid, reach) {
  let best = null;
  for (const e of edges) for (const off of size ? [0, size] : [0]) {
    const d = Math.abs(value + off - e);
    if (d <= reach && (!best || d < best.d)) best = {d, v: e - off};
  }
  if (best) return Math.round(best.v);
  return grid > 0 ? Math.round(value / grid) * grid : Math.round(value);
}

function edges(layout, except) {
  const xs = [0, layout.width], ys = [0, layout.height];
  for (const g of layout.gauges) {
    if (g.name === except) continue;
    xs.push(g.x, g.x + g.width);
    ys.push(g.y, g.y + g.height);
  }
  return {xs, ys};
}

function onDown(ev) {
  if (!arranging() || ev.button !== 0) return;
  const card = ev.target.closest?.('.gauge');
  const l = store.get('layout');
  const g = card && l.gauges.find(x => x.name === card.dataset.gauge);
  if (!g) return;
  ev.preventDefault();  // no text selected, no focus moved: so the field last typed in...
  ev.stopPropagation();
  // ...is left, and Ctrl+Z undoes this move, not the typing.
  /** @type {any} */ (document.activeElement)?.blur?.();
  const r = card.getBoundingClientRect();
  drag = {name: g.name, corner: ev.clientX >= r.right - HANDLE && ev.clientY >= r.bottom - HANDLE,
          x0: ev.clientX, y0: ev.clientY, start: {x: g.x, y: g.y, width: g.width, height: g.height}, before: placesOf(l)};
  $('#panel').setPointerCapture?.(ev.pointerId);
}

function onMove(ev) {
  if (!drag) return;
  ev.preventDefault();
  ev.stopPropagation();
  const l = store.get('layout'), z = store.get('zoom');
  const grid = Math.max(0, Number($('#layout-grid').value) || 0);
  const {xs, ys} = edges(l, drag.name);
  const s = drag.start, reach = SNAP / z;
  const dx = (ev.clientX - drag.x0) / z, dy = (ev.clientY - drag.y0) / z;
  const places = placesOf(l);
  if (drag.corner) {
    const b = bitmap(drag.name);
    const ratio = b?.width ? b.height / b.width : s.height / s.width;
    const right = snap(s.x + s.width + dx, 0, xs, grid, reach);
    const width = Math.max(MIN_PIXELS, Math.ceil(MIN_PIXELS / ratio), right - s.x);
    places.set(drag.name, {x: s.x, y: s.y, width, height: Math.round(width * ratio)});
  } else {
    places.set(drag.name, {x: Math.max(0, snap(s.x + dx, s.width, xs, grid, reach)),
                           y: Math.max(0, snap(s.y + dy, s.height, ys, grid, reach)), width: s.width, height: s.height});
  }
  show(places);
}

function onUp(ev) {
  if (!drag) return;
  ev.stopPropagation();
  const now = placesOf(store.get('layout'));
  if (!same(now.get(drag.name), drag.before.get(drag.name))) {
    undoStack.push(drag.before);
    redoStack = [];
  }
  drag = null;
  buttons();
}

const panel = $('#panel');
panel.addEventListener('pointerdown', onDown, true);
panel.addEventListener('pointermove', onMove, true);
panel.addEventListener('pointerup', onUp, true);
panel.addEventListener('pointercancel', onUp, true);
// While arranging, a click arranges: it does not reach the instrument.
panel.addEventListener('click', ev => { if (arranging()) ev.stopPropagation(); }, true);

function step(from, to) {
  const l = store.get('layout');
  if (!l || !from.length) return;
  to.push(placesOf(l));
  show(from.pop());
  buttons();
}

async function save() {
  const gauges = moved();
  if (!gauges.length) return;
  setText($('#layout-status'), 'saving…');
  try {
    await api('/api/layout', {gauges});
    saveError = '';
    setText($('#layout-status'), `saved ${gauges.length} place${gauges.length === 1 ? '' : 's'} to ${store.get('layout').name}`);
    saved = placesOf(store.get('layout'));
  } catch (e) {
    saveError = e.message;
    setText($('#layout-status'), 'not saved');
  }
  setText($('#layout-error'), saveError);
  buttons();
}

// The zoom at which the whole panel fits beside the side column (below it
// when the window is too narrow for both), under the transport bar.
function fit() {
  const l = store.get('layout');
  if (!l) return;
  const main = $('main'), cs = getComputedStyle(main);
  const inner = main.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
  const beside = inner - $('#side').offsetWidth - (parseFloat(cs.columnGap) || 0);
  const width = beside >= 320 ? beside : inner;
  const height = Math.max(200, innerHeight - $('header').offsetHeight - 16);
  const z = Math.max(0.1, Math.min(4, Math.floor(Math.min(width / l.width, height / l.height) * 1000) / 1000));
  const select = $('#zoom');
  let option = select.querySelector('option[data-fit]');
  if (!option) select.append(option = el('option', {'data-fit': ''}));
  option.value = String(z);
  option.textContent = `fit (${Math.round(z * 100)} %)`;
  select.value = option.value;
  select.dispatchEvent(new Event('change'));
}

$('#layout-arrange').addEventListener('change', buttons);
$('#layout-undo').addEventListener('click', () => step(undoStack, redoStack));
$('#layout-redo').addEventListener('click', () => step(redoStack, undoStack));
$('#layout-save').addEventListener('click', save);
$('#layout-fit').addEventListener('click', fit);

export const layoutCanvas = {
  fit,
  undo: () => step(undoStack, redoStack),
  redo: () => step(redoStack, undoStack),
  active: () => !!store.get('layout'),
};
