import assert from 'node:assert/strict';
import { test } from 'node:test';

import { get, patch, readsAfter } from '../../frontend/assets/api.js';

test('reads asked for while the first chart is drawn wait for it; writes do not', async () => {
  const sent = [];
  globalThis.fetch = async (url, init) => {
    sent.push(`${init.method} ${new URL(url).pathname}`);
    return new Response('{}', { status: 200 });
  };
  let drawn;
  readsAfter(new Promise((resolve) => { drawn = resolve; }));
  const read = get('/sessions/s1/peaks');
  const write = patch('/sessions/s1/label', { label: 'Heat 1' });
  await write;
  assert.deepEqual(sent, ['PATCH /api/v1/sessions/s1/label']);
  drawn();
  await read;
  assert.deepEqual(sent, ['PATCH /api/v1/sessions/s1/label', 'GET /api/v1/sessions/s1/peaks']);
  // Once drawn, reads go at once.
  await get('/drivers');
  assert.equal(sent.at(-1), 'GET /api/v1/drivers');
});
