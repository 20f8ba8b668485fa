// What the session chart offers and opens on: the channels sorted into groups a driver knows,
// the lap and the channel shown first. Pure functions, no DOM.

import { word } from './format.js';
import { UNITS, unitText } from './units.js';

// The groups in the order the picker shows them.
export const CHANNEL_GROUPS = ['Speeds', 'Engine', 'Accelerations', 'Temperatures', 'Pressures', 'GPS', 'Other'];

// How a channel is recognised, tried in this order (a GPS speed is a speed, an exhaust
// temperature a temperature): by its unit first, then by its key or name.
const RECOGNISED = [
  ['Speeds', /^(km\/h|kmh|kph|mph|m\/s)$/i, /speed|velocity/i],
  // "ACCEL" alone is the accelerator pedal's travel, not an acceleration.
  ['Accelerations', /^(g|m\/s2|m\/s²)$/i, /acc(?!ura|el\b)|g_?force/i],
  ['Temperatures', /^(°?c|°?f|deg ?c|k)$/i, /temp|egt|cht|water|oil_t/i],
  ['Pressures', /^(bar|mbar|psi|kpa|hpa)$/i, /press/i],
  ['Engine', /^(rpm|lambda|afr)$/i, /rpm|engine|throttle|\baccel\b|pedal|tps|lambda|afr|gear|fuel|ignition|inject|clutch/i],
  ['GPS', /^$/, /gps|lat|lon|altitude|heading|satellite|hdop/i],
];

// The figures of the GPS fix itself (its accuracy, satellites, slope), whatever their unit, and
// whichever way a file writes their names ("gps_spdaccuracy", "GPS SpdAccuracy", "SpdAccuracy").
const GPS_FIX = /^(gps)?(posaccuracy|spdaccuracy|nsat|slope)$/;
const compact = (text) => String(text ?? '').toLowerCase().replace(/[\s_]/g, '');
// The fixed member a GPS fix figure stands for, by its key or its name; none for other channels.
function gpsFixKey(key, name) {
  const figure = GPS_FIX.exec(compact(key)) ?? GPS_FIX.exec(compact(name));
  return figure ? `gps_${figure[2]}` : null;
}

// Names whose first small letter says what the channel measures ("tWater", "pWater", "aLat").
const MEASURED_BY_PREFIX = new Map([['t', 'Temperatures'], ['p', 'Pressures'], ['a', 'Accelerations']]);

// The group of one channel ({key, name, unit}): by what it measures, which its unit tells first.
export function channelGroup({ key, name = '', unit = '' }) {
  if (gpsFixKey(key, name)) return 'GPS';
  const unitWritten = (unit ?? '').trim();
  for (const [group, units] of RECOGNISED) if (unitWritten && units.test(unitWritten)) return group;
  const prefix = /^([a-z])[A-Z]/.exec(name || key);
  if (prefix && MEASURED_BY_PREFIX.has(prefix[1])) return MEASURED_BY_PREFIX.get(prefix[1]);
  for (const [group, , words] of RECOGNISED) if (words.test(key) || words.test(name ?? '')) return group;
  return 'Other';
}

// The channels as [group, channels] pairs in the picker's order, empty groups left out; the
// channels of a group keep their order.
export function groupChannels(channels) {
  const groups = new Map(CHANNEL_GROUPS.map((g) => [g, []]));
  for (const channel of channels) groups.get(channelGroup(channel)).push(channel);
  return [...groups].filter(([, list]) => list.length);
}

// Whether the filter text finds the channel: every word of it in the channel's name, key, unit or group.
export function channelMatches(channel, filter) {
  const words = (filter ?? '').toLowerCase().split(/\s+/).filter(Boolean);
  const text = [channel.name, channel.key, channel.unit, channelGroup(channel)].join(' ').toLowerCase();
  return words.every((w) => text.includes(w));
}

// The lap the chart opens on: the best valid (racing) lap, else the quickest racing lap, else the
// first lap; its number, or none without laps.
export function openingLap(laps) {
  const racing = laps.filter((l) => l.lap_type === 'racing');
  const best = racing.find((l) => l.is_best_lap);
  if (best) return best.lap_number;
  const timed = racing.filter((l) => l.lap_time_ms > 0).sort((a, b) => a.lap_time_ms - b.lap_time_ms);
  return (timed[0] ?? laps[0])?.lap_number;
}

// The channel the chart opens on: speed (the logger's own before the GPS one), else engine speed,
// else the first channel; none without channels.
export function openingChannel(channels) {
  const speeds = channels.filter((c) => channelGroup(c) === 'Speeds' && !/wind/i.test(c.key));
  const pick = speeds.find((c) => c.key === 'speed') ?? speeds.find((c) => !/gps/i.test(c.key)) ?? speeds[0]
    ?? channels.find((c) => c.key === 'rpm') ?? channels.find((c) => /rpm/i.test(`${c.key} ${c.name ?? ''}`)) ?? channels[0];
  return pick?.key;
}

// The axis title of a channel: its name with its unit ("RPM" is its own unit).
export function channelTitle({ key, name, unit }) {
  const title = name || key;
  return unit && unit.toLowerCase() !== title.toLowerCase() ? `${title} (${unit})` : title;
}

// The members every session's telemetry may hold whatever its file, named and with their units
// even when the file names none.
const FIXED_CHANNELS = {
  gps_speed: { name: 'GPS Speed', unit: UNITS.kmh }, speed: { name: 'speed', unit: UNITS.kmh },
  distance: { name: 'Distance', unit: UNITS.m }, gps_nsat: { name: 'GPS satellites', unit: null },
  gps_slope: { name: 'GPS slope', unit: UNITS.degrees }, gps_lat: { name: 'Latitude', unit: UNITS.degrees },
  gps_lon: { name: 'Longitude', unit: UNITS.degrees }, gps_alt: { name: 'GPS altitude', unit: UNITS.m },
  gps_heading: { name: 'GPS heading', unit: UNITS.degrees }, time: { name: 'Time', unit: UNITS.s },
  gps_posaccuracy: { name: 'GPS position accuracy', unit: null },
  gps_spdaccuracy: { name: 'GPS speed accuracy', unit: UNITS.metresPerSecond },
};

// Channels that files name without a unit, by their name: accelerations are in g.
const UNIT_BY_NAME = [[/^(lat|lon|long|vert)[ _]?acc|acceleration|^g[ _]?(lat|lon)|^a(Lat|Lon|Vert?)\b/i, UNITS.g]];

// A channel of the telemetry as the chart names it: the library's channel entry when it has one
// (its name and unit), the fixed member's name and unit where the entry lacks them; a key with no
// name reads in words ("oil_temp" is "Oil temp").
export function namedChannel(key, entry) {
  // A GPS fix figure reads as the fixed member's name, whatever the file called it.
  const fix = FIXED_CHANNELS[gpsFixKey(key, entry?.name)];
  const fixed = FIXED_CHANNELS[key] ?? fix ?? {};
  const own = !fix && entry?.name && entry.name !== key ? entry.name : null;
  const name = own || fixed.name || (key.includes('_') ? word(key) : key);
  const unit = unitText(entry?.unit) || fixed.unit || UNIT_BY_NAME.find(([pattern]) => pattern.test(name))?.[1] || null;
  return { key, name, unit };
}

// Channels named apart: where a fixed member named by its fixed name shares it with a channel the
// file names (the file's "GPS Speed", kept under "speed", and the fixed GPS speed), the fixed one says
// it is computed.
export function namedApart(channels) {
  const counts = new Map();
  for (const c of channels) counts.set(c.name.toLowerCase(), (counts.get(c.name.toLowerCase()) ?? 0) + 1);
  return channels.map((c) => (counts.get(c.name.toLowerCase()) > 1 && FIXED_CHANNELS[c.key]?.name === c.name
    ? { ...c, name: `${c.name} (computed)` } : c));
}
