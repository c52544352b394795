// The workbench page: draws the panel from the server's pictures, passes
// clicks and settings to it, and shows what the instruments send.
'use strict';

const $ = (sel, root = document) => root.querySelector(sel);
const el = (tag, attrs = {}, ...children) => {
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

// Every request to /api carries the secret the server put into this page
// (the stream and the pictures carry it in the page's cookie).
const SECRET = {'X-Workbench-Secret': document.querySelector('meta[name="workbench-secret"]').content};

async function api(path, body) {
  const opts = body === undefined ? {headers: SECRET} : {
    method: 'POST', headers: {...SECRET, 'Content-Type': 'application/json'}, body: JSON.stringify(body)};
  const res = await fetch(path, opts);
  const data = await res.json().catch(() => ({}));
  if (!res.ok) {
    const error = new Error(data.error || `${res.status} ${res.statusText}`);
    error.data = data;  // e.g. a refused scenario's problems with their lines
    throw error;
  }
  return data;
}

// Errors show in a bar at the top of the page until dismissed or replaced.
function showError(message) {
  setText($('#message-text'), message);
  $('#message').hidden = false;
}
function clearError(message) {
  if (message === undefined || $('#message-text').textContent === message) $('#message').hidden = true;
}

// A scenario the workbench refuses shows why, each problem at its file and
// line, until the next scenario loads: the state that comes meanwhile
// (still the old scenario's) does not blank it.
async function loadScenario(body, name) {
  try {
    await api('/api/scenario', body);
    view.refusal = '';
    setText($('#scenario-error'), view.state?.scenario.error ?? '');
    document.dispatchEvent(new CustomEvent('wb-scenario-problems', {detail: null}));
    return true;
  } catch (e) {
    const problems = e.data?.problems?.length ? e.data.problems : [{line: 0, message: e.message}];
    view.refusal = `${name} was not loaded: ${problems.length === 1 ? 'see the problem below' : `${problems.length} problems, see below`}`;
    setText($('#scenario-error'), view.refusal);
    document.dispatchEvent(new CustomEvent('wb-scenario-problems', {detail: {name, text: body.text ?? '', problems}}));
    return false;
  }
}

// A switch the user has just changed keeps the user's value until a state
// asked for after the change was answered comes in: an answer already on
// its way must not flip it back.
const changes = new Map();  // control -> {inFlight, settledAt}
async function change(control, path, body) {
  const c = changes.get(control) || {inFlight: 0, settledAt: 0};
  changes.set(control, c);
  c.inFlight++;
  try {
    return await api(path, body);
  } catch (e) {
    showError(e.message);
  } finally {
    c.inFlight--;
    c.settledAt = Date.now();
  }
}
const current = (control, sentAt) => {
  const c = changes.get(control);
  return !c || (c.inFlight === 0 && sentAt > c.settledAt);
};

// The host's cursor numbers, as the page shows them.
// Pictures come as PNG unless ?format=bmp.
const FORMAT = new URLSearchParams(location.search).get('format') === 'bmp' ? 'bmp' : 'png';
// The page draws the panel itself from the workbench's display lists
// (panel.js), unless pictures are asked for (?format=png or bmp), the mouse
// areas are shown (the workbench draws them), the panel is laid out over a
// background, or the workbench does not stream to this page.
const PICTURES_ASKED = new URLSearchParams(location.search).has('format');
const drawsLists = () => !PICTURES_ASKED && !view.areas && !view.layout && !view.streamRefused;

const CURSOR_CSS = {raise: 'n-resize', lower: 's-resize', select: 'pointer'};

const view = {
  info: null, layout: null, state: null, panelVersion: -1, run: -1,
  zoom: 1, areas: false, cards: new Map(),
  fps: 0, worker: null,
  dragging: false, traceSeq: 0, lastEventSeq: 0, varInputs: new Map(),
};

// ------------------------------------------------------------ the panel

// The instrument's place on a laid-out panel (null without a layout).
const placeOf = name => view.layout?.gauges.find(p => p.name === name) ?? null;

// A laid-out panel: its size and background at the zoom, each instrument
// at its place.
function layOut() {
  if (!view.layout) return;
  const panel = $('#panel'), z = view.zoom;
  panel.style.width = `${Math.ceil(view.layout.width * z)}px`;
  panel.style.height = `${Math.ceil(view.layout.height * z)}px`;
  const bg = $('.layout-background', panel);
  if (bg) { bg.style.width = `${view.layout.width * z}px`; bg.style.height = 'auto'; }
  for (const c of view.cards.values()) {
    const p = placeOf(c.g.name);
    c.card.hidden = !p;
    if (!p) continue;
    c.card.style.left = `${p.x * z}px`;
    c.card.style.top = `${p.y * z}px`;
  }
}

// A title that only spells the module's name otherwise is not said twice.
const sameName = (a, b) => a.toLowerCase().replace(/[^a-z0-9]/g, '') === b.toLowerCase().replace(/[^a-z0-9]/g, '');

function buildPanel() {
  const panel = $('#panel');
  panel.replaceChildren();
  view.cards.clear();
  const lists = drawsLists();
  panelView.clear();
  panelView.setZoom(view.zoom);
  panel.classList.toggle('laid-out', !!view.layout);
  setText($('#layout-name'), view.layout ? `Layout ${view.layout.name}, ${view.layout.width} × ${view.layout.height} pixels` : '');
  if (view.layout) {
    panel.style.width = panel.style.height = '';
    if (view.layout.background) panel.append(el('img', {class: 'layout-background', src: '/api/layout/background.png', alt: ''}));
  }
  const offscreen = {};
  for (const g of view.info.gauges) {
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
    view.cards.set(g.name, c);
    sizeCanvas(c);
    if (g.loaded && lists) panelView.attach(g.name, canvas, g.width, g.height);
    else if (g.loaded) offscreen[g.name] = canvas.transferControlToOffscreen();
    canvas.addEventListener('mouseleave', () => setText($('#layout-help'), ''));
    canvas.addEventListener('click', ev => onClick(c, ev));
    canvas.addEventListener('mousemove', ev => onHover(c, ev));
    canvas.addEventListener('mouseleave', () => { canvas.style.cursor = 'default'; $('.help', card).textContent = ''; });
  }
  // The pictures are drawn by a worker, off this thread.
  if (!view.worker) {
    view.worker = new Worker('worker.js');
    view.worker.onmessage = ev => {
      const m = ev.data;
      if (m.error !== undefined) {
        view.unreachable = `workbench not reachable: ${m.error}`;
        showError(view.unreachable);
        return;
      }
      if (view.unreachable) { clearError(view.unreachable); view.unreachable = null; }
      if (m.state) onState(m.state, m.sentAt);
      if (m.trace) showTrace(m.trace);
      if (!m.lit) return;
      for (const [name, d] of Object.entries(m.lit)) {
        const c = view.cards.get(name);
        if (!c) continue;
        c.canvas.dataset.lit = d.lit;  // pixels drawn bright: the picture is there
        c.canvas.dataset.size = `${d.width}x${d.height}`;
      }
      // Paused, nothing moves: the counter says so instead of counting
      // redraws of a still picture.
      const paused = view.state && !view.state.playing;
      view.fps = paused ? 0 : m.fps;
      const f = $('#fps');
      setText(f, paused ? 'paused' : `${view.fps.toFixed(1)} fps`);
      f.dataset.fps = view.fps.toFixed(2);
    };
  }
  // Over a layout's background, what an instrument leaves pure black
  // (transparent in its images) shows the panel.
  view.worker.postMessage({reset: true, canvases: offscreen, zoom: view.zoom, areas: view.areas, format: FORMAT,
                           keyBlack: !!view.layout, picturesOff: lists, secret: SECRET}, Object.values(offscreen));
  layOut();
}

// The canvas's own pixels belong to its worker; the page sets its size on
// the screen.
function sizeCanvas(c) {
  const p = placeOf(c.g.name);
  const w = p ? p.width : c.g.width || 100, h = p ? p.height : c.g.height || 100;
  c.canvas.style.width = `${Math.ceil(w * view.zoom)}px`;
  c.canvas.style.height = `${Math.ceil(h * view.zoom)}px`;
}

function pixelOf(c, ev) {
  const r = c.canvas.getBoundingClientRect();
  return {
    x: Math.floor((ev.clientX - r.left) / r.width * c.g.width),
    y: Math.floor((ev.clientY - r.top) / r.height * c.g.height),
  };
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
      if (view.layout) setText($('#layout-help'), `${c.g.name} (${p.x}, ${p.y})${h.help_text ? ': ' + h.help_text : ''}`);
    } catch (e) { /* the instrument went away: the next state rebuilds the panel */ }
  }
  c.hoverBusy = false;
}

// The state comes with every panel answer of the worker.
async function onState(s, sentAt) {
  if (s.panel_version !== view.panelVersion) {
    if (view.refreshing) return;
    view.refreshing = true;
    try {
      await refreshInfo();
      view.panelVersion = s.panel_version;
    } catch (e) {
      showError(e.message);
    } finally {
      view.refreshing = false;
    }
  }
  showState(s, sentAt);
}

const sleep = ms => new Promise(r => setTimeout(r, ms));

// ------------------------------------------------------------ the state

async function refreshInfo() {
  view.info = await api('/api/info');
  view.layout = (await api('/api/layout')).layout;
  view.panelVersion = view.info.panel_version;
  buildPanel();
  buildCalibrationChoice();
  buildVars();
  buildFailures();
  document.dispatchEvent(new CustomEvent('wb-info', {detail: view.info}));
}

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
  view.varInputs.clear();
  for (const v of view.info.variables) {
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
    view.varInputs.set(String(v.token), {v, current, shown, unit, metric: null});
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
  for (const key of view.info.failure_keys) {
    const cb = el('input', {type: 'checkbox', 'data-key': key});
    cb.addEventListener('change', () => change(`failure ${key}`, '/api/failure', {key, active: cb.checked}));
    const name = view.info.failure_names?.[key] ?? `failure ${key}`;
    const effects = view.info.failure_effects?.[key];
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
        el('td', {class: 'mono cur'}), el('td', {text: n.unit ?? view.info.named_units?.[n.name] ?? ''}),
        cell, el('td', {}, el('button', {text: 'Write', 'data-write': n.name, onclick: write}))));
    }
    if (named.length === 0) body.append(el('tr', {}, el('td', {text: 'no named variable registered'})));
  }
  for (const n of named) {
    const row = body.querySelector(`tr[data-named="${n.name}"] .cur`);
    if (row) setText(row, n.value === null ? 'nan' : String(n.value));
  }
}

// Writes only what changed: every write costs the page a layout.
const setText = (e, text) => { text = String(text); if (e.textContent !== text) e.textContent = text; };

function showState(s, sentAt = Date.now()) {
  view.state = s;
  if (current('play', sentAt)) setText($('#play'), s.playing ? 'Pause' : 'Play');
  setText($('#time'), s.scenario.duration > 0 ? `${s.time.toFixed(1)} s / ${s.scenario.duration.toFixed(1)} s`
                                              : `${s.time.toFixed(1)} s`);
  const seeking = s.seek && s.seek.active;
  $('#seek').hidden = !seeking;
  if (seeking) {
    $('#seek-progress').value = s.seek.progress;
    setText($('#seek-text'), `seeking to ${s.seek.target.toFixed(1)} s: ${Math.floor(s.seek.progress * 100)} %`);
  }
  const slider = $('#time-slider');
  slider.max = Math.max(s.scenario.duration, s.time).toFixed(1);
  if (!view.dragging && !seeking && current('seek', sentAt)) slider.value = s.time;
  if (document.activeElement !== $('#speed') && current('speed', sentAt)) $('#speed').value = String(s.speed);
  setText($('#scenario-name'), s.scenario.name);
  setText($('#scenario-status'), s.scenario.error ? '(stopped)' : s.scenario.done ? '(finished)' : '');
  setText($('#scenario-error'), [view.refusal, s.scenario.error].filter(Boolean).join(' · '));
  if (current('night', sentAt)) $('#night').checked = s.night;
  if (current('trace', sentAt)) $('#trace-on').checked = s.trace_enabled;
  for (const [key, on] of Object.entries(s.failures)) {
    const cb = $(`#failures input[data-key="${key}"]`);
    if (cb && current(`failure ${key}`, sentAt)) cb.checked = on;
  }

  const faultsBy = {};
  for (const f of s.faults) faultsBy[f.gauge] = (faultsBy[f.gauge] || 0) + 1;
  for (const g of s.gauges) {
    const c = view.cards.get(g.name);
    if (!c) continue;
    const status = $('.status', c.card);
    setText(status, g.status + (g.reloads ? ` · reloaded ${g.reloads}×` : ''));
    status.className = 'status ' + g.status.replace(' ', '-');
    // What the face shows, as the instrument's profile reads it.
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

  for (const [token, value] of Object.entries(s.vars)) {
    const row = view.varInputs.get(token);
    if (row) showVar(row, value, !!s.metric_units);
  }
  buildNamed(s.named);
  setText($('#rx-vor1'), s.receivers.vor1.toFixed(2));
  setText($('#rx-vor2'), s.receivers.vor2.toFixed(2));
  setText($('#rx-adf'), s.receivers.adf.toFixed(1));

  const events = $('#events tbody');
  const latest = s.events.length ? s.events[s.events.length - 1].seq : 0;
  if (latest !== view.lastEventSeq || s.run !== view.run) {
    view.lastEventSeq = latest;
    events.replaceChildren(...s.events.slice().reverse().map(e => el('tr', {'data-event': e.event_hex},
      el('td', {class: 'mono', text: e.time.toFixed(1)}), el('td', {text: e.gauge}),
      el('td', {class: 'mono', text: e.event_hex}), el('td', {class: 'mono', text: e.value_hex}),
      el('td', {class: 'meaning', text: e.text}))));
  }
  const lastSeq = list => list.length ? `${s.run}:${list.length}:${list[list.length - 1].seq}` : `${s.run}:0`;
  if (lastSeq(s.faults) !== view.faultsSeen) {
    view.faultsSeen = lastSeq(s.faults);
    setText($('#fault-count'), s.faults.length ? `(${s.faults.length})` : '');
    $('#faults').replaceChildren(...s.faults.slice().reverse().map(f =>
      el('li', {text: `${f.time.toFixed(1)} s  ${f.gauge}: ${f.text}`})));
  }
  if (lastSeq(s.notes) !== view.notesSeen) {
    view.notesSeen = lastSeq(s.notes);
    $('#notes').replaceChildren(...s.notes.slice().reverse().map(n => el('li', {text: `${n.time.toFixed(1)} s  ${n.text}`})));
  }
  view.run = s.run;
  document.dispatchEvent(new CustomEvent('wb-state', {detail: s}));
}

// The trace view (trace.js) filters, pauses and searches what comes.
function showTrace(t) {
  document.dispatchEvent(new CustomEvent('wb-trace', {detail: t}));
}

// ------------------------------------------------------------ controls

// ------------------------------------------------------------ calibration

function buildCalibrationChoice() {
  const select = $('#calibration-gauge');
  const names = view.info.gauges.filter(g => g.loaded).map(g => g.name);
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
  for (const b of document.querySelectorAll('#tabs .tab')) b.classList.toggle('active', b.dataset.tab === tab);
  $('main').hidden = tab !== 'panel';
  $('#calibration').hidden = tab !== 'calibration';
  if (tab === 'calibration') showCalibration();
  document.dispatchEvent(new CustomEvent('wb-view'));
}

function wire() {
  for (const b of document.querySelectorAll('#tabs .tab')) b.addEventListener('click', () => showTab(b.dataset.tab));
  $('#calibration-gauge').addEventListener('change', showCalibration);
  $('#message-close').addEventListener('click', () => clearError());
  $('#play').addEventListener('click', () => {
    const playing = $('#play').textContent !== 'Pause';  // what the button offers
    setText($('#play'), playing ? 'Pause' : 'Play');
    change('play', '/api/play', {playing});
  });
  $('#speed').addEventListener('change', ev => change('speed', '/api/speed', {speed: Number(ev.target.value)}));
  const slider = $('#time-slider');
  slider.addEventListener('input', () => { view.dragging = true; $('#time').textContent = `→ ${Number(slider.value).toFixed(1)} s`; });
  slider.addEventListener('change', async () => {
    await change('seek', '/api/seek', {time: Number(slider.value)});
    view.dragging = false;
  });
  $('#builtin').addEventListener('click', () => loadScenario({builtin: true}, 'flight.scn'));
  $('#scenario-file').addEventListener('change', async ev => {
    const file = ev.target.files[0];
    if (!file) return;
    await loadScenario({name: file.name, text: await file.text()}, file.name);
    ev.target.value = '';
  });
  $('#zoom').addEventListener('change', ev => {
    view.zoom = Number(ev.target.value);
    for (const c of view.cards.values()) sizeCanvas(c);
    layOut();
    view.worker?.postMessage({zoom: view.zoom});
    panelView.setZoom(view.zoom);
    document.dispatchEvent(new CustomEvent('wb-view'));
  });
  $('#areas').addEventListener('change', ev => {
    const lists = drawsLists();
    view.areas = ev.target.checked;
    if (lists !== drawsLists() && view.info) buildPanel();  // the areas come drawn in the workbench's pictures
    else view.worker?.postMessage({areas: view.areas});
    document.dispatchEvent(new CustomEvent('wb-view'));
  });
  $('#night').addEventListener('change', ev => change('night', '/api/night', {on: ev.target.checked}));
  $('#trace-on').addEventListener('change', ev => change('trace', '/api/trace', {enabled: ev.target.checked}));
}

// The panel as the workbench has it; the worker then brings everything else.
async function start() {
  for (;;) {
    try {
      await refreshInfo();
      clearError();
      return;
    } catch (e) {
      showError(`workbench not reachable: ${e.message}`);
      await sleep(1000);
    }
  }
}

panelView.onFrame = fps => {
  // Paused, nothing moves: the counter says so instead of counting redraws.
  const paused = view.state && !view.state.playing;
  view.fps = paused ? 0 : fps;
  const f = $('#fps');
  setText(f, paused ? 'paused' : `${fps.toFixed(1)} fps`);
  f.dataset.fps = view.fps.toFixed(2);
};
panelView.onFail = () => {
  view.streamRefused = true;
  if (view.info) buildPanel();
};

wire();
start();
