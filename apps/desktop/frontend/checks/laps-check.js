// The end-to-end driver of what a session's page and the library say of its laps, in one start of
// the program. Reports what the pages showed.
//
//   ?step=best&files=<path,path>   or   ?step=best&ids=<session id,session id>
//       The files imported (or the sessions of the library); for each, its session's laps table
//       (each lap's time, role, whether it is marked "Best" and why beside it, its gap and what it
//       says of a lap that is not valid, and why it names no best lap), its row's "Best lap" in the library and the dashboard's latest sessions' best
//       lap.
//   ?step=gates&bare=<id>&synced=<id>&base=&email=&password=
//       The session without a track (`bare`) signed out: two laps ticked, what "Compare chosen laps",
//       the theoretical best and the analysis buttons say before any click; signed in, the same, and
//       where "Choose the track" takes the focus; then the session the cloud holds (`synced`): its
//       session summary as shown.

import { get } from '/assets/api.js';
import { doc, drive, go, open, params, shell, signIn, text, texts, until } from './driver.js';

const byId = (id) => doc().getElementById(id);

// The laps table once its sector times are in, as the page shows it.
async function lapsShown(sessionId) {
  await go(`#/session/${sessionId}`);
  const table = await until('the laps table', () => (byId('laps')?.dataset.state === 'ready' ? byId('laps') : null), 20000);
  return Array.from(table.querySelectorAll('tbody tr'), (row) => ({
    lap: Number(row.dataset.lap),
    time: row.querySelector('td.time')?.firstChild?.textContent.trim(),
    best: Boolean(row.querySelector('td.time .badge[title="Best lap"]')),
    why: text(row.querySelector('.best-why')) ?? '',
    gap: text(row.cells[3]),
    invalid: text(row.querySelector('.lap-invalid')) ?? '',
    role: row.querySelector('select')?.value ?? null,
  }));
}

// The "Best lap" cell of the session's row in the library.
async function libraryBest(sessionId) {
  await go('#/library');
  const row = await until('the row', () => doc().querySelector(`#session-list[data-state="ready"] tr[data-session="${sessionId}"]`), 20000);
  return text(row.cells[8]);
}

async function bestStep() {
  await open('#/settings');
  const files = params.get('files')?.split(',') ?? [];
  const imported = files.length ? await shell.invoke('import_paths', { files })
    : params.get('ids').split(',').map((id) => ({ session_id: id, outcome: 'stored' }));
  const dashboard = await get('/dashboard');
  const sessions = [];
  for (const [at, result] of imported.entries()) {
    const id = result.session_id;
    const latest = (dashboard.latest_sessions ?? []).find((s) => s.session_id === id);
    const laps = id ? await lapsShown(id) : [];
    // Why the table names no best lap, when it says so.
    const note = text(byId('best-lap-note')) ?? '';
    sessions.push({ id, file: files[at] ?? null, outcome: result.outcome, laps, note,
      library: id ? await libraryBest(id) : null, dashboard: latest?.best_lap_ms ?? null });
  }
  return { sessions };
}

// What the session's page says, before any click, of what needs its track or a sign-in.
async function gatesShown(sessionId) {
  if (doc().defaultView.location.hash !== '#/library') await go('#/library');
  await go(`#/session/${sessionId}`);
  await until('the laps table', () => byId('laps')?.dataset.state === 'ready', 20000);
  for (const box of Array.from(doc().querySelectorAll('#laps tbody input[type="checkbox"]')).slice(0, 2)) if (!box.checked) box.click();
  const best = await until('the theoretical best', () => (byId('theoretical-best')?.dataset.state === 'ready' ? byId('theoretical-best') : null));
  const answer = byId('analysis-answer');
  const compare = byId('open-compare');
  return {
    compare: { tag: compare?.tagName ?? null, disabled: compare?.disabled ?? null, why: text(byId('compare-why')),
      link: byId('compare-why')?.querySelector('a')?.getAttribute('href') ?? null },
    theoreticalBest: text(best), bestLink: best.querySelector('a')?.getAttribute('href') ?? null,
    analysis: { off: Array.from(byId('analysis').querySelectorAll('button')).filter((b) => b.disabled).map((b) => text(b)),
      state: answer.dataset.state, text: text(answer), link: answer.querySelector('a.sign-in-link')?.getAttribute('href') ?? null,
      lapWhy: text(byId('analysis-lap-why')), lapWhyLink: byId('analysis-lap-why')?.querySelector('a')?.getAttribute('href') ?? null },
    chooseTrack: looksLikeAButton(byId('compare-why')?.querySelector('button.choose-track')),
  };
}

// Whether a control is drawn as one before the pointer comes to it: a ground or a border of its own.
function looksLikeAButton(control) {
  if (!control) return null;
  const style = doc().defaultView.getComputedStyle(control);
  const seen = (colour) => colour !== 'transparent' && !/rgba\(.*, 0\)$/.test(colour);
  return seen(style.backgroundColor) || (parseFloat(style.borderTopWidth) > 0 && seen(style.borderTopColor));
}

async function gatesStep(result) {
  await open('#/library');
  result.signedOut = await gatesShown(params.get('bare'));
  result.signedIn = await signIn();
  result.bare = await gatesShown(params.get('bare'));
  doc().querySelector('#compare-why button.choose-track').click();
  result.bare.focus = doc().activeElement?.id ?? null;
  await go('#/library');
  await go(`#/session/${params.get('synced')}`);
  const out = await until('the analysis', () => byId('analysis-answer'), 20000);
  byId('analysis-summary').click();
  await until('the summary', () => out.dataset.state === 'answered' || (out.dataset.state === 'refused' && !out.querySelector('.running')), 30000);
  result.summary = { state: out.dataset.state, facts: texts('#analysis-answer dt'), values: texts('#analysis-answer dd'), text: text(out) };
  return result;
}

drive(async () => {
  const steps = { best: bestStep, gates: () => gatesStep({}) };
  return steps[params.get('step')]();
});
