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

wireTitleBar();
listen('*', ({ event, payload }) => showEvent(event, payload));
showCoreVersion();
