// The Dashboard screen at any number of pilots, driven in the real window:
//   ?step=requests   The Library page, then the Dashboard: the requests of the local API that the
//       Dashboard sent until its driver list was drawn and a second after, the drivers drawn, the
//       pilots the tile counts, and the drivers read once the list was scrolled to its end, with the
//       requests that scrolling sent and the rows then drawn; then, scrolled again from the top a
//       view at a time, how many drivers the list showed, in how many views one stood twice, and in
//       how many row elements it showed them (`rowElements`).
//   ?step=openings&rounds=N   N times: the Dashboard opened from the Library page, then the Library
//       page opened one second later. Each opening's milliseconds from the click to the frame that
//       shows the Dashboard's driver list (`dashboard_ms`) and to the frame that shows the library's
//       list after the second click (`library_ms`), and the wall times (epoch milliseconds) at which
//       the openings began and ended, so that the benchmark can read the processes' memory between.

import { doc, drive, frame, go, open, params, sleep, until } from './driver.js';

const frameShown = () => new Promise((resolve) => { frame.contentWindow.requestAnimationFrame(() => setTimeout(resolve, 0)); });
const drivers = () => doc().querySelector('#dashboard-drivers');
const libraryList = () => doc().getElementById('session-list')?.dataset.state === 'ready';

// The requests of the local API the page sends, counted from now on.
function countRequests() {
  const paths = [];
  const page = frame.contentWindow;
  const original = page.fetch.bind(page);
  page.fetch = (input, init) => {
    const url = String(input?.url ?? input);
    if (url.startsWith('api:')) paths.push(url.replace(/^api:\/\/localhost\/api\/v1/, ''));
    return original(input, init);
  };
  return paths;
}

async function requestsStep() {
  await open('#/library');
  await until('the library list', libraryList);
  const paths = countRequests();
  const began = Date.now();
  await go('#/dashboard');
  const list = await until('the driver list', drivers);
  await sleep(1000);
  const result = {
    requests: paths.length,
    paths: [...paths],
    drawn: Number(list.dataset.drawn ?? 0),
    pilots: Number(doc().querySelector('[data-figure="drivers"] .figure-value')?.textContent.replace(/\D/g, '') || -1),
    lastOnTrack: Array.from(list.querySelectorAll('tbody tr td.when'), (cell) => cell.textContent).slice(0, 3),
  };
  // Scrolled to its end page by page, the list draws every driver.
  await until('every driver drawn', () => {
    list.querySelector('tbody tr:last-child')?.scrollIntoView({ block: 'end' });
    return Number(list.dataset.drawn) >= result.pilots;
  }, 600000);
  result.drawnAtTheEnd = Number(list.dataset.drawn);
  result.pagesRead = paths.slice(result.requests);
  // Only the rows near the view are drawn; scrolled from the top to the end a view at a time, the
  // list shows every driver, none twice in a view.
  const drawnRows = () => Array.from(list.querySelectorAll('tbody tr:not(.spacer)'));
  result.rowsAtTheEnd = drawnRows().length;
  const shown = new Set();
  const rowElements = new Set();
  result.repeatedInAView = 0;
  const main = list.closest('main');
  main.scrollTop = 0;
  for (;;) {
    await frameShown();
    await frameShown();
    const rows = drawnRows();
    for (const row of rows) rowElements.add(row);
    const names = rows.map((row) => row.cells[0].textContent);
    if (new Set(names).size !== names.length) result.repeatedInAView += 1;
    for (const name of names) shown.add(name);
    if (main.scrollTop + main.clientHeight >= main.scrollHeight - 1) break;
    main.scrollTop += main.clientHeight;
  }
  result.distinctAtTheEnd = shown.size;
  result.rowElements = rowElements.size;
  Object.assign(result, { began, ended: Date.now() });
  return result;
}

async function openingsStep() {
  await open('#/library');
  await until('the library list', libraryList);
  await sleep(1000);
  const openings = [];
  for (let i = Number(params.get('rounds') ?? 1); i > 0; i -= 1) {
    const began = Date.now();
    const start = frame.contentWindow.performance.now();
    frame.contentWindow.location.hash = '#/dashboard';
    await until('the driver list', drivers, 120000);
    await frameShown();
    const dashboardMs = frame.contentWindow.performance.now() - start;
    await sleep(Math.max(0, 1000 - (frame.contentWindow.performance.now() - start)));
    const click = frame.contentWindow.performance.now();
    const before = doc().querySelector('.page');
    frame.contentWindow.location.hash = '#/library';
    await until('the library list', () => doc().querySelector('.page') !== before && libraryList(), 120000);
    await frameShown();
    openings.push({ dashboard_ms: dashboardMs, library_ms: frame.contentWindow.performance.now() - click, began,
      ended: Date.now() });
    await sleep(1000);
  }
  return { openings };
}

drive(() => (params.get('step') === 'openings' ? openingsStep() : requestsStep()));
