// The dashboard: what the library holds at a glance. The latest sessions with their best laps and
// peaks, the tracks driven last, the drivers, the recent imports and the sessions that still lack
// a driver or weather; with a signed-in account, its sync state and the cloud's tiles (weather,
// fleet health, alerts).

import { authStateWords, tileFacts } from '../account-words.js';
import { api } from '../api.js';
import { command } from '../command.js';
import { deletedDriverBadge, driverDeletions } from '../deleted-drivers.js';
import { SESSIONS_FONT, SESSIONS_PADDING, answerOrNotice, columnFor, h, notice } from '../dom.js';
import { count, dayOrInstantText, figure, grouped, instantText, lapTime, longestSessionWhen, sessionWhen, word } from '../format.js';
import { routeHash } from '../route.js';
import { HOW_A_TRACK_COMES } from '../words.js';

export async function render(root) {
  const body = h('div', { class: 'dashboard' });
  root.append(h('header', { class: 'page-head' }, h('h1', {}, 'Dashboard')), body);
  // What the screen asked for is given up when it is left.
  const left = new AbortController();
  window.addEventListener('hashchange', () => left.abort(), { once: true });
  const read = (path, query) => api('GET', path, { query, signal: left.signal });
  const [answer, status, listed] = await Promise.all([answerOrNotice(body, () => read('/dashboard', rosterPart())),
    command('cloud_status').catch(() => null), read('/sessions', 'per_page=100&include_archived=true').catch(() => null)]);
  if (answer === undefined || left.signal.aborted) return;
  const sessions = answer.latest_sessions ?? [];
  const tracks = answer.tracks ?? [];
  const roster = answer.bands?.roster ?? [];
  const pilots = answer.roster_total ?? roster.length;
  const known = new Map((listed?.sessions ?? []).map((s) => [s.id, s]));
  const attention = answer.bands?.attention ?? {};
  body.replaceChildren(...[
    figures(sessions, answer.tracks_total ?? tracks.length, pilots, attention),
    accountTiles(status),
    answer.cloud_tiles ? cloudTiles(answer) : cloudNote(status),
    sessions.length ? null : h('p', { class: 'empty' }, 'No sessions yet. Import a logger file on the Library page, '
      + 'or download one from a logger on the Devices page.'),
    latestSessions(sessions, known),
    h('div', { class: 'dashboard-columns' }, trackList(tracks), driverList(answer, known, read, left.signal)),
    recentImports(answer.recently_uploaded ?? [])].filter(Boolean));
}

function tile(key, label, value) {
  return h('div', { class: 'figure', dataset: { figure: key } },
    h('span', { class: 'figure-value' }, typeof value === 'number' ? grouped(value) : String(value)), h('span', { class: 'figure-label' }, label));
}

// The account's sync state, from the account's status.
function accountTiles(status) {
  if (!status || status.auth_state === 'signed_out') return null;
  const counts = status.counts ?? {};
  return h('section', { class: 'figures', id: 'cloud-account', 'aria-label': 'Cloud account' },
    tile('account', authStateWords(status.auth_state), status.email ?? ''),
    tile('last-sync', 'Last sync', status.last_sync_at ? instantText(status.last_sync_at) : 'Not yet'),
    tile('sync-pending', 'Sessions waiting to upload', counts.pending ?? 0),
    tile('sync-review', 'Sessions to review', counts.needs_review ?? 0),
    tile('sync-failed', 'Sessions whose upload failed', counts.failed ?? 0));
}

function cloudNote(status) {
  const link = h('a', { href: routeHash('account') }, 'Cloud screen');
  if (status?.auth_state === 'signed_in') {
    return notice('The cloud\u2019s weather, alerts and team figures could not be read just now. Everything below comes '
      + 'from the library on this computer.', 'info');
  }
  return h('p', { class: 'notice info', role: 'status' }, 'Weather, alerts and team figures appear here once this '
    + 'computer is signed in to a Corvale account on the ', link, '. Everything below comes from the library on this '
    + 'computer.');
}

// One value of the cloud's tiles as a line: its plain members, "Label: text" each.
function tileLine(value) {
  return tileFacts(value).map(([label, text]) => (label ? `${label}: ${text}` : text)).join(', ');
}

function cloudTile(key, title, items, empty) {
  const list = (Array.isArray(items) ? items : [items]).filter((item) => item !== null && item !== undefined);
  return h('div', { class: 'cloud-tile', dataset: { tile: key } }, h('h2', {}, title),
    list.length ? h('ul', {}, list.map((item) => h('li', {}, item?.newest_session_id
      ? h('a', { href: routeHash('session', item.newest_session_id) }, tileLine({ ...item, newest_session_id: null }))
      : tileLine(item)))) : h('p', { class: 'empty' }, empty));
}

// The tiles the cloud gives a signed-in account; their members are the cloud's own.
function cloudTiles(answer) {
  const attention = answer.bands?.attention ?? {};
  return h('section', { class: 'cloud-tiles', id: 'cloud-tiles', 'aria-label': 'From the cloud' },
    cloudTile('track-weather', 'Track weather', answer.track_weather, 'No weather for your tracks.'),
    cloudTile('fleet-health', 'Fleet health', answer.bands?.fleet_health, 'Nothing to report on the karts.'),
    cloudTile('alerts', 'Alerts', attention.alert_lines, 'No alerts.'),
    cloudTile('anomalies', 'Open anomalies', attention.open_anomalies, 'No open anomalies.'),
    countTile('grouping', 'Sessions to group', attention.sessions_needing_grouping, (n) => `${count(n, 'session')} to group`,
      'No session to group.'),
    countTile('engine-curves', 'Engine temperature curves', (answer.engine_temp_curves ?? []).length,
      (n) => count(n, 'curve'), 'No engine temperature curves yet.'));
}

// A tile of the cloud's that holds a count: the count in words, or what none means.
function countTile(key, title, n, words, none) {
  return h('div', { class: 'cloud-tile', dataset: { tile: key } }, h('h2', {}, title),
    Number.isFinite(n) && n > 0 ? h('p', {}, words(n)) : h('p', { class: 'empty' }, none));
}

function figures(sessions, tracksDriven, pilots, attention) {
  const best = sessions.map((s) => s.best_lap_ms).filter(Number.isFinite);
  return h('section', { class: 'figures', 'aria-label': 'At a glance' },
    tile('latest', 'Latest sessions', sessions.length),
    tile('tracks', 'Tracks driven', tracksDriven),
    tile('drivers', 'Pilots named in sessions', pilots),
    tile('best-lap', 'Best lap of the latest sessions', best.length ? lapTime(Math.min(...best)) : '\u2013'),
    tile('missing-driver', 'Sessions without a driver', attention.sessions_missing_driver ?? 0),
    tile('missing-weather', 'Sessions without conditions', attention.sessions_missing_weather ?? 0));
}

// When a session started, as every screen shows it: the day and time the file gives (the local time
// at the track), from the library's list; a session the list does not hold is shown by its start
// instant in this computer's time. A start known only by its day shows the day alone.
function startedWhen(s, listed) {
  const row = listed.get(s.session_id);
  if (row) return sessionWhen(row.session_date, row.session_time, row.date_unknown);
  return dayOrInstantText(s.started_at);
}

// A table of the head's columns; with `columns`, each column is given its class (and with it its
// width, in the style sheet), or is the column given.
function table(head, rows, props = {}, columns = null) {
  const column = (name) => (typeof name === 'string' ? h('col', { class: `column-${name}` }) : name);
  return h('table', props,
    columns ? h('colgroup', {}, columns.map(column)) : null,
    h('thead', {}, h('tr', {}, head.map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, rows));
}

function latestSessions(sessions, listed) {
  if (!sessions.length) return null;
  // A deleted driver says so beside the name, as the library's list says it.
  const driverOf = (s) => listed.get(s.session_id)?.driver_id;
  const section = h('section', { id: 'latest-sessions', 'aria-label': 'Latest sessions', dataset: { drivers: 'pending' } });
  driverDeletions().deleted(sessions.map(driverOf)).then((gone) => {
    for (const s of sessions) {
      const cell = section.querySelector(`tr[data-session="${CSS.escape(s.session_id)}"] td.driver`);
      if (cell && s.driver_name && gone.has(driverOf(s))) cell.append(' ', deletedDriverBadge());
    }
    section.dataset.drivers = 'checked';
  });
  section.append(h('h2', {}, 'Latest sessions'),
    table(['Date', 'Session', 'Track', 'Driver', 'Type', 'Best lap', 'Top speed', 'Rpm (98th percentile)', 'Water (98th percentile)'],
      sessions.map((s) => h('tr', { dataset: { session: s.session_id } },
        h('td', { class: 'when' }, startedWhen(s, listed)),
        h('td', { class: 'shortened', title: s.label || s.name }, h('a', { href: routeHash('session', s.session_id) }, s.label || s.name)),
        h('td', { class: 'name', title: s.track_name || null }, s.track_name ?? ''),
        h('td', { class: 'driver name', title: s.driver_name || null }, s.driver_name ?? ''),
        h('td', { class: 'name' }, word(s.session_type)),
        h('td', { class: 'num best-lap' }, lapTime(s.best_lap_ms)),
        h('td', { class: 'num' }, figure(s.peaks?.speed_max, 1, 'km/h')),
        h('td', { class: 'num' }, figure(s.peaks?.rpm_max, 0)),
        h('td', { class: 'num' }, figure(s.peaks?.water_max, 1, '\u00b0C')))),
      { class: 'sessions' }, [columnFor('when', longestSessionWhen(), SESSIONS_FONT, SESSIONS_PADDING), 'session', 'track', 'driver',
        'type', 'best-lap', 'top-speed', 'rpm', 'water']));
  return section;
}

// A driver's last time on track, shown as the session of that outing is shown (the entry gives its
// day and time as the library's list does); "date unknown" when none of the driver's sessions has a
// start of its own.
function lastOnTrack(d, known) {
  if (!d.last_active) return 'date unknown';
  const outing = d.last_outing;
  if (outing) return sessionWhen(outing.session_date, outing.session_time, outing.date_unknown);
  return startedWhen({ session_id: d.last_session_id, started_at: d.last_active }, known);
}

// A long roster is read and drawn a page at a time, each page read on from the place of the entry
// the page before ended with. Each part carries the mark of the roster it was cut from: a page whose
// mark differs from the one drawn (a session moved to the trash or back, or given another pilot,
// between two pages) reads the places drawn again from the start, in parts of the most one answer
// gives, so that every driver is drawn once.
const DRIVERS_PER_PAGE = 100;
const MOST_PER_PART = 1000;
const rosterPart = (after = null) => new URLSearchParams({
  ...(after ? { roster_after: after.name, ...(after.last_active ? { roster_after_start: after.last_active } : {}) } : {}),
  roster_limit: String(DRIVERS_PER_PAGE) }).toString();
const rosterFrom = (from, limit) => new URLSearchParams({ roster_from: String(from), roster_limit: String(limit) }).toString();
// Reading the places again gives up after this many tries that each found the roster moved under it;
// the mark kept then is the first part's, so that the next page reads them again.
const READS_AGAIN = 3;

function trackList(tracks) {
  return h('section', { id: 'dashboard-tracks', 'aria-label': 'Tracks driven last' }, h('h2', {}, 'Tracks driven last'),
    tracks.length ? table(['Track', 'Sessions', 'Last visit'], tracks.map((t) => h('tr', { dataset: { track: t.id } },
      h('td', {}, t.name),
      h('td', { class: 'num' }, grouped(t.session_count)),
      h('td', {}, dayOrInstantText(t.last_visited)))))
      : h('p', { class: 'empty' }, 'No session has a track yet. ' + HOW_A_TRACK_COMES));
}

// The rows of the driver list kept drawn on each side of the view: a list scrolled through tens of
// thousands of drivers keeps what each row shows, and draws only the rows near the view, each
// other row's room kept by a spacer of the rows' height.
const ROWS_AROUND_VIEW = 100;

function driverList(answer, known, read, left) {
  const first = answer.bands?.roster ?? [];
  const section = h('section', { id: 'dashboard-drivers', 'aria-label': 'Drivers' }, h('h2', {}, 'Drivers'));
  if (!first.length) {
    section.append(h('p', { class: 'empty' }, 'No session names its driver yet.'));
    return section;
  }
  const list = table(['Driver', 'Sessions', 'Last on track'], [], { class: 'driver-roster' }, ['driver', 'sessions', 'when']);
  const rows = list.tBodies[0];
  // What each driver's row shows, in the list's order: every driver read so far, of the roster
  // whose mark is `mark`.
  const entries = [];
  let mark = answer.roster_mark;
  let ended = false;
  let last = null;
  // The roster ends once every pilot of the roster the part was cut from is read.
  const add = (page, total) => {
    if (page.length) last = page[page.length - 1];
    for (const d of page) entries.push({ name: d.name, sessions: grouped(d.session_count), when: lastOnTrack(d, known) });
    ended = entries.length >= (total ?? entries.length) || page.length === 0;
    section.dataset.drawn = String(entries.length);
  };
  // The rows drawn are kept and given other drivers' texts as the view moves, and two spacers keep
  // the room of the rows above and below them: scrolling through the list makes no new elements.
  const cell = (kind) => h('td', { class: kind }, document.createTextNode(''));
  const newRow = () => h('tr', {}, cell('name'), cell('num'), cell('when'));
  const drawn = [];
  // The entry each drawn row shows, by the row's place.
  const shown = [];
  const show = (place, index) => {
    if (shown[place] === index) return;
    shown[place] = index;
    const e = entries[index];
    const [name, sessions, when] = drawn[place].cells;
    name.title = e.name;
    name.firstChild.data = e.name;
    sessions.firstChild.data = e.sessions;
    when.firstChild.data = e.when;
  };
  const spacer = () => h('tr', { class: 'spacer', 'aria-hidden': 'true' }, h('td', { colspan: 3 }));
  const above = spacer();
  const below = spacer();
  // The spacer in its place with the room of `count` rows, or out of the list for none.
  const keepRoom = (room, count, put) => {
    if (!count) {
      room.remove();
      return;
    }
    room.cells[0].style.height = `${count * rowHeight}px`;
    if (!room.isConnected) put(room);
  };
  // The rows from `from` to `to` are drawn, the others' room kept; at first the list's first rows.
  let from = 0;
  let to = 0;
  let rowHeight = 0;
  const drawRows = () => {
    const count = to - from;
    while (drawn.length < count) drawn.push(newRow());
    for (let place = count; place < drawn.length; place += 1) drawn[place].remove();
    for (let place = 0; place < count; place += 1) {
      show(place, from + place);
      if (!drawn[place].parentNode) rows.insertBefore(drawn[place], below.parentNode ? below : null);
    }
    keepRoom(above, from, (room) => rows.prepend(room));
    keepRoom(below, entries.length - to, (room) => rows.append(room));
  };
  const view = () => section.closest('main')?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight, height: window.innerHeight };
  // Draws the rows near the view again once those drawn no longer reach half the margin beyond
  // it on either side, or at once (`anew`, when more drivers were read).
  const drawNearView = (anew = false) => {
    rowHeight ||= rows.querySelector('tr:not(.spacer)')?.getBoundingClientRect().height ?? 0;
    if (!rowHeight) return;
    const seen = view();
    const top = rows.getBoundingClientRect().top;
    const firstSeen = Math.min(entries.length, Math.max(0, Math.floor((seen.top - top) / rowHeight)));
    const lastSeen = Math.min(entries.length, Math.max(firstSeen, Math.ceil((seen.bottom - top) / rowHeight)));
    const margin = ROWS_AROUND_VIEW / 2;
    if (!anew && from <= Math.max(0, firstSeen - margin) && to >= Math.min(entries.length, lastSeen + margin)) return;
    from = Math.max(0, firstSeen - ROWS_AROUND_VIEW);
    to = Math.min(entries.length, lastSeen + ROWS_AROUND_VIEW);
    drawRows();
  };
  // The places drawn and a page more read again from the start, all of one roster, and drawn in
  // place of those read before.
  const readAgain = async () => {
    const wanted = entries.length + DRIVERS_PER_PAGE;
    for (let tries = 1; ; tries += 1) {
      const parts = [];
      let readTo = 0;
      let total = Infinity;
      while (readTo < Math.min(wanted, total)) {
        const part = await read('/dashboard', rosterFrom(readTo, Math.min(MOST_PER_PART, wanted - readTo)));
        const page = part.bands?.roster ?? [];
        parts.push({ page, mark: part.roster_mark });
        total = part.roster_total ?? readTo + page.length;
        readTo += page.length;
        if (!page.length) break;
      }
      if (tries < READS_AGAIN && parts.some((p) => p.mark !== parts[0].mark)) continue;
      mark = parts[0]?.mark;
      entries.length = 0;
      shown.length = 0;
      for (const { page } of parts) add(page, total);
      return;
    }
  };
  // The next page of the roster, one read at a time; a read that fails ends the list with its
  // reason (a screen that is left gives up its read).
  let reading = null;
  const nextPage = () => {
    reading ??= read('/dashboard', rosterPart(last)).then(async (part) => {
      if (part.roster_mark !== mark) await readAgain();
      else add(part.bands?.roster ?? [], part.roster_total);
      drawNearView(true);
    }).catch((error) => {
      ended = true;
      if (!left.aborted) section.append(notice(`The rest of the drivers could not be read: ${error?.message ?? error}`));
    }).finally(() => { reading = null; });
    return reading;
  };
  add(first, answer.roster_total);
  to = Math.min(entries.length, 2 * ROWS_AROUND_VIEW);
  drawRows();
  section.append(list);
  // At a scroll of the page: the rows near the view drawn, and the next page read once the list's
  // end comes within a screen's height of the view (also as soon as the list is shown on a screen
  // taller than it).
  let asked = false;
  const stop = () => document.removeEventListener('scroll', onScroll, { capture: true });
  const near = () => {
    asked = false;
    if (!section.isConnected || left.aborted) {
      stop();
      return;
    }
    drawNearView();
    if (ended || reading) return;
    const seen = view();
    if (list.getBoundingClientRect().bottom - seen.bottom < seen.height) nextPage().then(() => requestAnimationFrame(near));
  };
  const onScroll = () => {
    if (!asked) requestAnimationFrame(near);
    asked = true;
  };
  document.addEventListener('scroll', onScroll, { capture: true, passive: true });
  left.addEventListener('abort', stop, { once: true });
  requestAnimationFrame(near);
  return section;
}

function recentImports(uploads) {
  if (!uploads.length) return null;
  return h('section', { id: 'recent-imports', 'aria-label': 'Recently imported' }, h('h2', {}, 'Recently imported'),
    table(['Imported', 'Session', 'File', 'State'], uploads.map((u) => h('tr', {},
      h('td', { class: 'when' }, instantText(u.created_at) ?? ''),
      h('td', { class: 'shortened', title: u.name }, h('a', { href: routeHash('session', u.session_id) }, u.name)),
      h('td', { class: 'shortened', title: u.original_filename || null }, u.original_filename ?? ''),
      h('td', {}, word(u.import_status))))));
}
