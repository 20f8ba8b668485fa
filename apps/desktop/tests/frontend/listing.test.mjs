import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  archivingAnswer, batchOutcome, batchProgress, chosenCount, duplicatesOf, fileName, importSummary, pageNumber, pageSummary, rowsWithoutDuration, sessionListQuery,
  sessionTitle, videoWords,
} from '../../frontend/assets/listing.js';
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

test('the pager writes a team\u2019s counts with grouped digits', () => {
  assert.equal(pageSummary({ page: 1000, per_page: 50, total: 50000, total_pages: 1000 }), 'Sessions 49,951\u201350,000 of 50,000');
  assert.equal(pageSummary({ page: 1001, per_page: 50, total: 50000, total_pages: 1000 }), 'No sessions on this page (50,000 in all)');
});

test('a typed page number names a page of the list, or none', () => {
  for (const [typed, page] of [['1', 1], [' 12 ', 12], ['1000', 1000], ['1,000', 1000], ['0', null], ['1001', null], ['-3', null],
    ['2.5', null], ['', null], ['twelve', null], ['1,00', null], [null, null]]) {
    assert.equal(pageNumber(typed, 1000), page, `pageNumber(${JSON.stringify(typed)})`);
  }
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

test('a batch says which file it is at, and what a stop left out', () => {
  for (const [done, total, path, text] of [[0, 12, '/logs/a.xrk', 'Importing file 1 of 12: a.xrk\u2026'],
    [11, 12, 'C:\\logs\\LAP.XRK', 'Importing file 12 of 12: LAP.XRK\u2026'], [1, 1, '/x.csv', 'Importing file 1 of 1: x.csv\u2026']]) {
    assert.equal(batchProgress(done, total, path), text);
  }
  const counts = { imported: 2, duplicate: 1, failed: 0 };
  for (const [left, text] of [[0, '2 imported, 1 already in the library, 0 failed'],
    [1, '2 imported, 1 already in the library, 0 failed; stopped with 1 file not imported'],
    [7, '2 imported, 1 already in the library, 0 failed; stopped with 7 files not imported']]) {
    assert.equal(batchOutcome(counts, left), text);
  }
});

test('each duplicate keeps the session it duplicates, named by track and date', () => {
  assert.deepEqual(duplicatesOf([
    { path: '/a/one.csv', outcome: 'imported', session_id: 's1' },
    { path: '/a/two.csv', outcome: 'duplicate', session_id: 's1' },
    { path: '/a/bad.xrk', outcome: 'failed', session_id: null },
    { path: '/a/odd.xrk', outcome: 'duplicate', session_id: null },
  ]), [{ path: '/a/two.csv', sessionId: 's1' }]);
  for (const [session, title] of [
    [{ track_name: 'Circuito Lonato', track_short_name: 'Lonato', session_date: '2024-05-09', session_time: '14:03:00' },
      'Lonato, 2024-05-09 14:03'],
    [{ track_name: 'Unknown Track', session_date: '2026-12-18', session_time: null, date_unknown: true },
      'Unknown Track, date unknown'],
    [{ track_name: '', session_date: '2024-05-09' }, '2024-05-09'],
  ]) {
    assert.equal(sessionTitle(session), title);
  }
});

test('the list works out a duration only for rows with laps and none of their own', () => {
  assert.deepEqual(rowsWithoutDuration([
    { id: 'a', duration_secs: 725, lap_count: 9 }, { id: 'b', duration_secs: null, lap_count: 4 },
    { id: 'c', duration_secs: 0, lap_count: 2 }, { id: 'd', duration_secs: null, lap_count: 0 },
    { id: 'e', lap_count: 1 },
  ]), ['b', 'c', 'e']);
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

test('a session\u2019s video reads as its alignment, its coverage and its drive', () => {
  for (const [status, text] of [
    [{ kind: 'synced', coverage: 'full', on_disk: true }, 'Confirmed, every racing lap'],
    [{ kind: 'synced', coverage: 'partial', on_disk: false }, 'Confirmed, some racing laps, video not on its drive'],
    [{ kind: 'attached', coverage: null, on_disk: true }, 'Not confirmed'],
    [undefined, ''],
  ]) {
    assert.equal(videoWords(status), text, JSON.stringify(status));
  }
});

test('the chosen sessions are counted with those the filters hide, and archiving counts what it changed', () => {
  assert.equal(chosenCount(5, 0), '5 sessions chosen');
  assert.equal(chosenCount(1, 1), '1 session chosen, 1 not shown by the filters');
  for (const [archive, changed, already, said] of [
    [true, 2, 0, '2 sessions archived; the list shows them with \u201cArchived\u201d ticked.'],
    [true, 1, 2, '1 session archived; the list shows it with \u201cArchived\u201d ticked. 2 chosen sessions were archived already.'],
    [true, 0, 1, 'Nothing changed: 1 chosen session was archived already.'],
    [false, 3, 1, '3 sessions back in the list. 1 chosen session was not archived.'],
    [false, 0, 2, 'Nothing changed: 2 chosen sessions were not archived.'],
  ]) {
    assert.equal(archivingAnswer(archive, changed, already), said);
  }
});
