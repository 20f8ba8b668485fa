// How the pages write the numbers the back end answers: lap times and deltas from milliseconds,
// dates and instants as the back end gives them, sizes, counts. Pure functions, no DOM.

const pad = (n, width = 2) => String(n).padStart(width, '0');

// A lap or sector time: 62345 ms is "1:02.345", 9500 ms is "9.500".
export function lapTime(ms) {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return '';
  const sign = ms < 0 ? '-' : '';
  const whole = Math.round(Math.abs(ms));
  const minutes = Math.floor(whole / 60000);
  const seconds = Math.floor((whole % 60000) / 1000);
  const millis = whole % 1000;
  const rest = `${seconds}.${pad(millis, 3)}`;
  return minutes > 0 ? `${sign}${minutes}:${pad(seconds)}.${pad(millis, 3)}` : `${sign}${rest}`;
}

// A difference in milliseconds with its sign: "+0.123", "-1.050", "0.000".
export function deltaTime(ms) {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return '';
  const seconds = (Math.abs(ms) / 1000).toFixed(3);
  if (Math.round(Math.abs(ms)) === 0) return '0.000';
  return `${ms < 0 ? '-' : '+'}${seconds}`;
}

// A difference in seconds (the comparison answers seconds): "+0.123 s".
export function deltaSeconds(s) {
  if (s === null || s === undefined || !Number.isFinite(s)) return '';
  return `${deltaTime(s * 1000)} s`;
}

// A duration in seconds as "12:05" or "1:02:03".
export function duration(secs) {
  if (secs === null || secs === undefined || !Number.isFinite(secs)) return '';
  const whole = Math.round(secs);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return h > 0 ? `${h}:${pad(m)}:${pad(s)}` : `${m}:${pad(s)}`;
}

// The session's date and local time as stored ("2024-05-09", "14:03:00" gives "2024-05-09 14:03").
export function sessionWhen(date, time) {
  if (!date) return '';
  if (!time) return date;
  return `${date} ${String(time).slice(0, 5)}`;
}

// A number with a fixed count of decimals and its unit; blank when unknown.
export function figure(value, decimals = 1, unit = '') {
  if (value === null || value === undefined || !Number.isFinite(value)) return '';
  return unit ? `${value.toFixed(decimals)} ${unit}` : value.toFixed(decimals);
}

// A byte count in the largest binary unit below it: 1536 is "1.5 KiB".
export function bytes(count) {
  if (count === null || count === undefined || !Number.isFinite(count)) return '';
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let value = count;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${count} B` : `${value.toFixed(1)} ${units[unit]}`;
}

// A word of the back end ("free_practice", "out_lap") as a person reads it ("Free practice").
export function word(text) {
  if (!text) return '';
  const spaced = String(text).replaceAll('_', ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

// "1 file", "3 files".
export function count(n, one, many = `${one}s`) {
  return `${n} ${n === 1 ? one : many}`;
}
