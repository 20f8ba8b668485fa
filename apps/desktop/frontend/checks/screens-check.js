// The end-to-end driver of the library, people, devices, weather and Cloud screens: uses one screen
// as a person would (ticks its rows, picks from its lists, presses its buttons) and reports what it
// showed. A query with base, email and password signs in to the test's cloud first.
//
//   ?step=bulk&assign=<field:value,...>&archive=<ids>&unarchive=<ids>
//       Library: choose every session of the list, give them each field's value in turn, then
//       archive the first ids and bring the second back; the list with archived sessions shown.
//   ?step=list          Library: the list with archived sessions shown (after a restart, say).
//   ?step=pilot&id=<id>&pilot=<name>&bulk=<name>
//       A session's page: its pilot saved, and read when opened again; then every session given the
//       pilot `bulk` at once on the library, and the list's driver column by session.
//   ?step=session&id=<id>       A session's page: its date fact.
//   ?step=dashboard     The dashboard's latest sessions and when each started.
//   ?step=devices&serial=<serial>&driver=<name>[&badDay=<typed>&day=<typed>]
//       Devices: "Find devices" and what it showed while it ran and after, then the logger of that
//       serial assigned to the driver from today on; with badDay, first from that day (a refusal is
//       expected), then from `day`.
//   ?step=people&driver=<name>&kart=<name>
//       People: add a driver and a kart profile, edit each (the driver's last name, the profile's
//       name), then delete both.
//   ?step=weather&place=<text>
//       Weather: the radar frame, the forecast, a place found and added (Find and Add each pressed
//       twice within a double click's time), then deleted, and what the place found offers after each.
//   ?step=conflicts     The Cloud screen's conflict cards, then the first one's button pressed.
//   ?step=slips
//       Every Delete (a session, a driver, one of its weight readings, a kart profile, the
//       account's weather place) double-clicked by the window's own mouse events: what took the focus, and whether
//       each item is still shown afterwards.
//   ?step=presses&clicks=<1|2>&serial=<serial>&driver=<name>&session=<id>
//       Every control that writes or moves on, pressed once or double-clicked (see pressesStep).
//   ?step=tiles         The library's tiles, once filled, and the chosen sessions' buttons, none chosen.
//   ?step=back          The library, then the People screen, then the mouse's back button pressed
//       through the window: the page shown after it.
//   ?step=make-drivers  People: "Make drivers from the pilots named in sessions" pressed (on a
//       library of many pilots): what its answer says while the run goes on and what Activity lists;
//       then the library and People again, opened meanwhile, and what each says until it is shown.

import { clickInWindow, doc, doubleClick, drive, frame, go, open, params, pressInWindow, signIn, sleep, text, texts, typeInto, until } from './driver.js';

const rows = () => Array.from(doc().querySelectorAll('#session-list tr[data-session]'));

// The list's rows once it is ready, as the page shows them.
async function listRows() {
  await until('the list', () => doc().getElementById('session-list')?.dataset.state === 'ready');
  return rows().map((row) => ({ id: row.dataset.session, when: text(row.querySelector('td.when a')),
    class: text(row.cells[5]), type: text(row.cells[4]), label: text(row.querySelector('td.label')),
    archived: row.dataset.archived === 'true', video: text(row.querySelector('td.video')),
    driver: text(row.querySelector('td.driver')) }));
}

// Waits until the list was drawn again after `act` (unless `act` answers that it will not be).
async function listAfter(act) {
  const list = doc().getElementById('session-list');
  const before = Number(list.dataset.drawn ?? 0);
  if (await act() === false) return;
  await until('the list drawn again', () => list.dataset.state === 'ready' && Number(list.dataset.drawn) > before);
}


function choose(ids) {
  for (const row of rows()) {
    const box = row.querySelector('input.choose');
    if (ids.includes(row.dataset.session) !== box.checked) box.click();
  }
}

// Presses a button of the chosen sessions' panel; its answer once the list shows the change.
async function bulkAction(id) {
  const answer = doc().getElementById('bulk-answer');
  const button = doc().getElementById(id);
  // The panel's buttons come back once the whole page has been read again after the last action.
  await until(`${id} to be enabled`, () => !button.disabled);
  answer.textContent = '';
  await listAfter(async () => {
    button.click();
    await until('the answer', () => answer.textContent && answer.textContent !== 'Saving\u2026');
    return !answer.classList.contains('error');
  });
  return { text: text(answer), error: answer.classList.contains('error') };
}

async function showArchived() {
  const box = doc().querySelector('form.filters label.check input[type="checkbox"]');
  if (box.checked) return;
  await listAfter(async () => { box.click(); });
}

async function bulkStep(result) {
  await open('#/library');
  const before = await listRows();
  result.before = before;
  choose(before.map((r) => r.id));
  const panel = doc().getElementById('bulk');
  result.shown = { hidden: panel.hidden, count: text(doc().getElementById('bulk-count')) };
  const answers = [];
  result.answers = answers;
  for (const pair of params.get('assign').split(',')) {
    const [field, value] = pair.split(':');
    typeInto(doc().getElementById('bulk-field'), field);
    const input = await until(`the ${field} choices`, () => {
      const control = doc().getElementById('bulk-value');
      return control && (control.tagName !== 'SELECT' || control.options.length > 1) ? control : null;
    });
    typeInto(input, value);
    answers.push(await bulkAction('bulk-assign'));
  }
  const archive = params.get('archive').split(',');
  choose(archive);
  answers.push(await bulkAction('bulk-archive'));
  result.afterArchive = (await listRows()).map((r) => r.id);
  await showArchived();
  choose(params.get('unarchive').split(','));
  answers.push(await bulkAction('bulk-unarchive'));
  choose(archive.filter((id) => !params.get('unarchive').split(',').includes(id)));
  result.after = await listRows();
  return result;
}

// A session's pilot saved on its page and read when the page is opened again; then every session of
// the library given another pilot at once, and the list's driver column.
async function pilotStep() {
  const session = `#/session/${params.get('id')}`;
  await open(session);
  const field = await until('the pilot field', () => doc().getElementById('edit-pilot'));
  const result = { before: field.value };
  typeInto(field, params.get('pilot'));
  const edit = field.closest('.edit');
  const answer = edit.querySelector('.answer');
  edit.querySelector('button').click();
  await until('the save', () => answer.textContent && answer.textContent !== 'Saving\u2026');
  result.saved = text(answer);
  await open('#/library');
  await open(session);
  result.reopened = (await until('the pilot field', () => doc().getElementById('edit-pilot'))).value;
  await open('#/library');
  choose((await listRows()).map((r) => r.id));
  typeInto(doc().getElementById('bulk-field'), 'pilot');
  typeInto(await until('the pilot box', () => doc().getElementById('bulk-value')), params.get('bulk'));
  result.bulk = await bulkAction('bulk-assign');
  result.rows = Object.fromEntries((await listRows()).map((r) => [r.id, r.driver]));
  return result;
}

async function listStep() {
  await open('#/library');
  await until('the list', () => doc().getElementById('session-list')?.dataset.state === 'ready');
  await showArchived();
  return { rows: await listRows() };
}

async function sessionStep() {
  await open(`#/session/${params.get('id')}`);
  const facts = Object.fromEntries(Array.from(doc().querySelectorAll('#session-facts dt'),
    (dt) => [text(dt), text(dt.nextElementSibling)]));
  return { facts };
}

async function dashboardStep() {
  await open('#/dashboard');
  return { latest: Object.fromEntries(Array.from(doc().querySelectorAll('#latest-sessions tr[data-session]'),
    (row) => [row.dataset.session, text(row.querySelector('td.when'))])) };
}

async function devicesStep() {
  await open('#/devices');
  const button = doc().getElementById('find-devices');
  const found = doc().getElementById('devices-found');
  const result = { button: text(button) };
  button.click();
  result.searching = text(await until('the search', () => doc().getElementById('devices-status')));
  result.disabledWhileSearching = button.disabled;
  await until('the search to end', () => found.dataset.state === 'done', 30000);
  result.found = texts('p, li', found);
  result.notices = texts('.notice', found);
  const row = await until('the logger row', () => doc().querySelector(`#device-owners tbody[data-serial="${params.get('serial')}"]`));
  result.ownerBefore = text(row.querySelector('td.owner'));
  typeInto(row.querySelector('input.owner-driver'), params.get('driver'));
  const from = row.querySelector('input.owner-from');
  const answer = row.querySelector('.answer');
  if (params.get('badDay')) {
    typeInto(from, params.get('badDay'));
    row.querySelector('button[type="submit"]').click();
    await until('the refusal', () => answer.classList.contains('error') && answer.textContent);
    result.refused = text(answer);
    result.markedAfterRefusal = from.getAttribute('aria-invalid') === 'true';
    typeInto(from, params.get('day'));
    result.markedAfterTyping = from.getAttribute('aria-invalid') === 'true';
    // A press of its own comes once the button is on again, after the desktop's double-click time.
    await until('the button on again', () => !row.querySelector('button[type="submit"]').disabled);
  }
  row.querySelector('button[type="submit"]').click();
  await until('the assignment', () => answer.textContent);
  result.assigned = text(answer);
  await until('the owner shown', () => text(row.querySelector('td.owner')) !== result.ownerBefore, 5000).catch(() => null);
  result.ownerAfter = text(row.querySelector('td.owner'));
  return result;
}

// The first element of a people section's list, which is new each time the list is drawn again.
const listed = (section) => section.querySelector('.people-list').firstElementChild;

// Sends a form of the people screen and waits until its list was drawn again (or refused).
async function sendPeopleForm(section, form) {
  const before = listed(section);
  const answer = form.querySelector('.answer');
  form.querySelector('button[type="submit"]').click();
  await until('the form\u2019s answer', () => listed(section) !== before || answer?.textContent);
  return answer?.textContent ? text(answer) : '';
}

const rowNamed = (section, name) => Array.from(section.querySelectorAll('tbody tr[data-driver], tbody tr[data-kart-profile]'))
  .find((row) => text(row.cells[0]) === name);
const names = (section) => texts('tbody tr[data-driver] td:first-child, tbody tr[data-kart-profile] td:first-child', section);

// Asks the row's Delete, then answers its question.
async function deleteRow(section, row) {
  const before = listed(section);
  Array.from(row.querySelectorAll('button')).find((b) => text(b) === 'Delete').click();
  const question = text(row.querySelector('.question'));
  row.querySelector('button.danger').click();
  await until('the row gone', () => listed(section) !== before);
  return question;
}

async function peopleStep() {
  const result = { signedIn: await signIn() };
  await open('#/people');
  const drivers = doc().getElementById('drivers');
  const karts = doc().getElementById('kart-profiles');
  const driverForm = await until('the drivers', () => drivers.querySelector('form.add'));
  const [first, last] = params.get('driver').split(' ');
  typeInto(driverForm.querySelector('input[name="first_name"]'), first);
  typeInto(driverForm.querySelector('input[name="last_name"]'), last);
  result.driverAdded = await sendPeopleForm(drivers, driverForm);
  const kartForm = await until('the kart profiles', () => karts.querySelector('form.add'));
  typeInto(kartForm.querySelector('input[name="name"]'), params.get('kart'));
  result.kartAdded = await sendPeopleForm(karts, kartForm);
  result.listed = { drivers: names(drivers), karts: names(karts) };

  rowNamed(drivers, params.get('driver')).querySelector('button.edit-open').click();
  const edit = await until('the driver form', () => drivers.querySelector('form.edit-driver'));
  typeInto(edit.querySelector('input[name="last_name"]'), 'Edited');
  result.driverEdited = await sendPeopleForm(drivers, edit);
  rowNamed(karts, params.get('kart')).querySelector('button.edit-open').click();
  const kartEdit = await until('the kart profile form', () => karts.querySelector('form.edit-kart'));
  typeInto(kartEdit.querySelector('input[name="name"]'), `${params.get('kart')} Edited`);
  result.kartEdited = await sendPeopleForm(karts, kartEdit);
  result.edited = { drivers: names(drivers), karts: names(karts) };

  result.questions = [await deleteRow(drivers, rowNamed(drivers, `${first} Edited`)),
    await deleteRow(karts, rowNamed(karts, `${params.get('kart')} Edited`))];
  result.deleted = { drivers: names(drivers), karts: names(karts), notices: texts('.notice, .answer.error') };
  return result;
}

async function weatherStep() {
  const result = { signedIn: await signIn() };
  await open('#/weather');
  const frame = await until('the radar frame', () => {
    const picture = doc().getElementById('radar-frame');
    return picture && ['shown', 'failed'].includes(picture.dataset.state) ? picture : null;
  });
  result.radar = { state: frame.dataset.state, src: frame.getAttribute('src'), width: frame.naturalWidth,
    frames: Number(doc().getElementById('weather-radar').dataset.frames), time: text(doc().getElementById('radar-time')) };
  typeInto(doc().getElementById('place-search'), params.get('place'));
  // Find and Add each pressed twice, as a hand's double click makes it: Find 90 ms apart, Add 300 ms.
  await clickInWindow(doc().querySelector('#weather-search button[type="submit"]'), 1, 90);
  const hits = await until('the places found', () => doc().getElementById('place-hits')?.dataset.state === 'ready'
    && doc().getElementById('place-hits'));
  result.hits = texts('li', hits);
  await clickInWindow(hits.querySelector('button.add-place'), 1, 300);
  const place = await until('the place added', () => doc().querySelector('#weather-places li[data-place]'));
  const kept = hits.querySelector('button.add-place');
  result.keptButton = { text: text(kept), disabled: kept?.disabled ?? null };
  result.places = texts('#weather-places li .place-name');
  result.hitsAfterAdd = texts('li', hits);
  const forecast = await until('the forecast', () => ['ready', 'refused'].includes(doc().getElementById('weather-forecast')
    .dataset.state) && doc().getElementById('weather-forecast'));
  result.forecast = { head: text(forecast.querySelector('h2')), lines: texts('li, .forecast-now, .notice', forecast),
    parts: texts('h3', forecast) };
  place.querySelector('button.delete-place').click();
  place.querySelector('button.danger').click();
  await until('the place deleted', () => !doc().querySelector(`#weather-places li[data-place="${place.dataset.place}"]`));
  result.afterDelete = texts('#weather-places li, #weather-places .empty');
  result.hitsAfterDelete = texts('li', hits);
  result.notices = texts('.notice');
  return result;
}

async function conflictsStep() {
  await open('#/account');
  const cards = () => Array.from(doc().querySelectorAll('#conflict-list li[data-conflict]'), (card) => ({
    id: card.dataset.conflict, kind: card.dataset.kind, sentence: text(card.querySelector('.sentence')),
    sides: texts('.side', card), now: text(card.querySelector('.now')), buttons: texts('.actions button', card) }));
  const listed = await until('the conflicts', () => cards().length && cards());
  const first = doc().querySelector('#conflict-list li[data-conflict] .actions button');
  first.click();
  await until('the card closed', () => cards().length < listed.length
    || text(doc().querySelector('#conflicts .answer.error')));
  await sleep(100);
  return { heading: text(doc().querySelector('.page h1')), listed, after: cards(),
    errors: texts('#conflicts .answer.error'), empty: text(doc().querySelector('#conflicts .empty')) };
}

const deleteButton = (root) => Array.from(root.querySelectorAll('.ask-first > button')).find((b) => text(b) === 'Delete');

async function slipsStep(result) {
  result.signedIn = await signIn();
  const focus = {};
  const kept = {};
  result.focus = focus;
  result.kept = kept;

  await open('#/library');
  const firstRow = (await until('the list', () => doc().querySelector('#session-list tr[data-session]')));
  const sessionId = firstRow.dataset.session;
  focus.session = await doubleClick(deleteButton(firstRow));
  kept.session = !!doc().querySelector(`#session-list tr[data-session="${sessionId}"]`);

  await go('#/people');
  const drivers = doc().getElementById('drivers');
  const karts = doc().getElementById('kart-profiles');
  const driverForm = await until('the drivers', () => drivers.querySelector('form.add'));
  typeInto(driverForm.querySelector('input[name="first_name"]'), 'Ana');
  typeInto(driverForm.querySelector('input[name="last_name"]'), 'Ruiz');
  await sendPeopleForm(drivers, driverForm);
  const kartForm = await until('the kart profiles', () => karts.querySelector('form.add'));
  typeInto(kartForm.querySelector('input[name="name"]'), 'Kart 7');
  await sendPeopleForm(karts, kartForm);

  const driver = rowNamed(drivers, 'Ana Ruiz');
  focus.driver = await doubleClick(deleteButton(driver));
  kept.driver = names(drivers).includes('Ana Ruiz');
  const kart = rowNamed(karts, 'Kart 7');
  focus.kart = await doubleClick(deleteButton(kart));
  kept.kart = names(karts).includes('Kart 7');

  // An adult's weights can be entered.
  rowNamed(drivers, 'Ana Ruiz').querySelector('button.edit-open').click();
  const ages = await until('the age answers', () => drivers.querySelector('form.age-answers'));
  typeInto(ages.querySelector('select[name="age_group"]'), 'adult');
  result.ageAnswered = await sendPeopleForm(drivers, ages);
  rowNamed(drivers, 'Ana Ruiz').querySelector('button.weights-open').click();
  const weights = await until('the weights', () => drivers.querySelector('tr.driver-extra:not([hidden]) form.add'));
  typeInto(weights.querySelector('input[type="number"]'), '61.5');
  weights.querySelector('button[type="submit"]').click();
  const reading = await until('the reading', () => drivers.querySelector('ul.readings li[data-weight]')
    || (text(weights.querySelector('.answer')) ? weights : null));
  if (reading === weights) throw new Error(`the reading was refused: ${text(weights.querySelector('.answer'))}`);
  result.latestWeight = await until('the latest weight', () => text(rowNamed(drivers, 'Ana Ruiz').querySelector('td.latest-weight')));
  focus.weight = await doubleClick(deleteButton(reading));
  kept.weight = !!drivers.querySelector(`ul.readings li[data-weight="${reading.dataset.weight}"]`);

  await go('#/weather');
  const place = await until('the account\u2019s place', () => doc().querySelector('#weather-places li[data-place]'));
  focus.place = await doubleClick(deleteButton(place));
  kept.place = !!doc().querySelector(`#weather-places li[data-place="${place.dataset.place}"]`);
  result.notices = texts('.notice, .answer.error');
  return result;
}

// Each control that writes or moves on pressed once (?clicks=1) or double-clicked by the window's
// own mouse events (?clicks=2), in turn: Assign on the Devices screen, Add driver, Add kart profile
// and Add reading on the People screen, Next on the library, and Fetch weather and Fetch again on
// the session's page. What each showed after its press, the refusals shown, and how often the web
// view checked a form's fields (its own "Fill out this field" comes with each check that fails).
async function pressesStep(result) {
  result.signedIn = await signIn();
  const press = params.get('clicks') === '2' ? doubleClick : async (element) => { element.click(); };
  const settle = () => sleep(1500);
  const shown = {};
  result.shown = shown;
  result.refusals = [];
  const refusals = () => result.refusals.push(...texts('.answer.error, .notice.error').filter(Boolean));
  let checked = 0;
  const counting = () => doc().addEventListener('invalid', () => { checked += 1; }, true);

  await open('#/devices');
  counting();
  const logger = await until('the logger row', () => doc().querySelector(`#device-owners tbody[data-serial="${params.get('serial')}"]`));
  typeInto(logger.querySelector('input.owner-driver'), params.get('driver'));
  await press(logger.querySelector('button[type="submit"]'));
  await until('the assignment', () => text(logger.querySelector('.answer')), 20000);
  await settle();
  shown.assigned = text(logger.querySelector('.answer'));
  shown.history = texts('td.owner-history li', logger);
  refusals();

  await go('#/people');
  counting();
  const drivers = doc().getElementById('drivers');
  const karts = doc().getElementById('kart-profiles');
  const driverForm = await until('the drivers', () => drivers.querySelector('form.add'));
  typeInto(driverForm.querySelector('input[name="first_name"]'), 'Ana');
  typeInto(driverForm.querySelector('input[name="last_name"]'), 'Ruiz');
  await press(driverForm.querySelector('button[type="submit"]'));
  await until('the driver listed', () => rowNamed(drivers, 'Ana Ruiz'), 20000);
  const kartForm = karts.querySelector('form.add');
  typeInto(kartForm.querySelector('input[name="name"]'), 'Kart 7');
  await press(kartForm.querySelector('button[type="submit"]'));
  await until('the kart profile listed', () => rowNamed(karts, 'Kart 7'), 20000);
  await settle();
  // An adult's weights can be entered.
  rowNamed(drivers, 'Ana Ruiz').querySelector('button.edit-open').click();
  const ages = await until('the age answers', () => drivers.querySelector('form.age-answers'));
  typeInto(ages.querySelector('select[name="age_group"]'), 'adult');
  await sendPeopleForm(drivers, ages);
  rowNamed(drivers, 'Ana Ruiz').querySelector('button.weights-open').click();
  const weights = await until('the weights', () => drivers.querySelector('tr.driver-extra:not([hidden]) form.add'));
  typeInto(weights.querySelector('input[type="number"]'), '61.5');
  await press(weights.querySelector('button[type="submit"]'));
  await until('the reading', () => drivers.querySelector('ul.readings li[data-weight]'), 20000);
  await settle();
  shown.drivers = names(drivers);
  shown.karts = names(karts);
  shown.readings = texts('ul.readings li[data-weight]', drivers);
  shown.latestWeight = text(rowNamed(drivers, 'Ana Ruiz').querySelector('td.latest-weight'));
  shown.formAnswers = texts('form.add .answer', doc().querySelector('.page'));
  refusals();

  await go('#/library');
  const list = doc().getElementById('session-list');
  await until('the list', () => list.dataset.state === 'ready');
  const drawn = Number(list.dataset.drawn);
  await press(Array.from(list.querySelectorAll('.pager button')).find((b) => text(b) === 'Next'));
  await until('the next page', () => list.dataset.state === 'ready' && Number(list.dataset.drawn) > drawn, 20000);
  await settle();
  shown.page = text(list.querySelector('.pager span'));
  refusals();

  await go(`#/session/${params.get('session')}`);
  const weather = doc().getElementById('session-weather');
  const answer = () => text(doc().getElementById('weather-answer'));
  await press(await until('Fetch weather', () => doc().getElementById('weather-fetch')));
  await until('the weather fetched', () => answer() && !/\u2026$/.test(answer()), 20000);
  await settle();
  shown.fetched = answer();
  await press(await until('Fetch again', () => doc().getElementById('weather-retry')));
  await until('the weather fetched again', () => answer() && !/\u2026$/.test(answer()), 20000);
  await settle();
  shown.fetchedAgain = answer();
  shown.weather = weather.dataset.state;
  refusals();
  result.fieldChecks = checked;
  return result;
}

// The library's tiles once they are filled: {figure: [value, label]}.
async function tilesStep() {
  await open('#/library');
  const tiles = () => Array.from(doc().querySelectorAll('.library-figures [data-figure]'));
  await until('the tiles', () => tiles().length && tiles().every((tile) => !text(tile).startsWith('\u2026')), 20000);
  // With no session chosen, the chosen sessions' buttons: whether each is off, the sentence it
  // points to, and whether it looks like the others off (not the blue of a button that is on).
  const off = (id) => {
    const button = doc().getElementById(id);
    const why = doc().getElementById(button.getAttribute('aria-describedby') ?? '');
    return { disabled: button.disabled, why: text(why), background: getComputedStyle(button).backgroundColor };
  };
  return { tiles: Object.fromEntries(tiles().map((tile) => [tile.dataset.figure,
    [text(tile.querySelector('.figure-value')), text(tile.querySelector('.figure-label'))]])),
  chosen: text(doc().getElementById('bulk-count')),
  bulkOff: Object.fromEntries(['bulk-assign', 'bulk-archive', 'bulk-unarchive'].map((id) => [id, off(id)])) };
}

async function backStep() {
  await open('#/library');
  await go('#/people');
  const before = doc().querySelector('.page');
  pressInWindow(8, 200, 200);
  const page = await until('the page after the back button', () => {
    const shown = doc().querySelector('.page[data-state="ready"]');
    return shown && shown !== before ? shown : null;
  }, 10000);
  return { before: before.dataset.page, after: page.dataset.page, hash: frame.contentWindow.location.hash };
}

async function makeDriversStep(result) {
  await open('#/people');
  const button = await until('the button', () => doc().getElementById('backfill'));
  const answer = doc().getElementById('backfill-answer');
  const runLines = () => texts('#events li[data-event="make-drivers-progress"]');
  button.click();
  result.progress = await until('the run\u2019s progress',
    () => (text(answer).startsWith('Making drivers') ? text(answer) : null), 30000);
  result.activity = await until('the run in Activity', () => (runLines().length ? runLines() : null));
  const waitingText = () => text(doc().querySelector('.library-wait:not([hidden])'));
  frame.contentWindow.location.hash = '#/library';
  const waitedBy = (page) => (doc().querySelector(`.page[data-page="${page}"]`) ? waitingText() : null);
  result.waiting = await until('what the library waits for', () => waitedBy('library'), 30000);
  frame.contentWindow.location.hash = '#/people';
  result.waitingPeople = await until('what People opened again waits for', () => waitedBy('people'), 30000);
  await until('People shown again', () => doc().querySelector('.page[data-page="people"][data-state="ready"]'), 180000);
  result.waitingLeft = doc().querySelector('.library-wait') !== null;
  result.ended = runLines().at(-1);
  // The drivers made, a page of them at a time, and one found by typing a part of its name.
  const rows = () => Array.from(doc().querySelectorAll('#drivers tr[data-driver]'), (tr) => text(tr.cells[0]));
  await until('the first drivers', () => rows().length > 0, 30000);
  result.people = { where: text(doc().getElementById('drivers-where')), rows: rows().length };
  const search = doc().getElementById('driver-search');
  search.value = params.get('find');
  search.dispatchEvent(new Event('input', { bubbles: true }));
  result.found = await until('the driver found', () => (rows().length === 1 ? rows() : null), 30000).catch(() => rows());
  return result;
}

// A step fills its report as it goes, so that one stopped by an error still tells how far it came.
drive(async () => {
  const result = {};
  const steps = { bulk: bulkStep, list: listStep, pilot: pilotStep, session: sessionStep, dashboard: dashboardStep, devices: devicesStep,
    people: peopleStep, weather: weatherStep, conflicts: conflictsStep, slips: slipsStep, back: backStep,
    presses: pressesStep, tiles: tilesStep, 'make-drivers': makeDriversStep };
  try {
    Object.assign(result, await steps[params.get('step')](result));
  } catch (error) {
    result.error = String(error?.message ?? error);
  }
  return result;
});
