// Every screen, for the window benchmark at a team's scale: ?rounds=N&session=<id>&laps=<id>,<id>.
// N rounds, each opening the fifteen screens in turn, each from the one before. With
// &pass=1&base=<cloud>&email=&password=, the tour signs in to that cloud first and starts a pass
// ("Sync now"), and the report tells when the pass ended (`pass_ended_at`, null when it still ran
// at the end); with &whole_pass=1 besides, rounds follow each other until the pass has ended. With
// &first=<screen> there is no tour: the Library is opened as the program's start shows it, and the
// screen named is opened the moment the Library's first rows show. An opening is timed from the
// change of address (what a click in the menu does) to the frame after the screen's last change,
// once the screen has settled: nothing of the local API asked and not answered, no part loading,
// and no change for a second. The report lists every opening with its screen, its milliseconds and
// the wall instants (epoch milliseconds) at which it began and had settled (`opened_at`,
// `settled_at`), so that the benchmark can read the processes' memory there; `began` is the wall
// instant of the first.

import { doc, drive, frame, open, params, shell, signIn, sleep, until } from './driver.js';

const QUIET_MS = 1000;
const SCREEN_MS = 120000;

const SCREENS = [
  ['library', '#/library'], ['dashboard', '#/dashboard'], ['trash', '#/trash'], ['people', '#/people'],
  ['track_days', '#/track-log'], ['devices', '#/devices'], ['tracks', '#/tracks'], ['recordings', '#/recordings'],
  ['weather', '#/weather'], ['cloud_sessions', '#/cloud'], ['cloud', '#/account'], ['settings', '#/settings'],
  ['assistant', '#/assistant'], ['session', () => `#/session/${params.get('session')}`],
  ['compare', () => `#/compare?laps=${params.get('laps')}`],
];

// The page's requests of the local API that have not answered yet (the shell's commands count
// themselves: shell.pendingAnswers).
let fetching = 0;
function countOpenRequests() {
  const page = frame.contentWindow;
  const fetchFirst = page.fetch.bind(page);
  page.fetch = (input, init) => {
    if (!String(input?.url ?? input).startsWith('api:')) return fetchFirst(input, init);
    fetching += 1;
    return fetchFirst(input, init).finally(() => { fetching -= 1; });
  };
}
// The pass's own command waits for its answer all along: it is not the screen's.
let passRunning = false;
const asked = () => fetching + shell.pendingAnswers - (passRunning ? 1 : 0);

const now = () => frame.contentWindow.performance.now();
const busy = () => doc().querySelector('[data-state="loading"], [data-state="running"], [data-state="reading"]');

// Opens the screen at `hash` from the one shown; the milliseconds to its settled frame.
async function openScreen(name, hash) {
  let changed = now();
  let drawn = changed;
  const observer = new MutationObserver(() => {
    changed = now();
    frame.contentWindow.requestAnimationFrame(() => setTimeout(() => { drawn = Math.max(drawn, now()); }, 0));
  });
  observer.observe(doc(), { subtree: true, childList: true, attributes: true, characterData: true });
  const before = doc().querySelector('.page');
  const start = now();
  frame.contentWindow.location.hash = hash;
  try {
    await until(`the ${name} screen`, () => doc().querySelector('.page') !== before, SCREEN_MS);
    await until(`the ${name} screen to settle`, () => asked() === 0 && !busy() && now() - changed > QUIET_MS, SCREEN_MS);
  } finally {
    observer.disconnect();
  }
  return Math.max(drawn, changed) - start;
}

const addressOf = ([, address]) => (typeof address === 'function' ? address() : address);

// Starts a pass as "Sync now" does, once signed in; the pass's end is kept as its wall instant.
async function startPass(report) {
  report.signed_in = await signIn();
  if (report.signed_in !== 'signed_in') throw new Error(`the sign-in ended ${report.signed_in}`);
  passRunning = true;
  report.pass_ended_at = null;
  shell.invoke('sync_now').catch((error) => { report.pass_error = String(error?.message ?? error); })
    .finally(() => { passRunning = false; report.pass_ended_at = Date.now(); });
}

async function tour() {
  // The tour starts where each round ends, so that every opening comes from the screen before.
  await open(addressOf(SCREENS[SCREENS.length - 1]));
  countOpenRequests();
  const report = {};
  if (params.get('pass')) await startPass(report);
  await sleep(2000);
  const openings = [];
  const began = Date.now();
  // With &whole_pass=1 the rounds go on while the pass runs, the one in which it ends included.
  const wholePass = params.get('pass') && params.get('whole_pass');
  for (let round = Number(params.get('rounds') ?? 1); round > 0 || (wholePass && passRunning); round -= 1) {
    for (const screen of SCREENS) {
      const [name] = screen;
      const opened_at = Date.now();
      const ms = await openScreen(name, addressOf(screen));
      openings.push({ screen: name, ms, opened_at, settled_at: Date.now() });
    }
  }
  return Object.assign(report, { began, openings });
}

// The next frame in which `test` holds, looked at every frame of the window.
function firstFrame(what, test, ms) {
  const end = performance.now() + ms;
  return new Promise((resolve, reject) => {
    const look = () => {
      if (test()) return resolve();
      if (performance.now() > end) return reject(new Error(`timed out waiting for ${what}`));
      return requestAnimationFrame(look);
    };
    look();
  });
}

async function firstOpening() {
  const screen = SCREENS.find(([name]) => name === params.get('first'));
  if (!screen) throw new Error(`no screen ${params.get('first')}`);
  frame.src = '/index.html#/library';
  await firstFrame('the Library\u2019s first rows', () => doc()?.querySelector('tr[data-session]'), SCREEN_MS);
  countOpenRequests();
  const began = Date.now();
  const ms = await openScreen(screen[0], addressOf(screen));
  return { began, openings: [{ screen: screen[0], ms, settled_at: Date.now() }] };
}

drive(params.get('first') ? firstOpening : tour);
