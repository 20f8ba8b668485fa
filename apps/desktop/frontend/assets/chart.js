// Line charts drawn on a canvas: several series on shared axes, with round ticks and a legend.

import { extent, niceTicks } from './telemetry.js';

export const SERIES_COLOURS = ['#4fc3f7', '#ffb74d', '#81c784', '#e57373', '#ba68c8', '#fff176'];

const MARGIN = { left: 56, right: 16, top: 16, bottom: 36 };

// Draws the series ({label, x, y}) into the canvas at its shown size; `xLabel` and `yLabel` name
// the axes. Returns the number of points drawn.
export function drawLineChart(canvas, series, { xLabel = '', yLabel = '', zeroLine = false } = {}) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth || 600;
  const height = canvas.clientHeight || 260;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);

  const [x0, x1] = extent(series.map((s) => s.x));
  const [y0, y1] = extent(series.map((s) => s.y));
  const plotW = width - MARGIN.left - MARGIN.right;
  const plotH = height - MARGIN.top - MARGIN.bottom;
  const sx = (v) => MARGIN.left + ((v - x0) / (x1 - x0)) * plotW;
  const sy = (v) => MARGIN.top + plotH - ((v - y0) / (y1 - y0)) * plotH;

  ctx.font = '11px system-ui, sans-serif';
  ctx.strokeStyle = '#2a2a2a';
  ctx.fillStyle = '#8a8a8a';
  ctx.lineWidth = 1;
  ctx.textAlign = 'center';
  for (const t of niceTicks(x0, x1, 8)) {
    ctx.beginPath();
    ctx.moveTo(sx(t), MARGIN.top);
    ctx.lineTo(sx(t), MARGIN.top + plotH);
    ctx.stroke();
    ctx.fillText(String(t), sx(t), height - MARGIN.bottom + 14);
  }
  ctx.textAlign = 'right';
  for (const t of niceTicks(y0, y1, 5)) {
    ctx.beginPath();
    ctx.moveTo(MARGIN.left, sy(t));
    ctx.lineTo(MARGIN.left + plotW, sy(t));
    ctx.stroke();
    ctx.fillText(String(t), MARGIN.left - 6, sy(t) + 4);
  }
  if (zeroLine && y0 < 0 && y1 > 0) {
    ctx.strokeStyle = '#6a6a6a';
    ctx.beginPath();
    ctx.moveTo(MARGIN.left, sy(0));
    ctx.lineTo(MARGIN.left + plotW, sy(0));
    ctx.stroke();
  }
  ctx.textAlign = 'center';
  ctx.fillText(xLabel, MARGIN.left + plotW / 2, height - 6);
  ctx.save();
  ctx.translate(12, MARGIN.top + plotH / 2);
  ctx.rotate(-Math.PI / 2);
  ctx.fillText(yLabel, 0, 0);
  ctx.restore();

  let drawn = 0;
  series.forEach((s, i) => {
    ctx.strokeStyle = SERIES_COLOURS[i % SERIES_COLOURS.length];
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    for (let k = 0; k < s.x.length; k += 1) {
      if (k === 0) ctx.moveTo(sx(s.x[k]), sy(s.y[k]));
      else ctx.lineTo(sx(s.x[k]), sy(s.y[k]));
    }
    ctx.stroke();
    drawn += s.x.length;
  });
  canvas.dataset.points = String(drawn);
  canvas.dataset.series = String(series.length);
  return drawn;
}
