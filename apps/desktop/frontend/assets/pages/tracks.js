// Tracks: the tracks of the library with their facts, and one track's map (its fastest local lap,
// start/finish line, sector lines, corners and gates), its gates to add and remove, the
// correction of its start/finish line against an aligned video, and its GPS shift for an account
// that looks after the track in the cloud. The search asks the cloud's catalogue when signed in.

import { accountState } from '../account-gate.js';
import { accountLink, clearAnswer, refusalNotice, refusalParts, showRefusal } from '../account-link.js';
import { get, put, segment } from '../api.js';
import { invoke } from '../bridge.js';
import { answerOrNotice, h, notice } from '../dom.js';
import { count, dayText, figure, grouped, lapTime, word } from '../format.js';
import { routeHash } from '../route.js';
import { projectTrack } from '../telemetry.js';
import { headingAt, lineEnds } from '../track-map.js';
import { HOW_A_TRACK_COMES } from '../words.js';

const SVG = 'http://www.w3.org/2000/svg';
const ROTATIONS = [0, 90, 180, 270];

export async function render(root, route) {
  const list = h('section', { class: 'track-list', id: 'track-list', 'aria-label': 'Tracks' });
  const detail = h('section', { class: 'track-detail', id: 'track-detail', 'aria-label': 'Track' });
  const search = h('input', { type: 'search', id: 'track-search', placeholder: 'Find a track', 'aria-label': 'Find a track',
    oninput: () => showSearch(found, search.value) });
  const found = h('ul', { class: 'track-hits', id: 'track-hits' });
  // Signed out, the search finds only the tracks the library knows: it says so before the typing.
  const { signedIn } = await accountState();
  const reach = signedIn ? null : h('span', { class: 'why-off', id: 'track-search-reach' },
    'Signed out, this finds only the tracks this computer knows; signed in, every track of the cloud. ', accountLink());
  root.append(h('header', { class: 'page-head' }, h('h1', {}, 'Tracks'), h('div', { class: 'actions' }, search, reach)),
    found, ...(route.id ? [detail] : []), list);
  await Promise.all([showTrackList(list, route.id), route.id ? showTrack(detail, route.id) : null]);
}

const trackLink = (t) => h('a', { href: routeHash('tracks', t.id) }, t.name);
const place = (t) => [t.city, t.country].filter(Boolean).join(', ');

// The known tracks whose name holds the typed text (the back end finds nothing below two characters):
// the cloud's catalogue when this computer is signed in, else the tracks the library knows. Only
// the answer to the latest text is shown.
let searched = 0;
async function showSearch(root, text) {
  const ticket = ++searched;
  const wanted = text.trim();
  if (wanted.length < 2) {
    root.replaceChildren();
    delete root.dataset.state;
    return;
  }
  root.dataset.state = 'searching';
  let hits;
  try {
    hits = await get('/tracks', new URLSearchParams({ q: wanted }).toString());
  } catch (error) {
    hits = error;
  }
  if (ticket !== searched) return;
  if (hits instanceof Error) root.replaceChildren(h('li', {}, notice(hits.message)));
  else if (!hits.length) root.replaceChildren(h('li', { class: 'empty' }, 'No track found.'));
  else root.replaceChildren(...hits.map((t) => h('li', { dataset: { track: t.id } }, trackLink(t), ` ${place(t)}`)));
  root.dataset.state = 'ready';
}

// The tracks driven here with their sessions and best laps, the other known tracks, and how many
// sessions have no track yet.
async function showTrackList(root, chosen) {
  const head = h('h2', {}, 'Your tracks');
  const mine = await answerOrNotice(root, () => get('/tracks/mine'), head);
  if (mine === undefined) return;
  const known = await get('/tracks/known').catch(() => []);
  const others = known.filter((k) => !mine.some((m) => m.id === k.id));
  const parts = [head, mine.length ? h('table', { class: 'tracks' },
    h('thead', {}, h('tr', {}, ['Track', 'Place', 'Sessions', 'Best lap', 'Last visit'].map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, mine.map((t) => h('tr', { dataset: { track: t.id }, class: t.id === chosen ? 'chosen' : null },
      h('td', {}, trackLink(t)),
      h('td', {}, place(t)),
      h('td', { class: 'num' }, grouped(t.session_count)),
      h('td', { class: 'num time' }, lapTime(t.best_lap_ms)),
      h('td', {}, dayText(t.last_visited) ?? t.last_visited)))))
    : h('p', { class: 'empty' }, 'No session in the library is on a track yet.'),
  others.length ? h('details', { class: 'known-tracks' }, h('summary', {}, count(others.length, 'other known track')),
    h('ul', {}, others.map((t) => h('li', {}, trackLink(t), t.city ? ` ${t.city}` : '')))) : null,
  await unassignedNote()];
  root.replaceChildren(...parts.filter(Boolean));
}

// How many sessions have no track, and how one gets one.
async function unassignedNote() {
  const answer = await get('/sessions', 'track_unassigned=true&per_page=1').catch(() => null);
  const total = answer?.pagination?.total ?? 0;
  if (!total) return null;
  return h('p', { class: 'notice info', id: 'no-track' }, `${count(total, 'session')} without a track. ${HOW_A_TRACK_COMES}`);
}

// One track: its facts, its map and the parts drawn on it.
async function showTrack(root, id) {
  const path = `/tracks/${segment(id)}`;
  const info = await answerOrNotice(root, () => get(`${path}/info`), h('h2', {}, 'Track'));
  if (info === undefined) return;
  const [trace, corners, sectors, fallbackSectors, prefs, session] = await Promise.all([
    get(`${path}/trace`).catch(() => null), get(`${path}/corners`).catch(() => []),
    get(`${path}/sectors`).catch(() => null), get(`${path}/sectors/default`).catch(() => null),
    get(`${path}/view-prefs`).catch(() => ({ rotation_deg: null })),
    get('/sessions', `track_id=${segment(info.track.id)}&per_page=1`).then((a) => a.sessions?.[0] ?? null, () => null)]);
  const state = { info, trace: trace?.points ?? [], corners: corners ?? [], sectors: sectors ?? fallbackSectors,
    gates: [], rotation: prefs.rotation_deg ?? 0, session, marker: null };
  const map = h('div', { class: 'track-map-box' });
  const gates = h('section', { class: 'gates', id: 'gates', 'aria-label': 'Gates' });
  const shift = h('section', { class: 'gps-shift', id: 'gps-shift', 'aria-label': 'GPS shift' });
  const redraw = () => map.replaceChildren(trackMap(state));
  root.replaceChildren(h('h2', {}, info.track.name), h('div', { class: 'panels' },
    h('div', {}, map, rotationChoice(path, state, redraw)), trackFacts(info.track, state)),
  gates, cornerList(state.corners), sectorList(state.sectors), lineCorrection(info), shift);
  await Promise.all([showGates(gates, state, redraw), showGpsShift(shift, info.track)]);
  redraw();
}

function fact(label, value, key) {
  if (value === null || value === undefined || value === '') return [];
  return [h('dt', {}, label), h('dd', { dataset: { fact: key } }, value)];
}

function trackFacts(t, state) {
  const line = t.start_finish_lat === null ? 'Not known'
    : `${t.start_finish_lat.toFixed(6)}, ${t.start_finish_lon.toFixed(6)}; heading ${figure(t.start_finish_heading_deg, 0, '°')}`
      + `, ${figure(t.start_finish_width_m, 0, 'm')} wide${t.start_finish_source ? ` (${word(t.start_finish_source)})` : ''}`;
  const shift = t.gps_shift_lat || t.gps_shift_lon ? `${figure(t.gps_shift_lat, 6)}, ${figure(t.gps_shift_lon, 6)}` : '';
  return h('dl', { class: 'facts track-facts' },
    fact('Name', t.name, 'name'),
    fact('Short name', t.short_name, 'short-name'),
    fact('Place', place(t), 'place'),
    fact('Length', figure(t.track_length_m, 0, 'm'), 'length'),
    fact('Position', `${t.lat.toFixed(6)}, ${t.lon.toFixed(6)}`, 'position'),
    fact('Start/finish line', line, 'start-finish'),
    fact('GPS shift', shift, 'gps-shift'),
    fact('Map', state.trace.length ? 'The fastest valid lap driven here' : 'No valid lap with GPS driven here yet', 'map-lap'),
    fact('Corners', String(state.corners.length), 'corners'),
    fact('Sectors', state.sectors ? String(state.sectors.sector_count) : 'None', 'sectors'));
}

const svg = (tag, attrs = {}, ...children) => {
  const element = document.createElementNS(SVG, tag);
  for (const [key, value] of Object.entries(attrs)) if (value !== null && value !== undefined) element.setAttribute(key, String(value));
  element.append(...children.filter(Boolean));
  return element;
};

// The map: the lap as a line, the start/finish line, sector lines, corners and gates, turned by the
// track's chosen rotation. Lines and points share one projection, so all of them fit the frame.
function trackMap(state) {
  const width = 560;
  const height = 400;
  const t = state.info.track;
  const lines = [];
  if (t.start_finish_lat !== null && t.start_finish_heading_deg !== null) {
    lines.push({ kind: 'start-finish', label: 'S/F', ends: lineEnds(t.start_finish_lat, t.start_finish_lon,
      t.start_finish_heading_deg, t.start_finish_width_m ?? 12) });
  }
  for (const [i, b] of (state.sectors?.boundaries ?? []).entries()) {
    lines.push({ kind: 'sector', label: `S${i + 1}`, ends: lineEnds(b.lat, b.lon, b.heading, 12) });
  }
  for (const g of state.gates) lines.push({ kind: 'gate', label: g.name, ends: lineEnds(g.lat, g.lon, g.heading_deg, g.width_m) });
  if (state.marker) lines.push({ kind: 'marker', label: '', ends: lineEnds(state.marker.lat, state.marker.lon, state.marker.heading, state.marker.width) });
  const corners = state.corners.map((c) => ({ lat: c.gps_lat, lon: c.gps_lon, label: c.name || `T${c.corner_number}` }));
  const all = [...state.trace, ...lines.flatMap((l) => l.ends), ...corners];
  const picture = svg('svg', { class: 'track-map', id: 'track-map', viewBox: `0 0 ${width} ${height}`, role: 'img',
    'aria-label': 'Track map with the start/finish line and gates' });
  picture.dataset.points = String(state.trace.length);
  picture.dataset.gates = String(state.gates.length);
  if (all.length === 0) {
    picture.append(svg('text', { x: width / 2, y: height / 2, 'text-anchor': 'middle', class: 'map-empty' },
      'No GPS lap on this track yet'));
    return picture;
  }
  const projected = projectTrack(all, width, height, 24);
  const take = (n) => projected.splice(0, n);
  const lap = take(state.trace.length);
  const group = svg('g', { transform: `rotate(${state.rotation} ${width / 2} ${height / 2})` });
  if (lap.length) group.append(svg('polyline', { class: 'lap-line', points: lap.map((p) => `${p.x},${p.y}`).join(' ') }));
  for (const line of lines) {
    const [a, b] = take(2);
    group.append(svg('line', { class: `map-line ${line.kind}`, x1: a.x, y1: a.y, x2: b.x, y2: b.y }));
    if (line.label) group.append(svg('text', { class: `map-label ${line.kind}`, x: b.x + 4, y: b.y - 4 }, line.label));
  }
  for (const [i, p] of take(corners.length).entries()) {
    group.append(svg('circle', { class: 'corner', cx: p.x, cy: p.y, r: 4 }),
      svg('text', { class: 'map-label corner', x: p.x + 6, y: p.y + 4 }, corners[i].label));
  }
  picture.append(group);
  return picture;
}

// The view's rotation, kept for the track.
function rotationChoice(path, state, redraw) {
  const answer = h('span', { class: 'answer', role: 'status' });
  const choice = h('select', { id: 'map-rotation', 'aria-label': 'Map rotation', onchange: async () => {
    answer.className = 'answer';
    try {
      const saved = await put(`${path}/view-prefs`, { rotation_deg: Number(choice.value) });
      state.rotation = saved.rotation_deg ?? 0;
      redraw();
    } catch (error) {
      answer.className = 'answer error';
      answer.textContent = error.message;
    }
  } }, ROTATIONS.map((r) => h('option', { value: r, selected: r === state.rotation }, `${r}°`)));
  return h('label', { class: 'map-rotation' }, 'Turn the map ', choice, answer);
}

// The track's gates, each removable, and a form that places a new gate on the lap.
async function showGates(root, state, redraw) {
  const head = h('h3', {}, 'Gates');
  if (state.session) {
    try {
      state.gates = (await invoke('gate_options', { trackId: state.session.track_id ?? state.info.track.id,
        sessionId: state.session.id })).drawn;
    } catch (error) {
      root.replaceChildren(head, notice(String(error)));
      return;
    }
  }
  const again = async () => { await showGates(root, state, redraw); redraw(); };
  const rows = state.gates.map((g) => h('tr', { dataset: { gate: g.id } },
    h('td', {}, g.name),
    h('td', { class: 'num' }, `${g.lat.toFixed(6)}, ${g.lon.toFixed(6)}`),
    h('td', { class: 'num' }, figure(g.heading_deg, 0, '°')),
    h('td', { class: 'num' }, figure(g.width_m, 0, 'm')),
    h('td', {}, h('button', { type: 'button', onclick: async (e) => {
      try {
        await invoke('delete_gate', { id: g.id });
        await again();
      } catch (error) {
        e.target.replaceWith(notice(String(error)));
      }
    } }, 'Remove'))));
  root.replaceChildren(head,
    rows.length ? h('table', { class: 'gates-table' },
      h('thead', {}, h('tr', {}, ['Name', 'Position', 'Direction', 'Width', ''].map((t) => h('th', { scope: 'col' }, t)))),
      h('tbody', {}, rows))
      : h('p', { class: 'empty' }, state.session ? 'No gates on this track yet.'
        : 'Gates show once a session in the library is on this track.'),
    gateForm(state, redraw, again));
}

function gateForm(state, redraw, saved) {
  const number = (label, props) => h('input', { type: 'number', step: 'any', required: true, 'aria-label': label, ...props });
  const name = h('input', { type: 'text', name: 'gate-name', required: true, placeholder: 'Gate name', 'aria-label': 'Gate name' });
  const lat = number('Latitude', { name: 'gate-lat', min: -90, max: 90 });
  const lon = number('Longitude', { name: 'gate-lon', min: -180, max: 180 });
  const heading = number('Direction in degrees', { name: 'gate-heading', min: 0, max: 359.9 });
  const width = number('Width in metres', { name: 'gate-width', min: 1, max: 200, value: 12 });
  const answer = h('span', { class: 'answer', role: 'status' });
  const showMarker = () => {
    state.marker = [lat, lon, heading, width].every((i) => i.value !== '')
      ? { lat: Number(lat.value), lon: Number(lon.value), heading: Number(heading.value), width: Number(width.value) } : null;
    redraw();
  };
  // A place on the map's lap puts the gate there, square to the driving direction.
  const placeAt = (i) => {
    lat.value = state.trace[i].lat.toFixed(7);
    lon.value = state.trace[i].lon.toFixed(7);
    heading.value = headingAt(state.trace, i).toFixed(1);
  };
  const along = state.trace.length > 2 ? h('input', { type: 'range', name: 'gate-along', min: 0, max: state.trace.length - 1,
    value: Math.floor(state.trace.length / 2), 'aria-label': 'Place along the lap', oninput: () => {
      placeAt(Number(along.value));
      showMarker();
    } }) : null;
  for (const input of [lat, lon, heading, width]) input.addEventListener('input', showMarker);
  if (along) placeAt(Number(along.value));
  return h('form', { class: 'add gate-form', onsubmit: async (e) => {
    e.preventDefault();
    answer.className = 'answer';
    answer.textContent = '';
    try {
      await invoke('save_gate', { gate: { track_id: state.info.track.id, name: name.value, lat: Number(lat.value),
        lon: Number(lon.value), heading_deg: Number(heading.value), width_m: Number(width.value) } });
      state.marker = null;
      await saved();
    } catch (error) {
      answer.className = 'answer error';
      answer.textContent = String(error);
    }
  } }, name, along ? h('label', {}, 'Place ', along) : null, lat, lon, heading, width,
  h('button', { type: 'submit' }, 'Add gate'), answer);
}

// Why the GPS shift cannot be changed from here, by the back end's word.
const GPS_SHIFT_REFUSALS = {
  signed_out: 'Sign in with an account that looks after this track in the cloud to change its GPS shift.',
  not_admin: 'Only an account that looks after this track in the cloud can change its GPS shift.',
  offline: 'The cloud cannot be reached just now; the GPS shift can be changed once it can.',
  not_found: 'The cloud does not know this track, so its GPS shift cannot be changed from here.',
  unavailable: 'The GPS shift cannot be changed just now. Try again later.',
};

// The track's GPS shift (degrees north and east, at most 0.01 each way), set or cleared in the
// cloud by an account that may; others are told why not.
async function showGpsShift(root, track) {
  const head = h('h3', {}, 'GPS shift');
  let capability;
  try {
    capability = await invoke('track_gps_capability', { trackId: track.id });
  } catch (error) {
    root.replaceChildren(head, refusalNotice(String(error)));
    return;
  }
  root.dataset.capability = capability;
  if (capability !== 'available') {
    root.replaceChildren(head, h('p', { class: 'muted' },
      ...refusalParts(GPS_SHIFT_REFUSALS[capability] ?? GPS_SHIFT_REFUSALS.unavailable)));
    return;
  }
  const offset = (label, name, value) => h('input', { type: 'number', step: 'any', min: -0.01, max: 0.01, required: true,
    name, 'aria-label': label, value: value ?? 0 });
  const lat = offset('Shift north in degrees', 'shift-lat', track.gps_shift_lat);
  const lon = offset('Shift east in degrees', 'shift-lon', track.gps_shift_lon);
  const answer = h('span', { class: 'answer', role: 'status' });
  const save = async (shift) => {
    clearAnswer(answer);
    try {
      const saved = await invoke('save_track_gps_shift', { trackId: track.id, shift });
      lat.value = saved.gps_shift_lat ?? 0;
      lon.value = saved.gps_shift_lon ?? 0;
      answer.textContent = shift ? 'Saved in the cloud' : 'Cleared in the cloud';
    } catch (error) {
      showRefusal(answer, error);
    }
  };
  root.replaceChildren(head, h('form', { class: 'add gps-shift-form', onsubmit: (e) => {
    e.preventDefault();
    save({ lat: Number(lat.value), lon: Number(lon.value) });
  } }, h('label', {}, 'North (\u00b0) ', lat), h('label', {}, 'East (\u00b0) ', lon), h('button', { type: 'submit' }, 'Save shift'),
  h('button', { type: 'button', class: 'quiet', onclick: () => save(null) }, 'Clear shift'), answer));
}

function cornerList(corners) {
  return h('section', { class: 'corners', id: 'corners', 'aria-label': 'Corners' }, h('h3', {}, 'Corners'),
    corners.length ? h('ol', { class: 'corner-list' }, corners.map((c) => h('li', { value: c.corner_number },
      c.name || `Turn ${c.corner_number}`)))
      : h('p', { class: 'empty' }, 'No corners are known for this track.'));
}

function sectorList(definition) {
  const root = h('section', { class: 'sectors', id: 'sectors', 'aria-label': 'Sectors' }, h('h3', {}, 'Sectors'));
  if (!definition) {
    root.append(h('p', { class: 'empty' }, 'No sectors are defined for this track; laps are timed from start to finish.'));
    return root;
  }
  const names = definition.sector_names?.length ? definition.sector_names
    : Array.from({ length: definition.sector_count }, (_, i) => `Sector ${i + 1}`);
  root.append(h('p', {}, `${definition.name || 'Sectors'}: ${count(definition.sector_count, 'sector')}`
    + `${definition.is_default ? ' (the track\'s default)' : ''}`), h('ol', {}, names.map((n) => h('li', {}, n))));
  return root;
}

// The start/finish line is corrected against a video aligned to a session here: the sessions that
// have one, each with its stored draft, its preview and its proposal.
function lineCorrection(info) {
  const root = h('section', { class: 'line-correction', id: 'line-correction', 'aria-label': 'Start/finish line correction' },
    h('h3', {}, 'Start/finish line correction'));
  const targets = info.correction_targets ?? [];
  if (!targets.length) {
    root.append(h('p', { class: 'empty' }, 'The start/finish line is corrected against a video of a session on this '
      + 'track. No session here has a video aligned to it yet.'));
    return root;
  }
  root.append(h('ul', { class: 'correction-targets' }, targets.map((target) => {
    const panel = h('div', { class: 'correction' });
    return h('li', { dataset: { session: target.session_id } },
      h('span', {}, `${target.session_name} (${target.session_date})`, target.pilot ? `, ${target.pilot}` : '',
        `: ${target.recording_label ?? target.camera_model ?? 'video'}`),
      h('button', { type: 'button', onclick: () => showCorrection(panel, target) }, 'Open'), panel);
  })));
  return root;
}

async function showCorrection(root, target) {
  const ids = { recordingId: target.recording_id, sessionId: target.session_id };
  let correction;
  try {
    correction = await invoke('get_line_correction', ids);
  } catch (error) {
    root.replaceChildren(notice(String(error)));
    return;
  }
  const { draft } = correction;
  let preview = correction.preview;
  const shown = h('div', {}, previewText(preview));
  const rotation = h('input', { type: 'number', step: 0.5, min: -30, max: 30, value: draft.rotation_deg ?? 0,
    'aria-label': 'Turn the line (degrees)' });
  const answer = h('span', { class: 'answer', role: 'status' });
  const current = () => ({ ...draft, rotation_deg: Number(rotation.value) });
  const act = (label, run) => h('button', { type: 'button', onclick: async () => {
    answer.className = 'answer';
    try {
      answer.textContent = await run();
    } catch (error) {
      answer.className = 'answer error';
      answer.textContent = String(error);
    }
  } }, label);
  root.replaceChildren(
    h('p', {}, `${count(draft.landmarks.length, 'landmark')} and ${count(draft.line_marks.length, 'line crossing')} marked.`),
    shown, proposalText(correction.proposal),
    h('div', { class: 'add' }, h('label', {}, 'Turn the line ', rotation, ' °'),
      act('Preview', async () => {
        preview = await invoke('preview_line_correction', { ...ids, draft: current() });
        shown.replaceChildren(previewText(preview));
        return 'Preview updated';
      }),
      act('Save draft', async () => {
        await invoke('save_line_correction', { ...ids, draft: current() });
        return 'Draft saved';
      }),
      act('Submit', async () => {
        const receipt = await invoke('submit_line_correction', { ...ids, draft: current(), expectedPreview: preview });
        return receipt.state === 'awaiting_sign_in'
          ? 'Kept on this computer: it is sent once this computer is signed in to a cloud account.'
          : 'Submitted; it is being sent.';
      }), answer));
}

function previewText(preview) {
  const m = preview.measurement;
  return h('p', { class: 'preview' }, m?.line
    ? `Measured line: ${m.line.lat.toFixed(6)}, ${m.line.lon.toFixed(6)}; heading ${figure(m.line.heading_deg, 0, '°')}.`
    : preview.line_error ?? preview.sync_error ?? 'No line measured yet.');
}

const PROPOSAL_STATES = {
  awaiting_sign_in: 'Kept on this computer until it is signed in to a cloud account.',
  pending: 'Waiting to be sent.',
  submitted: 'Sent.',
  failed: 'Could not be sent',
};

function proposalText(proposal) {
  if (!proposal) return null;
  return h('p', { class: 'proposal' }, `Last proposal: ${PROPOSAL_STATES[proposal.state] ?? word(proposal.state)}`
    + `${proposal.error ? `: ${proposal.error}` : ''}`);
}
