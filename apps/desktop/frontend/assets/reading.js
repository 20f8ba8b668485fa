// A track-day reading typed on this computer, as POST /track-log/entries takes it: the day's facts,
// one value, and the confirmation by the person who typed it.

import { word } from './format.js';

// The parts of a reading the page offers, with the unit the back end expects for each.
export const READING_MEASURES = [
  { measure: 'air_temp', unit: 'c', label: 'Air temperature (°C)' },
  { measure: 'track_temp', unit: 'c', label: 'Track temperature (°C)' },
  { measure: 'humidity', unit: 'percent', label: 'Humidity (%)' },
  { measure: 'note', unit: null, label: 'Note' },
];

// "+02:00" for 120 minutes east of UTC.
export function offsetText(minutes) {
  const sign = minutes < 0 ? '-' : '+';
  const whole = Math.abs(minutes);
  const pad = (n) => String(n).padStart(2, '0');
  return `${sign}${pad(Math.floor(whole / 60))}:${pad(whole % 60)}`;
}

// The request body. `amount` is the typed text of a number or a note; `time` ("HH:MM", optional)
// is the local time of the reading on `day`; `newId` gives a fresh UUID text.
export function readingBody({ day, now, offsetMinutes, person, measure, amount, time, newId }) {
  const chosen = READING_MEASURES.find((m) => m.measure === measure);
  if (!chosen) throw new Error(`unknown measure ${measure}`);
  const value = { id: newId(), measure };
  if (chosen.unit === null) value.text_value = String(amount);
  else Object.assign(value, { value: amount === '' ? null : Number(amount), unit: chosen.unit });
  const at = now.toISOString();
  const reading = {
    facts: { day, utc_offset_minutes: offsetMinutes, way_in: 'typed', entered_at: at,
      entered_by_name: person.name, entered_by_role: person.role },
    values: [value],
    confirm: { confirmed_at: at, confirmed_by_name: person.name, confirmed_by_role: person.role },
  };
  if (time) reading.time = { person_time: `${day}T${time}:00${offsetText(offsetMinutes)}` };
  return { edit_id: newId(), record_id: newId(), value: reading };
}

// A measure as the page names it: its label, or the measure's own name in words.
export const measureName = (measure) => READING_MEASURES.find((m) => m.measure === measure)?.label ?? word(measure);

// The values of a reading as the back end answers it ({groups: {values: {value: [...]}}}), one text
// each: "Air temperature (°C): 21.5", or the measure's own name where the page has no label for it.
export function readingValueTexts(entry) {
  const values = entry?.groups?.values?.value;
  if (!Array.isArray(values)) return [];
  return values.map((v) => {
    return `${measureName(v.measure)}: ${v.text_value ?? v.value ?? ''}`;
  });
}
