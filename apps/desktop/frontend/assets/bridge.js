// The page's way to the native side: the global object that the shell provides. A page framed by
// a page of the program's own origin uses its parent's (the shell gives it to the top page only);
// outside the program (in a plain browser) a stand-in refuses every call.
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

export const invoke = (name, args = {}) => shell.invoke(name, args);
export const listen = (name, callback) => shell.listen(name, callback);
export const mediaUrl = (path) => shell.mediaUrl(path);
export const appWindow = shell.window;
// A streaming argument: `new Channel((message) => ...)` passed among a command's arguments.
export const Channel = shell.Channel;
