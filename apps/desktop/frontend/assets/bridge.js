// The page's way to the native side: the global object that the shell provides, with a stand-in
// that refuses every call when the page runs outside the program (in a plain browser).
const missing = () => Promise.reject('The desktop shell is not available.');
const shell = window.__CORVALE__ ?? {
  invoke: missing,
  listen: () => () => {},
  mediaUrl: (path) => path,
  window: { minimize: missing, toggleMaximize: missing, startDragging: missing, close: missing },
};

export const invoke = (name, args = {}) => shell.invoke(name, args);
export const listen = (name, callback) => shell.listen(name, callback);
export const mediaUrl = (path) => shell.mediaUrl(path);
export const appWindow = shell.window;
