import assert from 'node:assert/strict';
import { test } from 'node:test';

import { cloudSummary, jobEndText, progressShare, progressText } from '../../frontend/assets/cloud-download.js';

const at = (over) => ({ cloud_id: 'c', index: 0, total: 2, received: 0, expected: 0, done_bytes: 0, total_bytes: null,
  phase: 'downloading', ...over });

test('the progress of a download job in words and as a share of the job', () => {
  for (const [payload, text, share] of [
    [at({ received: 512, expected: 2048 }), 'Session 1 of 2: downloading 512 B of 2.0 KiB', 0.125],
    [at({ received: 512 }), 'Session 1 of 2: downloading 512 B', 0.5],
    [at({ index: 1, phase: 'importing', received: 9, expected: 9 }), 'Session 2 of 2: importing', 1],
    [at({ received: 100, expected: 200, done_bytes: 300, total_bytes: 1200 }), 'Session 1 of 2: downloading 100 B of 200 B', 0.25],
    [at({ total: 0 }), 'Session 1 of 0: downloading 0 B', 0],
  ]) {
    assert.equal(progressText(payload), text);
    assert.equal(progressShare(payload), share, text);
  }
});

test('a job that stopped early says why; one that ran through says nothing', () => {
  const base = { results: [], offline: false, unauthorized: false, cancelled: false, stopped: false, message: null };
  assert.equal(jobEndText(base), null);
  assert.equal(jobEndText({ ...base, cancelled: true, message: 'The download was cancelled.' }), 'The download was cancelled.');
  assert.equal(jobEndText({ ...base, offline: true }), 'This computer cannot reach the cloud.');
  assert.equal(jobEndText({ ...base, unauthorized: true, message: 'Your sign-in expired. Sign in again.' }),
    'Your sign-in expired. Sign in again.');
});

test('the list\u2019s counts add up: on this computer, listed, hidden', () => {
  for (const [counts, text] of [
    [[4, 3, 0, 1], '4 sessions in the cloud: 3 on this computer, 1 hidden on this computer.'],
    [[4, 3, 1, 0], '4 sessions in the cloud: 3 on this computer, 1 listed below.'],
    [[2, 0, 2, 0], '2 sessions in the cloud: 0 on this computer, 2 listed below.'],
    [[1, 1, 0, 0], '1 session in the cloud: 1 on this computer.'],
  ]) {
    assert.equal(cloudSummary(...counts), text, counts.join());
  }
});
