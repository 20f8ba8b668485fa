// The end-to-end tests' driver: opens the program's front end in a frame and uses it as a person
// would (clicks its buttons, types into its fields), then reports what the pages showed through
// window.__probeResult and marks itself finished, so that the shell's test probe writes the
// result and a screenshot of the page that is showing.
//
//   ?step=import&rounds=N   Import N times through the Import button (the test answers the picker).
//   &sessionVisits=N        After the import, open the page of the list's first session N times.
//   ?step=drop              Open the library, have the shell drop the files listed in the probe folder's
//                           "drops.txt" on the window, and report the import and the list once it ended.
//   &stop=1                 Press Stop as soon as the first file of the dropped batch is done.
//   ?step=page&at=<hash>    Open a page of the front end and report what it shows.
//   &label=<text>           On a session page, save this label first.
//   &setup=<key:value,...>  On a session page, save these setup fields through the setup form first.
//   &reading=<value>        On the track-day page, add a reading of the first measure with this value,
//                           taken at 10:00 by the person already shown or else "Ana", mechanic.
//   &gate=<name>            On a track's page, add a gate of this name where the gate form places it.
//   &show=<element id>      Scroll that part of the page into view for the screenshot.
//   &base=<url>&email=<e-mail>&password=<text>   Sign in to the test's cloud before the page opens.
//   &sync=1                 Run "Sync now" (and wait for it) before the page opens.
//   &drivers=1              Wait until the page has marked its deleted drivers; report the badges, the
//                           drivers the library's Driver filter offers once it is first used (and
//                           the milliseconds from that use to its offers) and the session page's
//                           Driver choice.
//   &rotation=<degrees>     On the settings page, save this rotation for the first track's map first.
//   &type=<session type>    On a session page, save this session type first and note how far the
//                           edit panel moved while it was saved.
//   &back=1                 On the library, last: scroll it in a short window, open its first session
//                           and go back; note where each page opened.
//   &point=1                On a page with charts, zoom into the first chart with Ctrl and the wheel, then move
//                           the mouse over its middle, and report what every chart and the track show.
//   ?step=answers&times=N   On the trash, ask the back end for its list of sessions N times, one after
//                           another: the answer's length and the wall instants before the first and
//                           after the last, at which the test reads the program's memory.

import { doc, drive, frame, go, open, params, saveReadingsTaker, shell, signIn, sleep, text, texts, until } from './driver.js';

// What the Import panel and the list show after one import.
// The driver the session form's Driver field holds, as it reads: its name, and "(Deleted driver)"
// where the mark beside it says so.
function driverChosen(field) {
  if (!field) return null;
  const deleted = field.closest('.driver-choice')?.querySelector('.deleted-driver');
  return [field.value, deleted ? '(Deleted driver)' : ''].filter(Boolean).join(' ');
}

// The drivers the library's Driver filter offers once the field takes the focus, as they are named
// in its list, and how long they took to come; none where the page has no such filter.
async function driverFilterOffers(field) {
  if (!field) return {};
  const list = field.list;
  const began = performance.now();
  field.focus();
  await until('the Driver filter\u2019s offers', () => list.options.length > 0, 20000).catch(() => null);
  return { driverFilter: Array.from(list.options, (option) => option.value), driverOffersMs: Math.round(performance.now() - began) };
}

async function importOnce() {
  doc().getElementById('pick-files').click();
  await until('the import', () => doc().querySelector('#picked[data-answered]'));
  await until('the list', () => ['ready', 'refused'].includes(doc().getElementById('session-list')?.dataset.state));
  const panel = doc().getElementById('import');
  return {
    status: text(panel.querySelector('.import-status, .notice')),
    imported: Number(panel.dataset.imported),
    duplicate: Number(panel.dataset.duplicate),
    failed: Number(panel.dataset.failed),
    failures: texts('.failures .sentence', panel),
    picked: texts('#picked li', panel),
  };
}

function listState() {
  const list = doc().getElementById('session-list');
  return {
    state: list.dataset.state,
    notices: texts('.notice', list),
    sessions: Array.from(list.querySelectorAll('tr[data-session]'), (row) => row.dataset.session),
    figures: Object.fromEntries(Array.from(doc().querySelectorAll('[data-figure]'),
      (tile) => [tile.dataset.figure, text(tile.querySelector('.figure-value'))])),
  };
}

async function importStep() {
  await open('#/library');
  const rounds = [];
  for (let i = Number(params.get('rounds') ?? 1); i > 0; i -= 1) rounds.push(await importOnce());
  const list = listState();
  const visits = [];
  for (let i = Number(params.get('sessionVisits') ?? 0); i > 0 && list.sessions.length; i -= 1) {
    const page = await open(`#/session/${list.sessions[0]}`);
    await chartsDrawn();
    visits.push(text(page.querySelector('h1')));
  }
  return { rounds, list, visits };
}

// A drop on the window through the shell, and what the library showed of it.
async function dropStep() {
  await open('#/library');
  const panel = doc().getElementById('import');
  let stoppedAfter = null;
  // Stop is pressed the moment the second file starts, before its answer can come.
  const pressed = params.has('stop') ? new Promise((resolve) => {
    const watch = new frame.contentWindow.MutationObserver(() => {
      if (panel.dataset.state !== 'importing' || Number(panel.dataset.done) < 1) return;
      watch.disconnect();
      stoppedAfter = Number(panel.dataset.done);
      doc().getElementById('stop-import').click();
      resolve();
    });
    watch.observe(panel, { attributes: true, attributeFilter: ['data-done', 'data-state'] });
  }) : Promise.resolve();
  window.__probeDropWanted = true;
  await pressed;
  await until('the end of the import', () => ['done', 'stopped'].includes(panel.dataset.state) &&
    doc().querySelector('#picked[data-answered]'));
  if (Number(panel.dataset.duplicate)) await until('the duplicates named', () => panel.dataset.duplicatesNamed);
  await until('the durations', () => doc().getElementById('session-list').dataset.durations === 'ready');
  const list = doc().getElementById('session-list');
  return {
    stoppedAfter,
    state: panel.dataset.state,
    done: Number(panel.dataset.done),
    total: Number(panel.dataset.total),
    status: text(panel.querySelector('.import-status, .notice')),
    picked: texts('#picked li', panel),
    duplicates: Array.from(panel.querySelectorAll('.duplicates li[data-session]'), (li) => ({
      file: text(li.querySelector('.file')), session: li.dataset.session, title: text(li.querySelector('a')),
      href: li.querySelector('a').getAttribute('href') })),
    rows: Object.fromEntries(Array.from(list.querySelectorAll('tr[data-session]'),
      (row) => [row.dataset.session, { date: text(row.querySelector('td.when a')), duration: text(row.querySelector('td.duration')) }])),
    ...(params.has('revisit') ? await foldedAndLeft(panel) : {}),
  };
}

// A long list of files folded: the paths shown, the words that open the rest and the paths shown
// once opened; then what the import panel shows when the library is left and opened again.
async function foldedAndLeft(panel) {
  const shownPaths = () => Array.from(panel.querySelectorAll('#picked li:not(.picked-more)'))
    .filter((li) => !li.closest('details:not([open])')).map(text);
  const folded = shownPaths();
  const more = panel.querySelector('#picked details');
  more?.querySelector('summary').click();
  await sleep(100);
  const opened = shownPaths();
  await go('#/dashboard');
  const library = await go('#/library');
  return { folded, more: text(more?.querySelector('summary')), opened, afterReturn: text(library.querySelector('#import')) };
}

async function saveLabel(label) {
  const input = doc().getElementById('edit-label');
  if (!input) return null;
  input.value = label;
  input.closest('.edit').querySelector('button').click();
  const answer = input.closest('.edit').querySelector('.answer');
  await until('the label answer', () => answer.textContent && answer.textContent !== 'Saving\u2026');
  return answer.textContent;
}

// Saves a session type through the session page's Type field; the answer it shows once the facts
// show the type, and how many pixels the edit panel moved meanwhile.
async function saveType(type) {
  const control = doc().getElementById('edit-type');
  if (!control) return null;
  const panel = doc().getElementById('session-edits');
  const top = panel.getBoundingClientRect().top;
  control.value = type;
  const field = control.closest('.edit');
  field.querySelector('button').click();
  const answer = field.querySelector('.answer');
  await until('the type answer', () => answer.textContent && answer.textContent !== 'Saving\u2026');
  if (answer.textContent === 'Saved') {
    const wanted = control.selectedOptions[0].textContent;
    await until('the refreshed facts', () => shownFacts('#session-facts')?.Type === wanted, 60000).catch(() => null);
  }
  return { answer: answer.textContent, moved: panel.getBoundingClientRect().top - top };
}

// In a short window, scrolls the library to its bottom, opens its first session, scrolls that to
// its bottom too, then goes back: where the library was, where the session opened and where the
// library opened again.
async function backToLibrary() {
  frame.style.height = '320px';
  const main = doc().getElementById('page');
  // The list keeps room by the window's height: it is scrolled once the short window is laid out,
  // with every row's duration in.
  await until('the durations', () => doc().getElementById('session-list')?.dataset.durations === 'ready');
  await new Promise((laid) => frame.contentWindow.requestAnimationFrame(() => frame.contentWindow.requestAnimationFrame(laid)));
  main.scrollTop = main.scrollHeight;
  const scrolled = main.scrollTop;
  await sleep(100);
  doc().querySelector('#session-list tr[data-session] a').click();
  await until('the session', () => doc().querySelector('.page[data-page="session"][data-state="ready"]'));
  const sessionOpened = main.scrollTop;
  main.scrollTop = main.scrollHeight;
  await sleep(100);
  frame.contentWindow.history.back();
  await until('the library', () => doc().querySelector('.page[data-page="library"][data-state="ready"]'));
  const opened = main.scrollTop;
  frame.style.height = '';
  return { scrolled, sessionOpened, opened };
}

// Saves setup fields through the session page's setup form; the answer it shows, if any.
async function saveSetup(pairs) {
  const panel = doc().getElementById('setup');
  const form = await until('the setup form', () => panel?.querySelector('form.setup-form'), 10000);
  for (const pair of pairs.split(',')) {
    const [key, value] = pair.split(':');
    form.querySelector(`input[name="${key}"]`).value = value;
  }
  form.requestSubmit();
  // A saved setup is shown again in place of the form.
  await until('the saved setup', () => !form.isConnected || form.querySelector('.answer.error')?.textContent);
  return form.isConnected ? form.querySelector('.answer.error').textContent : 'Saved';
}

// The facts a list shows, by the names it shows them under (the setup's, the session's).
function shownFacts(selector) {
  const list = doc().querySelector(selector);
  if (!list) return null;
  return Object.fromEntries(Array.from(list.querySelectorAll('dt'), (dt) => [dt.textContent, dt.nextElementSibling.textContent]));
}

// Adds a reading through the track-day page's form; the answer it shows once the day is shown again.
async function addReading(value) {
  const input = doc().getElementById('reading-value');
  if (!input) return null;
  const name = doc().querySelector('#track-log-person input[name="name"]');
  const form = input.closest('form');
  // A reading is taken by the person named above, saved first; without an account the form is off
  // for that reason alone.
  if (name && !name.value && !form.querySelector('.why-off .account-link')) await saveReadingsTaker('Ana', 'mechanic');
  // Without an account the form says so before anything is typed, its fields off.
  if (input.disabled) return `off: ${form.querySelector('.why-off')?.firstChild?.textContent}`;
  input.value = value;
  doc().getElementById('reading-time').value = '10:00';
  form.querySelector('button').click();
  const answer = form.querySelector('.answer');
  await until('the reading answer', () => answer.textContent);
  // An added reading shows in the day's list once the page has read the day again.
  if (answer.textContent === 'Added') {
    await until('the day\'s readings', () => doc().querySelector('#track-log-day .entries'), 60000).catch(() => null);
  }
  return answer.textContent;
}

// Adds a gate through the track page's form; "Saved" once the gate list shows it, else the refusal.
async function addGate(name) {
  const form = doc().querySelector('form.gate-form');
  if (!form) return null;
  form.querySelector('input[name="gate-name"]').value = name;
  form.requestSubmit();
  const listed = () => texts('#gates tr[data-gate] td:first-child').includes(name);
  await until('the saved gate', () => listed() || doc().querySelector('.gate-form .answer.error')?.textContent, 10000);
  return listed() ? 'Saved' : text(doc().querySelector('.gate-form .answer.error'));
}

// Saves a rotation for the first track's map on the settings page; the answer it shows.
async function saveRotation(degrees) {
  const row = await until('the track maps', () => doc().querySelector('#track-views tr[data-track]'), 10000);
  row.querySelector('input').value = degrees;
  row.querySelector('form').requestSubmit();
  const answer = row.querySelector('.answer');
  await until('the rotation answer', () => answer.textContent);
  return answer.textContent;
}

// Waits until the charts and maps of the page have been drawn (each marks its points when it is);
// the cursors' layers over them mark none.
async function chartsDrawn() {
  await until('the charts', () => Array.from(doc().querySelectorAll('canvas[role="img"]')).every((c) => c.dataset.points !== undefined), 60000)
    .catch(() => null);
}

// Zooms into the first chart with the mouse wheel, then points at its middle; what each chart
// shows afterwards (its x range and cursor readout) and whether the track marks the place.
async function pointAtCharts() {
  const canvas = doc().querySelector('canvas.chart');
  if (!canvas) return null;
  const box = canvas.getBoundingClientRect();
  const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, bubbles: true, cancelable: true };
  const before = canvas.dataset.range;
  canvas.dispatchEvent(new frame.contentWindow.WheelEvent('wheel', { ...at, deltaY: -100, ctrlKey: true }));
  await until('the zoomed chart', () => canvas.dataset.range !== before, 5000).catch(() => null);
  canvas.dispatchEvent(new frame.contentWindow.MouseEvent('mousemove', at));
  await sleep(100);
  return {
    charts: Array.from(doc().querySelectorAll('.chart-box'), (chartBox) => ({
      range: chartBox.querySelector('canvas.chart')?.dataset.range?.split(',').map(Number) ?? null,
      readout: text(chartBox.querySelector('.readout')),
    })).filter((c) => c.range),
    trackMarked: doc().querySelector('.track-cursor')?.dataset.marked ?? null,
  };
}

async function pageStep() {
  const result = {};
  // Signed in to the test's cloud (base, email, password) and synced once (sync) before the page opens.
  if (params.has('base')) result.signedIn = await signIn();
  if (params.has('sync')) result.synced = await shell.invoke('sync_now', {}).then(() => true, (error) => String(error));
  const page = await open(params.get('at') ?? '#/library');
  if (params.has('label')) result.labelAnswer = await saveLabel(params.get('label'));
  if (params.has('reading')) result.readingAnswer = await addReading(params.get('reading'));
  if (params.has('gate')) result.gateAnswer = await addGate(params.get('gate'));
  if (params.has('setup')) result.setupAnswer = await saveSetup(params.get('setup'));
  if (params.has('rotation')) result.rotationAnswer = await saveRotation(params.get('rotation'));
  if (params.has('type')) result.typeSaved = await saveType(params.get('type'));
  await chartsDrawn();
  if (params.has('point')) result.pointed = await pointAtCharts();
  if (doc().getElementById('setup')) {
    await until('the setup', () => doc().querySelector('#setup dl.facts, #setup .empty, #setup .notice'), 60000)
      .catch(() => null);
  }
  if (params.has('drivers')) {
    // Whether each shown driver was deleted is read after the page is drawn.
    await until('the driver marks', () => doc().querySelector('[data-drivers]')
      && !doc().querySelector('[data-drivers="pending"]'), 10000);
    Object.assign(result, {
      deletedDrivers: Array.from(doc().querySelectorAll('.deleted-driver'),
        (badge) => badge.closest('tr')?.dataset.session ?? badge.closest('dd, option')?.id ?? ''),
      ...await driverFilterOffers(doc().getElementById('filter-driver')),
      driverChoice: driverChosen(doc().getElementById('edit-driver')),
    });
  }
  doc().getElementById(params.get('show') ?? '')?.scrollIntoView();
  const chart = (id) => {
    const canvas = doc().getElementById(id);
    return canvas ? { points: Number(canvas.dataset.points ?? 0), series: Number(canvas.dataset.series ?? 0),
      drawnSeries: Number(canvas.dataset.drawnSeries ?? 0) } : null;
  };
  Object.assign(result, {
    page: page.dataset.page,
    title: text(doc().querySelector('h1')),
    notices: texts('.notice'),
    empties: texts('.empty'),
    laps: doc().querySelectorAll('#laps tbody tr').length,
    readings: doc().querySelectorAll('#track-log-day .entries > li').length,
    bestLaps: texts('#laps tr.best td:nth-child(2)'),
    setup: shownFacts('#setup dl.facts'),
    sessionFacts: shownFacts('#session-facts'),
    setupEmpty: text(doc().querySelector('#setup .empty')),
    channels: texts('#telemetry fieldset.channels label'),
    channelGroups: texts('#telemetry fieldset.channels legend'),
    chosenChannels: Array.from(doc().querySelectorAll('#telemetry fieldset.channels input:checked'), (input) => text(input.closest('label'))),
    plottedLaps: Array.from(doc().querySelectorAll('#laps tbody tr'), (row) => (row.querySelector('input[type="checkbox"]')?.checked
      ? row.dataset.lap : null)).filter(Boolean),
    telemetryCharts: Array.from(doc().querySelectorAll('#telemetry canvas.chart'), (canvas) =>
      ({ channel: canvas.closest('.chart-box')?.dataset.channel, label: canvas.getAttribute('aria-label'),
        series: Number(canvas.dataset.series ?? 0), drawnSeries: Number(canvas.dataset.drawnSeries ?? 0) })),
    telemetry: chart('telemetry-chart'),
    track: chart('track-canvas'),
    delta: chart('delta-chart'),
    compared: chart('compare-chart'),
    facts: Object.fromEntries(Array.from(doc().querySelectorAll('[data-fact]'), (e) => [e.dataset.fact, text(e)])),
    tracks: Array.from(doc().querySelectorAll('tr[data-track]'), (row) => texts('td', row)),
    trashRows: Array.from(doc().querySelectorAll('.trash-list tr[data-session]'), (row) => texts('td', row)),
    gates: texts('#gates tr[data-gate] td:first-child'),
    trackList: text(doc().getElementById('track-list')),
    map: doc().getElementById('track-map')
      ? { points: Number(doc().getElementById('track-map').dataset.points), gates: Number(doc().getElementById('track-map').dataset.gates) }
      : null,
    figures: Object.fromEntries(Array.from(doc().querySelectorAll('[data-figure]'),
      (tile) => [tile.dataset.figure, text(tile.querySelector('.figure-value'))])),
    latest: Object.fromEntries(Array.from(doc().querySelectorAll('#latest-sessions tr[data-session]'),
      (row) => [row.dataset.session, text(row.querySelector('.best-lap'))])),
    dashboardTracks: Object.fromEntries(Array.from(doc().querySelectorAll('#dashboard-tracks tbody tr'),
      (row) => [text(row.cells[0]), text(row.cells[1])])),
    latestOrder: Array.from(doc().querySelectorAll('#latest-sessions tr[data-session]'), (row) => row.dataset.session),
    latestWhen: Object.fromEntries(Array.from(doc().querySelectorAll('#latest-sessions tr[data-session]'),
      (row) => [row.dataset.session, text(row.querySelector('td.when'))])),
    lastOnTrack: Object.fromEntries(Array.from(doc().querySelectorAll('#dashboard-drivers tbody tr'),
      (row) => [text(row.cells[0]), text(row.cells[2])])),
    // A missing value written out as a word instead of being left out.
    nullShown: /\b(null|undefined)\b/.test(doc().querySelector('.page')?.innerText ?? ''),
    rotations: Object.fromEntries(Array.from(doc().querySelectorAll('#track-views tr[data-track]'),
      (row) => [row.dataset.track, row.querySelector('input').value])),
  });
  if (params.has('back')) result.back = await backToLibrary();
  return result;
}

async function answersStep() {
  await open('#/trash');
  const ask = () => shell.invoke('list_sessions', {});
  const length = JSON.stringify(await ask()).length;
  const began = Date.now();
  for (let n = Number(params.get('times')); n > 0; n -= 1) await ask();
  return { length, began, ended: Date.now() };
}

drive(() => {
  const step = params.get('step');
  if (step === 'answers') return answersStep();
  return step === 'import' ? importStep() : step === 'drop' ? dropStep() : pageStep();
});
