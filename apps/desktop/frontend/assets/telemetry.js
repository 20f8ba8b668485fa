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

// The session telemetry answer held as columns, one number per row in each: `elapsed` (seconds),
// `lat` and `lon` (NaN without a fix), and `channels`, one column per channel key (NaN where the
// row has no value), its keys in order of first appearance; `laps` the answer's lap spans. Columns
// travel from a worker without being copied and a lap's series is read without touching the rest.
export function telemetryColumns(answer) {
  const rows = answer?.data ?? [];
  const count = rows.length;
  const column = () => new Float64Array(count).fill(NaN);
  const elapsed = new Float64Array(count);
  const lat = column();
  const lon = column();
  const channels = new Map();
  rows.forEach((row, i) => {
    elapsed[i] = row.elapsed_s;
    if (Number.isFinite(row.gps_lat)) lat[i] = row.gps_lat;
    if (Number.isFinite(row.gps_lon)) lon[i] = row.gps_lon;
    for (const key in row.channels ?? {}) {
      const value = row.channels[key];
      if (!Number.isFinite(value)) continue;
      if (!channels.has(key)) channels.set(key, column());
      channels.get(key)[i] = value;
    }
  });
  return { laps: answer?.laps ?? [], elapsed, lat, lon, channels };
}

// The buffers of the columns, handed over rather than copied when they leave a worker.
export function columnBuffers(columns) {
  return [columns.elapsed, columns.lat, columns.lon, ...columns.channels.values()].map((c) => c.buffer);
}

// The step of a session read for a chart `pixels` wide (every step-th row kept): about two rows
// for every pixel of the `seconds` the read spans at the session's sample rate. The rows of all
// channels are kept together, so that a channel recorded slower than the session's rate keeps
// fewer: at a step of 7, a GPS speed of 10 Hz still has a point every 0.7 s. 1 (every row)
// without a rate or when the read has fewer rows than that.
const ROWS_PER_PIXEL = 2;
export function chartStep(seconds, rateHz, pixels) {
  if (!(seconds > 0) || !(rateHz > 0) || !(pixels > 0)) return 1;
  return Math.max(1, Math.floor((seconds * rateHz) / (pixels * ROWS_PER_PIXEL)));
}

// Whether the telemetry (columns) read over `window` holds the whole of each chosen lap: rows of
// another lap on both sides of the lap's rows (or the session's edge there), which last the lap's
// time but for half a second. A lap that started or ended elsewhere than its times say is not whole.
export function holdsLaps(telemetry, laps, lapNumbers, window) {
  const elapsed = telemetry?.elapsed ?? [];
  const lastLap = Math.max(...laps.map((l) => l.lap_number));
  return lapNumbers.every((number) => {
    const span = (telemetry?.laps ?? []).find((l) => l.lap_number === number);
    const lap = laps.find((l) => l.lap_number === number);
    if (!span || !lap || span.end_index >= elapsed.length) return false;
    const before = span.start_index > 0 || window.from_s === 0;
    const after = span.end_index < elapsed.length - 1 || number === lastLap;
    const lasts = elapsed[span.end_index] - elapsed[span.start_index];
    return before && after && lasts >= lap.lap_time_ms / 1000 - 0.5;
  });
}

// The channel keys of the session telemetry (columns), in order of first appearance.
export function channelKeys(telemetry) {
  return [...(telemetry?.channels?.keys() ?? [])];
}

// The row range of one lap of the session telemetry (its span, both ends included); none when the
// telemetry holds no such lap.
function lapSpan(telemetry, lapNumber) {
  return (telemetry?.laps ?? []).find((lap) => lap.lap_number === lapNumber && lap.end_index < telemetry.elapsed.length);
}

// One channel over one lap: x in seconds from the lap's first point ("time") or in metres along
// the lap's GPS positions ("distance"); points without a value are left out.
export function lapSeries(telemetry, lapNumber, key, axis = 'time') {
  const column = telemetry?.channels?.get(key);
  const { x, values } = lapTrace(telemetry, lapNumber, axis, (i) => {
    const value = column?.[i];
    return Number.isFinite(value) ? value : undefined;
  });
  return { x, y: values };
}

// The GPS positions ({lat, lon}) of one lap on the same x as its series.
export function lapPositions(telemetry, lapNumber, axis = 'time') {
  const { lat, lon } = telemetry ?? {};
  const { x, values } = lapTrace(telemetry, lapNumber, axis, (i) =>
    (Number.isFinite(lat[i]) && Number.isFinite(lon[i]) ? { lat: lat[i], lon: lon[i] } : undefined));
  return { x, positions: values };
}

// The session time of each point of one lap on the same x as its series.
export function lapTimes(telemetry, lapNumber, axis = 'time') {
  const { x, values } = lapTrace(telemetry, lapNumber, axis, (i) => telemetry.elapsed[i]);
  return { x, t: values };
}

// What `valueOf` answers for each row of the lap that has something, with the row's x.
function lapTrace(telemetry, lapNumber, axis, valueOf) {
  const span = lapSpan(telemetry, lapNumber);
  const x = [];
  const values = [];
  if (!span) return { x, values };
  const { elapsed, lat, lon } = telemetry;
  const start = elapsed[span.start_index];
  let distance = 0;
  let last = -1;
  for (let i = span.start_index; i <= span.end_index; i += 1) {
    if (axis === 'distance' && Number.isFinite(lat[i]) && Number.isFinite(lon[i])) {
      if (last >= 0) distance += metresBetween(lat[last], lon[last], lat[i], lon[i]);
      last = i;
    }
    const value = valueOf(i);
    if (value === undefined) continue;
    if (axis === 'distance' && last < 0) continue;
    x.push(axis === 'distance' ? distance : elapsed[i] - start);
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
