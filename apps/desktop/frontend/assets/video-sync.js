// Session time and video time of a recording tied to a session, as its alignment's sync points
// say: each point pairs a session time (`elapsed_s`) with the video position that shows the same
// moment (`video_s`). One point is a plain offset; more points give the line through the two
// around a time (the first or last two outside them), which follows a camera clock that drifts.
// Pure functions, no DOM.

import { figure } from './format.js';
import { bracket } from './telemetry.js';

// The value at `at` on the line through the points (xs ascending): the segment around it, the
// first or last segment outside them; the one y of a single point; null without points.
function along(xs, ys, at) {
  if (xs.length === 0 || !Number.isFinite(at)) return null;
  if (xs.length === 1) return ys[0] + (at - xs[0]);
  let i = 1;
  while (i < xs.length - 1 && xs[i] < at) i += 1;
  const [x0, x1, y0, y1] = [xs[i - 1], xs[i], ys[i - 1], ys[i]];
  return y0 + ((at - x0) * (y1 - y0)) / (x1 - x0);
}

// The session time of a video position; null without sync points.
export function videoToSession(anchors, videoS) {
  return along(anchors.map((a) => a.video_s), anchors.map((a) => a.elapsed_s), videoS);
}

// The video position of a session time; null without sync points.
export function sessionToVideo(anchors, sessionS) {
  return along(anchors.map((a) => a.elapsed_s), anchors.map((a) => a.video_s), sessionS);
}

// Session time minus video time at a video position (the offset shown and nudged); null without
// sync points.
export function offsetAt(anchors, videoS) {
  const session = videoToSession(anchors, videoS);
  return session === null ? null : session - videoS;
}

// The sync points moved by `seconds` of session time: the whole video slides along the session,
// a drift between the points stays.
export function shiftAnchors(anchors, seconds) {
  return anchors.map((a) => ({ elapsed_s: a.elapsed_s + seconds, video_s: a.video_s }));
}

// How an alignment was made, in words that follow "Aligned": "by GPS"; null for none.
const METHODS = new Map([['gps', 'by GPS'], ['motion', 'by the camera\u2019s motion'], ['landmark', 'by landmarks'],
  ['manual', 'by hand']]);

export function methodWords(method) {
  return METHODS.get(method) ?? null;
}

// An offset (session time minus video time: the moment of the session the video starts at) in
// words that say its direction, the one way every screen writes an offset between a video and a
// session: "+12.0 s: the video starts 12.0 s after the session". Empty for no offset.
export function offsetWords(offset, decimals = 1) {
  if (offset === null || offset === undefined || !Number.isFinite(offset)) return '';
  const size = figure(Math.abs(offset), decimals);
  if (Number(size) === 0) return `${size} s: the video starts with the session`;
  return `${offset > 0 ? '+' : '\u2212'}${size} s: the video starts ${size} s ${offset > 0 ? 'after' : 'before'} the session`;
}

// A single sync point that puts the video at `offset` seconds of session time.
export function offsetAnchors(offset) {
  return [{ elapsed_s: offset, video_s: 0 }];
}

// A video position kept inside the played part [start, end]: the position to show and whether the
// asked one lay inside.
export function inPlayedPart(videoS, start, end) {
  const at = Math.min(Math.max(videoS, start), end);
  return { at, inside: at === videoS };
}

// The chapter that shows a video position (the last one for a position past them all) and the
// time within its file; null without chapters.
export function chapterAt(chapters, videoS) {
  if (chapters.length === 0) return null;
  let index = chapters.findIndex((c) => videoS < c.start_s + c.duration_s);
  if (index < 0) index = chapters.length - 1;
  const chapter = chapters[index];
  return { index, within: Math.min(Math.max(videoS - chapter.start_s, 0), chapter.duration_s) };
}

// The value at `at` along a trace of ascending xs, linear between its points and held at its ends;
// null for an empty trace.
export function traceValue(xs, ys, at) {
  if (xs.length === 0 || !Number.isFinite(at)) return null;
  if (at <= xs[0]) return ys[0];
  if (at >= xs[xs.length - 1]) return ys[ys.length - 1];
  const [lo, hi] = bracket(xs, at);
  const span = xs[hi] - xs[lo];
  return span > 0 ? ys[lo] + ((at - xs[lo]) * (ys[hi] - ys[lo])) / span : ys[lo];
}

// Where a session time lies on the charts: the first of the laps' traces ({lap, x, t}: the chart's
// x and the session time of each point) that spans it, and the x there; null when none does.
export function cursorAtTime(traces, sessionS) {
  const trace = traces.find((one) => one.t.length && sessionS >= one.t[0] && sessionS <= one.t[one.t.length - 1]);
  return trace ? { lap: trace.lap, x: traceValue(trace.t, trace.x, sessionS) } : null;
}

// The file path that a media address of the back end ("media://localhost/<path>") names, for the
// shell's player address (the player cannot load that scheme); null for another address.
export function mediaPath(url) {
  const base = 'media://localhost/';
  if (typeof url !== 'string' || !url.startsWith(base)) return null;
  try {
    return `/${decodeURIComponent(url.slice(base.length))}`;
  } catch {
    return null;  // a broken escape
  }
}
