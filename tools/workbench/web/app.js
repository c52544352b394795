// The workbench page: draws the panel from the display lists the stream
// brings (or from the server's pictures where it cannot), passes clicks and
// settings to the workbench, and shows what the instruments send. Each view
// of the page subscribes to the part of the store it shows (store.js).
import {$, $$, el, setText, sleep, SECRET, api, showError, clearError, change, current, loadScenario,
        pixelOf} from './util.js';
import {store, stream, connect} from './store.js';
import {panelView} from './panel.js';
import './expect.js';
import './trace.js';
import './plots.js';
import './record.js';
import './layout.js';
import './keys.js';

// Pictures come as PNG unless ?format=bmp.
const FORMAT = new URLSearchParams(location.search).get('format') === 'bmp' ? 'bmp' : 'png';
// The page draws the panel itself from the workbench's display lists
// (panel.js), unless pictures are asked for (?format=png or bmp), the mouse
// areas are shown (the workbench draws them), or the panel is laid out over
// a background.
const PICTURES_ASKED = new URLSearchParams(location.search).has('format');
const drawsLists = () => !PICTURES_ASKED && !store.get('areas') && !store.get('layout');

// The host's cursor kinds, as the page shows them.
const CURSOR_CSS = {raise: 'n-resize', lower: 's-resize', select: 'pointer'};

store.set('zoom', 1);
store.set('areas', false);
store.set('refusal', '');
// Each instrument's card on the panel: name -> {g, card, canvas, ...}.
const cards = new Map();
store.set('cards', cards);
// The worker that draws the server's pictures (while the page cannot draw).
let worker = null;
let panelVersion = -1;
// Each simulation value's row: token -> {v, current, shown, unit, metric}.
const varInputs = new Map();

// ------------------------------------------------------------ the panel

// The instrument's place on a laid-out panel (null without a layout).
const placeOf = name => store.get('layout')?.gauges.find(p => p.name === name) ?? null;

// A laid-out panel: its size and background at the zoom, each instrument
// at its place.
function layOut() {
  if (!store.get('layout')) return;
  const panel = $('#panel'), z = store.get('zoom');
  // At most as wide as the panel: narrower, beside the side column, it scrolls.
  panel.style.maxWidth = `${Math.ceil(store.get('layout').width * z)}px`;
  panel.style.height = `${Math.ceil(store.get('layout').height * z)}px`;
  const bg = $('.layout-background', panel);
  if (bg) { bg.style.width = `${store.get('layout').width * z}px`; bg.style.height = 'auto'; }
  for (const c of cards.values()) {
    const p = placeOf(c.g.name);
    c.card.hidden = !p;
    if (!p) continue;
    c.card.style.left = `${p.x * z}px`;
    c.card.style.top = `${p.y * z}px`;
  }
}

// A moved instrument (layout.js) stands at its new place and size at once.
store.subscribe('layout', () => {
  for (const c of cards.values()) sizeCanvas(c);
  layOut();
});

// A title that only spells the module's name otherwise is not said twice.
const sameName = (a, b) => a.toLowerCase().replace(/[^a-z0-9]/g, '') === b.toLowerCase().replace(/[^a-z0-9]/g, '');

function buildPanel() {
  const panel = $('#panel');
  const layout = store.get('layout'), info = store.get('info'), zoom = store.get('zoom');
  panel.replaceChildren();
  cards.clear();
  const lists = drawsLists();
  panelView.clear();
  panelView.setZoom(zoom);
  panel.classList.toggle('laid-out', !!layout);
  setText($('#layout-name'), layout ? `Layout ${layout.name}, ${layout.width} × ${layout.height} pixels` : '');
  if (layout) {
    panel.style.maxWidth = panel.style.height = '';
    if (layout.background) panel.append(el('img', {class: 'layout-background', src: '/api/layout/background.png', alt: ''}));
  }
  const offscreen = {};
  for (const g of info.gauges) {
    const canvas = el('canvas', {'data-gauge': g.name});
    const card = el('div', {class: 'gauge', 'data-gauge': g.name},
      el('div', {class: 'title'}, el('b', {text: g.title || g.name}),
        el('span', {class: 'name', text: [g.title && !sameName(g.title, g.name) ? g.name : '', g.size_mm ? `${g.size_mm} mm` : '']
          .filter(Boolean).join(' · ')}),
        el('span', {class: 'status', text: g.loaded ? '' : 'not loaded'})),
      canvas,
      el('div', {class: 'help'}),
      el('div', {class: 'readout'}),
      el('div', {class: 'gauge-error'}),
      el('details', {}, el('summary', {text: 'elements'}), el('table', {class: 'elements'})));
    panel.append(card);
    const c = {g, card, canvas, hoverBusy: false, hoverNext: null};
    cards.set(g.name, c);
    sizeCanvas(c);
    if (g.loaded && lists) panelView.attach(g.name, canvas, g.width, g.height);
    else if (g.loaded) offscreen[g.name] = canvas.transferControlToOffscreen();
    canvas.addEventListener('mouseleave', () => setText($('#layout-help'), ''));
    canvas.addEventListener('click', ev => onClick(c, ev));
    canvas.addEventListener('mousemove', ev => onHover(c, ev));
    canvas.addEventListener('mouseleave', () => { canvas.style.cursor = 'default'; $('.help', card).textContent = ''; });
  }
  // The pictures are drawn by a worker, off this thread.
  if (!worker) {
    worker = new Worker('worker.js');
    worker.onmessage = ev => {
      const m = ev.data;
      if (m.error !== undefined) {
        unreachable(`workbench not reachable: ${m.error}`);
        return;
      }
      reachable();
      if (!m.lit) return;
      for (const [name, d] of Object.entries(m.lit)) {
        const c = cards.get(name);
        if (!c) continue;
        c.canvas.dataset.lit = d.lit;  // pixels drawn bright: the picture is there
        c.canvas.dataset.size = `${d.width}x${d.height}`;
      }
      showFps(m.fps);
    };
  }
  // Over a layout's background, what an instrument leaves pure black
  // (transparent in its images) shows the panel.
  worker.postMessage({reset: true, canvases: offscreen, zoom, areas: store.get('areas'), format: FORMAT,
                      keyBlack: !!layout, secret: SECRET, cycle: lastCycle}, Object.values(offscreen));
  layOut();
}

// The worker draws a cycle's pictures when the stream says there is one.
let lastCycle = 0;
stream.on('list', m => {
  lastCycle = m.cycle;
  if (worker && !drawsLists()) worker.postMessage({cycle: m.cycle});
});

// Paused, nothing moves: the counter says so instead of counting redraws
// of a still picture.
function showFps(fps) {
  const s = store.get('state');
  const paused = s && !s.playing;
  const shown = paused ? 0 : fps;
  const f = $('#fps');
  setText(f, paused ? 'paused' : `${fps.toFixed(1)} fps`);
  f.dataset.fps = shown.toFixed(2);
}
panelView.onFrame = showFps;

let unreachableText = null;
function unreachable(text) {
  unreachableText = text;
  showError(text);
}
function reachable() {
  if (unreachableText) { clearError(unreachableText); unreachableText = null; }
}

// The canvas's own pixels belong to its worker; the page sets its size on
// the screen.
function sizeCanvas(c) {
  const p = placeOf(c.g.name);
  const w = p ? p.width : c.g.width || 100, h = p ? p.height : c.g.height || 100;
  c.canvas.style.width = `${Math.ceil(w * store.get('zoom'))}px`;
  c.canvas.style.height = `${Math.ceil(h * store.get('zoom'))}px`;
}

async function onClick(c, ev) {
  const p = pixelOf(c, ev);
  if (p.x < 0 || p.y < 0 || p.x >= c.g.width || p.y >= c.g.height) return;
  try {
    const r = await api(`/api/gauges/${encodeURIComponent(c.g.name)}/click`, p);
    $('.help', c.card).textContent = r.hit ? `click (${p.x}, ${p.y}): area ${r.area}, returned ${r.result}`
                                           : `click (${p.x}, ${p.y}): no area`;
  } catch (e) {
    $('.help', c.card).textContent = e.message;
  }
}

// One hover question in flight per instrument; the newest point waits.
async function onHover(c, ev) {
  c.hoverNext = pixelOf(c, ev);
  if (c.hoverBusy) return;
  c.hoverBusy = true;
  while (c.hoverNext) {
    const p = c.hoverNext;
    c.hoverNext = null;
    if (p.x < 0 || p.y < 0 || p.x >= c.g.width || p.y >= c.g.height) continue;
    try {
      const h = await api(`/api/gauges/${encodeURIComponent(c.g.name)}/hover?x=${p.x}&y=${p.y}`);
      c.canvas.style.cursor = CURSOR_CSS[h.cursor_kind] || 'default';
      c.canvas.dataset.cursorKind = h.cursor_kind;
      const help = $('.help', c.card);
      setText(help, h.help_text ? `${h.help_text}` : '');
      help.title = h.help_text || '';
      if (store.get('layout')) setText($('#layout-help'), `${c.g.name} (${p.x}, ${p.y})${h.help_text ? ': ' + h.help_text : ''}`);
    } catch (e) { /* the instrument went away: the next state rebuilds the panel */ }
  }
  c.hoverBusy = false;
}

// ------------------------------------------------------------ the state

async function refreshInfo() {
  const info = await api('/api/info');
  const layout = (await api('/api/layout')).layout;
  store.set('layout', layout);
  store.set('info', info);
  panelVersion = info.panel_version;
  panelView.setKinds(info.facts.display_list.kinds);
  buildZoom(info.facts.zoom_steps);
  buildPanel();
  buildCalibrationChoice();
  buildVars();
  buildFailures();
}

// The zoom steps the workbench draws pictures at.
function buildZoom(steps) {
  const select = $('#zoom');
  if (select.dataset.steps === steps.join(',')) return;
  select.dataset.steps = steps.join(',');
  const chosen = Number(select.value) || store.get('zoom');
  select.replaceChildren(...steps.map(z => el('option', {value: String(z), text: `${Math.round(z * 100)} %`})));
  select.value = String(steps.includes(chosen) ? chosen : 1);
}

// A new panel (a module loaded, reloaded or gone): its info again.
let refreshing = false;
store.subscribe('state', async s => {
  if (s.panel_version === panelVersion || refreshing) return;
  refreshing = true;
  try {
    await refreshInfo();
    panelVersion = s.panel_version;
  } catch (e) {
    showError(e.message);
  } finally {
    refreshing = false;
  }
  store.touch('state');  // the cards just built show it
});

// A field for a number, sent with Enter or its button. What cannot be sent
// (garbage, a number beyond what a double holds such as 1e999) and what the
// workbench refuses (out of range) is marked in the field with the reason,
// until the field is edited or a value is accepted.
function numberField(attrs, sendValue) {
  const input = el('input', {type: 'text', inputmode: 'decimal', spellcheck: 'false', ...attrs});
  const reason = el('span', {class: 'field-error', role: 'alert'});
  const mark = text => {
    input.classList.toggle('bad', !!text);
    if (text) input.setAttribute('aria-invalid', 'true'); else input.removeAttribute('aria-invalid');
    input.setCustomValidity(text);
    setText(reason, text);
    reason.hidden = !text;
  };
  mark('');
  const send = async () => {
    const text = input.value.trim();
    if (text === '') return mark('');
    if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(text)) return mark(`"${text}" is not a number`);
    const value = Number(text);
    if (!Number.isFinite(value)) return mark(`${text} is beyond any number the workbench can hold`);
    try { await sendValue(value); mark(''); }
    catch (e) { mark(e.message); }
  };
  input.addEventListener('keydown', ev => { if (ev.key === 'Enter') send(); });
  input.addEventListener('input', () => mark(''));
  return {input, cell: el('td', {class: 'field'}, input, reason), send};
}

// Each simulation value: its raw value in the host's unit, the same in its
// engineering units (the host's catalogue gives them), and a field that
// takes a value in any of them.
function buildVars() {
  const body = $('#vars tbody');
  body.replaceChildren();
  varInputs.clear();
  for (const v of store.get('info').variables) {
    const current = el('td', {class: 'mono cur'});
    const shown = el('td', {class: 'mono eng'});
    const unit = el('select', {'data-unit-for': v.token, 'aria-label': `${v.name} unit`});
    const {input, cell, send: set} = numberField({'data-token': v.token, 'aria-label': v.name},
      value => api('/api/var', {token: v.token, value, unit: unit.value}));
    input.after(unit);
    cell.classList.add('set');
    current.title = `raw: ${v.unit}`;
    body.append(el('tr', {}, el('th', {title: `${v.name} (token ${v.token}), raw in ${v.unit}`}, v.label,
      el('div', {class: 'tok', text: v.name})), current, shown,
      cell, el('td', {class: 'buttons'}, el('button', {text: 'Set', onclick: set}),
        el('button', {class: 'plot', text: 'Plot', title: `Plot ${v.label} over time`, 'data-plot-var': v.token}))));
    varInputs.set(String(v.token), {v, current, shown, unit, metric: null});
  }
}

// The forms that apply while the host works in feet or in metres.
function showVar(row, value, metric) {
  const forms = metric ? row.v.metric_forms : row.v.forms;
  if (row.metric !== metric) {
    row.metric = metric;
    const chosen = row.unit.value;
    row.unit.replaceChildren(el('option', {value: 'raw', text: 'raw', title: row.v.unit}),
      ...forms.map(f => el('option', {value: f.unit, text: f.unit})));
    row.unit.value = forms.some(f => f.unit === chosen) ? chosen : 'raw';
  }
  setText(row.current, value === null ? 'nan' : String(+value.toFixed(4)));
  setText(row.shown, value === null ? '' : forms.map(f => {
    const x = value * f.per_raw;
    return `${+x.toFixed(Math.abs(x) >= 100 ? 1 : 3)}${f.unit === '°' ? '' : ' '}${f.unit}`;
  }).join(' · '));
}

// The failures the loaded instruments list: the host's name for each and
// what it does to them, from their own failure lists.
function buildFailures() {
  const box = $('#failures');
  box.replaceChildren();
  for (const key of store.get('info').failure_keys) {
    const cb = el('input', {type: 'checkbox', 'data-key': key});
    cb.addEventListener('change', () => change(`failure ${key}`, '/api/failure', {key, active: cb.checked}));
    const name = store.get('info').failure_names?.[key] ?? `failure ${key}`;
    const effects = store.get('info').failure_effects?.[key];
    box.append(el('label', {title: `failure key ${key}`}, cb, ` ${name}${effects ? `: ${effects}` : ''}`));
  }
}

function buildNamed(named) {
  const body = $('#named tbody');
  const names = named.map(n => n.name).join(',');
  if (body.dataset.names !== names) {
    body.dataset.names = names;
    body.replaceChildren();
    for (const n of named) {
      const range = n.min === undefined ? {} : {title: `${n.min} to ${n.max} ${n.unit}`};
      const {cell, send: write} = numberField({'data-named': n.name, 'aria-label': n.name, ...range},
        value => api('/api/named', {name: n.name, value}));
      body.append(el('tr', {'data-named': n.name}, el('th', {class: 'mono', text: n.name}),
        el('td', {class: 'mono cur'}), el('td', {text: n.unit ?? store.get('info').named_units?.[n.name] ?? ''}),
        cell, el('td', {}, el('button', {text: 'Write', 'data-write': n.name, onclick: write}))));
    }
    if (named.length === 0) body.append(el('tr', {}, el('td', {text: 'no named variable registered'})));
  }
  for (const n of named) {
    const row = body.querySelector(`tr[data-named="${n.name}"] .cur`);
    if (row) setText(row, n.value === null ? 'nan' : String(n.value));
  }
}

// The transport: play, time, seeking, speed.
let dragging = false;
store.subscribe('state', s => {
  if (current('play', s)) setText($('#play'), s.playing ? 'Pause' : 'Play');
  if (!dragging) setText($('#time'), s.scenario.duration > 0 ? `${s.time.toFixed(1)} s / ${s.scenario.duration.toFixed(1)} s`
                                                           : `${s.time.toFixed(1)} s`);
  const seeking = s.seek && s.seek.active;
  $('#seek').hidden = !seeking;
  if (seeking) {
    $('#seek-progress').value = s.seek.progress;
    setText($('#seek-text'), `seeking to ${s.seek.target.toFixed(1)} s: ${Math.floor(s.seek.progress * 100)} %`);
  }
  const slider = $('#time-slider');
  slider.max = Math.max(s.scenario.duration, s.time).toFixed(1);
  if (!dragging && !seeking && current('seek', s)) slider.value = s.time;
  if (document.activeElement !== $('#speed') && current('speed', s)) $('#speed').value = String(s.speed);
});

// The scenario: its name, how it stands, and why one was refused.
function showScenario() {
  const s = store.get('state');
  if (!s) return;
  setText($('#scenario-name'), s.scenario.name);
  setText($('#scenario-status'), s.scenario.error ? '(stopped)' : s.scenario.done ? '(finished)' : '');
  // A refused upload, a stopped flight, or a scenario file that changed and
  // was refused (the old flight goes on).
  setText($('#scenario-error'), [store.get('refusal'), s.scenario.error, s.files?.scenario_error].filter(Boolean).join(' · '));
}
store.subscribe('state', showScenario);
store.subscribe('refusal', showScenario);

// The switches: night lighting, the trace, failures.
store.subscribe('state', s => {
  if (current('night', s)) $('#night').checked = s.night;
  if (current('trace', s)) $('#trace-on').checked = s.trace_enabled;
  for (const [key, on] of Object.entries(s.failures)) {
    const cb = $(`#failures input[data-key="${key}"]`);
    if (cb && current(`failure ${key}`, s)) cb.checked = on;
  }
});

// Each instrument's card: status, what its face shows as its profile reads
// it, its faults, and its elements when open.
store.subscribe('state', s => {
  const faultsBy = {};
  for (const f of s.faults) faultsBy[f.gauge] = (faultsBy[f.gauge] || 0) + 1;
  for (const g of s.gauges) {
    const c = cards.get(g.name);
    if (!c) continue;
    const status = $('.status', c.card);
    setText(status, g.status + (g.reloads ? ` · reloaded ${g.reloads}×` : ''));
    status.className = 'status ' + g.status.replace(' ', '-');
    setText($('.readout', c.card), g.readout ?? '');
    const errors = [];
    if (g.error) errors.push(g.error);
    if (g.fault) errors.push(g.fault);
    let restart = $('button.restart', c.card);
    if (g.fault && !restart) {
      restart = el('button', {class: 'restart', text: 'Restart'});
      restart.addEventListener('click', () => api(`/api/gauges/${encodeURIComponent(g.name)}/restart`, {})
        .catch(e => showError(e.message)));
      $('.gauge-error', c.card).after(restart);
    } else if (!g.fault && restart) {
      restart.remove();
    }
    if (faultsBy[g.name]) errors.push(`${faultsBy[g.name]} fault(s): see Faults`);
    setText($('.gauge-error', c.card), errors.join('\n'));
    c.card.classList.toggle('faulty', errors.length > 0);
    const table = $('table.elements', c.card);
    if (table.parentElement.open) table.replaceChildren(...(g.elements || []).map(e => el('tr', {'data-path': e.path},
      el('td', {text: e.path}), el('td', {text: e.kind}),
      el('td', {class: 'mono', text: e.text !== undefined ? JSON.stringify(e.text) :
        e.value === undefined ? '' : e.value === null ? 'nan' : String(e.value)}),
      el('td', {text: e.hidden ? 'hidden' : ''}),
      el('td', {}, el('button', {class: 'plot', text: 'Plot', title: `Plot ${g.name} ${e.path} over time`,
                                 'data-plot-gauge': g.name, 'data-plot-path': e.path})))));
  }
});

// The simulation values, the radios' named variables and the receivers.
store.subscribe('state', s => {
  for (const [token, value] of Object.entries(s.vars)) {
    const row = varInputs.get(token);
    if (row) showVar(row, value, !!s.metric_units);
  }
  buildNamed(s.named);
  setText($('#rx-vor1'), s.receivers.vor1.toFixed(2));
  setText($('#rx-vor2'), s.receivers.vor2.toFixed(2));
  setText($('#rx-adf'), s.receivers.adf.toFixed(1));
});

// The key events the instruments sent, newest first (their own message on
// the stream, when a new one comes).
store.subscribe('keys', keys => {
  $('#events tbody').replaceChildren(...keys.slice().reverse().map(e => el('tr', {'data-event': e.event_hex},
    el('td', {class: 'mono', text: e.time.toFixed(1)}), el('td', {text: e.gauge}),
    el('td', {class: 'mono', text: e.event_hex}), el('td', {class: 'mono', text: e.value_hex}),
    el('td', {class: 'meaning', text: e.text}))));
});

// Faults and notes, newest first.
let faultsSeen = '', notesSeen = '';
store.subscribe('state', s => {
  const lastSeq = list => list.length ? `${s.run}:${list.length}:${list[list.length - 1].seq}` : `${s.run}:0`;
  if (lastSeq(s.faults) !== faultsSeen) {
    faultsSeen = lastSeq(s.faults);
    setText($('#fault-count'), s.faults.length ? `(${s.faults.length})` : '');
    $('#faults').replaceChildren(...s.faults.slice().reverse().map(f =>
      el('li', {text: `${f.time.toFixed(1)} s  ${f.gauge}: ${f.text}`})));
  }
  if (lastSeq(s.notes) !== notesSeen) {
    notesSeen = lastSeq(s.notes);
    $('#notes').replaceChildren(...s.notes.slice().reverse().map(n => el('li', {text: `${n.time.toFixed(1)} s  ${n.text}`})));
  }
});

// ------------------------------------------------------------ calibration

function buildCalibrationChoice() {
  const select = $('#calibration-gauge');
  const names = store.get('info').gauges.filter(g => g.loaded).map(g => g.name);
  if (select.dataset.names === names.join(',')) return;
  const chosen = select.value;
  select.dataset.names = names.join(',');
  select.replaceChildren(...names.map(n => el('option', {value: n, text: n})));
  if (names.includes(chosen)) select.value = chosen;
  if (!$('#calibration').hidden) showCalibration();
}

// Only the answer to the latest question is shown: opening the tab asks for
// the instrument chosen then, and choosing another at once must not be
// overwritten by that first, later answer.
let calibrationAsked = 0;

async function showCalibration() {
  const name = $('#calibration-gauge').value;
  const findings = $('#calibration-findings'), tables = $('#calibration-tables'), picture = $('#calibration-picture');
  if (!name) return;
  const asked = ++calibrationAsked;
  findings.replaceChildren(el('li', {class: 'ok', text: `measuring ${name}…`}));
  let c;
  try {
    c = await api(`/api/gauges/${encodeURIComponent(name)}/calibration`);
  } catch (e) {
    if (asked === calibrationAsked) findings.replaceChildren(el('li', {text: e.message}));
    return;
  }
  if (asked !== calibrationAsked) return;
  if (c.note) findings.replaceChildren(el('li', {class: 'ok', text: c.note}));
  else if (!c.findings.length)
    findings.replaceChildren(el('li', {class: 'ok', text: `Every needle within ${c.threshold.toFixed(2)}° of its marks.`}));
  else findings.replaceChildren(...c.findings.map(f => el('li', {text: f})));
  tables.replaceChildren(...c.needles.map(n => el('div', {'data-needle': n.element},
    el('h3', {text: `${n.name} (${n.element}, ${n.table ? 'scale table' : 'callback'})`}),
    el('table', {}, el('thead', {}, el('tr', {}, ...['where', 'value', 'needle °', 'mark °', 'deviation °', '']
      .map(t => el('th', {text: t})))),
      el('tbody', {}, ...n.rows.map(r => el('tr', {class: Math.abs(r.deviation) > c.threshold ? 'bad' : ''},
        el('td', {text: r.what}), el('td', {text: r.shown}), el('td', {class: 'mono', text: r.needle.toFixed(2)}),
        el('td', {class: 'mono', text: r.mark.toFixed(2)}),
        el('td', {class: 'mono', text: (r.deviation >= 0 ? '+' : '') + r.deviation.toFixed(2)}),
        el('td', {text: r.found ? '' : 'mark as stated'}))))))));
  picture.src = `/api/gauges/${encodeURIComponent(name)}/calibration.png?t=${Date.now()}`;
}

function showTab(tab) {
  for (const b of $$('#tabs .tab')) b.classList.toggle('active', b.dataset.tab === tab);
  $('main').hidden = tab !== 'panel';
  $('#calibration').hidden = tab !== 'calibration';
  if (tab === 'calibration') showCalibration();
  store.touch('view');
}

// ------------------------------------------------------------ controls

function wire() {
  for (const b of $$('#tabs .tab')) b.addEventListener('click', () => showTab(b.dataset.tab));
  $('#calibration-gauge').addEventListener('change', showCalibration);
  $('#message-close').addEventListener('click', () => clearError());
  $('#play').addEventListener('click', () => {
    const playing = $('#play').textContent !== 'Pause';  // what the button offers
    setText($('#play'), playing ? 'Pause' : 'Play');
    change('play', '/api/play', {playing});
  });
  $('#speed').addEventListener('change', ev => change('speed', '/api/speed', {speed: Number(ev.target.value)}));
  const slider = $('#time-slider');
  slider.addEventListener('input', () => { dragging = true; $('#time').textContent = `→ ${Number(slider.value).toFixed(1)} s`; });
  slider.addEventListener('change', async () => {
    await change('seek', '/api/seek', {time: Number(slider.value)});
    dragging = false;
  });
  $('#builtin').addEventListener('click', () => loadScenario({builtin: true}, 'flight.scn'));
  $('#scenario-file').addEventListener('change', async ev => {
    const file = ev.target.files[0];
    if (!file) return;
    await loadScenario({name: file.name, text: await file.text()}, file.name);
    ev.target.value = '';
  });
  $('#zoom').addEventListener('change', ev => {
    store.set('zoom', Number(ev.target.value));
    for (const c of cards.values()) sizeCanvas(c);
    layOut();
    worker?.postMessage({zoom: store.get('zoom')});
    panelView.setZoom(store.get('zoom'));
    store.touch('view');
  });
  $('#areas').addEventListener('change', ev => {
    const lists = drawsLists();
    store.set('areas', ev.target.checked);
    if (lists !== drawsLists() && store.get('info')) buildPanel();  // the areas come drawn in the workbench's pictures
    else worker?.postMessage({areas: store.get('areas')});
    store.touch('view');
  });
  $('#night').addEventListener('change', ev => change('night', '/api/night', {on: ev.target.checked}));
  $('#trace-on').addEventListener('change', ev => change('trace', '/api/trace', {enabled: ev.target.checked}));
}

// The panel as the workbench has it; the stream then brings everything else.
async function start() {
  for (;;) {
    try {
      await refreshInfo();
      clearError();
      break;
    } catch (e) {
      unreachable(`workbench not reachable: ${e.message}`);
      await sleep(1000);
    }
  }
  stream.on('open', reachable);
  stream.on('closed', text => unreachable(text));
  connect();
}

// For the tests and the browser's console only: no part of the page reads it.
globalThis.workbenchPage = Object.freeze({store, panel: panelView});

wire();
start();
