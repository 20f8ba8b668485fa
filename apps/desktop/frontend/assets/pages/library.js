// The library: dashboard figures, the Import button (and files dropped on the window), the session
// list with its filters, sort and pages, each session's video, the sessions chosen in the list
// given one value at once (class, type, track, pilot, weather, label, driver, kart profile),
// archived or brought back, and deleting a session to the trash after a question.

import { get, post, put, remove, segment } from '../api.js';
import { refusalText } from '../answer-text.js';
import { deletedDriverBadge, driverDeletions } from '../deleted-drivers.js';
import { driverChoice, offersAmong } from '../driver-choice.js';
import { invoke } from '../bridge.js';
import { clearAnswer, showRefusal } from '../account-link.js';
import { askFirst, dayField, h, notice, offUntilAnswered, readDay, refusalNodes, select } from '../dom.js';
import { count, dayRefusal, duration, grouped, lapTime, parseDayText, sessionSeconds, sessionWhen, word } from '../format.js';
import {
  archivingAnswer, batchOutcome, batchProgress, changesWhich, chosenCount, duplicatesOf, fileName, importSummary, pageNumber, pageSummary, rowsWithoutDuration,
  sessionListQuery, sessionTitle, SORT_KEYS, videoWords,
} from '../listing.js';
import { routeHash } from '../route.js';
import { KART_CLASSES, kartClassName, SESSION_TYPES } from '../words.js';

// The list's state outlives a visit to a session, so that coming back shows the same page at the
// same place.
const state = { sortBy: 'date', sortDir: 'desc', page: 1, scrollTop: 0 };

// The import under way: its files, one answer per file done, and whether a stop was asked. It runs
// one file at a time, so that it shows where it stands and a stop ends it between two files; it
// goes on while another page is shown, and the library shows it again on return.
// Its answer, once shown on the library, goes when the library is left.
const batch = { files: [], results: [], running: false, stopping: false, refused: null, listed: false, answered: false, view: null };

// The session-list durations worked out from the laps, by session id.
const lapDurations = new Map();

// The sessions chosen in the list, by id. The choice is the person's: a sort, a filter or a page
// change never takes a session out of it; only the person, a move to the trash and archiving out
// of the list shown do.
const chosen = new Set();

// What the list's filters make of each chosen session, by id: whether they show it, and whether it
// is archived; read again whenever the list is.
const chosenFacts = new Map();

// Whether the drivers the sessions name were deleted, read once per visit: a deleted driver leaves
// the Driver filter, and the sessions that name it say it was deleted.
let deletions = driverDeletions();

export async function render(root) {
  const figures = h('section', { class: 'figures library-figures', 'aria-label': 'Library figures' });
  const importPanel = h('section', { class: 'import', id: 'import', 'aria-label': 'Import' });
  const filters = h('form', { class: 'filters', 'aria-label': 'Filters', onsubmit: (e) => e.preventDefault() });
  const list = h('section', { class: 'session-list', id: 'session-list', 'aria-label': 'Sessions' });
  const bulk = h('section', { class: 'bulk', id: 'bulk', 'aria-label': 'Chosen sessions' });

  const refresh = async () => Promise.all([showFigures(figures), showList(list, refresh)]);
  const importButton = h('button', { type: 'button', id: 'pick-files', class: 'primary', accesskey: 'i',
    onclick: () => pickAndImport(importButton) }, 'Import\u2026');

  root.append(
    h('header', { class: 'page-head' }, h('h1', {}, 'Library'), h('div', { class: 'actions' },
      h('span', { class: 'muted drop-hint' }, 'or drop files and folders on the window'), importButton)),
    figures, importPanel, filters, bulk, list);
  showBulk(bulk, refresh);
  batch.view = { panel: importPanel, button: importButton, refresh };
  // An import's answer was read where it was given: the screen opened again starts without it. An
  // import still under way, or one that ended while another screen was shown, is shown.
  if (batch.files.length && !batch.running && batch.answered) batch.files = [];
  if (batch.files.length) {
    showBatch();
    if (!batch.running) {
      batch.answered = true;
      nameDuplicates(importPanel);
    }
  }
  let typing;
  // The tiles are drawn at once, their values to come, and the filters with theirs, so that nothing
  // below them moves when the values arrive.
  const filtersChanged = () => {
    state.page = 1;
    list.style.minHeight = '';
    clearTimeout(typing);
    typing = setTimeout(() => showList(list, refresh), 200);
  };
  figures.replaceChildren(...FIGURES.map(([id, label]) => figureTile(label, '\u2026', id)));
  drawFilters(filters, filtersChanged);
  // The list is asked for first: the library answers one request at a time, so the figures, asked
  // for once the list is shown, do not hold it up.
  deletions = driverDeletions();
  const unarchived = await showList(list, refresh);
  await showFigures(figures, unarchived);
  keepScroll(root);
}

// Back from another page, the library is scrolled to where it was left; where it is scrolled to is
// noted until another page takes its place. The page's area outlives the page, so its listener is
// let go once the page is left: until then it would hold the whole page.
function keepScroll(root) {
  const main = root.closest('main');
  if (!main) return;
  main.scrollTop = state.scrollTop;
  const left = new AbortController();
  const note = () => {
    if (root.isConnected) state.scrollTop = main.scrollTop;
    else left.abort();
  };
  main.addEventListener('scroll', note, { passive: true, signal: left.signal });
  window.addEventListener('hashchange', () => left.abort(), { once: true, signal: left.signal });
}

// The library's tiles: [id, label].
const FIGURES = [['sessions', 'Sessions'], ['tracks', 'Tracks'], ['missing-driver', 'Without a driver'],
  ['missing-weather', 'Without conditions'], ['needing-grouping', 'To group']];

const figureTile = (label, value, id) => h('div', { class: 'figure', dataset: { figure: id } },
  h('span', { class: 'figure-value' }, typeof value === 'number' ? grouped(value) : String(value)), h('span', { class: 'figure-label' }, label));

// The dashboard's counts beside the library's own session count; `unarchived`, the sessions not
// archived, when the list shown without a filter has just counted them (else they are asked for).
async function showFigures(root, unarchived) {
  const tiles = [];
  try {
    const [info, shown] = await Promise.all([invoke('library_info'),
      unarchived ?? get('/sessions', 'per_page=1').then((answer) => answer.pagination.total)]);
    const archived = info.session_count - shown;
    tiles.push(figureTile(archived > 0 ? `Sessions, ${archived} of them archived` : 'Sessions', info.session_count, 'sessions'),
      figureTile('Tracks', info.track_count, 'tracks'));
  } catch (error) {
    tiles.push(notice(error?.message ?? String(error)));
  }
  try {
    const dashboard = await get('/dashboard', 'roster=none');
    const attention = dashboard.bands?.attention ?? {};
    tiles.push(figureTile('Without a driver', attention.sessions_missing_driver ?? 0, 'missing-driver'),
      figureTile('Without conditions', attention.sessions_missing_weather ?? 0, 'missing-weather'),
      figureTile('To group', attention.sessions_needing_grouping ?? 0, 'needing-grouping'));
  } catch (error) {
    tiles.push(notice(`Dashboard: ${error.message}`, 'info'));
  }
  root.replaceChildren(...tiles);
}

// The file picker, then the import of what was chosen.
async function pickAndImport(button) {
  button.disabled = true;
  const { panel } = batch.view;
  panel.replaceChildren(h('p', { class: 'import-status', role: 'status' }, 'Choosing files\u2026'));
  try {
    const files = await invoke('pick_files');
    if (files.length === 0) {
      panel.replaceChildren(h('p', { class: 'import-status', role: 'status' }, 'No files chosen.'),
        h('ol', { id: 'picked', class: 'picked', dataset: { answered: 'true' } }));
      return;
    }
    importBatch(files);
  } catch (error) {
    panel.replaceChildren(notice(String(error)), h('ol', { id: 'picked', class: 'picked', dataset: { answered: 'true' } }));
  } finally {
    button.disabled = batch.running;
  }
}

// Files to import, from the picker or dropped on the window: they join the import under way, or
// start one.
export function importBatch(files) {
  if (!files?.length) return;
  if (!batch.running) Object.assign(batch, { files: [], results: [], stopping: false, refused: null, listed: false, answered: false });
  batch.files.push(...files);
  if (batch.view?.panel.isConnected) showBatch();
  if (!batch.running) runBatch();
}

async function runBatch() {
  batch.running = true;
  while (batch.results.length < batch.files.length && !batch.stopping) {
    const path = batch.files[batch.results.length];
    showBatch();
    try {
      batch.results.push(...await invoke('import_paths', { files: [path] }));
    } catch (error) {
      batch.refused = String(error);  // the library refused the import as a whole
      break;
    }
  }
  batch.running = false;
  if (!batch.view?.panel.isConnected) return;  // shown when the library is next opened
  batch.answered = true;
  showBatch();
  await batch.view.refresh();
  batch.listed = true;
  showBatch();
  await nameDuplicates(batch.view.panel);
}

// The import panel: the files, where the import stands with its Stop button, then the counts,
// each failure's sentence and each duplicate's session.
function showBatch() {
  if (!batch.view?.panel.isConnected) return;  // shown when the library is next opened
  const { panel, button } = batch.view;
  const done = batch.results.length;
  const total = batch.files.length;
  button.disabled = batch.running;
  const picked = pickedList(batch.files);
  if (batch.running) {
    const stop = h('button', { type: 'button', id: 'stop-import', disabled: batch.stopping, onclick: () => {
      batch.stopping = true;
      showBatch();
    } }, batch.stopping ? 'Stopping\u2026' : 'Stop');
    panel.replaceChildren(h('div', { class: 'import-progress' },
      h('p', { class: 'import-status', role: 'status' }, batchProgress(done, total, batch.files[done])),
      h('progress', { max: total, value: done }), stop), picked);
    Object.assign(panel.dataset, { done, total, state: 'importing' });
    return;
  }
  // The files count as answered once the list shows what they added.
  if (batch.listed) picked.dataset.answered = 'true';
  const summary = importSummary(batch.results);
  const status = batch.refused ? notice(batch.refused)
    : h('p', { class: 'import-status', role: 'status' }, batchOutcome(summary, total - done));
  panel.replaceChildren(status, picked);
  Object.assign(panel.dataset, { imported: summary.imported, duplicate: summary.duplicate, failed: summary.failed,
    done, total, state: done < total ? 'stopped' : 'done' });
  if (summary.failures.length) {
    panel.append(h('ul', { class: 'failures', role: 'alert' }, summary.failures.map((f) =>
      h('li', {}, h('span', { class: 'file' }, fileName(f.path)), ' \u2014 ', h('span', { class: 'sentence' }, f.error),
        isCameraVideo(f.path) ? [' ', h('span', { class: 'hint' }, 'Camera videos are imported on the ',
          h('a', { href: routeHash('recordings') }, 'Recordings screen'), '.')] : null))));
  }
}

// The files shown by name before the rest of a long import is folded.
const PICKED_SHOWN = 5;

// The files of an import: the first few, and "and N more", which opens the rest.
function pickedList(files) {
  const item = (path) => h('li', { title: fileName(path) }, path);
  const list = h('ol', { id: 'picked', class: 'picked' }, files.slice(0, PICKED_SHOWN).map(item));
  if (files.length > PICKED_SHOWN) {
    list.append(h('li', { class: 'picked-more' }, h('details', {},
      h('summary', {}, `and ${files.length - PICKED_SHOWN} more`),
      h('ol', { start: PICKED_SHOWN + 1 }, files.slice(PICKED_SHOWN).map(item)))));
  }
  return list;
}

// A camera's video file, which the Recordings screen imports (the library takes logger files).
const isCameraVideo = (path) => /\.(mp4|mov)$/i.test(String(path ?? ''));

// The most duplicates named one by one; the rest are counted.
const NAMED_DUPLICATES = 20;

// Each duplicate with the session it duplicates, named by its track and date, linked to its page.
async function nameDuplicates(panel) {
  const duplicates = duplicatesOf(batch.results);
  if (!duplicates.length) return;
  const list = h('ul', { class: 'duplicates', 'aria-label': 'Already in the library' });
  panel.append(list);
  for (const { path, sessionId } of duplicates.slice(0, NAMED_DUPLICATES)) {
    let title = 'a session of the library';
    try {
      title = sessionTitle(await get(`/sessions/${segment(sessionId)}`));
    } catch {
      // The session's page still opens from the link; its name is left general.
    }
    list.append(h('li', { dataset: { session: sessionId } }, h('span', { class: 'file' }, fileName(path)),
      ' is already in the library as ', h('a', { href: routeHash('session', sessionId) }, title)));
  }
  if (duplicates.length > NAMED_DUPLICATES) list.append(h('li', {}, `and ${duplicates.length - NAMED_DUPLICATES} more`));
  panel.dataset.duplicatesNamed = 'true';
}

// The drivers the library's sessions name (GET /sessions/filters), less the deleted ones.
async function driversOfSessions() {
  const { drivers = [] } = await get('/sessions/filters');
  const gone = await deletions.deleted(drivers.map((d) => d.id));
  return drivers.filter((d) => !gone.has(d.id));
}

// The driver's filter: a driver found by typing a part of the name, as every driver choice is, for
// a team's thousands. It offers the drivers the sessions name, read once a visit when the field is
// first used (not as the library opens), and found in the page as each key is typed. A driver
// offered and taken filters the list by that driver, an emptied field lets it show every driver
// again; a typed name that is no driver is refused in the filters' answer before the list is asked
// for, and the list keeps the driver it had. A long name is shortened in the field and given whole
// on hover.
function driverFilter(changed, answer) {
  const choice = driverChoice({ id: 'filter-driver', placeholder: 'Any driver', value: state.driverName ?? '' },
    { offers: offersAmong(driversOfSessions) });
  const field = choice.input;
  const named = () => { field.title = field.value.trim(); };
  const filterBy = (driver) => {
    clearAnswer(answer);
    state.driverName = driver ? field.value.trim() : null;
    named();
    if ((driver?.id ?? null) === (state.driverId ?? null)) return;
    state.driverId = driver?.id ?? null;
    changed();
  };
  // `settled`: the person is done with the field (Enter, or the focus left), so that a name
  // offered but not taken is refused too; while typing, only a text no driver's name holds is.
  const take = async (settled) => {
    const typed = field.value.trim();
    if (typed === '') return filterBy(null);
    const found = await choice.picked();
    if (field.value.trim() !== typed) return undefined;  // typed on since: that text is taken in turn
    if (found) return filterBy(found);
    if (!settled && choice.offers() > 0) return clearAnswer(answer);
    return showRefusal(answer, choice.offers() > 0
      ? `\u201c${typed}\u201d is none of the drivers: choose one of those offered as you type, or empty the field for every driver.`
      : `No driver\u2019s name holds \u201c${typed}\u201d: empty the field for every driver.`);
  };
  let pause;
  field.addEventListener('input', () => {
    clearTimeout(pause);
    clearAnswer(answer);
    // A name picked from the offers is taken at once; a text typed, once the typing pauses.
    if (choice.chosen() || field.value.trim() === '') take(false);
    else pause = setTimeout(() => take(false), 400);
  });
  field.addEventListener('change', () => {
    clearTimeout(pause);
    take(true);
  });
  named();
  return h('label', { class: 'driver-filter' }, 'Driver', choice.element);
}

// The filters, each with its value.
function drawFilters(form, changed) {
  const input = (key, props) => h('input', { ...props, value: state[key] ?? '', oninput: (e) => {
    state[key] = e.target.type === 'checkbox' ? e.target.checked : e.target.value;
    changed();
  } });
  const dayAnswer = h('span', { class: 'answer', role: 'status', id: 'filter-day-answer' });
  // A day filter counts once its text reads as a day (or is emptied), at once; a text that does not
  // read is refused beside the filters, naming what was typed, and the list keeps the bound it had.
  const dayInput = (key, label) => {
    let pause;
    const field = dayField({ id: `filter-${key}`, 'aria-label': `${label} day`, maxlength: 10, oninput: () => {
      clearTimeout(pause);
      if (dayRefusal(field.value)) {
        pause = setTimeout(() => refuse(), 300);
        return;
      }
      readDay(field);
      clearAnswer(dayAnswer);
      state[key] = parseDayText(field.value);
      changed();
    }, onchange: () => refuse() }, parseDayText(state[key]));
    const refuse = () => {
      clearTimeout(pause);
      try {
        readDay(field);
      } catch (error) {
        showRefusal(dayAnswer, error);
      }
    };
    return field;
  };
  const choose = (key, label, values) => h('label', {}, label, select({ onchange: (e) => {
    state[key] = e.target.value;
    changed();
  } }, [['', 'Any'], ...values], state[key] ?? ''));
  // The day's and the driver's refusals share the line under the filters, kept while empty.
  const driverAnswer = h('span', { class: 'answer', role: 'status', id: 'filter-driver-answer' });
  form.replaceChildren(...[
    h('label', {}, 'Track', input('trackName', { type: 'search', placeholder: 'Track name', accesskey: 'f' })),
    driverFilter(changed, driverAnswer),
    choose('sessionType', 'Type', SESSION_TYPES.map((t) => [t, word(t)])),
    choose('kartClass', 'Class', KART_CLASSES.map((c) => [c, kartClassName(c)])),
    // Text fields, since the web view's date field shows today's date in place of an empty one.
    h('label', {}, 'From', dayInput('dateFrom', 'From')),
    h('label', {}, 'To', dayInput('dateTo', 'To')),
    h('label', { class: 'check' }, input('includeArchived', { type: 'checkbox', checked: !!state.includeArchived }), 'Archived'),
    h('label', {}, 'Sort', select({ onchange: (e) => { state.sortBy = e.target.value; changed(); } },
      SORT_KEYS.map((k) => [k, word(k)]), state.sortBy)),
    offUntilAnswered(h('button', { type: 'button', title: 'Sort direction', 'aria-label': 'Sort direction' },
      state.sortDir === 'asc' ? '\u2191' : '\u2193'), (e) => {
      state.sortDir = state.sortDir === 'asc' ? 'desc' : 'asc';
      e.target.textContent = state.sortDir === 'asc' ? '\u2191' : '\u2193';
      changed();
    }), h('p', { class: 'filter-answer' }, dayAnswer, ' ', driverAnswer)]);
}


// The members of the list's query that leave every session in it.
const LISTING_KEYS = new Set(['sort_by', 'sort_dir', 'page', 'per_page']);

// One page of GET /sessions as a table, with its pager; the back end's sentence when it refuses.
// The choice outlives every sort, filter and page; what the filters make of it is read again.
// Answers how many sessions are not archived when the list holds all of them (no filter, archived
// ones left out), which the library's figures show.
async function showList(root, refresh) {
  root.dataset.state = 'loading';
  delete root.dataset.durations;
  const asked = performance.now();
  // The time from asking for a page of the list to the next frame that shows it, for the benchmarks.
  const shown = () => requestAnimationFrame(() => performance.measure('session-list-shown', { start: asked }));
  let answer;
  const query = sessionListQuery(state);
  try {
    answer = await get('/sessions', query);
    // A page beyond the end (its sessions archived or moved to the trash) gives no rows but the
    // total: the list goes to the last page that has rows.
    const { total, total_pages: pages } = answer.pagination ?? {};
    if (answer.sessions.length === 0 && total > 0 && state.page > 1) {
      state.page = Math.max(1, pages);
      answer = await get('/sessions', sessionListQuery(state));
    }
  } catch (error) {
    root.replaceChildren(notice(error));
    root.dataset.state = 'refused';
    shown();
    return;
  }
  await judgeChoice();
  const videos = await videoStatuses();
  const rows = answer.sessions.map((s) => sessionRow(s, refresh, videos.get(s.id)));
  const all = h('input', { type: 'checkbox', id: 'choose-page', 'aria-label': 'Choose every session of this page',
    checked: rows.length > 0 && answer.sessions.every((s) => chosen.has(s.id)), onchange: (e) => {
      for (const box of root.querySelectorAll('input.choose')) {
        box.checked = e.target.checked;
        box.dispatchEvent(new Event('change'));
      }
    } });
  const pagination = answer.pagination;
  // A page change keeps the pager where it stands in the window, so that it stays under the
  // pointer, with the new page's rows above it in view: the screen scrolls by what the list grew or
  // shrank, and the list keeps room only for what it cannot scroll.
  const turnPage = async (page) => {
    const pagerTop = () => root.querySelector('.pager')?.getBoundingClientRect().top;
    const before = pagerTop();
    keepListRoom();
    state.page = page;
    await showList(root, refresh);
    const main = root.closest('main');
    if (!main || before === undefined || pagerTop() === undefined) return;
    root.style.minHeight = '';
    main.scrollTop += pagerTop() - before;
    const short = before - pagerTop();
    if (short > 0.5) root.style.minHeight = `${root.offsetHeight + short}px`;
  };
  const pager = pagerOf(pagination, turnPage);
  // The columns have widths of their own, so that no answer or page moves a row's Delete.
  root.replaceChildren(rows.length ? h('table', { class: 'sessions library-sessions' },
    h('colgroup', {}, LIST_COLUMNS.map((name) => h('col', { class: `column-${name}` }))),
    h('thead', {}, h('tr', {}, h('th', { scope: 'col' }, all), ['Date', 'Track', 'Driver', 'Type', 'Class', 'Label', 'Laps',
      'Best lap', 'Duration', 'Video', ''].map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, rows)) : h('p', { class: 'empty' }, pagination.total > 0 ? pageSummary(pagination) : 'No sessions match.'), pager);
  root.dataset.state = 'ready';
  // How many times the list was drawn, for the window tests that wait for the next drawing.
  root.dataset.drawn = String(Number(root.dataset.drawn ?? 0) + 1);
  shown();
  markDeletedDrivers(root);
  fillDurations(root, answer.sessions);
  return [...new URLSearchParams(query).keys()].every((key) => LISTING_KEYS.has(key)) ? pagination.total : undefined;
}

// The pager of the list: the first, previous, next and last pages, and a page number to go to; the
// answer to a number that names no page stands in its own room at the pager's end.
function pagerOf(pagination, turnPage) {
  const { page, total_pages: pages } = pagination;
  const pageButton = (label, to) => offUntilAnswered(h('button', { type: 'button', disabled: to < 1 || to > pages || to === page },
    label), () => turnPage(to));
  const number = h('input', { type: 'text', inputmode: 'numeric', id: 'page-number', class: 'page-number', value: String(page),
    'aria-label': 'Page number' });
  const answer = h('span', { class: 'answer', role: 'status', id: 'page-answer' });
  // With one page there is none to go to: the form keeps its room unseen.
  const jump = offUntilAnswered(h('form', { class: 'page-jump', style: pages > 1 ? null : 'visibility: hidden' },
    h('label', { class: 'check' }, `Page (of ${grouped(pages)})`, number), h('button', { type: 'submit' }, 'Go'), answer), () => {
    const wanted = pageNumber(number.value, pages);
    answer.className = wanted ? 'answer' : 'answer error';
    answer.textContent = wanted ? '' : `\u201c${number.value.trim()}\u201d is no page: the pages go from 1 to ${grouped(pages)}.`;
    return wanted && wanted !== page ? turnPage(wanted) : undefined;
  });
  return h('nav', { class: 'pager', 'aria-label': 'Pages' }, pageButton('First', 1), pageButton('Previous', page - 1),
    h('span', {}, pageSummary(pagination)), pageButton('Next', page + 1), pageButton('Last', pages), jump);
}

// The list's columns, each of a width of its own (see the style sheet).
const LIST_COLUMNS = ['choose', 'date', 'track', 'driver', 'type', 'class', 'label', 'laps', 'best-lap', 'duration', 'video',
  'actions'];

// What the list's filters make of the chosen sessions, from POST /sessions/chosen; a chosen session
// that is no longer in the library (moved to the trash elsewhere) leaves the choice. The panel of
// the chosen sessions counts again.
async function judgeChoice() {
  if (chosen.size > 0) {
    try {
      const { sessions } = await post(`/sessions/chosen?${sessionListQuery(state)}`, { session_ids: [...chosen] });
      const live = new Map(sessions.map((s) => [s.id, { shown: s.shown, archived: s.archived }]));
      for (const id of chosen) if (!live.has(id)) chosen.delete(id);
      chosenFacts.clear();
      for (const [id, facts] of live) chosenFacts.set(id, facts);
    } catch {
      // Unread, the facts stay as they were; the count of the chosen sessions is still right.
    }
  }
  document.getElementById('bulk')?.dispatchEvent(new Event('chosen'));
}

// The chosen sessions that the filters hide.
const hiddenChosen = () => [...chosen].filter((id) => chosenFacts.get(id)?.shown === false).length;

// The driver cells of sessions whose driver was deleted say so.
// The list says "pending" until they are marked, for the window tests.
async function markDeletedDrivers(root) {
  root.dataset.drivers = 'pending';
  const cells = [...root.querySelectorAll('td.driver[data-driver-id]')];
  const gone = await deletions.deleted(cells.map((cell) => cell.dataset.driverId));
  for (const cell of cells) {
    if (gone.has(cell.dataset.driverId) && !cell.querySelector('.deleted-driver')) cell.append(' ', deletedDriverBadge());
  }
  root.dataset.drivers = 'checked';
}

// After an action the list keeps at least the height it had, so that the page does not shorten under
// the pointer and scroll what stands above the list; a page change or a filter lets it go.
function keepListRoom() {
  const list = document.getElementById('session-list');
  if (list) list.style.minHeight = `${list.offsetHeight}px`;
}

// The duration of each shown session whose file gives none: its laps added up, as its own page
// shows it, read once the list is shown (the list does not wait for them), a few sessions at a time
// so that one read's way to the library and back does not wait for the one before.
const DURATION_READS_AT_ONCE = 16;
async function fillDurations(root, sessions) {
  const shownTable = root.querySelector('table');
  // Not another page of the list, and the library still shown: a library left stops reading.
  const listShown = () => root.isConnected && root.querySelector('table') === shownTable;
  const waiting = rowsWithoutDuration(sessions);
  const fillNext = async () => {
    for (let id = waiting.shift(); id !== undefined && listShown(); id = waiting.shift()) {
      if (!lapDurations.has(id)) {
        try {
          const detail = await get(`/sessions/${segment(id)}`);
          lapDurations.set(id, sessionSeconds(detail.duration_secs, detail.laps));
        } catch {
          lapDurations.set(id, null);  // the cell stays empty
        }
      }
      const cell = listShown() && root.querySelector(`tr[data-session="${CSS.escape(id)}"] td.duration`);
      if (cell) cell.textContent = duration(lapDurations.get(id));
    }
  };
  await Promise.all(Array.from({ length: DURATION_READS_AT_ONCE }, fillNext));
  if (listShown()) root.dataset.durations = 'ready';
}

// Each session's video by session id, from `session_video_statuses`; none when it cannot be read.
async function videoStatuses() {
  try {
    return new Map((await invoke('session_video_statuses')).map((v) => [v.session_id, v]));
  } catch {
    return new Map();
  }
}

// Deleting asks first, in the row itself: the session goes to the trash only on "Move to the trash".
function deleteCell(s, refresh) {
  return h('td', { class: 'row-actions' }, askFirst({ label: 'Delete', question: 'Move to the trash?',
    yes: 'Move', props: { title: 'Move to the trash' } }, async () => {
    await remove(`/sessions/${segment(s.id)}`);
    keepListRoom();
    // A chosen session gone to the trash is no longer chosen, and the panel counts without it.
    chosen.delete(s.id);
    chosenFacts.delete(s.id);
    document.getElementById('bulk')?.dispatchEvent(new Event('chosen'));
    await refresh();
  }));
}

// The session's driver, and its pilot when that is another name (or the pilot alone without a
// driver): the pilot is the name the session itself holds, which an edit or a bulk change sets.
function driverCell(s) {
  const pilot = s.pilot && s.pilot !== s.driver_name ? s.pilot : null;
  const name = s.driver_name ?? pilot ?? '';
  return h('td', { class: 'driver name', title: s.driver_name && pilot ? `${name} (pilot ${pilot})` : name || null,
    dataset: s.driver_id && s.driver_in_account ? { driverId: s.driver_id } : undefined },
  name, s.driver_name && pilot ? h('span', { class: 'muted pilot' }, ` (pilot ${pilot})`) : null);
}

// A cell of a name: it wraps between words, three lines at most, the whole text shown on hover.
function nameCell(text, kind = '') {
  return h('td', { class: `name ${kind}`.trim(), title: text || null }, h('span', { class: 'clamp' }, text ?? ''));
}

// A day with its time stays on one line; "date unknown, 3:42 PM" may wrap after its comma, its time
// on one line.
function whenNodes(when) {
  const [unknown, time] = when.split(/(?<=^date unknown,) /);
  return time ? [h('span', { class: 'when' }, unknown), ' ', h('span', { class: 'when' }, time)] : when;
}

function sessionRow(s, refresh, video) {
  const open = h('a', { href: routeHash('session', s.id), class: s.date_unknown ? 'day-unknown' : null },
    whenNodes(sessionWhen(s.session_date, s.session_time, s.date_unknown)));
  const choose = h('input', { type: 'checkbox', class: 'choose', checked: chosen.has(s.id),
    'aria-label': `Choose the session of ${sessionWhen(s.session_date, s.session_time, s.date_unknown)}`, onchange: (e) => {
      if (e.target.checked) {
        chosen.add(s.id);
        chosenFacts.set(s.id, { shown: true, archived: Boolean(s.archived) });
      } else {
        chosen.delete(s.id);
      }
      document.getElementById('bulk')?.dispatchEvent(new Event('chosen'));
    } });
  return h('tr', { dataset: { session: s.id, archived: s.archived ? 'true' : 'false' } },
    h('td', {}, choose),
    h('td', { class: 'when' }, open, s.archived ? [' ', h('span', { class: 'badge' }, 'Archived')] : null),
    nameCell(s.track_name ?? s.track_short_name),
    driverCell(s),
    nameCell(word(s.session_type)),
    nameCell(kartClassName(s.class)),
    nameCell(s.label ?? '', 'label'),
    h('td', { class: 'num' }, String(s.lap_count)),
    h('td', { class: 'num' }, lapTime(s.best_lap_time_ms)),
    h('td', { class: 'num duration' }, duration(s.duration_secs > 0 ? s.duration_secs : lapDurations.get(s.id))),
    h('td', { class: 'video name', title: videoWords(video) || null, dataset: { video: video?.kind ?? 'none' } },
      h('span', { class: 'clamp' }, videoWords(video))),
    deleteCell(s, refresh));
}

// What the chosen sessions can be given at once: the request that gives it, the member it takes, and
// how its value is chosen (a list, typed text, or a driver found by typing a part of the name, for a
// team's thousands). Lists of people and tracks are read when the panel opens.
const BULK_FIELDS = [
  { key: 'class', label: 'Class', send: (body) => post('/sessions/bulk-assign-class', body), member: 'class', empty: 'No class',
    choices: async () => KART_CLASSES.map((c) => [c, kartClassName(c)]) },
  { key: 'session_type', label: 'Type', send: (body) => post('/sessions/bulk-assign-session-type', body), member: 'session_type',
    choices: async () => SESSION_TYPES.map((t) => [t, word(t)]) },
  { key: 'track', label: 'Track', send: (body) => post('/sessions/bulk-assign-track', body), member: 'track_id', choices: trackChoices },
  { key: 'pilot', label: 'Pilot', send: (body) => post('/sessions/bulk-assign-pilot', body), member: 'pilot', typed: 'Pilot\u2019s name' },
  { key: 'weather', label: 'Weather', send: (body) => post('/sessions/bulk-assign-weather', body), member: 'weather',
    choices: async () => [['dry', 'Dry'], ['wet', 'Wet']] },
  { key: 'label', label: 'Label', send: (body) => post('/sessions/bulk-assign-label', body), member: 'label', typed: 'Label (empty clears it)', clears: true },
  { key: 'driver', label: 'Driver', send: (body) => post('/sessions/bulk-assign-driver', body), member: 'driver_id', empty: 'No driver',
    found: 'Driver (empty for no driver)' },
  { key: 'kart_profile', label: 'Kart profile', send: (body) => post('/sessions/bulk-assign-kart-profile', body), member: 'kart_profile_id',
    empty: 'No kart profile', choices: async () => (await get('/kart-profiles')).map((k) => [k.id, k.name]) },
];

// The labels the library suggests for the first chosen session, offered while the label is typed.
async function suggestLabels(list) {
  const [first] = chosen;
  if (!first) return;
  const answer = await get('/sessions/label-suggestions', new URLSearchParams({ session_id: first }).toString()).catch(() => []);
  const labels = Array.isArray(answer) ? answer : Object.values(answer ?? {}).find(Array.isArray) ?? [];
  list.replaceChildren(...labels.map((label) => h('option', { value: typeof label === 'string' ? label : label?.label ?? '' })));
}

// The tracks of the library's sessions first, then the other tracks it knows, as [id, name] choices.
export async function trackChoices() {
  const [mine, known] = await Promise.all([get('/tracks/mine'), get('/tracks/known').catch(() => [])]);
  const seen = new Set();
  return [...mine, ...known].filter((t) => !seen.has(t.id) && seen.add(t.id)).map((t) => [t.id, t.name]);
}

// The panel of the chosen sessions: how many, one field and its value given to all of them, and
// archiving; it shows while at least one session is chosen.
function showBulk(root, refresh) {
  const answer = h('p', { class: 'answer bulk-answer', role: 'status', id: 'bulk-answer' });
  const heading = h('strong', { id: 'bulk-count' });
  const reach = h('span', { class: 'muted bulk-reach', id: 'bulk-reach' });
  const valueBox = h('span', { class: 'bulk-value', oninput: () => clearAnswer(answer), onchange: () => clearAnswer(answer) });
  // The last answer is of the field and value it was given for: a change of either clears it.
  const field = select({ id: 'bulk-field', 'aria-label': 'What to give the chosen sessions',
    onchange: () => {
      clearAnswer(answer);
      showValue();
    } }, BULK_FIELDS.map((f) => [f.key, f.label]), BULK_FIELDS[0].key);
  const current = () => BULK_FIELDS.find((f) => f.key === field.value);
  // The driver field of the panel, while the field chosen is the driver.
  let driver = null;
  const showValue = async () => {
    const wanted = current();
    driver = null;
    if (wanted.found) {
      driver = driverChoice({ id: 'bulk-value', 'aria-label': wanted.found, placeholder: wanted.found });
      valueBox.replaceChildren(driver.element);
      update();
      return;
    }
    if (wanted.typed) {
      const suggestions = h('datalist', { id: 'bulk-suggestions' });
      valueBox.replaceChildren(h('input', { type: 'text', id: 'bulk-value', placeholder: wanted.typed, 'aria-label': wanted.typed,
        maxlength: wanted.key === 'label' ? 40 : undefined, list: 'bulk-suggestions' }), suggestions);
      if (wanted.key === 'label') suggestLabels(suggestions);
      update();
      return;
    }
    valueBox.replaceChildren(h('span', { class: 'muted' }, 'Reading the choices\u2026'));
    try {
      const options = await wanted.choices();
      if (current() !== wanted) return;
      valueBox.replaceChildren(select({ id: 'bulk-value', 'aria-label': wanted.label },
        [...(wanted.empty ? [['', wanted.empty]] : []), ...options], options[0]?.[0] ?? ''));
    } catch (error) {
      valueBox.replaceChildren(notice(error));
    }
    update();
  };
  const busy = (on) => root.querySelectorAll('button, select, input').forEach((control) => { control.disabled = on; });
  const run = async (work) => {
    busy(true);
    keepListRoom();
    answer.className = 'answer bulk-answer';
    answer.textContent = 'Saving\u2026';
    try {
      answer.textContent = await work([...chosen]);
      await refresh();
    } catch (error) {
      answer.className = 'answer bulk-answer error';
      answer.textContent = error.message;
    } finally {
      busy(false);
      update();
    }
  };
  const assign = h('button', { type: 'button', class: 'primary', id: 'bulk-assign', onclick: () => run(async (ids) => {
    const wanted = current();
    const text = root.querySelector('#bulk-value')?.value ?? '';
    const value = text.trim() === '' && (wanted.empty || wanted.clears) ? null : driver ? driver.chosen()?.id : text;
    if (value === undefined) throw new Error('Choose one of the drivers offered as you type, or leave the field empty for no driver.');
    const { updated } = await wanted.send({ session_ids: ids, [wanted.member]: value });
    return `${wanted.label} given to ${count(updated, 'session')}.`;
  }) }, 'Give to the chosen');
  // Only the chosen sessions that are not so already are archived or brought back, and the answer
  // counts those.
  const archiving = (archive) => run(async (ids) => {
    const changing = ids.filter((id) => chosenFacts.get(id)?.archived !== archive);
    for (const id of changing) {
      if (archive) await put(`/sessions/${segment(id)}/archive`);
      else await put(`/sessions/${segment(id)}/unarchive`);
      chosenFacts.set(id, { ...chosenFacts.get(id), archived: archive });
    }
    // Archived sessions leave the list unless it shows archived ones, and with it the choice.
    if (archive && !state.includeArchived) for (const id of ids) chosen.delete(id);
    return archivingAnswer(archive, changing.length, ids.length - changing.length);
  });
  // The panel keeps its place while nothing is chosen, its controls off and its heading saying why.
  const controls = h('div', { class: 'bulk-controls' });
  const update = () => {
    const none = chosen.size === 0;
    const hidden = hiddenChosen();
    root.dataset.chosen = String(chosen.size);
    root.dataset.hidden = String(hidden);
    heading.textContent = none ? 'No session chosen: tick sessions in the list to give them a value or archive them.'
      : chosenCount(chosen.size, hidden);
    reach.textContent = hidden > 0 ? changesWhich(chosen.size, hidden) : '';
    // Off, each control points to the heading that says why.
    controls.querySelectorAll('button, select, input').forEach((control) => {
      control.disabled = none;
      if (none) control.setAttribute('aria-describedby', heading.id);
      else control.removeAttribute('aria-describedby');
    });
  };
  root.addEventListener('chosen', update);
  // The heading and the answer have lines of their own, so that no word they change moves a button.
  controls.replaceChildren(h('label', {}, 'Give them ', field), valueBox, assign,
    h('button', { type: 'button', id: 'bulk-archive', onclick: () => archiving(true) }, 'Archive'),
    h('button', { type: 'button', id: 'bulk-unarchive', onclick: () => archiving(false) }, 'Unarchive'),
    h('button', { type: 'button', class: 'quiet', id: 'bulk-clear', onclick: () => {
      chosen.clear();
      chosenFacts.clear();
      for (const box of document.querySelectorAll('#session-list input.choose, #choose-page')) box.checked = false;
      update();
    } }, 'Clear the choice'));
  root.replaceChildren(h('div', { class: 'bulk-head' }, heading, ' ', reach), controls, answer);
  update();
  showValue();
}
