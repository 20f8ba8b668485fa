// The end-to-end driver that reads every table of every screen as a person sees it, in the window's
// size the query names, and reports each place where one cannot be read: a cell's text wider than
// its cell (running into the next column) or cut without its whole text on hover, a word cut inside
// (a type, a class, a word of a name wider than its column), a time, a day, a day with its time or
// a number broken over two lines (a time split from its day or its AM/PM), two headings drawn over
// one another, a row over three lines in the smallest window, a table wider than its room, which
// then scrolls sideways, and a screen that scrolls sideways for any other reason. A query with base,
// email and password signs in to the test's cloud first.
//
//   ?step=tables&session=<id>&laps=<id,id>&recording=<id>&driver=<name>[&window=<width>x<height>][&screens=<name,...>]
//       Every screen (or those named), a recording's page, the comparison of two laps, the library
//       with the driver named chosen in its filter (typed, after two texts that are no driver's
//       name), a session's page, and last the status bar's
//       Activity. In the smallest window a row of a table takes three lines at most.
//   ?step=pager[&window=<width>x<height>]
//       The library's pager turned to its last page, its first, a page number typed and one that names
//       no page, with where the page number's words, field and Go stood before that refusal and after.

import { doc, driveStep, open, pageSettled as settled, params, signIn, sleep, text, typeInto, until, windowSized } from './driver.js';

// What must stay on one line, longest first: a day with its time, a day, a time of day, a lap time,
// a number.
const UNBROKEN = new RegExp([
  String.raw`\d{1,2}[./]\d{1,2}[./]\d{4}(?:,? \d{1,2}:\d{2}(?: ?[AP]M)?)?`,
  String.raw`\d{4}-\d{2}-\d{2}(?:[ T]\d{2}:\d{2})?`,
  String.raw`\d{1,2}:\d{2}(?::\d{2})?(?:\.\d+)?(?: ?[AP]M)?`,
  String.raw`[-+]?\d+(?:[.,]\d+)+|\d{2,}`,
].join('|'), 'g');

const visible = (element) => element.getClientRects().length > 0 && !element.closest('[hidden]');

function rangeOver(node, start = null, end = null) {
  const range = doc().createRange();
  if (start === null) range.selectNodeContents(node);
  else {
    range.setStart(node, start);
    range.setEnd(node, end);
  }
  return range;
}

// The lines a piece of text is drawn on: the distinct tops of its boxes.
function linesOf(range) {
  const tops = [];
  for (const box of range.getClientRects()) {
    if (box.width < 1) continue;
    if (!tops.some((top) => Math.abs(top - box.top) < 3)) tops.push(box.top);
  }
  return tops.length;
}

function textNodes(root) {
  const walker = doc().createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.data.trim()) nodes.push(node);
  return nodes;
}

// The element between `node` and `cell` that clips what overflows it, if any.
function clipperOf(node, cell) {
  for (let element = node.parentElement; element; element = element.parentElement) {
    if (getComputedStyle(element).overflowX !== 'visible') return element;
    if (element === cell) return null;
  }
  return null;
}

// The heading of the column a cell stands in, to name the cell by.
function columnOf(cell) {
  const table = cell.closest('table');
  if (!table) return '';
  const heads = table.tHead?.rows[0]?.cells ?? [];
  let at = 0;
  for (const other of cell.parentElement.cells) {
    if (other === cell) break;
    at += other.colSpan;
  }
  return text(heads[at]) || `column ${at + 1}`;
}

// The longest text that is a word of its own (a type, a class), never to be cut.
const SHORT_WORD = 20;

function cellFaults(cell, name) {
  const faults = [];
  const where = { table: name, column: columnOf(cell), cell: text(cell).slice(0, 120) };
  const box = cell.getBoundingClientRect();
  for (const node of textNodes(cell)) {
    if (!visible(node.parentElement)) continue;
    const clipper = clipperOf(node, cell);
    if (clipper) {
      // A word wider than the box that clips it is cut inside, whatever the hover says: where the box
      // wraps its text, any word (a name's word cannot go to a line of its own); where it keeps it on
      // one line, a text that is one short word (a type, a class). A longer name on one line may be
      // shortened, whole on hover.
      const wraps = getComputedStyle(clipper).whiteSpace !== 'nowrap';
      const short = !/\s/.test(node.data.trim()) && node.data.trim().length <= SHORT_WORD;
      for (const word of wraps || short ? node.data.matchAll(/\S+/g) : []) {
        const drawn = rangeOver(node, word.index, word.index + word[0].length).getBoundingClientRect();
        if (drawn.width > clipper.clientWidth + 1) faults.push({ ...where, what: 'a word cut inside', text: word[0] });
      }
      const whole = clipper.closest('[title]')?.getAttribute('title') ?? '';
      const cut = clipper.scrollWidth > clipper.clientWidth + 1 || clipper.scrollHeight > clipper.clientHeight + 1;
      if (cut && !whole.includes(node.data.trim())) {
        faults.push({ ...where, what: 'a text cut without its whole text on hover', text: node.data.trim() });
      }
      continue;
    }
    const drawn = rangeOver(node).getBoundingClientRect();
    if (drawn.width > 0 && (drawn.right > box.right + 1 || drawn.left < box.left - 1)) {
      faults.push({ ...where, what: 'a text wider than its cell', text: node.data.trim(),
        by: Math.round(Math.max(drawn.right - box.right, box.left - drawn.left)) });
    }
    for (const match of node.data.matchAll(UNBROKEN)) {
      if (linesOf(rangeOver(node, match.index, match.index + match[0].length)) > 1) {
        faults.push({ ...where, what: 'a time, day or number over two lines', text: match[0] });
      }
    }
  }
  for (const control of cell.querySelectorAll('button, input, select, a.button')) {
    if (!visible(control)) continue;
    const drawn = control.getBoundingClientRect();
    if (drawn.right > box.right + 1 || drawn.left < box.left - 1) {
      faults.push({ ...where, what: 'a control wider than its cell', text: text(control) || control.getAttribute('aria-label'),
        by: Math.round(Math.max(drawn.right - box.right, box.left - drawn.left)) });
    }
  }
  return faults;
}

// The lines a row takes: its cell of the most lines and their count, where a cell's texts and
// controls whose middles stand within one line's height are one line.
function rowLines(row) {
  return Array.from(row.cells, (cell) => {
    const boxes = [];
    for (const node of textNodes(cell)) {
      if (!visible(node.parentElement)) continue;
      // The lines a box cuts off (a name shortened after its third line) are not drawn.
      const room = clipperOf(node, cell)?.getBoundingClientRect();
      boxes.push(...Array.from(rangeOver(node).getClientRects()).filter((b) => !room || b.top < room.bottom - 1));
    }
    for (const control of cell.querySelectorAll('button, input, select, a.button')) if (visible(control)) boxes.push(control.getBoundingClientRect());
    const lines = [];
    for (const box of boxes.filter((b) => b.width >= 1).sort((a, b) => a.top - b.top)) {
      const middle = (box.top + box.bottom) / 2;
      if (!lines.some((line) => middle >= line.top && middle <= line.bottom)) lines.push({ top: box.top, bottom: box.bottom });
    }
    return { cell, lines: lines.length };
  }).reduce((most, each) => (each.lines > most.lines ? each : most), { cell: null, lines: 0 });
}

// The most lines a row may take in the smallest window, with the longest texts a team has.
const MOST_LINES = 3;
const SMALLEST_WIDTH = 1024;

function rowFaults(table, name) {
  if (window.innerWidth > SMALLEST_WIDTH) return [];
  const faults = [];
  for (const body of table.tBodies) {
    for (const row of body.rows) {
      if (!visible(row)) continue;
      const { cell, lines } = rowLines(row);
      if (lines > MOST_LINES) {
        faults.push({ table: name, column: columnOf(cell), what: `a row over ${MOST_LINES} lines`, text: text(row).slice(0, 120), lines });
      }
    }
  }
  return faults;
}

// Headings whose texts are drawn over one another.
function headingFaults(table, name) {
  const faults = [];
  for (const row of table.tHead?.rows ?? []) {
    const drawn = Array.from(row.cells, (cell) => [cell, rangeOver(cell).getBoundingClientRect()]).filter(([, r]) => r.width > 0);
    for (let i = 1; i < drawn.length; i += 1) {
      const [[a, left], [b, right]] = [drawn[i - 1], drawn[i]];
      if (left.right > right.left + 1 && left.bottom > right.top && right.bottom > left.top) {
        faults.push({ table: name, what: 'two headings over one another', text: `${text(a)} / ${text(b)}` });
      }
    }
  }
  return faults;
}

// A table wider than the room that shows it: a box around it that scrolls sideways, or the table
// reaching past the right edge of the page's main part, which then scrolls.
function scrollFaults(table, name) {
  for (let element = table.parentElement; element; element = element.parentElement) {
    const main = element.tagName === 'MAIN';
    const scrolls = (main || ['auto', 'scroll'].includes(getComputedStyle(element).overflowX))
      && element.scrollWidth > element.clientWidth + 1;
    const past = scrolls ? beyond(element, table) : [];
    if (past.length) {
      return [{ table: name, what: 'a table that scrolls sideways', text: `${element.tagName.toLowerCase()} ${element.scrollWidth} px wide `
        + `in ${element.clientWidth} px, past its edge: ${past.join(', ')}` }];
    }
    if (main) break;
  }
  return [];
}

// What of `table` reaches past the right edge of the content of `room` (the innermost boxes and
// texts, by tag and class, and by how much).
function beyond(room, table) {
  const edge = room.getBoundingClientRect().left + room.clientLeft + room.clientWidth - parseFloat(getComputedStyle(room).paddingRight);
  const name = (e) => `${e.tagName.toLowerCase()}${e.className && typeof e.className === 'string' ? `.${e.className.split(' ')[0]}` : ''}`;
  const past = [table, ...table.querySelectorAll('*')]
    .filter((e) => e !== room && visible(e) && e.getBoundingClientRect().right > edge + 1);
  const boxes = past.filter((e) => !past.some((inner) => inner !== e && e.contains(inner)))
    .map((e) => `${name(e)} (${Math.round(e.getBoundingClientRect().right - edge)} px)`);
  const texts = textNodes(table).filter((node) => !clipperOf(node, table) && rangeOver(node).getBoundingClientRect().right > edge + 1)
    .map((node) => `\u201c${node.data.trim().slice(0, 40)}\u201d`);
  return [...boxes, ...texts].slice(0, 4);
}

// The screen itself scrolling sideways, whatever reaches past its edge: the page's main part or the
// whole document wider than the window.
function screenScrollFaults() {
  const main = doc().querySelector('main');
  for (const room of [doc().scrollingElement, main]) {
    if (!room || room.scrollWidth <= room.clientWidth + 1) continue;
    const past = beyond(room, main ?? doc().body);
    // A control's own text (a choice's longest option) widens the page without any box past it.
    if (!past.length) {
      past.push(...Array.from((main ?? doc().body).querySelectorAll('*'))
        .filter((e) => visible(e) && e.clientWidth > 0 && e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX === 'visible')
        .slice(-2).map((e) => `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''} ${e.scrollWidth} px wide in ${e.clientWidth}`));
    }
    return [{ table: 'the screen', what: 'a screen that scrolls sideways', text: `${room.tagName.toLowerCase()} ${room.scrollWidth} px wide `
      + `in ${room.clientWidth} px, past its edge: ${past.join(', ')}` }];
  }
  return [];
}

function tableName(table) {
  const part = table.closest('section[aria-label], section[id], [id]');
  return [table.id || table.className, part?.getAttribute('aria-label') || part?.id].filter(Boolean).join(' in ');
}

// Lists whose items read as a table's cells do: the Cloud screen's failed uploads.
const LISTS = [['#failed-uploads li', 'failed uploads']];

// Every fault of the visible tables of the screen shown.
function tableFaults(screen) {
  const faults = screenScrollFaults();
  for (const [selector, name] of LISTS) {
    for (const item of doc().querySelectorAll(`main ${selector}`)) if (visible(item)) faults.push(...cellFaults(item, name));
  }
  for (const table of doc().querySelectorAll('main table')) {
    if (!visible(table)) continue;
    const name = tableName(table);
    faults.push(...headingFaults(table, name), ...scrollFaults(table, name), ...rowFaults(table, name));
    for (const cell of table.querySelectorAll('td, th')) faults.push(...cellFaults(cell, name));
  }
  return { screen, tables: doc().querySelectorAll('main table').length, faults: faults.map((f) => ({ screen, ...f })) };
}

// The status bar's Activity opened over the last screen: each event read as a cell is, its time
// whole, no word of it cut, none wider than the panel.
function activityFaults() {
  const panel = doc().querySelector('.activity');
  const items = Array.from(doc().querySelectorAll('#events li'));
  if (!panel || panel.hidden || !items.length) return { screen: 'activity', tables: 0, faults: [] };
  panel.open = true;
  const faults = items.flatMap((item) => cellFaults(item, 'activity'));
  panel.open = false;
  return { screen: 'activity', tables: 1, faults: faults.map((f) => ({ screen: 'activity', ...f })) };
}

// The library with a driver chosen in its filter, typed as a person does, once its list is drawn
// again. On the way, a name no driver's holds and a part of the driver's name left unchosen (the
// field then left): what the filter said to each text, the sessions the list showed after it, and
// whether it asked for the list again.
async function libraryOfDriver(name) {
  await open('#/library');
  const field = await until('the driver filter', () => doc().getElementById('filter-driver'), 20000);
  const answer = doc().getElementById('filter-driver-answer');
  const list = doc().getElementById('session-list');
  await until('the list', () => list.dataset.state === 'ready', 20000);
  const answers = [];
  for (const [typed, left] of [[`${name} Nobody`, false], [name.split(' ')[0], true], [name, false]]) {
    const drawn = list.dataset.drawn;
    typeInto(field, typed);
    if (left) field.dispatchEvent(new Event('change', { bubbles: true }));
    await until(`the filter's answer to \u201c${typed}\u201d`, () => text(answer)
      || (list.dataset.drawn !== drawn && list.dataset.state === 'ready'), 20000);
    answers.push({ typed, said: text(answer), redrawn: list.dataset.drawn !== drawn,
      rows: list.querySelectorAll('tbody tr').length });
  }
  await settled();
  return answers;
}

async function tablesStep(result) {
  Object.assign(result, { window: await windowSized(), signedIn: await signIn(), screens: [] });
  const named = (params.get('screens') ?? '').split(',').filter(Boolean);
  const wanted = (name) => named.length === 0 || named.includes(name);
  const screens = [['#/dashboard', 'dashboard'], ['#/library', 'library'], ['#/trash', 'trash'], ['#/people', 'people'],
    ['#/track-log', 'track days'], ['#/devices', 'devices'], ['#/tracks', 'tracks'], ['#/recordings', 'recordings'],
    ['#/weather', 'weather'], ['#/cloud', 'cloud sessions'], ['#/account', 'cloud'], ['#/settings', 'settings'],
    ['#/assistant', 'assistant'], [`#/recordings/${params.get('recording')}`, 'recording'],
    [`#/compare?${new URLSearchParams({ laps: params.get('laps') })}`, 'comparison']];
  for (const [hash, name] of screens.filter(([, name]) => wanted(name))) {
    await open(hash);
    await settled();
    result.screens.push(tableFaults(name));
  }
  if (wanted('library of a driver')) {
    result.driverFilter = await libraryOfDriver(params.get('driver'));
    result.screens.push(tableFaults('library of a driver'));
  }
  if (wanted('session')) {
    await open(`#/session/${params.get('session')}`);
    await settled();
    result.screens.push(tableFaults('session'));
  }
  if (wanted('activity')) result.screens.push(activityFaults());
  // The screenshot shows the last screen's first table, under the library's filters.
  doc().querySelector('main .filters, main table')?.scrollIntoView({ block: 'start' });
  await sleep(200);
  return result;
}

// The library's pager: what it says and which of its buttons are off, after each way of turning the
// page: the last page, the first, a page number typed, and one that names no page.
async function pagerStep() {
  const window = await windowSized();
  await open('#/library');
  const list = doc().getElementById('session-list');
  const pager = () => list.querySelector('.pager');
  const said = () => ({ pages: text(pager().querySelector('span')), field: doc().getElementById('page-number').value,
    answer: text(doc().getElementById('page-answer')),
    off: Array.from(pager().querySelectorAll('button'), (b) => b.disabled ? text(b) : null).filter(Boolean) });
  const turned = async (act) => {
    const drawn = list.dataset.drawn;
    act();
    await until('the page drawn', () => list.dataset.drawn !== drawn && list.dataset.state === 'ready', 20000);
    return said();
  };
  const press = (label) => Array.from(pager().querySelectorAll('button')).find((b) => text(b) === label).click();
  const go = (typed) => {
    doc().getElementById('page-number').value = typed;
    press('Go');
  };
  await until('the list', () => list.dataset.state === 'ready', 20000);
  const result = { window, first: said() };
  result.last = await turned(() => press('Last'));
  result.backToFirst = await turned(() => press('First'));
  result.typed = await turned(() => go('2'));
  // Where the page number's words, its field and Go stand, and on how many lines the words are.
  const places = () => {
    const label = pager().querySelector('.page-jump label');
    const at = (element) => { const r = element.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top), Math.round(r.width)]; };
    return { lines: linesOf(rangeOver(label.firstChild)), field: at(doc().getElementById('page-number')),
      go: at(Array.from(pager().querySelectorAll('button')).find((b) => text(b) === 'Go')) };
  };
  const before = places();
  go('3');
  await sleep(300);
  // Go stays off for the desktop's double-click time after its press; what it says is read after.
  await until('Go on again', () => !Array.from(pager().querySelectorAll('button')).find((b) => text(b) === 'Go')?.disabled, 5000)
    .catch(() => null);
  result.noSuchPage = said();
  result.refusalPlaces = { before, after: places() };
  return result;
}

driveStep({ tables: tablesStep, pager: pagerStep });
