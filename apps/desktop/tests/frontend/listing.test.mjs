import assert from 'node:assert/strict';
import { test } from 'node:test';

import { fileName, importSummary, pageSummary, sessionListQuery } from '../../frontend/assets/listing.js';
import { numberList, parseRoute, routeHash, textList } from '../../frontend/assets/route.js';

test('the list query carries only what was chosen, each key once', () => {
  assert.equal(sessionListQuery({}), 'per_page=50');
  assert.equal(sessionListQuery({ sortBy: 'date', sortDir: 'desc', page: 1 }), 'per_page=50');
  const query = new URLSearchParams(sessionListQuery({
    sortBy: 'track', sortDir: 'asc', trackName: '  Lonato ', driverId: '', sessionType: 'race', kartClass: 'kz2',
    dateFrom: '2024-01-01', dateTo: '', includeArchived: true, page: 3,
  }));
  assert.deepEqual([...query.keys()].sort(),
    ['class', 'date_from', 'include_archived', 'page', 'per_page', 'session_type', 'sort_by', 'sort_dir', 'track_name']);
  assert.equal(query.get('track_name'), 'Lonato');
  assert.equal(query.get('include_archived'), 'true');
  assert.equal(query.get('page'), '3');
});

test('a date filter is asked for once it is a whole day, never in its place', () => {
  for (const [dateFrom, dateTo, asked] of [['', '', {}], ['2024-0', '', {}], ['2024-01-01', '', { date_from: '2024-01-01' }],
    [' 2024-01-01 ', '2024-13-01', { date_from: '2024-01-01' }], [undefined, '2024-02-29', { date_to: '2024-02-29' }],
    ['01/02/2024', '2023-02-29', {}]]) {
    const query = new URLSearchParams(sessionListQuery({ dateFrom, dateTo }));
    query.delete('per_page');
    assert.deepEqual(Object.fromEntries(query), asked, `dates ${dateFrom} to ${dateTo}`);
  }
});

test('the pager names the rows shown', () => {
  assert.equal(pageSummary({ page: 1, per_page: 50, total: 0, total_pages: 0 }), 'No sessions');
  assert.equal(pageSummary({ page: 2, per_page: 50, total: 120, total_pages: 3 }), 'Sessions 51\u2013100 of 120');
  assert.equal(pageSummary({ page: 3, per_page: 50, total: 120, total_pages: 3 }), 'Sessions 101\u2013120 of 120');
  assert.equal(pageSummary({ page: 4, per_page: 50, total: 120, total_pages: 3 }), 'No sessions on this page (120 in all)');
});

test('an import answer becomes counts and the sentence of each failed file', () => {
  const summary = importSummary([
    { path: '/a/one.csv', outcome: 'imported', session_id: 's1', lap_count: 9, error: null },
    { path: '/a/two.csv', outcome: 'duplicate', session_id: 's1', lap_count: 0, error: null },
    { path: '/a/bad.xrk', outcome: 'failed', session_id: null, lap_count: 0, error: 'CSV parsing error: no header' },
  ]);
  assert.deepEqual(summary, {
    imported: 1, duplicate: 1, failed: 1, sessionIds: ['s1', 's1'],
    failures: [{ path: '/a/bad.xrk', error: 'CSV parsing error: no header' }],
  });
  assert.equal(fileName('/a/b/c.csv'), 'c.csv');
  assert.equal(fileName('C:\\logs\\d.xrk'), 'd.xrk');
});

test('routes read back what they write', () => {
  assert.deepEqual(parseRoute(''), { page: 'library', id: null, params: {} });
  assert.deepEqual(parseRoute('#/nowhere/1'), { page: 'library', id: null, params: {} });
  const hash = routeHash('session', 'ab/c d', { laps: '1,2', channels: '', axis: 'distance' });
  assert.equal(hash, '#/session/ab%2Fc%20d?laps=1%2C2&axis=distance');
  assert.deepEqual(parseRoute(hash), { page: 'session', id: 'ab/c d', params: { laps: '1,2', axis: 'distance' } });
  assert.deepEqual(numberList('3,1,,x,3, 2'), [3, 1, 2]);
  assert.deepEqual(textList(' a, b,,a '), ['a', 'b']);
});
