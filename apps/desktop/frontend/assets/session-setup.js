// The session's setup as the back end keeps it (or the previous session's, offered as a start),
// with a form for its plain fields, its records of named values (chassis, carburettor, brakes)
// member by member, the tyre make chosen from the account's makes (a new one can be added), and the
// account's own setup fields. A write sends every field, since a field left out is cleared.

import { get, post, put, segment } from './api.js';
import { h, notice, offUntilAnswered, select } from './dom.js';
import { pressureIn, pressureSetText, pressureUnit, word } from './format.js';

// The setup fields a person edits here as plain numbers and texts, with their labels.
const SETUP_EDITS = [['front_sprocket', 'number'], ['rear_sprocket', 'number'],
  ['tire_compound', 'text'], ['track_layout', 'text'], ['notes', 'text']];
const SETUP_LABELS = new Map([['front_sprocket', 'Front sprocket (teeth)'], ['rear_sprocket', 'Rear sprocket (teeth)']]);
const setupLabel = (key) => SETUP_LABELS.get(key) ?? word(key);
// The setup's own fields, which an account field of the same key would only repeat.
const OWN_FIELDS = new Set([...SETUP_EDITS.map(([key]) => key), 'tire_make', 'chassis_setup', 'carburetor', 'brakes',
  'pressures_cold', 'pressures_hot']);
// The setup fields that hold a record of named values ({"caster": "neutral", "front_width_mm": 1100}),
// each edited member by member.
const SETUP_OBJECTS = ['chassis_setup', 'carburetor', 'brakes'];
// An account field named as one of the setup's own (a "Rear sprocket" counted in teeth) would only
// offer that field twice.
const OWN_LABELS = new Set(SETUP_EDITS.map(([key]) => setupLabel(key).toLowerCase()));
// The members of a setup answer that belong to its record, not to the setup.
const SETUP_RECORD = new Set(['id', 'session_id', 'created_at', 'updated_at']);

// The tyre pressures of a setup, typed in the account's unit, one a corner; the setup keeps them
// with their unit: {"fl": 0.72, "fr": 0.74, "rl": 0.7, "rr": 0.7, "unit": "bar"}.
const PRESSURE_SETS = [['pressures_cold', 'Cold tyre pressures'], ['pressures_hot', 'Hot tyre pressures']];
const CORNERS = [['fl', 'Front left'], ['fr', 'Front right'], ['rl', 'Rear left'], ['rr', 'Rear right']];

// The fields of one set of pressures, filled with the set shown (in the account's unit), and how
// to read them back: the set to send, or null when none is typed.
function pressureFields(key, label, set) {
  const unit = pressureUnit();
  const given = set && typeof set === 'object' ? set : {};
  const shownValue = (corner) => {
    const value = pressureIn(given[corner], given.unit, unit);
    return value === null ? '' : String(Number(value.toFixed(unit === 'psi' ? 1 : 2)));
  };
  const inputs = CORNERS.map(([corner, name]) => [corner, h('input', { type: 'number', step: 'any', min: 0,
    name: `${key}:${corner}`, value: shownValue(corner), 'aria-label': `${label}, ${name.toLowerCase()} (${unit})` })]);
  const element = h('fieldset', { class: 'pressures', dataset: { group: key } }, h('legend', {}, `${label} (${unit})`),
    inputs.map(([corner, input]) => h('label', {}, CORNERS.find(([c]) => c === corner)[1], input)));
  const read = () => {
    const typed = Object.fromEntries(inputs.filter(([, input]) => input.value.trim() !== '')
      .map(([corner, input]) => [corner, Number(input.value)]));
    if (Object.keys(typed).length === 0) return null;
    const kept = Object.fromEntries(Object.entries(given).filter(([k]) => !CORNERS.some(([c]) => c === k) && k !== 'unit'));
    return { ...kept, ...typed, unit };
  };
  return { element, read };
}

// The key a member typed by its name is kept under: "Ride height" is "ride_height".
export const memberKey = (name) => String(name ?? '').trim().toLowerCase().replace(/\s+/g, '_');

// A member's typed value as the setup keeps it: nothing when empty; a number when the member held
// one, or, for a new member, when the text is one; else the text.
export function memberValue(text, kind) {
  const typed = String(text ?? '').trim();
  if (typed === '') return undefined;
  if (kind === 'number' || (kind === 'new' && Number.isFinite(Number(typed)))) return Number(typed);
  return typed;
}

// The members of a record field as labelled fields, a way to add a member by its name and value and
// to clear one; and how to read them back: the record to send, or null when it holds nothing. Members
// that are not a text or a number are kept as they are. The adding row stands above the members and
// a new member goes below them, so that neither an added nor a cleared member moves a button.
function objectFields(key, record) {
  const given = record && typeof record === 'object' && !Array.isArray(record) ? record : {};
  const label = word(key);
  const list = h('div', { class: 'members' });
  const members = [];
  const addMember = (name, value, kind) => {
    const input = h('input', { type: kind === 'number' ? 'number' : 'text', step: 'any', name: `${key}:${name}`,
      value: String(value), 'aria-label': `${label}, ${word(name).toLowerCase()}` });
    const clear = h('button', { type: 'button', class: 'quiet', onclick: () => { input.value = ''; } }, 'Clear');
    members.push({ name, kind, input });
    list.append(h('div', { class: 'member' }, h('label', {}, word(name), input), clear));
  };
  for (const [name, value] of Object.entries(given)) {
    if (typeof value === 'number' || typeof value === 'string') addMember(name, value, typeof value === 'number' ? 'number' : 'text');
  }
  const newName = h('input', { type: 'text', name: `${key}:new-name`, placeholder: 'Name', 'aria-label': `New member of ${label.toLowerCase()}, its name` });
  const newValue = h('input', { type: 'text', name: `${key}:new-value`, placeholder: 'Value', 'aria-label': `New member of ${label.toLowerCase()}, its value` });
  // Enter in the new member's fields adds it rather than saving the whole setup.
  const byEnter = (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    if (!add.disabled) add.click();
  };
  newName.addEventListener('keydown', byEnter);
  newValue.addEventListener('keydown', byEnter);
  // "Add" is off, and says why, until the new member has a name and a value; the sentence keeps its
  // room once it goes, so that the record's box and those beside it keep their width.
  const whyOff = h('span', { class: 'why-off' }, 'Type a name and a value first.');
  const typed = () => {
    add.disabled = !memberKey(newName.value) || newValue.value.trim() === '';
    whyOff.classList.toggle('unsaid', !add.disabled);
  };
  const add = h('button', { type: 'button', class: 'member-add', disabled: true, onclick: () => {
    const name = memberKey(newName.value);
    const known = members.find((m) => m.name === name);
    if (known) known.input.value = newValue.value.trim();
    else addMember(name, newValue.value.trim(), 'new');
    newName.value = '';
    newValue.value = '';
    typed();
  } }, 'Add');
  newName.addEventListener('input', typed);
  newValue.addEventListener('input', typed);
  const element = h('fieldset', { class: 'setup-object', dataset: { field: key } }, h('legend', {}, label),
    h('div', { class: 'member-new' }, newName, newValue, add, whyOff), list);
  // A new member typed whole but not added yet is saved with the rest; one with only its name or
  // only its value refuses the save and stays in its fields.
  const read = () => {
    const kept = Object.fromEntries(Object.entries(given).filter(([, v]) => typeof v !== 'number' && typeof v !== 'string'));
    for (const { name, kind, input } of members) {
      const value = memberValue(input.value, kind);
      if (value !== undefined) kept[name] = value;
    }
    const name = memberKey(newName.value);
    const value = memberValue(newValue.value, members.find((m) => m.name === name)?.kind ?? 'new');
    if (name && value !== undefined) kept[name] = value;
    else if (name || value !== undefined) {
      throw new Error(`The new member of ${label.toLowerCase()} is not added: type both its name and its value, or clear them.`);
    }
    return Object.keys(kept).length ? kept : null;
  };
  return { element, read };
}

// A record's members as words: "Caster: neutral, Front width mm: 1100".
function recordText(record) {
  return Object.entries(record).filter(([, v]) => v !== null && v !== '')
    .map(([k, v]) => `${word(k)}: ${v && typeof v === 'object' ? recordText(v) : typeof v === 'boolean' ? (v ? 'Yes' : 'No') : v}`)
    .join(', ');
}

// The account's fields ({field_key, label, unit, field_type, options}) a setup keeps in custom_fields.
function customLabel(field) {
  return `${field.label || word(field.field_key)}${field.unit ? ` (${field.unit})` : ''}`;
}

function customInput(field, value) {
  const options = Array.isArray(field.options) ? field.options.map(String) : [];
  if (options.length) return select({ name: `custom:${field.field_key}`, 'aria-label': customLabel(field) }, [['', '\u2014'], ...options.map((o) => [o, o])], value ?? '');
  return h('input', { type: field.field_type === 'number' ? 'number' : 'text', step: 'any', name: `custom:${field.field_key}`,
    value: value ?? '', 'aria-label': customLabel(field) });
}

// The order the saved setup is read in: the gearing together, then the tyres, the records and the
// notes; any other member after them, and the account's own fields last.
const SETUP_ORDER = ['front_sprocket', 'rear_sprocket', 'tire_make', 'tire_compound', 'pressures_cold', 'pressures_hot',
  'chassis_setup', 'carburetor', 'brakes', 'track_layout', 'notes'];
const setupRank = (key) => (key === 'custom_fields' ? SETUP_ORDER.length + 1
  : SETUP_ORDER.includes(key) ? SETUP_ORDER.indexOf(key) : SETUP_ORDER.length);

// The shown rows of a setup: its fields by name, the account's own fields by their labels.
export function setupRows(setup, fields) {
  const rows = [];
  const members = Object.entries(setup).sort(([a], [b]) => setupRank(a) - setupRank(b));
  for (const [key, value] of members) {
    if (SETUP_RECORD.has(key) || value === null || value === '') continue;
    if (key === 'custom_fields' && typeof value === 'object' && !Array.isArray(value)) {
      for (const [custom, v] of Object.entries(value)) {
        const field = fields.find((f) => f.field_key === custom);
        if (v !== null && v !== '') rows.push([field ? customLabel(field) : word(custom), String(v)]);
      }
    } else {
      const text = key.startsWith('pressures_') ? pressureSetText(value) : typeof value === 'object' ? recordText(value) : String(value);
      rows.push([PRESSURE_SETS.find(([k]) => k === key)?.[1] ?? word(key), text]);
    }
  }
  return rows;
}

// The tyre make: one of the account's makes, or a new one added to them; what the adding answers
// shows in `answer`, the form's own line.
function tyreMake(chosen, makes, answer) {
  const choice = select({ name: 'tire_make', 'aria-label': 'Tyre make' },
    [['', '\u2014'], ...[...new Set([...makes, chosen].filter(Boolean))].map((m) => [m, m])], chosen ?? '');
  const added = h('input', { type: 'text', id: 'tire-make-new', placeholder: 'Another make', 'aria-label': 'Another tyre make' });
  const add = h('button', { type: 'button', id: 'tire-make-add', onclick: async () => {
    const name = added.value.trim();
    if (!name) return;
    answer.classList.remove('error');
    answer.textContent = 'Adding\u2026';
    try {
      const list = await post('/tire-makes', { name, listed: true });
      choice.replaceChildren(...[['', '\u2014'], ...list.makes.map((m) => [m, m])].map(([v, l]) => h('option', { value: v }, l)));
      choice.value = list.makes.find((m) => m.toLowerCase() === name.toLowerCase()) ?? name;
      added.value = '';
      answer.textContent = 'Added';
    } catch (error) {
      answer.classList.add('error');
      answer.textContent = error.message;
    }
  } }, 'Add make');
  return { choice, element: h('div', { class: 'tire-make' }, h('label', {}, 'Tyre make', choice), added, add) };
}

export function setupPanel(id) {
  const root = h('section', { class: 'setup', id: 'setup', 'aria-label': 'Setup' });
  const show = (answer, fields, makes) => {
    const setup = answer.setup ?? {};
    const custom = setup.custom_fields && typeof setup.custom_fields === 'object' ? setup.custom_fields : {};
    const inputs = Object.fromEntries(SETUP_EDITS.map(([key, type]) =>
      [key, h('input', { type, name: key, value: setup[key] ?? '', 'aria-label': setupLabel(key) })]));
    // The form's answers (a save's, an added make's) have a line of their own below its fields,
    // kept while empty, so that none moves "Save setup" or "Add make".
    const answerText = h('p', { class: 'answer form-answer', role: 'status' });
    const make = tyreMake(setup.tire_make, makes, answerText);
    const customInputs = fields.filter((field) => !OWN_FIELDS.has(field.field_key) && !OWN_LABELS.has(customLabel(field).toLowerCase()))
      .map((field) => [field, customInput(field, custom[field.field_key])]);
    const pressures = PRESSURE_SETS.map(([key, label]) => [key, pressureFields(key, label, setup[key])]);
    const records = SETUP_OBJECTS.map((key) => [key, objectFields(key, setup[key])]);
    const form = offUntilAnswered(h('form', { class: 'setup-form', hidden: true },
      SETUP_EDITS.map(([key]) => h('label', {}, setupLabel(key), inputs[key])), make.element,
      pressures.map(([, fields]) => fields.element), records.map(([, fields]) => fields.element),
      customInputs.map(([field, input]) => h('label', { class: 'custom-field' }, customLabel(field), input)),
      h('button', { type: 'submit' }, 'Save setup'), answerText), async () => {
      answerText.classList.remove('error');
      answerText.textContent = '';
      const body = Object.fromEntries(Object.entries(setup).filter(([k]) => !SETUP_RECORD.has(k)));
      for (const [key, type] of SETUP_EDITS) {
        const text = inputs[key].value.trim();
        body[key] = text === '' ? null : type === 'number' ? Number(text) : text;
      }
      body.tire_make = make.choice.value || null;
      try {
        for (const [key, fields] of [...pressures, ...records]) body[key] = fields.read();
      } catch (error) {
        answerText.classList.add('error');
        answerText.textContent = error.message;
        return;
      }
      if (customInputs.length) {
        const values = { ...custom };
        for (const [field, input] of customInputs) {
          const text = input.value.trim();
          values[field.field_key] = text === '' ? null : field.field_type === 'number' ? Number(text) : text;
        }
        body.custom_fields = Object.values(values).some((v) => v !== null) ? values : null;
      }
      try {
        await put(`/sessions/${segment(id)}/setup`, body);
        load();
      } catch (error) {
        answerText.classList.add('error');
        answerText.textContent = error.message;
      }
    });
    const edit = offUntilAnswered(h('button', { type: 'button', id: 'setup-edit' }, 'Edit'), () => { form.hidden = !form.hidden; });
    const rows = setupRows(setup, fields);
    root.replaceChildren(...[h('div', { class: 'section-head' }, h('h2', {}, 'Setup'), edit),
      answer.carried_forward && answer.setup ? h('p', { class: 'muted' }, 'From the previous session, as a starting point') : null,
      rows.length ? h('dl', { class: 'facts' }, rows.map(([k, v]) => [h('dt', {}, k), h('dd', {}, v)]))
        : h('p', { class: 'empty' }, 'No setup recorded for this session.'),
      form].filter(Boolean));
  };
  // The account's fields and makes are offered when they can be read; without them the plain form.
  const load = () => Promise.all([get(`/sessions/${segment(id)}/setup`), get('/setup-fields').catch(() => []),
    get('/tire-makes').then((a) => a.makes ?? [], () => [])])
    .then(([answer, fields, makes]) => show(answer, Array.isArray(fields) ? fields : [], makes),
      (error) => root.replaceChildren(h('h2', {}, 'Setup'), notice(error)));
  root.append(h('h2', {}, 'Setup'));
  load();
  return root;
}
