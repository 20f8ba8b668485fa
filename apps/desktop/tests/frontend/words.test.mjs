import assert from 'node:assert/strict';
import { test } from 'node:test';

import { activityText, cloudStateWords, LAP_ROLES, lapValidityText, trackNameText } from '../../frontend/assets/words.js';
import { word } from '../../frontend/assets/format.js';

test('the status bar says the cloud state and each event in words', () => {
  for (const [state, text] of [['signed_out', 'Signed out'], ['online', 'Online'], ['offline', 'Offline']]) {
    assert.equal(cloudStateWords(state), text);
  }
  for (const [name, payload, text] of [
    ['cloud-status', { state: 'signed_out' }, 'Signed out of the cloud.'],
    ['cloud-status', { state: 'online' }, 'The cloud is online.'],
    ['server-compat-changed', { state: 'ok' }, 'The cloud service and this program work together.'],
    ['video-drive-status', { video_reachable: false }, 'The video folder cannot be reached.'],
    ['shell-probe', { from: 'native' }, 'Shell probe'],
    ['video-move-progress', { phase: 'copying', bytes_done: 10, bytes_total: 40, files_done: 1, files_total: 4 },
      'Moving the video folder: copying, 10 B of 40 B'],
    ['video-import-progress', { key: 'k', phase: 'copying', bytes_done: 3680760, bytes_total: 3680760 },
      'Importing videos: copying, 3.5 MiB of 3.5 MiB'],
    ['make-drivers-progress', { phase: 'reading', sessions_done: 1200, sessions_total: 50000 },
      'Making drivers: reading, 1,200 of 50,000 sessions'],
    ['video-move-progress', { phase: 'done', result: null, error: 'The drive is full.' }, 'Moving the video folder: done, The drive is full.'],
    ['formats-changed', null, 'The date and time formats changed.'],
    ['language-changed', 'en', 'The language changed.'],
    ['history-step', { step: 'back' }, null],
  ]) {
    assert.equal(activityText(name, payload), text, name);
  }
});

test('every lap role reads as a word, DNF as its letters', () => {
  assert.deepEqual(LAP_ROLES.map(word), ['Racing', 'Out lap', 'In lap', 'Formation', 'DNF']);
});

test('a lap the recording cuts short names the end that cuts it', () => {
  const cut = (lap_number) => ({ lap_number, is_valid: false, invalid_reason: 'partial_lap' });
  const laps = [cut(1), { lap_number: 2, is_valid: true }, cut(3)];
  assert.equal(lapValidityText(laps[0], laps), 'Not valid: the recording starts after the lap does.');
  assert.equal(lapValidityText(laps[2], laps), 'Not valid: the recording ends before the lap does.');
  assert.equal(lapValidityText(laps[1], laps), '');
  // A session of one lap cut short was cut by the recording's end.
  assert.equal(lapValidityText(cut(1), [cut(1)]), 'Not valid: the recording ends before the lap does.');
  assert.equal(lapValidityText({ lap_number: 2, is_valid: false, invalid_reason: 'gps_jump' }, laps),
    'Not valid: its GPS position jumps more than 50 m between two points.');
});

test('a session without a track reads as the library names it, whoever wrote the name', () => {
  for (const [name, text] of [['Unknown track', 'Unknown Track'], ['UNKNOWN TRACK ', 'Unknown Track'], [null, 'Unknown Track'],
    ['', 'Unknown Track'], ['Lonato', 'Lonato']]) assert.equal(trackNameText(name), text, String(name));
});
