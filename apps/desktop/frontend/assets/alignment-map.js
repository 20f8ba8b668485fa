// The map beside the video alignment: the session's GPS trace with its track's start/finish line and
// the place where the logger started, as the library knows them. The map's imagery is the one the
// program was started with; where it cannot be loaded the trace is drawn alone, on a plain ground.

import { invoke } from './bridge.js';
import { h } from './dom.js';
import { projectTrack } from './telemetry.js';
import { drawLabels, lineEnds } from './track-map.js';

const SVG = 'http://www.w3.org/2000/svg';
const MOST_POINTS = 1500;

// The imagery year the program was started with, asked once; null for none (any value that is not
// a whole year from 1000 to 9999 counts as none).
let imageryYear = null;
export function imagery() {
  imageryYear ??= invoke('map_imagery').then((a) => (Number.isInteger(a?.pnoa_year) && a.pnoa_year >= 1000
    && a.pnoa_year <= 9999 ? a.pnoa_year : null), () => null);
  return imageryYear;
}

// What the map says under it about its imagery.
export function imageryCaption(year) {
  return year === null ? 'No map imagery is set up on this computer: the trace is drawn alone.'
    : `The ${year} orthophoto cannot be loaded here: the trace is drawn alone.`;
}

const svg = (tag, attrs = {}, ...children) => {
  const element = document.createElementNS(SVG, tag);
  for (const [key, value] of Object.entries(attrs)) element.setAttribute(key, String(value));
  element.append(...children);
  return element;
};

function draw(facts, points) {
  const width = 360;
  const height = 240;
  const step = Math.max(1, Math.ceil(points.length / MOST_POINTS));
  const trace = points.filter((_, i) => i % step === 0);
  const line = facts.start_finish ? lineEnds(facts.start_finish.lat, facts.start_finish.lon, facts.start_finish.heading_deg,
    facts.start_finish.width_m ?? 12) : [];
  const start = facts.device_start ? [facts.device_start] : [];
  const all = [...trace, ...line, ...start];
  const picture = svg('svg', { class: 'track-map alignment-map-picture', viewBox: `0 0 ${width} ${height}`, role: 'img',
    'aria-label': 'Map of the session with the start/finish line' });
  picture.dataset.points = String(trace.length);
  if (all.length === 0) return picture;
  const projected = projectTrack(all, width, height, 16);
  const lap = projected.splice(0, trace.length);
  if (lap.length) picture.append(svg('polyline', { class: 'lap-line', points: lap.map((p) => `${p.x},${p.y}`).join(' ') }));
  // The labels go where neither the trace nor the start/finish line strikes them.
  const struck = lap.slice(1).map((p, i) => [lap[i], p]);
  const labels = [];
  if (line.length) {
    const [a, b] = projected.splice(0, 2);
    picture.append(svg('line', { class: 'map-line start-finish', x1: a.x, y1: a.y, x2: b.x, y2: b.y }));
    struck.push([a, b]);
    labels.push({ x: b.x, y: b.y, label: 'S/F', kind: 'start-finish' });
  }
  if (start.length) {
    const [p] = projected;
    picture.append(svg('circle', { class: 'corner', cx: p.x, cy: p.y, r: 4 }));
    labels.push({ x: p.x, y: p.y, label: 'Logger start', kind: 'corner' });
  }
  const sized = labels.map((l) => ({ ...l, width: labelWidth(l.label), height: LABEL_PIXELS + LABEL_DESCENT }));
  const left = drawLabels(sized, width, height, struck, {
    leader: (label, end) => picture.append(svg('line', { class: 'map-leader', x1: label.x, y1: label.y, x2: end.x, y2: end.y })),
    text: (label, at) => picture.append(svg('text', { class: `map-label ${label.kind}`, x: at.x, y: at.y - LABEL_DESCENT }, label.label)),
  });
  picture.dataset.unlabelled = left.join(', ');
  return picture;
}

// The labels' size in the map's own units, as its style sets them, and the room of their letters'
// tails below the line they are written on.
const LABEL_PIXELS = 12;
const LABEL_DESCENT = 3;
let measure = null;
function labelWidth(label) {
  measure ??= document.createElement('canvas').getContext('2d');
  measure.font = `${LABEL_PIXELS}px sans-serif`;
  return measure.measureText(label).width;
}

// The map of the session; `gpsTrack` gives the read of its GPS points (the page's own).
export function alignmentMap(sessionId, gpsTrack) {
  const root = h('figure', { class: 'alignment-map', id: 'alignment-map', dataset: { state: 'loading' } });
  Promise.all([invoke('alignment_map_facts', { sessionId }), gpsTrack().catch(() => null), imagery()])
    .then(([facts, track, year]) => {
      const picture = draw(facts, track?.points ?? []);
      const unlabelled = picture.dataset.unlabelled ? ` Without room on the map for their names: ${picture.dataset.unlabelled}.` : '';
      root.replaceChildren(picture, h('figcaption', { class: 'muted' },
        facts.track_name ? `${facts.track_name}. ` : 'No track. ', imageryCaption(year), unlabelled));
      root.dataset.state = 'ready';
    }, (error) => {
      root.replaceChildren(h('figcaption', { class: 'muted' }, String(error?.message ?? error)));
      root.dataset.state = 'refused';
    });
  return root;
}
