import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bytes, count, deltaSeconds, deltaTime, duration, figure, lapTime, sessionWhen, word } from '../../frontend/assets/format.js';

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
