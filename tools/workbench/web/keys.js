// Keyboard shortcuts, their help overlay, and the view kept in the
// address: a link (or a reload) shows the same tab, zoom, areas, open
// panels, plots and, when paused, the same simulated time.
import {$, $$, el, setText, change, api, showError} from './util.js';
import {store} from './store.js';
import {Plots} from './plots.js';
import {layoutCanvas} from './layout.js';

// The zoom steps as the workbench serves them (the select is built from
// them; a fitted zoom is not one of them).
const zooms = () => [...$('#zoom').options].filter(o => !o.hasAttribute('data-fit')).map(o => Number(o.value));
// The scenario's own rate, as the state gives it.
const cycle = () => { const s = store.get('state'); return s ? 1 / s.scenario.rate : 0; };

// Pauses and goes to the simulated time `t`.
function seekTo(t) {
  const s = store.get('state');
  if (!s) return;
  if (s.playing) { setText($('#play'), 'Play'); change('play', '/api/play', {playing: false}); }
  change('seek', '/api/seek', {time: Math.max(0, Math.round(t * 1e6) / 1e6)});
}
const seekBy = dt => { const s = store.get('state'); if (s) seekTo(s.time + dt); };
// The scenario's end: its last command or ramp.
const toEnd = () => { const s = store.get('state'); if (s) seekTo(s.scenario.duration); };

// The next failed expectation after the present time (the first one again
// past the last). A seek back starts the run again and forgets its results,
// so the page keeps the lines it has seen fail, for as long as the
// scenario's expectations stay the same.
const failedSeen = {of: '', lines: new Set()};
async function nextFailed() {
  const s = store.get('state');
  if (!s) return;
  try {
    const d = await api('/api/expectations');
    const of = JSON.stringify(d.expect);
    if (of !== failedSeen.of) Object.assign(failedSeen, {of, lines: new Set()});
    for (const r of d.results) if (!r.passed) failedSeen.lines.add(r.line);
    const times = d.expect.filter(x => failedSeen.lines.has(x.line)).map(x => x.time).sort((a, b) => a - b);
    if (!times.length) { showError('no expectation has failed in this run so far'); return; }
    seekTo(times.find(t => t > s.time + 1e-9) ?? times[0]);
  } catch (e) { showError(e.message); }
}

// The next speed of the list up or down.
function speedBy(steps) {
  const select = $('#speed');
  const i = Math.max(0, Math.min(select.options.length - 1, select.selectedIndex + steps));
  if (i === select.selectedIndex) return;
  select.selectedIndex = i;
  select.dispatchEvent(new Event('change'));
}

function zoomBy(steps) {
  const z = $('#zoom'), zs = zooms(), now = Number(z.value);
  // From a fitted zoom, the next step up or down.
  const at = zs.indexOf(now);
  const i = at >= 0 ? Math.max(0, Math.min(zs.length - 1, at + steps))
                    : steps > 0 ? zs.findIndex(x => x > now) : zs.filter(x => x < now).length - 1;
  if (i < 0 || zs[i] === now) return;
  z.value = String(zs[i]);
  z.dispatchEvent(new Event('change'));
}
const toggle = id => { const b = $(id); b.checked = !b.checked; b.dispatchEvent(new Event('change')); };

const KEYS = [
  ['Space', 'play or pause', () => $('#play').click()],
  ['→', 'one cycle on (pauses)', () => seekBy(cycle())],
  ['←', 'one cycle back (pauses)', () => seekBy(-cycle())],
  ['Shift+→', 'one second on', () => seekBy(1)],
  ['Shift+←', 'one second back', () => seekBy(-1)],
  ['Home', 'to the start of the scenario (pauses)', () => seekTo(0)],
  ['End', 'to the end of the scenario (pauses)', toEnd],
  ['E', 'to the next failed expectation (pauses)', nextFailed],
  [']', 'faster', () => speedBy(1)],
  ['[', 'slower', () => speedBy(-1)],
  ['+', 'zoom in', () => zoomBy(1)],
  ['-', 'zoom out', () => zoomBy(-1)],
  ['F', 'fit the laid-out panel to the window', () => layoutCanvas.fit()],
  ['Ctrl+Z', 'undo a move on the laid-out panel', () => layoutCanvas.undo()],
  ['Ctrl+Shift+Z', 'redo it', () => layoutCanvas.redo()],
  ['A', 'show or hide the mouse areas', () => toggle('#areas')],
  ['N', 'night lighting on or off', () => toggle('#night')],
  ['R', 'start or stop recording', () => $('#record').click()],
  ['T', 'pause or go on with the trace view', () => toggle('#trace-pause')],
  ['Shift+click', 'plot the needle, text or icon under the pointer', null],
  ['?', 'this help', () => overlay(true)],
  ['Esc', 'close this help', () => overlay(false)],
];
const byKey = {
  ' ': 'Space', ArrowRight: '→', ArrowLeft: '←', '+': '+', '=': '+', '-': '-', a: 'A', A: 'A', n: 'N', N: 'N',
  r: 'R', R: 'R', t: 'T', T: 'T', '?': '?', Escape: 'Esc', Home: 'Home', End: 'End', e: 'E', E: 'E',
  ']': ']', '[': '[', f: 'F', F: 'F',
};

function overlay(show) {
  $('#keys-overlay').hidden = !show;
  if (show) $('#keys-close').focus();
}
$('#keys-table tbody').replaceChildren(...KEYS.map(([k, what]) =>
  el('tr', {}, el('th', {}, el('kbd', {text: k})), el('td', {text: what}))));
$('#keys-help').addEventListener('click', () => overlay(true));
$('#keys-close').addEventListener('click', () => overlay(false));
$('#keys-overlay').addEventListener('click', ev => { if (ev.target.id === 'keys-overlay') overlay(false); });

document.addEventListener('keydown', ev => {
  const t = /** @type {any} */ (ev.target);
  // Typing in a field is typing, not a shortcut (Esc still closes help).
  if (ev.key !== 'Escape' && (t.isContentEditable || /^(INPUT|SELECT|TEXTAREA)$/.test(t.tagName) && t.type !== 'checkbox'))
    return;
  let name;
  if ((ev.ctrlKey || ev.metaKey) && !ev.altKey && (ev.key === 'z' || ev.key === 'Z')) {
    // Undo and redo are the layout canvas's; without a layout the browser keeps them.
    if (!layoutCanvas.active()) return;
    name = ev.shiftKey ? 'Ctrl+Shift+Z' : 'Ctrl+Z';
  } else {
    if (ev.ctrlKey || ev.metaKey || ev.altKey) return;
    name = byKey[ev.key];
  }
  if (!name) return;
  if (ev.shiftKey && (name === '→' || name === '←')) name = `Shift+${name}`;
  const k = KEYS.find(x => x[0] === name);
  if (!k) return;
  if (name === 'Space' && t.tagName === 'BUTTON') t.blur();  // not a second click on the focused button
  ev.preventDefault();
  /** @type {() => void} */ (k[2])();
});

// ---------------------------------------------------------- the address

const params = new URLSearchParams(location.search);
let restored = false;

function write() {
  if (!restored) return;
  const p = new URLSearchParams(location.search);
  const set = (k, v, dflt) => v === dflt || v === '' || v === undefined ? p.delete(k) : p.set(k, v);
  set('tab', $('#tabs .tab.active')?.dataset.tab, 'panel');
  set('zoom', $('#zoom').value, '1');
  set('areas', $('#areas').checked ? '1' : '', '');
  set('open', $$('details[id]').filter(d => d.open).map(d => d.id).join(','), '');
  set('plots', Plots.keys().join(','), '');
  const s = store.get('state');
  set('t', s && !s.playing ? String(Math.round(s.time * 1000) / 1000) : '', '');
  const layout = store.get('layout');
  if (layout) set('layout', layout.name, '');
  const url = `${location.pathname}${p.toString() ? '?' + p : ''}`;
  if (url !== location.pathname + location.search) history.replaceState(null, '', url);
}

// Every <details> of the side gets a name for the address.
for (const d of document.querySelectorAll('#side details')) {
  if (!d.id) d.id = 'panel-' + d.querySelector('summary').textContent.trim().split(/[:\s]/)[0].toLowerCase();
  d.addEventListener('toggle', write);
}
store.subscribe('view', write);
let lastT = null, lastPlaying = null;
store.subscribe('state', s => {
  if (s.playing !== lastPlaying || (!s.playing && s.time !== lastT)) write();
  lastT = s.time;
  lastPlaying = s.playing;
});

// Restored once the panel is there: zoom, areas, tab, panels, plots, and
// the time (paused there).
store.subscribe('info', () => {
  if (restored) return;
  restored = true;
  const zoom = params.get('zoom');
  if (zoom && zooms().includes(Number(zoom))) { $('#zoom').value = String(Number(zoom)); $('#zoom').dispatchEvent(new Event('change')); }
  if (params.get('areas') === '1' && !$('#areas').checked) toggle('#areas');
  const tab = params.get('tab');
  if (tab) $(`#tabs .tab[data-tab="${CSS.escape(tab)}"]`)?.click();
  if (params.has('open')) {
    const open = new Set(params.get('open').split(','));
    for (const d of $$('#side details[id]')) d.open = open.has(d.id);
  }
  // The plots first, so that the seek's every cycle is sampled.
  const plotted = Promise.all((params.get('plots') || '').split(',').filter(Boolean).map(key => Plots.add(key)));
  const t = Number(params.get('t'));
  if (params.has('t') && Number.isFinite(t) && t >= 0) {
    setText($('#play'), 'Play');
    change('play', '/api/play', {playing: false}).then(() => plotted).then(() => change('seek', '/api/seek', {time: t}));
  }
  write();
});
