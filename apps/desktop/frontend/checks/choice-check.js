// The end-to-end driver of the library's choice of sessions and of the fields that take a day, in
// one start of the program. Reports what the page showed after each action.
//
//   ?step=choice
//       Library (two pages of sessions, three of them archived): four sessions chosen on the first
//       page and one on the second; every sort, its direction, a page change, a track filter (with
//       a value given to the chosen meanwhile), the Archived box on the second page and a From
//       day; then the choice cleared, four sessions of the second page with archived ones shown
//       chosen, and brought back.
//   ?step=days&bad=<typed>&good=<typed>
//       Every field that takes a day, each with the mistyped day, then the corrected one.

import { doc, driveStep, go, open, params, text, until } from './driver.js';

const byId = (id) => doc().getElementById(id);
const rows = () => Array.from(doc().querySelectorAll('#session-list tr[data-session]'));

// Types `value` into a field as the keyboard does, then leaves it.
function type(field, value) {
  field.focus();
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.dispatchEvent(new Event('change', { bubbles: true }));
}

// Waits until the list was drawn again after `act`.
async function listAfter(act) {
  const list = byId('session-list');
  const before = Number(list.dataset.drawn ?? 0);
  await act();
  await until('the list drawn again', () => list.dataset.state === 'ready' && Number(list.dataset.drawn) > before, 20000);
}

// Ticks the list's rows of the positions given.
function tick(positions) {
  for (const at of positions) {
    const box = rows()[at].querySelector('input.choose');
    if (!box.checked) box.click();
  }
  return positions.map((at) => rows()[at].dataset.session);
}

const chooseSelect = (select, value) => {
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
};
const pagerButton = (label) => Array.from(doc().querySelectorAll('#session-list nav.pager button')).find((b) => text(b) === label);
const archivedBox = () => doc().querySelector('form.filters label.check input[type="checkbox"]');

// What the panel of the chosen sessions says, and the ticked rows of the page shown.
function panel(action) {
  const bulk = byId('bulk');
  return { action, count: text(byId('bulk-count')), reach: text(byId('bulk-reach')), chosen: Number(bulk.dataset.chosen),
    ticked: rows().filter((row) => row.querySelector('input.choose').checked).map((row) => row.dataset.session) };
}

// Presses a button of the panel; its answer once the list shows the change.
async function bulkAction(id) {
  const answer = byId('bulk-answer');
  answer.textContent = '';
  await listAfter(async () => {
    byId(id).click();
    await until('the answer', () => answer.textContent && answer.textContent !== 'Saving\u2026', 20000);
  });
  await until('the panel back', () => !byId(id).disabled);
  return { text: text(answer), error: answer.classList.contains('error') };
}

async function choiceStep(result) {
  await open('#/library');
  await until('the list', () => byId('session-list')?.dataset.state === 'ready');
  result.chosen = tick([0, 1, 2, 3]);
  await listAfter(() => pagerButton('Next').click());
  result.chosen.push(...tick([0]));
  const seen = [panel('chosen')];
  result.seen = seen;
  const sort = Array.from(doc().querySelectorAll('form.filters label')).find((l) => l.firstChild?.textContent === 'Sort')
    .querySelector('select');
  for (const key of ['track', 'pilot', 'vehicle', 'weather', 'uploaded', 'date']) {
    await listAfter(() => chooseSelect(sort, key));
    seen.push(panel(`sort by ${key}`));
  }
  const direction = doc().querySelector('form.filters button[aria-label="Sort direction"]');
  await listAfter(() => direction.click());
  seen.push(panel('sort upwards'));
  // A press of its own comes once the button is on again, after the desktop's double-click time.
  await until('the direction on again', () => !direction.disabled);
  await listAfter(() => direction.click());
  seen.push(panel('sort downwards'));
  await listAfter(() => pagerButton('Next').click());
  seen.push(panel('next page'));
  await listAfter(() => pagerButton('Previous').click());
  seen.push(panel('previous page'));

  const track = doc().querySelector('form.filters input[type="search"]');
  await listAfter(() => type(track, params.get('track')));
  seen.push(panel('track filter'));
  chooseSelect(byId('bulk-field'), 'class');
  chooseSelect(await until('the class choices', () => (byId('bulk-value')?.options.length > 1 ? byId('bulk-value') : null)), 'kz2');
  result.assigned = await bulkAction('bulk-assign');
  await listAfter(() => type(track, ''));
  seen.push(panel('track filter emptied'));

  await listAfter(() => archivedBox().click());
  await listAfter(() => pagerButton('Next').click());
  seen.push(panel('archived shown, second page'));
  await listAfter(() => archivedBox().click());
  seen.push(panel('archived hidden on the second page'));

  const from = byId('filter-dateFrom');
  await listAfter(() => type(from, params.get('from')));
  seen.push(panel('from day'));
  await listAfter(() => type(from, ''));
  seen.push(panel('from day emptied'));

  byId('bulk-clear').click();
  await listAfter(() => archivedBox().click());
  await listAfter(() => pagerButton('Next').click());
  result.unarchiveChosen = tick([1, 2, 3, 4]);
  result.unarchived = await bulkAction('bulk-unarchive');
  return result;
}

// Every field that takes a day: where it is, and how it is given (each keystroke, or its button).
const DAY_FIELDS = [
  { name: 'Library From', page: '#/library', field: '#filter-dateFrom', answer: '#filter-day-answer' },
  { name: 'Library To', page: '#/library', field: '#filter-dateTo', answer: '#filter-day-answer' },
  { name: 'Cloud sessions From', page: '#/cloud', field: 'form.cloud-filters input[name="from"]', answer: '#cloud-filter-answer',
    submit: true },
  { name: 'Cloud sessions To', page: '#/cloud', field: 'form.cloud-filters input[name="to"]', answer: '#cloud-filter-answer',
    submit: true },
  { name: 'Track days', page: '#/track-log', field: '#track-log-day-input', answer: '#track-log-day-answer' },
];

// What a day field shows once `typed` is in it: the sentence beside it (none once the day reads),
// whether the field is marked, and what the page took (the list's rows, or the day shown).
async function typeDay(spec, typed, refused) {
  const field = doc().querySelector(spec.field);
  type(field, typed);
  if (spec.submit) field.form.requestSubmit();
  const answer = await until(`the answer of ${spec.name}`, () => {
    const shown = doc().querySelector(spec.answer);
    return shown && (refused ? shown.textContent.trim() !== '' : shown.textContent.trim() === '') ? shown : null;
  }, 10000);
  return { answer: text(answer), marked: field.getAttribute('aria-invalid') === 'true' };
}

async function daysStep(result) {
  result.fields = [];
  for (const spec of DAY_FIELDS) {
    if (!doc()?.querySelector('.page')) await open(spec.page);
    else if (doc().defaultView.location.hash !== spec.page) await go(spec.page);
    await until(`the field ${spec.name}`, () => doc().querySelector(spec.field));
    const row = { name: spec.name, mistyped: await typeDay(spec, params.get('bad'), true) };
    result.fields.push(row);
    if (spec.page === '#/library') {
      await listAfter(async () => { row.corrected = await typeDay(spec, params.get('good'), false); });
      row.corrected.rows = rows().length;
    } else {
      row.corrected = await typeDay(spec, params.get('good'), false);
    }
    if (spec.page === '#/track-log') {
      row.corrected.day = await until('the day shown', () => /day=(\d{4}-\d{2}-\d{2})/.exec(doc().defaultView.location.hash)?.[1]);
    }
    if (spec.page === '#/library') await listAfter(() => type(doc().querySelector(spec.field), ''));
  }
  return result;
}

driveStep({ choice: choiceStep, days: daysStep });
