// The geometry of the track maps: lines across the track (start/finish, sectors, gates), the
// driving direction along a lap, and where labels go so that they stay inside the map and clear of
// each other. Pure functions, no DOM.

const METRES_PER_DEGREE = 111320;

// The two ends of a line across the track at a place, square to the driving direction `heading`.
export function lineEnds(lat, lon, heading, width) {
  const across = ((heading + 90) * Math.PI) / 180;
  const half = width / 2;
  const dLat = (half * Math.cos(across)) / METRES_PER_DEGREE;
  const dLon = (half * Math.sin(across)) / (METRES_PER_DEGREE * Math.cos((lat * Math.PI) / 180));
  return [{ lat: lat + dLat, lon: lon + dLon }, { lat: lat - dLat, lon: lon - dLon }];
}

// The direction of travel at a point of the lap, clockwise from north, from its neighbours.
export function headingAt(points, i) {
  const a = points[Math.max(0, i - 1)];
  const b = points[Math.min(points.length - 1, i + 1)];
  const toRad = Math.PI / 180;
  const y = Math.sin((b.lon - a.lon) * toRad) * Math.cos(b.lat * toRad);
  const x = Math.cos(a.lat * toRad) * Math.sin(b.lat * toRad)
    - Math.sin(a.lat * toRad) * Math.cos(b.lat * toRad) * Math.cos((b.lon - a.lon) * toRad);
  return ((Math.atan2(y, x) / toRad) + 360) % 360;
}

// The two screen ends of a line across the track at a place, `pixels` long whatever the map's
// scale, square to the driving direction as the map's projection `place` (lat, lon → {x, y}) draws it.
export function screenLine(place, lat, lon, heading, pixels) {
  const centre = place(lat, lon);
  const [a, b] = lineEnds(lat, lon, heading, 10).map((end) => place(end.lat, end.lon));
  const length = Math.hypot(b.x - a.x, b.y - a.y);
  if (!(length > 0)) return [centre, centre];
  const dx = ((b.x - a.x) / length) * (pixels / 2);
  const dy = ((b.y - a.y) / length) * (pixels / 2);
  return [{ x: centre.x - dx, y: centre.y - dy }, { x: centre.x + dx, y: centre.y + dy }];
}

// Whether the segment from `a` to `b` ({x, y}) crosses or lies in the box ({left, top, width, height}).
export function segmentCrossesBox(a, b, box) {
  const right = box.left + box.width;
  const bottom = box.top + box.height;
  const inside = (p) => p.x >= box.left && p.x <= right && p.y >= box.top && p.y <= bottom;
  if (inside(a) || inside(b)) return true;
  // The segment against each edge of the box: two segments cross when each one's ends lie on either
  // side of the other.
  const side = (p, q, r) => Math.sign((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x));
  const crosses = (p, q, r, t) => side(p, q, r) * side(p, q, t) < 0 && side(r, t, p) * side(r, t, q) < 0;
  const corners = [{ x: box.left, y: box.top }, { x: right, y: box.top }, { x: right, y: bottom }, { x: box.left, y: bottom }];
  return corners.some((corner, i) => crosses(a, b, corner, corners[(i + 1) % 4]));
}

// Where to write each label ({x, y} of the point it names, `width` and `height` of its text) on a
// map of `width` × `height`: {x, y} the left end of the bottom of its box, and `leader` whether it
// stands away from its point, to be joined to it by a line; null for a label the map has no room
// for, which the map's legend names instead. Each label tries the places beside its point on each
// side in turn, then rings of places farther out, all kept inside the map, and takes the first that
// no label placed before comes within half a gap of (so that two never read as one word), that
// covers no other label's point, and that no line drawn on the map (`lines`, [{x, y}, {x, y}] each:
// the lines across the track and the trace's own segments) crosses; when none is, the place clear of
// every label placed before with the fewest points under it, then the fewest lines through it. A
// label never overlaps another nor runs past the map's edge.
export function placeLabels(labels, width, height, gap = 4, lines = []) {
  const placed = [];
  const apart = gap / 2;
  const near = (a, b) => a.left < b.left + b.width + apart && b.left < a.left + a.width + apart
    && a.top < b.top + b.height + apart && b.top < a.top + a.height + apart;
  const covers = (box, point) => point.x >= box.left && point.x <= box.left + box.width && point.y >= box.top && point.y <= box.top + box.height;
  const struck = lineIndex(lines);
  return labels.map((label) => {
    if (label.width > width || label.height > height) return null;
    let best = null;
    let bestCost = Infinity;
    const others = labels.filter((other) => other !== label);
    labelPlaces(label, gap).forEach(([left, top], i) => {
      if (bestCost === 0) return;
      const box = { left: Math.min(Math.max(left, 0), width - label.width), top: Math.min(Math.max(top, 0), height - label.height),
        width: label.width, height: label.height };
      if (placed.some((other) => near(box, other))) return;
      const cost = others.filter((other) => covers(box, other)).length * 100 + struck(box);
      if (cost < bestCost) {
        best = { box, beside: i < BESIDE && box.left === left && box.top === top };
        bestCost = cost;
      }
    });
    if (!best) return null;
    placed.push(best.box);
    return { x: best.box.left, y: best.box.top + best.box.height, leader: !best.beside };
  });
}

// Places the labels as placeLabels does and draws each with `text(label, at)`, a label set away from
// its point joined to it first with `leader(label, end)`; answers the names of the labels left for
// the map's legend.
export function drawLabels(labels, width, height, lines, { text, leader }) {
  const left = [];
  placeLabels(labels, width, height, 4, lines).forEach((at, i) => {
    const label = labels[i];
    if (!at) {
      left.push(label.label);
      return;
    }
    if (at.leader) leader(label, leaderEnd(label, at));
    text(label, at);
  });
  return left;
}

// The nearest point of a label's box ({x, y} its bottom left, `width`, `height`) to its point, where
// a leader line from the point meets it.
export function leaderEnd(label, at) {
  const top = at.y - label.height;
  return { x: Math.min(Math.max(label.x, at.x), at.x + label.width), y: Math.min(Math.max(label.y, top), at.y) };
}

// How many of a label's places stand beside its point; the others stand away from it.
const BESIDE = 8;

// The top-left corners a label may take around its point: beside it on each side first, then on
// rings ever farther out.
function labelPlaces(label, gap) {
  const { x, y, width: w, height: h } = label;
  const places = [
    [x + gap, y - gap - h], [x + gap, y + gap], [x - gap - w, y - gap - h], [x - gap - w, y + gap],
    [x - w / 2, y - 2 * gap - h], [x - w / 2, y + 2 * gap], [x + 3 * gap, y - h / 2], [x - 3 * gap - w, y - h / 2],
  ];
  for (const reach of [3, 5, 8, 12, 18, 26]) {
    for (let i = 0; i < 16; i += 1) {
      const angle = (i / 16) * 2 * Math.PI;
      const dx = Math.cos(angle) * (reach * gap + w / 2);
      const dy = Math.sin(angle) * (reach * gap + h / 2);
      places.push([x + dx - w / 2, y + dy - h / 2]);
    }
  }
  return places;
}

// How many of the lines cross a box, found through a grid of the lines' cells so that a trace of
// thousands of segments costs little per box.
const CELL = 24;
function lineIndex(lines) {
  const cells = new Map();
  const cellsOf = (left, top, right, bottom, visit) => {
    for (let cx = Math.floor(left / CELL); cx <= Math.floor(right / CELL); cx += 1) {
      for (let cy = Math.floor(top / CELL); cy <= Math.floor(bottom / CELL); cy += 1) visit(`${cx},${cy}`);
    }
  };
  lines.forEach(([a, b], i) => cellsOf(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.max(a.x, b.x), Math.max(a.y, b.y), (key) => {
    if (!cells.has(key)) cells.set(key, []);
    cells.get(key).push(i);
  }));
  return (box) => {
    const near = new Set();
    cellsOf(box.left, box.top, box.left + box.width, box.top + box.height, (key) => cells.get(key)?.forEach((i) => near.add(i)));
    let count = 0;
    for (const i of near) if (segmentCrossesBox(lines[i][0], lines[i][1], box)) count += 1;
    return count;
  };
}
