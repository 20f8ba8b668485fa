// Cloud sessions: the account's sessions in the cloud that are not on this computer, downloaded on
// request with the back end's progress and a stop; the sessions this computer hides from that list;
// and the sessions whose upload the cloud took for a possible duplicate, to review.

import { invoke, listen } from '../bridge.js';
import { clearAnswer, refusalNotice, showRefusal } from '../account-link.js';
import { cloudSummary, jobEndText, progressShare, progressText } from '../cloud-download.js';
import { FAILED_UPLOAD_RETRY, failedUploadText } from '../account-words.js';
import { askFirst, dayField, h, notice, offUntilAnswered, readDay } from '../dom.js';
import { bytes, count, dayText, lapTime, sessionWhen, word } from '../format.js';
import { routeHash } from '../route.js';
import { trackNameText } from '../words.js';

export async function render(root) {
  const list = h('section', { class: 'cloud-list', id: 'cloud-list', 'aria-label': 'Sessions in the cloud' });
  const download = h('section', { class: 'cloud-download', id: 'cloud-download', 'aria-label': 'Download', hidden: true });
  const review = h('section', { class: 'cloud-review', id: 'cloud-review', 'aria-label': 'Possible duplicates' });
  const page = { list, download, review, query: {} };
  // The sessions to review come from the library and answer at once; they stand above the cloud's
  // list, whose answer may take seconds, so that its arrival moves none of their buttons.
  await showReview(page);
  root.append(h('header', { class: 'page-head' }, h('h1', {}, 'Cloud sessions'),
    h('div', { class: 'actions' }, h('button', { type: 'button', id: 'cloud-refresh', onclick: () => showList(page) }, 'Refresh'))),
  filterForm(page), review, list);
  await showList(page);
}

// The narrowing of the list: a track's name or town, and a span of days.
function filterForm(page) {
  const track = h('input', { type: 'search', name: 'track', placeholder: 'Track or town', 'aria-label': 'Track or town' });
  const from = dayField({ name: 'from', 'aria-label': 'From day' });
  const to = dayField({ name: 'to', 'aria-label': 'To day' });
  const answer = h('span', { class: 'answer', role: 'status', id: 'cloud-filter-answer' });
  return h('form', { class: 'filters cloud-filters', onsubmit: (e) => {
    e.preventDefault();
    clearAnswer(answer);
    try {
      page.query = { trackQuery: track.value || null, dateFrom: readDay(from), dateTo: readDay(to) };
    } catch (error) {
      showRefusal(answer, error);
      return;
    }
    showList(page);
  } }, track, h('label', {}, 'From ', from), h('label', {}, 'to ', to), h('button', { type: 'submit' }, 'Show'), answer);
}

async function showList(page) {
  const root = page.list;
  // A list drawn before stays while the cloud is asked again, so that the download's box and the
  // buttons keep their places until the new list replaces them.
  if (root.dataset.state !== 'ready') root.replaceChildren(h('p', { class: 'muted', role: 'status' }, 'Asking the cloud for its sessions\u2026'));
  root.dataset.state = 'loading';
  let answer;
  try {
    answer = await invoke('cloud_sessions_not_here', page.query);
  } catch (error) {
    root.replaceChildren(refusalNotice(error), page.download);
    root.dataset.state = 'refused';
    return;
  }
  const shown = answer.sessions.filter((s) => !s.hidden);
  const hidden = answer.sessions.filter((s) => s.hidden);
  const chosen = new Set();
  // While nothing is ticked the button is off, and says so beside it.
  const why = h('span', { class: 'why-off', id: 'cloud-download-why' });
  const start = offUntilAnswered(h('button', { type: 'button', class: 'primary', id: 'cloud-download-start', 'aria-describedby': why.id },
    'Download chosen'), () => downloadChosen(page, shown.filter((s) => chosen.has(s.cloud_id))));
  const choose = (id, on) => {
    if (on) chosen.add(id);
    else chosen.delete(id);
    start.disabled = chosen.size === 0;
    start.textContent = chosen.size ? `Download ${count(chosen.size, 'session')}` : 'Download chosen';
    why.textContent = chosen.size ? '' : 'Tick the sessions to download first.';
  };
  choose(null, false);
  root.replaceChildren(...[
    h('h2', {}, 'In the cloud, not on this computer'),
    h('p', { class: 'muted', id: 'cloud-summary' }, cloudSummary(answer.cloud_total, answer.held_here, shown.length, hidden.length)),
    answer.complete ? null : notice(answer.list_capped
      ? 'The cloud holds more sessions than one listing shows; narrow the list by track or days to see the rest.'
      : 'The cloud did not tell everything about its sessions; some here may be on this computer already.', 'info'),
    // "Download chosen" and the download's box stand above the table, so that a downloaded row leaving
    // it moves neither of them, and the box grows downwards from under the button.
    shown.length ? h('div', { class: 'actions' }, start, why) : null,
    page.download,
    shown.length ? cloudTable(shown, choose, (s) => hideButton(page, s)) : h('p', { class: 'empty' },
      hidden.length ? 'No session to download: those not on this computer are hidden here (below).'
        : 'Every session of the account is on this computer.'),
    hidden.length ? hiddenList(page, hidden) : null,
  ].filter(Boolean));
  root.dataset.state = 'ready';
}

function cloudTable(sessions, choose, action) {
  return h('table', { class: 'sessions cloud-sessions' },
    h('thead', {}, h('tr', {}, ['', 'Date', 'Track', 'Session', 'Driver', 'Laps', 'Best lap', 'Size', '']
      .map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, sessions.map((s) => h('tr', { dataset: { cloudSession: s.cloud_id } },
      h('td', {}, s.downloadable
        ? h('input', { type: 'checkbox', 'aria-label': `Choose ${s.name}`, onchange: (e) => choose(s.cloud_id, e.target.checked) })
        : h('span', { class: 'muted', title: 'The original file of this session is not stored on the server.' }, 'No file')),
      h('td', { class: 'when' }, sessionWhen(s.session_date, s.session_time)),
      h('td', {}, [trackNameText(s.track_name), s.track_city].filter(Boolean).join(', ')),
      // A file's name is one word: it is shortened, whole on hover, never broken inside its day.
      h('td', { class: 'shortened', title: s.name || null }, s.name),
      h('td', {}, s.driver ?? ''),
      h('td', { class: 'num' }, String(s.lap_count)),
      h('td', { class: 'num time' }, lapTime(s.best_lap_ms)),
      h('td', { class: 'num' }, bytes(s.file_size)),
      h('td', {}, action(s))))));
}

// Hiding keeps a session out of this list on this computer only. It asks first; a hidden row stays
// where it was, saying so, until the pointer leaves the list, so that the next row does not move up
// under it.
function hideButton(page, s) {
  return askFirst({ label: 'Hide', question: `Hide ${s.name} on this computer?`, yes: 'Hide it' }, async () => {
    await invoke('hide_cloud_session', { cloudId: s.cloud_id });
    const row = page.list.querySelector(`tr[data-cloud-session="${CSS.escape(s.cloud_id)}"]`);
    const table = row?.closest('table');
    if (!row || !table || !table.matches(':hover')) {
      await showList(page);
      return;
    }
    // The row keeps its height while "Hidden" stands where its taller buttons were.
    row.style.height = `${row.getBoundingClientRect().height}px`;
    row.classList.add('hidden-here');
    row.lastElementChild.replaceChildren(h('span', { class: 'muted' }, 'Hidden'));
    row.querySelector('input[type="checkbox"]')?.setAttribute('disabled', '');
    table.addEventListener('mouseleave', () => showList(page), { once: true });
  });
}

function hiddenList(page, sessions) {
  const again = (ids) => async (e) => act(e.target, async () => {
    await invoke('show_hidden_cloud_sessions', ids ? { cloudIds: ids } : {});
    await showList(page);
  });
  return h('details', { class: 'cloud-hidden', id: 'cloud-hidden' },
    h('summary', {}, `${count(sessions.length, 'hidden session')} (hidden on this computer)`),
    h('ul', {}, sessions.map((s) => h('li', { dataset: { cloudSession: s.cloud_id } },
      `${sessionWhen(s.session_date, s.session_time)} ${trackNameText(s.track_name)}: ${s.name} `,
      h('button', { type: 'button', class: 'quiet', onclick: again([s.cloud_id]) }, 'Show again')))),
    h('button', { type: 'button', onclick: again(null) }, 'Show all again'));
}

// A button's action; its refusal takes the button's place.
async function act(button, run) {
  button.disabled = true;
  try {
    await run();
  } catch (error) {
    button.replaceWith(refusalNotice(error));
  }
}

// Downloads the chosen sessions into the library: a progress bar fed by the back end's
// "cloud-download-progress" events, a stop, and what became of each session.
async function downloadChosen(page, sessions) {
  const root = page.download;
  const bar = h('progress', { max: 1, value: 0, id: 'cloud-download-progress' });
  const status = h('span', { class: 'muted', role: 'status', id: 'cloud-download-status' }, 'Starting the download\u2026');
  const stop = h('button', { type: 'button', id: 'cloud-download-stop', onclick: () => {
    stop.disabled = true;
    invoke('cancel_cloud_download').catch(() => {});
  } }, 'Stop');
  root.hidden = false;
  root.dataset.state = 'running';
  root.replaceChildren(h('h2', {}, 'Download'), h('div', { class: 'import-progress' }, bar, ' ', status, ' ', stop));
  // The list's controls are off while the download runs; its own box (Stop) stands in the list.
  page.list.querySelectorAll('button, input').forEach((control) => { if (!root.contains(control)) control.disabled = true; });
  const sizes = Object.fromEntries(sessions.filter((s) => Number.isFinite(s.file_size)).map((s) => [s.cloud_id, s.file_size]));
  const stopListening = listen('cloud-download-progress', ({ payload }) => {
    bar.value = progressShare(payload);
    status.textContent = progressText(payload);
  });
  let result;
  try {
    result = await invoke('download_cloud_sessions', { ids: sessions.map((s) => s.cloud_id), sizes });
  } catch (error) {
    root.replaceChildren(h('h2', {}, 'Download'), refusalNotice(error));
    root.dataset.state = 'refused';
    await showList(page);
    return;
  } finally {
    stopListening();
  }
  const names = new Map(sessions.map((s) => [s.cloud_id, s.name]));
  const ended = jobEndText(result);
  root.replaceChildren(...[h('h2', {}, 'Download'),
    ended ? refusalNotice(ended) : null,
    result.results.length ? h('ul', { class: 'cloud-outcomes' }, result.results.map((r) => outcomeItem(r, names))) : null]
    .filter(Boolean));
  root.dataset.state = result.cancelled ? 'cancelled' : 'done';
  await showList(page);
}

function outcomeItem(r, names) {
  const open = r.session_id ? h('a', { href: routeHash('session', r.session_id) }, 'Open session') : null;
  const said = r.outcome === 'imported' ? `Imported, ${count(r.lap_count, 'lap')}.` : r.message ?? word(r.outcome);
  return h('li', { dataset: { cloudSession: r.cloud_id, outcome: r.outcome } },
    `${names.get(r.cloud_id) ?? r.cloud_id}: ${said} `, open);
}

// The sessions whose upload the cloud answered as a possible duplicate of one it holds.
// The sessions that wait for a review; `said`, what the last decision did, stands above them.
async function showReview(page, said = '') {
  const root = page.review;
  const head = h('h2', {}, 'Possible duplicates');
  const decided = h('p', { class: 'answer form-answer', role: 'status', id: 'review-decided' }, said);
  let candidates;
  try {
    candidates = await invoke('review_candidates');
  } catch (error) {
    root.replaceChildren(head, refusalNotice(error));
    return;
  }
  root.replaceChildren(head, decided, candidates.length
    ? h('ul', { class: 'review-list' }, candidates.map((c) => reviewItem(page, c)))
    : h('p', { class: 'empty' }, 'No session waits for a review.'));
}

// What a review decision did, from the session's sync state after it. An upload of "Keep both"
// that the cloud refused has taken the session out of the review too: it waits among the failed
// uploads.
function decisionWords(c, decision, outcome) {
  if (outcome.error) return `${failedUploadText(outcome.error)} ${FAILED_UPLOAD_RETRY}`;
  return decision === 'same_session'
    ? `${c.name} is the cloud\u2019s ${c.existing_session_name ?? 'session'}: it is not uploaded again.`
    : `Both kept: ${c.name} went to the cloud as a session of its own.`;
}

// A decided session stays in its place, its decision said where its buttons were, until the
// pointer leaves the list: the next session's buttons do not come up under the pointer.
function reviewItem(page, c) {
  const card = h('div', { class: 'review-card' });
  const answer = h('span', { class: 'answer form-answer', role: 'status' });
  const actions = h('div', { class: 'actions' });
  const decide = (decision, label) => offUntilAnswered(h('button', { type: 'button' }, label), async () => {
    actions.querySelectorAll('button').forEach((b) => { b.disabled = true; });
    clearAnswer(answer);
    let outcome;
    try {
      outcome = await invoke('resolve_review', { sessionId: c.session_id, decision });
    } catch (error) {
      showRefusal(answer, error);
      actions.querySelectorAll('button').forEach((b) => { b.disabled = false; });
      return;
    }
    const said = decisionWords(c, decision, outcome);
    const list = page.review.querySelector('.review-list');
    if (list?.matches(':hover')) {
      actions.style.height = `${actions.getBoundingClientRect().height}px`;
      actions.replaceChildren(h('span', { class: 'muted' }, said));
      list.addEventListener('mouseleave', () => showReview(page, said), { once: true });
      await showList(page);
      return;
    }
    await Promise.all([showReview(page, said), showList(page)]);
  });
  actions.append(...[
    c.existing_session_id ? h('button', { type: 'button', class: 'quiet', onclick: () => showCloudCard(card, c.existing_session_id) },
      'Compare with the cloud\u2019s session') : null,
    decide('same_session', 'Same session'), decide('keep_both', 'Keep both')].filter(Boolean));
  const share = Number.isFinite(c.confidence) ? ` (${Math.round(c.confidence * 100)}% alike)` : '';
  return h('li', { dataset: { session: c.session_id } },
    h('p', {}, h('a', { href: routeHash('session', c.session_id) }, c.name), ` ${dayText(c.session_date) ?? c.session_date}, ${c.track_name}, `
      + `${count(c.local_lap_count, 'lap')}; the cloud holds ${c.existing_session_name ?? 'a session'}`
      + `${c.existing_session_date ? ` of ${dayText(c.existing_session_date) ?? c.existing_session_date}` : ''}${share}.`),
    h('div', { class: 'review-decision' }, actions, answer),
    card);
}

// The logger's start as the session gives it, its day and the local time at the track
// ("2022-06-19T15:42:00"), in the chosen formats.
function startedWhen(deviceStart) {
  if (!deviceStart) return null;
  const [day, clock] = String(deviceStart).split('T');
  return sessionWhen(day, clock ?? '');
}

async function showCloudCard(root, existingSessionId) {
  let card;
  try {
    card = await invoke('review_cloud_session', { existingSessionId });
  } catch (error) {
    root.replaceChildren(refusalNotice(error));
    return;
  }
  const fact = (label, value) => (value === null || value === undefined || value === '' ? []
    : [h('dt', {}, label), h('dd', {}, String(value))]);
  root.replaceChildren(h('dl', { class: 'facts' },
    fact('File', card.original_filename), fact('Driver', card.driver), fact('Started', startedWhen(card.device_start)),
    fact('Laps', card.lap_count), fact('Best lap', lapTime(card.best_lap_ms)), fact('State', word(card.import_status))));
}
