// Series for the charts and the track drawing, taken from the telemetry answers of the local API.
// Pure functions, no DOM.

const EARTH_RADIUS_M = 6371008.8;
const toRadians = (degrees) => (degrees * Math.PI) / 180;

// Metres between two positions (haversine).
export function metresBetween(lat1, lon1, lat2, lon2) {
  const dLat = toRadians(lat2 - lat1);
  const dLon = toRadians(lon2 - lon1);
  const a = Math.sin(dLat / 2) ** 2 + Math.cos(toRadians(lat1)) * Math.cos(toRadians(lat2)) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_RADIUS_M * Math.asin(Math.min(1, Math.sqrt(a)));
}

// The part of the session that the chosen laps take, as the session telemetry's time window (in
// seconds from the session's first sample) with a second to spare on each side: the laps follow one
// another from the session's start, each as long as its time. Null without the chosen laps or their
// times, or when the part is most of the session, which is then read whole.
const WINDOW_MARGIN_S = 1;
export function lapsWindow(laps, lapNumbers) {
  let start = 0;
  let from = Infinity;
  let to = -Infinity;
  for (const lap of [...laps].sort((a, b) => a.lap_number - b.lap_number)) {
    if (!Number.isFinite(lap.lap_time_ms) || lap.lap_time_ms < 0) return null;
    const end = start + lap.lap_time_ms / 1000;
    if (lapNumbers.includes(lap.lap_number)) {
      from = Math.min(from, start);
      to = Math.max(to, end);
    }
    start = end;
  }
  if (!(to > from) || to - from > start / 2) return null;
  return { from_s: Math.max(0, from - WINDOW_MARGIN_S), to_s: to + WINDOW_MARGIN_S };
}

// Whether the telemetry read over `window` holds the whole of each chosen lap: rows of another lap
// on both sides of the lap's rows (or the session's edge there), which last the lap's time but for
// half a second. A lap that started or ended elsewhere than its times say is not whole.
export function holdsLaps(telemetry, laps, lapNumbers, window) {
  const rows = telemetry?.data ?? [];
  const lastLap = Math.max(...laps.map((l) => l.lap_number));
  return lapNumbers.every((number) => {
    const span = (telemetry?.laps ?? []).find((l) => l.lap_number === number);
    const lap = laps.find((l) => l.lap_number === number);
    if (!span || !lap || !rows[span.start_index] || !rows[span.end_index]) return false;
    const before = span.start_index > 0 || window.from_s === 0;
    const after = span.end_index < rows.length - 1 || number === lastLap;
    const lasts = rows[span.end_index].elapsed_s - rows[span.start_index].elapsed_s;
    return before && after && lasts >= lap.lap_time_ms / 1000 - 0.5;
  });
}

// The channel keys that occur in the session telemetry's points, in order of first appearance.
export function channelKeys(telemetry) {
  const keys = new Set();
  for (const point of telemetry?.data ?? []) for (const key of Object.keys(point.channels ?? {})) keys.add(key);
  return [...keys];
}

// The points of one lap of the session telemetry (its index range, both ends included).
export function lapPoints(telemetry, lapNumber) {
  const span = (telemetry?.laps ?? []).find((lap) => lap.lap_number === lapNumber);
  if (!span) return [];
  return telemetry.data.slice(span.start_index, span.end_index + 1);
}

// One channel over one lap: x in seconds from the lap's first point ("time") or in metres along
// the lap's GPS positions ("distance"); points without a value are left out.
export function lapSeries(telemetry, lapNumber, key, axis = 'time') {
  const { x, values } = lapTrace(telemetry, lapNumber, axis, (point) => {
    const value = point.channels?.[key];
    return Number.isFinite(value) ? value : undefined;
  });
  return { x, y: values };
}

// The GPS positions ({lat, lon}) of one lap on the same x as its series.
export function lapPositions(telemetry, lapNumber, axis = 'time') {
  const { x, values } = lapTrace(telemetry, lapNumber, axis, (point) =>
    (Number.isFinite(point.gps_lat) && Number.isFinite(point.gps_lon) ? { lat: point.gps_lat, lon: point.gps_lon } : undefined));
  return { x, positions: values };
}

// The session time of each point of one lap on the same x as its series.
export function lapTimes(telemetry, lapNumber, axis = 'time') {
  const { x, values } = lapTrace(telemetry, lapNumber, axis, (point) => point.elapsed_s);
  return { x, t: values };
}

// What `valueOf` answers for each point of the lap that has something, with the point's x.
function lapTrace(telemetry, lapNumber, axis, valueOf) {
  const points = lapPoints(telemetry, lapNumber);
  const x = [];
  const values = [];
  if (points.length === 0) return { x, values };
  const start = points[0].elapsed_s;
  let distance = 0;
  let last = null;
  for (const point of points) {
    if (axis === 'distance' && point.gps_lat !== null && point.gps_lon !== null) {
      if (last) distance += metresBetween(last.gps_lat, last.gps_lon, point.gps_lat, point.gps_lon);
      last = point;
    }
    const value = valueOf(point);
    if (value === undefined) continue;
    if (axis === 'distance' && last === null) continue;
    x.push(axis === 'distance' ? distance : point.elapsed_s - start);
    values.push(value);
  }
  return { x, values };
}

// The two neighbouring indexes of ascending xs (at least one) that `at` lies between: [lo, hi]
// with xs[lo] <= at <= xs[hi] inside the xs, the first or last two (or the one) outside them.
export function bracket(xs, at) {
  let lo = 0;
  let hi = xs.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (xs[mid] <= at) lo = mid;
    else hi = mid;
  }
  return [lo, hi];
}

// The index of the x nearest to `at` in ascending xs; -1 when there are none.
export function nearestIndex(xs, at) {
  if (xs.length === 0 || !Number.isFinite(at)) return -1;
  const [lo, hi] = bracket(xs, at);
  return Math.abs(xs[hi] - at) < Math.abs(xs[lo] - at) ? hi : lo;
}

// The shown x range after zooming by `factor` (below 1 zooms in) around `at`, which stays where it
// is on screen; kept inside the full range and never narrower than a thousandth of it.
export function zoomRange([from, to], at, factor, [min, max]) {
  const full = max - min;
  const span = Math.min(full, Math.max(full / 1000, (to - from) * factor));
  const share = to > from ? (at - from) / (to - from) : 0.5;
  return clampRange(at - share * span, span, [min, max]);
}

// The shown x range moved by `shift` (in x units), kept inside the full range at the same width.
export function panRange([from, to], shift, [min, max]) {
  return clampRange(from + shift, to - from, [min, max]);
}

function clampRange(from, span, [min, max]) {
  const start = Math.min(Math.max(from, min), max - span);
  return [start, start + span];
}

// The smallest and largest finite value of several arrays; [0, 1] when there is none.
export function extent(arrays) {
  let min = Infinity;
  let max = -Infinity;
  for (const values of arrays) {
    for (const v of values) {
      if (!Number.isFinite(v)) continue;
      if (v < min) min = v;
      if (v > max) max = v;
    }
  }
  if (min === Infinity) return [0, 1];
  if (min === max) return [min - 1, max + 1];
  return [min, max];
}

// Round tick values between min and max, about `wanted` of them (steps of 1, 2 or 5 times a power of ten).
export function niceTicks(min, max, wanted = 5) {
  if (!Number.isFinite(min) || !Number.isFinite(max) || max <= min) return [];
  const raw = (max - min) / Math.max(1, wanted);
  const power = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw);
  const ticks = [];
  for (let t = Math.ceil(min / step) * step; t <= max + step * 1e-9; t += step) {
    ticks.push(Number((Math.round(t / step) * step).toPrecision(12)));
  }
  return ticks;
}

// The GPS points fitted into a box of width × height with a margin, north up, the same scale on
// both axes (metres east and north of the middle of the points).
export function projectTrack(points, width, height, margin = 10) {
  const fixed = points.filter((p) => Number.isFinite(p.lat) && Number.isFinite(p.lon));
  const place = trackProjection(fixed, width, height, margin);
  return fixed.map((p) => ({ ...place(p.lat, p.lon), point: p }));
}

// The function that places a position in the box the way projectTrack places the points.
export function trackProjection(points, width, height, margin = 10) {
  const fixed = points.filter((p) => Number.isFinite(p.lat) && Number.isFinite(p.lon));
  if (fixed.length === 0) return () => ({ x: width / 2, y: height / 2 });
  const midLat = fixed.reduce((s, p) => s + p.lat, 0) / fixed.length;
  const scaleX = Math.cos(toRadians(midLat));
  const [minX, maxX] = extent([fixed.map((p) => p.lon * scaleX)]);
  const [minY, maxY] = extent([fixed.map((p) => p.lat)]);
  const spanX = maxX - minX || 1;
  const spanY = maxY - minY || 1;
  const scale = Math.min((width - 2 * margin) / spanX, (height - 2 * margin) / spanY);
  const offsetX = (width - spanX * scale) / 2;
  const offsetY = (height - spanY * scale) / 2;
  return (lat, lon) => ({ x: offsetX + (lon * scaleX - minX) * scale, y: height - (offsetY + (lat - minY) * scale) });
}

// A colour from slow (blue) through green and yellow to fast (red) for a speed between min and max.
export function speedColour(speed, min, max) {
  if (!Number.isFinite(speed)) return 'rgb(128, 128, 128)';
  const t = max > min ? Math.min(1, Math.max(0, (speed - min) / (max - min))) : 0.5;
  const stops = [[40, 90, 255], [40, 200, 90], [240, 220, 40], [240, 50, 40]];
  const at = t * (stops.length - 1);
  const i = Math.min(stops.length - 2, Math.floor(at));
  const f = at - i;
  const mix = (k) => Math.round(stops[i][k] + (stops[i + 1][k] - stops[i][k]) * f);
  return `rgb(${mix(0)}, ${mix(1)}, ${mix(2)})`;
}

// The delta answer's laps as chart series: x the position along the lap, y the delta in seconds.
export function deltaSeries(answer) {
  return (answer?.deltas ?? []).map((lap) => ({
    label: `Lap ${lap.lap_number}${lap.session_name ? ` \u00b7 ${lap.session_name}` : ''}`,
    lapId: lap.lap_id,
    lapNumber: lap.lap_number,
    total: lap.total_delta_seconds,
    x: lap.points.map((p) => p.position),
    y: lap.points.map((p) => p.delta_seconds),
  }));
}

// The laps of the telemetry comparison as chart series of one channel over distance or time.
export function comparedSeries(answer, key, axis = 'distance') {
  return (answer?.laps ?? []).map((lap) => {
    const x = [];
    const y = [];
    for (const point of lap.data) {
      const value = point.channels?.[key];
      if (value === null || value === undefined || !Number.isFinite(value)) continue;
      x.push(axis === 'distance' ? point.distance_meters : point.elapsed_seconds);
      y.push(value);
    }
    return { label: `Lap ${lap.lap_number} \u00b7 ${lap.session_name}`, lapId: lap.lap_id, lapNumber: lap.lap_number, x, y };
  });
}
