// Answers whose members the cloud decides (an analysis, an alert) made readable whatever they
// carry: texts stay texts, numbers get the unit their member's name says, lists and records become
// lists and labelled fields; ids and empty members are left out. Pure functions, no DOM.

import { calendarDay, dayText, daysInText, instantOf, instantText, word } from './format.js';
import { memberQuantity, unitOfKey } from './units.js';

// A number as its member's name says it should read: ("time_lost_ms", 120) is "120 ms".
export const numberText = (key, value) => memberQuantity(key, value);

// Member names that read as other words than their own.
const LABELS = new Map([['suppressed', 'Dismissed'], ['dismissed', 'Dismissed'], ['is_best_lap', 'Best lap']]);

// A member's name as a label, without its unit: "time_lost_ms" is "Time lost".
export function memberLabel(key) {
  const known = LABELS.get(key);
  if (known) return known;
  const { name } = unitOfKey(key);
  return word(name.replace(/^is_/, ''));
}

// A text that is a code of the cloud ("water_temp_high", "attention") as a word ("Water temp high").
const isCode = (text) => /^[a-z][a-z0-9]*(_[a-z0-9]+)*$/.test(text);

// A text that is an instant ("2026-12-29T14:08:12.809Z") or a day ("2026-12-29") in the chosen
// formats, the instant in this computer's zone; null for any other text.
function whenText(text) {
  if (calendarDay(text)) return dayText(text);
  return instantOf(text) ? instantText(text) : null;
}

// Members that name a record rather than tell something.
export const isIdentity = (key) => key === 'id' || key.endsWith('_id') || key.endsWith('_ids') || key === 'uuid';

// The parts of a value: {kind: 'text', text}, {kind: 'list', items: [part]} or
// {kind: 'fields', fields: [{label, part}]}; null for a value with nothing to show.
export function readableParts(value, key = '') {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string') {
    if (value.trim() === '') return null;
    return { kind: 'text', text: whenText(value) ?? (isCode(value) ? word(value) : value) };
  }
  if (typeof value === 'number') return Number.isFinite(value) ? { kind: 'text', text: numberText(key, value) } : null;
  if (typeof value === 'boolean') return { kind: 'text', text: value ? 'Yes' : 'No' };
  if (Array.isArray(value)) {
    const items = value.map((item) => readableParts(item, key)).filter(Boolean);
    return items.length ? { kind: 'list', items } : null;
  }
  if (typeof value === 'object') {
    const fields = Object.entries(value).filter(([k]) => !isIdentity(k))
      .map(([k, v]) => ({ label: memberLabel(k), part: readableParts(v, k) })).filter((f) => f.part);
    return fields.length ? { kind: 'fields', fields } : null;
  }
  return { kind: 'text', text: String(value) };
}

// What the back end's refusals start with when they hand on a lower part's failure, and the
// sentence a person reads first for each; the back end's own text stays beneath as the detail.
const BUSY = 'The library is busy with another task. Try again in a moment.';
const LOWER_PARTS = [
  [/database is locked|\bbusy\b/i, BUSY],
  [/^library lock$|library lock is poisoned/, 'The library stopped answering after a fault. Restart Corvale.'],
  [/^(library: )?sqlite: /, 'The library could not do this. Try again; if it fails again, restart Corvale.'],
  [/^io: /, 'A file could not be read or written. Check that the disk has room and that the library folder can be written to.'],
  [/^schema: /, 'The library holds something this version of Corvale cannot use, so nothing was changed.'],
  [/^library: /, 'The library could not do this. Try again; if it fails again, restart Corvale.'],
  [/^(parse|inflate|json): /, 'This file could not be read: it is damaged or not a logger file Corvale reads.'],
  [/^unsupported file type: /, 'This is not a logger file Corvale reads.'],
  [/^the cloud's response was not understood/i, 'The cloud answered in a way this version of Corvale does not understand. Try again later, or update Corvale.'],
  [/^(unsupported|invalid|unknown) [a-z]+_[a-z_]+/, 'Corvale sent something the library does not take. Try again; if it fails again, restart Corvale.'],
];

// Back-end sentences that name their request's members, as the person reads them.
const WORDED = [
  [/^pilot and session_ids are required$/, () => 'Type the pilot\u2019s name first.'],
  [/^the driver name is empty$/, () => 'Type the pilot\u2019s name first.'],
  [/^session_ids are required$/, () => 'Choose at least one session first.'],
  [/^Send both gps_offset_lat and gps_offset_lon/, () => 'Type both the north and the east shift, or clear both.'],
  [/^(?:schema: )?an open (\w+) assignment for (.+) already starts on (\d{4}-\d{2}-\d{2}), after the new assignment's (\d{4}-\d{2}-\d{2})/,
    (m) => daysInText(`This logger already belongs to a driver from ${m[3]}, after ${m[4]}; giving it from ${m[4]} would `
      + `erase that. Choose ${m[3]} or a later day.`)],
];

// A refusal as the person reads it: `sentence` first, a sentence to act on; `detail` the back end's
// own text when it is not that sentence (a lower part's failure), else null.
export function refusalText(raw) {
  const text = String(raw ?? '').trim();
  if (text === '') return { sentence: 'This could not be done.', detail: null };
  for (const [pattern, say] of WORDED) {
    const match = pattern.exec(text);
    if (match) return { sentence: say(match), detail: null };
  }
  const lower = LOWER_PARTS.find(([pattern]) => pattern.test(text));
  if (lower) return { sentence: lower[1], detail: text };
  return { sentence: asSentence(daysInText(text)), detail: null };
}

// A back-end text with a capital letter first and a stop at its end.
function asSentence(text) {
  const capital = text.charAt(0).toUpperCase() + text.slice(1);
  return /[.!?\u2026)]$/.test(capital) ? capital : `${capital}.`;
}
