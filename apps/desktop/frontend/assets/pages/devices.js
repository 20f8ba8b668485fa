// Loggers on the local network: finding them, the files each holds, and downloading a file into
// the library with the back end's progress.

import { invoke, listen } from '../bridge.js';
import { h, notice } from '../dom.js';
import { bytes, lapTime } from '../format.js';
import { importSummary } from '../listing.js';
import { routeHash } from '../route.js';

const FIND_MS = 3000;
const LIST_MS = 10000;
const DOWNLOAD_MS = 60000;

export async function render(root) {
  const found = h('section', { class: 'devices', id: 'devices-found', 'aria-label': 'Loggers found' });
  const files = h('section', { class: 'device-files', id: 'device-files', 'aria-label': 'Files of the logger' });
  const search = h('button', { type: 'button', class: 'primary', onclick: () => findLoggers(search, found, files) }, 'Find loggers');
  // The search broadcasts on the local network, so it waits for the person to ask for it.
  found.append(h('p', { class: 'muted' }, 'Loggers on the same network as this computer are found on request.'));
  root.append(h('header', { class: 'page-head' }, h('h1', {}, 'Devices'), h('div', { class: 'actions' }, search)), found, files);
}

async function findLoggers(button, root, files) {
  button.disabled = true;
  root.replaceChildren(h('p', { class: 'muted', role: 'status' }, 'Looking for loggers on the network\u2026'));
  try {
    const devices = await invoke('discover_devices', { timeoutMs: FIND_MS });
    root.replaceChildren(devices.length ? h('ul', { class: 'device-list' }, devices.map((d) => h('li', {},
      h('button', { type: 'button', onclick: () => showFiles(files, d) }, d.network_name || d.ip), ' ', h('span', { class: 'muted' }, d.ip))))
      : h('p', { class: 'empty' }, 'No loggers found on this network.'));
  } catch (error) {
    root.replaceChildren(notice(String(error)));
  } finally {
    button.disabled = false;
  }
}

async function showFiles(root, device) {
  root.replaceChildren(h('h2', {}, device.network_name || device.ip), h('p', { class: 'muted', role: 'status' }, 'Reading the logger\u2019s files\u2026'));
  let entries;
  try {
    entries = await invoke('list_device_sessions', { ip: device.ip, timeoutMs: LIST_MS });
  } catch (error) {
    root.replaceChildren(h('h2', {}, device.network_name || device.ip), notice(String(error)));
    return;
  }
  root.replaceChildren(h('h2', {}, device.network_name || device.ip), entries.length ? h('table', { class: 'sessions' },
    h('thead', {}, h('tr', {}, ['File', 'Date', 'Track', 'Laps', 'Best lap', 'Size', ''].map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, entries.map((entry) => fileRow(device, entry)))) : h('p', { class: 'empty' }, 'The logger holds no files.'));
}

function fileRow(device, entry) {
  const cell = h('td', {});
  const download = h('button', { type: 'button', disabled: entry.already_in_library,
    onclick: () => downloadFile(device, entry, cell) }, entry.already_in_library ? 'In the library' : 'Download');
  cell.append(download);
  return h('tr', {},
    h('td', {}, entry.filename),
    h('td', {}, [entry.date, entry.time].filter(Boolean).join(' ')),
    h('td', {}, entry.track_name ?? ''),
    h('td', { class: 'num' }, entry.lap_count === null || entry.lap_count === undefined ? '' : String(entry.lap_count)),
    h('td', { class: 'num' }, lapTime(entry.best_lap_ms)),
    h('td', { class: 'num' }, bytes(entry.size_bytes)),
    cell);
}

// Downloads one file with a progress bar fed by the back end's "device-download-progress" events.
async function downloadFile(device, entry, cell) {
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
  } catch (error) {
    cell.replaceChildren(notice(String(error)));
  } finally {
    stop();
  }
}
