// Every route of the local API and every command of the back end is reached by some page of the front
// end. The routes are read from the C++ route table, the commands from their registrations; the front
// end's sources are read as JavaScript tokens, so that a path written as a template literal, a string
// concatenation or a constant of the same file is matched against the route's template.

import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join, relative } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const desktop = fileURLToPath(new URL('../..', import.meta.url));
const frontend = join(desktop, 'frontend');

// Commands no page calls because the program itself runs them. None today: every command the back
// end registers is one the page asks.
const NOT_FOR_PAGES = new Set([]);

// Commands kept for callers that want their whole answer, which no page asks any more: a page finds
// what it shows a page at a time.
const KEPT_WITHOUT_A_PAGE = new Map([
  ['list_sessions', 'every session of the library with its videos; a recording\u2019s page finds sessions through GET /sessions'],
]);

// Routes that answer one fixed refusal whatever they are asked, so that no page offers a control
// that would always be refused.
const FIXED_REFUSALS = new Set([
  // Per-lap GPS adjustment is gone: the whole recording's shift took its place.
  'PATCH /sessions/{id}/laps/{lap}/gps-shift',
  // Driver inputs are not worked out on this computer, for any session.
  'POST /driver-inputs/{any}',
]);

// The marker a part of a path the source computes (an id, a segment()) is written as.
const HOLE = '\u0000';

function readNamed(path) {
  assert.ok(existsSync(path), `missing file ${path}`);
  return readFileSync(path, 'utf8');
}

function filesUnder(folder, keep) {
  const out = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(path, keep));
    else if (keep(path)) out.push(path);
  }
  return out;
}

export function routesOf(tableSource) {
  const routes = [];
  for (const m of tableSource.matchAll(/\{\s*\d+,\s*"(GET|POST|PUT|PATCH|DELETE)",\s*"([^"]+)"/g)) {
    routes.push({ method: m[1], pattern: m[2] });
  }
  return routes;
}

export function commandsOf(source) {
  return [...source.matchAll(/\.add\(\s*"([a-z0-9_]+)",\s*Runs::/g)].map((m) => m[1]);
}

// ---- JavaScript read as tokens: strings (a template keeps its ${} parts as tokens), names, marks.

const PUNCT_BEFORE_REGEX = new Set(['(', ',', '=', ':', '[', '!', '&', '|', '?', '{', '}', ';', '+', '-', '*', '%', '<', '>', '~', '^', '=>', 'return', 'typeof', 'case']);

function scan(src, at = 0, untilBrace = false) {
  const out = [];
  let depth = 0;
  const last = () => out[out.length - 1];
  const regexMayStart = () => !last() || (last().kind === 'punct' && PUNCT_BEFORE_REGEX.has(last().text)) || (last().kind === 'name' && PUNCT_BEFORE_REGEX.has(last().text));
  while (at < src.length) {
    const c = src[at];
    if (/\s/.test(c)) { at += 1; continue; }
    if (src.startsWith('//', at)) { at = src.indexOf('\n', at); if (at < 0) at = src.length; continue; }
    if (src.startsWith('/*', at)) { at = src.indexOf('*/', at + 2) + 2; if (at < 2) at = src.length; continue; }
    if (c === "'" || c === '"') {
      let text = '';
      at += 1;
      while (at < src.length && src[at] !== c) {
        if (src[at] === '\\') { text += src[at + 1]; at += 2; } else { text += src[at]; at += 1; }
      }
      out.push({ kind: 'string', parts: [text] });
      at += 1;
      continue;
    }
    if (c === '`') {
      const parts = [];
      let text = '';
      at += 1;
      while (at < src.length && src[at] !== '`') {
        if (src[at] === '\\') { text += src[at + 1]; at += 2; continue; }
        if (src.startsWith('${', at)) {
          parts.push(text);
          text = '';
          const inner = scan(src, at + 2, true);
          parts.push(inner.tokens);
          at = inner.at;
          continue;
        }
        text += src[at];
        at += 1;
      }
      parts.push(text);
      out.push({ kind: 'string', parts });
      at += 1;
      continue;
    }
    if (c === '/' && regexMayStart()) {
      let inClass = false;
      at += 1;
      while (at < src.length && (src[at] !== '/' || inClass) && src[at] !== '\n') {
        if (src[at] === '\\') at += 1;
        else if (src[at] === '[') inClass = true;
        else if (src[at] === ']') inClass = false;
        at += 1;
      }
      at += 1;
      while (/[a-z]/i.test(src[at] ?? '')) at += 1;
      out.push({ kind: 'regex' });
      continue;
    }
    const name = /^[A-Za-z_$][\w$]*/.exec(src.slice(at, at + 80));
    if (name) { out.push({ kind: 'name', text: name[0] }); at += name[0].length; continue; }
    const number = /^\d[\w.]*/.exec(src.slice(at, at + 40));
    if (number) { out.push({ kind: 'number' }); at += number[0].length; continue; }
    const mark = src.startsWith('=>', at) ? '=>' : src.startsWith('...', at) ? '...' : c;
    if (untilBrace && mark === '}' && depth === 0) return { tokens: out, at: at + 1 };
    if ('([{'.includes(mark)) depth += 1;
    if (')]}'.includes(mark)) depth -= 1;
    out.push({ kind: 'punct', text: mark });
    at += mark.length;
  }
  return { tokens: out, at };
}

const OPEN = { '(': ')', '[': ']', '{': '}' };

// The text an expression starting at tokens[i] stands for, with HOLE where it computes; ends at a
// comma or closing mark at its own depth. `known` holds the file's constant texts.
function evaluate(tokens, i, known) {
  let text = '';
  for (;;) {
    const t = tokens[i];
    if (!t) return { text, end: i };
    if (t.kind === 'string') {
      text += t.parts.map((part) => (typeof part === 'string' ? part : evaluate(part, 0, known).whole ?? HOLE)).join('');
      i += 1;
    } else if (t.kind === 'name' && known.has(t.text) && !['(', '.', '['].includes(tokens[i + 1]?.text)) {
      text += known.get(t.text);
      i += 1;
    } else {
      text += HOLE;
      i = skipTerm(tokens, i);
    }
    if (tokens[i]?.text !== '+') return { text, end: i, whole: i === tokens.length ? text : undefined };
    i += 1;
  }
}

// Past one operand: a name with its calls and members, or a bracketed group.
function skipTerm(tokens, i) {
  if (tokens[i].kind === 'punct' && OPEN[tokens[i].text]) i = skipGroup(tokens, i);
  else i += 1;
  while (tokens[i] && (tokens[i].text === '(' || tokens[i].text === '[' || tokens[i].text === '.' || tokens[i].text === '?.')) {
    if (tokens[i].text === '.') i += 2;
    else i = skipGroup(tokens, i);
  }
  return i;
}

function skipGroup(tokens, i) {
  let depth = 0;
  do {
    if (OPEN[tokens[i].text]) depth += 1;
    else if (')]}'.includes(tokens[i].text) && tokens[i].kind === 'punct') depth -= 1;
    i += 1;
  } while (depth > 0 && i < tokens.length);
  return i;
}

// `const NAME = <text>` of the file, resolved in the order written.
function constants(tokens) {
  const known = new Map();
  for (let i = 0; i + 3 < tokens.length; i += 1) {
    if (['const', 'let'].includes(tokens[i].text) && tokens[i + 1].kind === 'name' && tokens[i + 2].text === '=') {
      if (tokens[i + 3].kind !== 'string') continue;
      const { text, end } = evaluate(tokens, i + 3, known);
      if ([';', ',', undefined].includes(tokens[end]?.text) || tokens[end]?.kind === 'name') known.set(tokens[i + 1].text, text);
    }
  }
  return known;
}

const API_ADDRESS = 'api://localhost/api/v1/';
const METHOD_OF = { get: 'GET', put: 'PUT', patch: 'PATCH', post: 'POST', remove: 'DELETE' };

// Each request a file's code makes: {method, path}, the path with HOLE for what it computes.
export function requestsOf(source) {
  const { tokens } = scan(source);
  const known = constants(tokens);
  const out = [];
  for (let i = 0; i + 2 < tokens.length; i += 1) {
    const t = tokens[i];
    if (t.kind !== 'name' || tokens[i + 1].text !== '(' || tokens[i - 1]?.text === '.') continue;
    let method = METHOD_OF[t.text];
    let at = i + 2;
    if (t.text === 'api' && tokens[at].kind === 'string' && tokens[at + 1]?.text === ',') {
      method = tokens[at].parts[0];
      at += 2;
    }
    if (!method) continue;
    out.push({ method, path: evaluate(tokens, at, known).text.split('?')[0] });
  }
  // An address of the api scheme that the page hands to an element (a picture's src) is a GET.
  tokens.forEach((t, i) => {
    if (t.kind !== 'string' || typeof t.parts[0] !== 'string' || !t.parts[0].startsWith(API_ADDRESS)) return;
    out.push({ method: 'GET', path: evaluate(tokens, i, known).text.slice(API_ADDRESS.length - 1).split('?')[0] });
  });
  return out;
}

// Every plain string of a file's code.
export function stringsOf(source) {
  const out = new Set();
  const walk = (tokens) => {
    for (const t of tokens) {
      if (t.kind !== 'string') continue;
      for (const part of t.parts) {
        if (typeof part === 'string') out.add(part);
        else walk(part);
      }
    }
  };
  walk(scan(source).tokens);
  return out;
}

export function pathMatches(pattern, path) {
  const want = pattern.split('/').filter(Boolean);
  const have = path.split('/').filter(Boolean);
  if (want.length !== have.length) return false;
  return want.every((segment, i) => (segment.startsWith('{') ? have[i] !== '' : segment === have[i]));
}

function pageSources() {
  const files = [...filesUnder(join(frontend, 'assets'), (p) => p.endsWith('.js')), join(frontend, 'index.html'), join(frontend, 'playback.html')];
  return files.map((path) => {
    const text = readNamed(path);
    const code = path.endsWith('.html') ? [...text.matchAll(/<script[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join('\n') : text;
    return { name: relative(frontend, path), code };
  });
}

test('the reader takes paths out of template literals, concatenations and constants', () => {
  const H = HOLE;
  for (const [source, expected] of [
    ["get(`/sessions/${segment(id)}/peaks`)", [['GET', `/sessions/${H}/peaks`]]],
    ["post('/sessions/' + segment(id) + '/fetch-weather', {})", [['POST', `/sessions/${H}/fetch-weather`]]],
    ["const path = `/sessions/${segment(s.id)}`; patch(`${path}/weather`, body)", [['PATCH', `/sessions/${H}/weather`]]],
    ["remove(`/drivers/${a}/weights/${b}`)", [['DELETE', `/drivers/${H}/weights/${H}`]]],
    ["api('PUT', `/sessions/${id}/archive`)", [['PUT', `/sessions/${H}/archive`]]],
    ["get(`/compare/pair`, `a=${x}&b=${y}`)", [['GET', '/compare/pair']]],
    ["query.get('x'); // get('/tracks')\n/* put('/drivers') */", []],
    ["const r = /get\\('\\/nope'/; get(`/laps/${lap.id}/stats?x=${y}`)", [['GET', `/laps/${H}/stats`]]],
    ["picture.src = `api://localhost/api/v1/weather/radar/frames/${f.name}`", [['GET', `/weather/radar/frames/${H}`]]],
  ]) {
    assert.deepEqual(requestsOf(source).map((r) => [r.method, r.path]), expected, source);
  }
  for (const [pattern, path, matches] of [
    ['/sessions/{id}/peaks', `/sessions/${H}/peaks`, true],
    ['/sessions/{id}/peaks', '/sessions/peaks', false],
    ['/sessions/label-suggestions', `/sessions/${H}`, false],
    ['/sessions/{id}', '/sessions/label-suggestions', true],
    ['/driver-inputs/{any}', `/driver-inputs/${H}`, true],
  ]) {
    assert.equal(pathMatches(pattern, path), matches, `${pattern} against ${path}`);
  }
});

test('every route of the local API and every command is reached by a page', (t) => {
  const routes = routesOf(readNamed(join(desktop, 'src/seam/route_table.cpp')));
  const commands = filesUnder(join(desktop, 'src'), (p) => p.endsWith('.cpp')).flatMap((p) => commandsOf(readFileSync(p, 'utf8')));
  assert.ok(routes.length > 50, `only ${routes.length} routes read from the route table`);
  assert.ok(commands.length > 50, `only ${commands.length} commands read from their registrations`);

  const sources = pageSources().map((s) => ({ name: s.name, requests: requestsOf(s.code), strings: stringsOf(s.code) }));
  const lines = [];
  const unreached = [];
  for (const route of routes) {
    const by = sources.filter((s) => s.requests.some((r) => r.method === route.method && pathMatches(route.pattern, r.path)));
    const what = `${route.method} ${route.pattern}`;
    lines.push(`${what}: ${by.map((s) => s.name).join(', ') || (FIXED_REFUSALS.has(what) ? 'none, it answers one fixed refusal' : 'none')}`);
    if (by.length === 0 && !FIXED_REFUSALS.has(what)) unreached.push(what);
  }
  for (const name of commands) {
    const by = sources.filter((s) => s.strings.has(name));
    const without = NOT_FOR_PAGES.has(name) ? 'the program itself' : KEPT_WITHOUT_A_PAGE.get(name) ?? 'none';
    lines.push(`command ${name}: ${by.map((s) => s.name).join(', ') || without}`);
    if (by.length === 0 && !NOT_FOR_PAGES.has(name) && !KEPT_WITHOUT_A_PAGE.has(name)) unreached.push(`command ${name}`);
  }
  t.diagnostic(lines.join('\n'));
  for (const name of NOT_FOR_PAGES) assert.ok(commands.includes(name), `${name} is listed as not for pages but is no command`);
  for (const name of KEPT_WITHOUT_A_PAGE.keys()) {
    assert.ok(commands.includes(name), `${name} is listed as kept without a page but is no command`);
    assert.ok(!sources.some((s) => s.strings.has(name)), `${name} is listed as kept without a page but a page asks it`);
  }
  const table = new Set(routes.map((r) => `${r.method} ${r.pattern}`));
  for (const what of FIXED_REFUSALS) assert.ok(table.has(what), `${what} is listed as a fixed refusal but is no route`);
  assert.deepEqual(unreached, [], `reached by no page (${unreached.length}):\n${unreached.join('\n')}`);
});
