// People: the drivers with their ages, heights and weight readings, and the kart profiles; each
// edited or deleted in its row, drivers made from the pilots the sessions name, and the drivers'
// age answers.

import { accountState, NEEDS_ACCOUNT, offUnless } from '../account-gate.js';
import { clearAnswer, showRefusal } from '../account-link.js';
import { get, patch, post, remove, segment } from '../api.js';
import { answerOrNotice, askFirst, dayField, h, offUntilAnswered, offUntilTyped, readDay, select } from '../dom.js';
import { count, dayText, daysInText, figure, grouped, today, word } from '../format.js';
import { followLibraryWork, makeDriversText } from '../library-work.js';
import { KART_CLASSES, kartClassName } from '../words.js';

export async function render(root) {
  const drivers = h('section', { class: 'people', id: 'drivers', 'aria-label': 'Drivers' });
  const karts = h('section', { class: 'people', id: 'kart-profiles', 'aria-label': 'Kart profiles' });
  // Drivers and kart profiles are kept under the account this library knows: without one, the
  // forms say so before anything is typed. Both lists are read before the screen is shown, so that
  // the drivers' rows do not move the kart profiles' form down once it stands.
  const { known } = await accountState();
  await Promise.all([showDrivers(drivers, known), showKartProfiles(karts, known)]);
  root.append(h('header', { class: 'page-head' }, h('h1', {}, 'People')), drivers, karts);
}

// A list's part of the page: its heading and its forms stand above the list and stay in their
// places while the list is drawn again, so that a row added or removed moves no control above it.
function listPart(root, head, controls) {
  const list = h('div', { class: 'people-list' });
  root.replaceChildren(head, ...controls, list);
  return list;
}

// Text fields ([member, label, required, value]) as inputs named by their member.
function textInputs(fields) {
  return fields.map(([member, text, required, value]) => h('input', { type: 'text', name: member, required,
    'aria-label': text, placeholder: text, value: value ?? '' }));
}

// The typed fields of a form as a body: blank ones left out, or sent as null with `clear`.
function bodyOf(inputs, { clear = false } = {}) {
  const entries = inputs.map((i) => [i.name, i.value.trim()]);
  return Object.fromEntries(clear ? entries.map(([k, v]) => [k, v === '' ? null : v]) : entries.filter(([, v]) => v !== ''));
}

// A form that sends what its inputs hold and shows the back end's refusal beside its button; with
// `offWhy` (the sentence of what is missing) its inputs and button are off, the sentence beside them.
function sendForm({ label, inputs, className = 'add', offWhy = null }, send) {
  // The answer has a line of its own below the fields, kept while empty: a refusal moves nothing.
  const answer = h('span', { class: 'answer form-answer', role: 'status' });
  const button = h('button', { type: 'submit' }, label);
  const fields = inputs.flatMap((i) => (i.matches('input, select') ? [i] : Array.from(i.querySelectorAll('input, select'))));
  const why = offUnless(!offWhy, offWhy, [...fields, button]);
  // A field the form needs is typed before the press, which says so while it is empty.
  const needed = fields.filter((field) => field.required);
  const typed = offUntilTyped(button, needed, `Type the ${needed.map((f) => f.getAttribute('aria-label')?.toLowerCase()).join(' and ')} first.`,
    () => Boolean(offWhy));
  return offUntilAnswered(h('form', { class: className }, ...inputs, button, offWhy ? why : null, needed.length ? typed.why : null, answer), async () => {
    clearAnswer(answer);
    try {
      await send();
    } catch (error) {
      showRefusal(answer, error);
    }
  }, typed.rule);
}

async function showDrivers(root, known) {
  const inputs = textInputs([['first_name', 'First name', true], ['last_name', 'Last name', false]]);
  const form = sendForm({ label: 'Add driver', inputs, offWhy: known ? null : NEEDS_ACCOUNT.drivers }, async () => {
    await post('/drivers', bodyOf(inputs));
    for (const input of inputs) input.value = '';
    await again();
  });
  const finder = driverFinder(() => again());
  const list = listPart(root, h('h2', {}, 'Drivers'), [form, backfill(() => again(), known), finder.bar]);
  const again = () => showDriverList(list, finder, again, known);
  await again();
}

// A team's drivers (thousands, once they are made from the sessions' pilots) are shown a page at a
// time by name, and found by typing a part of a name: the search and the page's buttons stand above
// the list, where a shorter page moves none of them.
const DRIVERS_PER_PAGE = 100;

function driverFinder(read) {
  const state = { search: '', offset: 0, total: 0 };
  const search = h('input', { type: 'search', id: 'driver-search', placeholder: 'Find a driver by name',
    'aria-label': 'Find a driver by name' });
  const where = h('span', { class: 'pager-where', id: 'drivers-where' });
  // The second press of a double click turns no second page.
  const turn = (step) => (event) => {
    if (event.detail > 1) return;
    state.offset = Math.max(0, state.offset + step);
    read();
  };
  const earlier = h('button', { type: 'button', id: 'drivers-earlier', disabled: true, onclick: turn(-DRIVERS_PER_PAGE) }, 'Previous');
  const later = h('button', { type: 'button', id: 'drivers-later', disabled: true, onclick: turn(DRIVERS_PER_PAGE) }, 'Next');
  let typing = null;
  search.addEventListener('input', () => {
    clearTimeout(typing);
    typing = setTimeout(() => {
      state.search = search.value.trim();
      state.offset = 0;
      read();
    }, 200);
  });
  // "Drivers 101–200 of 50,001", or what the search found; the buttons off where the list ends.
  const show = () => {
    const last = Math.min(state.total, state.offset + DRIVERS_PER_PAGE);
    where.textContent = !state.total ? ''
      : state.total <= DRIVERS_PER_PAGE ? count(state.total, 'driver')
        : `Drivers ${grouped(state.offset + 1)}\u2013${grouped(last)} of ${grouped(state.total)}`;
    earlier.disabled = state.offset === 0;
    earlier.title = earlier.disabled ? 'These are the first drivers by name.' : '';
    later.disabled = last >= state.total;
    later.title = later.disabled ? 'These are the last drivers by name.' : '';
  };
  // The words follow the buttons, so that a longer count moves neither.
  const bar = h('div', { class: 'actions driver-finder' }, search, earlier, later, where);
  return { bar, state, show };
}

// The drivers' page, drawn anew in its own part after each change; an answer that comes after a
// later read began is left, so that the list shows what was typed last.
let driverReads = 0;
async function showDriverList(list, finder, again, known) {
  const { state } = finder;
  const asked = ++driverReads;
  list.dataset.state = 'reading';
  const query = () => new URLSearchParams({ limit: String(DRIVERS_PER_PAGE), offset: String(state.offset), search: state.search })
    .toString();
  let part = await answerOrNotice(list, () => get('/drivers', query()));
  // A page past the end (the last drivers deleted) reads the last page there is.
  if (part && part.total && state.offset >= part.total) {
    state.offset = Math.floor((part.total - 1) / DRIVERS_PER_PAGE) * DRIVERS_PER_PAGE;
    part = await answerOrNotice(list, () => get('/drivers', query()));
  }
  if (asked !== driverReads) return;
  if (part === undefined) {
    list.dataset.state = 'refused';
    return;
  }
  state.total = part.total;
  finder.show();
  const empty = state.search ? `No driver\u2019s name holds \u201c${state.search}\u201d.` : 'No drivers yet.';
  list.replaceChildren(part.drivers.length ? h('table', { class: 'people-table' },
    h('thead', {}, h('tr', {}, ['Name', 'Age group', 'Height', 'Latest weight', ''].map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, part.drivers.map((d) => driverRows(d, again, known)))) : h('p', { class: 'empty' }, empty));
  list.dataset.state = 'ready';
}

// Drivers made from the pilots' names that the sessions hold, each session linked to its driver.
// The button stays where it is, off while it runs, and its answer says how far the run is.
function backfill(again, known) {
  const answer = h('span', { class: 'answer', role: 'status', id: 'backfill-answer' });
  const button = offUntilAnswered(h('button', { type: 'button', id: 'backfill' }, 'Make drivers from the pilots named in sessions'), async () => {
    clearAnswer(answer);
    const stop = followLibraryWork((work) => { if (work) answer.textContent = makeDriversText(work); });
    try {
      const made = await post('/drivers/backfill-from-pilots');
      stop();
      // Said as the writes end: the list drawn again after it may take a while at a team's size.
      // A pilot that made no driver is named with its session, the first few of them.
      const left = made.left_out ?? [];
      answer.textContent = `${count(made.drivers, 'driver')} made, `
        + `${count(made.sessions_linked, 'session')} linked to ${made.drivers === 1 ? 'it' : 'them'}.`
        + (left.length ? ` ${daysInText(left.slice(0, 3).join(' '))}${left.length > 3 ? ` And ${count(left.length - 3, 'pilot')} more made none.` : ''}` : '');
      await again();
    } catch (error) {
      stop();
      showRefusal(answer, error);
    }
  });
  const why = offUnless(known, NEEDS_ACCOUNT.drivers, [button]);
  return h('div', { class: 'actions' }, button, known ? null : why, answer);
}

const AGE_GROUPS = [['under_14', 'Under 14'], ['14_to_17', '14 to 17'], ['adult', 'Adult']];

function driverRows(d, again, known) {
  const extra = h('td', { colspan: 5, class: 'weights' });
  const extraRow = h('tr', { hidden: true, class: 'driver-extra' }, extra);
  const open = (show) => async () => {
    const wanted = extraRow.dataset.open !== show.name || extraRow.hidden;
    extraRow.hidden = !wanted;
    extraRow.dataset.open = wanted ? show.name : '';
    if (wanted) await show(extra, d, again, weightCell, known);
  };
  const weightCell = h('td', { class: 'num latest-weight' }, latestWeight(d));
  return [h('tr', { dataset: { driver: d.id } },
    h('td', {}, d.name),
    h('td', {}, AGE_GROUPS.find(([g]) => g === d.age_group)?.[1] ?? word(d.age_group)),
    h('td', { class: 'num' }, figure(d.height_cm, 0, 'cm')),
    weightCell,
    h('td', { class: 'row-actions' },
      offUntilAnswered(h('button', { type: 'button', class: 'weights-open' }, 'Weights'), open(showWeights)), ' ',
      offUntilAnswered(h('button', { type: 'button', class: 'edit-open' }, 'Edit'), open(editDriver)), ' ',
      askFirst({ label: 'Delete', question: `Delete ${d.name}?`, yes: 'Delete the driver' }, async () => {
        await remove(`/drivers/${segment(d.id)}`);
        await again();
      }))), extraRow];
}

// The latest weight reading of a listed driver, with its day.
function latestWeight(d) {
  if (d.latest_weight_kg === null || d.latest_weight_kg === undefined) return '';
  return `${figure(d.latest_weight_kg, 1, 'kg')}${d.latest_weight_on ? ` (${dayText(d.latest_weight_on) ?? d.latest_weight_on})` : ''}`;
}

// Why a driver's height and weights cannot be entered, as the back end refuses them; null when they can.
function bodyValuesRefusal(d) {
  if (d.body_values_accepted !== false) return null;
  if (!d.age_group) return 'Choose the age group of this driver first.';
  if (d.age_group === 'under_14') return 'Corvale holds no height, weight, photo link or biography for a driver under 14.';
  if (d.age_group === '14_to_17') return 'Corvale holds no height or weight for a driver under 18.';
  return 'Photo links, biographies, heights and weights cannot be entered for now.';
}

// The driver's name and height (PATCH), and the age answers (the age group, the date of birth and a
// guardian's consent) that decide which details the driver's card may hold.
async function editDriver(root, listed, again) {
  const d = await answerOrNotice(root, () => get(`/drivers/${segment(listed.id)}`));
  if (d === undefined) return;
  const names = textInputs([['first_name', 'First name', true, d.first_name], ['last_name', 'Last name', false, d.last_name]]);
  // A height that cannot be entered says why beside its field.
  const refusal = bodyValuesRefusal(d);
  const height = h('input', { type: 'number', name: 'height_cm', class: 'height', min: 50, max: 250, step: 1, 'aria-label': 'Height in cm',
    placeholder: 'Height (cm)', value: d.height_cm ?? '', disabled: refusal !== null, title: refusal ?? undefined,
    'aria-describedby': refusal ? `height-off-${d.id}` : undefined });
  const why = refusal ? h('span', { class: 'why-off', id: `height-off-${d.id}` }, refusal) : null;
  const details = sendForm({ label: 'Save', inputs: [...names, height, why].filter(Boolean), className: 'add edit-driver' }, async () => {
    const body = bodyOf(names, { clear: true });
    if (!height.disabled) body.height_cm = height.value === '' ? null : Number(height.value);
    await patch(`/drivers/${segment(d.id)}`, body);
    await again();
  });
  const group = select({ name: 'age_group', 'aria-label': 'Age group' }, [['', 'Age group: from the date of birth'], ...AGE_GROUPS],
    d.age_group ?? '');
  const born = dayField({ name: 'date_of_birth', 'aria-label': 'Date of birth' }, d.date_of_birth);
  const guardian = h('input', { type: 'checkbox', name: 'guardian_confirmed' });
  const ages = sendForm({ label: 'Save the age answers', className: 'add age-answers',
    inputs: [group, born, h('label', { class: 'check' }, guardian, 'A parent or guardian agrees')] }, async () => {
    const answer = { driver_id: d.id, date_of_birth: readDay(born), guardian_confirmed: guardian.checked };
    if (group.value) answer.age_group = group.value;
    await post('/drivers/age-answers', { answers: [answer] });
    await again();
  });
  root.replaceChildren(h('h3', {}, `Edit ${d.name}`), details, ages);
}

// The weight readings of a driver, each removable, with a form for a new one; after each change the
// driver's row shows its latest weight anew.
async function showWeights(root, d, _again, weightCell, known) {
  const weights = `/drivers/${segment(d.id)}/weights`;
  const readings = await answerOrNotice(root, () => get(weights));
  if (readings === undefined) return;
  const again = async () => {
    await showWeights(root, d, _again, weightCell, known);
    const listed = await get(`/drivers/${segment(d.id)}`).catch(() => null);
    if (listed && weightCell) weightCell.textContent = latestWeight(listed);
  };
  const day = dayField({ required: true, 'aria-label': 'Day of the reading' }, today());
  // The back end's own sentence refuses a weight out of its range, not the web view's.
  const kg = h('input', { type: 'number', step: 'any', class: 'weight', 'aria-label': 'Weight in kg' });
  root.replaceChildren(
    readings.length ? h('ul', { class: 'readings' }, readings.map((r) => h('li', { dataset: { weight: r.id } },
      `${dayText(r.recorded_on) ?? r.recorded_on}: ${figure(r.weight_kg, 1, 'kg')} `,
      askFirst({ label: 'Delete', yes: 'Delete the reading',
        question: `Delete this reading? No other reading can then be added for ${dayText(r.recorded_on) ?? r.recorded_on}.` }, async () => {
        await remove(`${weights}/${segment(r.id)}`);
        await again();
      }))))
      : h('p', { class: 'empty' }, 'No weight readings.'),
    // A weight that cannot be entered for this driver says why before anything is typed.
    sendForm({ label: 'Add reading', inputs: [h('label', {}, 'Day', day), h('label', {}, 'Weight (kg)', kg)],
      offWhy: known ? bodyValuesRefusal(d) : NEEDS_ACCOUNT.drivers }, async () => {
      await post(weights, { recorded_on: readDay(day), weight_kg: Number(kg.value) });
      await again();
    }));
}

// The members of a kart profile edited here, with their labels.
const KART_FIELDS = [['name', 'Name'], ['class', 'Class'], ['chassis', 'Chassis'], ['chassis_make', 'Chassis make'],
  ['chassis_model', 'Chassis model'], ['engine', 'Engine'], ['engine_make', 'Engine make'], ['engine_model', 'Engine model'],
  ['notes', 'Notes']];

async function showKartProfiles(root, known) {
  const inputs = textInputs([['name', 'Name', true]]);
  const form = sendForm({ label: 'Add kart profile', inputs, offWhy: known ? null : NEEDS_ACCOUNT.karts }, async () => {
    await post('/kart-profiles', bodyOf(inputs));
    for (const input of inputs) input.value = '';
    await again();
  });
  const list = listPart(root, h('h2', {}, 'Kart profiles'), [form]);
  const again = () => showKartList(list, again);
  await again();
}

// The kart profiles' table, drawn anew in its own part after each change.
async function showKartList(list, again) {
  const profiles = await answerOrNotice(list, () => get('/kart-profiles'));
  if (profiles === undefined) return;
  list.replaceChildren(profiles.length ? h('table', { class: 'people-table' },
    h('thead', {}, h('tr', {}, ['Name', 'Class', 'Chassis', 'Engine', ''].map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, profiles.map((p) => kartRows(p, again)))) : h('p', { class: 'empty' }, 'No kart profiles yet.'));
}

function kartRows(p, again) {
  const text = (...parts) => parts.filter(Boolean).join(' ');
  const extra = h('td', { colspan: 5 });
  const extraRow = h('tr', { hidden: true, class: 'kart-extra' }, extra);
  return [h('tr', { dataset: { kartProfile: p.id } },
    h('td', {}, p.name),
    h('td', {}, kartClassName(p.class)),
    h('td', {}, text(p.chassis_make, p.chassis_model, p.chassis)),
    h('td', {}, text(p.engine_make, p.engine_model, p.engine)),
    h('td', { class: 'row-actions' },
      offUntilAnswered(h('button', { type: 'button', class: 'edit-open' }, 'Edit'), async () => {
        extraRow.hidden = !extraRow.hidden;
        if (extraRow.hidden) return;
        await editKart(extra, p.id, again);
        // The form opens under its row: it is brought into view where it stands below the window's edge.
        extraRow.scrollIntoView({ block: 'nearest' });
      }), ' ',
      askFirst({ label: 'Delete', question: `Delete ${p.name}?`, yes: 'Delete the kart profile' }, async () => {
        await remove(`/kart-profiles/${segment(p.id)}`);
        await again();
      }))), extraRow];
}

// The kart profile as the library holds it now, in a form that saves what changed.
async function editKart(root, id, again) {
  const path = `/kart-profiles/${segment(id)}`;
  const profile = await answerOrNotice(root, () => get(path));
  if (profile === undefined) return;
  const inputs = KART_FIELDS.map(([member, label]) => (member === 'class'
    ? select({ name: 'class', 'aria-label': label }, [['', 'No class'], ...KART_CLASSES.map((c) => [c, kartClassName(c)])],
      profile.class ?? '')
    : textInputs([[member, label, member === 'name', profile[member]]])[0]));
  const labelled = inputs.map((input, i) => h('label', {}, KART_FIELDS[i][1], input));
  root.replaceChildren(h('h3', {}, `Edit ${profile.name}`), sendForm({ label: 'Save', inputs: labelled, className: 'add edit-kart' },
    async () => {
      await patch(path, bodyOf(inputs, { clear: true }));
      await again();
    }));
}
