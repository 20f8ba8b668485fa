// The end-to-end driver that double-clicks every control of every screen as a hand does and holds
// each double click against one click of the same control: the controls are found on the screen as
// it stands (every visible, enabled button, box to tick, choice of a group, button of a form and
// choice list, each row's own), and each is clicked through the window's own mouse at its box, once
// on one run of its screen and twice on others: at once, and with the second press 90 ms and 300 ms
// after the first (a person's double click is two presses 80 to 400 ms apart), each on the same
// library. A choice list is opened as a pick of its next option, and held against the screen before
// the pick. The test keeps that library: before each run the library is put back as it was at the
// sweep's start, and after it the test tells how it differs from then (the rows written, the journal's
// among them, changed and removed, a file chooser opened) and what was sent to the cloud. A double
// click does what one click does: the same rows, no request that one click did not send, the same
// words on the screen, no field the web view itself refuses (its "Fill out this field" bubble), and
// every other control where one click left it; and no other control rises into the place of the one
// pressed. A question that a click opens is answered "Keep it", as the second click of a double click
// answers it. A control that moves to another screen or opens a file chooser is told apart after its
// one click and left with the reason. A query with base, email and password signs in to the test's
// cloud first.
//
//   ?step=sweep&session=<id>&laps=<id,id>&recording=<id>[&screens=<name,...>][&window=<width>x<height>]
//       Every screen (or those named), a recording's page, the comparison of two laps and a
//       session's page.

import { get } from '/assets/api.js';
import { DOUBLE_CLICK_MS } from '/assets/dom.js';
import { clickInWindow, controlNames, doc, driveStep, everyScreen, frame, open, params, place, shell, signIn, sleep, until,
  visible, windowSized } from './driver.js';

// The test's keeper of the library, asked through the place search that the program passes on to
// the test's cloud: "seed" keeps the library as it is now, "restore" puts it back as it was kept,
// "snapshot" answers how it differs from then ({rows, chooser, cloud}).
const keeper = (what) => get('/weather/geocode', `q=double-click-sweep-${what}`);

// What a click can be given to: a button, a box to tick, a choice of a group, a form's button and a
// choice list (whose option is picked).
const CLICKABLE = 'button, input[type="submit"], input[type="button"], input[type="checkbox"], input[type="radio"], select';

// The second press of a double click after the first, in milliseconds: at once (one double press of
// the window's mouse), and at the quick and the slow end of a person's double click.
// The query's `gaps` (e.g. "90,300") names others.
const GAPS = (params.get('gaps') ?? '0,90,300').split(',').map(Number);

// A control that shows and hides, or ticks and unticks, a choice on the page: two clicks of it undo
// one, which is no fault while neither writes anything.
const TOGGLES = 'input[type="checkbox"], [aria-expanded], [aria-pressed]';

// The program's periodic cloud pass writes to the library once a minute on its own: a pair of runs
// is held until a pass has ended when the next would fall within it, and run again when one pass
// ended within one of its runs and not within the other (a pass the click starts ends in both).
const PASS_PERIOD_MS = 60000;
const PAIR_MS = 5000;
const passes = { ended: 0, last: -5000 };
shell.listen('sync-pass-ended', () => Object.assign(passes, { ended: passes.ended + 1, last: performance.now() }));

async function clearOfThePass() {
  if (performance.now() + PAIR_MS < passes.last + PASS_PERIOD_MS) return;
  const ended = passes.ended;
  await until('the periodic pass', () => passes.ended > ended, PASS_PERIOD_MS + 15000).catch(() => null);
  await sleep(500);
}

const main = () => doc().querySelector('main') ?? doc().body;

// The controls of the screen shown to try, every one of them (each row's own too), and those left
// with the reason.
function controlsToTry() {
  const tried = [];
  const left = [];
  for (const [name, control] of controlNames(main())) {
    if (!control.matches(CLICKABLE) || control.disabled || control.closest('a, fieldset:disabled, [inert]')) continue;
    if (control.matches('select') && !nextOption(control)) left.push({ control: name, reason: 'a list with one choice' });
    else tried.push({ name, toggle: control.matches(TOGGLES), pick: control.matches('select') });
  }
  return { tried, left };
}

// The option of a choice list after the one chosen (the first after the last), as a person picks
// another.
function nextOption(select) {
  const options = Array.from(select.options).filter((option) => !option.disabled && !option.hidden);
  const at = options.findIndex((option) => option.selected);
  const next = options[(at + 1) % options.length];
  return next && !next.selected ? next : null;
}

// Picks the next option of a choice list, as its opened list does: the value changes, then the page
// hears of it.
function pick(select) {
  select.focus();
  nextOption(select).selected = true;
  select.dispatchEvent(new Event('input', { bubbles: true }));
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

// The web view's own refusals of a form's field (its "Fill out this field" bubble) heard in the
// shown page since the screen opened.
let refusedFields = 0;
const listenForRefusedFields = () => doc().addEventListener('invalid', () => { refusedFields += 1; }, true);

// The control, other than the one pressed (`name`, which its screen may have drawn anew), that
// stands at the point of the press once the answer came: a control that rose into its place.
function roseInto(point, name) {
  const there = doc().elementFromPoint(point.x, point.y)?.closest('button, input, select, textarea, a, summary');
  if (!there) return null;
  const named = Array.from(controlNames(main())).find(([, control]) => control === there || control.contains(there))?.[0];
  return named === name ? null : named ?? (there.textContent.trim() || there.tagName);
}

// Waits until the screen's parts that load on their own have answered and nothing waits for the
// back end.
async function settled() {
  const busy = () => doc().querySelector('[data-state="loading"], [data-state="running"], [data-state="reading"]')
    || frame.contentWindow.__CORVALE__?.pendingAnswers > 0;
  await until('the screen to settle', () => !busy(), 15000).catch(() => null);
  await sleep(150);
  await until('the screen to settle', () => !busy(), 15000).catch(() => null);
}

// Opens the screen in a page loaded anew (its address differs from the last run's), so that nothing
// of a run before is kept in it.
let loads = 0;
async function reopen(hash) {
  loads += 1;
  const before = doc();
  frame.src = `/index.html?run=${loads}${hash}`;
  await until('the page', () => doc() !== before && doc()?.querySelector('.page[data-state="ready"]')
    && doc().getElementById('build')?.textContent);
  refusedFields = 0;
  listenForRefusedFields();
  await settled();
}

// Answers every question open on the screen "Keep it"; whether there was one.
function keepIt() {
  const keeps = Array.from(main().querySelectorAll('.ask-question button.keep')).filter(visible);
  for (const keep of keeps) keep.click();
  return keeps.length > 0;
}

// Words of the moment a run ends at, which two runs never share: the clock (to the second, or to
// the minute: two runs can fall either side of one) and the free space of the disk.
const MOMENT = [[/\b\d{1,2}:\d{2}(?::\d{2})?(?![.\d])(?: ?[AP]M)?/g, 'a time'], [/\b\d+(?:\.\d+)? [KMGT]iB\b/g, 'a size']];

// What the screen says: its lines of text and the state of its fields.
function said() {
  const fields = Array.from(main().querySelectorAll('input, select, textarea'), (field) => (
    ['checkbox', 'radio'].includes(field.type) ? String(field.checked) : field.value));
  const plain = (line) => MOMENT.reduce((out, [words, as]) => out.replace(words, as), line.trim());
  // The video player's clock line says where the player stands, which its loading sets in its own time.
  const playerClock = plain(doc().getElementById('video-time')?.innerText ?? '');
  const lines = main().innerText.split('\n').map(plain);
  return { lines: lines.filter((line) => line && line !== playerClock), fields };
}

const boxes = () => new Map(Array.from(controlNames(main()), ([name, control]) => [name, place(control)]));

// One run of `screen` in which the control named is clicked `clicks` times (the second `apart`
// milliseconds after the first; at once when 0), or its next option picked, on the library as it was
// kept: what the library, the cloud and the screen were left with.
async function run([hash], name, { clicks, apart = 0, toggle, picked }) {
  const began = performance.now();
  const ended = passes.ended;
  await signedIn();
  await keeper('restore');
  await reopen(hash);
  const control = controlNames(main()).get(name);
  if (!control || control.disabled) return { missing: true };
  // What the screen writes as it opens, which a toggle's click is told apart from.
  const opened = toggle ? (await keeper('snapshot')).rows : null;
  const screenShown = () => frame.contentWindow.location.hash.split('?')[0];
  const at = screenShown();
  const page = doc();
  const before = boxes();
  let point = null;
  let gap = null;
  try {
    if (picked) pick(control);
    else {
      control.scrollIntoView({ block: 'center', inline: 'center' });
      const box = control.getBoundingClientRect();
      point = { x: box.left + box.width / 2, y: box.top + box.height / 2 };
      ({ gap = null } = (await clickInWindow(control, clicks, clicks > 1 ? apart : 0)) ?? {});
    }
  } catch (error) {
    return { unreachable: String(error?.message ?? error) };
  }
  await settled();
  const asked = keepIt();
  if (asked) await settled();
  // A control that goes back leaves the page the run opened, for the last run's.
  const away = doc() !== page || screenShown() !== at;
  const shown = { away, asked, said: said(), boxes: boxes(), before, refused: refusedFields,
    rose: point && !away ? roseInto(point, name) : null };
  // The library is read through the cloud, which a click may have signed out of.
  await signedIn();
  const left = await keeper('snapshot');
  return { ...shown, ...left, wrote: JSON.stringify(opened) !== JSON.stringify(left.rows), passes: passes.ended - ended,
    gap, ms: Math.round(performance.now() - began) };
}

async function signedIn() {
  if ((await shell.invoke('cloud_status')).auth_state !== 'signed_in') await signIn();
}

// Whether two presses asked `apart` ms apart landed otherwise: more than 60 ms off, or beyond a
// double click's time.
const offTheGap = (gap, apart) => gap !== null && (Math.abs(gap - apart) > 60 || gap >= DOUBLE_CLICK_MS);

// A control clicked once and twice at each gap, each on a run of its own; a double click run again
// with its one click when the periodic pass fell within one of them. A choice list's pick is one run.
async function runs(screen, control, toggle, picked) {
  await clearOfThePass();
  let once = await run(screen, control, { clicks: 1, toggle, picked });
  if (picked || once.missing || once.unreachable || once.away || once.chooser) return { once, twice: [] };
  const twice = [];
  for (const apart of GAPS) {
    await clearOfThePass();
    let double = await run(screen, control, { clicks: 2, apart, toggle });
    if (!double.missing && !double.unreachable && once.passes !== double.passes) {
      once = await run(screen, control, { clicks: 1, toggle });
      double = await run(screen, control, { clicks: 2, apart, toggle });
    }
    // A loaded machine can make the second press late: the run is made again while its presses
    // landed further apart than asked, or than a double click.
    for (let tries = 0; tries < 2 && apart > 0 && offTheGap(double.gap, apart); tries += 1) {
      double = await run(screen, control, { clicks: 2, apart, toggle });
    }
    twice.push({ apart, ...double });
  }
  return { once, twice };
}

// The lines that one run shows and the other does not, a few of each.
function lineChanges(once, twice) {
  const only = (a, b) => a.filter((line) => !b.includes(line)).slice(0, 4);
  return { once: only(once.lines, twice.lines), twice: only(twice.lines, once.lines) };
}

const moved = (a, b) => Math.abs(a.x - b.x) > 1 || Math.abs(a.y - b.y) > 1;

// Where the double click's run differs from the one click's.
function differences(once, twice, name, toggle) {
  const found = [];
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  if (!same(once.rows, twice.rows)) found.push({ what: 'the library', once: once.rows, twice: twice.rows });
  // The program keeps some answers of the cloud for a while, so that a later run may ask for less.
  const more = twice.cloud.filter((request) => twice.cloud.filter((r) => r === request).length
    > once.cloud.filter((r) => r === request).length);
  if (more.length) found.push({ what: 'the requests to the cloud', once: once.cloud, twice: twice.cloud });
  // Two clicks of a toggle that writes nothing undo one.
  if (toggle && !once.wrote) return found;
  if (twice.refused > once.refused) found.push({ what: 'a field the web view itself refused (its "Fill out this field")' });
  if (!same(once.said.lines, twice.said.lines)) found.push({ what: 'the words on the screen', ...lineChanges(once.said, twice.said) });
  else if (!same(once.said.fields, twice.said.fields)) found.push({ what: 'the fields of the screen' });
  for (const [control, box] of once.boxes) {
    const other = twice.boxes.get(control);
    if (control !== name && other && moved(box, other)) found.push({ what: 'a control moved', control, once: box, twice: other });
  }
  return found;
}

// What the one click's run tells of a control left, and the reason.
const WHY_LEFT = [
  ['missing', () => 'not on the screen when it opens anew'],
  ['unreachable', (once) => `the mouse cannot reach it: ${once.unreachable}`],
  ['away', () => 'it moves to another screen'],
  ['chooser', () => 'it opens a file chooser'],
];

// What a pick of a choice list's option, or one click, left otherwise than the screen held: another
// control moved or rose into the pressed one's place, or the web view refused a field.
function faultsOfOne(once, name) {
  const found = [];
  if (once.rose) found.push({ what: 'another control rose into its place', control: once.rose });
  if (once.refused > 0) found.push({ what: 'a field the web view itself refused (its "Fill out this field")' });
  if (!once.picked) return found;
  for (const [control, box] of once.before) {
    const after = once.boxes.get(control);
    if (after && moved(box, after)) found.push({ what: `a control moved at the pick of ${name}`, control, before: box, after });
  }
  return found;
}

// Each control of a screen clicked once and twice, in turn; each choice list's next option picked.
async function sweepScreen(screen) {
  const [, name] = screen;
  await keeper('restore');
  await reopen(screen[0]);
  const { tried, left } = controlsToTry();
  const report = { screen: name, controls: [], left, late: [] };
  for (const { name: control, toggle, pick: picked } of tried) {
    const { once, twice } = await runs(screen, control, toggle, picked);
    const why = WHY_LEFT.find(([what]) => once[what]);
    if (why) {
      left.push({ control, reason: why[1](once) });
      continue;
    }
    const faults = faultsOfOne({ ...once, picked }, control);
    for (const double of twice) {
      // Presses that landed off their gap three times are told, not compared.
      if (offTheGap(double.gap, double.apart)) {
        report.late.push({ control, apart: double.apart, gap: double.gap });
        continue;
      }
      const of = double.missing || double.unreachable ? [{ what: 'gone on the second run' }] : differences(once, double, control, toggle);
      faults.push(...of.map((fault) => ({ ...fault, apart: double.apart })));
    }
    report.controls.push({ control, picked, ms: [once.ms, ...twice.map((double) => double.ms)],
      gaps: twice.map((double) => double.gap),
      asked: once.asked || twice.some((double) => double.asked), faults });
  }
  return report;
}

async function sweepStep(result) {
  Object.assign(result, { window: await windowSized(), signedIn: await signIn(), screens: [] });
  const named = (params.get('screens') ?? '').split(',').filter(Boolean);
  await open('#/dashboard');
  await settled();
  await keeper('seed');
  for (const screen of everyScreen().filter(([, name]) => named.length === 0 || named.includes(name))) {
    result.screens.push(await sweepScreen(screen));
  }
  return result;
}

driveStep({ sweep: sweepStep });
