// What every end-to-end driver page shares: the program's front end in the frame "app-frame", waits
// on what it shows, and the finish that hands the driver's report to the shell's test probe
// (window.__probeResult, then the status fields the probe waits for).

export const shell = window.__CORVALE__;
export const params = new URLSearchParams(location.search);
export const frame = document.getElementById('app-frame');
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const doc = () => frame.contentDocument;
export const text = (element) => (element ? element.textContent.trim() : null);
export const texts = (selector, root = doc()) => Array.from(root.querySelectorAll(selector), (e) => e.textContent.trim());

let probed = false;
shell.listen('shell-probe', () => { probed = true; });

// The value `test` gives once it gives one; an error naming `what` after `ms`.
export async function until(what, test, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Once no part of the page shown is loading, running or reading (at most 15 s), and a little more
// for what it draws after.
export async function pageSettled() {
  await until('the page to settle', () => !doc().querySelector('[data-state="loading"], [data-state="running"], [data-state="reading"]'), 15000)
    .catch(() => null);
  await sleep(400);
}

// Opens a page of the front end by its address fragment; the page's element once it is ready.
export function open(hash) {
  frame.src = `/index.html${hash}`;
  return until('the page', () => {
    const page = doc()?.querySelector('.page[data-state="ready"]');
    return page && doc().getElementById('build')?.textContent ? page : null;
  });
}

// Moves the frame's page to another fragment without reloading it; the new page once it is ready.
export async function go(hash) {
  const before = doc().querySelector('.page');
  frame.contentWindow.location.hash = hash;
  return until('the page', () => {
    const page = doc().querySelector('.page[data-state="ready"]');
    return page && page !== before ? page : null;
  });
}

// Hands the report to the shell's probe, which then writes it with a screenshot of the window.
export async function finish(result) {
  await until('the probe event', () => probed, 10000).catch(() => null);
  window.__probeResult = { done: true, ...result };
  const finished = Object.assign(document.createElement('li'), { textContent: 'shell-probe' });
  finished.dataset.event = 'shell-probe';
  document.getElementById('events').append(finished);
  for (const id of ['core-version', 'build', 'cloud-reach']) document.getElementById(id).textContent = 'checked';
}

// Signs in to the test's cloud through the sign-in command when the query names one (base, email,
// password); the sign-in's state, or null without a cloud.
export async function signIn() {
  if (!params.get('base')) return null;
  const status = await shell.invoke('cloud_sign_in', { baseUrl: params.get('base'), email: params.get('email'),
    password: params.get('password') });
  return status.auth_state;
}

// Mouse presses made by the shell through the window's toolkit, at a point of the window.
let presses = 0;
export function pressInWindow(button, x, y, count = 1) {
  presses += 1;
  window.__probeButtonWanted = `${button}:${Math.round(x)}:${Math.round(y)}:${count}:${presses}`;
}

// A click in the middle of `element` made from outside the program: the benchmark that started it
// moves the pointer there and clicks through the X server, then reads the screen back until the
// line of colour `watch.colour` shows across the box `watch` (left, top, width, height in the
// window). Answers the click's time on the frame's clock once the page has it.
let outsideTickets = 0;
export async function clickFromOutside(element, watch) {
  element.scrollIntoView({ block: 'center', inline: 'center' });
  const box = element.getBoundingClientRect();
  const place = frame.getBoundingClientRect();
  const clicked = new Promise((resolve) => {
    doc().addEventListener('click', (event) => resolve(event.timeStamp), { capture: true, once: true });
  });
  outsideTickets += 1;
  const at = [place.left + frame.clientLeft + box.left + box.width / 2, place.top + frame.clientTop + box.top + box.height / 2];
  window.__probeOutsideWanted = [outsideTickets, ...at, watch.left, watch.top, watch.width, watch.height]
    .map(Math.round).concat(watch.colour.replace('#', '')).join(':');
  const time = await Promise.race([clicked, sleep(10000).then(() => { throw new Error('the click from outside never reached the page'); })]);
  return { time, ticket: outsideTickets };
}

// When the shell made the presses of ticket `ticket`, on this page's clock.
const pressMade = (ticket) => until('the press made', () => (window.__probeButtonMade?.[0] >= ticket ? window.__probeButtonMade[1] : null), 10000);

// How long the shell takes to make a press asked for, on average over the last ones (it looks for
// them every 50 ms).
let pressLatency = 25;
async function pressAndWait(x, y) {
  const asked = performance.now();
  pressInWindow(1, x, y, 1);
  const made = await pressMade(presses);
  pressLatency = 0.8 * pressLatency + 0.2 * (made - asked);
  return made;
}

// Clicks of the window's mouse in the middle of `element`, `count` of them in quick succession, the
// way a person's hand makes them: a second click lands where the first did, on whatever stands there
// by then (a button the first click turned off takes no click at all). With `apart`, two presses the
// second of which is made that many milliseconds after the first (the time the shell takes to make
// a press asked for is taken off the wait). Answers what had the focus after them, and with
// `apart` also how far apart the two presses landed: {focus, gap} (in ms).
export async function clickInWindow(element, count, apart = 0) {
  element.scrollIntoView({ block: 'center', inline: 'center' });
  const box = element.getBoundingClientRect();
  const place = frame.getBoundingClientRect();
  if (apart > 0) {
    const x = place.left + frame.clientLeft + box.left + box.width / 2;
    const y = place.top + frame.clientTop + box.top + box.height / 2;
    const first = new Promise((resolve) => doc().addEventListener('click', resolve, { capture: true, once: true }));
    const firstMade = await pressAndWait(x, y);
    await Promise.race([first, sleep(10000).then(() => { throw new Error('the window\u2019s click never reached the page'); })]);
    await sleep(Math.max(0, firstMade + apart - pressLatency - performance.now()));
    const gap = Math.round((await pressAndWait(x, y)) - firstMade);
    await sleep(300);
    return { focus: text(doc().activeElement), gap };
  }
  const clicked = new Promise((resolve) => {
    let clicks = 0;
    doc().addEventListener('click', function counted() {
      clicks += 1;
      if (clicks === 1 && count > 1) sleep(500).then(resolve);
      if (clicks < count) return;
      doc().removeEventListener('click', counted, true);
      resolve();
    }, true);
  });
  pressInWindow(1, place.left + frame.clientLeft + box.left + box.width / 2, place.top + frame.clientTop + box.top + box.height / 2, count);
  await Promise.race([clicked, sleep(10000).then(() => { throw new Error('the window\u2019s click never reached the page'); })]);
  await sleep(300);
  return text(doc().activeElement);
}

// A double click of the window's mouse in the middle of `element` (see clickInWindow).
export const doubleClick = (element) => clickInWindow(element, 2);

// Where a box stands on its page (the window's main part, which scrolls), scrolled or not.
export function place(element) {
  const box = element.getBoundingClientRect();
  const main = doc().querySelector('main');
  return { x: Math.round(box.left + (main?.scrollLeft ?? 0)), y: Math.round(box.top + (main?.scrollTop ?? 0)),
    w: Math.round(box.width), h: Math.round(box.height) };
}

export const visible = (element) => element.getClientRects().length > 0 && !element.closest('[hidden]');

// A name for a control that stays when its screen draws it anew: its id, else what it says, with
// its place among the controls that say the same.
export function controlNames(root) {
  const seen = new Map();
  const named = new Map();
  for (const control of root.querySelectorAll('button, input, select, textarea, a.button, summary')) {
    if (!visible(control)) continue;
    const said = control.id ? `#${control.id}` : `${control.tagName.toLowerCase()} \u201c${control.getAttribute('aria-label')
      ?? (text(control) || control.getAttribute('placeholder') || control.name || control.type)}\u201d`;
    const n = (seen.get(said) ?? 0) + 1;
    seen.set(said, n);
    named.set(n === 1 ? said : `${said} ${n}`, control);
  }
  return named;
}

// Every screen of the window by its address and name, with a recording's page and the comparison
// of two laps the query names (?recording=<id>&laps=<id,id>), and last a session's page (?session=).
export const everyScreen = () => [['#/dashboard', 'dashboard'], ['#/library', 'library'], ['#/trash', 'trash'],
  ['#/people', 'people'], ['#/track-log', 'track days'], ['#/devices', 'devices'], ['#/tracks', 'tracks'],
  ['#/recordings', 'recordings'], ['#/weather', 'weather'], ['#/cloud', 'cloud sessions'], ['#/account', 'cloud'],
  ['#/settings', 'settings'], ['#/assistant', 'assistant'], [`#/recordings/${params.get('recording')}`, 'recording'],
  [`#/compare?${new URLSearchParams({ laps: params.get('laps') })}`, 'comparison'], [`#/session/${params.get('session')}`, 'session']];

// The window's size the query names (?window=<width>x<height>), which the test gives the window from
// outside: answers it once the page has it, or null when the query names none.
export async function windowSized() {
  const [width, height] = (params.get('window') ?? '').split('x').map(Number);
  if (!width || !height) return null;
  await until(`the window of ${width} \u00d7 ${height}`, () => window.innerWidth === width && window.innerHeight === height, 60000);
  return { width, height };
}

// Types `value` into a field as a person does: the field then tells the page it changed.
export function typeInto(field, value) {
  field.value = value;
  field.dispatchEvent(new Event(field.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
}

// Saves who takes the track-day readings through the page's form, as a person does before adding a
// reading; answers what the form said.
export async function saveReadingsTaker(name, role) {
  const form = await until('the person form', () => doc().querySelector('#track-log-person form'));
  form.querySelector('input[name="name"]').value = name;
  form.querySelector('select[name="role"]').value = role;
  const answer = form.querySelector('.answer');
  form.querySelector('button[type="submit"]').click();
  await until('the person saved', () => answer.textContent, 20000);
  return answer.textContent;
}

// Runs a driver's steps and finishes with their report, or with the error that stopped them.
export async function drive(steps) {
  let result;
  try {
    result = await steps();
  } catch (error) {
    result = { error: String(error?.message ?? error) };
  }
  await finish(result);
}

// Runs the step the query names (?step=) of `steps`; each step fills the report it is handed as it
// goes, so that one stopped by an error still tells how far it came.
export function driveStep(steps) {
  drive(async () => {
    const result = {};
    try {
      Object.assign(result, await steps[params.get('step')](result));
    } catch (error) {
      result.error = String(error?.message ?? error);
    }
    return result;
  });
}
