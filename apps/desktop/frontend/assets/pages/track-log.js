// The track-day log: the person who takes the readings, the readings of a chosen day (each one
// edited in place, and the day's late changes cleared), and a new reading typed for that day. The
// day is chosen in the account's date format.

import { accountState, NEEDS_ACCOUNT, offUnless } from '../account-gate.js';
import { clearAnswer, showRefusal } from '../account-link.js';
import { get, patch, post, put, remove, segment } from '../api.js';
import { answerOrNotice, dayField, h, readDay, select } from '../dom.js';
import { clockOf, clockParts, currentFormats, dayAfter, dayText, instantClock, localInstant, pressureText, today, word } from '../format.js';
import { READING_MEASURES, measureName, readingBody, readingValueTexts } from '../reading.js';
import { routeHash } from '../route.js';

// The day picker: the day in the account's date format, typed or stepped a day at a time.
// A typed text that is no day is refused beside the picker, naming what was typed.
function dayPicker(day) {
  const go = (wanted) => { if (wanted) location.hash = routeHash('track-log', null, { day: wanted }); };
  const answer = h('span', { class: 'answer', role: 'status', id: 'track-log-day-answer' });
  const typed = dayField({ id: 'track-log-day-input', 'aria-label': 'Day', onchange: (e) => {
    clearAnswer(answer);
    try {
      go(readDay(e.target));
    } catch (error) {
      showRefusal(answer, error);
    }
  } }, day);
  return h('span', { class: 'day-picker' },
    h('button', { type: 'button', 'aria-label': 'The day before', onclick: () => go(dayAfter(day, -1)) }, '\u2190'), typed,
    h('button', { type: 'button', 'aria-label': 'The day after', onclick: () => go(dayAfter(day, 1)) }, '\u2192'), answer);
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
  const [taker, { known }] = await Promise.all([showPerson(person), accountState()]);
  showAdding(adding, day, taker, () => showDay(entries, day), known);
  await dayShown;
}

const READER_ROLES = [['driver', 'Driver'], ['mechanic', 'Mechanic'], ['other', 'Other']];

// The person form; answers a getter of the name and role it holds.
async function showPerson(root) {
  const head = h('h2', {}, 'Readings taken by');
  const stored = await answerOrNotice(root, () => get('/track-log/person'), head);
  if (stored === undefined) return () => ({ name: '', role: '' });
  const name = h('input', { type: 'text', name: 'name', value: stored?.name ?? '' });
  // The roles the log takes, as a choice of them.
  const role = select({ name: 'role' }, [['', 'Choose a role'], ...READER_ROLES], stored?.role ?? '');
  const answer = h('span', { class: 'answer', role: 'status' });
  root.replaceChildren(head, h('form', { class: 'add', onsubmit: async (e) => {
    e.preventDefault();
    clearAnswer(answer);
    try {
      const saved = await put('/track-log/person', { name: name.value, role: role.value });
      name.value = saved.name;
      role.value = saved.role;
      answer.textContent = 'Saved';
    } catch (error) {
      showRefusal(answer, error);
    }
  } }, h('label', {}, 'Name', name), h('label', {}, 'Role', role), h('button', { type: 'submit' }, 'Save'), answer));
  return () => ({ name: name.value, role: role.value });
}

// A new reading of the day: one measure and its value (or a note), typed by the person above. The
// time is typed on the chosen clock ("2:15 PM" or "14:15"), since the web view's own time field
// keeps a clock of its own. Readings are kept under the account this library knows: without one,
// the form says so before anything is typed.
function showAdding(root, day, taker, added, known) {
  const measure = select({ 'aria-label': 'Measure', id: 'reading-measure' },
    READING_MEASURES.map((m) => [m.measure, m.label]), READING_MEASURES[0].measure);
  const amount = h('input', { type: 'text', id: 'reading-value', required: true, size: 12 });
  const time = h('input', { type: 'text', id: 'reading-time', size: 10,
    placeholder: currentFormats().time_format === 'h12' ? 'h:mm AM' : 'HH:MM' });
  const add = h('button', { type: 'submit' }, 'Add');
  const why = offUnless(known, NEEDS_ACCOUNT.readings, [measure, amount, time, add]);
  const answer = h('span', { class: 'answer', role: 'status' });
  root.replaceChildren(h('h2', {}, 'New reading'), h('form', { class: 'add', onsubmit: async (e) => {
    e.preventDefault();
    clearAnswer(answer);
    try {
      // The day's offset is the one at the reading's time, or at noon when none is typed.
      const typed = time.value.trim();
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
  } }, h('label', {}, 'Measure', measure), h('label', {}, 'Value', amount), h('label', {}, 'Time of the reading', time), add,
  known ? null : why, answer));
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
  const open = h('button', { type: 'button', class: 'quiet edit-open', onclick: () => { form.hidden = !form.hidden; } }, 'Edit');
  return h('div', {}, open, form);
}
