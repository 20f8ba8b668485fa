// Answers whose members the cloud decides (an analysis, an alert) made readable whatever they
// carry: texts stay texts, numbers get the unit their member's name says, lists and records become
// lists and labelled fields; ids and empty members are left out. Pure functions, no DOM.

import { lapTime, word } from './format.js';

// Unit endings of member names, as the local API and the cloud name them.
const UNITS = [
  [/_ms$/, (v) => lapTime(v)],
  [/(_pct|_percent)$/, (v) => `${round(v)} %`],
  [/(_kmh|_kph)$/, (v) => `${round(v)} km/h`],
  [/(_s|_seconds)$/, (v) => `${round(v)} s`],
  [/(_m|_meters|_metres)$/, (v) => `${round(v)} m`],
  [/_deg$/, (v) => `${round(v)}°`],
  [/_kg$/, (v) => `${round(v)} kg`],
  [/(_g|_lateral_g|_braking_g)$/, (v) => `${round(v)} g`],
  [/(_c|_temp)$/, (v) => `${round(v)} °C`],
  [/rpm$/, (v) => `${Math.round(v)} rpm`],
];

const round = (v) => String(Number(v.toFixed(Math.abs(v) >= 100 ? 0 : 2)));

// A number as its member's name says it should read.
export function numberText(key, value) {
  const unit = UNITS.find(([pattern]) => pattern.test(String(key ?? '')));
  return unit ? unit[1](value) : round(value);
}

// Members that name a record rather than tell something.
const isIdentity = (key) => key === 'id' || key.endsWith('_id') || key.endsWith('_ids');

// The parts of a value: {kind: 'text', text}, {kind: 'list', items: [part]} or
// {kind: 'fields', fields: [{label, part}]}; null for a value with nothing to show.
export function readableParts(value, key = '') {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string') return value.trim() === '' ? null : { kind: 'text', text: value };
  if (typeof value === 'number') return Number.isFinite(value) ? { kind: 'text', text: numberText(key, value) } : null;
  if (typeof value === 'boolean') return { kind: 'text', text: value ? 'Yes' : 'No' };
  if (Array.isArray(value)) {
    const items = value.map((item) => readableParts(item, key)).filter(Boolean);
    return items.length ? { kind: 'list', items } : null;
  }
  if (typeof value === 'object') {
    const fields = Object.entries(value).filter(([k]) => !isIdentity(k))
      .map(([k, v]) => ({ label: word(k), part: readableParts(v, k) })).filter((f) => f.part);
    return fields.length ? { kind: 'fields', fields } : null;
  }
  return { kind: 'text', text: String(value) };
}
