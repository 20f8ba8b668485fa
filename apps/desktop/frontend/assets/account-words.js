// The account pages' words: the sign-in's state, one sync pass's answer as sentences, the sides of
// a conflict card, the format and language choices, and the facts of a cloud tile. Pure functions,
// no DOM.

import { isIdentity, memberLabel, readableParts } from './answer-text.js';
import { count, dayText, grouped, word } from './format.js';

const AUTH_STATES = new Map([['signed_in', 'Signed in'], ['signed_out', 'Signed out'], ['expired', 'Sign-in expired']]);

export function authStateWords(state) {
  return AUTH_STATES.get(state) ?? word(state);
}

// Whether the cloud service suits this program, as the release check says it.
const SERVER_STATES = new Map([
  ['ok', 'The cloud service and this program work together.'],
  ['too_old', 'The cloud service is older than this program expects; sending to the cloud waits until it is updated.'],
  ['app_too_old', 'The cloud service needs a newer release of this program; install the update to send to the cloud again.'],
  ['unknown', 'Not checked yet: the program checks when it reaches the cloud service.'],
]);

export function serverCompatWords(state) {
  return SERVER_STATES.get(state) ?? word(state);
}

// The sessions of one pass by the sync state each reached, in this order.
const SESSION_RESULTS = [
  ['uploaded', 'uploaded'],
  ['duplicate', 'already in the cloud'],
  ['needs_review', 'to review'],
  ['failed', 'failed'],
  ['pending', 'still waiting'],
];

// How many sessions of a pass's outcome are named in its sentence.
const NAMED_SESSIONS = 3;

// A pass's per-session results grouped as the program keeps them (`outcomes` of the last pass): by
// state and reason in the order first met, with the count and the first sessions' ids.
export function groupOutcomes(results) {
  const groups = new Map();
  for (const item of results ?? []) {
    const key = `${item.result}\u0000${item.error ?? ''}`;
    const group = groups.get(key) ?? { result: item.result, error: item.error ?? null, count: 0, sessions: [] };
    group.count += 1;
    if (group.sessions.length < NAMED_SESSIONS) group.sessions.push({ session_id: item.session_id });
    groups.set(key, group);
  }
  return [...groups.values()];
}

// "Kart day, 12/03/2024; Heat 2, 13/03/2024 and 49,998 more": the sessions an outcome names, and
// how many it does not.
function namedSessions(outcome) {
  const names = outcome.sessions.filter((s) => s.name)
    .map((s) => [s.name, dayText(s.session_date)].filter(Boolean).join(', '));
  if (!names.length) return '';
  const rest = outcome.count - names.length;
  return rest > 0 ? `${names.join('; ')} and ${grouped(rest)} more` : names.join('; ');
}

// A sentence per state, or per reason where the sessions of a state failed or wait for different
// reasons: "50,000 sessions failed: the session's file could not be read (…), among them …".
function sessionSentences(outcomes) {
  const sentences = [];
  for (const [state, text] of SESSION_RESULTS) {
    const groups = outcomes.filter((o) => o.result === state);
    if (!groups.length) continue;
    const reasons = groups.filter((o) => o.error);
    const plain = groups.reduce((n, o) => n + (o.error ? 0 : o.count), 0);
    if (plain) sentences.push(`${count(plain, 'session')} ${text}.`);
    for (const outcome of reasons) {
      const named = namedSessions(outcome);
      sentences.push(`${count(outcome.count, 'session')} ${text}: ${uploadErrorWords(outcome.error)}`
        + `${named ? `, among them ${named}` : ''}.`);
    }
  }
  return sentences;
}

// Why an upload failed, in words: an answer of the cloud other than the upload's own ("upload failed
// with status 413 Payload Too Large: {"error": "..."}") says what the cloud did with the file, with
// the cloud's own sentence where its answer has one; any other text stays.
export function uploadErrorWords(error) {
  const unread = /^could not read the session's file: ([\s\S]*)$/.exec(String(error ?? ''));
  if (unread) return `the session\u2019s file could not be read (${unread[1]})`;
  const answer = /^upload failed with status (\d{3})[^:]*(?::\s*([\s\S]*))?$/.exec(String(error ?? ''));
  if (!answer) return error;
  const status = Number(answer[1]);
  const what = status === 413 ? 'the cloud refused the file as too large'
    : status >= 500 ? 'the cloud could not take the file' : 'the cloud refused the file';
  const said = cloudSentence(answer[2]);
  return said ? `${what} (\u201c${said}\u201d)` : what;
}

// When a failed upload is tried again: failed uploads wait for these, the program's own passes
// leave them.
export const FAILED_UPLOAD_RETRY = 'A failed upload is sent again at the next \u201cSync now\u201d, sign-in or start of Corvale.';

// Why one session's upload failed, as a sentence: "The cloud refused the file as too large (…)."
export function failedUploadText(error) {
  const words = error ? uploadErrorWords(error) : 'the upload failed';
  const text = String(words).trim();
  return `${text.charAt(0).toUpperCase()}${text.slice(1)}${/[.!?]$/.test(text) ? '' : '.'}`;
}

// The last pass's sentences beside the counts: a pass that moved nothing while failed uploads stand
// from an earlier one says they wait, never that the two sides agree.
export function lastPassWords(result, failed, outcomes) {
  const sentences = passResultWords(result, outcomes);
  if (failed > 0 && sentences.length === 1 && sentences[0] === NOTHING_MOVED) {
    return [`Nothing new to send or to take; ${failed === 1 ? 'the failed upload waits' : `the ${failed} failed uploads wait`} `
      + 'for the next \u201cSync now\u201d.'];
  }
  return sentences;
}

// The sentence of a cloud's error answer: its "error", "message" or "detail" text, or a short plain text.
function cloudSentence(body) {
  const text = String(body ?? '').trim();
  if (!text) return null;
  try {
    const parsed = JSON.parse(text);
    const said = ['error', 'message', 'detail'].map((key) => parsed?.[key]).find((v) => typeof v === 'string' && v.trim());
    return said ? said.trim() : null;
  } catch {
    return text.length <= 200 && !/[<{]/.test(text) ? text : null;
  }
}

// The changes of a pass that could not reach the cloud were counted before the sending: those the
// cloud answered went through, the rest wait for the next pass.
function editSentences(r) {
  const sentences = [];
  const answered = (r.edits_applied ?? 0) + (r.edits_lost ?? 0) + (r.edits_refused ?? 0);
  if (r.edits_sent && (r.offline || r.unauthorized) && answered < r.edits_sent) {
    const unsent = r.edits_sent - answered;
    if (answered) sentences.push(`${count(answered, 'change')} of ${r.edits_sent} went through.`);
    sentences.push(`${count(unsent, 'change')} could not be sent; ${unsent === 1 ? 'it goes' : 'they go'} at the next sync.`);
  } else if (r.edits_sent) {
    const outcomes = [[r.edits_applied, 'taken'], [r.edits_lost, 'lost to a newer value'], [r.edits_refused, 'refused']]
      .filter(([n]) => n).map(([n, text]) => `${n} ${text}`);
    sentences.push(`${count(r.edits_sent, 'change')} sent${outcomes.length ? ` (${outcomes.join(', ')})` : ''}.`);
  }
  if (r.edits_waiting) sentences.push(`${count(r.edits_waiting, 'change')} still waiting for the cloud.`);
  if (r.class_sent) sentences.push(`${count(r.class_sent, 'class change')} sent.`);
  if (r.class_failed) sentences.push(`${count(r.class_failed, 'class change')} not taken by the cloud.`);
  if (r.conflicts) sentences.push(`${count(r.conflicts, 'new conflict')} to review below.`);
  return sentences;
}

function pullSentences(r) {
  const sentences = [];
  if (r.pull_failed) sentences.push('The account\u2019s changes could not be read from the cloud; they are read at the next sync.');
  if (r.pulled) sentences.push(`${count(r.pulled, 'change')} taken from the cloud.`);
  if (r.purged) sentences.push(`${count(r.purged, 'record')} removed, as the cloud deleted ${r.purged === 1 ? 'it' : 'them'}.`);
  if (r.weather_pulled) sentences.push(`${count(r.weather_pulled, 'weather reading')} taken from the cloud.`);
  if (r.proposal_sent) sentences.push(`${count(r.proposal_sent, 'line proposal')} delivered.`);
  if (r.proposal_held) sentences.push(`${count(r.proposal_held, 'line proposal')} held for a later pass.`);
  if (r.proposal_failed) sentences.push(`${count(r.proposal_failed, 'line proposal')} not delivered.`);
  return sentences;
}

const NOTHING_MOVED = 'Nothing to send or to take: this computer and the cloud agree.';

// One sync pass's answer as sentences: how it ended when it ended early, then what it moved; a
// pass that moved nothing says so. The sessions' outcomes are the kept pass's groups, or the
// answer's own results grouped.
export function passResultWords(result, outcomes) {
  const r = result ?? {};
  const ends = [];
  if (r.offline) ends.push('The cloud could not be reached.');
  if (r.unauthorized) ends.push('The cloud refused the sign-in: sign in again.');
  if (r.stopped) ends.push('The pass stopped before its end.');
  const moved = [...sessionSentences(outcomes ?? groupOutcomes(r.results)), ...editSentences(r), ...pullSentences(r)];
  if (!moved.length && !ends.length) return [NOTHING_MOVED];
  return [...ends, ...moved];
}

const SOURCES = new Map([['this_mac', 'this computer'], ['web', 'the web app'], ['other_device', 'another device'],
  ['cloud', 'the cloud']]);

export function sourceWords(source) {
  return SOURCES.get(source) ?? word(source).toLowerCase();
}

// A side's value as text: a value the driver-details rules withhold is "hidden", nothing is "none".
export function conflictValueText(value) {
  if (value === null || value === undefined || value === '') return 'none';
  if (typeof value === 'object' && !Array.isArray(value) && value.hidden === true) return 'hidden';
  if (typeof value === 'string') return value;
  if (typeof value === 'boolean') return value ? 'yes' : 'no';
  return JSON.stringify(value);
}

// What a conflict card is about: the record's title or the session's track and day, the lap, and
// the group of values ("Label of lap 3, North Loop 2024-05-09").
export function conflictSubject(card) {
  const group = word(card.group);
  const lap = Number.isFinite(card.lap_number) ? ` of lap ${card.lap_number}` : '';
  const where = card.record_title
    ?? [card.track_short_name ?? card.track_name, dayText(card.session_date) ?? card.session_date].filter(Boolean).join(' ');
  return `${group}${lap}${where ? `, ${where}` : ''}`;
}

// What can be done with a card: a refused change is dismissed; a replaced value whose kept side is
// this computer's lost nothing of this computer, and is closed; another replaced value or a session
// deleted elsewhere is restored; other kinds are settled on the session's page.
export function conflictAction(card) {
  if (card.kind === 'refused') return 'dismiss';
  if (card.kind === 'replaced' && card.kept?.source === 'this_mac') return 'close';
  if (card.kind === 'replaced' || card.kind === 'deleted_elsewhere') return 'restore';
  return null;
}

// Who a side's value came from, as the subject of a sentence: "This computer", "The web app".
function sideOwner(side) {
  const words = sourceWords(side?.source);
  return words.charAt(0).toUpperCase() + words.slice(1);
}

// A card's sentence from its kind and its kept and replaced sides, and the label of its button:
// who kept what over whose value, and what the button then writes.
export function conflictWords(card) {
  const replaced = card.replaced ?? {};
  const value = (side) => `\u201c${conflictValueText(side?.value)}\u201d`;
  if (card.kind === 'refused') {
    return { sentence: `The cloud refused ${value(replaced)} from ${sourceWords(replaced.source)}.`, button: 'Dismiss' };
  }
  if (card.kind === 'deleted_elsewhere') {
    return { sentence: `${sideOwner(card.kept ?? { source: 'cloud' })} deleted this session after ${sourceWords(replaced.source)} `
      + 'changed it.', button: 'Restore the session' };
  }
  if (card.kind !== 'replaced') return { sentence: 'The cloud could not match this change to a lap.', button: null };
  const kept = card.kept ? `${value(card.kept)} from ${sourceWords(card.kept.source)}` : 'A newer value';
  const sentence = `${kept} was kept over ${value(replaced)} from ${sourceWords(replaced.source)}.`;
  if (card.kept?.source === 'this_mac') return { sentence: `${sentence} This computer\u2019s value stands.`, button: 'Close' };
  const mine = replaced.source === 'this_mac';
  return { sentence, button: mine ? 'Bring my value back' : `Bring back the value from ${sourceWords(replaced.source)}` };
}

// The program's own texts of a sign-in that reached the server, or failed after it answered, by
// how they begin, each with what a person can do.
const SIGN_IN_FAILURES = [
  ['the server, the email, and the password are all needed', () => 'Fill in the server, the e-mail and the password.'],
  ['sign-in failed with status ', (rest) => `The server turned the sign-in down (status ${rest}). Check the server `
    + 'address; if it is right, try again later.'],
  ['unexpected sign-in response: ', (rest) => 'The server\u2019s answer to the sign-in could not be read: check that '
    + `the address is your Corvale server\u2019s. (${rest})`],
  ['could not store the sign-in in the keychain: ', (rest) => 'This computer\u2019s keyring did not take the sign-in, '
    + `so it was not kept. Unlock the keyring (or let Corvale make one), then sign in again. (${rest})`],
  ['library lock', () => 'The library could not be written. Quit Corvale and start it again, then sign in again.'],
];

// A sign-in that failed on the way (the client's own lower-case text, such as "the server's name
// could not be resolved") led by what a person can do; a server that did not answer in time was
// perhaps reached, so its address is not blamed; the cloud's own sentences stay as they are.
export function signInFailureText(message) {
  const text = String(message ?? '');
  if (!/^[a-z]/.test(text)) return text;
  if (text === 'the cloud did not answer in time') {
    return 'The server did not answer in time. Try again in a moment; if it happens again, check the network connection.';
  }
  const known = SIGN_IN_FAILURES.find(([start]) => text.startsWith(start));
  if (known) return known[1](text.slice(known[0].length));
  return `This computer could not reach the server. Check the server address and the network connection, then sign in `
    + `again. (${text})`;
}

export const DATE_FORMATS = [['dmy_slash', '31/12/2024'], ['dmy_dot', '31.12.2024'], ['ymd', '2024-12-31'],
  ['mdy', '12/31/2024']];
export const TIME_FORMATS = [['h24', '24-hour (14:05)'], ['h12', '12-hour (2:05 PM)']];
export const PRESSURE_UNITS = [['bar', 'bar'], ['psi', 'psi']];
export const LANGUAGES = [['en', 'English'], ['es', 'Español']];

// Members that say what a tile's line is, shown without a label.
const SELF_SAID = new Set(['text', 'message', 'title', 'name']);

// The facts of one tile of the cloud's dashboard, whose members the cloud decides: its plain
// members as [label, text] pairs in the order given, nested values and empty ones left out.
export function tileFacts(value) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    return value === null || value === undefined || typeof value === 'object' ? [] : [['', String(value)]];
  }
  return Object.entries(value)
    .filter(([, v]) => v !== null && v !== '' && typeof v !== 'object')
    .filter(([key]) => !isIdentity(key))
    .map(([key, v]) => [SELF_SAID.has(key) ? '' : memberLabel(key), readableParts(v, key)?.text ?? '']);
}
