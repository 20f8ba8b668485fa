import assert from 'node:assert/strict';
import { test } from 'node:test';

import { offersAmong } from '../../frontend/assets/driver-choice.js';

// 30 drivers in the order a page was given them (not by name), two of one name.
const DRIVERS = [
  { id: 'z', name: 'Zoe Marsh' }, { id: 'a1', name: 'Ana Ruiz' }, { id: 'a2', name: 'Ana Ruiz' },
  ...Array.from({ length: 27 }, (_, i) => ({ id: `p${i}`, name: `Pilot ${i}` })),
];
const ids = (drivers) => drivers.map((d) => d.id);

test('the offers among a list are the first 20 whose name holds the text, whatever its case, in the list\u2019s order', async () => {
  let reads = 0;
  const offers = offersAmong(async () => {
    reads += 1;
    return DRIVERS;
  });
  const cases = [
    ['', ids(DRIVERS.slice(0, 20))],
    ['ana', ['a1', 'a2']],
    ['RUIZ', ['a1', 'a2']],
    ['m', ['z']],
    ['pilot 2', ['p2', 'p20', 'p21', 'p22', 'p23', 'p24', 'p25', 'p26']],
    ['pilot', ids(DRIVERS.slice(3, 23))],
    ['Nobody', []],
  ];
  for (const [typed, expected] of cases) assert.deepEqual(ids(await offers(typed)), expected, typed);
  assert.equal(reads, 1, 'the list is read once, whatever is typed');
});

test('a failed read of the list is tried again at the next text', async () => {
  let reads = 0;
  const offers = offersAmong(async () => {
    reads += 1;
    if (reads === 1) throw new Error('no answer');
    return DRIVERS;
  });
  await assert.rejects(offers('ana'));
  assert.deepEqual(ids(await offers('ana')), ['a1', 'a2']);
  assert.equal(reads, 2);
});
