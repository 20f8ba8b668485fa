import assert from 'node:assert/strict';
import { test } from 'node:test';

import { memberLabel, numberText, readableParts } from '../../frontend/assets/answer-text.js';
import { UNITS, memberQuantity, quantityText, unitOfKey } from '../../frontend/assets/units.js';

test('a member\u2019s name gives its unit and its label without the unit', () => {
  for (const [key, value, text, label] of [
    ['temperature_c', 14.5, '14.5 \u00b0C', 'Temperature'], ['temperature_max_c', 14, '14 \u00b0C', 'Temperature max'],
    ['max_water_temp', 58.5, '58.5 \u00b0C', 'Max water temp'],
    ['wind_kmh', 9, '9 km/h', 'Wind'], ['pressure_hpa', 1016.4, '1016 hPa', 'Pressure'], ['rain_mm', 0.5, '0.5 mm', 'Rain'],
    ['max_lateral_g', 1.234, '1.23 g', 'Max'], ['humidity', 65, '65 %', 'Humidity'], ['time_lost_ms', 120, '120 ms', 'Time lost'],
    ['time_lost_ms', 1250, '1.250 s', 'Time lost'], ['gap_s', 0.3, '0.3 s', 'Gap'], ['heading_deg', 271.6, '272\u00b0', 'Heading'],
    ['rpm', 12500, '12500 rpm', 'RPM'], ['best_lap_ms', 62345, '1:02.345', 'Best lap'], ['lap_count', 12, '12', 'Lap count'], ['suppressed', null, '', 'Dismissed'],
  ]) {
    assert.equal(memberQuantity(key, value), text, `memberQuantity(${key}, ${value})`);
    assert.equal(numberText(key, value), text, `numberText(${key}, ${value})`);
    assert.equal(memberLabel(key), label, `memberLabel(${key})`);
  }
  assert.deepEqual(unitOfKey('wind_kmh'), { name: 'wind', unit: 'kmh' });
  assert.deepEqual(unitOfKey('ms'), { name: 'ms', unit: null });
  assert.deepEqual([UNITS.celsius, UNITS.kmh, UNITS.hpa, UNITS.mm, UNITS.g], ['\u00b0C', 'km/h', 'hPa', 'mm', 'g']);
  for (const value of [null, undefined, NaN, 'x']) assert.equal(quantityText(value, 'celsius'), '', String(value));
});

test('an answer of the cloud reads as words: codes as words, units from the table, ids left out', () => {
  const parts = readableParts({ id: '5b1e0c1e-0000-4000-8000-000000000001', status: 'attention', severity: 'info',
    kind: 'water_temp_high', suppressed: false, time_lost_ms: 120, note: 'Check the radiator' });
  assert.deepEqual(parts.fields.map((f) => [f.label, f.part.text]), [['Status', 'Attention'], ['Severity', 'Info'],
    ['Kind', 'Water temp high'], ['Dismissed', 'No'], ['Time lost', '120 ms'], ['Note', 'Check the radiator']]);
});
