// A session's measured weather (the cloud's record, as the library keeps a copy of it) as the rows
// the session screen shows, each with its unit. Pure functions, no DOM.

import { figure, word } from './format.js';

// The sources for which the figures are the weather service's hourly value at the track.
const SERVICE_SOURCES = new Set(['auto', 'retry', 'backfill']);

// Whether the figures are a person's correction rather than the weather service's.
export const correctedByHand = (w) => Boolean(w?.source) && !SERVICE_SOURCES.has(w.source);

const COMPASS = ['N', 'NE', 'E', 'SE', 'S', 'SW', 'W', 'NW'];

// "270° (W)": where the wind comes from.
export function windFrom(degrees) {
  if (!Number.isFinite(degrees)) return '';
  const turned = ((degrees % 360) + 360) % 360;
  return `${Math.round(turned)}° (${COMPASS[Math.round(turned / 45) % 8]})`;
}

// The track temperature: the measured one when there is one, else the estimate, saying which.
function trackTemperature(w) {
  if (Number.isFinite(w.track_temp_measured)) return `${figure(w.track_temp_measured, 1, '°C')} (measured)`;
  if (Number.isFinite(w.track_temp_estimate)) return `${figure(w.track_temp_estimate, 1, '°C')} (estimated)`;
  return '';
}

function wind(w) {
  const speed = figure(w.wind_speed, 1, 'km/h');
  const from = windFrom(w.wind_direction);
  if (speed && from) return `${speed} from ${from}`;
  return speed || (from ? `from ${from}` : '');
}

// [label, text, key] rows; a row whose value the record lacks is left out.
export function weatherRows(w) {
  const rows = [
    ['Conditions', w.weather_description ? word(w.weather_description) : '', 'conditions'],
    ['Air temperature', figure(w.ambient_temp, 1, '°C'), 'air'],
    ['Track temperature', trackTemperature(w), 'track'],
    ['Humidity', figure(w.humidity, 0, '%'), 'humidity'],
    ['Wind', wind(w), 'wind'],
    ['Air pressure', figure(w.barometric_pressure, 0, 'hPa'), 'pressure'],
    ['Cloud cover', figure(w.cloud_cover, 0, '%'), 'clouds'],
    ['Rain', figure(w.precipitation, 1, 'mm'), 'rain'],
    ['Track surface', w.track_condition ? word(w.track_condition) : '', 'surface'],
    ['Rubber on the track', w.rubber_level ? word(w.rubber_level) : '', 'rubber'],
    ['Source', SERVICE_SOURCES.has(w.source) ? 'The weather service\u2019s hourly value' : word(w.source), 'source'],
  ];
  return rows.filter(([, text]) => text);
}

// The correction form's fields: the record's member, its label and what it takes.
export const WEATHER_CORRECTIONS = [
  { key: 'ambient_temp', label: 'Air temperature (°C)', type: 'number' },
  { key: 'track_temp_measured', label: 'Track temperature (°C)', type: 'number' },
  { key: 'humidity', label: 'Humidity (%)', type: 'number' },
  { key: 'wind_speed', label: 'Wind (km/h)', type: 'number' },
  { key: 'track_condition', label: 'Track surface', type: 'choice', choices: ['dry', 'damp', 'wet', 'flooded'] },
];

// The correction to send: only what was filled in, numbers as numbers; null when nothing was.
export function weatherCorrection(values) {
  const body = {};
  for (const field of WEATHER_CORRECTIONS) {
    const text = String(values[field.key] ?? '').trim();
    if (text === '') continue;
    if (field.type === 'number') {
      const n = Number(text);
      if (!Number.isFinite(n)) throw new Error(`${field.label} must be a number.`);
      body[field.key] = n;
    } else {
      body[field.key] = text;
    }
  }
  return Object.keys(body).length ? body : null;
}
