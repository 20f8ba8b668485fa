// The back end's named commands and events as the pages use them: a refusal becomes an Error whose
// message is the back end's own sentence, so that it is shown as the local API's refusals are; an
// event is followed only while the part of the page that shows it is on the page.

import { invoke, listen } from './bridge.js';
import { answerOrNotice } from './dom.js';

export async function command(name, args = {}) {
  try {
    return await invoke(name, args);
  } catch (error) {
    throw new Error(String(error?.message ?? error));
  }
}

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
