// The figures of a session the library works out: each lap's figures (speeds, engine speed range,
// temperatures, throttle share, distance, largest accelerations), the sector times of every lap and
// the session's peaks, with the video the library holds for it. Rows are built by pure functions.

import { get, segment } from './api.js';
import { h, notice } from './dom.js';
import { facts } from './facts.js';
import { figure } from './format.js';

// "60–11800 rpm", "58.2–71.0 °C", or one end when the other is missing or both read the same.
export function range(low, high, decimals, unit) {
  const a = figure(low, decimals);
  const b = figure(high, decimals);
  if (a && b && a !== b) return `${a}\u2013${b} ${unit}`;
  if (a && b) return `${a} ${unit}`;
  return a || b ? `${a || b} ${unit}` : '';
}

// The columns of the lap figures table: heading and the cell text of one lap's stats.
export const LAP_FIGURES = [
  ['Top speed', (s) => figure(s.top_speed_kmh, 1, 'km/h')],
  ['Average speed', (s) => figure(s.avg_speed_kmh, 1, 'km/h')],
  ['Engine speed', (s) => range(s.min_rpm, s.max_rpm, 0, 'rpm')],
  ['Water', (s) => range(s.min_water_temp, s.max_water_temp, 1, '°C')],
  ['Exhaust', (s) => range(s.min_egt, s.max_egt, 0, '°C')],
  ['Full throttle', (s) => figure(s.full_throttle_pct, 0, '%')],
  ['Distance', (s) => figure(s.distance_meters, 0, 'm')],
  ['Lateral', (s) => figure(s.max_lateral_g, 2, 'g')],
  ['Braking', (s) => figure(s.max_braking_g, 2, 'g')],
];

// Figures as wide as a lap's figures read: each column of the lap figures keeps the room of its
// cell for them from its first frame, so that the figures arriving move no heading.
const WIDEST_FIGURES = { top_speed_kmh: 188.8, avg_speed_kmh: 188.8, min_rpm: 10888, max_rpm: 18888, min_water_temp: 108.8,
  max_water_temp: 188.8, min_egt: 888, max_egt: 988, full_throttle_pct: 100, distance_meters: 8888, max_lateral_g: 8.88,
  max_braking_g: 8.88 };

// The session's peaks as [label, text, key] rows. The library takes the engine speed and
// temperature ranges between the 2nd and the 98th percentile of the session's samples, so that a
// single spike does not set them.
export function peakRows(p) {
  const rows = [
    ['Racing laps', String(p.racing_lap_count ?? ''), 'racing-laps'],
    ['Top speed', figure(p.speed_max, 1, 'km/h'), 'speed'],
    ['Engine speed (2nd to 98th percentile)', range(p.rpm_min, p.rpm_max, 0, 'rpm'), 'rpm'],
    ['Water temperature (2nd to 98th percentile)', range(p.water_min, p.water_max, 1, '°C'), 'water'],
    ['Exhaust temperature (2nd to 98th percentile)', range(p.egt_min, p.egt_max, 0, '°C'), 'egt'],
  ];
  if (p.acceleration_measured) {
    rows.push(['Largest lateral acceleration', figure(p.lateral_g_max, 2, 'g'), 'lateral'],
      // The library gives braking as the most negative longitudinal acceleration; it reads as a
      // deceleration, without its sign, as the lap figures' Braking does.
      ['Hardest braking', figure(Math.abs(p.braking_g_min ?? NaN), 2, 'g'), 'braking']);
  } else {
    rows.push(['Accelerations', 'Not measured in this session', 'accelerations']);
  }
  return rows;
}

// Sector times by lap id from the sectors answer, and the quickest time of each sector.
export function sectorTable(answer) {
  const byLap = new Map();
  const best = [];
  for (const lap of answer?.laps ?? []) {
    const times = lap.sectors ?? [];
    byLap.set(lap.lap_id, times);
    for (const s of times) {
      const i = s.sector_number - 1;
      if (Number.isFinite(s.time_ms) && (best[i] === undefined || s.time_ms < best[i])) best[i] = s.time_ms;
    }
  }
  return { count: answer?.sector_count ?? 0, byLap, best };
}

// The stats of every lap, by lap id; a lap the back end refuses is left out.
export async function lapStats(laps) {
  const answers = await Promise.all(laps.map((lap) => get(`/laps/${segment(lap.id)}/stats`).catch(() => null)));
  return new Map(answers.filter(Boolean).map((s) => [s.lap_id, s]));
}

// The table of every lap's figures; before they are read (`stats` null), its rows stand empty in
// their places, and a lap the back end gave no figures for keeps its row with dashes.
export function lapFiguresTable(laps, stats) {
  const root = h('section', { class: 'lap-figures', id: stats ? 'lap-figures' : 'lap-figures-pending', 'aria-label': 'Lap figures' },
    h('h2', {}, 'Lap figures'));
  if (stats?.size === 0 || laps.length === 0) {
    root.append(h('p', { class: 'empty' }, 'No figures for the laps of this session.'));
    return root;
  }
  root.append(h('table', { class: 'laps-table' },
    h('thead', {}, h('tr', {}, h('th', { scope: 'col' }, 'Lap'),
      LAP_FIGURES.map(([head, cell]) => h('th', { scope: 'col', dataset: { room: cell(WIDEST_FIGURES) } }, head)))),
    h('tbody', {}, laps.map((lap) => h('tr', { dataset: { lap: lap.lap_number } },
      h('td', { class: 'num' }, String(lap.lap_number)),
      LAP_FIGURES.map(([, cell]) => h('td', { class: 'num' }, stats ? (stats.has(lap.id) && cell(stats.get(lap.id))) || '\u2014' : '\u00a0')))))));
  return root;
}

// The session's peaks; given the panel already shown, its peaks are read and shown again in it.
export function peaksPanel(sessionId, root = h('section', { class: 'peaks', id: 'session-peaks', 'aria-label': 'Session peaks' },
  h('h2', {}, 'Peaks'))) {
  const show = (...parts) => root.replaceChildren(h('h2', {}, 'Peaks'), ...parts);
  get(`/sessions/${segment(sessionId)}/peaks`).then((p) => show(facts(peakRows(p))), (error) => show(notice(error)));
  return root;
}

// What the library holds of the session's confirmed video: its picture, files and sync points;
// nothing when it holds none.
export function videoFacts(sessionId) {
  const root = h('section', { class: 'video-facts', id: 'video-facts', 'aria-label': 'Video facts' });
  get(`/sessions/${segment(sessionId)}/video`).then((v) => {
    const chapters = v.local_chapters ?? [];
    const length = chapters.reduce((sum, c) => sum + (c.duration_s ?? 0), 0);
    root.append(facts([
      ['Picture', v.local_width && v.local_height ? `${v.local_width}\u00d7${v.local_height}` : '', 'picture'],
      ['Frame rate', figure(v.local_frame_rate, 2, 'frames/s'), 'frame-rate'],
      ['Files', `${chapters.length} (${figure(length, 0, 's')})`, 'files'],
      ['Sync points', String((v.anchors ?? []).length), 'sync-points'],
    ]));
  }, (error) => {
    // No confirmed video here is said by the video panel beside it; only another refusal is shown.
    if (error.status !== 404) root.append(h('p', { class: 'muted', dataset: { fact: 'video' } }, error.message));
  });
  return root;
}
