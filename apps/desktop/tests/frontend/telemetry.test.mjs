import assert from 'node:assert/strict';
import { test } from 'node:test';

import { errorSentence } from '../../frontend/assets/api.js';
import { channelKeys, chartStep, columnBuffers, comparedSeries, deltaSeries, extent, holdsLaps, lapPositions, lapSeries, lapsWindow, lapTimes, metresBetween, nearestIndex, niceTicks, panRange,
  projectTrack, speedColour, telemetryColumns, trackProjection, zoomRange } from '../../frontend/assets/telemetry.js';

// Two laps of three points each; the second lap's middle point has no speed value.
const telemetry = telemetryColumns({
  laps: [
    { lap_number: 1, lap_type: 'out_lap', lap_id: 'l1', start_index: 0, end_index: 2 },
    { lap_number: 2, lap_type: 'racing', lap_id: 'l2', start_index: 3, end_index: 5 },
  ],
  data: [
    { elapsed_s: 0, lap_number: 1, gps_lat: 45, gps_lon: 10, channels: { speed: 10, rpm: 9000 } },
    { elapsed_s: 1, lap_number: 1, gps_lat: 45.001, gps_lon: 10, channels: { speed: 20 } },
    { elapsed_s: 2, lap_number: 1, gps_lat: 45.002, gps_lon: 10, channels: { speed: 30 } },
    { elapsed_s: 10, lap_number: 2, gps_lat: null, gps_lon: null, channels: { speed: 40 } },
    { elapsed_s: 10.5, lap_number: 2, gps_lat: 45, gps_lon: 10, channels: { speed: null, water: 50 } },
    { elapsed_s: 11, lap_number: 2, gps_lat: 45.001, gps_lon: 10, channels: { speed: 60 } },
  ],
});

test('a lap series runs from the lap start, over time or over GPS distance', () => {
  assert.deepEqual(channelKeys(telemetry), ['speed', 'rpm', 'water']);
  assert.deepEqual(lapSeries(telemetry, 2, 'speed', 'time'), { x: [0, 1], y: [40, 60] });
  const byDistance = lapSeries(telemetry, 1, 'speed', 'distance');
  assert.deepEqual(byDistance.y, [10, 20, 30]);
  assert.equal(byDistance.x[0], 0);
  assert.ok(Math.abs(byDistance.x[2] - 222.4) < 0.5, `two thousandths of a degree north is about 222 m, got ${byDistance.x[2]}`);
  // Before the lap's first GPS fix there is no distance to place a value at.
  assert.deepEqual(lapSeries(telemetry, 2, 'speed', 'distance').y, [60]);
  assert.deepEqual(lapSeries(telemetry, 7, 'speed'), { x: [], y: [] });
});

test('a lap\'s positions share the x of its series, so a cursor on a chart finds its place on the track', () => {
  const positions = lapPositions(telemetry, 2, 'time');
  assert.deepEqual(positions, { x: [0.5, 1], positions: [{ lat: 45, lon: 10 }, { lat: 45.001, lon: 10 }] });
  const byDistance = lapPositions(telemetry, 1, 'distance');
  assert.deepEqual(byDistance.x, lapSeries(telemetry, 1, 'speed', 'distance').x);
  const xs = [0, 1, 2.5, 4];
  assert.deepEqual([-3, 0.4, 0.6, 2, 3.9, 99].map((x) => nearestIndex(xs, x)), [0, 0, 1, 2, 3, 3]);
  assert.equal(nearestIndex([], 1), -1);
  const points = [{ lat: 45, lon: 10 }, { lat: 45.01, lon: 10.02 }];
  const place = trackProjection(points, 200, 100, 10);
  for (const p of projectTrack(points, 200, 100, 10)) assert.deepEqual(place(p.point.lat, p.point.lon), { x: p.x, y: p.y });
});

test('a lap\'s session times share the x of its series, so a cursor on a chart finds the moment in a video', () => {
  assert.deepEqual(lapTimes(telemetry, 2, 'time'), { x: [0, 0.5, 1], t: [10, 10.5, 11] });
  const byDistance = lapTimes(telemetry, 2, 'distance');
  assert.deepEqual(byDistance.t, [10.5, 11], 'no distance before the first fix');
  assert.deepEqual(byDistance.x, lapPositions(telemetry, 2, 'distance').x);
  assert.deepEqual(lapTimes(telemetry, 7), { x: [], t: [] });
});

// A session's laps (as its detail gives them) and its telemetry with a row every half second, each
// lap's rows `gaps[n]` seconds later than its times say; `windowed` cuts it as the back end answers
// a time window (the rows inside it, the laps' spans over them).
const sessionLaps = [5000, 60000, 61000, 30000, 60000, 60000].map((ms, i) => ({ lap_number: i + 1, lap_time_ms: ms }));
function sessionTelemetry(gaps = {}) {
  const data = [];
  let start = 0;
  for (const { lap_number: n, lap_time_ms: ms } of sessionLaps) {
    start += gaps[n] ?? 0;
    for (let t = 0; t < ms / 1000; t += 0.5) data.push({ elapsed_s: start + t, lap_number: n, gps_lat: null, gps_lon: null, channels: { speed: n * 100 + t } });
    start += ms / 1000;
  }
  return { laps: spansOf(data), data };
}
function spansOf(data) {
  const spans = [];
  data.forEach((row, i) => {
    if (spans.at(-1)?.lap_number === row.lap_number) spans.at(-1).end_index = i;
    else spans.push({ lap_number: row.lap_number, start_index: i, end_index: i });
  });
  return spans;
}
function windowed(telemetry, { from_s: from, to_s: to }) {
  const data = telemetry.data.filter((row) => row.elapsed_s >= from && row.elapsed_s <= to);
  return { laps: spansOf(data), data };
}

test('the chosen laps are read from the part of the session their times give, whole, or not at all', () => {
  const cases = [
    // [chosen laps, window]
    [[2], { from_s: 4, to_s: 66 }],
    [[2, 3], { from_s: 4, to_s: 127 }],
    [[1], { from_s: 0, to_s: 6 }],
    [[6], { from_s: 215, to_s: 277 }],
    [[3, 4, 5], null], // most of the session: read whole
    [[9], null],
    [[], null],
  ];
  for (const [chosen, window] of cases) assert.deepEqual(lapsWindow(sessionLaps, chosen), window, `laps ${chosen}`);
  assert.equal(lapsWindow([{ lap_number: 1, lap_time_ms: null }, ...sessionLaps.slice(1)], [2]), null, 'a lap without a time');

  // Read over its window, a lap is whole and drawn as from the whole session.
  const whole = sessionTelemetry();
  for (const chosen of [[1], [2], [2, 3], [6]]) {
    const window = lapsWindow(sessionLaps, chosen);
    const part = telemetryColumns(windowed(whole, window));
    assert.ok(holdsLaps(part, sessionLaps, chosen, window), `laps ${chosen}`);
    for (const lap of chosen) assert.deepEqual(lapSeries(part, lap, 'speed'), lapSeries(telemetryColumns(whole), lap, 'speed'), `lap ${lap}`);
  }
  // Laps that do not follow one another as their times say are cut by the window: not whole.
  for (const [gaps, chosen] of [[{ 2: 3 }, [2]], [{ 3: 3 }, [2, 3]], [{ 6: 2 }, [6]], [{ 1: 2 }, [1]]]) {
    const window = lapsWindow(sessionLaps, chosen);
    assert.equal(holdsLaps(telemetryColumns(windowed(sessionTelemetry(gaps), window)), sessionLaps, chosen, window), false, `gaps ${JSON.stringify(gaps)}`);
  }
});

test('zooming keeps the point under the mouse in place and panning keeps the width, both inside the lap', () => {
  const lap = [0, 100];
  const cases = [
    // [shown, at, factor, expected]
    [[0, 100], 50, 0.5, [25, 75]],
    [[0, 100], 0, 0.5, [0, 50]],
    [[20, 60], 30, 0.5, [25, 45]],
    [[40, 60], 50, 10, [0, 100]],
    [[90, 100], 99, 2, [80, 100]],
    [[0, 100], 50, 1e-9, [49.95, 50.05]],
  ];
  for (const [shown, at, factor, expected] of cases) {
    const [from, to] = zoomRange(shown, at, factor, lap);
    assert.ok(Math.abs(from - expected[0]) < 1e-9 && Math.abs(to - expected[1]) < 1e-9,
      `${shown} at ${at} by ${factor}: ${[from, to]}`);
  }
  assert.deepEqual(panRange([20, 40], 15, lap), [35, 55]);
  assert.deepEqual(panRange([20, 40], -50, lap), [0, 20]);
  assert.deepEqual(panRange([70, 90], 50, lap), [80, 100]);
});

test('extents and ticks', () => {
  assert.deepEqual(extent([[3, NaN, 1], [7]]), [1, 7]);
  assert.deepEqual(extent([[5, 5]]), [4, 6]);
  assert.deepEqual(extent([[]]), [0, 1]);
  assert.deepEqual(niceTicks(0, 10, 5), [0, 2, 4, 6, 8, 10]);
  assert.deepEqual(niceTicks(-0.27, 0.31, 4), [-0.2, 0, 0.2]);
  assert.deepEqual(niceTicks(1, 1), []);
});

test('the track keeps its shape: one scale on both axes, north up, inside the box', () => {
  const points = [{ lat: 45, lon: 10 }, { lat: 45.01, lon: 10 }, { lat: 45, lon: 10.01 }, { lat: NaN, lon: 10 }];
  const projected = projectTrack(points, 200, 100, 10);
  assert.equal(projected.length, 3);
  for (const p of projected) assert.ok(p.x >= 10 - 1e-9 && p.x <= 190 + 1e-9 && p.y >= 10 - 1e-9 && p.y <= 90 + 1e-9);
  assert.ok(projected[1].y < projected[0].y, 'north is up');
  const north = projected[0].y - projected[1].y;
  const east = projected[2].x - projected[0].x;
  assert.ok(Math.abs(east / north - Math.cos((45.005 * Math.PI) / 180)) < 0.01, 'a degree of longitude is shorter than one of latitude');
});

test('speed colours run from blue to red and are grey without a speed', () => {
  assert.equal(speedColour(0, 0, 100), 'rgb(40, 90, 255)');
  assert.equal(speedColour(100, 0, 100), 'rgb(240, 50, 40)');
  assert.equal(speedColour(500, 0, 100), 'rgb(240, 50, 40)');
  assert.equal(speedColour(null, 0, 100), 'rgb(128, 128, 128)');
});

test('comparison answers become chart series', () => {
  const delta = deltaSeries({ reference_lap_id: 'r', deltas: [{ lap_id: 'b', lap_number: 4, session_name: 'Heat 1',
    total_delta_seconds: 0.4, points: [{ position: 0, delta_seconds: 0 }, { position: 0.5, delta_seconds: 0.25 }] }] });
  assert.deepEqual(delta, [{ label: 'Lap 4 \u00b7 Heat 1', lapId: 'b', lapNumber: 4, total: 0.4, x: [0, 0.5], y: [0, 0.25] }]);
  const compared = comparedSeries({ laps: [{ lap_id: 'a', lap_number: 2, session_name: 'S', data: [
    { elapsed_seconds: 0, distance_meters: 0, channels: { speed: 50 } },
    { elapsed_seconds: 1, distance_meters: 12, channels: { rpm: 1 } },
    { elapsed_seconds: 2, distance_meters: 25, channels: { speed: 60 } }] }] }, 'speed', 'distance');
  assert.deepEqual(compared[0].x, [0, 25]);
  assert.deepEqual(compared[0].y, [50, 60]);
  assert.ok(Math.abs(metresBetween(0, 0, 0, 1) - 111195) < 1);
});

test('a refusal is shown by its sentence', () => {
  assert.equal(errorSentence({ error: 'Session not found' }), 'Session not found');
  assert.equal(errorSentence({ code: 'x' }), 'The library did not answer as expected.');
  assert.equal(errorSentence(null), 'The library did not answer as expected.');
});

test('the first read of a chart keeps about two rows for every pixel, and the columns hold every value', () => {
  const cases = [
    // [seconds, rate, pixels, step]
    [180.2, 100, 1280, 7], // a car's long lap: about 2,600 of 18,020 rows
    [62, 100, 1280, 2],
    [20, 100, 1280, 1], // fewer rows than two a pixel: every row
    [180, 10, 1280, 1],
    [600, 10, 1280, 2],
    [180, undefined, 1280, 1], // no rate: every row
    [0, 100, 1280, 1],
    [180, 100, 0, 1],
  ];
  for (const [seconds, rate, pixels, step] of cases) assert.equal(chartStep(seconds, rate, pixels), step, `${seconds} s at ${rate} Hz on ${pixels} px`);

  // A value of 0 is kept, a null one is none; every column has one number per row and can be handed over.
  const read = telemetryColumns({ laps: [], data: [
    { elapsed_s: 0, lap_number: 1, gps_lat: null, gps_lon: 10, channels: { a: 0, b: null } },
    { elapsed_s: 0.5, lap_number: 1, gps_lat: 45, gps_lon: 10, channels: { b: 2 } },
  ] });
  assert.deepEqual(channelKeys(read), ['a', 'b']);
  assert.deepEqual([...read.channels.get('a')], [0, NaN]);
  assert.deepEqual([...read.channels.get('b')], [NaN, 2]);
  assert.deepEqual([...read.lat], [NaN, 45]);
  assert.equal(columnBuffers(read).length, 5);
  assert.deepEqual(channelKeys(telemetryColumns(null)), []);
});
