import { appWindow, invoke, listen } from './bridge.js';

const $ = (id) => document.getElementById(id);

function wireTitleBar() {
  const bar = $('titlebar');
  bar.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.target.closest('button')) return;
    if (event.detail === 2) appWindow.toggleMaximize();
    else appWindow.startDragging();
  });
  $('minimise').addEventListener('click', () => appWindow.minimize());
  $('maximise').addEventListener('click', () => appWindow.toggleMaximize());
  $('close').addEventListener('click', () => appWindow.close());
}

function showEvent(name, payload) {
  const item = document.createElement('li');
  item.textContent = `${name} ${JSON.stringify(payload)}`;
  item.dataset.event = name;
  $('events').append(item);
}

async function showCoreVersion() {
  try {
    $('core-version').textContent = await invoke('core_version');
    $('shell-state').textContent = 'connected';
  } catch (error) {
    $('shell-state').textContent = String(error);
  }
}

// The build's version and the first eight characters of its commit.
async function showBuild() {
  const build = await invoke('app_version');
  $('build').textContent = `${build.version} (${build.commit.slice(0, 8)})${build.dev ? ' dev' : ''}`;
}

async function showCloudReach() {
  listen('cloud-status', ({ payload }) => { $('cloud-reach').textContent = payload.state; });
  $('cloud-reach').textContent = (await invoke('cloud_reach_status')).state;
}

// Lists the logger files chosen in the system's dialog; a cancelled dialog lists none.
async function pickLoggerFiles() {
  const files = await invoke('pick_files');
  $('picked').replaceChildren(...files.map((path) => {
    const item = document.createElement('li');
    item.textContent = path;
    return item;
  }));
  $('picked').dataset.answered = 'true';
}

// Errors the page caught go to the program's log, which the page has not of its own.
function reportErrors() {
  const report = (kind, message, detail) =>
    invoke('report_frontend_error', { kind, message: String(message), detail: detail ?? null }).catch(() => {});
  window.addEventListener('error', (e) => report('error', `${e.message} at ${e.filename}:${e.lineno}:${e.colno}`,
    e.error?.stack));
  window.addEventListener('unhandledrejection', (e) => report('unhandledrejection', e.reason?.message ?? e.reason,
    e.reason?.stack));
}

reportErrors();
wireTitleBar();
listen('*', ({ event, payload }) => showEvent(event, payload));
$('pick-files').addEventListener('click', () => pickLoggerFiles());
Promise.all([showCoreVersion(), showBuild(), showCloudReach()])
  .then(() => invoke('log_diagnostic', { level: 'info', text: 'status page ready' }));
