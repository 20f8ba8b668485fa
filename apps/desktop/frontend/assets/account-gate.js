// A screen that keeps what is made on this computer under an account, or asks the cloud, says so
// before anything is typed: its controls are off, with the sentence and the way to the Cloud screen
// beside them.

import { accountLink, asksForSignIn } from './account-link.js';
import { command } from './command.js';
import { h } from './dom.js';

// What the back end says of the account: whether this library knows one (the drivers, kart
// profiles and readings made here are kept under it, signed in or not) and whether it is signed in
// now. A status that cannot be read turns nothing off: the back end's own refusal then says it.
export function accountState() {
  return command('cloud_status').then((status) => ({ known: Boolean(status?.account_known), signedIn: status?.auth_state === 'signed_in',
    expired: status?.auth_state === 'expired' }), () => ({ known: true, signedIn: true, expired: false }));
}

// The one sentence of each state without a sign-in, as the back end refuses a request in it.
export const SIGN_IN_FIRST = 'Sign in to the cloud on this computer to use this.';
export const SIGN_IN_EXPIRED = 'The sign-in to the cloud has expired. Sign in again on the Cloud screen.';
export const signInSentence = ({ expired }) => (expired ? SIGN_IN_EXPIRED : SIGN_IN_FIRST);

// Unless `allowed`, turns `controls` off with `sentence` beside them (and the way to the Cloud
// screen when it asks for a sign-in), before anything is typed; the element that says it, empty
// while they stay on.
let offCount = 0;
export function offUnless(allowed, sentence, controls) {
  offCount += 1;
  const why = h('span', { class: 'why-off', id: `why-off-${offCount}` });
  if (allowed) return why;
  for (const control of controls) {
    control.disabled = true;
    control.setAttribute('aria-describedby', why.id);
  }
  why.append(sentence, ...(asksForSignIn(sentence) ? [' ', accountLink()] : []));
  return why;
}

// The sentences of the screens that keep what is made on this computer under a known account.
export const NEEDS_ACCOUNT = {
  drivers: 'Sign in once on the Cloud screen to add drivers on this computer.',
  karts: 'Sign in once on the Cloud screen to add kart profiles on this computer.',
  readings: 'Sign in once on the Cloud screen to add readings on this computer.',
};
