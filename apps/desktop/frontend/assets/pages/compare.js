// The lap comparison: the delta time of each lap against the reference lap along the lap, and one
// channel of every lap on shared axes; both charts zoom, pan and point together. The laps and the
// reference come in the address.

import { get, segment } from '../api.js';
import { invoke } from '../bridge.js';
import { facts } from '../facts.js';
import { channelTitle, groupChannels, namedChannel, openingChannel } from '../chart-choice.js';
import { interactiveChart, lapColours as colourLaps, legend } from '../chart.js';
import { answerOrNotice, h, select, titleFollowsChoice } from '../dom.js';
import { deltaSeconds, deltaTime, lapTime, sessionWhen, word } from '../format.js';
import { routeHash, textList } from '../route.js';
import { comparedSeries, deltaSeries } from '../telemetry.js';
import { sessionHeading } from './session.js';

export async function render(root, route) {
  const laps = textList(route.params.laps);
  const reference = route.params.reference ?? laps[0];
  const axis = route.params.axis === 'time' ? 'time' : 'distance';
  root.append(h('header', { class: 'page-head' },
    h('div', {}, h('button', { type: 'button', class: 'back quiet', onclick: () => history.back() }, '\u2190 Back'),
      h('h1', {}, 'Lap comparison'))));
  if (laps.length < 2) {
    root.append(h('p', { class: 'empty' }, 'Choose two or more laps on a session to compare them.'));
    return;
  }
  const delta = h('section', { class: 'chart-panel', id: 'delta', 'aria-label': 'Delta to the reference lap' },
    deltaRoom(laps.length - 1));
  const channels = h('section', { class: 'chart-panel', id: 'compare-channels', 'aria-label': 'Channels of the laps' },
    channelsRoom(laps.length, axis));
  const more = h('section', { class: 'compare-more', id: 'compare-more', 'aria-label': 'Laps of other sessions' });
  const pair = h('section', { class: 'compare-pair', id: 'compare-pair', 'aria-label': 'Two laps at a gate' });
  const clocks = h('section', { class: 'compare-context', id: 'compare-context', 'aria-label': 'Clocks of the sessions' });
  root.append(delta, channels, pair, clocks, more);
  const go = (params) => { location.hash = routeHash('compare', null, { ...route.params, ...params }); };
  const linked = linkedCharts(axis);
  // The compared laps with their sessions, named, as the first read of the channels gives them: the
  // delta's legend and the panels under the charts start from them, beside the channel chart's read.
  let known;
  const lapsKnown = new Promise((resolve) => { known = resolve; });
  const channelsShown = showChannels(channels, laps, reference, route.params.channel, linked, go, (read) => {
    nameSessions(read).then(() => known(read));
  }).finally(() => known([]));
  // The panels under the charts, whose heights come with their answers, are drawn top to bottom, each
  // once the one above it is: one that answers first waits, so that none is moved by the one above.
  // The charts keep their room from the first frame.
  const pairShown = lapsKnown.then((compared) => showPair(pair, compared, reference, route.params, go)).catch(() => {});
  const clocksShown = lapsKnown.then((compared) => showContext(clocks, compared, pairShown)).catch(() => {});
  await Promise.all([showDelta(delta, laps, reference, linked, lapsKnown), channelsShown, pairShown, clocksShown,
    route.params.track ? showOtherLaps(more, route.params.track, laps, reference, go, clocksShown) : null]);
}

const ALIGN_CHOICES = [['distance', 'By distance'], ['time', 'By time']];

// A chart panel's room before its answer: its heading, the chart's box, a legend of `entries` lines
// and what else it holds, so that nothing under it moves when the chart comes.
const legendRoom = (entries) => h('ul', { class: 'legend' }, Array.from({ length: Math.max(1, entries) }, () => h('li', {}, '\u2026')));
const chartRoom = () => h('div', { class: 'chart-box' }, h('div', { class: 'chart-placeholder' }), h('p', { class: 'readout muted' }));
const deltaRoom = (entries) => [h('h2', {}, 'Delta time to the reference lap'), chartRoom(), legendRoom(entries),
  h('p', { class: 'muted hint' }, DELTA_HINT)];
const channelsRoom = (entries, axis) => [h('div', { class: 'section-head' }, h('h2', {}, 'Channels'),
  h('select', { class: 'channel-menu', 'aria-label': 'Channel', disabled: true }, h('option', {}, 'Reading the channels\u2026')),
  select({ 'aria-label': 'Align by', disabled: true }, ALIGN_CHOICES, axis)),
chartRoom(), legendRoom(entries)];

// The answer of `request` once `above` (the panel above) is drawn, whether it answered or not.
async function afterAbove(request, above) {
  try {
    return await request();
  } finally {
    await above;
  }
}

// The series of each lap in the lap's own colour, the one it has on the session's chart too, the same
// in every chart (the delta chart leaves the reference lap out). The laps' numbers come with the
// answers and are kept as seen, so that every chart gives a lap the same colour.
const lapNumbers = new Map();
function lapColours(series, laps) {
  for (const s of series) if (Number.isFinite(s.lapNumber)) lapNumbers.set(s.lapId, s.lapNumber);
  const colours = colourLaps(laps.map((id) => ({ id, number: lapNumbers.get(id) ?? laps.indexOf(id) + 1 })));
  return series.map((s) => ({ ...s, colour: colours.get(s.lapId) }));
}

// The two laps the pair compares: the reference and the first other lap (or the one in the address).
function pairOf(laps, reference, chosen) {
  const ref = laps.find((l) => l.lap_id === reference) ?? laps[0];
  const other = laps.find((l) => l.lap_id === chosen && l !== ref) ?? laps.find((l) => l !== ref);
  return ref && other ? [ref, other] : null;
}

// The sessions of the compared laps by id, named as the Library names them (by the label, else the
// track and the time), each read once however many panels ask; until then, or where the read fails,
// by its file.
const sessionNames = new Map();
const namesAsked = new Map();
function nameSessions(laps) {
  const ids = [...new Set(laps.map((l) => l.session_id))].filter(Boolean);
  for (const id of ids) {
    if (namesAsked.has(id)) continue;
    namesAsked.set(id, get(`/sessions/${segment(id)}`).then((d) => sessionNames.set(id, sessionHeading(d)), () => namesAsked.delete(id)));
  }
  return Promise.all(ids.map((id) => namesAsked.get(id)));
}
const sessionName = (id, file) => sessionNames.get(id) ?? file;

const lapName = (lap) => `Lap ${lap.lap_number} \u00b7 ${sessionName(lap.session_id, lap.session_name)}`;

// Two laps side by side at a timing gate of the track: when each crossed it and the gap there,
// with their times and the delta at the end; a gate is chosen from the track's gates.
async function showPair(root, laps, reference, params, go) {
  const twoLaps = pairOf(laps, reference, params.comparison);
  if (!twoLaps) return;
  const [ref, other] = twoLaps;
  const head = h('h2', {}, 'Two laps at a gate');
  let gates = [];
  if (params.track) {
    try {
      gates = (await invoke('gate_options', { trackId: params.track, sessionId: ref.session_id })).drawn ?? [];
    } catch {
      // Without the track's gates the pair is compared without one.
    }
  }
  const gate = gates.find((g) => g.id === params.gate) ?? null;
  const query = new URLSearchParams({ reference: ref.lap_id, comparison: other.lap_id });
  if (gate) {
    for (const [key, value] of [['gate_lat', gate.lat], ['gate_lon', gate.lon], ['gate_heading', gate.heading_deg], ['gate_width', gate.width_m]]) {
      query.set(key, String(value));
    }
  }
  const answer = await answerOrNotice(root, () => get('/compare/pair', query.toString()), head);
  if (answer === undefined) return;
  const choice = select({ id: 'compare-gate', 'aria-label': 'Gate', onchange: (e) => go({ gate: e.target.value }) },
    [['', gates.length ? 'No gate' : 'The track has no gates'], ...gates.map((g) => [g.id, g.name])], gate?.id ?? '');
  const others = select({ id: 'compare-pair-lap', 'aria-label': 'Compared lap', onchange: (e) => go({ comparison: e.target.value }) },
    laps.filter((l) => l !== ref).map((l) => [l.lap_id, lapName(l)]), other.lap_id);
  const last = answer.points?.[answer.points.length - 1];
  const crossing = (s) => (s === null || s === undefined ? 'does not cross it' : `${s.toFixed(3)} s`);
  const rows = [
    ['Reference', `${lapName(ref)}: ${lapTime(answer.reference_lap_time_ms)}`, 'reference'],
    ['Compared', `${lapName(other)}: ${lapTime(answer.comparison_lap_time_ms)}`, 'comparison'],
    ['Gap at the end', last ? deltaSeconds(last.delta_s) : '', 'gap'],
  ];
  if (answer.gate) {
    const { reference_s: a, comparison_s: b } = answer.gate;
    rows.push(['At the gate', `reference ${crossing(a)}, compared ${crossing(b)}`, 'gate'],
      ['Gap at the gate', a !== null && b !== null ? deltaSeconds(b - a) : '', 'gate-gap']);
  }
  root.replaceChildren(h('div', { class: 'section-head' }, head, others, choice), facts(rows));
  root.dataset.state = 'ready';
}

// The sessions the laps come from with how their clocks were set, and those left out with why.
async function showContext(root, laps, above) {
  const sessions = [...new Set(laps.map((l) => l.session_id))];
  if (sessions.length === 0) return;
  const head = h('h2', {}, 'Clocks of the sessions');
  const answer = await answerOrNotice(root, () => afterAbove(() => get('/compare/context',
    new URLSearchParams({ sessions: sessions.join(',') }).toString()), above), head);
  if (answer === undefined) return;
  const clock = (m) => [m.sync_fidelity ? word(m.sync_fidelity) : '', m.sync_offset_ms === null ? '' : `offset ${deltaTime(m.sync_offset_ms)} s`,
    m.sync_offset_source ? word(m.sync_offset_source) : '', m.clock_reason].filter(Boolean).join(', ');
  root.replaceChildren(...[head, answer.members.length === 0 ? null : h('table', { class: 'context' },
    h('thead', {}, h('tr', {}, ['Session', 'Driver', 'Started', 'Laps', 'Clock'].map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, answer.members.map((m) => h('tr', { dataset: { session: m.session_id } },
      h('td', {}, sessionName(m.session_id, m.name)), h('td', {}, m.driver_name ?? m.driver_short_name ?? ''),
      h('td', {}, sessionWhen(m.session_date, m.session_time)), h('td', { class: 'num' }, String(m.lap_count)), h('td', {}, clock(m)))))),
  answer.exclusions.length ? h('ul', { class: 'exclusions' }, answer.exclusions.map((x) =>
    h('li', { dataset: { session: x.session_id } }, x.reason)))
    : null].filter(Boolean));
  root.dataset.state = 'ready';
}

// The racing laps of the other sessions at the same track (all but the session of the reference
// lap, whose laps its own page chooses), each a tick that adds it to the comparison. A session reads
// as the Library names it: its start, its label where it has one, and its driver.
async function showOtherLaps(root, track, laps, reference, go, above) {
  const answer = await answerOrNotice(root, () => afterAbove(() => get('/compare/sessions',
    new URLSearchParams({ track_id: track }).toString()), above), h('h2', {}, 'Laps of other sessions'));
  if (answer === undefined) return;
  const others = answer.sessions.filter((s) => s.best_lap_id !== reference && !s.racing_laps.some((lap) => lap.id === reference));
  const toggle = (lapId, on) => go({ laps: (on ? [...laps, lapId] : laps.filter((id) => id !== lapId)).join(',') });
  root.replaceChildren(h('h2', {}, 'Laps of other sessions'), others.length ? h('ul', { class: 'comparable' },
    others.map((s) => h('li', {},
      h('span', {}, [sessionWhen(s.date, s.session_time), s.label, s.driver_short_name ?? s.pilot].filter(Boolean).join(' \u00b7 ')),
      h('span', { class: 'lap-ticks' }, s.racing_laps.map((lap) => h('label', { class: 'check' },
        h('input', { type: 'checkbox', checked: laps.includes(lap.id), onchange: (e) => toggle(lap.id, e.target.checked) }),
        `${lap.lap_number}: ${lapTime(lap.lap_time_ms)}`))))))
    : h('p', { class: 'empty' }, 'No other sessions at this track.'));
}

// Charts over the same x (distance or time in the lap) that share their zoom and their cursor. The
// first drawing marks "compare-chart-drawn" on the page's clock, and a chart's first drawing its
// own mark when it is given one, for the benchmarks.
function linkedCharts(axis) {
  const charts = [];
  const shared = { range: null, at: null };
  const xLabel = axis === 'distance' ? 'Distance (m)' : 'Time in lap (s)';
  let drawn = false;
  const redraw = () => requestAnimationFrame(() => {
    for (const one of charts) {
      one.chart.draw(one.series, shared.range);
      one.chart.cursor(shared.at);
    }
    if (!drawn && charts.length) performance.mark('compare-chart-drawn');
    drawn = drawn || charts.length > 0;
    for (const one of charts) {
      if (one.mark) performance.mark(one.mark);
      one.mark = null;
    }
  });
  return {
    axis,
    // A chart of the series, added to the linked ones.
    add(options, series, mark = null) {
      const chart = interactiveChart({ xLabel, xUnit: axis === 'distance' ? 'm' : 's', ...options }, {
        onRange: (range) => { shared.range = range; redraw(); },
        onCursor: (x) => { shared.at = x; for (const one of charts) one.chart.cursor(x); },
      });
      charts.push({ chart, series, mark });
      redraw();
      return chart.element;
    },
  };
}

const DELTA_HINT = 'Above zero the lap is behind the reference lap. Ctrl and the wheel to zoom, drag to move along, double-click for the whole lap.';

async function showDelta(root, laps, reference, linked, lapsNamed) {
  const query = new URLSearchParams({ lap_ids: laps.join(','), reference, align_by: linked.axis });
  const answer = await answerOrNotice(root, () => get('/compare/delta', query.toString()), h('h2', {}, 'Delta time'));
  if (answer === undefined) return;
  const byId = new Map((await lapsNamed).map((lap) => [lap.lap_id, lap]));
  const series = lapColours(deltaSeries(answer).map((s) => (byId.has(s.lapId) ? { ...s, label: lapName(byId.get(s.lapId)) } : s)), laps);
  root.replaceChildren(h('h2', {}, 'Delta time to the reference lap'),
    linked.add({ id: 'delta-chart', label: 'Delta time', yLabel: 'Delta (s)', unit: 's', zeroLine: true }, series),
    legend(series, (s) => `: ${deltaSeconds(s.total)}`),
    h('p', { class: 'muted hint' }, DELTA_HINT));
}

const isLapFigure = (channel) => /^lap[ _]?time(_ms)?$/i.test(channel.key) || /^lap ?time$/i.test(channel.label ?? '');

// The channels every set of laps has in common, with the laps and their sessions, read once per set
// of laps without their points (the channel menu and the laps' facts need none of them).
const commonChannelsOf = new Map();
function commonChannels(laps) {
  const key = [...laps].sort().join(',');
  if (!commonChannelsOf.has(key)) {
    const read = get('/compare/telemetry', new URLSearchParams({ lap_ids: laps.join(','), points: 'none' }).toString())
      .then((answer) => ({ channels: answer?.common_channels ?? [], laps: answer?.laps ?? [] }));
    commonChannelsOf.set(key, read);
    read.catch(() => commonChannelsOf.delete(key));
  }
  return commonChannelsOf.get(key);
}

// A lap's own time is a figure of the lap, not a channel with samples to draw.
const drawable = (channels) => (channels ?? []).filter((c) => !isLapFigure(c));
const openingOf = (common) => openingChannel(common.map((c) => ({ key: c.key, name: c.label, unit: c.unit })));
// The menu's choices of channels, each by its key, named with its unit and put in the groups the
// session page shows them in.
function channelChoices(channels, chosen) {
  const named = channels.map((c) => namedChannel(c.key, { name: c.label, unit: c.unit }));
  return groupChannels(named).map(([group, list]) => h('optgroup', { label: group },
    list.map((c) => h('option', { value: c.key, selected: c.key === chosen }, channelTitle(c)))));
}

// The chart of one channel of the laps, read for that channel alone: the one in the address when the
// laps have it in common, else the one the chart opens on among the laps' common channels. The menu
// offers that channel until the laps' common channels come, then all of them, in the same room.
async function showChannels(root, laps, reference, chosen, linked, go, lapsRead) {
  const read = (channel) => get('/compare/telemetry', new URLSearchParams({ lap_ids: laps.join(','), reference, align_by: linked.axis, channels: channel }).toString());
  const answer = await answerOrNotice(root, async () => {
    const first = chosen ? await read(chosen) : null;
    if (first) lapsRead(first.laps ?? []);
    if (first && drawable(first.common_channels).length) return first;
    const common = await commonChannels(laps);
    lapsRead(common.laps);
    const opening = openingOf(drawable(common.channels));
    return opening ? read(opening) : first ?? read(chosen ?? '');
  }, h('h2', {}, 'Channels'));
  if (answer === undefined) return null;
  await nameSessions(answer.laps ?? []);
  const shown = drawable(answer.common_channels);
  const found = shown[0];
  const key = found?.key;
  const info = found ? { ...namedChannel(found.key, { name: found.label, unit: found.unit }) } : null;
  const series = lapColours(key ? comparedSeries(answer, key, linked.axis) : [], laps);
  const menu = h('select', { class: 'channel-menu', 'aria-label': 'Channel', onchange: (e) => go({ channel: e.target.value }) },
    channelChoices(shown, key));
  const named = titleFollowsChoice(menu);
  root.replaceChildren(
    h('div', { class: 'section-head' }, h('h2', {}, 'Channels'), menu,
      select({ 'aria-label': 'Align by', onchange: (e) => go({ axis: e.target.value }) }, ALIGN_CHOICES, linked.axis)),
    linked.add({ id: 'compare-chart', label: 'Channel of the compared laps', unit: info?.unit ?? '',
      yLabel: info ? channelTitle(info) : '' }, series, 'compare-channel-chart-drawn'),
    ...(series.some((s) => s.y.length) ? []
      : [h('p', { class: 'empty', id: 'compare-no-samples' }, 'These laps hold no samples of this channel.')]),
    legend(lapColours((answer.laps ?? []).map((lap) => ({ lapId: lap.lap_id, lapNumber: lap.lap_number,
      label: `${lapName(lap)} \u00b7 ${lapTime(lap.lap_time_ms)}` })), laps)));
  commonChannels(laps).then((common) => {
    menu.replaceChildren(...channelChoices(drawable(common.channels), key));
    named();
    menu.dataset.state = 'ready';
  }, () => { menu.dataset.state = 'ready'; });
  return answer;
}
