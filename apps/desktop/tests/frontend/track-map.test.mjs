import assert from 'node:assert/strict';
import { test } from 'node:test';

import { metresBetween } from '../../frontend/assets/telemetry.js';
import { headingAt, lineEnds, placeLabels, screenLine, segmentCrossesBox } from '../../frontend/assets/track-map.js';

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

test('a line across the track is drawn as long as asked at any scale, centred on its place', () => {
  // Two projections of the same place, 1 and 50 pixels a metre (north up, x east).
  for (const scale of [1 / 111320, 50 / 111320]) {
    const place = (lat, lon) => ({ x: (lon - 10) * Math.cos((45 * Math.PI) / 180) / scale, y: -(lat - 45) / scale });
    for (const heading of [0, 90, 135]) {
      const [a, b] = screenLine(place, 45, 10, heading, 26);
      close(Math.hypot(b.x - a.x, b.y - a.y), 26, 1e-6, `length at heading ${heading}`);
      close((a.x + b.x) / 2, 0, 1e-6, 'centre x');
      close((a.y + b.y) / 2, 0, 1e-6, 'centre y');
    }
    // Driving north, the line lies east to west.
    const [a, b] = screenLine(place, 45, 10, 0, 26);
    close(Math.abs(a.y - b.y), 0, 1e-6, 'flat across a northward track');
  }
});

test('labels stay inside the map and clear of each other', () => {
  const box = (label, at) => ({ left: at.x, right: at.x + label.width, top: at.y - label.height, bottom: at.y });
  const cases = [
    // Two labels on one point, one at each corner of the map, one on the right edge.
    { width: 200, height: 100, labels: [{ x: 50, y: 50 }, { x: 50, y: 50 }, { x: 0, y: 0 }, { x: 200, y: 100 }, { x: 199, y: 50 }] },
    // Four on one point: the sides take them in turn.
    { width: 400, height: 300, labels: [{ x: 200, y: 150 }, { x: 200, y: 150 }, { x: 200, y: 150 }, { x: 200, y: 150 }] },
    // Markers that lie off the map on one side, whose places beside them all fall on its edge.
    { width: 400, height: 300, labels: [{ x: -60, y: 100 }, { x: -40, y: 104 }, { x: -80, y: 96 }, { x: -50, y: 110 },
      { x: -30, y: 100 }, { x: -70, y: 102 }] },
  ];
  for (const { width, height, labels } of cases) {
    const sized = labels.map((l) => ({ ...l, width: 20, height: 11 }));
    const boxes = placeLabels(sized, width, height).map((at, i) => box(sized[i], at));
    for (const b of boxes) {
      assert.ok(b.left >= 0 && b.right <= width && b.top >= 0 && b.bottom <= height, `inside: ${JSON.stringify(b)}`);
    }
    for (let i = 0; i < boxes.length; i += 1) {
      for (let j = 0; j < i; j += 1) {
        const [a, b] = [boxes[i], boxes[j]];
        assert.ok(a.left >= b.right || b.left >= a.right || a.top >= b.bottom || b.top >= a.bottom, `labels ${j} and ${i} overlap`);
      }
    }
  }
});

test('labels on markers that lie together keep apart and off each other\'s points', () => {
  // The ends of two sector lines ("S1", "S2") and a corner's marker ("Corner 2") a few pixels apart,
  // off the trace; and three short labels as close: none touches another or covers its point.
  for (const labels of [
    [{ x: 101, y: 88, width: 12, height: 11 }, { x: 120, y: 91, width: 12, height: 11 }, { x: 112, y: 86, width: 44, height: 11 }],
    [{ x: 128, y: 85, width: 12, height: 11 }, { x: 125, y: 80, width: 12, height: 11 }, { x: 116, y: 88, width: 12, height: 11 }],
  ]) {
    const at = placeLabels(labels, 300, 200);
    const boxes = at.map((p, i) => ({ left: p.x, right: p.x + labels[i].width, top: p.y - labels[i].height, bottom: p.y }));
    for (let i = 0; i < boxes.length; i += 1) {
      for (let j = 0; j < boxes.length; j += 1) {
        if (i === j) continue;
        const [a, b] = [boxes[i], boxes[j]];
        if (j < i) {
          assert.ok(a.left >= b.right + 2 || b.left >= a.right + 2 || a.top >= b.bottom + 2 || b.top >= a.bottom + 2,
            `labels ${j} and ${i} touch: ${JSON.stringify([b, a])}`);
        }
        const p = labels[j];
        assert.ok(!(p.x >= a.left && p.x <= a.right && p.y >= a.top && p.y <= a.bottom), `label ${i} covers the point of ${j}`);
      }
    }
  }
});

test('labels stay clear of the lines drawn across the track, their own among them', () => {
  // A start/finish line and a sector line that end at the label's point, running through the places
  // a label would take first, and a corner's label beside the sector line.
  const lines = [
    [{ x: 100, y: 37 }, { x: 100, y: 63 }],
    [{ x: 87, y: 50 }, { x: 113, y: 50 }],
    [{ x: 150, y: 20 }, { x: 176, y: 46 }],
  ];
  const labels = [{ x: 100, y: 63, width: 20, height: 11 }, { x: 113, y: 50, width: 16, height: 11 },
    { x: 170, y: 30, width: 50, height: 11 }];
  const at = placeLabels(labels, 400, 300, 4, lines);
  at.forEach((p, i) => {
    const box = { left: p.x, top: p.y - labels[i].height, width: labels[i].width, height: labels[i].height };
    for (const [a, b] of lines) assert.ok(!segmentCrossesBox(a, b, box), `label ${i} at ${JSON.stringify(box)} is struck by a line`);
  });
  assert.equal(segmentCrossesBox({ x: 0, y: 0 }, { x: 10, y: 10 }, { left: 4, top: 3, width: 3, height: 3 }), true);
  assert.equal(segmentCrossesBox({ x: 0, y: 10 }, { x: 10, y: 10 }, { left: 0, top: 0, width: 10, height: 5 }), false);
});

test('labels stay clear of the trace around their point when a place farther out is free', () => {
  // A trace that runs back and forth every 6 pixels over the left half of the map, a corner on it.
  const trace = [];
  for (let y = 0; y <= 300; y += 6) trace.push([{ x: 0, y }, { x: 200, y }]);
  const labels = [{ x: 180, y: 150, width: 50, height: 11 }, { x: 190, y: 100, width: 50, height: 11 }];
  const at = placeLabels(labels, 400, 300, 4, trace);
  at.forEach((p, i) => {
    const box = { left: p.x, top: p.y - labels[i].height, width: labels[i].width, height: labels[i].height };
    for (const [a, b] of trace) assert.ok(!segmentCrossesBox(a, b, box), `label ${i} at ${JSON.stringify(box)} is struck by the trace`);
  });
});

test('on generated tracks with markers off the trace and crowded, no label overlaps another or leaves the map', () => {
  // Markers on rings of every size and at the map's corners, many to a place; a label that no place
  // keeps clear of the others is left for the legend (null), and one away from its point has a leader.
  let seed = 7;
  const random = () => {
    seed = (seed * 16807) % 2147483647;
    return seed / 2147483647;
  };
  const overlap = (a, b) => a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
  let leaders = 0;
  for (let shape = 0; shape < 40; shape += 1) {
    const [width, height] = [360 + shape * 3, 240 + shape];
    const count = 3 + (shape % 12);
    const labels = Array.from({ length: count }, (_, i) => {
      const heaped = shape % 4 === 0;
      const x = heaped ? 8 + random() * 6 : -40 + random() * (width + 80);
      const y = heaped ? 8 + random() * 6 : -30 + random() * (height + 60);
      return { x, y, width: 14 + random() * 50, height: 14, label: `L${i}` };
    });
    const trace = Array.from({ length: 60 }, (_, i) => [{ x: (i / 60) * width, y: height / 2 + Math.sin(i / 5) * 60 },
      { x: ((i + 1) / 60) * width, y: height / 2 + Math.sin((i + 1) / 5) * 60 }]);
    const placed = placeLabels(labels, width, height, 4, trace);
    const boxes = placed.map((at, i) => at && { left: at.x, top: at.y - labels[i].height, width: labels[i].width, height: labels[i].height });
    boxes.forEach((b, i) => {
      if (!b) return;
      assert.ok(b.left >= 0 && b.top >= 0 && b.left + b.width <= width + 1e-9 && b.top + b.height <= height + 1e-9,
        `shape ${shape}: label ${i} leaves the map: ${JSON.stringify(b)}`);
      boxes.slice(0, i).forEach((o, j) => assert.ok(!o || !overlap(b, o), `shape ${shape}: labels ${j} and ${i} overlap`));
      if (placed[i].leader) leaders += 1;
    });
    assert.ok(boxes.filter(Boolean).length >= Math.min(count, 3), `shape ${shape}: too few labels placed`);
  }
  assert.ok(leaders > 0, 'labels away from their point have leaders');
});
