// Line charts drawn on a canvas: several series on shared axes, with round ticks and a legend; the
// interactive chart zooms with the mouse wheel while Ctrl is held, pans by dragging, goes back to the whole range on
// a double click and shows a cursor line with each series' value there.

import { extent, niceTicks, panRange, zoomRange } from './telemetry.js';
import { traceValue } from './video-sync.js';
import { h } from './dom.js';

export const SERIES_COLOURS = ['#4fc3f7', '#ffb74d', '#81c784', '#e57373', '#ba68c8', '#fff176'];

const MARGIN = { left: 62, right: 16, top: 16, bottom: 36 };

// The colour of a lap on every screen: the lap's number picks it ("Lap 1" the first colour).
export const lapColour = (lapNumber) => SERIES_COLOURS[(Math.max(1, Math.trunc(lapNumber) || 1) - 1) % SERIES_COLOURS.length];

// The colours of laps shown together ({id, number}), by id: each its number's colour, and a lap whose
// colour another lap took already (lap 3 of two sessions) the next one not taken.
export function lapColours(laps) {
  const taken = new Set();
  const colours = new Map();
  for (const { id, number } of laps) {
    const first = SERIES_COLOURS.indexOf(lapColour(number));
    const free = SERIES_COLOURS.map((_, k) => SERIES_COLOURS[(first + k) % SERIES_COLOURS.length]).find((c) => !taken.has(c));
    const colour = free ?? lapColour(number);
    taken.add(colour);
    colours.set(id, colour);
  }
  return colours;
}

// The colour of a series: its own (`colour`), else the one of its place among the series.
export const seriesColour = (series, i) => series.colour ?? SERIES_COLOURS[i % SERIES_COLOURS.length];

// The canvas sized to its shown size (or the fallback), and its 2-D context scaled to it, cleared.
export function sizedCanvas(canvas, fallbackWidth, fallbackHeight) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth || fallbackWidth;
  const height = canvas.clientHeight || fallbackHeight;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  return { ctx, width, height };
}

// The values of the series whose x lies in [from, to].
function shownValues(series, [from, to]) {
  return series.map((s) => s.y.filter((_, k) => s.x[k] >= from && s.x[k] <= to));
}

// Draws the series ({label, x, y, colour?}) into the canvas at its shown size; `xLabel` and `yLabel` name
// the axes, `xRange` the part of the x axis shown (all of it by default). Answers where the plot
// lies and its scales, for placing a cursor.
export function drawLineChart(canvas, series, { xLabel = '', yLabel = '', zeroLine = false, xRange = null } = {}) {
  const { ctx, width, height } = sizedCanvas(canvas, 600, 260);
  const [x0, x1] = xRange ?? extent(series.map((s) => s.x));
  const [y0, y1] = extent(shownValues(series, [x0, x1]));
  const plot = { left: MARGIN.left, top: MARGIN.top, width: width - MARGIN.left - MARGIN.right,
    height: height - MARGIN.top - MARGIN.bottom, x0, x1 };
  const sx = (v) => plot.left + ((v - x0) / (x1 - x0)) * plot.width;
  const sy = (v) => plot.top + plot.height - ((v - y0) / (y1 - y0)) * plot.height;
  plot.sx = sx;
  plot.sy = sy;

  ctx.font = '11px sans-serif';
  ctx.strokeStyle = '#2a2a2a';
  ctx.fillStyle = '#8a8a8a';
  ctx.lineWidth = 1;
  ctx.textAlign = 'center';
  for (const t of niceTicks(x0, x1, 8)) {
    ctx.beginPath();
    ctx.moveTo(sx(t), plot.top);
    ctx.lineTo(sx(t), plot.top + plot.height);
    ctx.stroke();
    ctx.fillText(String(t), sx(t), height - MARGIN.bottom + 14);
  }
  ctx.textAlign = 'right';
  for (const t of niceTicks(y0, y1, 5)) {
    ctx.beginPath();
    ctx.moveTo(plot.left, sy(t));
    ctx.lineTo(plot.left + plot.width, sy(t));
    ctx.stroke();
    ctx.fillText(String(t), plot.left - 6, sy(t) + 4);
  }
  if (zeroLine && y0 < 0 && y1 > 0) {
    ctx.strokeStyle = '#6a6a6a';
    ctx.beginPath();
    ctx.moveTo(plot.left, sy(0));
    ctx.lineTo(plot.left + plot.width, sy(0));
    ctx.stroke();
  }
  ctx.textAlign = 'center';
  ctx.fillText(xLabel, plot.left + plot.width / 2, height - 6);
  ctx.save();
  ctx.translate(12, plot.top + plot.height / 2);
  ctx.rotate(-Math.PI / 2);
  ctx.fillText(yLabel, 0, 0);
  ctx.restore();

  ctx.save();
  ctx.beginPath();
  ctx.rect(plot.left, plot.top, plot.width, plot.height);
  ctx.clip();
  let drawn = 0;
  series.forEach((s, i) => {
    ctx.strokeStyle = seriesColour(s, i);
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    for (let k = 0; k < s.x.length; k += 1) {
      if (k === 0) ctx.moveTo(sx(s.x[k]), sy(s.y[k]));
      else ctx.lineTo(sx(s.x[k]), sy(s.y[k]));
    }
    ctx.stroke();
    drawn += s.x.length;
  });
  ctx.restore();
  canvas.dataset.points = String(drawn);
  canvas.dataset.series = String(series.length);
  canvas.dataset.drawnSeries = String(series.filter((s) => s.x.length).length);
  canvas.dataset.range = `${x0},${x1}`;
  return plot;
}

// The legend of the series ({label, colour?}): a swatch in the series' colour and its label (with `extra` after it).
export function legend(series, extra = () => '') {
  return h('ul', { class: 'legend' }, series.map((s, i) => h('li', {},
    h('span', { class: 'swatch', style: `background:${seriesColour(s, i)}` }), s.label, extra(s))));
}

// A chart a person can zoom, pan and point into. `onRange` is told the x range asked for by the
// wheel, a drag or a double click (null for all of it), `onCursor` the x under the mouse (null when
// it leaves); the owner draws every chart it keeps in step with `draw` and `cursor`.
export function interactiveChart({ id, label, xLabel, yLabel, zeroLine = false, unit = '', xUnit = '' }, { onRange, onCursor }) {
  const canvas = h('canvas', { class: 'chart', id, role: 'img', 'aria-label': label });
  const overlay = h('canvas', { class: 'chart-cursor', 'aria-hidden': 'true' });
  const readout = h('p', { class: 'readout muted', 'aria-live': 'off' });
  const element = h('div', { class: 'chart-box' }, canvas, overlay, readout);
  let series = [];
  let plot = null;
  let full = [0, 1];
  let drag = null;
  const xAt = (event) => plot.x0 + ((event.offsetX - plot.left) / plot.width) * (plot.x1 - plot.x0);
  const inside = (event) => plot && event.offsetX >= plot.left && event.offsetX <= plot.left + plot.width;

  // The wheel alone scrolls the page; with Ctrl held it zooms the chart.
  canvas.addEventListener('wheel', (event) => {
    if (!event.ctrlKey || !inside(event)) return;
    event.preventDefault();
    onRange(zoomRange([plot.x0, plot.x1], xAt(event), event.deltaY > 0 ? 1.25 : 0.8, full));
  }, { passive: false });
  canvas.addEventListener('mousedown', (event) => {
    if (inside(event)) drag = { at: event.offsetX, range: [plot.x0, plot.x1] };
  });
  canvas.addEventListener('mousemove', (event) => {
    if (!drag) {
      onCursor(inside(event) ? xAt(event) : null);
      return;
    }
    // The cursor is placed in the range the drag asks for, so that it stays under the mouse once
    // the chart is drawn there.
    const perPixel = (drag.range[1] - drag.range[0]) / plot.width;
    const range = panRange(drag.range, (drag.at - event.offsetX) * perPixel, full);
    onRange(range);
    onCursor(inside(event) ? range[0] + ((event.offsetX - plot.left) / plot.width) * (range[1] - range[0]) : null);
  });
  canvas.addEventListener('mouseup', () => { drag = null; });
  canvas.addEventListener('mouseleave', () => {
    drag = null;
    onCursor(null);
  });
  canvas.addEventListener('dblclick', () => onRange(null));

  return {
    element,
    // Draws the series over the x range (all of them when it is null).
    draw(shown, range) {
      series = shown;
      full = extent(series.map((s) => s.x));
      plot = drawLineChart(canvas, series, { xLabel, yLabel, zeroLine, xRange: range });
      sizedCanvas(overlay, plot.width, plot.height);
    },
    // The cursor line at x with the value of every series there; none when x is null.
    cursor(x) {
      if (!plot) return;
      const { ctx, height } = sizedCanvas(overlay, 600, 260);
      if (x === null || x < plot.x0 || x > plot.x1) {
        readout.textContent = '';
        return;
      }
      ctx.strokeStyle = '#e0e0e0';
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(plot.sx(x), plot.top);
      ctx.lineTo(plot.sx(x), height - MARGIN.bottom);
      ctx.stroke();
      // Each series' value at the pointer's x, between its samples; none outside its samples.
      const values = series.map((s, i) => {
        if (s.x.length === 0 || x < s.x[0] || x > s.x[s.x.length - 1]) return null;
        const value = traceValue(s.x, s.y, x);
        ctx.fillStyle = seriesColour(s, i);
        ctx.beginPath();
        ctx.arc(plot.sx(x), plot.sy(value), 3.5, 0, 2 * Math.PI);
        ctx.fill();
        return `${s.label} ${Number(value.toPrecision(4))}${unit ? ` ${unit}` : ''}`;
      }).filter(Boolean);
      readout.textContent = [`${Number(x.toPrecision(4))}${xUnit ? ` ${xUnit}` : ''}`, ...values].join(' \u00b7 ');
    },
  };
}
