import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  bytes, count, deltaSeconds, deltaTime, duration, figure, grouped, lapTime, longestSessionWhen, sessionSeconds, sessionWhen, timeOfDay,
  word,
} from '../../frontend/assets/format.js';

test('lap times read as minutes, seconds and thousandths', () => {
  for (const [ms, text] of [[62345, '1:02.345'], [9500, '9.500'], [60000, '1:00.000'], [0, '0.000'],
    [59999.6, '1:00.000'], [-1500, '-1.500'], [600123, '10:00.123'], [null, ''], [NaN, '']]) {
    assert.equal(lapTime(ms), text, `lapTime(${ms})`);
  }
});

test('deltas carry their sign, and none for zero', () => {
  for (const [ms, text] of [[123, '+0.123'], [-1050, '-1.050'], [0, '0.000'], [0.4, '0.000'], [undefined, '']]) {
    assert.equal(deltaTime(ms), text, `deltaTime(${ms})`);
  }
  assert.equal(deltaSeconds(-0.25), '-0.250 s');
});

test('durations, dates, figures, sizes and words', () => {
  assert.equal(duration(725), '12:05');
  assert.equal(duration(3723), '1:02:03');
  assert.equal(sessionWhen('2024-05-09', '14:03:00'), '2024-05-09 14:03');
  assert.equal(sessionWhen('2024-05-09', null), '2024-05-09');
  assert.equal(figure(97.25, 1, 'km/h'), '97.3 km/h');
  assert.equal(figure(null, 1, 'kg'), '');
  assert.equal(bytes(512), '512 B');
  assert.equal(bytes(1536), '1.5 KiB');
  assert.equal(bytes(5 * 1024 ** 3), '5.0 GiB');
  assert.equal(word('free_practice'), 'Free practice');
  assert.equal(word(null), '');
  assert.equal(count(1, 'file'), '1 file');
  assert.equal(count(3, 'file'), '3 files');
});

test('counts group their digits by thousands', () => {
  for (const [n, text] of [[0, '0'], [999, '999'], [1000, '1,000'], [50000, '50,000'], [1234567, '1,234,567'], [null, ''], [NaN, '']]) {
    assert.equal(grouped(n), text, `grouped(${n})`);
  }
  assert.equal(count(50000, 'session'), '50,000 sessions');
});

test('the longest day and time of a session is as long as any other in the same formats', () => {
  for (const formats of [{ date_format: 'dmy_slash', time_format: 'h12' }, { date_format: 'ymd', time_format: 'h24' },
    { date_format: 'mdy', time_format: 'h12' }]) {
    const longest = longestSessionWhen(formats).length;
    for (const [date, time] of [['2025-01-01', '1:05'], ['2025-06-14', '14:05:00'], ['2025-12-31', '23:59']]) {
      assert.ok(sessionWhen(date, time, false, formats).length <= longest, `${date} ${time} in ${JSON.stringify(formats)}`);
    }
  }
});

test('times of day read as the file gives them, without cutting the text', () => {
  for (const [time, text] of [['14:03:00', '14:03'], ['14:03', '14:03'], ['9:05:59.250', '9:05'], ['3:42 PM', '3:42 PM'],
    ['3:42:10 PM', '3:42 PM'], ['11:07:00 a.m.', '11:07 a.m.'], [' 03:42 pm ', '03:42 pm'], ['morning', 'morning'],
    ['', ''], [null, '']]) {
    assert.equal(timeOfDay(time), text, `timeOfDay(${time})`);
  }
});

test('the date and time of a session, and "date unknown" for a date that does not read', () => {
  for (const [date, time, text] of [['2024-05-09', '3:42 PM', '2024-05-09 15:42'], ['2024-05-09', '', '2024-05-09'],
    [null, null, 'date unknown'], ['', '14:03:00', 'date unknown, 14:03'], ['2024-02-30', null, 'date unknown'],
    ['09/05/2024', null, 'date unknown'], ['2024-02-29', '07:15:00', '2024-02-29 07:15']]) {
    assert.equal(sessionWhen(date, time), text, `sessionWhen(${date}, ${time})`);
  }
  // A day the back end marks as the import's, not the file's, is no date of the session.
  for (const [date, time, unknown, text] of [['2026-12-18', null, true, 'date unknown'],
    ['2026-12-18', '14:03:00', true, 'date unknown, 14:03'], ['2026-12-18', null, false, '2026-12-18'],
    ['2026-12-18', null, undefined, '2026-12-18']]) {
    assert.equal(sessionWhen(date, time, unknown), text, `sessionWhen(${date}, ${time}, ${unknown})`);
  }
});

test('a session lasts the duration of its file, else its laps together', () => {
  const laps = [{ lap_time_ms: 61000 }, { lap_time_ms: 59500 }, { lap_time_ms: null }, { lap_time_ms: 0 }];
  for (const [secs, given, seconds] of [[725, laps, 725], [null, laps, 120.5], [0, laps, 120.5], [null, [], null],
    [undefined, undefined, null], [NaN, [{ lap_time_ms: 1000 }], 1]]) {
    assert.equal(sessionSeconds(secs, given), seconds, `sessionSeconds(${secs})`);
  }
  assert.equal(duration(sessionSeconds(null, laps)), '2:01');
  assert.equal(duration(0), '0:00');
  assert.equal(duration(59.6), '1:00');
  assert.equal(duration(null), '');
});

test('figures carry their unit, and roles read as people say them', () => {
  for (const [value, decimals, unit, text] of [[97.25, 1, 'km/h', '97.3 km/h'], [12500, 0, 'rpm', '12500 rpm'],
    [-0.5, 2, 'g', '-0.50 g'], [1.5, 1, '', '1.5'], [Infinity, 1, 'bar', ''], [undefined, 1, '\u00b0C', '']]) {
    assert.equal(figure(value, decimals, unit), text, `figure(${value}, ${decimals}, ${unit})`);
  }
  for (const [text, read] of [['dnf', 'DNF'], ['out_lap', 'Out lap'], ['racing', 'Racing'], ['gps', 'GPS'],
    ['constructor', 'Constructor'], ['', ''], ['camber_fl', 'Camber FL'], ['toe_rr', 'Toe RR'], ['tire_make', 'Tyre make'],
    ['gps_speed', 'GPS speed'], ['fluid', 'Fluid']]) {
    assert.equal(word(text), read, `word(${text})`);
  }
});
