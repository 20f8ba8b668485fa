import assert from 'node:assert/strict';
import { test } from 'node:test';

import { readableParts } from '../../frontend/assets/answer-text.js';
import { channelTitle, namedApart, namedChannel } from '../../frontend/assets/chart-choice.js';
import { peakRows, range, sectorTable } from '../../frontend/assets/session-figures.js';
import { memberKey, memberValue, setupRows } from '../../frontend/assets/session-setup.js';
import { weatherCorrection, weatherRows, windFrom } from '../../frontend/assets/weather-words.js';
import { kartClassName } from '../../frontend/assets/words.js';

test('the weather reads with its units, the track temperature says whether it was measured', () => {
  const rows = Object.fromEntries(weatherRows({
    ambient_temp: 21, humidity: 64.4, wind_speed: 12.5, wind_direction: 268, barometric_pressure: 1013.2,
    track_temp_estimate: 30, track_temp_measured: null, track_condition: 'damp', precipitation: null,
    weather_description: 'light rain', source: 'auto',
  }).map(([label, value]) => [label, value]));
  assert.deepEqual(rows, {
    Conditions: 'Light rain', 'Air temperature': '21.0 °C', 'Track temperature': '30.0 °C (estimated)', Humidity: '64 %',
    Wind: '12.5 km/h from 268° (W)', 'Air pressure': '1013 hPa', 'Track surface': 'Damp',
    Source: 'The weather service\u2019s hourly value',
  });
  assert.equal(Object.fromEntries(weatherRows({ track_temp_measured: 33.4, track_temp_estimate: 30, source: 'manual' }))['Track temperature'],
    '33.4 °C (measured)');
  for (const [degrees, text] of [[0, '0° (N)'], [359, '359° (N)'], [-90, '270° (W)'], [135, '135° (SE)']]) assert.equal(windFrom(degrees), text);
});

test('a weather correction sends only what was filled in, numbers as numbers', () => {
  assert.deepEqual(weatherCorrection({ ambient_temp: ' 18.5 ', humidity: '', track_condition: 'wet' }), { ambient_temp: 18.5, track_condition: 'wet' });
  assert.equal(weatherCorrection({ ambient_temp: '', track_condition: '' }), null);
  assert.throws(() => weatherCorrection({ humidity: 'lots' }), /Humidity \(%\) must be a number/);
});

test('peaks and ranges leave out what the session lacks and say what was not measured', () => {
  for (const [low, high, text] of [[60, 11800, '60\u201311800 rpm'], [null, 11800, '11800 rpm'], [null, null, ''], [60.01, 59.98, '60 rpm']]) {
    assert.equal(range(low, high, 0, 'rpm'), text);
  }
  const rows = Object.fromEntries(peakRows({ racing_lap_count: 7, rpm_min: 6000, rpm_max: 13500, speed_max: 101.26,
    water_min: null, water_max: null, egt_min: null, egt_max: null, lateral_g_max: 2, braking_g_min: -1.5, acceleration_measured: false }));
  assert.equal(rows['Racing laps'], '7');
  assert.equal(rows['Top speed'], '101.3 km/h');
  assert.equal(rows['Engine speed (2nd to 98th percentile)'], '6000\u201313500 rpm');
  assert.equal(rows.Accelerations, 'Not measured in this session');
  assert.equal(rows['Largest lateral acceleration'], undefined);

  // Braking reads as a deceleration, with the one sign the lap figures give it.
  const measured = Object.fromEntries(peakRows({ lateral_g_max: 1.3, braking_g_min: -1.11, acceleration_measured: true }));
  assert.equal(measured['Hardest braking'], '1.11 g');
  assert.equal(measured['Largest lateral acceleration'], '1.30 g');
  assert.equal(Object.fromEntries(peakRows({ braking_g_min: null, acceleration_measured: true }))['Hardest braking'], '');
});

test('sector times are kept by lap with the quickest time of each sector; a lap without times has none', () => {
  const table = sectorTable({ sector_count: 2, laps: [
    { lap_id: 'a', sectors: [{ sector_number: 1, time_ms: 20000 }, { sector_number: 2, time_ms: 31000 }] },
    { lap_id: 'b', sectors: [{ sector_number: 1, time_ms: 19500 }, { sector_number: 2, time_ms: 32000 }] },
    { lap_id: 'c', sectors: null }] });
  assert.equal(table.count, 2);
  assert.deepEqual(table.best, [19500, 31000]);
  assert.deepEqual(table.byLap.get('c'), []);
  assert.deepEqual(sectorTable(null), { count: 0, byLap: new Map(), best: [] });
});

test('an answer of the cloud reads as text and figures whatever members it carries', () => {
  const parts = readableParts({ id: 'x1', summary: 'Good pace.', best_lap_ms: 62345, consistency_pct: 91.234, braking_points: [
    { corner: 'T1', loss_s: 0.123, session_id: 's' }], extra: null, flags: [] });
  assert.deepEqual(parts, { kind: 'fields', fields: [
    { label: 'Summary', part: { kind: 'text', text: 'Good pace.' } },
    { label: 'Best lap', part: { kind: 'text', text: '1:02.345' } },
    { label: 'Consistency', part: { kind: 'text', text: '91.23 %' } },
    { label: 'Braking points', part: { kind: 'list', items: [{ kind: 'fields', fields: [
      { label: 'Corner', part: { kind: 'text', text: 'T1' } }, { label: 'Loss', part: { kind: 'text', text: '0.12 s' } }] }] } },
  ] });
  assert.equal(readableParts(null), null);
  assert.deepEqual(readableParts('plain text'), { kind: 'text', text: 'plain text' });
  assert.deepEqual(readableParts('water_temp_high'), { kind: 'text', text: 'Water temp high' });
});

test('kart classes and fixed channels read as drivers name them', () => {
  for (const [word, name] of [['t4_mini', 'T4 Mini'], ['ok_junior', 'OK Junior'], ['kz2', 'KZ2'], ['pre_mini', 'Pre Mini'],
    ['cs55_rka', 'CS55 RKA'], ['t4_senior_168', 'T4 Senior 168'], ['other', 'Other'], [null, '']]) {
    assert.equal(kartClassName(word), name);
  }
  assert.deepEqual(namedChannel('gps_speed', undefined), { key: 'gps_speed', name: 'GPS Speed', unit: 'km/h' });
  assert.deepEqual(namedChannel('speed', { name: 'Speed GPS', unit: null }), { key: 'speed', name: 'Speed GPS', unit: 'km/h' });
  for (const [key, entry, title] of [
    ['twater', { name: 'tWater', unit: 'C' }, 'tWater (\u00b0C)'],
    ['alat', { name: 'aLat', unit: null }, 'aLat (g)'],
    ['gps_posaccuracy', undefined, 'GPS position accuracy'],
    ['gps_spdaccuracy', undefined, 'GPS speed accuracy (m/s)'],
    ['rpm', { name: 'RPM', unit: 'rpm' }, 'RPM'],
  ]) assert.equal(channelTitle(namedChannel(key, entry)), title, key);
  assert.deepEqual(namedChannel('fEngRpm', { name: 'Engine', unit: 'rpm' }), { key: 'fEngRpm', name: 'Engine', unit: 'rpm' });
  assert.deepEqual(namedChannel('oil', undefined), { key: 'oil', name: 'oil', unit: null });
  // The file's "GPS Speed" (kept under "speed") and the fixed GPS speed: only the fixed one is computed.
  assert.deepEqual(namedApart([namedChannel('gps_speed', undefined), namedChannel('speed', { name: 'GPS Speed' }),
    namedChannel('rpm', { name: 'RPM' })]).map((c) => c.name), ['GPS Speed (computed)', 'GPS Speed', 'RPM']);
});

test('a setup record\u2019s member keeps its kind: a number stays a number, a new one is a number when it reads as one', () => {
  for (const [text, kind, value] of [['1100', 'number', 1100], [' 0.5 ', 'number', 0.5], ['11', 'text', '11'],
    ['neutral', 'text', 'neutral'], ['1100', 'new', 1100], ['-2.5', 'new', -2.5], ['soft', 'new', 'soft'], ['', 'number', undefined],
    ['  ', 'new', undefined]]) {
    assert.equal(memberValue(text, kind), value, `${JSON.stringify(text)} as ${kind}`);
  }
  assert.deepEqual(['Ride height', ' caster ', 'Front  width'].map(memberKey), ['ride_height', 'caster', 'front_width']);
});

test('a saved setup reads its gearing together and its tyres after it, whatever order the answer keeps', () => {
  const rows = setupRows({ id: 's1', pressures_cold: { fl: 0.7, fr: 0.7, rl: 0.75, rr: 0.75, unit: 'bar' }, rear_sprocket: 82,
    notes: 'Dry line', custom_fields: { ballast: 5 }, front_sprocket: 11, chassis_setup: { caster: 'neutral' } },
  [{ field_key: 'ballast', label: 'Ballast', unit: 'kg' }]);
  assert.deepEqual(rows.map(([label]) => label),
    ['Front sprocket', 'Rear sprocket', 'Cold tyre pressures', 'Chassis setup', 'Notes', 'Ballast (kg)']);
});
