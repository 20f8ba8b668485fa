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
// answer at a time, so that they would otherwise come before it. The wait is given back, for reads
// of the bridge's commands that are to follow it too; it never fails.
const FIRST_WAIT_MS = 1000;
let first = null;
export function readsAfter(shown) {
  const gate = Promise.race([shown, new Promise((resolve) => { setTimeout(resolve, FIRST_WAIT_MS); })]).catch(() => {});
  first = gate;
  gate.then(() => { if (first === gate) first = null; });
  return gate;
}

// A request of the local API: its JSON answer (null for an empty one), or a BackEndError; `signal`
// (an AbortSignal) gives the request up; with `bytes` an answer that is not a refusal comes as its
// body's bytes (an ArrayBuffer), untouched.
export async function api(method, path, { query = '', body, signal, bytes = false } = {}) {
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
  if (bytes && response.ok) return response.arrayBuffer();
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

// A large answer of GET `path` taken in away from the page's thread, by the worker of
// answer-worker.js, as `kind` there says: the page keeps taking clicks and drawing meanwhile. What
// the worker makes of the answer, or a BackEndError.
let worker = null;
let asked = 0;
const waiting = new Map();
export async function readInWorker(kind, path, { query = '', signal } = {}) {
  const bytes = await api('GET', path, { query, signal, bytes: true });
  if (!worker) {
    worker = new Worker(new URL('./answer-worker.js', import.meta.url), { type: 'module' });
    worker.onmessage = ({ data }) => {
      const { resolve, reject } = waiting.get(data.id);
      waiting.delete(data.id);
      if ('error' in data) reject(new BackEndError(errorSentence(null), 200));
      else resolve(data.value);
    };
    // A worker that cannot start answers none of its reads.
    worker.onerror = () => {
      for (const { reject } of waiting.values()) reject(new BackEndError(errorSentence(null), 200));
      waiting.clear();
    };
  }
  asked += 1;
  const id = asked;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    worker.postMessage({ id, kind, bytes }, [bytes]);
  });
}
export const patch = (path, body) => api('PATCH', path, { body });
export const put = (path, body) => api('PUT', path, { body });
export const post = (path, body) => api('POST', path, { body });
export const remove = (path, query = '') => api('DELETE', path, { query });

// A UUID text the back end gives; used to keep ids out of paths unchanged but encoded.
export const segment = (id) => encodeURIComponent(String(id));
