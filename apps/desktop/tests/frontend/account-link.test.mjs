import assert from 'node:assert/strict';
import { test } from 'node:test';

import { asksForSignIn } from '../../frontend/assets/account-link.js';

test('the back end\'s sentences that ask for a sign-in are told from the others', () => {
  for (const [sentence, asks] of [
    ['Sign in once on the Cloud screen to add drivers on this computer.', true],
    ['Sign in once on the Cloud screen to add readings on this computer.', true],
    ['Sign in to the cloud first.', true],
    ['Your sign-in expired. Sign in again.', true],
    ['The sign-in to the cloud has expired. Sign in again on the Cloud screen.', true],
    ['Sign in to the cloud on this computer to use this.', true],
    ['The day is not valid.', false],
    ['The cloud sign-in changed. Refresh this track before editing again.', false],
    ['Designing a kart', false],
    [undefined, false],
  ]) {
    assert.equal(asksForSignIn(sentence), asks, String(sentence));
  }
});
