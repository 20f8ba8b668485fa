// A refusal that asks for a sign-in does not end there: the back end's sentence is shown with a
// way to the Cloud screen, where the sign-in is.

import { h, refusalNodes } from './dom.js';

export const ACCOUNT_HASH = '#/account';

// Whether the back end's sentence asks the person to sign in (first, again, or once).
export function asksForSignIn(sentence) {
  return /\bsign in\b/i.test(String(sentence ?? ''));
}

export const accountLink = () => h('a', { href: ACCOUNT_HASH, class: 'account-link' }, 'Open the Cloud screen');

// The sentence (of a text or a refusal), followed by the link to the Cloud screen when it asks for
// a sign-in, and the refusal's detail.
export function refusalParts(said) {
  const [text, ...detail] = refusalNodes(said ?? '');
  return asksForSignIn(text) ? [text, ' ', accountLink(), ...detail] : [text, ...detail];
}

// A form's answer element showing the refusal of `error` (a BackEndError or a command's sentence):
// the sentence in the element, and beside it the link when the sentence asks for a sign-in.
export function showRefusal(answer, error) {
  clearAnswer(answer);
  const [sentence, ...detail] = refusalNodes(error);
  answer.classList.add('error');
  answer.replaceChildren(sentence, ...detail);
  if (asksForSignIn(sentence)) answer.after(accountLink());
}

// Empties a form's answer element, and takes away the link a refusal put beside it.
export function clearAnswer(answer) {
  answer.classList.remove('error');
  answer.textContent = '';
  if (answer.nextElementSibling?.classList.contains('account-link')) answer.nextElementSibling.remove();
}

// A notice in place of what could not be read or done (a text or a refusal).
export function refusalNotice(said) {
  return h('p', { class: 'notice error', role: 'alert' }, ...refusalParts(said));
}

// A notice in place of what a screen shows only signed in: a state the person chose, not a failure.
export function signInNotice(said) {
  return h('p', { class: 'notice info', role: 'status' }, ...refusalParts(said));
}

