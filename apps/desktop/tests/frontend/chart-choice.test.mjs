import assert from 'node:assert/strict';
import { test } from 'node:test';

import { lapColour, lapColours, SERIES_COLOURS } from '../../frontend/assets/chart.js';
import { channelGroup, channelMatches, groupChannels, namedChannel, openingChannel, openingLap }
  from '../../frontend/assets/chart-choice.js';

test('channels fall into the groups a driver knows, by unit first and then by name', () => {
  const cases = [
    [{ key: 'speed', name: 'Speed', unit: 'km/h' }, 'Speeds'],
    [{ key: 'gps_speed', name: 'GPS Speed', unit: null }, 'Speeds'],
    [{ key: 'ch_12', name: 'Front wheel', unit: 'mph' }, 'Speeds'],
    [{ key: 'rpm', name: 'RPM', unit: 'rpm' }, 'Engine'],
    [{ key: 'throttle', name: 'Throttle', unit: '%' }, 'Engine'],
    [{ key: 'lambda', name: 'Lambda', unit: null }, 'Engine'],
    [{ key: 'latacc', name: 'LatAcc', unit: 'g' }, 'Accelerations'],
    [{ key: 'gps_lonacc', name: 'GPS LonAcc', unit: null }, 'Accelerations'],
    [{ key: 'egt', name: 'EGT', unit: null }, 'Temperatures'],
    [{ key: 'water_temp', name: 'Water Temp', unit: '°C' }, 'Temperatures'],
    [{ key: 'ch_3', name: 'Head', unit: 'C' }, 'Temperatures'],
    [{ key: 'brake_pressure', name: 'Brake Pressure', unit: 'bar' }, 'Pressures'],
    [{ key: 'ch_4', name: 'Oil', unit: 'psi' }, 'Pressures'],
    [{ key: 'gps_lat', name: 'GPS Latitude', unit: 'deg' }, 'GPS'],
    [{ key: 'gps_altitude', name: 'GPS Altitude', unit: 'm' }, 'GPS'],
    [{ key: 'gps_posaccuracy', name: 'GPS PosAccuracy', unit: 'mm' }, 'GPS'],
    [{ key: 'battery', name: 'Battery', unit: 'V' }, 'Other'],
    [{ key: 'luminosity', name: 'Luminosity', unit: '%' }, 'Other'],
    [{ key: 'brk', name: 'BRK', unit: 'bar' }, 'Pressures'],
    [{ key: 'steering', name: 'Steering', unit: null }, 'Other'],
    [{ key: 'alat', name: 'aLat', unit: null }, 'Accelerations'],
    [{ key: 'alon', name: 'aLon', unit: null }, 'Accelerations'],
    [{ key: 'pwater', name: 'pWater', unit: null }, 'Pressures'],
    [{ key: 'twater', name: 'tWater', unit: null }, 'Temperatures'],
    [{ key: 'aver', name: 'aVer', unit: null }, 'Accelerations'],
    // The accelerator pedal's travel, not an acceleration; the accelerometers are.
    [{ key: 'accel', name: 'ACCEL', unit: 'mm' }, 'Engine'],
    [{ key: 'accelerometerx', name: 'AccelerometerX', unit: 'g' }, 'Accelerations'],
    [{ key: 'inlineacc', name: 'InlineAcc', unit: null }, 'Accelerations'],
    [{ key: 'gps_spdaccuracy', name: 'GPS speed accuracy', unit: 'm/s' }, 'GPS'],
    // The same figures as a CSV export names them.
    [{ key: 'spdaccuracy', name: 'GPS SpdAccuracy', unit: 'm/s' }, 'GPS'],
    [{ key: 'gps_spdaccuracy_2', name: 'GPS SpdAccuracy', unit: 'km/h' }, 'GPS'],
    [{ key: 'posaccuracy', name: null, unit: 'mm' }, 'GPS'],
  ];
  for (const [channel, group] of cases) assert.equal(channelGroup(channel), group, channel.key);
});

test('a car file\'s many channels come grouped in the picker\'s order, each group in file order', () => {
  const channels = [{ key: 'battery', name: 'Battery' }, { key: 'rpm', name: 'RPM' }, { key: 'gps_lat', name: 'GPS Lat' },
    { key: 'speed', name: 'Speed' }, { key: 'throttle', name: 'Throttle' }];
  assert.deepEqual(groupChannels(channels).map(([group, list]) => [group, list.map((c) => c.key)]),
    [['Speeds', ['speed']], ['Engine', ['rpm', 'throttle']], ['GPS', ['gps_lat']], ['Other', ['battery']]]);
  const water = { key: 'water_temp', name: 'Water Temp', unit: '°C' };
  assert.ok(channelMatches(water, 'WATER'));
  assert.ok(channelMatches(water, 'temp water'), 'every word, in any order');
  assert.ok(channelMatches(water, 'temperatures'), 'the group\'s name finds its channels');
  assert.ok(channelMatches(water, '  '));
  assert.ok(!channelMatches(water, 'oil'));
});

test('the chart opens on the best valid lap, else the quickest racing lap, else the first', () => {
  const lap = (lap_number, lap_type, lap_time_ms, is_best_lap = false) => ({ lap_number, lap_type, lap_time_ms, is_best_lap });
  assert.equal(openingLap([lap(1, 'out_lap', 50000), lap(2, 'racing', 61000), lap(3, 'racing', 60000, true), lap(4, 'in_lap', 59000)]), 3);
  // An out lap quicker than every racing lap is never opened on.
  assert.equal(openingLap([lap(1, 'out_lap', 30000), lap(2, 'racing', 62000), lap(3, 'racing', 61000)]), 3);
  assert.equal(openingLap([lap(1, 'out_lap', 30000), lap(2, 'in_lap', 31000)]), 1);
  assert.equal(openingLap([]), undefined);
});

test('the chart opens on speed, then engine speed, then the first channel', () => {
  const keys = (...list) => list.map((key) => ({ key, name: key, unit: null }));
  assert.equal(openingChannel(keys('gps_lat', 'rpm', 'gps_speed', 'speed')), 'speed');
  assert.equal(openingChannel(keys('rpm', 'gps_speed', 'wheel_speed')), 'wheel_speed');
  assert.equal(openingChannel(keys('water_temp', 'gps_speed')), 'gps_speed');
  assert.equal(openingChannel(keys('water_temp', 'engine_rpm', 'rpm')), 'rpm');
  assert.equal(openingChannel(keys('water_temp', 'engine_rpm')), 'engine_rpm');
  assert.equal(openingChannel(keys('water_temp', 'battery')), 'water_temp');
  assert.equal(openingChannel([]), undefined);
});

test('a lap has one colour on every screen, and laps shown together never share one', () => {
  assert.equal(lapColour(1), SERIES_COLOURS[0]);
  assert.equal(lapColour(SERIES_COLOURS.length + 2), SERIES_COLOURS[1]);
  const colours = lapColours([{ id: 'a3', number: 3 }, { id: 'b3', number: 3 }, { id: 'a1', number: 1 }]);
  assert.equal(colours.get('a3'), lapColour(3));
  assert.equal(colours.get('a1'), lapColour(1));
  assert.equal(new Set(colours.values()).size, 3);
});

test('a GPS fix figure reads as one name whichever file it comes from', () => {
  for (const [key, entry] of [['gps_spdaccuracy', { name: null, unit: 'm/s' }], ['spdaccuracy', { name: 'GPS SpdAccuracy', unit: 'm/s' }],
    ['gps_spdaccuracy', { name: 'GPS SpdAccuracy', unit: 'm/s' }]]) {
    assert.deepEqual(namedChannel(key, entry), { key, name: 'GPS speed accuracy', unit: 'm/s' }, `${key} ${entry.name}`);
  }
  assert.equal(namedChannel('rpm', { name: 'RPM', unit: 'rpm' }).name, 'RPM');
});

test('the accelerations a file names without a unit are in g', () => {
  for (const name of ['aLat', 'aLon', 'aVer', 'aVert']) assert.equal(namedChannel(name.toLowerCase(), { name, unit: null }).unit, 'g', name);
  assert.equal(namedChannel('pwater', { name: 'pWater', unit: null }).unit, null);
});
