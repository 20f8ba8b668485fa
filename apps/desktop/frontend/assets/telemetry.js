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
  const points = lapPoints(telemetry, lapNumber);
  const x = [];
  const y = [];
  if (points.length === 0) return { x, y };
  const start = points[0].elapsed_s;
  let distance = 0;
  let last = null;
  for (const point of points) {
    if (axis === 'distance' && point.gps_lat !== null && point.gps_lon !== null) {
      if (last) distance += metresBetween(last.gps_lat, last.gps_lon, point.gps_lat, point.gps_lon);
      last = point;
    }
    const value = point.channels?.[key];
    if (value === null || value === undefined || !Number.isFinite(value)) continue;
    if (axis === 'distance' && last === null) continue;
    x.push(axis === 'distance' ? distance : point.elapsed_s - start);
    y.push(value);
  }
  return { x, y };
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
  if (fixed.length === 0) return [];
  const midLat = fixed.reduce((s, p) => s + p.lat, 0) / fixed.length;
  const scaleX = Math.cos(toRadians(midLat));
  const xs = fixed.map((p) => p.lon * scaleX);
  const ys = fixed.map((p) => p.lat);
  const [minX, maxX] = extent([xs]);
  const [minY, maxY] = extent([ys]);
  const spanX = maxX - minX || 1;
  const spanY = maxY - minY || 1;
  const scale = Math.min((width - 2 * margin) / spanX, (height - 2 * margin) / spanY);
  const offsetX = (width - spanX * scale) / 2;
  const offsetY = (height - spanY * scale) / 2;
  return fixed.map((p, i) => ({
    x: offsetX + (xs[i] - minX) * scale,
    y: height - (offsetY + (ys[i] - minY) * scale),
    point: p,
  }));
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
    return { label: `Lap ${lap.lap_number} \u00b7 ${lap.session_name}`, lapId: lap.lap_id, x, y };
  });
}
