// The benchmarks' driver of the session page's first chart, in one start of the program: the
// session ?session= opened straight into a fresh frame (the front end loading with it), then
// ?rounds= times from the library, as a person opens it. Each time it waits for the page's mark
// "telemetry-chart-drawn" (set in the frame that drew the first telemetry chart) and reports the
// milliseconds from the opening to that mark, with the points the chart drew.

import { doc, drive, frame, go, open, params, until } from './driver.js';

const sessionId = params.get('session');
const MARK = 'telemetry-chart-drawn';

// The frame's latest mark after `since` (the frame's own clock); null until there is one.
function drawnAfter(since) {
  const marks = frame.contentWindow.performance.getEntriesByName(MARK);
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

// The session page opened from the library: from the change of address to the first chart.
async function fromLibrary() {
  await go('#/library');
  const since = frame.contentWindow.performance.now();
  frame.contentWindow.location.hash = `#/session/${sessionId}`;
  const drawn = await until('the first chart', () => drawnAfter(since), 60000);
  await until('the page', () => doc().querySelector('.page[data-page="session"][data-state="ready"]'), 60000);
  return { ms: drawn - since, points: chartPoints() };
}

drive(async () => {
  const first = await cold();
  const rounds = [];
  for (let i = 0; i < Number(params.get('rounds') ?? 5); i += 1) rounds.push(await fromLibrary());
  return { cold: first, rounds };
});
