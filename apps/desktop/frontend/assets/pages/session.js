// One session: its detail, edits, laps with the best lap marked, the telemetry chart of chosen
// channels for chosen laps, the GPS track coloured by speed, and its setup. Chosen laps, channels
// and the chart's axis are kept in the address, so a reload shows the same chart.

import { accountState } from '../account-gate.js';
import { accountLink } from '../account-link.js';
import { FAILED_UPLOAD_RETRY, failedUploadText } from '../account-words.js';
import { get, patch, put, readInWorker, readsAfter, segment } from '../api.js';
import { analysisPanel } from '../analysis.js';
import { channelMatches, channelTitle, groupChannels, namedApart, namedChannel, openingChannel, openingLap } from '../chart-choice.js';
import { interactiveChart, lapColour, legend, sizedCanvas } from '../chart.js';
import { deletedDriverBadge, driverDeletions } from '../deleted-drivers.js';
import { driverChoice } from '../driver-choice.js';
import { answerOrNotice, h, notice, offUntilAnswered, select } from '../dom.js';
import { deltaTime, duration, figure, lapTime, sessionSeconds, sessionWhen, word } from '../format.js';
import { sessionTitle } from '../listing.js';
import { numberList, routeHash, textList } from '../route.js';
import { channelKeys, chartStep, extent, holdsLaps, lapPositions, lapSeries, lapsWindow, lapTimes, nearestIndex, projectTrack, speedColour, telemetryColumns,
  trackProjection } from '../telemetry.js';
import { lapFiguresTable, lapStats, peaksPanel, sectorTable, videoFacts } from '../session-figures.js';
import { setupPanel } from '../session-setup.js';
import { trackChoices } from './library.js';
import { videoPanel } from '../session-video.js';
import { weatherPanel } from '../session-weather.js';
import { drawLabels, screenLine } from '../track-map.js';
import { cursorAtTime, traceValue } from '../video-sync.js';
import { KART_CLASSES, kartClassName, LAP_ROLES, lapValidityText, SESSION_TYPES, uncertainReasonText } from '../words.js';

export async function render(root, route) {
  const id = route.id;
  const listed = get(`/sessions/${segment(id)}/channels`).catch(() => []);
  const detailRead = get(`/sessions/${segment(id)}`);
  // Asked beside the detail, so that the page's first frame does not wait for it behind the chart's read.
  const accountRead = accountState();
  let detail;
  try {
    detail = await detailRead;
  } catch (error) {
    root.append(head('Session'), notice(error));
    return;
  }
  const chosenLaps = numberList(route.params.laps);
  const view = {
    laps: chosenLaps.length ? chosenLaps : [openingLap(detail.laps)].filter((n) => n !== undefined),
    channels: textList(route.params.channels),
    axis: route.params.axis === 'distance' ? 'distance' : 'time',
  };
  // The chart's read is asked for first, and the other panels' reads wait until the first chart is
  // drawn; the video's are the shell's and start at once (see videoPanel).
  const chartReads = chartAnswers(id, detail, view.laps, listed);
  readsAfter(chartReads.firstChart);
  // The chart and the track stand in their rooms from the first frame, drawn once their reads come.
  const chart = h('section', { class: 'chart-panel', id: 'telemetry', 'aria-label': 'Telemetry' },
    chartRoom(Math.max(view.channels.length, 1), view.axis));
  const track = h('section', { class: 'track-panel', id: 'gps-track', 'aria-label': 'GPS track' }, trackRoom());
  const compare = h('div', { class: 'compare-link' });
  // The instant under the mouse on a chart (or shown by the playing video, `from` 'video'), marked
  // on every chart, on the track and in the video. While the mouse is on a chart the cursor is
  // its: a playing video does not pull it away from the mouse.
  const cursor = { listeners: [], at: null, held: false, move(x, from = 'chart') {
    if (from === 'chart') this.held = x !== null;
    else if (this.held) return;
    this.at = x;
    for (const listener of this.listeners) listener(x, from);
  } };
  // The track goes under the chart, beside the video and its alignment; a session without a video
  // has it beside the chart instead, so that neither column runs on alone. The session's detail
  // says which, so that the track stands in its column from the first frame.
  const offered = detail.video_offered === true;
  const main = h('div', { class: 'main-panels' }, chart, offered ? track : null);
  // The session's GPS points, read once for the track and the video's map.
  let trackRead = null;
  const gpsTrack = () => (trackRead ??= get(`/sessions/${segment(id)}/gps-track`));
  const video = videoPanel(id, cursor, {
    timeAt: (x) => view.timeAt?.(x) ?? null,
    placeAt: (t) => view.placeAt?.(t) ?? null,
  }, offered, detail.time_zone ?? null, gpsTrack);
  const side = h('div', { class: 'side-panels' }, video, videoFacts(id), offered ? null : track);
  const account = await accountRead;
  const redraws = [() => compareLink(compare, detail, view, account)];
  // A change of laps, channels or axis redraws in place and is kept in the address for a reload.
  const changed = () => {
    history.replaceState(null, '', routeHash('session', id, { ...route.params, laps: view.laps.join(','),
      channels: view.channels.join(','), axis: view.axis === 'time' ? '' : view.axis }));
    for (const redraw of redraws) redraw();
  };

  // The facts are read again after each save, so that they show what the back end kept.
  // The account's kart profiles, read once: the edit form offers them and the facts name the one chosen.
  const kartProfiles = get('/kart-profiles').catch(() => []);
  let sessionFacts = facts(detail, kartProfiles);
  const refreshFacts = async () => {
    try {
      const fresh = facts(await get(`/sessions/${segment(id)}`), kartProfiles);
      sessionFacts.replaceWith(fresh);
      sessionFacts = fresh;
    } catch {
      // The save stands; the facts shown stay as they were until the page is opened again.
    }
  };
  const figures = h('div', { class: 'lap-figures-box' }, lapFiguresTable(detail.laps, null));
  const stats = lapStats(detail.laps);
  const peaks = peaksPanel(id);
  // The roles decide the best lap and what is measured against it: after a lap's role changed, the
  // laps with their gaps and sectors, the theoretical best, the figures, the peaks and the chart are
  // read and drawn again.
  const rolesChanged = async () => {
    let fresh;
    try {
      fresh = await get(`/sessions/${segment(id)}`);
    } catch {
      return;  // the role is saved; the page shows the laps as they were until it is opened again
    }
    Object.assign(detail, { laps: fresh.laps, best_lap_id: fresh.best_lap_id, best_lap_note: fresh.best_lap_note, best_sectors: fresh.best_sectors });
    const freshStats = lapStats(detail.laps);
    peaksPanel(id, peaks);
    changed();
    await Promise.all([laps.redraw(freshStats),
      freshStats.then((byLap) => figures.replaceChildren(lapFiguresTable(detail.laps, byLap)))]);
  };
  const laps = lapsTable(detail, view, changed, compare, stats, rolesChanged, account);
  root.append(
    head(sessionHeading(detail), detail.label ? sessionTitle(detail) : '', detail.archived),
    ...[uploadFailure(detail)].filter(Boolean),
    sessionFacts,
    edits(detail, refreshFacts, kartProfiles),
    laps.element,
    figures,
    h('div', { class: 'panels' }, main, side),
    h('div', { class: 'panels' }, peaks, weatherPanel(id)),
    // The analysis and the setup side by side: an answer grows down its own column and moves no
    // control of the setup, nor the setup's form the analysis.
    h('div', { class: 'panels even' }, analysisPanel(detail, account), setupPanel(id)));
  redraws[0]();
  // The chart's first channel is known once it is drawn.
  chartReads.firstChart.then(redraws[0]);
  const [telemetry, points, trackParts] = await Promise.all([
    loadChart(chart, chartReads, view, changed, cursor, [main, side]),
    answerOrNotice(track, gpsTrack, h('h2', {}, 'Track')),
    trackSectorsAndCorners(detail.track_id),
    stats.then((byLap) => figures.replaceChildren(lapFiguresTable(detail.laps, byLap))),
  ]);
  if (telemetry) redraws.push(telemetry);
  if (points !== undefined) {
    const panel = trackPanel(track, points, view, trackParts, detail);
    cursor.listeners.push((x) => panel.mark(x === null ? [] : view.positionsAt?.(x) ?? []));
    panel.draw();
    redraws.push(panel.draw);
  }
}

// The chart's axes, and the hint under its charts.
const AXIS_CHOICES = [['time', 'Over time'], ['distance', 'Over distance']];
const CHART_HINT = 'Ctrl and the wheel to zoom, drag to move along, double-click for the whole lap.';

// The room of the telemetry panel before its first chart: its head, the channel picker, the laps'
// legend, `charts` charts and the hint, each as wide and tall as it will be (the axis choice holds
// its every choice, and the hint its text, so that neither wraps later than the room).
function chartRoom(charts, axis) {
  return [h('div', { class: 'section-head' }, h('h2', {}, 'Telemetry'), select({ disabled: true, 'aria-label': 'Chart axis' },
    AXIS_CHOICES, axis)), h('div', { class: 'channel-picker' }), h('div', { class: 'chart-laps' }),
  h('div', { class: 'chart-stack' }, Array.from({ length: charts }, () => h('div', { class: 'chart-box' },
    h('div', { class: 'chart-placeholder' }), h('p', { class: 'readout muted' })))),
  h('p', { class: 'muted hint' }, CHART_HINT)];
}

// The room of the track panel before its map.
function trackRoom() {
  return [h('h2', {}, 'Track'), h('div', { class: 'chart-box' }, h('div', { class: 'track' })), h('p', { class: 'muted track-key' }, '\u00a0'),
    h('div', { class: 'gps-shift-room' })];
}

// The start/finish line, sector lines and corners of the session's track, for the map; none
// without a track.
async function trackSectorsAndCorners(trackId) {
  if (!trackId) return { startFinish: null, sectors: [], corners: [] };
  const path = `/tracks/${segment(trackId)}`;
  const [info, sectors, corners] = await Promise.all([get(`${path}/info`).catch(() => null),
    get(`${path}/sectors`).catch(() => null), get(`${path}/corners`).catch(() => [])]);
  const t = info?.track;
  const startFinish = Number.isFinite(t?.start_finish_lat) && Number.isFinite(t?.start_finish_lon) && Number.isFinite(t?.start_finish_heading_deg)
    ? { lat: t.start_finish_lat, lon: t.start_finish_lon, heading: t.start_finish_heading_deg } : null;
  return { startFinish, sectors: sectors?.boundaries ?? [], corners: Array.isArray(corners) ? corners : [] };
}

// What a session without a track needs before `what` works, and what to do: signed in, choose its
// track in the Track field (the button takes the focus there); signed out, sign in first.
function trackWanted(what, account) {
  if (!account.signedIn) {
    return [`${what} needs the session\u2019s track, and this session has none: sign in, then choose its track. `, accountLink()];
  }
  const choose = h('button', { type: 'button', class: 'choose-track', onclick: () => document.getElementById('edit-track')?.focus() },
    'Choose the track');
  return [`${what} needs the session\u2019s track, and this session has none: choose it in the Track field above. `, choose];
}

// The link to the comparison of the chosen laps against the best lap, on the channel the chart
// shows first; a session without a track has the button off, with why beside it.
function compareLink(root, d, view, account) {
  const ids = d.laps.filter((l) => view.laps.includes(l.lap_number)).map((l) => l.id);
  const reference = ids.includes(d.best_lap_id) ? d.best_lap_id : ids[0];
  const params = { laps: ids.join(','), reference, track: d.track_id, channel: view.channels[0] };
  if (!d.track_id) {
    root.replaceChildren(h('button', { type: 'button', id: 'open-compare', disabled: true, 'aria-describedby': 'compare-why' },
      'Compare chosen laps'), ' ', h('span', { class: 'why-off', id: 'compare-why' }, ...trackWanted('Comparing laps', account)));
    return;
  }
  root.replaceChildren(ids.length >= 2
    ? h('a', { class: 'button', id: 'open-compare', href: routeHash('compare', null, params) },
      'Compare chosen laps')
    : h('span', { class: 'muted' }, 'Tick two laps to compare them'));
}

// A session is named as the Library names it: by its label, else by its track and its time.
export const sessionHeading = (d) => d.label || sessionTitle(d);

// An archived session says so under its title: the library lists it only with "Archived" ticked.
// A title too long for the line is shortened, its whole text on hover.
function head(title, subtitle = '', archived = false) {
  return h('header', { class: 'page-head session-head' },
    h('div', {}, h('a', { href: '#/library', class: 'back' }, '\u2190 Library'), h('h1', { id: 'session-title', title }, title),
      subtitle ? h('p', { class: 'muted' }, subtitle) : null,
      archived ? h('p', { class: 'muted', id: 'session-archived' }, h('span', { class: 'badge warn' }, 'Archived'),
        ' The library lists this session only with \u201cArchived\u201d ticked.') : null));
}

// A session whose upload failed says why, and when it is tried again; nothing otherwise.
function uploadFailure(d) {
  if (!d.upload_failed) return null;
  return h('p', { class: 'notice', id: 'upload-failed' }, `Its upload to the cloud failed: ${failedUploadText(d.upload_error)} `,
    FAILED_UPLOAD_RETRY);
}

// Every fact has its row, an unknown one a dash, so that a refresh after a save never moves the
// panels below.
function facts(d, kartProfiles) {
  const item = (label, value, id) => [h('dt', {}, label), h('dd', { id }, value || '\u2014')];
  const list = h('dl', { class: 'facts', id: 'session-facts' },
    item('Date', sessionWhen(d.session_date, d.session_time, d.date_unknown)),
    item('Track', [d.track_name, d.track_city].filter(Boolean).join(', ')),
    item('Driver', d.driver_name ?? d.racer, 'session-driver'),
    item('Kart', d.vehicle, 'session-kart'),
    item('Type', word(d.session_type)),
    item('Class', kartClassName(d.class)),
    item('Conditions', word(d.weather)),
    item('Duration', duration(sessionSeconds(d.duration_secs, d.laps))),
    item('Laps', String(d.laps.length)),
    item('File', d.original_filename));
  // The kart profile chosen for the session names its kart; without one, the logger's vehicle does.
  if (d.kart_profile_id) {
    kartProfiles.then((profiles) => {
      const name = profiles.find((k) => k.id === d.kart_profile_id)?.name;
      if (name) list.querySelector('#session-kart').textContent = name;
    });
  }
  // A deleted driver says so beside the name, as the library's list says it.
  if (d.driver_id && d.driver_name) {
    list.dataset.drivers = 'pending';
    driverDeletions().deleted([d.driver_id]).then((gone) => {
      if (gone.has(d.driver_id)) list.querySelector('#session-driver').append(' ', deletedDriverBadge());
      list.dataset.drivers = 'checked';
    });
  }
  return list;
}

// A field that saves through the local API and shows the back end's answer beside it; the
// session's facts are read again after a save. `held` is the value the session holds: a Save of it
// sends nothing, and what a Save sent is held from its answer on.
// `valueOf` reads the value a Save sends from the control (its own value unless it says otherwise), and
// `element` is what the field shows of it.
function editField(label, control, save, saved, held, valueOf = async () => control.value, element = control) {
  const answer = h('span', { class: 'answer', role: 'status' });
  const button = offUntilAnswered(h('button', { type: 'button' }, 'Save'), async () => {
    answer.className = 'answer';
    try {
      const value = await valueOf();
      if (value === held) {
        answer.textContent = 'Nothing to save: the session holds this already';
        return;
      }
      answer.textContent = 'Saving\u2026';
      await save(value);
      held = value;
      answer.textContent = 'Saved';
      await saved();
    } catch (error) {
      answer.className = 'answer error';
      answer.setAttribute('role', 'alert');
      answer.textContent = error.message;
    }
  });
  control.addEventListener('keydown', (e) => { if (e.key === 'Enter') button.click(); });
  return h('div', { class: 'edit' }, h('label', {}, label, element), button, answer);
}

function edits(d, saved, kartProfiles) {
  const field = (label, control, save, held, ...read) => editField(label, control, save, saved, held, ...read);
  const path = `/sessions/${segment(d.id)}`;
  const suggestions = h('datalist', { id: 'label-suggestions' });
  const panel = h('section', { class: 'edits', id: 'session-edits', 'aria-label': 'Edit the session' }, suggestions,
    field('Label', labelInput(d, suggestions),
      async (value) => {
        const answer = await patch(`${path}/label`, { label: value });
        const title = document.getElementById('session-title');
        title.textContent = sessionHeading({ ...d, label: answer.label });
        title.title = title.textContent;
      }, d.label ?? ''),
    field('Pilot', h('input', { type: 'text', id: 'edit-pilot', value: d.pilot ?? '' }),
      (value) => patch(path, { racer: value }), d.pilot ?? ''),
    field('Class', select({ id: 'edit-class' }, [['', '\u2014'], ...KART_CLASSES.map((c) => [c, kartClassName(c)])], d.class ?? ''),
      (value) => patch(`${path}/class`, { class: value || null }), d.class ?? ''),
    field('Type', select({ id: 'edit-type' }, [['', '\u2014'], ...SESSION_TYPES.map((t) => [t, word(t)])], d.session_type ?? ''),
      (value) => patch(`${path}/type`, { session_type: value || null }), d.session_type ?? ''),
    field('Track', trackChoice(d), (value) => {
      if (!value) throw new Error('Choose one of the tracks the library keeps.');
      return patch(`${path}/track`, { track_id: value });
    }, d.track_id));  // a session on no stored track holds no choice of the list
  // The driver is found by typing a part of the name, in a roster of any size; the session's own
  // driver stands in the field even when the driver list leaves it out, and an emptied field saves
  // no driver.
  const ownName = d.driver_id ? d.driver_name ?? 'A driver this computer does not hold' : '';
  const driver = driverChoice({ id: 'edit-driver', value: ownName });
  const driverValue = async () => {
    const typed = driver.input.value.trim();
    if (typed === '') return '';
    if (d.driver_id && typed === ownName) return d.driver_id;
    const found = await driver.picked();
    if (!found) throw new Error('Choose one of the drivers offered as you type, or empty the field for no driver.');
    return found.id;
  };
  const kart = select({ id: 'edit-kart' }, [['', 'No kart profile']], d.kart_profile_id ?? '');
  panel.append(
    field('Driver', driver.input, (value) => put(`${path}/driver`, { driver_id: value || null }), d.driver_id ?? '', driverValue,
      driver.element),
    field('Kart profile', kart, (value) => patch(path, { kart_profile_id: value || null }), d.kart_profile_id ?? ''),
    field('Conditions', select({ id: 'edit-weather' }, [['', '\u2014'], ['dry', 'Dry'], ['wet', 'Wet']], d.weather ?? ''),
      (value) => patch(path, { weather: value || null }), d.weather ?? ''));
  // The choices come from the people lists; without them only the current choice is offered.
  const offer = (control, list, chosen) => {
    for (const one of list) {
      if (one.id === chosen && control.querySelector(`option[value="${CSS.escape(one.id)}"]`)) continue;
      control.append(h('option', { value: one.id, selected: one.id === chosen }, one.name));
    }
  };
  if (d.driver_id) {
    driver.input.dataset.drivers = 'pending';
    driverDeletions().deleted([d.driver_id]).then((gone) => {
      if (gone.has(d.driver_id)) driver.element.append(' ', deletedDriverBadge());
      driver.input.dataset.drivers = 'checked';
    });
  }
  kartProfiles.then((profiles) => offer(kart, profiles, d.kart_profile_id));
  return panel;
}

// The session's track, chosen from the tracks the library keeps (a typed name would name no
// track). A session on no stored track shows its name, or that it has none, until one is chosen.
// The tracks are asked for once the pointer or the focus comes to the choice, so that opening the
// page asks the library for no more than it shows.
function trackChoice(d) {
  const current = d.track_id ? d.track_name : d.track_name ? `${d.track_name} (not a stored track)` : 'No track';
  const control = select({ id: 'edit-track' }, [[d.track_id ?? '', current]], d.track_id ?? '');
  control.options[0].disabled = !d.track_id;
  let asked = null;
  const offer = () => {
    asked ??= trackChoices().then((tracks) => {
      for (const [id, name] of tracks) if (id !== d.track_id) control.append(h('option', { value: id }, name));
    }, () => { asked = null; });
  };
  control.addEventListener('pointerenter', offer);
  control.addEventListener('focus', offer);
  return control;
}

// The label field, offering the labels used before and the next one of the day's numbered labels
// ("Heat 3" after "Heat 2") while a label is typed.
function labelInput(d, list) {
  const input = h('input', { type: 'text', id: 'edit-label', value: d.label ?? '', maxlength: 60, list: 'label-suggestions' });
  let asked = false;
  input.addEventListener('focus', () => {
    if (asked) return;
    asked = true;
    get('/sessions/label-suggestions', `session_id=${segment(d.id)}`).then((answer) => {
      const labels = [answer.proposed, ...answer.labels].filter(Boolean);
      list.replaceChildren(...[...new Set(labels)].map((label) => h('option', { value: label })));
      if (answer.proposed && !input.value) input.placeholder = answer.proposed;
    }, () => { asked = false; });
  });
  return input;
}

// Why the Best lap is best when a faster racing lap stands in the table ('' when none does): a
// faster lap the recording cuts short is never best, any other was passed over by the lap's mark.
function bestLapReason(laps, bestLapId) {
  const best = laps.find((lap) => lap.id === bestLapId);
  if (!best) return '';
  const faster = laps.filter((lap) => lap.lap_type === 'racing' && lap.lap_time_ms > 0 && lap.lap_time_ms < best.lap_time_ms);
  if (!faster.length) return '';
  const which = faster.length === 1 ? `lap ${faster[0].lap_number} is` : `laps ${faster.map((lap) => lap.lap_number).join(', ')} are`;
  return faster.every((lap) => lap.invalid_reason === 'partial_lap')
    ? `Best of the whole laps: ${which} faster, but the recording cuts ${faster.length === 1 ? 'it' : 'them'} short.`
    : `Best as the logger or the import marked it; ${which} faster.`;
}

// The Best badge of a lap's time. Every time keeps the badge's room, unseen on a lap that is not the
// best, so that a lap that becomes best (or stops being it) moves neither its reason nor the rows
// below.
const bestBadge = (best) => (best ? h('span', { class: 'badge', title: 'Best lap' }, 'Best')
  : h('span', { class: 'badge best-room', 'aria-hidden': 'true' }));

// The laps with their times, sector times, top speeds and roles, and the theoretical best; a tick
// chooses a lap for the chart. The table is drawn again once the sector times and the laps' figures
// have come. A role saved calls `rolesChanged`, which reads the laps again and asks `redraw` (with
// the laps' figures as read again) to draw the table and the theoretical best anew.
function lapsTable(d, view, changed, compare, stats, rolesChanged, account) {
  const toggle = (lapNumber, on) => {
    view.laps = on ? [...view.laps, lapNumber] : view.laps.filter((n) => n !== lapNumber);
    changed();
  };
  // The answer of a lap's last role change, kept where the table is drawn again.
  const said = new Map();
  const roleChoice = (lap) => {
    const role = select({ 'aria-label': `Role of lap ${lap.lap_number}` }, LAP_ROLES.map((r) => [r, word(r)]), lap.lap_type);
    const roleAnswer = h('span', { class: 'answer' }, said.get(lap.id) ?? '');
    role.addEventListener('change', async () => {
      roleAnswer.className = 'answer';
      roleAnswer.textContent = '';
      said.delete(lap.id);
      try {
        await patch(`/sessions/${segment(d.id)}/laps/${segment(lap.id)}/type`, { lap_type: role.value });
      } catch (error) {
        roleAnswer.className = 'answer error';
        roleAnswer.textContent = error.message;
        return;
      }
      lap.lap_type = role.value;
      said.set(lap.id, 'Saved');
      roleAnswer.textContent = 'Saved';
      await rolesChanged();
    });
    return [role, roleAnswer];
  };
  const table = (sectors, figures) => {
    const heads = Array.from({ length: sectors.count }, (_, i) => `S${i + 1}`);
    // The best lap is the session's `best_lap_id`: the lap marked best, else the fastest racing lap.
    // The gaps are measured from the fastest racing lap, so a marked lap that is slower has a gap.
    const isBest = (lap) => lap.id === d.best_lap_id;
    const bestWhy = bestLapReason(d.laps, d.best_lap_id);
    const rows = d.laps.map((lap) => h('tr', { class: isBest(lap) ? 'best' : '', dataset: { lap: lap.lap_number, lapId: lap.id } },
      h('td', {}, h('input', { type: 'checkbox', checked: view.laps.includes(lap.lap_number), 'aria-label': `Plot lap ${lap.lap_number}`,
        onchange: (e) => toggle(lap.lap_number, e.target.checked) })),
      h('td', { class: 'num' }, String(lap.lap_number)),
      h('td', { class: 'num time' }, lapTime(lap.lap_time_ms), ' ', bestBadge(isBest(lap)),
        isBest(lap) && bestWhy ? h('span', { class: 'best-why' }, bestWhy) : null,
        lapValidityText(lap, d.laps) ? h('span', { class: 'lap-invalid' }, lapValidityText(lap, d.laps)) : null),
      h('td', { class: 'num' }, isBest(lap) && !lap.delta_to_best_ms ? '' : deltaTime(lap.delta_to_best_ms)),
      heads.map((_, i) => {
        const time = (sectors.byLap.get(lap.id) ?? []).find((s) => s.sector_number === i + 1)?.time_ms;
        const quickest = time !== undefined && time === sectors.best[i];
        return h('td', { class: `num sector${quickest ? ' best-sector' : ''}` }, time === undefined ? '' : lapTime(time));
      }),
      h('td', { class: 'num top-speed' }, figure(figures.get(lap.id)?.top_speed_kmh, 1)),
      h('td', {}, roleChoice(lap), lap.needs_check ? h('span', { class: 'badge warn', title: uncertainReasonText(lap.role_uncertain_reason) }, 'Check') : null)));
    // Without a best lap because the recording cuts every lap, the table says so.
    return h('table', { class: 'laps-table', id: 'laps' },
      d.best_lap_note ? h('caption', { class: 'best-why', id: 'best-lap-note' }, d.best_lap_note) : null,
      h('thead', {}, h('tr', {}, ['Plot', 'Lap', 'Time', 'Gap', ...heads, 'Top km/h', 'Role'].map((t) => h('th', { scope: 'col' }, t)))),
      h('tbody', {}, rows));
  };
  const best = h('p', { class: 'theoretical', id: 'theoretical-best' });
  const readBest = () => {
    if (!d.track_id) {
      best.replaceChildren(...trackWanted('The theoretical best', account));
      best.dataset.state = 'ready';
      return Promise.resolve();
    }
    best.dataset.state = 'reading';
    return get(`/sessions/${segment(d.id)}/theoretical-best`).then(showBest, (error) => {
      best.textContent = `Theoretical best: ${error.message}`;
    }).finally(() => { best.dataset.state = 'ready'; });
  };
  const showBest = (t) => {
    best.textContent = `Theoretical best ${lapTime(t.theoretical_time_ms)}${t.gap_ms === null ? '' : ` (${deltaTime(t.gap_ms)} to the best lap)`}`
      + (t.sectors?.length ? `: ${t.sectors.map((s) => `S${s.sector_number} ${lapTime(s.time_ms)} (lap ${s.lap_number})`).join(', ')}` : '');
  };
  // Until the sector times come, the table has a column for each sector they will hold, which the
  // session's detail tells, so that the columns keep their widths when the times fill them.
  const noTimes = { sector_count: d.sector_count ?? d.best_sectors?.length ?? 0 };
  let shown = d.laps.length ? table(sectorTable(noTimes), new Map())
    : h('p', { class: 'empty' }, 'This session has no laps.');
  const readTable = (figures) => Promise.all([get(`/sessions/${segment(d.id)}/sectors`).catch(() => null), figures])
    .then(([sectors, byLap]) => {
      const fresh = table(sectorTable(sectors ?? noTimes), byLap);
      shown.replaceWith(fresh);
      shown = fresh;
      shown.dataset.state = 'ready';
    });
  readBest();
  if (d.laps.length) readTable(stats);
  return {
    element: h('section', { class: 'laps', 'aria-label': 'Laps' },
      h('div', { class: 'section-head' }, h('h2', {}, 'Laps'), compare), shown, best),
    redraw: (figures) => Promise.all([readBest(), d.laps.length ? readTable(figures) : null]),
  };
}

// The chart's reads: the first chart's (`part`): the rows of the part of the session that the
// chosen laps take when their times tell it, else of the whole session, every step-th of them when
// that is more than the chart shows (null when the read fails or does not hold the laps whole);
// the telemetry of every lap at full detail (`whole`), asked for once the chart needs it (at once
// when there is no first chart's read) and taken in away from the page's thread; the channel list,
// without which the chart names channels by their keys; `firstChart`, which settles once `shown`
// says the first chart is drawn (or given up) or the page is left. Both telemetry reads come as
// columns (telemetryColumns).
function chartAnswers(id, detail, lapNumbers, listed) {
  const laps = detail.laps;
  const telemetryPath = `/sessions/${segment(id)}/telemetry`;
  const timeWindow = lapsWindow(laps, lapNumbers);
  let shown;
  const firstChart = new Promise((resolve) => { shown = resolve; });
  // The whole telemetry is large: a page left before it came gives it up.
  const left = new AbortController();
  window.addEventListener('hashchange', () => {
    left.abort();
    shown();
  }, { once: true });
  let whole = null;
  const wholeRead = () => (whole ??= readInWorker('telemetry', telemetryPath, { query: 'roles=all', signal: left.signal }));
  const seconds = timeWindow ? timeWindow.to_s - timeWindow.from_s : sessionSeconds(null, laps);
  const step = chartStep(seconds, detail.sample_rate, document.documentElement.clientWidth);
  if (!timeWindow && step === 1) {
    // A refusal is shown once the chart's panel is there; until then it is not left unhandled.
    wholeRead().catch(() => {});
    return { part: Promise.resolve(null), whole: wholeRead, listed, firstChart, shown };
  }
  const query = new URLSearchParams({ roles: 'all' });
  if (timeWindow) {
    query.set('from_s', String(timeWindow.from_s));
    query.set('to_s', String(timeWindow.to_s));
  }
  if (step > 1) query.set('downsample', String(step));
  const part = get(telemetryPath, query.toString()).then((answer) => {
    const telemetry = telemetryColumns(answer);
    return !timeWindow || holdsLaps(telemetry, laps, lapNumbers, timeWindow) ? telemetry : null;
  }, () => null);
  return { part, whole: wholeRead, listed, firstChart, shown };
}

// Draws from the chart's reads, first from the first chart's read and then, once the person goes to
// the `watched` panels or changes the chart's laps, channels or axis, from every lap at full detail
// (the chart stack's `data-detail` says which: "part", "full"); answers
// the function that draws one chart per chosen channel with a line per chosen lap, or nothing when
// the back end refused. The channels are offered by group under a filter box; the charts zoom and
// pan together and share the cursor. The first drawing marks "telemetry-chart-drawn" on the page's
// clock, for the benchmarks.
async function loadChart(root, reads, view, changed, cursor, watched) {
  const listed = await reads.listed;
  const byKey = Object.fromEntries(listed.map((c) => [c.key, c]));
  const listedOrder = new Map(listed.map((c, i) => [c.key, i]));
  const listedAt = (key) => listedOrder.get(key) ?? listed.length;
  // The channels the address asks for, until the person ticks others.
  const asked = [...view.channels];
  let picked = false;
  let telemetry = null;
  let channels = [];
  const info = (key) => channels.find((c) => c.key === key);

  const filter = h('input', { type: 'search', id: 'channel-filter', placeholder: 'Filter channels', 'aria-label': 'Filter channels' });
  const picker = h('div', { class: 'channel-picker' });
  let groups = [];
  const filtered = () => {
    for (const group of groups) {
      for (const { channel, label } of group.labels) label.hidden = !channelMatches(channel, filter.value);
      group.element.hidden = group.labels.every(({ label }) => label.hidden);
    }
  };
  filter.addEventListener('input', filtered);
  const offerChannels = () => {
    groups = groupChannels(channels).map(([group, list]) => {
      const labels = list.map((channel) => ({ channel, label: h('label', { class: 'check', title: channelTitle(channel) },
        h('input', { type: 'checkbox', value: channel.key, checked: view.channels.includes(channel.key), onchange: (e) => {
          picked = true;
          view.channels = e.target.checked ? [...view.channels, channel.key] : view.channels.filter((k) => k !== channel.key);
          changed();
        } }), channelTitle(channel)) }));
      return { labels, element: h('fieldset', { class: 'channels', dataset: { group } }, h('legend', {}, group), labels.map((l) => l.label)) };
    });
    picker.replaceChildren(filter, ...groups.map((g) => g.element));
    filtered();
  };
  const axisChoice = select({ 'aria-label': 'Chart axis', onchange: (e) => { view.axis = e.target.value; changed(); } },
    AXIS_CHOICES, view.axis);
  const laps = h('div', { class: 'chart-laps' });
  const stack = h('div', { class: 'chart-stack', id: 'telemetry-charts' });
  const panel = [h('div', { class: 'section-head' }, h('h2', {}, 'Telemetry'), axisChoice), picker, laps, stack,
    h('p', { class: 'muted hint' }, CHART_HINT)];
  const xLabel = () => (view.axis === 'distance' ? 'Distance (m)' : 'Time in lap (s)');
  let charts = [];
  let pending = false;
  let firstDrawn = false;
  let shownDetail = 'part';
  const drawAll = () => {
    pending = false;
    stack.dataset.detail = shownDetail;
    for (const { chart, key } of charts) {
      chart.draw(view.laps.map((lap) => ({ label: `Lap ${lap}`, colour: lapColour(lap), ...lapSeries(telemetry, lap, key, view.axis) })), view.range);
      chart.cursor(cursor.at);
      if (!firstDrawn) performance.mark('telemetry-chart-drawn');
      firstDrawn = true;
    }
  };
  const drawSoon = () => {
    if (!pending) requestAnimationFrame(drawAll);
    pending = true;
  };
  const positions = new Map();
  // Where each chosen lap was at x, in the order of the laps (null for a lap without a position).
  view.positionsAt = (x) => view.laps.map((lap) => {
    const where = `${lap}/${view.axis}`;
    if (!positions.has(where)) positions.set(where, lapPositions(telemetry, lap, view.axis));
    const trace = positions.get(where);
    return trace.positions[nearestIndex(trace.x, x)] ?? null;
  });
  // The session time of each chosen lap's points; the cursor's x stands for the first chosen lap's.
  const times = new Map();
  const timesOf = (lap) => {
    const where = `${lap}/${view.axis}`;
    if (!times.has(where)) times.set(where, { lap, ...lapTimes(telemetry, lap, view.axis) });
    return times.get(where);
  };
  view.timeAt = (x) => {
    if (view.laps.length === 0) return null;
    const first = timesOf(view.laps[0]);
    return traceValue(first.x, first.t, x);
  };
  view.placeAt = (t) => cursorAtTime(view.laps.map(timesOf), t);
  cursor.listeners.push(() => { for (const { chart } of charts) chart.cursor(cursor.at); });
  // A change of channels or laps keeps the zoom; a change of axis shows the whole of the new one.
  let drawnAxis = view.axis;
  // The charts are drawn at once when they first come onto the page or when `now` asks it; later
  // drawings wait for a frame.
  const draw = (now = !firstDrawn) => {
    if (view.axis !== drawnAxis) view.range = null;
    drawnAxis = view.axis;
    laps.replaceChildren(legend(view.laps.map((lap) => ({ label: `Lap ${lap}`, colour: lapColour(lap) }))));
    charts = view.channels.map((key, i) => {
      const channel = info(key);
      return { key, chart: interactiveChart({ id: i === 0 ? 'telemetry-chart' : `telemetry-chart-${i + 1}`,
        label: `${channelTitle(channel)} over ${view.axis}`, xLabel: xLabel(), yLabel: channelTitle(channel), unit: channel.unit ?? '',
        xUnit: view.axis === 'distance' ? 'm' : 's' }, {
        onRange: (range) => { view.range = range; drawSoon(); },
        onCursor: (x) => cursor.move(x),
      }) };
    });
    for (const { chart, key } of charts) chart.element.dataset.channel = key;
    stack.replaceChildren(...charts.map(({ chart }) => chart.element));
    if (now) drawAll();
    else drawSoon();
  };
  // The chart drawn from one telemetry read: its channels offered, the laps' traces read from it.
  // The full detail after the first chart's read redraws the charts in place in the next frame:
  // the picker and the charts stay as they are unless the detail holds other channels.
  const show = (answer, detail) => {
    telemetry = answer;
    positions.clear();
    times.clear();
    const offered = channels.map((c) => c.key).join('\n');
    // The channels in the session's own order, whichever read brought them and in whatever order
    // its columns came: the picker is drawn once, and a box ticked stays the channel it was.
    channels = namedApart(channelKeys(telemetry).sort((a, b) => listedAt(a) - listedAt(b) || (a < b ? -1 : a > b ? 1 : 0))
      .map((key) => namedChannel(key, byKey[key])));
    view.channels = (picked ? view.channels : asked).filter((k) => info(k));
    if (view.channels.length === 0 && channels.length) view.channels.push(openingChannel(channels));
    if (channels.map((c) => c.key).join('\n') !== offered) offerChannels();
    shownDetail = detail;
    if (!root.contains(stack)) root.replaceChildren(...panel);
    if (charts.length && charts.map((c) => c.key).join('\n') === view.channels.join('\n')) drawSoon();
    else draw(true);
  };
  const part = await reads.part;
  if (part) {
    show(part, 'part');
    reads.shown();
    // The full detail is large (a megabyte for each thousand rows of a logger with many
    // channels): it is read once the person goes to the chart or changes what it shows, and
    // until it comes the charts zoom and move over the first chart's rows.
    let full = null;
    const readFull = () => {
      full ??= answerOrNotice(root, reads.whole, h('h2', {}, 'Telemetry')).then((whole) => {
        if (whole !== undefined) show(whole, 'full');
      });
    };
    for (const panel of watched) {
      for (const type of DETAIL_WANTED) panel.addEventListener(type, readFull, { once: true, passive: true, capture: true });
    }
    return (now) => {
      readFull();
      draw(now);
    };
  }
  const whole = await answerOrNotice(root, reads.whole, h('h2', {}, 'Telemetry'));
  if (whole !== undefined) show(whole, 'full');
  reads.shown();
  return whole === undefined ? null : draw;
}

// What the person does in the panels that follow the chart's cursor (the chart, the track, the
// video) that asks for the full detail: a pointer or the mouse over them or pressed in them
// (before a drag, a wheel or a double-click), the wheel, the keyboard's focus, the video played.
const DETAIL_WANTED = ['pointerover', 'mouseover', 'mousemove', 'pointerdown', 'mousedown', 'wheel', 'focusin', 'play'];

// The GPS points drawn as a line coloured by speed (the chosen laps, or all of them), with the
// cursor's place marked on it; no map underneath.
function trackPanel(root, answer, view, parts, detail) {
  const canvas = h('canvas', { class: 'track', id: 'track-canvas', role: 'img', 'aria-label': 'GPS track coloured by speed' });
  const overlay = h('canvas', { class: 'track-cursor', 'aria-hidden': 'true' });
  const TRACK_KEY = 'Colour: slow (blue) to fast (red)'
    + (parts.startFinish || parts.sectors.length || parts.corners.length ? '; the start/finish line (S/F), sector lines and corners of the track in white' : '');
  const key = h('p', { class: 'muted track-key', id: 'track-key' }, TRACK_KEY);
  root.replaceChildren(h('h2', {}, 'Track'), h('div', { class: 'chart-box' }, canvas, overlay), key,
    gpsShiftForm(detail, view, (points) => { picked = points; draw(); }, (stored) => {
      shift = stored?.gps_shift_effective ?? shift;
      draw();
    }));
  let place = null;
  // The session's GPS is drawn moved by its shift (its own and its track's), as the back end takes it.
  let shift = detail.gps_shift_effective ?? { lat: 0, lon: 0 };
  const shifted = (points) => (shift.lat || shift.lon ? points.map((p) => ({ ...p, lat: p.lat + shift.lat, lon: p.lon + shift.lon }))
    : points);
  // The GPS points of the lap chosen for a shift, drawn dashed over the others.
  let picked = [];
  const draw = () => requestAnimationFrame(() => {
    const { ctx, width, height } = sizedCanvas(canvas, 400, 300);
    const shown = answer.points.filter((p) => view.laps.includes(p.lap_number));
    const points = shifted(shown.length ? shown : answer.points);
    place = trackProjection(points, width, height, 12);
    const projected = projectTrack(points, width, height, 12);
    const [min, max] = extent([projected.map((p) => p.point.speed ?? NaN)]);
    ctx.lineWidth = 3;
    ctx.lineCap = 'round';
    for (let i = 1; i < projected.length; i += 1) {
      const a = projected[i - 1];
      const b = projected[i];
      if (a.point.lap_number !== b.point.lap_number) continue;
      ctx.strokeStyle = speedColour(b.point.speed, min, max);
      ctx.beginPath();
      ctx.moveTo(a.x, a.y);
      ctx.lineTo(b.x, b.y);
      ctx.stroke();
    }
    const trace = [];
    for (let i = 1; i < projected.length; i += 1) {
      if (projected[i - 1].point.lap_number === projected[i].point.lap_number) trace.push([projected[i - 1], projected[i]]);
    }
    const labelled = drawTrackParts(ctx, place, parts, width, height, trace);
    canvas.dataset.labels = JSON.stringify(labelled.boxes);
    key.textContent = TRACK_KEY + (labelled.left.length ? `. Without room on the map for their names: ${labelled.left.join(', ')}.` : '');
    drawPickedLap(ctx, place, picked);
    canvas.dataset.points = String(projected.length);
    canvas.dataset.firstLat = String(points[0]?.lat ?? '');
    canvas.dataset.picked = String(picked.length);
    canvas.dataset.startFinish = String(Boolean(parts.startFinish));
    canvas.dataset.sectors = String(parts.sectors.length);
    canvas.dataset.corners = String(parts.corners.length);
  });
  // Marks the positions ({lat, lon} or null) of the chosen laps on the track in the laps' colours.
  const mark = (positions) => {
    const { ctx } = sizedCanvas(overlay, 400, 300);
    overlay.dataset.marked = String(Boolean(place && positions.some(Boolean)));
    if (!place) return;
    positions.forEach((position, i) => {
      if (!position) return;
      const { x, y } = place(position.lat + shift.lat, position.lon + shift.lon);
      ctx.fillStyle = lapColour(view.laps[i]);
      ctx.strokeStyle = '#000000';
      ctx.lineWidth = 2;
      ctx.beginPath();
      ctx.arc(x, y, 6, 0, 2 * Math.PI);
      ctx.fill();
      ctx.stroke();
    });
  };
  return { draw, mark };
}

// The track's start/finish line, sector lines and corners on the session's map, where the track
// projection puts them: the lines drawn across the track at a length that shows at any scale, the
// labels inside the map and clear of each other, of those lines and of the trace (`trace`, its
// segments as drawn).
const LINE_PIXELS = 26;
function drawTrackParts(ctx, place, { startFinish, sectors, corners }, width, height, trace = []) {
  const lines = [
    ...(startFinish ? [{ ...startFinish, label: 'S/F', colour: '#ffffff', lineWidth: 4 }] : []),
    ...sectors.map((b, i) => ({ lat: b.lat, lon: b.lon, heading: b.heading, label: `S${i + 1}`, colour: '#f0f0f0', lineWidth: 2.5 })),
  ].filter((l) => Number.isFinite(l.lat) && Number.isFinite(l.lon) && Number.isFinite(l.heading));
  const points = corners.filter((c) => Number.isFinite(c.gps_lat) && Number.isFinite(c.gps_lon))
    .map((c) => ({ ...place(c.gps_lat, c.gps_lon), label: c.name || `T${c.corner_number}` }));
  ctx.font = '11px sans-serif';
  ctx.lineCap = 'butt';
  const labels = [];
  const drawn = [];
  for (const line of lines) {
    const [a, b] = screenLine(place, line.lat, line.lon, line.heading, LINE_PIXELS);
    drawn.push([a, b]);
    ctx.strokeStyle = '#111111';
    ctx.lineWidth = line.lineWidth + 2;
    ctx.beginPath();
    ctx.moveTo(a.x, a.y);
    ctx.lineTo(b.x, b.y);
    ctx.stroke();
    ctx.strokeStyle = line.colour;
    ctx.lineWidth = line.lineWidth;
    ctx.stroke();
    labels.push({ x: b.x, y: b.y, label: line.label });
  }
  ctx.fillStyle = '#f0f0f0';
  for (const p of points) {
    ctx.beginPath();
    ctx.arc(p.x, p.y, 3, 0, 2 * Math.PI);
    ctx.fill();
    labels.push(p);
  }
  const sized = labels.map((l) => ({ ...l, width: ctx.measureText(l.label).width, height: LABEL_BOX }));
  const boxes = [];
  const left = drawLabels(sized, width, height, [...drawn, ...trace], {
    leader: (label, end) => {
      ctx.strokeStyle = '#f0f0f0';
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(label.x, label.y);
      ctx.lineTo(end.x, end.y);
      ctx.stroke();
    },
    text: (label, at) => {
      ctx.fillText(label.label, at.x, at.y - LABEL_DESCENT);
      boxes.push({ label: label.label, left: at.x, top: at.y - label.height, width: label.width, height: label.height });
    },
  });
  return { boxes, left };
}

// A label's box on the session's map: its 11 px text with the room of its letters' tails below the
// line it is written on.
const LABEL_DESCENT = 3;
const LABEL_BOX = 11 + LABEL_DESCENT;

// The lap chosen for a shift, as its own GPS points show it.
function drawPickedLap(ctx, place, points) {
  if (!place || points.length < 2) return;
  ctx.save();
  ctx.strokeStyle = '#ffffff';
  ctx.lineWidth = 1.5;
  ctx.setLineDash([5, 4]);
  ctx.beginPath();
  points.forEach((p, i) => {
    const { x, y } = place(p.gps_lat, p.gps_lon);
    if (i === 0) ctx.moveTo(x, y);
    else ctx.lineTo(x, y);
  });
  ctx.stroke();
  ctx.restore();
}

// A session drawn off its track is shifted back by a GPS offset in degrees north and east (a shift
// is kept for the whole session, not for one lap); the lap chosen is drawn dashed on the map from
// its own telemetry (`show`), to see the shift against, and the back end answers whether it takes
// the shift; once taken, the map is drawn again with it (`taken`, told the back end's answer).
function gpsShiftForm(d, view, show, taken) {
  const lap = select({ id: 'gps-shift-lap', 'aria-label': 'Lap to show' },
    d.laps.map((l) => [l.id, `Lap ${l.lap_number}`]), d.laps.find((l) => view.laps.includes(l.lap_number))?.id ?? d.laps[0]?.id);
  const showLap = () => get(`/laps/${segment(lap.value)}/telemetry`).then(
    (t) => show(t.data.filter((p) => Number.isFinite(p.gps_lat) && Number.isFinite(p.gps_lon))), () => show([]));
  lap.addEventListener('change', showLap);
  const lat = h('input', { type: 'number', step: 'any', id: 'gps-shift-lat', value: d.gps_offset_lat ?? '', 'aria-label': 'Shift north in degrees' });
  const lon = h('input', { type: 'number', step: 'any', id: 'gps-shift-lon', value: d.gps_offset_lon ?? '', 'aria-label': 'Shift east in degrees' });
  const answer = h('span', { class: 'answer', role: 'status', id: 'gps-shift-answer' });
  const offset = () => ({ gps_offset_lat: lat.value === '' ? null : Number(lat.value), gps_offset_lon: lon.value === '' ? null : Number(lon.value) });
  // Whether the session holds a shift: with both fields empty the Save then clears it, and without
  // one it would move nothing.
  let shifted = d.gps_offset_lat != null || d.gps_offset_lon != null;
  const send = async () => {
    answer.className = 'answer';
    answer.textContent = 'Saving\u2026';
    try {
      const sent = offset();
      taken(await patch(`/sessions/${segment(d.id)}`, sent));
      shifted = sent.gps_offset_lat !== null;
      answer.textContent = shifted ? 'Saved; the map shows the session shifted' : 'Saved; the map shows the session without a shift';
    } catch (error) {
      answer.className = 'answer error';
      answer.textContent = error.message;
    }
  };
  // A shift is both ways or none: with only one of them typed, or neither while the session holds
  // no shift, the button is off and says why.
  const why = h('span', { class: 'why-off', id: 'gps-shift-why' });
  const offWhy = () => {
    if ((lat.value === '') !== (lon.value === '')) return 'A shift needs both North and East: type the other one too.';
    if (lat.value === '' && !shifted) return 'Type how far to shift the session: North and East.';
    return '';
  };
  const rule = () => {
    why.textContent = offWhy();
    save.disabled = why.textContent !== '';
    why.hidden = !save.disabled;
  };
  const save = offUntilAnswered(h('button', { type: 'button', id: 'gps-shift-session-save', 'aria-describedby': 'gps-shift-why' },
    'Shift the whole session'), send, rule);
  // The answer is of the values saved: it leaves once other values are typed.
  const typed = () => {
    answer.className = 'answer';
    answer.textContent = '';
    rule();
  };
  lat.addEventListener('input', typed);
  lon.addEventListener('input', typed);
  rule();
  const panel = h('details', { class: 'gps-shift', id: 'session-gps-shift', ontoggle: () => (panel.open ? showLap() : show([])) },
    h('summary', {}, 'Session off its track? Shift it'),
    h('div', { class: 'edit' }, h('label', {}, 'Lap shown dashed', lap), h('label', {}, 'North (\u00b0)', lat), h('label', {}, 'East (\u00b0)', lon)),
    h('div', { class: 'actions' }, save, why, answer));
  return panel;
}
