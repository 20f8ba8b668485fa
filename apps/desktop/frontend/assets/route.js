// The page a person is on, kept in the address's fragment so that the back and forward keys and a
// restart's reload return to it: "#/library", "#/session/<id>?laps=1,2&channels=speed".

export const PAGES = ['library', 'session', 'compare', 'people', 'track-log', 'tracks', 'devices', 'trash', 'dashboard', 'settings',
  'account', 'cloud', 'assistant', 'recordings', 'weather'];

// The fragment read as {page, id, params}; an unknown or empty fragment is the library.
export function parseRoute(hash) {
  const text = String(hash ?? '').replace(/^#\/?/, '');
  const [path, query = ''] = text.split('?', 2);
  const [page, ...rest] = path.split('/').filter((part) => part !== '');
  const params = Object.fromEntries(new URLSearchParams(query));
  if (!PAGES.includes(page)) return { page: 'library', id: null, params };
  return { page, id: rest.length ? decodeURIComponent(rest.join('/')) : null, params };
}

// The fragment of a page; parameters with an empty value are left out.
export function routeHash(page, id = null, params = {}) {
  const query = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value !== undefined && value !== null && value !== '') query.set(key, String(value));
  }
  const tail = query.toString();
  return `#/${page}${id ? `/${encodeURIComponent(id)}` : ''}${tail ? `?${tail}` : ''}`;
}

// A comma list of the fragment ("1,2,5") as numbers, without repeats and without what is no number.
export function numberList(text) {
  const seen = new Set();
  for (const part of String(text ?? '').split(',')) {
    const n = Number(part);
    if (part.trim() !== '' && Number.isFinite(n)) seen.add(n);
  }
  return [...seen];
}

export function textList(text) {
  return [...new Set(String(text ?? '').split(',').map((s) => s.trim()).filter(Boolean))];
}
