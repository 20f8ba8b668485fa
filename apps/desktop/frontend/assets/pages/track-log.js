// The track-day log: the person who takes the readings, the readings of a chosen day, and a new
// reading typed for that day.

import { clearAnswer, showRefusal } from '../account-link.js';
import { get, post, put } from '../api.js';
import { answerOrNotice, h, select } from '../dom.js';
import { READING_MEASURES, readingBody, readingValueTexts } from '../reading.js';
import { routeHash } from '../route.js';

const today = () => new Date().toISOString().slice(0, 10);

export async function render(root, route) {
  const day = /^\d{4}-\d{2}-\d{2}$/.test(route.params.day ?? '') ? route.params.day : today();
  const person = h('section', { class: 'track-log-person', id: 'track-log-person', 'aria-label': 'Who takes the readings' });
  const entries = h('section', { class: 'track-log-day', id: 'track-log-day', 'aria-label': 'Readings of the day' });
  const dayInput = h('input', { type: 'date', value: day, 'aria-label': 'Day',
    onchange: (e) => { location.hash = routeHash('track-log', null, { day: e.target.value }); } });
  const adding = h('section', { class: 'track-log-add', id: 'track-log-add', 'aria-label': 'New reading' });
  root.append(h('header', { class: 'page-head' }, h('h1', {}, 'Track days'), h('div', { class: 'actions' }, dayInput)),
    person, adding, entries);
  const dayShown = showDay(entries, day);
  const taker = await showPerson(person);
  showAdding(adding, day, taker, () => showDay(entries, day));
  await dayShown;
}

// The person form; answers a getter of the name and role it holds.
async function showPerson(root) {
  const head = h('h2', {}, 'Readings taken by');
  const stored = await answerOrNotice(root, () => get('/track-log/person'), head);
  if (stored === undefined) return () => ({ name: '', role: '' });
  const name = h('input', { type: 'text', value: stored?.name ?? '', 'aria-label': 'Name' });
  const role = h('input', { type: 'text', value: stored?.role ?? '', 'aria-label': 'Role', placeholder: 'Role' });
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
  } }, name, role, h('button', { type: 'submit' }, 'Save'), answer));
  return () => ({ name: name.value, role: role.value });
}

// A new reading of the day: one measure and its value (or a note), typed by the person above.
function showAdding(root, day, taker, added) {
  const measure = select({ 'aria-label': 'Measure', id: 'reading-measure' },
    READING_MEASURES.map((m) => [m.measure, m.label]), READING_MEASURES[0].measure);
  const amount = h('input', { type: 'text', id: 'reading-value', 'aria-label': 'Value', required: true });
  const time = h('input', { type: 'time', id: 'reading-time', 'aria-label': 'Time of the reading' });
  const answer = h('span', { class: 'answer', role: 'status' });
  root.replaceChildren(h('h2', {}, 'New reading'), h('form', { class: 'add', onsubmit: async (e) => {
    e.preventDefault();
    clearAnswer(answer);
    const body = readingBody({ day, now: new Date(), offsetMinutes: -new Date().getTimezoneOffset(), person: taker(),
      measure: measure.value, amount: amount.value, time: time.value, newId: () => crypto.randomUUID() });
    try {
      await post('/track-log/entries', body);
      amount.value = '';
      answer.textContent = 'Added';
      await added();
    } catch (error) {
      showRefusal(answer, error);
    }
  } }, measure, amount, time, h('button', { type: 'submit' }, 'Add'), answer));
}

// Each reading as the back end's view gives it: its parts and their values.
async function showDay(root, day) {
  const head = h('h2', {}, `Readings of ${day}`);
  const answer = await answerOrNotice(root, () => get('/track-log/entries', new URLSearchParams({ day }).toString()), head);
  if (answer === undefined) return;
  const late = answer.late_change_readings
    ? h('p', { class: 'notice info' }, `${answer.late_change_readings} readings changed after the day.`) : null;
  root.replaceChildren(...[head, late, answer.entries.length ? h('ul', { class: 'entries' }, answer.entries.map((entry) =>
    h('li', {}, h('dl', { class: 'facts' }, Object.entries(entry).filter(([, v]) => v !== null && typeof v !== 'object')
      .map(([k, v]) => [h('dt', {}, k.replaceAll('_', ' ')), h('dd', {}, String(v))])),
    h('ul', { class: 'values' }, readingValueTexts(entry).map((text) => h('li', {}, text))))))
    : h('p', { class: 'empty' }, 'No readings on this day.')].filter(Boolean));
}
