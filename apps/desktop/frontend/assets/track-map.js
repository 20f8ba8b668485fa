// The geometry of the track page's map: lines across the track (start/finish, sectors, gates) and
// the driving direction along a lap. Pure functions, no DOM.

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
