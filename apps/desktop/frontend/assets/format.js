// How the pages write the numbers the back end answers: lap times and deltas from milliseconds,
// dates, times of day and instants in the account's formats, pressures in its unit, sizes, counts.
// Pure functions, no DOM; the account's formats are held here once the window has read them. Every
// day, time and instant a page shows is written here: instants in this computer's zone, "today" as
// this computer's day, and stored UTC texts read as instants, never cut into pieces.

const pad = (n, width = 2) => String(n).padStart(width, '0');

// The account's formats as the back end's words ("ymd", "h24", "psi"); null where none is chosen:
// days are then written as stored ("2024-05-09"), times in 24 hours, pressures in bar.
const chosen = { date_format: null, time_format: null, pressure_unit: null };

// The time format of every page while none is chosen.
export const DEFAULT_TIME_FORMAT = 'h24';
const timeFormatOf = (timeFormat) => timeFormat ?? DEFAULT_TIME_FORMAT;

// Takes the formats the back end answers (`formats_state`, the "formats-changed" event).
export function useFormats(formats) {
  for (const key of Object.keys(chosen)) chosen[key] = typeof formats?.[key] === 'string' ? formats[key] : null;
}

export const currentFormats = () => ({ ...chosen });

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

// A stored day ("2024-12-31") in a date format: "31/12/2024" (dmy_slash), "31.12.2024" (dmy_dot),
// "2024-12-31" (ymd or none chosen), "12/31/2024" (mdy); null when the text is no day.
export function dayText(date, dateFormat = chosen.date_format) {
  const day = calendarDay(date);
  if (!day) return null;
  const [y, m, d] = day.split('-');
  if (dateFormat === 'dmy_slash') return `${d}/${m}/${y}`;
  if (dateFormat === 'dmy_dot') return `${d}.${m}.${y}`;
  if (dateFormat === 'mdy') return `${m}/${d}/${y}`;
  return day;
}

// A day typed in a date format ("31/12/2024" in dmy_slash; "2024-12-31" in ymd or with none chosen)
// as the back end stores it, or null when it is no day in that format.
export function parseDayText(text, dateFormat = chosen.date_format) {
  const typed = String(text ?? '').trim();
  const parts = {
    dmy_slash: /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/, dmy_dot: /^(\d{1,2})\.(\d{1,2})\.(\d{4})$/,
    mdy: /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/,
  }[dateFormat]?.exec(typed);
  if (!parts) return calendarDay(typed);
  const [d, m] = dateFormat === 'mdy' ? [parts[2], parts[1]] : [parts[1], parts[2]];
  return calendarDay(`${parts[3]}-${pad(Number(m))}-${pad(Number(d))}`);
}

// How a day is typed in a date format: "DD/MM/YYYY", "YYYY-MM-DD".
export function dayPattern(dateFormat = chosen.date_format) {
  return { dmy_slash: 'DD/MM/YYYY', dmy_dot: 'DD.MM.YYYY', mdy: 'MM/DD/YYYY' }[dateFormat] ?? 'YYYY-MM-DD';
}

// The sentence that refuses a typed text that is no day in the date format, naming what was typed;
// null for a day, and for a blank text (no day typed).
export function dayRefusal(text, dateFormat = chosen.date_format) {
  const typed = String(text ?? '').trim();
  if (!typed || parseDayText(typed, dateFormat)) return null;
  return `\u201c${typed}\u201d is no day of the calendar: type the day as ${dayPattern(dateFormat)}.`;
}

// The hour (0-23) and minute of a time of day the file or the back end gives ("14:03:00", "3:42 PM",
// "11:07 a.m."), or null when the text is no clock time.
export function clockParts(time) {
  const clock = /^(\d{1,2}):(\d{2})(?::\d{2}(?:[.,]\d+)?)?\s*(?:([AaPp])\.?\s?[Mm]\.?)?$/.exec(String(time ?? '').trim());
  if (!clock) return null;
  let hour = Number(clock[1]);
  const minute = Number(clock[2]);
  if (clock[3]) {
    if (hour < 1 || hour > 12) return null;
    hour = (hour % 12) + (/[Pp]/.test(clock[3]) ? 12 : 0);
  }
  return hour < 24 && minute < 60 ? { hour, minute } : null;
}

// An hour and minute in a time format: "15:42" (h24), "3:42 PM" (h12).
export function clockOf(hour, minute, timeFormat = chosen.time_format) {
  if (timeFormatOf(timeFormat) === 'h12') return `${((hour + 11) % 12) + 1}:${pad(minute)} ${hour < 12 ? 'AM' : 'PM'}`;
  return `${pad(hour)}:${pad(minute)}`;
}

// A time of day in the time format (24 hours with none chosen): "3:42 PM" is "15:42" in h24; a text
// that is no clock time stays as it is.
export function clockText(time, timeFormat = chosen.time_format) {
  const parts = clockParts(time);
  return parts ? clockOf(parts.hour, parts.minute, timeFormat) : timeOfDay(time);
}

// The session's date and time of day as the file gives them (the local time at the track), in the
// account's formats: "2024-05-09 14:03", "09/05/2024 2:03 PM"; a date that does not read, or one the
// back end marks as not the file's own (`dateUnknown`: the day of the import), is "date unknown",
// never a date of its own.
export function sessionWhen(date, time, dateUnknown = false, formats = chosen) {
  const day = (dateUnknown ? null : dayText(date, formats.date_format)) ?? 'date unknown';
  const clock = clockText(time, formats.time_format);
  if (!clock) return day;
  return day === 'date unknown' ? `${day}, ${clock}` : `${day} ${clock}`;
}

// The instant of a text the back end gives (RFC 3339, or SQLite's "2024-03-07 13:05:00", which is
// UTC), or null when the text is no instant.
export function instantOf(text) {
  if (text === null || text === undefined || text === '') return null;
  const given = String(text).trim();
  const stored = /^(\d{4}-\d{2}-\d{2})[ T](\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)$/.exec(given);
  const at = new Date(stored ? `${stored[1]}T${stored[2]}Z` : given);
  return /^\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}/.test(given) && !Number.isNaN(at.getTime()) ? at : null;
}

// The day of an instant in this computer's zone, as the back end stores days ("2024-03-07").
export function localDay(at = new Date()) {
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

// Today on this computer's calendar ("2024-03-07").
export const today = () => localDay(new Date());

// Minutes east of UTC of this computer's zone at an instant (milliseconds since the epoch).
const offsetAt = (ms) => -new Date(ms).getTimezoneOffset();
const DAY_MS = 86400000;

// A day and time of day typed on this computer ("2026-07-10" and "10:15", or any clock time
// `clockParts` reads) as an instant: `{ at, offsetMinutes }`, with this computer's offset at that
// day and time, not today's. A time the clocks skip that day (the hour they go forward) or show
// twice (the hour they go back) is refused with a sentence naming what was typed, as is a day or
// time that does not read; the refusal is thrown as an Error.
export function localInstant(day, time, formats = chosen) {
  const stored = calendarDay(day);
  const clock = clockParts(time);
  const typed = () => `${clock ? clockOf(clock.hour, clock.minute, formats.time_format) : String(time ?? '').trim()} on ${
    dayText(stored ?? day, formats.date_format) ?? String(day ?? '').trim()}`;
  if (!stored || !clock) throw new Error(`\u201c${typed()}\u201d is no day and time of day.`);
  const [year, month, dayOfMonth] = stored.split('-').map(Number);
  // The time as if it were UTC; the instant is that less the offset in force then. The offsets a
  // day before and after hold on either side of any change near it.
  const wall = Date.UTC(year, month - 1, dayOfMonth, clock.hour, clock.minute);
  const offsets = [...new Set([offsetAt(wall - DAY_MS), offsetAt(wall + DAY_MS)])];
  const fits = offsets.filter((offset) => offsetAt(wall - offset * 60000) === offset);
  if (fits.length === 0) {
    throw new Error(`There is no \u201c${typed()}\u201d on this computer\u2019s clock, since the clocks go forward then: type the time the clock showed.`);
  }
  if (fits.length > 1) {
    throw new Error(`\u201c${typed()}\u201d comes twice on this computer\u2019s clock, since the clocks go back then: type a time outside that hour.`);
  }
  return { at: new Date(wall - fits[0] * 60000), offsetMinutes: fits[0] };
}

// The day `day` moved by `days` ("2024-03-01" and -1 is "2024-02-29").
export function dayAfter(day, days) {
  const at = new Date(`${day}T00:00:00Z`);
  at.setUTCDate(at.getUTCDate() + days);
  return at.toISOString().slice(0, 10);
}

// The wall clock of each zone named so far, made once: making one costs far more than reading it
// (a list of recordings reads it for each of them). A zone the web view does not know has none.
const zoneClocks = new Map();
function zoneClock(timeZone) {
  if (!zoneClocks.has(timeZone)) {
    let clock = null;
    try {
      clock = new Intl.DateTimeFormat('en-US', { timeZone, hourCycle: 'h23', year: 'numeric', month: 'numeric',
        day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' });
    } catch {
      // an unknown zone: its instants are shown in this computer's time
    }
    zoneClocks.set(timeZone, clock);
  }
  return zoneClocks.get(timeZone);
}

// Minutes east of UTC of a time zone named as the back end names them ("Europe/Paris") at an
// instant (milliseconds since the epoch), or null when the web view does not know the zone.
function zoneOffsetAt(ms, timeZone) {
  const clock = zoneClock(timeZone);
  if (!clock) return null;
  try {
    const parts = clock.formatToParts(new Date(ms));
    const part = (type) => Number(parts.find((p) => p.type === type)?.value);
    const wall = Date.UTC(part('year'), part('month') - 1, part('day'), part('hour'), part('minute'), part('second'));
    const minutes = Math.round((wall - Math.floor(ms / 1000) * 1000) / 60000);
    return Number.isFinite(minutes) ? minutes : null;
  } catch {
    return null;
  }
}

// An instant the back end gives in this computer's time, to the minute, in the account's formats:
// "2024-03-07 14:05"; `{ zone: true }` adds the zone shown ("UTC+01:00"). `{ timeZone }` shows it in
// that named zone instead (a session's own, "Europe/Paris") when the web view knows it, and with
// `{ zone: 'other' }` names that zone where its offset is not this computer's. A text that is no
// instant is shown as it is; none is null.
export function instantText(text, { zone = false, timeZone = null } = {}, formats = chosen) {
  if (!text) return null;
  const at = instantOf(text);
  if (!at) return dayText(text, formats.date_format) ?? String(text);
  const east = timeZone ? zoneOffsetAt(at.getTime(), timeZone) : null;
  if (east !== null) {
    const wall = new Date(at.getTime() + east * 60000);
    const shown = `${dayText(wall.toISOString().slice(0, 10), formats.date_format)} ${clockOf(wall.getUTCHours(), wall.getUTCMinutes(), formats.time_format)}`;
    const named = zone === true || (zone === 'other' && east !== -at.getTimezoneOffset());
    return named ? `${shown} ${zoneText(east)}` : shown;
  }
  const shown = `${dayText(localDay(at), formats.date_format)} ${clockOf(at.getHours(), at.getMinutes(), formats.time_format)}`;
  return zone === true ? `${shown} ${zoneText(-at.getTimezoneOffset())}` : shown;
}

// The time of day of an instant the back end gives, in this computer's time and the time format:
// "10:15", "10:15 AM"; a text that is no instant is shown as it is; none is ''.
export function instantClock(text, formats = chosen) {
  const at = instantOf(text);
  if (!at) return text ? String(text) : '';
  return clockOf(at.getHours(), at.getMinutes(), formats.time_format);
}

// The day of an instant the back end gives, or a stored day, in the date format: a start known only
// by its day ("2024-05-09T00:00:00Z", "2024-05-09") is that day; any other instant is its day and
// time in this computer's time.
export function dayOrInstantText(text, formats = chosen) {
  if (!text) return '';
  const midnight = /^(\d{4}-\d{2}-\d{2})(?:T00:00(?::00(?:\.0+)?)?(?:Z|[+-]00:00))?$/.exec(String(text));
  if (midnight) return dayText(midnight[1], formats.date_format) ?? String(text);
  return instantText(text, {}, formats);
}

// The time of day of an instant, to the second, in the time format: "14:05:09", "2:05:09 PM".
export function secondsText(at, timeFormat = chosen.time_format) {
  const clock = clockOf(at.getHours(), at.getMinutes(), timeFormat);
  const seconds = `:${pad(at.getSeconds())}`;
  return clock.endsWith('M') ? clock.replace(' ', `${seconds} `) : `${clock}${seconds}`;
}

// A zone by its minutes east of UTC: "UTC", "UTC+02:00", "UTC-03:30".
export function zoneText(minutesEast) {
  if (!minutesEast) return 'UTC';
  const whole = Math.abs(minutesEast);
  return `UTC${minutesEast < 0 ? '-' : '+'}${pad(Math.floor(whole / 60))}:${pad(whole % 60)}`;
}

// Every day written "YYYY-MM-DD" inside a sentence of the back end, in the date format.
export function daysInText(sentence, dateFormat = chosen.date_format) {
  return String(sentence ?? '').replace(/\b\d{4}-\d{2}-\d{2}\b/g, (day) => dayText(day, dateFormat) ?? day);
}

// One bar in psi.
const PSI_PER_BAR = 14.503773773;

// The unit pressures are shown and typed in: the account's, else bar.
export const pressureUnit = (pressureUnitChosen = chosen.pressure_unit) => (pressureUnitChosen === 'psi' ? 'psi' : 'bar');

// A pressure given in bar or psi as a number in `wanted`, or null when it is no number.
export function pressureIn(value, unit = 'bar', wanted = pressureUnit()) {
  if (value === null || value === undefined || value === '' || !Number.isFinite(Number(value))) return null;
  const given = unit === 'psi' ? 'psi' : 'bar';
  const number = Number(value);
  return given === wanted ? number : wanted === 'psi' ? number * PSI_PER_BAR : number / PSI_PER_BAR;
}

// A pressure given in bar or psi, in the account's unit: 0.75 bar is "0.75 bar", or "10.9 psi" in
// psi; blank when unknown. Bar keeps two decimals, psi one.
export function pressureText(value, unit = 'bar', pressureUnitChosen = chosen.pressure_unit) {
  const wanted = pressureUnit(pressureUnitChosen);
  const converted = pressureIn(value, unit, wanted);
  return converted === null ? '' : `${converted.toFixed(wanted === 'psi' ? 1 : 2)} ${wanted}`;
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

// A set of tyre pressures as the setup keeps it ({"fl": 0.72, "fr": 0.74, "unit": "bar"}, or one
// number) in the account's unit: "FL 0.72 bar, FR 0.74 bar"; members that are no number are left out.
export function pressureSetText(set, unitChosen = chosen.pressure_unit) {
  if (typeof set === 'number') return pressureText(set, 'bar', unitChosen);
  if (!set || typeof set !== 'object') return '';
  const unit = set.unit === 'psi' ? 'psi' : 'bar';
  return Object.entries(set).filter(([, v]) => typeof v === 'number' && Number.isFinite(v))
    .map(([key, v]) => `${key.replaceAll('_', ' ').toUpperCase()} ${pressureText(v, unit, unitChosen)}`).join(', ');
}

// Words of the back end that are read as their letters (a kart's corners among them), and those
// this program spells its own way.
const LETTER_WORDS = new Map([['dnf', 'DNF'], ['gps', 'GPS'], ['rpm', 'RPM'], ['fl', 'FL'], ['fr', 'FR'], ['rl', 'RL'],
  ['rr', 'RR']]);
const SPELLED = new Map([['tire', 'tyre'], ['tires', 'tyres']]);

// A word of the back end ("free_practice", "out_lap", "dnf", "camber_fl", "tire_make") as a person
// reads it ("Free practice", "Out lap", "DNF", "Camber FL", "Tyre make").
export function word(text) {
  if (!text) return '';
  const spaced = String(text).split('_').map((part) => LETTER_WORDS.get(part) ?? SPELLED.get(part) ?? part).join(' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

// A whole number with its digits grouped by thousands: 50000 is "50,000"; "" when it is none. One
// formatter writes them all: a list of thousands of rows would otherwise make one per number.
const GROUPED = new Intl.NumberFormat('en-US');
export function grouped(n) {
  return Number.isFinite(n) ? GROUPED.format(Math.round(n)) : '';
}

// "1 file", "3 files", "50,000 sessions".
export function count(n, one, many = `${one}s`) {
  return `${grouped(n)} ${n === 1 ? one : many}`;
}

// The longest text a session's day and time of day take in the formats: what a column of them
// needs room for.
export function longestSessionWhen(formats = chosen) {
  return sessionWhen('2025-12-28', '12:58', false, formats);
}
