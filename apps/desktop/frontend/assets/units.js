// The units every page writes, and how a member's name says its unit: "temperature_max_c" is a
// temperature in °C named "Temperature max", "wind_kmh" a speed in km/h, "time_lost_ms" a time in
// milliseconds. Pure functions, no DOM.

import { lapTime } from './format.js';

// Each unit as the pages write it.
export const UNITS = {
  celsius: '\u00b0C', kmh: 'km/h', hpa: 'hPa', mm: 'mm', g: 'g', percent: '%', ms: 'ms', s: 's', m: 'm', km: 'km',
  kg: 'kg', rpm: 'rpm', degrees: '\u00b0', volts: 'V', bar: 'bar', psi: 'psi', metresPerSecond: 'm/s',
};

// A unit as a logger file writes it ("C", "kmh", "G", "deg") in the pages' table ("°C", "km/h",
// "g", "°"); any other unit stays as written.
const WRITTEN = new Map([['c', UNITS.celsius], ['degc', UNITS.celsius], ['deg c', UNITS.celsius], ['°c', UNITS.celsius],
  ['kmh', UNITS.kmh], ['kph', UNITS.kmh], ['km/h', UNITS.kmh], ['g', UNITS.g], ['deg', UNITS.degrees], ['°', UNITS.degrees]]);

export function unitText(unit) {
  const text = String(unit ?? '').trim();
  return WRITTEN.get(text.toLowerCase()) ?? text;
}

// The endings of member names that give a unit, longest first.
const ENDINGS = [
  ['_celsius', 'celsius'], ['_temp_c', 'celsius'], ['_c', 'celsius'],
  ['_kmh', 'kmh'], ['_kph', 'kmh'], ['_km_h', 'kmh'], ['_hpa', 'hpa'], ['_mm', 'mm'],
  ['_lateral_g', 'g'], ['_braking_g', 'g'], ['_g', 'g'],
  ['_percent', 'percent'], ['_pct', 'percent'], ['_ms', 'ms'], ['_seconds', 's'], ['_secs', 's'], ['_s', 's'],
  ['_meters', 'm'], ['_metres', 'm'], ['_m', 'm'], ['_km', 'km'], ['_kg', 'kg'], ['_rpm', 'rpm'], ['_deg', 'degrees'],
  ['_degrees', 'degrees'], ['_v', 'volts'], ['_volts', 'volts'], ['_mps', 'metresPerSecond'],
];

// Names whose last word is the unit itself, read whole.
const WHOLE = new Map([['rpm', 'rpm'], ['humidity', 'percent']]);

// Last words that are not a unit but say which one: the library keeps every temperature ("water_temp",
// "track_temp") in °C, so a member named so holds °C; the word stays in the name.
const NAMED = [['_temp', 'celsius']];

// The unit a member's name gives ('celsius', 'kmh', ...) and the name without it, or unit null.
export function unitOfKey(key) {
  const name = String(key ?? '');
  for (const [ending, unit] of ENDINGS) {
    if (name.length > ending.length && name.endsWith(ending)) return { name: name.slice(0, -ending.length), unit };
  }
  const named = NAMED.find(([ending]) => name.endsWith(ending));
  return { name, unit: WHOLE.get(name) ?? named?.[1] ?? null };
}

// The decimals a figure keeps: none from 100 on, at most two below.
const round = (value) => String(Number(value.toFixed(Math.abs(value) >= 100 ? 0 : 2)));

// A number in a unit of the table: "14.5 °C", "9 km/h", "120 ms", "65 %", "1.2 g"; a plain number
// with no unit. A time in milliseconds of a second or more reads in seconds ("1.250 s"), of a minute
// or more as a lap time ("1:02.345").
export function quantityText(value, unit) {
  if (value === null || value === undefined || !Number.isFinite(Number(value))) return '';
  const number = Number(value);
  if (unit === 'ms' && Math.abs(number) >= 60000) return lapTime(number);
  if (unit === 'ms' && Math.abs(number) >= 1000) return `${(number / 1000).toFixed(3)} s`;
  if (unit === 'degrees') return `${round(number)}${UNITS.degrees}`;
  const symbol = UNITS[unit];
  return symbol ? `${round(number)} ${symbol}` : round(number);
}

// A member's number as its name says it should read: ("temperature_max_c", 14) is "14 °C".
export const memberQuantity = (key, value) => quantityText(value, unitOfKey(key).unit);
