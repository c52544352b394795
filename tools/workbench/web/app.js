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

async function api(path, body) {
  const opts = body === undefined ? {} : {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)};
  const res = await fetch(path, opts);
  const data = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error(data.error || `${res.status} ${res.statusText}`);
  return data;
}

// The host's cursor numbers, as the page shows them.
// Pictures come as PNG (a tenth of the bytes to move) unless ?format=bmp.
const FORMAT = new URLSearchParams(location.search).get('format') === 'bmp' ? 'bmp' : 'png';

const CURSOR_CSS = {raise: 'n-resize', lower: 's-resize', select: 'pointer'};

// What each instrument's elements mean to a person reading the panel.
const SOURCE_LABELS = [['РСБН 1', 'VOR 1', 'АРК 1'], ['РСБН 2', 'VOR 2', 'АРК 2']];
const fmt = (v, d = 1) => (v === undefined || v === null) ? '–' : Number(v).toFixed(d);
const READOUTS = {
  'ZT.KV-001': e => `Long hand ${fmt(e['root/0']?.value)}°, short hand ${fmt(e['root/0/0']?.value)}°`,
  'VAZO_HOEHE_FEIN': e => `Setting window: ${(e['root/0/0']?.text ?? '').trim()}\n` +
    `Pointer ${fmt(e['root/0/0/0']?.value, 0)}°, card ${fmt(e['root/0']?.value, 3)}°`,
  'pyr.bkv-3': e => {
    const label = (p, i) => { const v = e[p]?.value; return v === undefined ? '–' : (SOURCE_LABELS[i][v] ?? `image ${v}`); };
    return `Pointer 1 source: ${label('root/1', 0)}\nPointer 2 source: ${label('root/2', 1)}\n` +
      `Card ${fmt(e['root/0']?.value)}°, pointer 1 ${fmt(e['root/0/0/0/0/0']?.value)}°, pointer 2 ${fmt(e['root/0/0/0/0']?.value)}°`;
  },
  'Qx.Morvane.Radalt': e => `Height ${fmt(e['root/0']?.value)} m, decision height ${fmt(e['root/0/0']?.value)} m\n` +
    `Flag ${e['root/0/0/0']?.hidden ? 'hidden' : 'shown'}`,
  'Qx.Morvane.Rpm': e => {
    const pct = v => v === undefined ? '–' : (v * 110 / 16384).toFixed(1);
    return `Left ${pct(e['root/0']?.value)} %, right ${pct(e['root/0/0']?.value)} %`;
  },
  'VAZO_DUAL_DME': e => {
    const t = p => `[${e[p]?.text ?? ''}]`;
    return `DME 1 ${t('root/0')} NM ${t('root/1')} KT ${t('root/2')} MIN\n` +
      `DME 2 ${t('root/3')} NM ${t('root/4')} KT ${t('root/5')} MIN`;
  },
};

const view = {
  info: null, state: null, panelVersion: -1, run: -1,
  zoom: 1, areas: false, cards: new Map(),
  frames: 0, fps: 0, fpsStamp: performance.now(),
  dragging: false, traceSeq: 0, lastEventSeq: 0, varInputs: new Map(),
};

// ------------------------------------------------------------ the panel

function buildPanel() {
  const panel = $('#panel');
  panel.replaceChildren();
  view.cards.clear();
  for (const g of view.info.gauges) {
    const canvas = el('canvas', {'data-gauge': g.name});
    const card = el('div', {class: 'gauge', 'data-gauge': g.name},
      el('div', {class: 'title'}, el('b', {text: g.title || g.name}),
        el('span', {class: 'name', text: g.name + (g.size_mm ? ` · ${g.size_mm} mm` : '')}),
        el('span', {class: 'status', text: g.loaded ? '' : 'not loaded'})),
      canvas,
      el('div', {class: 'help'}),
      el('div', {class: 'readout'}),
      el('div', {class: 'gauge-error'}),
      el('details', {}, el('summary', {text: 'elements'}), el('table', {class: 'elements'})));
    panel.append(card);
    const c = {g, card, canvas, ctx: canvas.getContext('2d'), hoverBusy: false, hoverNext: null};
    view.cards.set(g.name, c);
    sizeCanvas(c);
    canvas.addEventListener('click', ev => onClick(c, ev));
    canvas.addEventListener('mousemove', ev => onHover(c, ev));
    canvas.addEventListener('mouseleave', () => { canvas.style.cursor = 'default'; $('.help', card).textContent = ''; });
  }
}

function sizeCanvas(c) {
  const w = c.g.width || 100, h = c.g.height || 100;
  c.canvas.width = Math.max(1, Math.ceil(w * view.zoom));
  c.canvas.height = Math.max(1, Math.ceil(h * view.zoom));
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
      $('.help', c.card).textContent = h.help_text ? `${h.help_text}` : '';
    } catch (e) { /* the instrument went away: the next state rebuilds the panel */ }
  }
  c.hoverBusy = false;
}

// The panel comes in one answer per frame (see /api/panel in the server):
// the pictures that changed since the versions the page has, and about ten
// times a second the state as well. The loop runs as fast as the server
// answers, at most once per display frame.
async function frameLoop() {
  let stateStamp = 0;
  for (;;) {
    const want = `${view.zoom}|${view.areas}`;
    const have = [...view.cards.values()].filter(c => c.want === want && c.version)
      .map(c => `${c.g.name}:${c.version}`).join(',');
    const withState = performance.now() - stateStamp >= 100;
    let head, buffer;
    try {
      const res = await fetch(`/api/panel?scale=${view.zoom}&overlay=${view.areas ? 1 : 0}&format=${FORMAT}` +
                              `&have=${encodeURIComponent(have)}&state=${withState ? 1 : 0}`, {cache: 'no-store'});
      if (!res.ok) throw new Error(`${res.status}`);
      buffer = await res.arrayBuffer();
      const length = new DataView(buffer).getUint32(0, true);
      head = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
      buffer = buffer.slice(4 + length);
    } catch (e) {
      $('#scenario-error').textContent = 'workbench not reachable: ' + e.message;
      await sleep(500);
      continue;
    }
    if (head.state) {
      stateStamp = performance.now();
      if (head.state.panel_version !== view.panelVersion) {
        view.panelVersion = head.state.panel_version;
        await refreshInfo();
        continue;
      }
      showState(head.state);
    }
    const drawn = await Promise.all(head.pictures.map(async p => {
      const c = view.cards.get(p.gauge);
      if (!c || p.length === undefined) return null;
      const img = await createImageBitmap(new Blob([buffer.slice(p.offset, p.offset + p.length)], {type: p.type}));
      return {c, img, version: p.version};
    }));
    await new Promise(r => requestAnimationFrame(r));
    for (const d of drawn) {
      if (!d) continue;
      const {c, img} = d;
      // Loops run side by side; never draw an older picture over a newer one.
      if (c.want === want && d.version <= (c.version || 0)) { img.close(); continue; }
      if (c.canvas.width !== img.width || c.canvas.height !== img.height) {
        c.canvas.width = img.width; c.canvas.height = img.height;
      }
      c.ctx.drawImage(img, 0, 0);
      img.close();
      c.version = d.version;
      c.want = want;
    }
    // A panel frame: every instrument now shows a newer cycle of the host.
    countFrame(head.cycle);
  }
}

function countFrame(cycle) {
  if (cycle > (view.lastCycle || 0)) {
    view.lastCycle = cycle;
    view.frames++;
  }
  {
    const now = performance.now();
    if (now - view.fpsStamp >= 1000) {
      view.fps = view.frames * 1000 / (now - view.fpsStamp);
      view.frames = 0; view.fpsStamp = now;
      const f = $('#fps');
      f.textContent = `${view.fps.toFixed(1)} fps`;
      f.dataset.fps = view.fps.toFixed(2);
    }
  }
}

const sleep = ms => new Promise(r => setTimeout(r, ms));

// ------------------------------------------------------------ the state

async function refreshInfo() {
  view.info = await api('/api/info');
  buildPanel();
  buildVars();
  buildFailures();
}

function buildVars() {
  const body = $('#vars tbody');
  body.replaceChildren();
  view.varInputs.clear();
  for (const v of view.info.variables) {
    const current = el('td', {class: 'mono cur'});
    const input = el('input', {type: 'number', step: 'any', 'data-token': v.token, 'aria-label': v.name});
    const set = async () => {
      if (input.value === '') return;
      try { await api('/api/var', {token: v.token, value: Number(input.value)}); input.classList.remove('bad'); }
      catch (e) { alert(e.message); }
    };
    input.addEventListener('keydown', ev => { if (ev.key === 'Enter') set(); });
    body.append(el('tr', {}, el('th', {text: v.label, title: `${v.name} (token ${v.token})`}),
      el('td', {class: 'tok', text: v.name}), current, el('td', {class: 'unit', text: v.unit}),
      el('td', {}, input), el('td', {}, el('button', {text: 'Set', onclick: set}))));
    view.varInputs.set(String(v.token), current);
  }
}

function buildFailures() {
  const box = $('#failures');
  box.replaceChildren();
  for (const key of view.info.failure_keys) {
    const cb = el('input', {type: 'checkbox', 'data-key': key});
    cb.addEventListener('change', () => api('/api/failure', {key, active: cb.checked}).catch(e => alert(e.message)));
    box.append(el('label', {}, cb, ` failure ${key}`));
  }
}

function buildNamed(named) {
  const body = $('#named tbody');
  const names = named.map(n => n.name).join(',');
  if (body.dataset.names !== names) {
    body.dataset.names = names;
    body.replaceChildren();
    for (const n of named) {
      const input = el('input', {type: 'number', step: 'any', 'data-named': n.name, 'aria-label': n.name});
      const write = async () => {
        if (input.value === '') return;
        try { await api('/api/named', {name: n.name, value: Number(input.value)}); }
        catch (e) { alert(e.message); }
      };
      input.addEventListener('keydown', ev => { if (ev.key === 'Enter') write(); });
      body.append(el('tr', {'data-named': n.name}, el('th', {class: 'mono', text: n.name}),
        el('td', {class: 'mono cur'}), el('td', {text: n.name.startsWith('ADF') ? 'kHz' : 'MHz'}),
        el('td', {}, input), el('td', {}, el('button', {text: 'Write', 'data-write': n.name, onclick: write}))));
    }
    if (named.length === 0) body.append(el('tr', {}, el('td', {text: 'no named variable registered'})));
  }
  for (const n of named) {
    const row = body.querySelector(`tr[data-named="${n.name}"] .cur`);
    if (row) row.textContent = n.value === null ? 'nan' : String(n.value);
  }
}

function showState(s) {
  view.state = s;
  $('#play').textContent = s.playing ? 'Pause' : 'Play';
  $('#time').textContent = `${s.time.toFixed(1)} s / ${s.scenario.duration.toFixed(0)} s`;
  const slider = $('#time-slider');
  slider.max = Math.max(s.scenario.duration, s.time).toFixed(1);
  if (!view.dragging) slider.value = s.time;
  if (document.activeElement !== $('#speed')) $('#speed').value = String(s.speed);
  $('#scenario-name').textContent = s.scenario.name;
  $('#scenario-status').textContent = s.scenario.error ? '(stopped)' : s.scenario.done ? '(finished)' : '';
  $('#scenario-error').textContent = s.scenario.error;
  $('#night').checked = s.night;
  $('#trace-on').checked = s.trace_enabled;
  for (const [key, on] of Object.entries(s.failures)) {
    const cb = $(`#failures input[data-key="${key}"]`);
    if (cb) cb.checked = on;
  }

  const faultsBy = {};
  for (const f of s.faults) faultsBy[f.gauge] = (faultsBy[f.gauge] || 0) + 1;
  for (const g of s.gauges) {
    const c = view.cards.get(g.name);
    if (!c) continue;
    const status = $('.status', c.card);
    status.textContent = g.status + (g.reloads ? ` · reloaded ${g.reloads}×` : '');
    status.className = 'status ' + g.status.replace(' ', '-');
    const byPath = {};
    for (const e of g.elements || []) byPath[e.path] = e;
    const readout = READOUTS[g.name];
    $('.readout', c.card).textContent = readout && g.elements ? readout(byPath) : '';
    const errors = [];
    if (g.error) errors.push(g.error);
    if (faultsBy[g.name]) errors.push(`${faultsBy[g.name]} fault(s): see Faults`);
    $('.gauge-error', c.card).textContent = errors.join('\n');
    c.card.classList.toggle('faulty', errors.length > 0);
    const table = $('table.elements', c.card);
    if (table.parentElement.open) table.replaceChildren(...(g.elements || []).map(e => el('tr', {'data-path': e.path},
      el('td', {text: e.path}), el('td', {text: e.kind}),
      el('td', {class: 'mono', text: e.text !== undefined ? JSON.stringify(e.text) :
        e.value === undefined ? '' : e.value === null ? 'nan' : String(e.value)}),
      el('td', {text: e.hidden ? 'hidden' : ''}))));
  }

  for (const [token, value] of Object.entries(s.vars)) {
    const cell = view.varInputs.get(token);
    if (cell) cell.textContent = value === null ? 'nan' : String(+value.toFixed(4));
  }
  buildNamed(s.named);
  $('#rx-vor1').textContent = s.receivers.vor1.toFixed(2);
  $('#rx-vor2').textContent = s.receivers.vor2.toFixed(2);
  $('#rx-adf').textContent = s.receivers.adf.toFixed(1);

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
    $('#fault-count').textContent = s.faults.length ? `(${s.faults.length})` : '';
    $('#faults').replaceChildren(...s.faults.slice().reverse().map(f =>
      el('li', {text: `${f.time.toFixed(1)} s  ${f.gauge}: ${f.text}`})));
  }
  if (lastSeq(s.notes) !== view.notesSeen) {
    view.notesSeen = lastSeq(s.notes);
    $('#notes').replaceChildren(...s.notes.slice().reverse().map(n => el('li', {text: `${n.time.toFixed(1)} s  ${n.text}`})));
  }
  view.run = s.run;
}

// The trace view keeps the newest lines in blocks of text, one per answer,
// and drops whole blocks from the top.
const TRACE_KEEP = 3000;
async function traceLoop() {
  const pre = $('#trace');
  let shown = 0;
  for (;;) {
    try {
      const t = await api(`/api/trace?since=${view.traceSeq}&max=400`);
      if (t.lines.length) {
        const skipped = view.traceSeq && t.first > view.traceSeq + 1 ? `… ${t.first - view.traceSeq - 1} lines not shown …\n` : '';
        const block = document.createTextNode(skipped + t.lines.join('\n') + '\n');
        block.lineCount = t.lines.length;
        pre.append(block);
        shown += t.lines.length;
        while (shown > TRACE_KEEP && pre.firstChild && pre.firstChild !== block) {
          shown -= pre.firstChild.lineCount || 0;
          pre.firstChild.remove();
        }
        if ($('#trace-follow').checked) pre.scrollTop = pre.scrollHeight;
      }
      view.traceSeq = t.next;
    } catch (e) { /* shown by the state loop */ }
    await sleep(300);
  }
}

// ------------------------------------------------------------ controls

function wire() {
  $('#play').addEventListener('click', () => api('/api/play', {playing: !view.state?.playing}).catch(e => alert(e.message)));
  $('#speed').addEventListener('change', ev => api('/api/speed', {speed: Number(ev.target.value)}).catch(e => alert(e.message)));
  const slider = $('#time-slider');
  slider.addEventListener('input', () => { view.dragging = true; $('#time').textContent = `→ ${Number(slider.value).toFixed(1)} s`; });
  slider.addEventListener('change', async () => {
    try { await api('/api/seek', {time: Number(slider.value)}); }
    catch (e) { alert(e.message); }
    view.dragging = false;
  });
  $('#builtin').addEventListener('click', () => api('/api/scenario', {builtin: true}).catch(e => alert(e.message)));
  $('#scenario-file').addEventListener('change', async ev => {
    const file = ev.target.files[0];
    if (!file) return;
    try {
      await api('/api/scenario', {name: file.name, text: await file.text()});
      $('#scenario-error').textContent = '';
    } catch (e) {
      $('#scenario-error').textContent = e.message;
    }
    ev.target.value = '';
  });
  $('#zoom').addEventListener('change', ev => {
    view.zoom = Number(ev.target.value);
    for (const c of view.cards.values()) sizeCanvas(c);
  });
  $('#areas').addEventListener('change', ev => { view.areas = ev.target.checked; });
  $('#night').addEventListener('change', ev => api('/api/night', {on: ev.target.checked}).catch(e => alert(e.message)));
  $('#trace-on').addEventListener('change', ev => api('/api/trace', {enabled: ev.target.checked}).catch(e => alert(e.message)));
  $('#trace-clear').addEventListener('click', () => { $('#trace').replaceChildren(); });
}

wire();
// Several requests in flight, so that the time a request spends on its way
// does not limit the frame rate: one is answered while others are drawn.
const LOOPS = Number(new URLSearchParams(location.search).get('loops')) || 2;
for (let i = 0; i < LOOPS; i++) setTimeout(frameLoop, i * 15);
traceLoop();
