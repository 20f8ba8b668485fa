import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  authStateWords, conflictAction, conflictSubject, conflictValueText, conflictWords, failedUploadText, lastPassWords, passResultWords,
  signInFailureText, sourceWords, tileFacts, uploadErrorWords,
} from '../../frontend/assets/account-words.js';

const EMPTY_PASS = {
  results: [], class_sent: 0, class_failed: 0, edits_sent: 0, edits_applied: 0, edits_lost: 0, edits_refused: 0,
  edits_waiting: 0, conflicts: 0, pulled: 0, purged: 0, weather_pulled: 0, proposal_sent: 0, proposal_held: 0,
  proposal_failed: 0, unauthorized: false, stopped: false, offline: false,
};

test('a sync pass reads as sentences: how it ended early first, then what it moved', () => {
  for (const [name, change, sentences] of [
    ['nothing moved', {}, ['Nothing to send or to take: this computer and the cloud agree.']],
    ['offline and nothing else', { offline: true }, ['The cloud could not be reached.']],
    ['sessions by the state reached, errors once each', {
      results: [
        { session_id: 'a', result: 'uploaded', cloud_id: 'c-a', error: null },
        { session_id: 'b', result: 'failed', cloud_id: null, error: 'upload failed with status 500' },
        { session_id: 'c', result: 'uploaded', cloud_id: 'c-c', error: null },
        { session_id: 'd', result: 'failed', cloud_id: null, error: 'upload failed with status 500' },
        { session_id: 'e', result: 'duplicate', cloud_id: 'c-x', error: null },
      ],
    }, ['2 sessions uploaded.', '1 session already in the cloud.', '2 sessions failed: the cloud could not take the file.']],
    ['edits with their outcomes, then the pull', {
      edits_sent: 4, edits_applied: 2, edits_lost: 1, edits_refused: 1, edits_waiting: 1, conflicts: 1, pulled: 3,
      purged: 1, weather_pulled: 2,
    }, ['4 changes sent (2 taken, 1 lost to a newer value, 1 refused).', '1 change still waiting for the cloud.',
      '1 new conflict to review below.', '3 changes taken from the cloud.', '1 record removed, as the cloud deleted it.',
      '2 weather readings taken from the cloud.']],
    ['refused sign-in ahead of what moved', { unauthorized: true, stopped: true, class_sent: 1, proposal_held: 2 },
      ['The cloud refused the sign-in: sign in again.', 'The pass stopped before its end.', '1 class change sent.',
        '2 line proposals held for a later pass.']],
  ]) {
    assert.deepEqual(passResultWords({ ...EMPTY_PASS, ...change }), sentences, name);
  }
  assert.deepEqual(passResultWords(null), passResultWords(EMPTY_PASS));
});

test('a kept pass of many sessions says each reason once, with its count and its first sessions', () => {
  const outcomes = [
    { result: 'uploaded', error: null, count: 2, sessions: [{ session_id: 'a', name: 'Heat 1', session_date: '2024-05-09' }] },
    { result: 'failed', error: "could not read the session's file: No such file or directory", count: 50000, sessions: [
      { session_id: 'b', name: 'Heat 2', session_date: '2024-05-09' },
      { session_id: 'c', name: 'Final', session_date: '2024-05-10' },
      { session_id: 'd', name: '', session_date: '' }] },
    { result: 'failed', error: 'upload failed with status 500', count: 1, sessions: [{ session_id: 'e', name: 'Test', session_date: '' }] },
  ];
  assert.deepEqual(passResultWords(EMPTY_PASS, outcomes), [
    '2 sessions uploaded.',
    '50,000 sessions failed: the session\u2019s file could not be read (No such file or directory), among them '
      + 'Heat 2, 2024-05-09; Final, 2024-05-10 and 49,998 more.',
    '1 session failed: the cloud could not take the file, among them Test.',
  ]);
});

test('conflict cards say what they are about, their sides and what can be done', () => {
  const card = {
    group: 'lap_role', lap_number: 3, track_name: 'North Loop', track_short_name: null, session_date: '2024-05-09',
    record_title: null, kind: 'replaced',
  };
  assert.equal(conflictSubject(card), 'Lap role of lap 3, North Loop 2024-05-09');
  assert.equal(conflictSubject({ ...card, lap_number: null, record_title: 'Ana' }), 'Lap role, Ana');
  assert.equal(conflictSubject({ group: 'label', lap_number: null }), 'Label');
  for (const [kind, action] of [['refused', 'dismiss'], ['replaced', 'restore'], ['deleted_elsewhere', 'restore'],
    ['unmatched_lap', null]]) {
    assert.equal(conflictAction({ kind }), action, kind);
  }
  for (const [value, text] of [[null, 'none'], ['', 'none'], ['Heat 2', 'Heat 2'], [{ hidden: true }, 'hidden'],
    [12.5, '12.5'], [false, 'no'], [{ kg: 70 }, '{"kg":70}']]) {
    assert.equal(conflictValueText(value), text, JSON.stringify(value));
  }
  assert.deepEqual(['this_mac', 'web', 'other_device', 'cloud', 'restore'].map(sourceWords),
    ['this computer', 'the web app', 'another device', 'the cloud', 'restore']);
});

test('states and cloud tiles in words', () => {
  assert.deepEqual(['signed_in', 'signed_out', 'expired'].map(authStateWords), ['Signed in', 'Signed out', 'Sign-in expired']);
  assert.deepEqual(tileFacts({ kart_name: 'Kart 7', engine_hours: 12.5, water_max_c: 61, ok: false, parts: [1], note: null, id: '',
    text: 'Chain worn' }), [['Kart name', 'Kart 7'], ['Engine hours', '12.5'], ['Water max', '61 °C'], ['Ok', 'No'], ['', 'Chain worn']]);
  assert.deepEqual(tileFacts('Sunny'), [['', 'Sunny']]);
  assert.deepEqual(tileFacts(null), []);
  assert.deepEqual(tileFacts([1, 2]), []);
});

test('a pass that could not reach the cloud says its changes wait; a change feed not read says so', () => {
  for (const [name, change, sentences] of [
    ['counted but never sent', { offline: true, edits_sent: 1 },
      ['The cloud could not be reached.', '1 change could not be sent; it goes at the next sync.']],
    ['some answered before the cloud went', { offline: true, edits_sent: 3, edits_applied: 1 },
      ['The cloud could not be reached.', '1 change of 3 went through.', '2 changes could not be sent; they go at the next sync.']],
    ['sign-in refused', { unauthorized: true, edits_sent: 2 },
      ['The cloud refused the sign-in: sign in again.', '2 changes could not be sent; they go at the next sync.']],
    ['online, every change answered', { edits_sent: 1, edits_applied: 1 }, ['1 change sent (1 taken).']],
    ['change feed not read', { pull_failed: true },
      ['The account\u2019s changes could not be read from the cloud; they are read at the next sync.']],
    ['change feed read', { pull_failed: false }, ['Nothing to send or to take: this computer and the cloud agree.']],
  ]) {
    assert.deepEqual(passResultWords({ ...EMPTY_PASS, ...change }), sentences, name);
  }
});

test('a conflict card is worded from its kept and replaced sides, and its button does what it says', () => {
  const here = (value) => ({ value, source: 'this_mac', time: null });
  const other = (value) => ({ value, source: 'other_device', time: null });
  for (const [name, card, action, sentence, button] of [
    ['this computer kept', { kind: 'replaced', kept: here('Label from B'), replaced: other('Label from A') }, 'close',
      '\u201cLabel from B\u201d from this computer was kept over \u201cLabel from A\u201d from another device. '
        + 'This computer\u2019s value stands.', 'Close'],
    ['another device kept', { kind: 'replaced', kept: other('Label from A'), replaced: here('Label from B') }, 'restore',
      '\u201cLabel from A\u201d from another device was kept over \u201cLabel from B\u201d from this computer.',
      'Bring my value back'],
    ['two others', { kind: 'replaced', kept: { value: 'W', source: 'web' }, replaced: other('D') }, 'restore',
      '\u201cW\u201d from the web app was kept over \u201cD\u201d from another device.',
      'Bring back the value from another device'],
    ['refused', { kind: 'refused', replaced: here('Final') }, 'dismiss',
      'The cloud refused \u201cFinal\u201d from this computer.', 'Dismiss'],
    ['deleted elsewhere', { kind: 'deleted_elsewhere', kept: { value: true, source: 'web' }, replaced: here(false) },
      'restore', 'The web app deleted this session after this computer changed it.', 'Restore the session'],
  ]) {
    assert.equal(conflictAction(card), action, name);
    assert.deepEqual(conflictWords(card), { sentence, button }, name);
  }
});

test('a sign-in that failed on the way leads with what to do; the cloud\u2019s own sentence stays', () => {
  assert.equal(signInFailureText('the server\u2019s name could not be resolved'), 'This computer could not reach the '
    + 'server. Check the server address and the network connection, then sign in again. (the server\u2019s name could '
    + 'not be resolved)');
  assert.equal(signInFailureText('the cloud did not answer in time'), 'The server did not answer in time. Try again in a '
    + 'moment; if it happens again, check the network connection.');
  assert.equal(signInFailureText('Wrong e-mail or password.'), 'Wrong e-mail or password.');
});

test('a sign-in the server answered, or that failed after it, is not said as a server out of reach', () => {
  for (const [error, words] of [
    ['sign-in failed with status 404 Not Found', 'The server turned the sign-in down (status 404 Not Found). Check the '
      + 'server address; if it is right, try again later.'],
    ['unexpected sign-in response: missing member access_token', 'The server\u2019s answer to the sign-in could not be '
      + 'read: check that the address is your Corvale server\u2019s. (missing member access_token)'],
    ['could not store the sign-in in the keychain: Cannot create an item in a locked collection', 'This computer\u2019s '
      + 'keyring did not take the sign-in, so it was not kept. Unlock the keyring (or let Corvale make one), then sign '
      + 'in again. (Cannot create an item in a locked collection)'],
    ['the server, the email, and the password are all needed', 'Fill in the server, the e-mail and the password.'],
    ['library lock', 'The library could not be written. Quit Corvale and start it again, then sign in again.'],
  ]) {
    assert.equal(signInFailureText(error), words, error);
  }
});

test('a refused upload says what the cloud did with the file, with the cloud\u2019s own sentence', () => {
  for (const [error, words] of [
    ['upload failed with status 413 Payload Too Large: {"error": "Storage quota exceeded: 5 GB of 5 GB used."}',
      'the cloud refused the file as too large (\u201cStorage quota exceeded: 5 GB of 5 GB used.\u201d)'],
    ['upload failed with status 400 Bad Request: {"message": "Unknown logger format"}',
      'the cloud refused the file (\u201cUnknown logger format\u201d)'],
    ['upload failed with status 502 Bad Gateway: <html><body>Bad gateway</body></html>', 'the cloud could not take the file'],
    ['upload failed with status 422 Unprocessable Entity: ', 'the cloud refused the file'],
    ['could not read the response body: the connection was cut', 'could not read the response body: the connection was cut'],
  ]) assert.equal(uploadErrorWords(error), words, error);
});

test('the last pass beside failed uploads of an earlier one never says the two sides agree', () => {
  const agree = 'Nothing to send or to take: this computer and the cloud agree.';
  for (const [result, failed, said] of [
    [EMPTY_PASS, 0, [agree]],
    [EMPTY_PASS, 1, ['Nothing new to send or to take; the failed upload waits for the next \u201cSync now\u201d.']],
    [EMPTY_PASS, 3, ['Nothing new to send or to take; the 3 failed uploads wait for the next \u201cSync now\u201d.']],
    [{ ...EMPTY_PASS, unauthorized: true }, 1, ['The cloud refused the sign-in: sign in again.']],
    [{ ...EMPTY_PASS, pulled: 2 }, 1, ['2 changes taken from the cloud.']],
  ]) {
    assert.deepEqual(lastPassWords(result, failed), said, `${failed} failed`);
  }
  assert.equal(failedUploadText('upload failed with status 413 Payload Too Large: {"error":"Storage quota exceeded: 5 GB of 5 GB used."}'),
    'The cloud refused the file as too large (\u201cStorage quota exceeded: 5 GB of 5 GB used.\u201d).');
  assert.equal(failedUploadText(null), 'The upload failed.');
  assert.equal(failedUploadText('the file is gone from its folder.'), 'The file is gone from its folder.');
});
