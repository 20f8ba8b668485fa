// The local API on the "api" scheme. Every refusal reaches the page as a sentence a person can act
// on, made from the back end's own text (the `error` member of its answer), never as a bare status.

import { refusalText } from './answer-text.js';

const BASE = 'api://localhost/api/v1';

// A refusal of the back end: `message` the sentence the page shows, `detail` the back end's
// technical text beneath it (or null), `raw` the back end's text as it came.
export class BackEndError extends Error {
  constructor(raw, status) {
    const { sentence, detail } = refusalText(raw);
    super(sentence);
    this.status = status;
    this.detail = detail;
    this.raw = String(raw ?? '');
  }

  // Written into a text, the refusal is its sentence.
  toString() {
    return this.message;
  }
}

// The sentence of a refused answer: its `error` member, or a plain sentence when it has none.
export function errorSentence(answer) {
  if (answer && typeof answer.error === 'string' && answer.error !== '') return answer.error;
  return 'The library did not answer as expected.';
}

// Reads asked for while the page waits for what it shows first wait until that is shown (`shown`
// settles), at most a second: the library answers one read at a time and the web view takes in one
// answer at a time, so that they would otherwise come before it.
const FIRST_WAIT_MS = 1000;
let first = null;
export function readsAfter(shown) {
  const gate = Promise.race([shown, new Promise((resolve) => { setTimeout(resolve, FIRST_WAIT_MS); })]).catch(() => {});
  first = gate;
  gate.then(() => { if (first === gate) first = null; });
}

// A request of the local API: its JSON answer (null for an empty one), or a BackEndError; `signal`
// (an AbortSignal) gives the request up.
export async function api(method, path, { query = '', body, signal } = {}) {
  if (first && method === 'GET') await first;
  const init = { method, signal };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers = { 'Content-Type': 'application/json' };
  }
  let response;
  try {
    response = await fetch(`${BASE}${path}${query ? `?${query}` : ''}`, init);
  } catch {
    throw new BackEndError('The library could not be reached.', 0);
  }
  const text = await response.text();
  let answer = null;
  try {
    answer = text ? JSON.parse(text) : null;
  } catch {
    answer = null;
  }
  if (!response.ok) throw new BackEndError(errorSentence(answer), response.status);
  return answer;
}

export const get = (path, query = '') => api('GET', path, { query });
export const patch = (path, body) => api('PATCH', path, { body });
export const put = (path, body) => api('PUT', path, { body });
export const post = (path, body) => api('POST', path, { body });
export const remove = (path, query = '') => api('DELETE', path, { query });

// A UUID text the back end gives; used to keep ids out of paths unchanged but encoded.
export const segment = (id) => encodeURIComponent(String(id));
