// The host's trace: the newest lines, filtered by instrument, by routine
// and by a search, held still while paused.
'use strict';

(() => {
  const KEEP = 3000;  // lines the page keeps (the server keeps more)
  const ROUTINES = ['query', 'install', 'initialize', 'update', 'generate', 'draw', 'kill', 'click'];
  const lines = [];       // {gauge, routine, text}
  let shown = [];         // those that pass the filter: the newest KEEP of them
  const routineOf = new Map();  // gauge -> routine its trace is in
  let seq = 0, held = 0;
  const pre = $('#trace');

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

  // A new filter looks through the lines kept; from then on, matching
  // lines gather as they come (up to KEEP of them), so a rare line found
  // by a search stays in view while the rest of the trace streams past.
  function refilter() {
    const f = filter();
    shown = lines.filter(l => matches(l, f));
    render();
  }

  function render() {
    const f = filter();
    const text = shown.map(l => l.text).join('\n');
    pre.replaceChildren(document.createTextNode(text ? text + '\n' : ''));
    held = 0;
    status(f);
    if ($('#trace-follow').checked) pre.scrollTop = pre.scrollHeight;
  }

  document.addEventListener('wb-trace', ev => {
    const t = ev.detail;
    if (seq && t.first > seq + 1) lines.push({gauge: '', routine: '', text: `… ${t.first - seq - 1} lines not shown …`});
    seq = t.next;
    if (!t.lines.length) return;
    const added = t.lines.map(parse);
    lines.push(...added);
    lines.splice(0, Math.max(0, lines.length - KEEP));
    const f = filter();
    const matching = added.filter(l => matches(l, f));
    shown.push(...matching);
    const dropped = Math.max(0, shown.length - KEEP);
    shown.splice(0, dropped);
    if ($('#trace-pause').checked) {
      held += matching.length;
      status(f);
      return;
    }
    const text = matching.map(l => l.text).join('\n');
    if (dropped > 0 && pre.childNodes.length > 40) { render(); return; }  // keep the view bounded
    if (text) pre.append(document.createTextNode(text + '\n'));
    status(f);
    if ($('#trace-follow').checked) pre.scrollTop = pre.scrollHeight;
  });

  document.addEventListener('wb-info', ev => {
    const select = $('#trace-gauge');
    const names = ev.detail.gauges.map(g => g.name);
    if (select.dataset.names === names.join(',')) return;
    select.dataset.names = names.join(',');
    const chosen = select.value;
    select.replaceChildren(el('option', {value: '', text: 'all'}), ...names.map(n => el('option', {value: n, text: n})));
    if (names.includes(chosen)) select.value = chosen;
  });

  for (const id of ['#trace-gauge', '#trace-routine']) $(id).addEventListener('change', refilter);
  $('#trace-search').addEventListener('input', refilter);
  $('#trace-pause').addEventListener('change', render);
  $('#trace-clear').addEventListener('click', () => { lines.length = 0; shown = []; render(); });
})();
