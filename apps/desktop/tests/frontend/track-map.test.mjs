import assert from 'node:assert/strict';
import { test } from 'node:test';

import { metresBetween } from '../../frontend/assets/telemetry.js';
import { headingAt, lineEnds } from '../../frontend/assets/track-map.js';

const close = (actual, expected, within, what) =>
  assert.ok(Math.abs(actual - expected) <= within, `${what}: ${actual} is not ${expected}`);

test('a line across the track is as wide as asked, centred on its place and square to the driving direction', () => {
  for (const [lat, lon, heading, width] of [[45, 10, 90, 12], [45, 10, 0, 20], [-33.9, 151.2, 225, 8], [60, -3, 359, 200]]) {
    const [a, b] = lineEnds(lat, lon, heading, width);
    close(metresBetween(a.lat, a.lon, b.lat, b.lon), width, width * 0.005, `width at heading ${heading}`);
    close((a.lat + b.lat) / 2, lat, 1e-12, 'centre latitude');
    close((a.lon + b.lon) / 2, lon, 1e-12, 'centre longitude');
    // The line runs at right angles to the direction of travel, either way round.
    const across = headingAt([b, a], 0);
    const turn = (((across - heading) % 180) + 180) % 180;
    close(turn, 90, 0.5, `turn from heading ${heading}`);
  }
});

test('the driving direction along a lap comes from the neighbours of a point, ends included', () => {
  const east = [{ lat: 45, lon: 10 }, { lat: 45, lon: 10.001 }, { lat: 45, lon: 10.002 }];
  const north = [{ lat: 45, lon: 10 }, { lat: 45.001, lon: 10 }, { lat: 45.002, lon: 10 }];
  const west = [...east].reverse();
  const south = [...north].reverse();
  for (const [points, heading] of [[east, 90], [north, 0], [west, 270], [south, 180]]) {
    for (const i of [0, 1, 2]) close(headingAt(points, i), heading, 0.01, `point ${i} heading ${heading}`);
  }
});
