// A refusal that asks for a sign-in does not end there: the back end's sentence is shown with a
// way to the Account page, where the sign-in is.

import { h } from './dom.js';

export const ACCOUNT_HASH = '#/account';

// Whether the back end's sentence asks the person to sign in (first, again, or once).
export function asksForSignIn(sentence) {
  return /\bsign in\b/i.test(String(sentence ?? ''));
}

// The sentence, followed by the link to the Account page when it asks for a sign-in.
export function refusalParts(sentence) {
  const text = String(sentence ?? '');
  if (!asksForSignIn(text)) return [text];
  return [text, ' ', h('a', { href: ACCOUNT_HASH, class: 'account-link' }, 'Open the Account page')];
}

// A form's answer element showing the refusal of `error` (a BackEndError or a command's sentence).
export function showRefusal(answer, error) {
  answer.className = 'answer error';
  answer.replaceChildren(...refusalParts(error?.message ?? String(error)));
}

// A notice in place of what could not be read or done.
export function refusalNotice(sentence) {
  return h('p', { class: 'notice error', role: 'alert' }, ...refusalParts(sentence));
}
