// The words of the cloud sessions' list and of a download from it: the list's counts, the job's
// progress as the back end reports it, and the job's end when it stopped before every chosen
// session was handled.

import { bytes, count } from './format.js';

// "Session 2 of 3: downloading 1.0 MiB of 4.0 MiB", or "... importing" once the file is here.
export function progressText(p) {
  const which = `Session ${Number(p.index) + 1} of ${p.total}`;
  if (p.phase === 'importing') return `${which}: importing`;
  const of = p.expected ? ` of ${bytes(p.expected)}` : '';
  return `${which}: downloading ${bytes(p.received)}${of}`;
}

// The share of the whole job done, 0 to 1: by bytes when the job's size is known, else by sessions.
export function progressShare(p) {
  if (p.total_bytes) return Math.min(1, p.done_bytes / p.total_bytes);
  if (!p.total) return 0;
  const within = p.phase === 'importing' || !p.expected ? 1 : Math.min(1, p.received / p.expected);
  return Math.min(1, (Number(p.index) + within) / p.total);
}

// The sentence of a job that ended early (stopped, offline, sign-in refused), or none.
export function jobEndText(result) {
  if (!(result.cancelled || result.stopped || result.offline || result.unauthorized)) return null;
  if (result.message) return result.message;
  return result.offline ? 'This computer cannot reach the cloud.' : 'The download stopped.';
}

// The counts of the list in one sentence that adds up: the sessions in the cloud, those on this
// computer, those offered here and those hidden here.
export function cloudSummary(total, here, offered, hidden) {
  const parts = [`${here} on this computer`];
  if (offered) parts.push(`${offered} listed below`);
  if (hidden) parts.push(`${hidden} hidden on this computer`);
  return `${count(total, 'session')} in the cloud: ${parts.join(', ')}.`;
}
