// The end-to-end driver of what a session's page and the library say of its laps, in one start of
// the program. Reports what the pages showed.
//
//   ?step=best&files=<path,path>   or   ?step=best&ids=<session id,session id>
//       The files imported (or the sessions of the library); for each, its session's laps table
//       (each lap's time, role, whether it is marked "Best", its gap and what it says of a lap that
//       is not valid), its row's "Best lap" in the library and the dashboard's latest sessions' best
//       lap.

import { get } from '/assets/api.js';
import { doc, drive, go, open, params, shell, text, until } from './driver.js';

const byId = (id) => doc().getElementById(id);

// The laps table once its sector times are in, as the page shows it.
async function lapsShown(sessionId) {
  await go(`#/session/${sessionId}`);
  const table = await until('the laps table', () => (byId('laps')?.dataset.state === 'ready' ? byId('laps') : null), 20000);
  return Array.from(table.querySelectorAll('tbody tr'), (row) => ({
    lap: Number(row.dataset.lap),
    time: text(row.querySelector('td.time'))?.replace(/Best|Not valid.*$/g, '').trim(),
    best: Boolean(row.querySelector('td.time .badge')),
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
    sessions.push({ id, file: files[at] ?? null, outcome: result.outcome, laps: id ? await lapsShown(id) : [],
      library: id ? await libraryBest(id) : null, dashboard: latest?.best_lap_ms ?? null });
  }
  return { sessions };
}

drive(async () => {
  const steps = { best: bestStep };
  return steps[params.get('step')]();
});
