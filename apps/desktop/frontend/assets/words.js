// The words the back end accepts for a session's and a lap's classification, and the words the
// status bar says for the back end's states and events.

import { serverCompatWords } from './account-words.js';
import { bytes, count, grouped, word } from './format.js';

export const KART_CLASSES = ['ok', 'kz', 'dd', 'kz2', 'mini', 'other', 'senior', 'junior', 't4_mini', 'pre_mini',
  'cs55_rka', 'ok_junior', 't4_junior', 't4_senior', 't4_bambino', 't4_senior_168'];
// A kart class word as drivers write it: "t4_mini" is "T4 Mini", "ok_junior" "OK Junior".
const CLASS_LETTERS = new Set(['ok', 'kz', 'kz2', 'dd', 't4', 'cs55', 'rka']);
export function kartClassName(kartClass) {
  if (!kartClass) return '';
  return String(kartClass).split('_').map((part) => (CLASS_LETTERS.has(part) ? part.toUpperCase()
    : part.charAt(0).toUpperCase() + part.slice(1))).join(' ');
}
export const SESSION_TYPES = ['testing', 'free_practice', 'qualifying', 'heat', 'race'];
export const LAP_ROLES = ['racing', 'out_lap', 'in_lap', 'formation', 'dnf'];

// A session's track name as every screen writes it: one that names no track, in any case, is the
// library's "Unknown Track".
export function trackNameText(name) {
  const text = String(name ?? '').trim();
  return !text || text.toLowerCase() === 'unknown track' ? 'Unknown Track' : text;
}

// How a session gets its track, said once for the pages that tell it.
export const HOW_A_TRACK_COMES = 'A session gets its track on import when its GPS laps match a track the library '
  + 'knows or one of your account\u2019s tracks (signed in on the Cloud screen). Sessions without one can be given a '
  + 'known track on the Library screen: choose them, then give them a Track.';

// Why a lap's role is not sure, as the lap's "Check" badge says it.
const UNCERTAIN_REASONS = new Map([
  ['crawl_threshold', 'Driven so slowly that it may be an out, in or formation lap.'],
  ['near_line', 'It starts or ends close to the line, so it may not be a whole lap.'],
  ['fragment_threshold', 'So short that it may be only part of a lap.'],
]);

export function uncertainReasonText(reason) {
  return UNCERTAIN_REASONS.get(reason) ?? 'Its role may not be right: check it.';
}

// Why the import judged a lap not valid, as the laps table says it.
const INVALID_REASONS = new Map([
  ['time_fragment', 'shorter than 15 seconds, so only part of a lap'],
  ['gps_jump', 'its GPS position jumps more than 50 m between two points'],
  ['gps_far', 'much of it is more than 75 m off the line the other laps drive'],
  ['low_coverage', 'it covers less than four fifths of the line the other laps drive'],
  ['partial_lap', 'the recording ends before the lap does'],
]);

// "Not valid: its GPS position jumps …" for a lap the import judged not valid; '' for a valid one.
// Of the session's laps (`laps`, in lap order) the first one cut short was cut by the recording's start.
export function lapValidityText(lap, laps = []) {
  if (lap?.is_valid !== false) return '';
  const cutAtStart = lap.invalid_reason === 'partial_lap' && laps.length > 1 && lap.lap_number === laps[0].lap_number;
  const reason = cutAtStart ? 'the recording starts after the lap does' : INVALID_REASONS.get(lap.invalid_reason);
  return `Not valid: ${reason ?? 'the import judged it unfit to compare'}.`;
}

// The cloud's reach as the status bar says it.
const CLOUD_STATES = new Map([['online', 'Online'], ['offline', 'Offline'], ['signed_out', 'Signed out']]);

export function cloudStateWords(state) {
  return CLOUD_STATES.get(state) ?? word(state);
}

// A progress event's amount: bytes as sizes, other counts as numbers ("3.5 MiB of 3.5 MiB", "3 of
// 10 sessions").
const PROGRESS_AMOUNTS = [['bytes_done', 'bytes_total', null], ['done_bytes', 'total_bytes', null],
  ['received', 'expected', null], ['files_done', 'files_total', 'file'], ['sessions_done', 'sessions_total', 'session']];

function progressAmount(payload) {
  for (const [done, total, unit] of PROGRESS_AMOUNTS) {
    const [a, b] = [payload[done], payload[total]];
    if (!Number.isFinite(a) || !Number.isFinite(b) || b <= 0) continue;
    return unit ? `${grouped(a)} of ${count(b, unit)}` : `${bytes(a)} of ${bytes(b)}`;
  }
  return '';
}

const PROGRESS_EVENTS = new Map([['video-move-progress', 'Moving the video folder'],
  ['video-import-progress', 'Importing videos'], ['device-download-progress', 'Downloading from a logger'],
  ['cloud-download-progress', 'Downloading from the cloud'], ['make-drivers-progress', 'Making drivers']]);

// The events the activity list says in a sentence of their own.
const EVENT_SENTENCES = new Map([
  ['cloud-status', (p) => (p?.state === 'signed_out' ? 'Signed out of the cloud.' : `The cloud is ${cloudStateWords(p?.state).toLowerCase()}.`)],
  ['video-drive-status', (p) => (p?.video_reachable ? 'The video folder can be reached.' : 'The video folder cannot be reached.')],
  ['server-compat-changed', (p) => serverCompatWords(p?.state)],
  ['formats-changed', () => 'The date and time formats changed.'],
  ['language-changed', () => 'The language changed.'],
  ['sync-pass-ended', () => 'A sync pass ended.'],
]);

// The events that are no activity of the program: the mouse's history buttons.
const QUIET_EVENTS = new Set(['history-step']);

// An event of the back end as a line of the activity list, in words: a sentence of its own, or what
// is going on with its phase and amount ("Importing videos: copying, 3.5 MiB of 3.5 MiB") and its
// error; null for an event the list leaves out.
export function activityText(name, payload) {
  if (QUIET_EVENTS.has(name)) return null;
  const sentence = EVENT_SENTENCES.get(name);
  if (sentence) return sentence(payload);
  const title = PROGRESS_EVENTS.get(name) ?? word(String(name).replaceAll('-', '_'));
  const facts = [];
  if (payload && typeof payload === 'object') {
    if (typeof payload.phase === 'string') facts.push(word(payload.phase).toLowerCase());
    const amount = progressAmount(payload);
    if (amount) facts.push(amount);
    if (typeof payload.error === 'string' && payload.error) facts.push(payload.error);
  }
  return facts.length ? `${title}: ${facts.join(', ')}` : title;
}
