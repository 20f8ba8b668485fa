// The words the back end accepts for a session's and a lap's classification, and the words the
// status bar says for the back end's states and events.

import { word } from './format.js';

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

// An event of the back end as a line of the activity list: its name in words, then its phase or
// state and its first counter pair ("Video import progress: copying, 3 of 10"), or its error.
export function activityText(name, payload) {
  const title = word(String(name).replaceAll('-', '_'));
  const facts = [];
  if (payload && typeof payload === 'object') {
    if (typeof payload.state === 'string') facts.push(cloudStateWords(payload.state));
    if (typeof payload.video_reachable === 'boolean') {
      facts.push(payload.video_reachable ? 'the video folder can be reached' : 'the video folder cannot be reached');
    }
    if (typeof payload.phase === 'string') facts.push(word(payload.phase).toLowerCase());
    const done = Object.keys(payload).find((key) => key.endsWith('_done') && Number.isFinite(payload[key]));
    const total = done && payload[done.replace(/_done$/, '_total')];
    if (done && Number.isFinite(total)) facts.push(`${payload[done]} of ${total}`);
    if (typeof payload.error === 'string' && payload.error) facts.push(payload.error);
  }
  return facts.length ? `${title}: ${facts.join(', ')}` : title;
}
