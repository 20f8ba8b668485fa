// The end-to-end driver that reads every screen as a person sees it and reports any raw text on it:
// the words null, undefined or NaN, a snake_case key, a UUID, or a refusal still wearing the prefix of
// a lower part ("sqlite: ", "schema: " ...); and any refusal at all, since every answer is filled.
// It gives the screen and the line where each was seen. It reads the text shown and the tooltips and
// hints of the controls; a refusal's folded detail is not shown, so it is not read. A query with base, email and password signs in to the test's cloud first.
//
//   ?step=sweep&session=<id>&laps=<id,id>[&recording=<id>][&formats=dmy_slash,h12]
//       Every screen, a recording's page, a session's page with its setup form open and each analysis
//       answered, and the comparison of two laps; with the formats named (those the account chose),
//       also a day or time left as the back end stores it.
//   ?step=trackday&value=<number>&time=<HH:MM>[&days=<YYYY-MM-DD@HH:MM,...>]
//       Track days: the day the page opens on, then a reading typed at that time by a named person and
//       how it shows; then, on each of the days named, a reading at its time and how it shows (or the
//       form's refusal).
//   ?step=analysis&session=<id>
//       A session's lap summary, as the analysis panel shows it.
//   ?step=recordingclock&recording=<id>&session=<id>
//       The start of a recording linked to the session as the Recordings list, the recording's page
//       and the session's video choice each say it.
//   ?step=leaving&session=<id>&laps=<id,id>
//       Every screen opened twice as the menu opens it (a change of address), each time left for
//       the trash: the back end's events each screen still follows once it is gone, and the
//       screens whose first page is still held once the script engine has collected its garbage.

import { dayAfter, dayText, today } from '/assets/format.js';
import { doc, drive, frame, go, open, params, saveReadingsTaker, shell, signIn, sleep, text, texts, until } from './driver.js';

const RAW = [
  ['a word of the code', /\b(null|undefined|NaN)\b/],
  ['a snake_case key', /\b[a-z][a-z0-9]*_[a-z0-9_]*[a-z0-9]\b/],
  ['an id', /\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b/i],
  ['a refusal\u2019s prefix', /\b(sqlite|io|schema|library|parse|inflate|json): |response was not understood/i],
  ['a 32-digit hex id', /\b[0-9a-f]{32}\b/i],
  ['a refusal that leads with technical text', /^(upload failed with status|status \d{3}\b|HTTP \d{3}\b|\{")/],
];

// Under a date format other than year-month-day, and the 12-hour clock, a day or time written as the
// back end stores it was never put in the chosen formats.
const RAW_UNDER_FORMATS = [
  ['a stored day under another date format', /\b\d{4}-\d{2}-\d{2}\b/],
  ['a stored instant', /\b\d{4}-\d{2}-\d{2}T\d{2}:\d{2}|\b\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?Z\b/],
  ['a 24-hour time under the 12-hour clock', /(?<![\d:.])(?:1[3-9]|2[0-3]|00):[0-5]\d(?!\s?[AP]M)(?![\d.])/],
];

// The raw texts of what the frame shows now: [{screen, what, line}].
function rawTexts(screen) {
  const root = doc().body;
  const lines = root.innerText.split('\n').map((line) => line.trim()).filter(Boolean);
  for (const element of root.querySelectorAll('[title], [placeholder], [aria-label]')) {
    if (element.closest('[hidden], .refusal-detail')) continue;
    for (const name of ['title', 'placeholder', 'aria-label']) {
      const value = element.getAttribute(name);
      if (value) lines.push(`${name}=${value}`);
    }
  }
  const found = [];
  const patterns = params.get('formats') === 'dmy_slash,h12' ? [...RAW, ...RAW_UNDER_FORMATS] : RAW;
  for (const line of lines) {
    for (const [what, pattern] of patterns) if (pattern.test(line)) found.push({ screen, what, line });
  }
  // Every answer the screens ask for is filled, so a refusal shown is a fault of its own.
  for (const element of root.querySelectorAll('.notice.error, .answer.error, [role="alert"]')) {
    if (element.closest('[hidden]') || !element.textContent.trim()) continue;
    found.push({ screen, what: 'a refusal', line: element.textContent.trim() });
  }
  return found;
}

// Waits until the parts of the page that load on their own have answered.
async function settled() {
  await until('the page to settle', () => !doc().querySelector('[data-state="loading"], [data-state="running"]'), 15000)
    .catch(() => null);
  await sleep(400);
  for (const details of doc().querySelectorAll('details:not(.refusal-detail)')) details.open = true;
  await sleep(100);
}

async function screen(hash, name, found) {
  await open(hash);
  await settled();
  found.push(...rawTexts(name));
}

// Presses each analysis action of the session's page and reads its answer.
async function analysisAnswers(found) {
  const out = doc().getElementById('analysis-answer');
  for (const id of ['analysis-summary', 'analysis-health', 'analysis-alerts-show', 'analysis-lap-summary', 'analysis-coaching']) {
    const button = doc().getElementById(id);
    if (!button) continue;
    button.click();
    await until(`${id} answered`, () => out.dataset.action && out.dataset.state !== 'running', 20000).catch(() => null);
    await sleep(200);
    found.push(...rawTexts(`session analysis (${id})`));
  }
}

// The screens of the menu, by address and name; then the session's page and the comparison.
const SCREENS = [['#/dashboard', 'dashboard'], ['#/library', 'library'], ['#/trash', 'trash'], ['#/people', 'people'],
  ['#/track-log', 'track days'], ['#/devices', 'devices'], ['#/tracks', 'tracks'], ['#/recordings', 'recordings'],
  ['#/weather', 'weather'], ['#/cloud', 'cloud sessions'], ['#/account', 'cloud'], ['#/settings', 'settings'],
  ['#/assistant', 'assistant']];
const sessionHash = () => `#/session/${params.get('session')}`;
const comparisonHash = () => `#/compare?${new URLSearchParams({ laps: params.get('laps') })}`;

async function sweepStep() {
  const result = { signedIn: await signIn(), found: [], screens: [] };
  const visit = async (hash, name) => {
    result.screens.push(name);
    await screen(hash, name, result.found);
  };
  for (const [hash, name] of SCREENS) await visit(hash, name);
  if (params.get('recording')) await visit(`#/recordings/${params.get('recording')}`, 'recording');
  await visit(sessionHash(), 'session');
  doc().getElementById('setup-edit')?.click();
  result.found.push(...rawTexts('session setup form'));
  await analysisAnswers(result.found);
  await visit(comparisonHash(), 'comparison');
  return result;
}

// How many listeners each of the back end's events has in the shell.
const listening = () => new Map(Object.entries(shell.listening));

// Makes garbage until the script engine has collected what nothing holds any more: a page left
// goes with its first full collection. Done once `gone` holds, or after the last round.
async function collectUntil(gone) {
  for (let round = 0; round < 60 && !gone(); round += 1) {
    // Large buffers, which the engine counts against the next full collection.
    for (let k = 0; k < 4; k += 1) new Uint8Array(32 << 20).fill(round);
    await sleep(100);
  }
}

async function leavingStep() {
  const result = { signedIn: await signIn(), kept: [], retained: [], screens: [] };
  await open('#/trash');
  await settled();
  let before = listening();
  const left = [...SCREENS.filter(([, name]) => name !== 'trash'), [sessionHash(), 'session'],
    [comparisonHash(), 'comparison']];
  // Each screen is opened twice: a screen may keep its last page for when it is shown again, but
  // nothing of the first once the second has taken its place.
  const firstPages = [];
  for (const pass of [1, 2]) {
    for (const [hash, name] of left) {
      if (pass === 1) result.screens.push(name);
      const page = await go(hash);
      await settled();
      if (pass === 1) firstPages.push([name, new WeakRef(page)]);
      await go('#/trash');
      await settled();
      const after = listening();
      for (const [event, count] of after) {
        const more = count - (before.get(event) ?? 0);
        if (more > 0) result.kept.push({ screen: name, event, listeners: more });
      }
      before = after;
    }
  }
  const held = () => firstPages.filter(([, page]) => page.deref());
  await collectUntil(() => held().length === 0);
  result.retained = held().map(([name]) => name);
  return result;
}

// Types a reading of `value` at `time` on the track-day page shown, by a named person; what the
// page then lists as taken, or the form's refusal when it lists nothing.
async function typeReading(page, value, time) {
  await saveReadingsTaker('Ana', 'driver');
  doc().getElementById('reading-value').value = value;
  doc().getElementById('reading-time').value = time;
  const entries = () => doc().querySelectorAll('#track-log-day li[data-entry]').length;
  const refusal = () => text(doc().querySelector('#track-log-add .answer.error'));
  doc().querySelector('#track-log-add button[type="submit"]').click();
  await until('the reading listed', () => entries() > 0 || refusal(), 20000).catch((error) => {
    throw new Error(`${error.message}; the form answered "${text(doc().querySelector('#track-log-add .answer'))}"`);
  });
  return { taken: Array.from(doc().querySelectorAll('#track-log-day li[data-entry] dl.facts dt'))
    .filter((dt) => text(dt) === 'Taken at').map((dt) => text(dt.nextElementSibling)),
  refused: refusal(), notices: texts('.notice', page) };
}

async function trackDayStep() {
  const page = await open('#/track-log');
  const result = { heading: text(await until('the day', () => doc().querySelector('#track-log-day h2'))),
    dayTyped: doc().getElementById('track-log-day-input').value };
  const timeField = await until('the reading form', () => doc().getElementById('reading-time'));
  result.timeField = { type: timeField.type, placeholder: timeField.placeholder, label: text(timeField.closest('label')) };
  const typed = await typeReading(page, params.get('value'), params.get('time'));
  Object.assign(result, { taken: typed.taken, notices: [...typed.notices, ...(typed.refused ? [typed.refused] : [])] });
  // Readings of other days: "day@HH:MM,...".
  result.days = {};
  for (const [day, time] of (params.get('days') ?? '').split(',').filter(Boolean).map((one) => one.split('@'))) {
    result.days[day] = await typeReading(await go(`#/track-log?day=${day}`), params.get('value'), time);
  }
  return result;
}

// What the new reading's form says before anything is typed: off until the person's name is saved,
// the day arrows stopped at the last day that takes a reading, a time that does not read refused
// with how to type one, and the answer in its own room.
async function trackDayLimitsStep() {
  await open('#/track-log');
  const add = () => doc().querySelector('#track-log-add button[type="submit"]');
  const result = { beforeName: { disabled: (await until('the reading form', add)).disabled, why: text(doc().getElementById('reading-off')) } };
  result.noRole = await saveReadingsTaker('Ana', '');
  await saveReadingsTaker('Ana', 'driver');
  result.afterName = { disabled: add().disabled, why: text(doc().getElementById('reading-off')) };
  const box = (element) => { const r = element.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top)]; };
  const before = box(add());
  doc().getElementById('reading-value').value = '21.5';
  doc().getElementById('reading-time').value = '25:99';
  add().click();
  result.badTime = text(await until('the refusal', () => doc().querySelector('#track-log-add .answer.error')));
  result.addMoved = JSON.stringify(box(add())) !== JSON.stringify(before);
  // Tomorrow on this computer's clock is the last day that takes a reading.
  const last = dayAfter(today(), 1);
  const page = await go(`#/track-log?day=${last}`);
  const after = doc().querySelector('button[aria-label="The day after"]');
  result.lastDay = { day: last, next: { disabled: after.disabled, title: after.getAttribute('title') }, addDisabled: add().disabled };
  result.lastDay.reading = await typeReading(page, '21.5', '10:15');
  await go(`#/track-log?day=${dayAfter(today(), 3)}`);
  result.laterDay = { addDisabled: add().disabled, why: text(doc().getElementById('reading-off')) };
  // A day before the log's first typed in the day field is refused there; the day shown stays.
  const shownDay = frame.contentWindow.location.hash;
  const typed = doc().getElementById('track-log-day-input');
  typed.value = dayText('2019-06-01');
  typed.dispatchEvent(new Event('change'));
  await sleep(300);
  result.earlyDay = { typed: typed.value, refusal: text(doc().getElementById('track-log-day-answer')),
    stayed: frame.contentWindow.location.hash === shownDay,
    readings: text(doc().getElementById('track-log-day')) };
  return result;
}

async function analysisStep() {
  const result = { signedIn: await signIn() };
  await open(`#/session/${params.get('session')}`);
  const button = await until('the lap summary', () => doc().getElementById('analysis-lap-summary'));
  button.click();
  const out = doc().getElementById('analysis-answer');
  await until('the answer', () => out.dataset.action === 'lap-summary' && out.dataset.state !== 'running', 20000);
  result.state = out.dataset.state;
  result.facts = Object.fromEntries(Array.from(out.querySelectorAll('dt'), (dt) => [text(dt), text(dt.nextElementSibling)]));
  result.text = text(out);
  return result;
}

async function recordingClockStep() {
  const id = params.get('recording');
  await open('#/recordings');
  const listed = await until('the recording listed', () => text(doc().querySelector(`tr[data-recording="${id}"] td a`)));
  await go(`#/recordings/${id}`);
  const facts = await until('the recording\u2019s facts', () => doc().getElementById('recording-facts'));
  const recorded = Array.from(facts.querySelectorAll('dt')).find((dt) => text(dt) === 'Recorded');
  const page = text(recorded?.nextElementSibling);
  await go(`#/session/${params.get('session')}`);
  const option = await until('the video choice', () => doc().querySelector(`#video-recording option[value="${id}"]`), 30000);
  return { listed, page, choice: option.dataset.name };
}

drive(async () => {
  const result = {};
  const steps = { sweep: sweepStep, trackday: trackDayStep, trackdaylimits: trackDayLimitsStep, analysis: analysisStep,
    leaving: leavingStep, recordingclock: recordingClockStep };
  try {
    Object.assign(result, await steps[params.get('step')](result));
  } catch (error) {
    result.error = String(error?.message ?? error);
  }
  return result;
});
