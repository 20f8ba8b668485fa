import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  clockText, currentFormats, dayRefusal, dayText, instantText, parseDayText, pressureSetText, pressureText, secondsText, sessionWhen,
  useFormats,
} from '../../frontend/assets/format.js';

test('a stored day reads in each date format, and a typed day reads back', () => {
  for (const [format, day, text] of [
    ['dmy_slash', '2024-12-31', '31/12/2024'], ['dmy_dot', '2024-12-31', '31.12.2024'], ['ymd', '2024-12-31', '2024-12-31'],
    ['mdy', '2024-12-31', '12/31/2024'], [null, '2024-12-31', '2024-12-31'], ['mdy', '2024-02-05', '02/05/2024'],
    ['dmy_slash', '2024-02-30', null], ['ymd', 'yesterday', null],
  ]) {
    assert.equal(dayText(day, format), text, `dayText(${day}, ${format})`);
    if (text) assert.equal(parseDayText(text, format), day, `parseDayText(${text}, ${format})`);
  }
  for (const [format, typed, day] of [['dmy_slash', '5/2/2024', '2024-02-05'], ['mdy', '5/2/2024', '2024-05-02'],
    ['dmy_dot', '31.02.2024', null], ['dmy_slash', '2024-02-05', '2024-02-05'], [null, '05/02/2024', null]]) {
    assert.equal(parseDayText(typed, format), day, `parseDayText(${typed}, ${format})`);
  }
});

test('a typed text that is no day is refused naming what was typed; a day or a blank field is not', () => {
  for (const [format, typed, sentence] of [
    ['dmy_slash', '31/02/2027', '\u201c31/02/2027\u201d is no day of the calendar: type the day as DD/MM/YYYY.'],
    ['mdy', ' 13/01/2027 ', '\u201c13/01/2027\u201d is no day of the calendar: type the day as MM/DD/YYYY.'],
    ['dmy_dot', '29.02.2027', '\u201c29.02.2027\u201d is no day of the calendar: type the day as DD.MM.YYYY.'],
    [null, '28/02/2027', '\u201c28/02/2027\u201d is no day of the calendar: type the day as YYYY-MM-DD.'],
    ['dmy_slash', 'tomorrow', '\u201ctomorrow\u201d is no day of the calendar: type the day as DD/MM/YYYY.'],
    ['dmy_slash', '28/02/2027', null], ['dmy_dot', '29.02.2028', null], ['ymd', '2027-02-28', null],
    ['dmy_slash', '', null], ['dmy_slash', '   ', null],
  ]) {
    assert.equal(dayRefusal(typed, format), sentence, `dayRefusal(${JSON.stringify(typed)}, ${format})`);
  }
});

test('a time of day reads in each time format, and in 24 hours with none chosen', () => {
  for (const [time, h24, h12, none] of [
    ['14:03:00', '14:03', '2:03 PM', '14:03'], ['3:42 PM', '15:42', '3:42 PM', '15:42'],
    ['3:42:10 PM', '15:42', '3:42 PM', '15:42'], ['12:05 AM', '00:05', '12:05 AM', '00:05'],
    ['12:30 p.m.', '12:30', '12:30 PM', '12:30'], ['00:30', '00:30', '12:30 AM', '00:30'],
    ['9:05:59.250', '09:05', '9:05 AM', '09:05'], ['morning', 'morning', 'morning', 'morning'],
    ['25:00', '25:00', '25:00', '25:00'], ['', '', '', ''], [null, '', '', ''],
  ]) {
    assert.equal(clockText(time, 'h24'), h24, `clockText(${time}, h24)`);
    assert.equal(clockText(time, 'h12'), h12, `clockText(${time}, h12)`);
    assert.equal(clockText(time, null), none, `clockText(${time}, none)`);
  }
});

test('an instant\u2019s time of day to the second reads in each time format', () => {
  for (const [hour, h24, h12] of [[14, '14:05:09', '2:05:09 PM'], [0, '00:05:09', '12:05:09 AM'], [12, '12:05:09', '12:05:09 PM']]) {
    const at = new Date(2024, 0, 1, hour, 5, 9);
    assert.equal(secondsText(at, 'h24'), h24, `secondsText(${hour}h, h24)`);
    assert.equal(secondsText(at, 'h12'), h12, `secondsText(${hour}h, h12)`);
    assert.equal(secondsText(at, null), h24, `secondsText(${hour}h, none)`);
  }
});

test('a session reads by its day and time in the formats chosen, "date unknown" whatever they are', () => {
  for (const [formats, date, time, unknown, text] of [
    [{ date_format: 'dmy_slash', time_format: 'h24' }, '2024-05-09', '3:42 PM', false, '09/05/2024 15:42'],
    [{ date_format: 'mdy', time_format: 'h12' }, '2024-05-09', '14:03:00', false, '05/09/2024 2:03 PM'],
    [{ date_format: 'dmy_dot', time_format: null }, '2024-05-09', '3:42 PM', false, '09.05.2024 15:42'],
    [{ date_format: 'ymd', time_format: 'h24' }, '2024-05-09', null, false, '2024-05-09'],
    [{ date_format: 'dmy_slash', time_format: 'h24' }, '2026-12-18', '10:00', true, 'date unknown, 10:00'],
    [{ date_format: 'mdy', time_format: 'h12' }, 'not a day', '', false, 'date unknown'],
  ]) {
    assert.equal(sessionWhen(date, time, unknown, formats), text, `sessionWhen(${date}, ${time}) in ${JSON.stringify(formats)}`);
  }
});

test('pressures read in the unit chosen, from bar or psi', () => {
  for (const [value, unit, chosen, text] of [
    [0.75, 'bar', 'bar', '0.75 bar'], [0.75, 'bar', 'psi', '10.9 psi'], [0.75, 'bar', null, '0.75 bar'],
    [11, 'psi', 'bar', '0.76 bar'], [11, 'psi', 'psi', '11.0 psi'], [1, 'bar', 'psi', '14.5 psi'],
    ['0.8', 'bar', 'bar', '0.80 bar'], [null, 'bar', 'psi', ''], ['', 'bar', 'bar', ''], [NaN, 'psi', 'psi', ''],
  ]) {
    assert.equal(pressureText(value, unit, chosen), text, `pressureText(${value}, ${unit}, ${chosen})`);
  }
  for (const [set, chosen, text] of [[{ fl: 0.7, fr: 0.72 }, 'psi', 'FL 10.2 psi, FR 10.4 psi'],
    [{ front: 11, rear: 12, unit: 'psi' }, 'bar', 'FRONT 0.76 bar, REAR 0.83 bar'], [0.7, null, '0.70 bar'],
    [{ note: 'cold' }, 'bar', ''], [null, 'bar', '']]) {
    assert.equal(pressureSetText(set, chosen), text, `pressureSetText(${JSON.stringify(set)}, ${chosen})`);
  }
});

test('the formats taken from the back end are those every page reads', () => {
  const before = currentFormats();
  try {
    useFormats({ date_format: 'dmy_dot', time_format: 'h12', pressure_unit: 'psi', language: 'es' });
    assert.deepEqual(currentFormats(), { date_format: 'dmy_dot', time_format: 'h12', pressure_unit: 'psi' });
    assert.equal(sessionWhen('2024-05-09', '15:42:00'), '09.05.2024 3:42 PM');
    assert.equal(pressureText(1, 'bar'), '14.5 psi');
    assert.equal(instantText('2024-05-09T08:00:00Z', { zone: true }).endsWith('M UTC') || /M UTC[+-]/.test(instantText('2024-05-09T08:00:00Z', { zone: true })), true);
    useFormats(null);
    assert.deepEqual(currentFormats(), { date_format: null, time_format: null, pressure_unit: null });
    assert.match(instantText('2024-05-09T08:00:00+02:00'), /^2024-05-09 \d{2}:00$/);
  } finally {
    useFormats(before);
  }
});
