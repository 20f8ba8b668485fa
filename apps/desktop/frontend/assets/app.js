import { appWindow, invoke, listen } from './bridge.js';
import { $, h, notice } from './dom.js';
import { secondsText, useFormats } from './format.js';
import { followLibraryWork, makeDriversText } from './library-work.js';
import { parseRoute } from './route.js';
import { activityText, cloudStateWords } from './words.js';

// Each page's module, fetched when the page is first shown: the first page waits only for its own
// modules, and the others are fetched once its own are in, while the window has nothing else to do.
const pages = {
  library: () => import('./pages/library.js'),
  trash: () => import('./pages/trash.js'),
  session: () => import('./pages/session.js'),
  compare: () => import('./pages/compare.js'),
  people: () => import('./pages/people.js'),
  'track-log': () => import('./pages/track-log.js'),
  devices: () => import('./pages/devices.js'),
  tracks: () => import('./pages/tracks.js'),
  dashboard: () => import('./pages/dashboard.js'),
  settings: () => import('./pages/settings.js'),
  account: () => import('./pages/account.js'),
  cloud: () => import('./pages/cloud.js'),
  assistant: () => import('./pages/assistant.js'),
  recordings: () => import('./pages/recordings.js'),
  weather: () => import('./pages/weather.js'),
};

// The other pages' modules, fetched and compiled while the first page waits for its answers, so
// that a page clicked as soon as the first shows its rows does not wait for its own.
let othersFetched = false;
function fetchOtherPages() {
  if (othersFetched) return;
  othersFetched = true;
  const fetchAll = () => { for (const load of Object.values(pages)) load().catch(() => {}); };
  if (window.requestIdleCallback) requestIdleCallback(fetchAll, { timeout: 500 });
  else setTimeout(fetchAll, 0);
}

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

// The back end's events, newest last, in the status bar's activity list (the last 200 kept): the
// time each came and what it says in words. The list shows once it has something in it.
function showEvent(name, payload) {
  const said = activityText(name, payload);
  if (said === null) return;
  const list = $('events');
  const at = new Date();
  list.append(h('li', { dataset: { event: name } }, h('time', { datetime: at.toISOString() }, secondsText(at)), ' ', said));
  while (list.children.length > 200) list.firstElementChild.remove();
  list.closest('.activity').hidden = false;
}

// The activity list's times in the formats chosen now: the events that came before the formats
// were read read in the same clock as those after.
function showEventTimes() {
  for (const time of $('events').querySelectorAll('time[datetime]')) time.textContent = secondsText(new Date(time.dateTime));
}

async function showCoreVersion() {
  try {
    $('core-version').textContent = await invoke('core_version');
    $('shell-state').textContent = 'Ready';
  } catch (error) {
    $('shell-state').textContent = String(error);
  }
}

// The build's version and the first eight characters of its commit, when it has one.
async function showBuild() {
  const build = await invoke('app_version');
  const commit = build.commit ? ` (${build.commit.slice(0, 8)})` : '';
  $('build').textContent = `${build.version}${commit}${build.dev ? ' dev' : ''}`;
}

// The cloud's reach in words ("Signed out"); the back end's word stays on the element.
function showCloudState(state) {
  const reach = $('cloud-reach');
  reach.textContent = cloudStateWords(state);
  reach.dataset.state = state;
}

async function showCloudReach() {
  // The back end tells of a sign-in or sign-out at once, and of the cloud's reach as it changes.
  listen('cloud-status', ({ payload }) => showCloudState(payload.state));
  showCloudState((await invoke('cloud_reach_status')).state);
}

// A command's answer, or `fallback` once `ms` passed without one (or on a refusal).
function within(ms, name, fallback) {
  return Promise.race([invoke(name).catch(() => fallback), new Promise((resolve) => { setTimeout(() => resolve(fallback), ms); })]);
}

// The pages drawn again when the formats change; the settings and account pages show the change
// themselves, without losing what is being typed or done on them.
const REDRAWN_IN_NEW_FORMATS = new Set(['library', 'session', 'compare', 'dashboard', 'trash', 'track-log', 'cloud',
  'people', 'devices', 'weather', 'tracks']);

// The account's date and time formats and pressure unit, read once before the first page shows
// (at most 1500 ms) and followed as they change.
async function followFormats() {
  useFormats(await within(1500, 'formats_state', null));
  showEventTimes();
  listen('formats-changed', ({ payload }) => {
    useFormats(payload);
    showEventTimes();
    if (REDRAWN_IN_NEW_FORMATS.has(parseRoute(location.hash).page)) showPage();
  });
}

// The language the pages are written in, told to the back end once.
function reportLanguage() {
  invoke('report_language', { language: document.documentElement.lang || 'en' }).catch(() => {});
}

// The mouse's back and forward buttons step through the pages' history; with the program's input log
// on, each step goes to the program's log. In the program's window the shell takes the buttons (the
// web view hands them to the page as plain clicks) and sends each press as "history-step"; elsewhere
// the page reads them from its own mouse events.
async function wireHistoryButtons() {
  const config = await invoke('history_input_config').catch(() => ({ native_steps: false, log_input: false }));
  const step = (direction) => {
    if (config.log_input) invoke('log_diagnostic', { level: 'info', text: `history input: mouse ${direction}` }).catch(() => {});
    if (direction === 'back') history.back();
    else if (direction === 'forward') history.forward();
  };
  if (config.native_steps) {
    // A page framed by another (the test pages) hears the framing page's events: it stops
    // listening when it goes.
    const stop = listen('history-step', ({ payload }) => step(payload?.step));
    window.addEventListener('pagehide', stop, { once: true });
    return;
  }
  window.addEventListener('mouseup', (event) => {
    if (event.button !== 3 && event.button !== 4) return;
    event.preventDefault();
    step(event.button === 3 ? 'back' : 'forward');
  });
}

// Shows the page of the address's fragment; a page still loading when the next one is asked for
// goes on into its detached element, and only the page shown is marked ready.
let shown = 0;
async function showPage() {
  const route = parseRoute(location.hash);
  const ticket = ++shown;
  const main = $('page');
  for (const link of document.querySelectorAll('.sidebar a')) {
    if (link.dataset.page === route.page) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  const content = h('div', { class: 'page', dataset: { page: route.page, state: 'loading' } });
  // While work holds the library, a page still waiting for it says what it waits for, above the
  // page without taking room of its own.
  const waiting = h('p', { class: 'library-wait', role: 'status', hidden: true });
  // The web view does not give back a form taken off the page with its controls still in it (a
  // row of Devices with its choice of drivers kept 36 KB at each opening): the page's forms are
  // emptied while they still stand on it, then the page goes.
  for (const form of main.querySelectorAll('form')) form.replaceChildren();
  main.replaceChildren(waiting, content);
  const stopWaiting = followLibraryWork((work) => {
    waiting.hidden = !work;
    waiting.replaceChildren(work ? h('span', {}, `Waiting for the library. ${makeDriversText(work)}`) : '');
  });
  // Each page opens at its top, whatever the page before was scrolled to.
  main.scrollTop = 0;
  try {
    const page = await pages[route.page]();
    fetchOtherPages();
    await page.render(content, route);
  } catch (error) {
    content.append(notice(error?.message ?? String(error)));
  }
  stopWaiting();
  waiting.remove();
  if (ticket === shown) content.dataset.state = 'ready';
}

// Keys that work everywhere: Alt+Left goes back; Escape leaves a session or comparison for the library.
function wireKeys() {
  document.addEventListener('keydown', (event) => {
    if (event.altKey && event.key === 'ArrowLeft') history.back();
    else if (event.key === 'Escape' && /^#\/(session|compare)/.test(location.hash) && !event.target.closest('input, select, textarea')) {
      location.hash = '#/library';
    }
  });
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

// The page's first contentful paint goes to the program's log beside the shell's start-up steps.
function reportFirstPaint() {
  new PerformanceObserver((list, observer) => {
    const paint = list.getEntriesByName('first-contentful-paint')[0];
    if (!paint) return;
    observer.disconnect();
    const at = new Date(performance.timeOrigin + paint.startTime).toISOString();
    invoke('log_diagnostic', { level: 'debug', text: `first contentful paint at ${at}` }).catch(() => {});
  }).observe({ type: 'paint', buffered: true });
}

reportFirstPaint();
reportErrors();
wireTitleBar();
wireKeys();
listen('*', ({ event, payload }) => showEvent(event, payload));
// Files and folders dropped on the window are imported on the library page, as picked files are.
listen('files-dropped', async ({ payload }) => {
  (await pages.library()).importBatch(payload?.files ?? []);
  if (parseRoute(location.hash).page !== 'library') location.hash = '#/library';
});
// After a navigation the keyboard starts again at the top of the new page.
window.addEventListener('hashchange', () => {
  showPage();
  if (!document.activeElement?.closest('#page')) $('page').focus({ preventScroll: true });
});
reportLanguage();
wireHistoryButtons();
// The first page's modules are fetched while the formats are read.
pages[parseRoute(location.hash).page]().catch(() => {});
followFormats().then(showPage);
// A program that could not start (a library of a newer version, say) answers no status: the
// status bar says why instead.
Promise.all([showCoreVersion(), showBuild(), showCloudReach()])
  .then(() => invoke('log_diagnostic', { level: 'info', text: 'status page ready' }))
  .catch((error) => { $('shell-state').textContent = String(error); });
