// Work that holds the library for long, as the back end reports it (making drivers from the pilots
// named in sessions: "make-drivers-progress"), so that the screen where it was started says how far
// it is and a screen that waits for the library meanwhile says what it waits for.

import { listen } from './bridge.js';
import { count, grouped } from './format.js';

const PHASES = new Map([
  ['reading_sessions', 'reading the sessions'],
  ['matching_pilots', 'matching the pilots'],
  ['writing_drivers', 'writing the drivers'],
  ['writing_journal', 'writing their journal records'],
  ['linking_sessions', 'linking the sessions'],
]);

// "Making drivers from the pilots named in sessions: matching the pilots, 2,000 of 50,000 sessions…"
export function makeDriversText(progress) {
  const phase = PHASES.get(progress.phase) ?? 'under way';
  const counted = progress.sessions_total > 0
    ? `, ${grouped(progress.sessions_done)} of ${count(progress.sessions_total, 'session')}` : '';
  return `Making drivers from the pilots named in sessions: ${phase}${counted}\u2026`;
}

// The last report while the work runs; null once it has ended (or before it started).
let running = null;
const followers = new Set();
listen('make-drivers-progress', ({ payload }) => {
  running = payload && !['finished', 'failed'].includes(payload.phase) ? payload : null;
  for (const follower of followers) follower(running);
});

// Calls `follower` with where the work stands now and at each report (null when none runs);
// the function it gives back stops it.
export function followLibraryWork(follower) {
  followers.add(follower);
  follower(running);
  return () => followers.delete(follower);
}
