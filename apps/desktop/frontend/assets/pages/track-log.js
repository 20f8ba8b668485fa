// The track-day log: the person who takes the readings, the readings of a chosen day (each one
// edited in place, and the day's late changes cleared), and a new reading typed for that day. The
// day is chosen in the account's date format.

import { accountState, NEEDS_ACCOUNT, offUnless } from '../account-gate.js';
import { clearAnswer, showRefusal } from '../account-link.js';
import { get, patch, post, put, remove, segment } from '../api.js';
import { answerOrNotice, dayField, h, offUntilAnswered, readDay, select } from '../dom.js';
import { clockOf, clockParts, currentFormats, dayAfter, dayText, instantClock, localInstant, pressureText, today, word } from '../format.js';
import { READING_MEASURES, measureName, readingBody, readingValueTexts } from '../reading.js';
import { routeHash } from '../route.js';

// The days the log takes a new reading for: from its first day to tomorrow (the day after this
// computer's day), as the back end counts them.
const FIRST_DAY = '2020-01-01';
const lastDay = () => dayAfter(today(), 1);

// Why a new reading cannot be taken for `day`, before anything is typed; null when it can.
function dayRefused(day) {
  if (day >= FIRST_DAY && day <= lastDay()) return null;
  return `Readings are kept for the days from ${dayText(FIRST_DAY)} to ${dayText(lastDay())}.`;
}

// The day picker: the day in the account's date format, typed or stepped a day at a time; the
// arrows stop at the days the log takes. A typed text that is no day, or a day the log does not
// keep, is refused beside the picker, naming what was typed, and the day shown stays.
function dayPicker(day) {
  const go = (wanted) => { if (wanted) location.hash = routeHash('track-log', null, { day: wanted }); };
  const answer = h('span', { class: 'answer', role: 'status', id: 'track-log-day-answer' });
  const typed = dayField({ id: 'track-log-day-input', 'aria-label': 'Day', onchange: (e) => {
    clearAnswer(answer);
    try {
      const wanted = readDay(e.target);
      const refused = wanted && dayRefused(wanted);
      if (refused) throw new Error(`\u201c${e.target.value.trim()}\u201d is not a day of the log. ${refused}`);
      go(wanted);
    } catch (error) {
      showRefusal(answer, error);
    }
  } }, day);
  const step = (label, by, stop) => offUntilAnswered(h('button', { type: 'button', 'aria-label': label, disabled: stop,
    title: stop ? dayRefused(dayAfter(day, by)) : undefined }, by < 0 ? '\u2190' : '\u2192'), () => go(dayAfter(day, by)));
  return h('span', { class: 'day-picker' }, step('The day before', -1, day <= FIRST_DAY), typed,
    step('The day after', 1, day >= lastDay()), answer);
}

export async function render(root, route) {
  const day = /^\d{4}-\d{2}-\d{2}$/.test(route.params.day ?? '') ? route.params.day : today();
  const person = h('section', { class: 'track-log-person', id: 'track-log-person', 'aria-label': 'Who takes the readings' });
  const entries = h('section', { class: 'track-log-day', id: 'track-log-day', 'aria-label': 'Readings of the day' });
  const dayInput = dayPicker(day);
  const adding = h('section', { class: 'track-log-add', id: 'track-log-add', 'aria-label': 'New reading' });
  root.append(h('header', { class: 'page-head' }, h('h1', {}, 'Track days'), h('div', { class: 'actions' }, dayInput)),
    person, adding, entries);
  const dayShown = showDay(entries, day);
  let named = () => {};
  const [taker, { known }] = await Promise.all([showPerson(person, () => named()), accountState()]);
  named = showAdding(adding, day, taker, () => showDay(entries, day), known);
  await dayShown;
}

const READER_ROLES = [['driver', 'Driver'], ['mechanic', 'Mechanic'], ['other', 'Other']];

// The person form; answers a getter of the name and role saved last (empty until one is), and
// tells `saved` of each save.
async function showPerson(root, saved) {
  const head = h('h2', {}, 'Readings taken by');
  const stored = await answerOrNotice(root, () => get('/track-log/person'), head);
  if (stored === undefined) return () => ({ name: '', role: '' });
  let kept = { name: stored?.name ?? '', role: stored?.role ?? '' };
  const name = h('input', { type: 'text', name: 'name', value: stored?.name ?? '' });
  // The roles the log takes, as a choice of them.
  const role = select({ name: 'role' }, [['', 'Choose a role'], ...READER_ROLES], stored?.role ?? '');
  const answer = h('span', { class: 'answer', role: 'status' });
  root.replaceChildren(head, h('form', { class: 'add', onsubmit: async (e) => {
    e.preventDefault();
    clearAnswer(answer);
    if (!role.value) {
      showRefusal(answer, new Error('Choose the role of the person who takes the readings.'));
      return;
    }
    try {
      kept = await put('/track-log/person', { name: name.value, role: role.value });
      name.value = kept.name;
      role.value = kept.role;
      answer.textContent = 'Saved';
      saved();
    } catch (error) {
      showRefusal(answer, error);
    }
  } }, h('label', {}, 'Name', name), h('label', {}, 'Role', role), h('button', { type: 'submit' }, 'Save'), answer));
  return () => kept;
}

// A new reading of the day: one measure and its value (or a note), typed by the person above. The
// time is typed on the chosen clock ("2:15 PM" or "14:15"), since the web view's own time field
// keeps a clock of its own. Readings are kept under the account this library knows, for the days
// the log takes and by a person whose name is saved: until then the form says why before anything
// is typed. Answers what to call when the person's name is saved.
function showAdding(root, day, taker, added, known) {
  const measure = select({ 'aria-label': 'Measure', id: 'reading-measure' },
    READING_MEASURES.map((m) => [m.measure, m.label]), READING_MEASURES[0].measure);
  const amount = h('input', { type: 'text', id: 'reading-value', required: true, size: 12 });
  const time = h('input', { type: 'text', id: 'reading-time', size: 10,
    placeholder: currentFormats().time_format === 'h12' ? 'h:mm AM' : 'HH:MM' });
  const add = h('button', { type: 'submit' }, 'Add');
  const why = offUnless(known, NEEDS_ACCOUNT.readings, [measure, amount, time, add]);
  // The answer has the line below the fields to itself, kept while empty.
  const answer = h('span', { class: 'answer form-answer', role: 'status' });
  const pattern = time.placeholder;
  const blocked = h('span', { class: 'why-off', id: 'reading-off' });
  const offFor = () => (!known ? null : dayRefused(day)
    ?? (taker().name.trim() ? null : 'Save the name of the person who takes the readings first.'));
  const recheck = () => {
    const reason = offFor();
    for (const control of [measure, amount, time, add]) {
      control.disabled = !known || reason !== null;
      if (reason) control.setAttribute('aria-describedby', blocked.id);
      else if (known) control.removeAttribute('aria-describedby');
    }
    blocked.textContent = reason ?? '';
  };
  // The value is emptied for the next reading once this one is added; "Add" stays off for a double
  // click's time, so that the second click never meets the emptied field.
  const form = offUntilAnswered(h('form', { class: 'add reading-add' }, h('label', {}, 'Measure', measure),
    h('label', {}, 'Value', amount), h('label', {}, 'Time of the reading', time), add, known ? blocked : why, answer), async () => {
    clearAnswer(answer);
    try {
      // The day's offset is the one at the reading's time, or at noon when none is typed.
      const typed = time.value.trim();
      if (typed && !clockParts(typed)) throw new Error(`\u201c${typed}\u201d is no time of day: type it as ${pattern}.`);
      const { offsetMinutes } = localInstant(day, typed || '12:00');
      const clock = clockParts(typed);
      const body = readingBody({ day, now: new Date(), offsetMinutes, person: taker(), measure: measure.value,
        amount: amount.value, time: clock ? clockOf(clock.hour, clock.minute, 'h24') : '', newId: () => crypto.randomUUID() });
      await post('/track-log/entries', body);
      amount.value = '';
      answer.textContent = 'Added';
      await added();
    } catch (error) {
      showRefusal(answer, error);
    }
  }, () => recheck());
  root.replaceChildren(h('h2', {}, 'New reading'), form);
  recheck();
  return recheck;
}

// The members of a reading shown as its facts, with how each reads.
const ENTRY_FACTS = [['reading_time', 'Taken at', (v) => instantClock(v)],
  ['days_left', 'Days left to change it', String]];

// Each reading as the back end's view gives it: its parts and their values, an edit of its values,
// and the day's late changes with a way to clear them.
async function showDay(root, day) {
  const head = h('h2', {}, `Readings of ${dayText(day)}`);
  const answer = await answerOrNotice(root, () => get('/track-log/entries', new URLSearchParams({ day }).toString()), head);
  if (answer === undefined) return;
  const again = () => showDay(root, day);
  const late = answer.late_change_readings ? h('div', { class: 'notice info', id: 'late-changes' },
    `${answer.late_change_readings} readings changed after the day. `, clearLate(day, again)) : null;
  root.replaceChildren(...[head, late, answer.entries.length ? h('ul', { class: 'entries' }, answer.entries.map((entry) =>
    h('li', { dataset: { entry: entry.id } }, h('dl', { class: 'facts' }, ENTRY_FACTS.filter(([key]) => entry[key] !== null
      && entry[key] !== undefined).map(([key, label, text]) => [h('dt', {}, label), h('dd', {}, text(entry[key]))])),
    h('ul', { class: 'values' }, valueTexts(entry).map((text) => h('li', {}, text))), editEntry(entry, again))))
    : h('p', { class: 'empty' }, 'No readings on this day.')].filter(Boolean));
}

// The values of a reading, pressures in the account's unit.
function valueTexts(entry) {
  const values = entry?.groups?.values?.value;
  if (!Array.isArray(values)) return [];
  const texts = readingValueTexts(entry);
  return values.map((v, i) => (/^pressure/.test(v.measure) && Number.isFinite(v.value)
    ? `${word(v.measure)}${v.corner ? ` (${String(v.corner).toUpperCase()})` : ''}: ${pressureText(v.value, v.unit)}`
    : texts[i]));
}

// The day's readings changed after the day, no longer marked as late.
function clearLate(day, again) {
  const answer = h('span', { class: 'answer', role: 'status' });
  const button = h('button', { type: 'button', id: 'clear-late', onclick: async () => {
    button.disabled = true;
    try {
      await remove(`/track-log/late-changes/${segment(day)}`);
      await again();
    } catch (error) {
      showRefusal(answer, error);
      button.disabled = false;
    }
  } }, 'Clear the late changes');
  return h('span', {}, button, answer);
}

// The values of one reading in a form: a changed number or note is sent as an edit of the
// reading's values, against the stamp they were read with.
function editEntry(entry, again) {
  const group = entry?.groups?.values;
  if (!Array.isArray(group?.value) || !group.value.length) return null;
  const inputs = group.value.map((v) => h('input', { type: 'text', value: String(v.text_value ?? v.value ?? ''),
    'aria-label': `New value of ${measureName(v.measure)}`, size: 8 }));
  const answer = h('span', { class: 'answer', role: 'status' });
  const form = h('form', { class: 'add edit-entry', hidden: true, onsubmit: async (e) => {
    e.preventDefault();
    clearAnswer(answer);
    const value = group.value.map((v, i) => (v.text_value !== undefined && v.text_value !== null
      ? { ...v, text_value: inputs[i].value } : { ...v, value: inputs[i].value.trim() === '' ? null : Number(inputs[i].value) }));
    try {
      await patch(`/track-log/entries/${segment(entry.id)}`, { edit_id: crypto.randomUUID(), group: 'values', value,
        base: { stamp: group.stamp ?? null } });
      await again();
    } catch (error) {
      showRefusal(answer, error);
    }
  } }, inputs, h('button', { type: 'submit' }, 'Save'), answer);
  const open = offUntilAnswered(h('button', { type: 'button', class: 'quiet edit-open' }, 'Edit'), () => { form.hidden = !form.hidden; });
  return h('div', {}, open, form);
}
