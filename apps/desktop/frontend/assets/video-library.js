// How the recordings pages say what the video commands answer: a camera card's import (its plan,
// progress and outcome per recording), recordings and their chapters, the frames cut from a video,
// and a move of the video folder. Pure functions, no DOM.

import {
  bytes, count, currentFormats, duration, instantOf, instantText,
} from './format.js';

// A recording as a person knows it: "HERO8 Black, 2024-01-01 10:00".
export function recordingTitle(recording) {
  const when = recordingStart(recording);
  const camera = knownModel(recording?.camera_model) ?? 'Camera';
  return when ? `${camera}, ${when}` : camera;
}

// An instant of the back end in this computer's time and the chosen formats ("2024-01-01 10:00",
// "01/01/2024 10:00 AM"), or in the named zone `timeZone` (a session's own) when given, with that
// zone named where it is not this computer's ("18/11/2019 4:45 PM UTC+11:00"); blank when there is
// none or it does not read.
export function recordedWhen(instant, formats = currentFormats(), timeZone = null) {
  return instantOf(instant) ? instantText(instant, { timeZone, zone: 'other' }, formats) : '';
}

// The zone a recording's start is read in: the place of the sessions it is linked to, where one is
// known; otherwise this computer's (null).
export function recordingZone(recording) {
  return recording?.linked_sessions?.find((s) => s.zone)?.zone ?? null;
}

// When a recording started, as every screen shows it: in the zone of its linked sessions' place,
// named where it is not this computer's, or in this computer's time.
export function recordingStart(recording, formats = currentFormats()) {
  return recordedWhen(recording?.recorded_at, formats, recordingZone(recording));
}

// A camera's serial as a person can read it off the camera, or null for the ids that stand in for a
// serial the camera does not write (32 hex digits, all zeros).
export function readableSerial(serial) {
  const text = String(serial ?? '').trim();
  return !text || /^[0-9a-f]{32}$/i.test(text) || /^0+$/.test(text) ? null : text;
}

// A camera's model as a person can read it, or null when it is not known: the recordings of a camera
// whose files tell no model keep the word "camera" as their model.
export function knownModel(model) {
  const text = String(model ?? '').trim();
  return !text || text.toLowerCase() === 'camera' ? null : text;
}

// A camera by its model, and its serial where it has one a person can read: "HERO8 Black (serial
// C3441325181712)", "HERO8 Black".
export function cameraText(model, serial) {
  const readable = readableSerial(serial);
  const name = knownModel(model) ?? 'Camera';
  return readable ? `${name} (serial ${readable})` : name;
}

// The label of the driver field for the cameras of a plan that have no driver: each serial named by
// the model of its recordings ("the HERO5 Black and HERO8 Black cameras"); a camera whose model is
// not known by its serial where a person can read one, else as a camera of unknown model.
export function unknownCamerasLabel(serials, recordings) {
  const modelOf = (serial) => knownModel(recordings.find((r) => r.camera_serial === serial)?.camera_model);
  const known = serials.filter(modelOf).map((serial) => cameraText(modelOf(serial), serial));
  const unknown = serials.filter((serial) => !modelOf(serial)).map(readableSerial);
  const parts = known.length ? [`the ${wordList(known)} ${known.length > 1 ? 'cameras' : 'camera'}`] : [];
  for (const serial of unknown.filter(Boolean)) parts.push(`the camera with serial ${serial}`);
  const unnamed = unknown.filter((serial) => !serial).length;
  if (unnamed === 1) parts.push(`${parts.length ? 'a' : 'the'} camera of unknown model`);
  if (unnamed > 1) parts.push(`${unnamed} cameras of unknown model`);
  return `Driver of the recordings from ${wordList(parts)}`;
}

// "A", "A and B", "A, B and C".
const wordList = (items) => (items.length > 1 ? `${items.slice(0, -1).join(', ')} and ${items[items.length - 1]}` : items[0] ?? '');

// What each outcome of an import means for the recording.
const OUTCOMES = new Map([
  ['imported', 'Imported'],
  ['reattached', 'Files attached again'],
  ['already_here', 'Already in the library'],
  ['replaced', 'Replaced'],
  ['refused', 'Refused'],
  ['failed', 'Failed'],
  ['stopped', 'Stopped'],
  ['not_started', 'Not started'],
]);

export function outcomeWords(outcome) {
  return OUTCOMES.get(outcome) ?? String(outcome ?? '');
}

// The outcomes that leave the recording in the library with its files.
const KEPT = new Set(['imported', 'reattached', 'already_here', 'replaced']);

// The end of an import in words: "2 imported, 1 already in the library, 0 not imported".
export function importTally(results) {
  let imported = 0;
  let here = 0;
  let not = 0;
  for (const result of results ?? []) {
    if (result.outcome === 'already_here') here += 1;
    else if (KEPT.has(result.outcome)) imported += 1;
    else not += 1;
  }
  return `${imported} imported, ${here} already in the library, ${not} not imported`;
}

// Where one recording's import stands, from its last "video-import-progress" event:
// "Copying chapter 2: 1.5 MiB of 4.0 MiB", "Checking: 10 B of 40 B", "Done".
export function importProgressText(progress) {
  if (!progress) return 'Waiting';
  const amount = `${bytes(progress.bytes_done)} of ${bytes(progress.bytes_total)}`;
  switch (progress.phase) {
    case 'checking': return `Checking: ${amount}`;
    case 'copying': return `Copying chapter ${progress.chapter_no}: ${amount}`;
    case 'done': return 'Done';
    case 'failed': return 'Failed';
    case 'stopped': return 'Stopped';
    default: return 'Waiting';
  }
}

// The space an import plan needs, in words, with the warning when it would leave the drive below
// the free space every video copy keeps.
export function planSpace(plan) {
  const needs = `The copy needs ${bytes(plan.bytes_needed)}; the drive of the video folder has ${bytes(plan.free_bytes)} free.`;
  return plan.breaches_floor
    ? `${needs} The application keeps ${bytes(plan.floor_bytes)} free: remove older videos first or choose another video folder.`
    : needs;
}

// The times (whole milliseconds) of `n` frames spread over the played part of a recording: the
// middle of each of n equal parts, so that none falls on the first or last frame.
export function frameTimes(startS, endS, n) {
  if (!(endS > startS) || !(n > 0)) return [];
  const step = (endS - startS) / n;
  return Array.from({ length: n }, (_, i) => Math.round((startS + step * (i + 0.5)) * 1000));
}

// A recording's length and size: "12:05, 1.5 GiB in 2 chapters".
export function recordingSize(recording) {
  return `${duration(recording.duration_s)}, ${bytes(recording.size_bytes)} in ${count(recording.chapter_count, 'chapter')}`;
}

// What a move of the video folder would do, from plan_video_move.
export function movePlanText(plan) {
  if (plan.kind === 'same') return `${plan.target} is the video folder already.`;
  if (plan.kind === 'switch') {
    return `The video folder becomes ${plan.target}. ${plan.from} cannot be reached, so no video moves.`;
  }
  const how = plan.same_drive ? 'on the same drive' : 'copied to another drive';
  return `${count(plan.videos, 'video')} (${count(plan.files, 'file')}, ${bytes(plan.total_bytes)}) move from ` +
    `${plan.from} to ${plan.target}, ${how}.`;
}

// Where a move stands, from a "video-move-progress" event: "Copying: 3 of 10 files, 1.0 MiB of
// 4.0 MiB", "Checking: 2 of 10 files".
export function moveProgressText(progress) {
  if (progress.phase === 'checking') return `Checking: ${progress.check_done} of ${count(progress.check_total, 'file')}`;
  if (progress.phase === 'copying') {
    return `Copying: ${progress.files_done} of ${count(progress.files_total, 'file')}, ` +
      `${bytes(progress.bytes_done)} of ${bytes(progress.bytes_total)}`;
  }
  return moveEndText(progress);
}

// How a move ended, from its last event: the summary, or the back end's sentence.
export function moveEndText(last) {
  if (last.error) return last.error;
  const result = last.result;
  if (!result) return 'The move stopped.';
  if (result.kind === 'same') return `${result.video_dir} is the video folder already.`;
  if (result.kind === 'switch') return `The video folder is now ${result.video_dir}.`;
  return `Moved ${count(result.videos, 'video')} (${count(result.files, 'file')}, ${bytes(result.bytes)}) to ${result.video_dir}.`;
}
