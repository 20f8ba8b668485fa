// The library page's pure parts: the session-list query it asks for, the paging it shows, each
// session's video in words, and the summary of an import's answer.

import { count, grouped, parseDayText, sessionWhen } from './format.js';

export const SORT_KEYS = ['date', 'track', 'pilot', 'vehicle', 'weather', 'uploaded'];
export const PER_PAGE = 50;

// The query string of GET /sessions for the page's state. Only what the person chose goes into
// it, so that the back end's defaults hold for the rest; the back end refuses a key given twice.
export function sessionListQuery(state) {
  const query = new URLSearchParams();
  const put = (key, value) => {
    if (value !== undefined && value !== null && String(value).trim() !== '') query.set(key, String(value).trim());
  };
  if (state.sortBy && state.sortBy !== 'date') put('sort_by', state.sortBy);
  if (state.sortDir === 'asc') put('sort_dir', 'asc');
  put('track_name', state.trackName);
  put('driver_id', state.driverId);
  put('session_type', state.sessionType);
  put('class', state.kartClass);
  // A date filter counts once it is a whole day in the account's date format; while it is being
  // typed the list stays unfiltered.
  put('date_from', parseDayText(state.dateFrom));
  put('date_to', parseDayText(state.dateTo));
  if (state.includeArchived) put('include_archived', 'true');
  if (state.page && state.page > 1) put('page', state.page);
  put('per_page', state.perPage ?? PER_PAGE);
  return query.toString();
}

// "Sessions 51–100 of 230" from the page's pagination answer; "No sessions" when none match.
export function pageSummary(pagination) {
  if (!pagination || !pagination.total) return 'No sessions';
  const first = (pagination.page - 1) * pagination.per_page + 1;
  const last = Math.min(pagination.total, pagination.page * pagination.per_page);
  if (first > pagination.total) return `No sessions on this page (${grouped(pagination.total)} in all)`;
  return `Sessions ${grouped(first)}\u2013${grouped(last)} of ${grouped(pagination.total)}`;
}

// The page a typed number names, its digits grouped or not ("12", "1,000"); null when it names none
// of the pages 1 to `pages`.
export function pageNumber(typed, pages) {
  const digits = String(typed ?? '').trim().replace(/(?<=\d)[,\s](?=\d{3}\b)/g, '');
  if (!/^\d+$/.test(digits)) return null;
  const page = Number(digits);
  return page >= 1 && page <= pages ? page : null;
}

// The answer of import_paths in counts, with each failed file and its sentence.
export function importSummary(results) {
  const summary = { imported: 0, duplicate: 0, failed: 0, failures: [], sessionIds: [] };
  for (const result of results ?? []) {
    if (result.outcome === 'imported') summary.imported += 1;
    else if (result.outcome === 'duplicate') summary.duplicate += 1;
    else {
      summary.failed += 1;
      summary.failures.push({ path: result.path, error: result.error ?? 'The file could not be imported.' });
    }
    if (result.session_id) summary.sessionIds.push(result.session_id);
  }
  return summary;
}

// The duplicates of an import's answer: each file with the session it duplicates.
export function duplicatesOf(results) {
  return (results ?? []).filter((r) => r.outcome === 'duplicate' && r.session_id)
    .map((r) => ({ path: r.path, sessionId: r.session_id }));
}

// Where a batch of files stands while it is imported: "Importing file 3 of 12: lap.xrk…".
export function batchProgress(done, total, path) {
  return `Importing file ${Math.min(done + 1, total)} of ${total}: ${fileName(path)}\u2026`;
}

// The end of a batch in words: its counts, and how many files a stop left out.
export function batchOutcome(summary, left = 0) {
  const counts = `${summary.imported} imported, ${summary.duplicate} already in the library, ${summary.failed} failed`;
  return left > 0 ? `${counts}; stopped with ${count(left, 'file')} not imported` : counts;
}

// A session named as a person knows it: "Lonato, 2024-05-09 14:03", from GET /sessions/{id}.
export function sessionTitle(session) {
  const when = sessionWhen(session?.session_date, session?.session_time, session?.date_unknown);
  const track = session?.track_short_name || session?.track_name;
  return track ? `${track}, ${when}` : when;
}

// The rows of a list page whose file gives no duration of its own but which have laps to add up.
export function rowsWithoutDuration(rows) {
  return (rows ?? []).filter((s) => !(Number.isFinite(s.duration_secs) && s.duration_secs > 0) && s.lap_count > 0)
    .map((s) => s.id);
}

// The last part of a path, for a list of files.
export function fileName(path) {
  const parts = String(path ?? '').split(/[\\/]/);
  return parts[parts.length - 1] || String(path ?? '');
}

const COVERAGE = new Map([['full', 'every racing lap'], ['partial', 'some racing laps'], ['none', 'no racing lap']]);

// A session's video in words, as its page says how the video stands: "Confirmed, every racing lap"
// (an alignment confirmed), "Not confirmed" (linked, its alignment not confirmed yet), "" without one.
export function videoWords(status) {
  if (!status) return '';
  const parts = [status.kind === 'synced' ? 'Confirmed' : 'Not confirmed'];
  if (status.kind === 'synced' && COVERAGE.has(status.coverage)) parts.push(COVERAGE.get(status.coverage));
  if (!status.on_disk) parts.push('video not on its drive');
  return parts.join(', ');
}

// The count of the chosen sessions, with those the filters hide: "5 sessions chosen, 1 not shown by
// the filters".
export function chosenCount(chosen, hidden) {
  const all = `${count(chosen, 'session')} chosen`;
  return hidden > 0 ? `${all}, ${hidden} not shown by the filters` : all;
}

// Which sessions the actions of the chosen change while the filters hide some of them.
export function changesWhich(chosen, hidden) {
  const them = hidden === 1 ? 'the one not shown too' : `the ${hidden} not shown too`;
  return `Giving a value, archiving and unarchiving change all ${count(chosen, 'chosen session')}, ${them}.`;
}

// The answer of archiving (or bringing back) the chosen sessions: how many it changed, and how many
// were so already.
export function archivingAnswer(archive, changed, already) {
  const done = archive ? `${count(changed, 'session')} archived; the list shows ${changed === 1 ? 'it' : 'them'} with \u201cArchived\u201d ticked.`
    : `${count(changed, 'session')} back in the list.`;
  if (already === 0) return done;
  const were = already === 1 ? '1 chosen session was' : `${already} chosen sessions were`;
  const left = archive ? `${were} archived already.` : `${were} not archived.`;
  return changed === 0 ? `Nothing changed: ${left.charAt(0).toLowerCase()}${left.slice(1)}` : `${done} ${left}`;
}
