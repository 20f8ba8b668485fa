import assert from 'node:assert/strict';
import { test } from 'node:test';

import { answerPiece, chatFailureText, EventStreamReader } from '../../frontend/assets/chat-stream.js';

const bytes = (text) => Array.from(new TextEncoder().encode(text));

// Every way of cutting the stream into two pieces gives the same events as the whole stream.
test('the events of a stream do not depend on where its pieces were cut', () => {
  const stream = 'data: Hallo\r\n\r\n: a comment\nevent: x\ndata: zwei\ndata:  Zeilen\n\ndata: größer\r\rdata\n\n';
  const whole = ['Hallo', 'zwei\n Zeilen', 'größer', ''];
  const all = bytes(stream);
  for (let cut = 0; cut <= all.length; cut += 1) {
    const reader = new EventStreamReader();
    const seen = [...reader.push(all.slice(0, cut)), ...reader.push(all.slice(cut))];
    assert.deepEqual(seen, whole, `cut at ${cut}`);
  }
});

test('an event is given as soon as its blank line arrives, not before', () => {
  const reader = new EventStreamReader();
  assert.deepEqual(reader.push(bytes('data: one\n')), []);
  assert.deepEqual(reader.push(bytes('\ndata: tw')), ['one']);
  assert.deepEqual(reader.push(bytes('o\n\n')), ['two']);
  assert.deepEqual(reader.push(bytes('data: cut off')), []);
});

test('each event adds its text to the answer', () => {
  for (const [data, text] of [
    ['plain words', 'plain words'],
    ['[DONE]', ''],
    ['{"content":"from content"}', 'from content'],
    ['{"delta":"from delta"}', 'from delta'],
    ['"a JSON text"', 'a JSON text'],
    ['{"other":1}', '{"other":1}'],
    ['42', '42'],
    ['{not json', '{not json'],
  ]) {
    assert.equal(answerPiece(data), text, data);
  }
});

test('a failed chat says why; the cloud speaks for itself only with a message', () => {
  assert.equal(chatFailureText('cloud', 'Too many questions today.'), 'Too many questions today.');
  assert.equal(chatFailureText('cloud', '  '), chatFailureText('unavailable'));
  assert.equal(chatFailureText('something new'), chatFailureText('unavailable'));
  const codes = ['not_signed_in', 'sign_in_expired', 'not_synced', 'no_connection', 'unavailable'];
  assert.equal(new Set(codes.map((code) => chatFailureText(code))).size, codes.length);
});
