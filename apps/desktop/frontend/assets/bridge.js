// The page's way to the native side: the global object that the shell provides. A page framed by
// a page of the program's own origin uses its parent's (the shell gives it to the top page only);
// outside the program (in a plain browser) a stand-in refuses every call.
import { BackEndError } from './api.js';

const missing = () => Promise.reject('The desktop shell is not available.');

function framingShell() {
  try {
    return window.parent !== window ? window.parent.__CORVALE__ : undefined;
  } catch {
    return undefined;  // framed by another origin
  }
}

const shell = window.__CORVALE__ ?? framingShell() ?? {
  invoke: missing,
  Channel: class { constructor(onmessage) { this.onmessage = onmessage; } },
  listen: () => () => {},
  mediaUrl: (path) => path,
  window: { minimize: missing, toggleMaximize: missing, startDragging: missing, close: missing },
};

// A command's answer; its refusal as the local API's refusals are (a sentence to act on, the back
// end's text as its detail).
export const invoke = (name, args = {}) => Promise.resolve(shell.invoke(name, args)).catch((error) => {
  throw new BackEndError(String(error?.message ?? error), 0);
});
export const listen = (name, callback) => shell.listen(name, callback);
export const mediaUrl = (path) => shell.mediaUrl(path);
export const appWindow = shell.window;
// A streaming argument: `new Channel((message) => ...)` passed among a command's arguments.
export const Channel = shell.Channel;
