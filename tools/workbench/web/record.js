// Recording what the user does on the panel as a scenario: started and
// stopped here, kept by the workbench, saved as a file or flown again.
import {$, el, setText, SECRET, change, changing, showError, loadScenario} from './util.js';
import {store} from './store.js';

const button = $('#record');
let active = false, actions = 0;

async function recording() {
  const res = await fetch('/api/recording', {headers: SECRET});
  if (!res.ok) throw new Error(`the recording could not be read (${res.status})`);
  return res.text();
}

button.addEventListener('click', async () => {
  await change('record', '/api/record', {on: !active});
});
$('#record-save').addEventListener('click', async () => {
  try {
    const text = await recording();
    const a = el('a', {href: URL.createObjectURL(new Blob([text], {type: 'text/plain'})),
                       download: `recording-${new Date().toISOString().slice(0, 19).replace(/[:T]/g, '-')}.scn`});
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  } catch (e) { showError(e.message); }
});
// Replay flies the recording: the workbench stops it, loads it as the
// scenario and plays it from its start, in one step (its text is fetched
// only to show a refusal's lines).
$('#record-replay').addEventListener('click', async () => {
  try {
    const text = await recording();
    if (await loadScenario({}, 'recording.scn', '/api/replay', text)) setText($('#play'), 'Pause');
  } catch (e) { showError(e.message); }
});

store.subscribe('state', s => {
  const r = s.recording;
  if (!r || changing('record')) return;
  active = r.active;
  actions = r.actions;
  setText(button, active ? `■ Stop recording (${actions})` : '● Record');
  button.classList.toggle('recording', active);
  button.dataset.actions = actions;
  $('#record-save').disabled = $('#record-replay').disabled = !active && actions === 0 && !button.dataset.used;
  if (active) button.dataset.used = '1';
});
