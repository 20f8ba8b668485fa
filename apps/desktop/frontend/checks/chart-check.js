// The benchmarks' driver of the session page's and the comparison's first chart, in one start of
// the program: the session ?session= opened straight into a fresh frame (the front end loading with
// it), then ?rounds= times by a click on its row in the library, as a person opens it; then
// ?rounds= times the comparison of its first two laps by a click on "Compare chosen laps" on the
// session page, the first of them the comparison's first open, and ?rounds= times more with the
// click as soon as the session page shows its first chart. Each time it waits for the page's
// mark ("telemetry-chart-drawn", "compare-chart-drawn": set in the frame that drew the first chart)
// and reports the milliseconds from the click to that mark, with the points the chart drew.

import { get, segment } from '/assets/api.js';
import { doc, drive, frame, go, open, params, until } from './driver.js';

const sessionId = params.get('session');
const MARK = 'telemetry-chart-drawn';
const COMPARE_MARK = 'compare-chart-drawn';

// The frame's latest mark after `since` (the frame's own clock); null until there is one.
function drawnAfter(since, mark = MARK) {
  const marks = frame.contentWindow.performance.getEntriesByName(mark);
  const last = marks[marks.length - 1];
  return last && last.startTime >= since ? last.startTime : null;
}

function chartPoints() {
  return Number(doc().getElementById('telemetry-chart')?.dataset.points ?? 0);
}

// The session page opened in a new frame: from the frame's start to its first chart.
async function cold() {
  await open(`#/session/${sessionId}`);
  const drawn = await until('the first chart', () => drawnAfter(0), 60000);
  return { ms: drawn, points: chartPoints() };
}

// The session page opened from the library: from the click on the session's row to the first chart.
async function fromLibrary() {
  await go('#/library');
  const link = await until('the session in the list', () => doc().getElementById('session-list')?.dataset.state === 'ready'
    && doc().querySelector(`#session-list tr[data-session="${sessionId}"] a[href^="#/session/"]`), 60000);
  const since = frame.contentWindow.performance.now();
  link.click();
  const drawn = await until('the first chart', () => drawnAfter(since), 60000);
  await until('the page', () => doc().querySelector('.page[data-page="session"][data-state="ready"]'), 60000);
  return { ms: drawn - since, points: chartPoints() };
}

// The comparison of two laps opened from the session page: from the click on "Compare chosen laps"
// to the comparison's first chart. Early, the click comes as soon as the session page has drawn its
// first chart, while the rest of the page is still loading; else once the page is ready.
async function comparison(lapNumbers, early = false) {
  const hash = `#/session/${sessionId}?laps=${lapNumbers.join(',')}`;
  if (early) {
    const opened = frame.contentWindow.performance.now();
    frame.contentWindow.location.hash = hash;
    await until('the first chart', () => drawnAfter(opened), 60000);
  } else {
    await go(hash);
  }
  const link = await until('the compare link', () => doc().getElementById('open-compare'));
  const since = frame.contentWindow.performance.now();
  link.click();
  const drawn = await until('the first comparison chart', () => drawnAfter(since, COMPARE_MARK), 60000);
  await until('the comparison', () => doc().querySelector('.page[data-page="compare"][data-state="ready"]'), 60000);
  return { ms: drawn - since, points: Number(doc().getElementById('compare-chart')?.dataset.points ?? 0) };
}

drive(async () => {
  const first = await cold();
  const count = Number(params.get('rounds') ?? 5);
  const rounds = [];
  for (let i = 0; i < count; i += 1) rounds.push(await fromLibrary());
  const laps = (await get(`/sessions/${segment(sessionId)}`)).laps.map((l) => l.lap_number).slice(0, 2);
  const compare = [];
  for (let i = 0; i < count; i += 1) compare.push(await comparison(laps));
  const early = [];
  for (let i = 0; i < count; i += 1) early.push(await comparison(laps, true));
  return { cold: first, rounds, compare, early };
});
