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

// Follows an event while `root` is on the page; the first event after it left ends the following.
export function whileShown(root, name, callback) {
  const stop = listen(name, (event) => {
    if (root.isConnected) callback(event);
    else stop();
  });
}
