// People: the drivers with their ages, heights and weight readings, and the kart profiles.

import { clearAnswer, showRefusal } from '../account-link.js';
import { get, post, segment } from '../api.js';
import { answerOrNotice, h, notice } from '../dom.js';
import { figure, word } from '../format.js';

export async function render(root) {
  const drivers = h('section', { class: 'people', id: 'drivers', 'aria-label': 'Drivers' });
  const karts = h('section', { class: 'people', id: 'kart-profiles', 'aria-label': 'Kart profiles' });
  root.append(h('header', { class: 'page-head' }, h('h1', {}, 'People')), drivers, karts);
  await Promise.all([showDrivers(drivers), showKartProfiles(karts)]);
}

// A form that creates a record from its text fields ([member, label, required]) and shows the back
// end's refusal beside it; blank fields are left out of the body.
function addForm(label, fields, create) {
  const inputs = fields.map(([member, text, required]) => h('input', { type: 'text', name: member, required,
    'aria-label': text, placeholder: text }));
  const answer = h('span', { class: 'answer', role: 'status' });
  return h('form', { class: 'add', onsubmit: async (e) => {
    e.preventDefault();
    clearAnswer(answer);
    try {
      await create(Object.fromEntries(inputs.map((i) => [i.name, i.value.trim()]).filter(([, value]) => value !== '')));
    } catch (error) {
      showRefusal(answer, error);
    }
  } }, ...inputs, h('button', { type: 'submit' }, label), answer);
}

async function showDrivers(root) {
  const head = h('h2', {}, 'Drivers');
  const drivers = await answerOrNotice(root, () => get('/drivers'), head);
  if (drivers === undefined) return;
  const form = addForm('Add driver', [['first_name', 'First name', true], ['last_name', 'Last name', false]], async (body) => {
    await post('/drivers', body);
    await showDrivers(root);
  });
  root.replaceChildren(head, drivers.length ? h('table', { class: 'people-table' },
    h('thead', {}, h('tr', {}, ['Name', 'Age group', 'Height', 'Latest weight', ''].map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, drivers.map((d) => driverRows(d)))) : h('p', { class: 'empty' }, 'No drivers yet.'), form);
}

function driverRows(d) {
  const weights = h('td', { colspan: 5, class: 'weights' });
  const extra = h('tr', { hidden: true }, weights);
  const toggle = h('button', { type: 'button', 'aria-expanded': 'false', onclick: async () => {
    const open = extra.hidden;
    extra.hidden = !open;
    toggle.setAttribute('aria-expanded', String(open));
    if (open) await showWeights(weights, d.id);
  } }, 'Weights');
  const weight = d.latest_weight_kg === null || d.latest_weight_kg === undefined ? ''
    : `${figure(d.latest_weight_kg, 1, 'kg')}${d.latest_weight_on ? ` (${d.latest_weight_on})` : ''}`;
  return [h('tr', { dataset: { driver: d.id } },
    h('td', {}, d.name),
    h('td', {}, word(d.age_group)),
    h('td', { class: 'num' }, figure(d.height_cm, 0, 'cm')),
    h('td', { class: 'num' }, weight),
    h('td', {}, toggle)), extra];
}

// The weight readings of a driver, with a form for a new one.
async function showWeights(root, driverId) {
  const path = `/drivers/${segment(driverId)}/weights`;
  const readings = await answerOrNotice(root, () => get(path));
  if (readings === undefined) return;
  const day = h('input', { type: 'date', required: true, 'aria-label': 'Day of the reading' });
  const kg = h('input', { type: 'number', min: 10, max: 250, step: 0.1, required: true, 'aria-label': 'Weight in kg' });
  const answer = h('span', { class: 'answer', role: 'status' });
  root.replaceChildren(
    readings.length ? h('ul', { class: 'readings' }, readings.map((r) => h('li', {}, `${r.recorded_on}: ${figure(r.weight_kg, 1, 'kg')}`)))
      : h('p', { class: 'empty' }, 'No weight readings.'),
    h('form', { class: 'add', onsubmit: async (e) => {
      e.preventDefault();
      clearAnswer(answer);
      try {
        await post(path, { recorded_on: day.value, weight_kg: Number(kg.value) });
        await showWeights(root, driverId);
      } catch (error) {
        showRefusal(answer, error);
      }
    } }, day, kg, h('button', { type: 'submit' }, 'Add reading'), answer));
}

async function showKartProfiles(root) {
  const head = h('h2', {}, 'Kart profiles');
  const profiles = await answerOrNotice(root, () => get('/kart-profiles'), head);
  if (profiles === undefined) return;
  const form = addForm('Add kart profile', [['name', 'Name', true]], async (body) => {
    await post('/kart-profiles', body);
    await showKartProfiles(root);
  });
  const text = (...parts) => parts.filter(Boolean).join(' ');
  root.replaceChildren(head, profiles.length ? h('table', { class: 'people-table' },
    h('thead', {}, h('tr', {}, ['Name', 'Class', 'Chassis', 'Engine'].map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, profiles.map((p) => h('tr', { dataset: { kartProfile: p.id } },
      h('td', {}, p.name),
      h('td', {}, p.class ? String(p.class).toUpperCase() : ''),
      h('td', {}, text(p.chassis_make, p.chassis_model, p.chassis) ),
      h('td', {}, text(p.engine_make, p.engine_model, p.engine)))))) : h('p', { class: 'empty' }, 'No kart profiles yet.'), form);
}
