// The scenario's expectations on a timeline, and the problems of a
// scenario the workbench refused, each with its line.
import {$, el, setText, api, showError} from './util.js';
import {store} from './store.js';

const box = $('#expectations');
const expect = {run: -1, checked: -1, name: '', data: null, busy: false};

async function refresh(s) {
  if (expect.busy) return;
  expect.busy = true;
  try {
    expect.data = await api('/api/expectations');
    expect.run = s.run;
    expect.checked = s.scenario.expect_checked;
    expect.name = s.scenario.name;
    draw(s);
  } catch (e) { /* the next state asks again */ }
  expect.busy = false;
}

// Each expect line once, with its latest result in this run.
function draw(s) {
  const d = expect.data;
  box.hidden = d.expect.length === 0;
  const results = new Map();
  for (const r of d.results) results.set(r.line, r);
  const passed = d.results.filter(r => r.passed).length, failed = d.results.length - passed;
  const pending = Math.max(0, d.expect.length - results.size);
  const summary = d.expect.length ? `expect: ${passed} passed, ${failed} failed, ${pending} to come` : '';
  setText($('#expect-summary'), summary);
  $('#expect-summary').className = 'mono ' + (failed ? 'failed' : passed && !pending ? 'passed' : '');
  setText($('#expect-count'), d.expect.length ? `(${passed} ✓ ${failed} ✗ ${pending} …)` : '');
  const line = $('#expect-timeline');
  const end = Math.max(d.duration, s.time, 1e-9);
  line.replaceChildren(el('div', {class: 'now'}), ...d.expect.map(x => {
    const r = results.get(x.line);
    const state = r ? (r.passed ? 'passed' : 'failed') : 'pending';
    const mark = el('button', {class: `mark ${state}`, 'data-line': x.line,
      title: `line ${x.line} at ${x.time.toFixed(2)} s: ${x.command}${r && !r.passed ? '\n' + r.message : ''}`});
    mark.style.left = `${(x.time / end) * 100}%`;
    mark.addEventListener('click', () => api('/api/seek', {time: x.time}).catch(e => showError(e.message)));
    return mark;
  }));
  moveNow(s);
  $('#expect-list tbody').replaceChildren(...d.expect.map(x => {
    const r = results.get(x.line);
    const state = r ? (r.passed ? 'passed' : 'failed') : 'pending';
    return el('tr', {class: state, 'data-line': x.line},
      el('td', {class: 'mono', text: `line ${x.line}`}), el('td', {class: 'mono', text: `${x.time.toFixed(2)} s`}),
      el('td', {class: 'verdict', text: state === 'passed' ? '✓ passed' : state === 'failed' ? '✗ failed' : 'to come'}),
      el('td', {class: 'mono', text: x.command}),
      el('td', {class: 'why', text: r && !r.passed ? r.message.replace(/^[^:]*:\d+: /, '') : ''}));
  }));
}

function moveNow(s) {
  const now = $('#expect-timeline .now');
  if (!now || !expect.data) return;
  now.style.left = `${(s.time / Math.max(expect.data.duration, s.time, 1e-9)) * 100}%`;
}

store.subscribe('state', s => {
  if (s.run !== expect.run || s.scenario.expect_checked !== expect.checked || s.scenario.name !== expect.name) refresh(s);
  else moveNow(s);
});

// A refused scenario: each problem at its file and line, with the line's
// text (a problem of the file as a whole has no line).
store.subscribe('problems', d => {
  const section = $('#scenario-problems');
  const problems = d?.problems;
  if (!problems?.length) { section.hidden = true; return; }
  const lines = d.text.replace(/^\uFEFF/, '').split('\n');
  setText($('#problems-title'), `${d.name} was not loaded: ${problems.length} ${problems.length === 1 ? 'problem' : 'problems'}`);
  $('#scenario-problems tbody').replaceChildren(...problems.map(p => el('tr', {'data-line': p.line},
    el('td', {class: 'mono', text: p.line ? `${d.name}:${p.line}` : d.name}),
    el('td', {class: 'mono source', text: p.line ? (lines[p.line - 1] ?? '').trim() : ''}),
    el('td', {class: 'error', text: p.message}))));
  section.hidden = false;
});
$('#problems-close').addEventListener('click', () => { $('#scenario-problems').hidden = true; });
