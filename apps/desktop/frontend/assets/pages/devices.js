// Loggers on the local network: finding them, the files each holds, and downloading a file into
// the library with the back end's progress; and which driver and kart profile each logger the
// library knows belongs to, from a chosen day on.

import { get } from '../api.js';
import { invoke, listen } from '../bridge.js';
import { clearAnswer, showRefusal } from '../account-link.js';
import { deletedDriverBadge } from '../deleted-drivers.js';
import { driverChoice, firstDriver } from '../driver-choice.js';
import { dayField, h, notice, offUntilAnswered, offUntilTyped, readDay, select } from '../dom.js';
import { bytes, clockText, dayText, lapTime, today } from '../format.js';
import { importSummary } from '../listing.js';
import { routeHash } from '../route.js';

// The page's time-outs: the whole discovery run, and each reply of a logger while it lists its
// files or sends one.
const FIND_MS = 8000;
const LIST_MS = 5000;
const DOWNLOAD_MS = 15000;

export async function render(root) {
  const found = h('section', { class: 'devices', id: 'devices-found', 'aria-label': 'Devices found' });
  const files = h('section', { class: 'device-files', id: 'device-files', 'aria-label': 'Sessions of the device' });
  const owners = h('section', { class: 'device-owners', id: 'device-owners', 'aria-label': 'Loggers and their drivers' });
  const search = h('button', { type: 'button', class: 'primary', id: 'find-devices',
    onclick: () => findDevices(search, found, files, owners) }, 'Find devices');
  // The search broadcasts on the local network, so it waits for the person to ask for it.
  found.append(h('p', { class: 'muted' }, 'A MyChron on the same Wi-Fi network as this computer is found on request.'));
  root.append(h('header', { class: 'page-head' }, h('h1', {}, 'Devices'), h('div', { class: 'actions' }, search)),
    found, files, owners);
  await showOwners(owners);
}

async function findDevices(button, root, files, owners) {
  button.disabled = true;
  root.dataset.state = 'searching';
  root.replaceChildren(h('p', { class: 'muted', role: 'status', id: 'devices-status' }, 'Searching for devices'));
  try {
    const devices = await invoke('discover_devices', { timeoutMs: FIND_MS });
    root.replaceChildren(devices.length ? h('ul', { class: 'device-list' }, devices.map((d) => h('li', { dataset: { ip: d.ip } },
      h('div', { class: 'device-name' }, `MyChron at ${d.ip}`),
      d.network_name ? h('div', { class: 'muted' }, d.network_name) : null,
      h('button', { type: 'button', onclick: () => showFiles(files, d, owners) }, 'List sessions'))))
      : h('p', { class: 'empty', id: 'devices-none' }, "No device answered. Join the MyChron's Wi-Fi network and try again."));
  } catch (error) {
    root.replaceChildren(notice(String(error)));
  } finally {
    button.disabled = false;
    root.dataset.state = 'done';
  }
}

const deviceTitle = (device) => `MyChron at ${device.ip}`;

async function showFiles(root, device, owners) {
  root.replaceChildren(h('h2', {}, deviceTitle(device)), h('p', { class: 'muted', role: 'status' }, 'Reading the logger\u2019s sessions\u2026'));
  let entries;
  try {
    entries = await invoke('list_device_sessions', { ip: device.ip, timeoutMs: LIST_MS });
  } catch (error) {
    root.replaceChildren(h('h2', {}, deviceTitle(device)), notice(String(error)));
    return;
  }
  root.replaceChildren(h('h2', {}, deviceTitle(device)), entries.length ? h('table', { class: 'sessions' },
    h('thead', {}, h('tr', {}, ['File', 'Date', 'Track', 'Laps', 'Best lap', 'Size', ''].map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, entries.map((entry) => fileRow(device, entry, owners)))) : h('p', { class: 'empty' }, 'The logger holds no sessions.'));
}

function fileRow(device, entry, owners) {
  const cell = h('td', {});
  const download = h('button', { type: 'button', disabled: entry.already_in_library,
    onclick: () => downloadFile(device, entry, cell, owners) }, entry.already_in_library ? 'In the library' : 'Download');
  cell.append(download);
  return h('tr', {},
    h('td', {}, entry.filename),
    h('td', {}, [dayText(entry.date) ?? entry.date, clockText(entry.time)].filter(Boolean).join(' ')),
    h('td', {}, entry.track_name ?? ''),
    h('td', { class: 'num' }, entry.lap_count === null || entry.lap_count === undefined ? '' : String(entry.lap_count)),
    h('td', { class: 'num' }, lapTime(entry.best_lap_ms)),
    h('td', { class: 'num' }, bytes(entry.size_bytes)),
    cell);
}

// Downloads one file with a progress bar fed by the back end's "device-download-progress" events.
async function downloadFile(device, entry, cell, owners) {
  const bar = h('progress', { max: entry.size_bytes || 1, value: 0 });
  const phase = h('span', { class: 'muted' }, 'Downloading');
  const cancel = h('button', { type: 'button', class: 'quiet', onclick: () => invoke('cancel_download').catch(() => {}) }, 'Cancel');
  cell.replaceChildren(bar, ' ', phase, ' ', cancel);
  const stop = listen('device-download-progress', ({ payload }) => {
    if (payload.path !== entry.path) return;
    bar.max = payload.expected || bar.max;
    bar.value = payload.received;
    phase.textContent = payload.phase === 'importing' ? 'Importing' : `Downloading ${bytes(payload.received)}`;
  });
  try {
    const result = await invoke('download_and_import', { ip: device.ip, path: entry.path, filename: entry.filename,
      sizeBytes: entry.size_bytes, timeoutMs: DOWNLOAD_MS });
    const summary = importSummary([result]);
    if (summary.failures.length) cell.replaceChildren(notice(summary.failures[0].error));
    else if (result.session_id) cell.replaceChildren(h('a', { href: routeHash('session', result.session_id) }, 'Open session'));
    else cell.replaceChildren('Done');
    if (result.outcome === 'imported' && result.session_id && result.device_id) {
      await namePilot(cell, result.session_id, result.device_id);
    }
    if (result.device_id) await showOwners(owners);
  } catch (error) {
    cell.replaceChildren(notice(String(error)));
  } finally {
    stop();
  }
}

// A session just downloaded from a logger is driven by the driver the logger belongs to that day.
async function namePilot(cell, sessionId, serial) {
  try {
    const owner = await invoke('device_assignment', { serial });
    if (!owner) return;
    await invoke('set_session_pilot', { sessionId, driverName: owner.driver_name });
    cell.append(' ', h('span', { class: 'muted' }, `driven by ${owner.driver_name}`));
  } catch (error) {
    cell.append(notice(String(error)));
  }
}

// The loggers the library's sessions came from (their serials) and those given a driver, each with
// its driver and kart profile of today, its assignments over time and a form that assigns it from a
// chosen day on; a serial can also be typed.
async function showOwners(root) {
  const head = h('h2', {}, 'Loggers and their drivers');
  const [loggers, first, karts, assigned] = await Promise.all([
    get('/loggers').catch(() => []),
    firstDriver(), get('/kart-profiles').catch(() => []), loggerAssignments()]);
  const serials = [...new Set([...loggers, ...assigned.map((a) => a.device_serial)].filter(Boolean))].sort();
  const rows = await Promise.all(serials.map((serial) => ownerRow(serial, first, karts)));
  const typed = h('input', { type: 'text', id: 'logger-serial', 'aria-label': 'Logger serial number', placeholder: 'Serial number',
    required: true });
  // The serial stays in its field after the answer: a second press shows the same row again, and the
  // second click of a double click is no press at all.
  const show = h('button', { type: 'submit' }, 'Show this logger');
  const needed = offUntilTyped(show, [typed], 'Type the logger\u2019s serial number first.');
  const other = offUntilAnswered(h('form', { class: 'add' }, typed, show, needed.why), async () => {
    const serial = typed.value.trim();
    if (!serial) return;
    const shownRow = root.querySelector(`tbody[data-serial="${CSS.escape(serial)}"]`);
    if (shownRow) {
      shownRow.querySelector('.owner-driver')?.focus();
      return;
    }
    const row = await ownerRow(serial, first, karts);
    const table = root.querySelector('table.owners');
    if (table) table.append(row);
    else root.querySelector('.owners-empty')?.replaceWith(ownersTable([row]));
  }, needed.rule);
  // The form stands above the table, so that the row it shows goes below "Show this logger".
  root.replaceChildren(head, h('p', { class: 'muted' }, 'A logger belongs to one driver at a time. A new assignment '
    + 'starts on the day chosen and ends the one before it on that day.'), other,
  rows.length ? ownersTable(rows) : h('p', { class: 'empty owners-empty' }, 'No session of the library names the logger it came from yet.'));
}

// The loggers, each a part of the table of two rows: what it is and whom it belongs to, over the
// whole width, and under them its form, so that a history of long names reads an assignment a line
// and the form stands on one line in the smallest window.
function ownersTable(loggers) {
  return h('table', { class: 'owners' },
    h('thead', {}, h('tr', {}, ['Logger', 'Belongs today to', 'Over time'].map((t) => h('th', { scope: 'col' }, t)))),
    loggers);
}


// The assignments of the loggers (MyChron serials), earliest first; none when they cannot be read.
async function loggerAssignments() {
  const all = await get('/device-assignments').catch(() => []);
  return all.filter((a) => a.device_kind === 'mychron');
}

// A logger's assignments over time, the latest first so that the current one stands in view:
// "Kim Lee from 10/01/2025 to 01/05/2025".
function assignmentsOverTime(assignments, karts) {
  if (!assignments.length) return h('span', { class: 'muted' }, 'Never assigned');
  return h('ul', { class: 'assignments' }, [...assignments].reverse().map((a) => {
    const kart = karts.find((k) => k.id === a.kart_profile_id)?.name;
    const span = a.valid_to ? `from ${dayText(a.valid_from)} to ${dayText(a.valid_to)}` : `from ${dayText(a.valid_from)} on`;
    return h('li', {}, a.driver_name, a.driver_deleted ? [' ', deletedDriverBadge()] : null, kart ? `, ${kart}` : null, ` ${span}`);
  }));
}

async function ownerRow(serial, first, karts) {
  const now = h('td', { class: 'owner' });
  const history = h('td', { class: 'owner-history' });
  const showNow = async () => {
    try {
      const [owner, assignments] = await Promise.all([invoke('device_assignment', { serial }), loggerAssignments()]);
      const kart = karts.find((k) => k.id === owner?.kart_profile_id);
      const deleted = owner && assignments.some((a) => a.driver_name === owner.driver_name && a.driver_deleted);
      now.replaceChildren(...(owner ? [owner.driver_name, deleted ? [' ', deletedDriverBadge()] : null, kart ? `, ${kart.name}` : null]
        : ['No driver']).flat().filter(Boolean));
      history.replaceChildren(assignmentsOverTime(assignments.filter((a) => a.device_serial === serial), karts));
    } catch (error) {
      now.replaceChildren(notice(String(error)));
    }
  };
  const driver = driverChoice({ 'aria-label': `Driver of logger ${serial}`, class: 'owner-driver', value: first?.name ?? '' });
  const kart = select({ 'aria-label': `Kart profile of logger ${serial}`, class: 'owner-kart' },
    [['', 'No kart profile'], ...karts.map((k) => [k.id, k.name])], '');
  const from = dayField({ 'aria-label': 'First day', class: 'owner-from' }, today());
  const answer = h('span', { class: 'answer', role: 'status' });
  const form = offUntilAnswered(h('form', { class: 'add' }, h('span', { class: 'muted' }, 'Assign from a day on'), driver.element, kart, from,
    h('button', { type: 'submit', disabled: !first }, 'Assign'), answer), async () => {
    clearAnswer(answer);
    try {
      await invoke('set_device_assignment', { kind: 'mychron', serial, driverName: driver.chosen()?.name ?? driver.input.value.trim(),
        kartProfileId: kart.value || null, validFrom: readDay(from) });
      answer.textContent = 'Assigned';
      await showNow();
    } catch (error) {
      showRefusal(answer, error);
    }
  });
  await showNow();
  return h('tbody', { dataset: { serial } }, h('tr', {}, h('td', {}, serial), now, history),
    h('tr', { class: 'assign' }, h('td', { colspan: 3 },
      first ? form : h('span', { class: 'muted' }, 'Add a driver on the People screen first.'))));
}
