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

// A time of day as the file gives it. Seconds of a start time are left out ("14:03:00" is
// "14:03", "3:42:10 PM" is "3:42 PM"); any other text is shown as it is ("3:42 PM", "morning").
export function timeOfDay(time) {
  const text = String(time ?? '').trim();
  const clock = /^(\d{1,2}:\d{2}):\d{2}(?:[.,]\d+)?(\s*[AaPp]\.?\s?[Mm]\.?)?$/.exec(text);
  return clock ? `${clock[1]}${clock[2] ?? ''}` : text;
}

// A calendar day as the back end stores it ("2024-05-09"), or null when the text is not one.
export function calendarDay(date) {
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(date ?? '').trim());
  if (!day) return null;
  const [year, month, dayOfMonth] = day.slice(1).map(Number);
  const check = new Date(Date.UTC(year, month - 1, dayOfMonth));
  return check.getUTCMonth() === month - 1 && check.getUTCDate() === dayOfMonth ? day[0] : null;
}

// The session's date and time of day: "2024-05-09 14:03", "2024-05-09 3:42 PM"; a date that
// does not read, or one the back end marks as not the file's own (`dateUnknown`: the day of the
// import), is "date unknown", never a date of its own.
export function sessionWhen(date, time, dateUnknown = false) {
  const day = (dateUnknown ? null : calendarDay(date)) ?? 'date unknown';
  const clock = timeOfDay(time);
  if (!clock) return day;
  return day === 'date unknown' ? `${day}, ${clock}` : `${day} ${clock}`;
}

// The length of a session in seconds: the file's own duration, else the sum of its lap times
// (files without a header still cut laps); null when neither is known.
export function sessionSeconds(durationSecs, laps = []) {
  if (Number.isFinite(durationSecs) && durationSecs > 0) return durationSecs;
  const times = (laps ?? []).map((lap) => lap.lap_time_ms).filter((ms) => Number.isFinite(ms) && ms > 0);
  return times.length ? times.reduce((sum, ms) => sum + ms, 0) / 1000 : null;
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

// Words of the back end that are read as their letters.
const LETTER_WORDS = new Map([['dnf', 'DNF'], ['gps', 'GPS'], ['rpm', 'RPM']]);

// A word of the back end ("free_practice", "out_lap", "dnf") as a person reads it ("Free practice",
// "Out lap", "DNF").
export function word(text) {
  if (!text) return '';
  if (LETTER_WORDS.has(text)) return LETTER_WORDS.get(text);
  const spaced = String(text).replaceAll('_', ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

// "1 file", "3 files".
export function count(n, one, many = `${one}s`) {
  return `${n} ${n === 1 ? one : many}`;
}
