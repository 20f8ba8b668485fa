// The benchmarks' driver of the session page's and the comparison's first chart, in one start of
// the program. The library opened in a fresh frame (the front end loading with it), then the
// session ?session= opened by a click on its row, the first opening after the start; then ?rounds=
// times more (warm); then ?rounds= times the comparison of its first two laps by a click on
// "Compare chosen laps" on the session page, the first of them the comparison's first open, and
// ?rounds= times more with the click as soon as the session page shows its first chart. Each time
// it waits for the page's marks ("telemetry-chart-drawn"; "compare-chart-drawn" for the delta chart,
// "compare-channel-chart-drawn" for the channel chart: set in the frame that drew them) and reports
// the milliseconds from the click to the mark, with the points the chart drew.
//
// With ?watch= (what ?calibrate=1 answered in an earlier start) the clicks are made from outside
// the program, through the X server, by the benchmark, which reads the screen back until the
// chart's line shows in the box named there; each opening then names its click's ticket. With
// ?calibrate=1 the driver opens the session and its comparison once, by clicks of its own, and
// answers where their charts stand in the window and the colour of their first line.

import { get, segment } from '/assets/api.js';
import { SERIES_COLOURS } from '/assets/chart.js';
import { clickFromOutside, doc, drive, frame, go, open, params, until } from './driver.js';

const sessionId = params.get('session');
const watch = params.get('watch') ? JSON.parse(params.get('watch')) : null;
const MARK = 'telemetry-chart-drawn';
const DELTA_MARK = 'compare-chart-drawn';
const CHANNEL_MARK = 'compare-channel-chart-drawn';

// The frame's latest mark after `since` (the frame's own clock); null until there is one.
function drawnAfter(since, mark = MARK) {
  const marks = frame.contentWindow.performance.getEntriesByName(mark);
  const last = marks[marks.length - 1];
  return last && last.startTime >= since ? last.startTime : null;
}

const pointsOf = (id) => Number(doc().getElementById(id)?.dataset.points ?? 0);

// Clicks `element`, from outside when the run watches the screen (`box` names which chart), else
// in the page; answers the click's time on the frame's clock and its ticket.
async function click(element, box) {
  if (watch) return clickFromOutside(element, watch[box]);
  const time = frame.contentWindow.performance.now();
  element.click();
  return { time, ticket: null };
}

// The session's row in the library list, once the list is shown.
const sessionRow = () => until('the session in the list', () => doc().getElementById('session-list')?.dataset.state === 'ready'
  && doc().querySelector(`#session-list tr[data-session="${sessionId}"] a[href^="#/session/"]`), 60000);

// The session page opened from the library: from the click on the session's row to the first chart.
async function fromLibrary() {
  const { time, ticket } = await click(await sessionRow(), 'session');
  const drawn = await until('the first chart', () => drawnAfter(time), 60000);
  await until('the page', () => doc().querySelector('.page[data-page="session"][data-state="ready"]'), 60000);
  return { ms: drawn - time, ticket, points: pointsOf('telemetry-chart') };
}

// The comparison of two laps opened from the session page: from the click on "Compare chosen laps"
// to the comparison's delta chart and to its channel chart. Early, the click comes as soon as the
// session page has drawn its first chart, while the rest of the page is still loading; else once
// the page is ready.
async function comparison(lapNumbers, early = false) {
  const hash = `#/session/${sessionId}?laps=${lapNumbers.join(',')}`;
  if (early) {
    const opened = frame.contentWindow.performance.now();
    frame.contentWindow.location.hash = hash;
    await until('the first chart', () => drawnAfter(opened), 60000);
  } else {
    await go(hash);
  }
  const { time, ticket } = await click(await until('the compare link', () => doc().getElementById('open-compare')), 'compare');
  const delta = await until('the delta chart', () => drawnAfter(time, DELTA_MARK), 60000);
  await until('the comparison', () => doc().querySelector('.page[data-page="compare"][data-state="ready"]'), 60000);
  const channel = drawnAfter(time, CHANNEL_MARK);
  return { ms: delta - time, channel_ms: channel === null ? null : channel - time, ticket,
    points: pointsOf('compare-chart') };
}

// Where the chart `id` stands in the window, and the colour of most of its drawn pixels among the
// lines' colours.
function chartBox(id) {
  const canvas = doc().getElementById(id);
  const box = canvas.getBoundingClientRect();
  const place = frame.getBoundingClientRect();
  const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  const rgb = SERIES_COLOURS.map((c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16)));
  const counts = rgb.map(() => 0);
  for (let p = 0; p < pixels.length; p += 4) {
    const i = rgb.findIndex(([r, g, b]) => Math.abs(pixels[p] - r) + Math.abs(pixels[p + 1] - g) + Math.abs(pixels[p + 2] - b) < 24);
    if (i >= 0) counts[i] += 1;
  }
  const colour = SERIES_COLOURS[counts.indexOf(Math.max(...counts))];
  return { left: place.left + frame.clientLeft + box.left, top: place.top + frame.clientTop + box.top,
    width: box.width, height: box.height, colour };
}

async function calibrate(laps) {
  await fromLibrary();
  const session = chartBox('telemetry-chart');
  await comparison(laps);
  await until('the channel chart', () => pointsOf('compare-chart') > 0, 60000);
  return { watch: { session, compare: chartBox('compare-chart') } };
}

drive(async () => {
  // The benchmark makes the window tall from outside, so that the chart stands on the screen.
  if (params.get('tall')) await until('the tall window', () => window.innerHeight >= 0.9 * Number(params.get('tall')), 60000);
  await open('#/library');
  const laps = (await get(`/sessions/${segment(sessionId)}`)).laps.map((l) => l.lap_number).slice(0, 2);
  if (params.get('calibrate')) return calibrate(laps);
  const first = await fromLibrary();
  const count = Number(params.get('rounds') ?? 5);
  const rounds = [];
  for (let i = 0; i < count; i += 1) {
    await go('#/library');
    rounds.push(await fromLibrary());
  }
  const compare = [];
  for (let i = 0; i < count; i += 1) compare.push(await comparison(laps));
  const early = [];
  for (let i = 0; i < count; i += 1) early.push(await comparison(laps, true));
  return { first, rounds, compare, early };
});
