import assert from 'node:assert/strict';
import { test } from 'node:test';

import { offsetText, readingBody, readingValueTexts } from '../../frontend/assets/reading.js';

const ids = () => {
  let n = 0;
  return () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}`;
};
const base = { day: '2025-12-16', now: new Date('2025-12-16T09:30:00Z'), offsetMinutes: 60,
  person: { name: 'Ana', role: 'mechanic' } };

test('a number reading carries its unit, the facts and the confirmation of the person', () => {
  const body = readingBody({ ...base, measure: 'track_temp', amount: '31.5', time: '', newId: ids() });
  assert.deepEqual(body.value.values, [{ id: '00000000-0000-4000-8000-000000000001', measure: 'track_temp',
    value: 31.5, unit: 'c' }]);
  assert.equal(body.edit_id, '00000000-0000-4000-8000-000000000002');
  assert.equal(body.record_id, '00000000-0000-4000-8000-000000000003');
  assert.deepEqual(body.value.facts, { day: '2025-12-16', utc_offset_minutes: 60, way_in: 'typed',
    entered_at: '2025-12-16T09:30:00.000Z', entered_by_name: 'Ana', entered_by_role: 'mechanic' });
  assert.deepEqual(body.value.confirm, { confirmed_at: '2025-12-16T09:30:00.000Z', confirmed_by_name: 'Ana',
    confirmed_by_role: 'mechanic' });
  assert.equal(body.value.time, undefined);
});

test('a note is text, an empty number is left for the back end to refuse, a time carries the offset', () => {
  const note = readingBody({ ...base, measure: 'note', amount: 'Rain at noon', time: '12:05', newId: ids() });
  assert.deepEqual(note.value.values[0], { id: '00000000-0000-4000-8000-000000000001', measure: 'note',
    text_value: 'Rain at noon' });
  assert.deepEqual(note.value.time, { person_time: '2025-12-16T12:05:00+01:00' });
  assert.equal(readingBody({ ...base, measure: 'humidity', amount: '', newId: ids() }).value.values[0].value, null);
  assert.throws(() => readingBody({ ...base, measure: 'tyre_size', amount: '1', newId: ids() }));
  for (const [minutes, text] of [[0, '+00:00'], [-330, '-05:30'], [840, '+14:00']]) {
    assert.equal(offsetText(minutes), text);
  }
});

test('the values of an answered reading read as label and value', () => {
  const entry = { groups: { values: { value: [{ measure: 'air_temp', value: 21.5, unit: 'c' },
    { measure: 'note', text_value: 'Dry' }, { measure: 'pressure_cold', value: 0.8, unit: 'bar' }] } } };
  assert.deepEqual(readingValueTexts(entry), ['Air temperature (°C): 21.5', 'Note: Dry', 'Pressure cold: 0.8']);
  assert.deepEqual(readingValueTexts({ groups: {} }), []);
});
