// The lap comparison: the delta time of each lap against the reference lap along the lap, and one
// channel of every lap on shared axes; both charts zoom, pan and point together. The laps and the
// reference come in the address.

import { get } from '../api.js';
import { channelTitle, openingChannel } from '../chart-choice.js';
import { interactiveChart, legend } from '../chart.js';
import { answerOrNotice, h, select } from '../dom.js';
import { deltaSeconds, lapTime } from '../format.js';
import { routeHash, textList } from '../route.js';
import { comparedSeries, deltaSeries } from '../telemetry.js';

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
  const delta = h('section', { class: 'chart-panel', id: 'delta', 'aria-label': 'Delta to the reference lap' });
  const channels = h('section', { class: 'chart-panel', id: 'compare-channels', 'aria-label': 'Channels of the laps' });
  const more = h('section', { class: 'compare-more', id: 'compare-more', 'aria-label': 'Laps of other sessions' });
  root.append(delta, channels, more);
  const go = (params) => { location.hash = routeHash('compare', null, { ...route.params, ...params }); };
  const linked = linkedCharts(axis);
  await Promise.all([showDelta(delta, laps, reference, linked), showChannels(channels, laps, reference, route.params.channel, linked, go),
    route.params.track ? showOtherLaps(more, route.params.track, laps, go) : null]);
}

// The racing laps of the sessions at the same track, each a tick that adds it to the comparison.
async function showOtherLaps(root, track, laps, go) {
  const answer = await answerOrNotice(root, () => get('/compare/sessions', new URLSearchParams({ track_id: track }).toString()),
    h('h2', {}, 'Laps of other sessions'));
  if (answer === undefined) return;
  const toggle = (lapId, on) => go({ laps: (on ? [...laps, lapId] : laps.filter((id) => id !== lapId)).join(',') });
  root.replaceChildren(h('h2', {}, 'Laps of other sessions'), answer.sessions.length ? h('ul', { class: 'comparable' },
    answer.sessions.map((s) => h('li', {},
      h('span', {}, `${s.date} \u00b7 ${s.label ?? s.name}${s.driver_short_name ? ` \u00b7 ${s.driver_short_name}` : ''}`),
      h('span', { class: 'lap-ticks' }, s.racing_laps.map((lap) => h('label', { class: 'check' },
        h('input', { type: 'checkbox', checked: laps.includes(lap.id), onchange: (e) => toggle(lap.id, e.target.checked) }),
        `${lap.lap_number}: ${lapTime(lap.lap_time_ms)}`))))))
    : h('p', { class: 'empty' }, 'No other sessions at this track.'));
}

// Charts over the same x (distance or time in the lap) that share their zoom and their cursor.
function linkedCharts(axis) {
  const charts = [];
  const shared = { range: null, at: null };
  const xLabel = axis === 'distance' ? 'Distance (m)' : 'Time in lap (s)';
  const redraw = () => requestAnimationFrame(() => {
    for (const { chart, series } of charts) {
      chart.draw(series, shared.range);
      chart.cursor(shared.at);
    }
  });
  return {
    axis,
    // A chart of the series, added to the linked ones.
    add(options, series) {
      const chart = interactiveChart({ xLabel, xUnit: axis === 'distance' ? 'm' : 's', ...options }, {
        onRange: (range) => { shared.range = range; redraw(); },
        onCursor: (x) => { shared.at = x; for (const one of charts) one.chart.cursor(x); },
      });
      charts.push({ chart, series });
      redraw();
      return chart.element;
    },
  };
}

async function showDelta(root, laps, reference, linked) {
  const query = new URLSearchParams({ lap_ids: laps.join(','), reference, align_by: linked.axis });
  const answer = await answerOrNotice(root, () => get('/compare/delta', query.toString()), h('h2', {}, 'Delta time'));
  if (answer === undefined) return;
  const series = deltaSeries(answer);
  root.replaceChildren(h('h2', {}, 'Delta time to the reference lap'),
    linked.add({ id: 'delta-chart', label: 'Delta time', yLabel: 'Delta (s)', unit: 's', zeroLine: true }, series),
    legend(series, (s) => `: ${deltaSeconds(s.total)}`),
    h('p', { class: 'muted hint' }, 'Above zero the lap is behind the reference lap. Ctrl and the wheel to zoom, drag to move along, double-click for the whole lap.'));
}

async function showChannels(root, laps, reference, chosen, linked, go) {
  const query = new URLSearchParams({ lap_ids: laps.join(','), reference, align_by: linked.axis });
  if (chosen) query.set('channels', chosen);
  const answer = await answerOrNotice(root, () => get('/compare/telemetry', query.toString()), h('h2', {}, 'Channels'));
  if (answer === undefined) return;
  const common = answer.common_channels ?? [];
  const key = chosen && common.some((c) => c.key === chosen) ? chosen
    : openingChannel(common.map((c) => ({ key: c.key, name: c.label, unit: c.unit })));
  const info = common.find((c) => c.key === key);
  const series = key ? comparedSeries(answer, key, linked.axis) : [];
  root.replaceChildren(
    h('div', { class: 'section-head' }, h('h2', {}, 'Channels'),
      select({ 'aria-label': 'Channel', onchange: (e) => go({ channel: e.target.value }) }, common.map((c) => [c.key, c.label]), key ?? ''),
      select({ 'aria-label': 'Align by', onchange: (e) => go({ axis: e.target.value }) }, [['distance', 'By distance'], ['time', 'By time']], linked.axis)),
    linked.add({ id: 'compare-chart', label: 'Channel of the compared laps', unit: info?.unit ?? '',
      yLabel: info ? channelTitle({ key: info.key, name: info.label, unit: info.unit }) : '' }, series),
    legend((answer.laps ?? []).map((lap) => ({ label: `Lap ${lap.lap_number} \u00b7 ${lap.session_name} \u00b7 ${lapTime(lap.lap_time_ms)}` }))));
}
