// The back end's named commands and events as the pages use them: a refusal becomes the same
// error as a refusal of the local API (a sentence to act on, the back end's text as its detail); an
// event is followed only while the part of the page that shows it is on the page.

import { invoke, listen } from './bridge.js';
import { answerOrNotice } from './dom.js';

export const command = (name, args = {}) => invoke(name, args);

// A command's answer, or undefined once its sentence has been shown in `root` after `before`.
export function commandOrNotice(root, name, args, ...before) {
  return answerOrNotice(root, () => command(name, args), ...before);
}

// Follows an event while `root` is on the page. The following ends once the page is left (at the
// change of address after which `root` is no longer on the page), so that a part that is gone is
// let go even when the event never comes again.
export function whileShown(root, name, callback) {
  const end = () => {
    stop();
    window.removeEventListener('hashchange', leaving);
  };
  const stop = listen(name, (event) => {
    if (root.isConnected) callback(event);
    else end();
  });
  const leaving = () => setTimeout(() => {
    if (!root.isConnected) end();
  });
  window.addEventListener('hashchange', leaving);
}
