// The end-to-end driver of the session screen, in one start of the program: the session ?session=
// opened signed out (the weather and the analysis say what is missing), then, signed in to the
// test's cloud (?base=&email=&password=), opened again: the lap figures, sector times and peaks, the
// weather read, fetched and corrected, every analysis action with one alert dismissed, and a setup
// saved with a tyre make added (?make=). Reports what the screen showed. With ?step=compare, the
// comparison screen instead (below).

import { get, post } from '/assets/api.js';
import { clickInWindow, doc, doubleClick, drive, frame, go, open, params, shell, sleep, text, texts, until } from './driver.js';

const sessionId = params.get('session');
const byId = (id) => doc().getElementById(id);

// The facts of a definition list under `root`, by the names they are shown under.
function shownFacts(root) {
  if (!root) return null;
  return Object.fromEntries(Array.from(root.querySelectorAll('dl.facts > dt'), (dt) => [dt.textContent, dt.nextElementSibling.textContent]));
}

// Clicks a weather button; the panel's answer once the request has ended.
async function weatherAction(id) {
  byId(id).click();
  // Over a correction typed by hand the fetch asks first.
  byId(id).closest('.ask-first')?.querySelector('.ask-question button.danger')?.click();
  const answer = await until(`the answer to ${id}`, () => {
    const shown = byId('weather-answer');
    return shown && shown.textContent && !shown.textContent.endsWith('\u2026') ? shown : null;
  }, 30000);
  return { answer: text(answer), error: answer.classList.contains('error'), facts: shownFacts(byId('session-weather')) };
}

// A fetch over the correction asks first, its question whole in view; "Keep it" then keeps the
// correction.
async function askOverCorrection(id) {
  // The person scrolls the weather's room to the button first.
  byId(id).scrollIntoView({ block: 'nearest' });
  byId(id).click();
  const box = await until('the question', () => byId(id).closest('.ask-first')?.querySelector('.ask-question'), 5000);
  // The weather shows whole, without a room of its own that scrolls: the question is read whole in
  // the page's.
  const room = doc().querySelector('main').getBoundingClientRect();
  const asked = box.getBoundingClientRect();
  const whole = asked.left >= room.left - 1 && asked.right <= room.right + 1 && asked.top >= room.top - 1
    && asked.bottom <= room.bottom + 1;
  const question = text(box.querySelector('.question'));
  box.querySelector('button.keep').click();
  return { whole, question };
}

// Clicks an analysis button; what the panel shows once the cloud has answered or the back end refused.
async function analysis(id) {
  const out = byId('analysis-answer');
  byId(id).click();
  await until(`the answer to ${id}`, () => ['answered', 'refused'].includes(out.dataset.state) && out.dataset.state !== 'running'
    && !out.querySelector('.running'), 100000);
  await until('the sign-in hint', () => !out.querySelector('.sign-in-hint[data-state="asking"]'), 10000);
  return { state: out.dataset.state, title: text(out.querySelector('h3')), text: text(out).replace(text(out.querySelector('h3')), '').trim(),
    signIn: out.querySelector('a.sign-in-link')?.getAttribute('href') ?? null };
}

// The boxes of Lap figures' headings, to tell whether the figures' coming moved them; and those of
// the page's first drawing of them, taken as they first come onto the page.
const figureHeads = () => Array.from(doc().querySelectorAll('.lap-figures thead th'), (th) => {
  const { x, y, width } = th.getBoundingClientRect();
  return `${Math.round(x)},${Math.round(y)} ${Math.round(width)}`;
});
let firstFigureHeads = null;

// Opens the session's page; `again` draws it anew (by way of the library) after the sign-in.
async function openSession(again = false) {
  if (again) {
    await go('#/library');
    const observer = new MutationObserver(() => {
      if (firstFigureHeads || !doc().querySelector('.lap-figures thead th')) return;
      firstFigureHeads = { pending: Boolean(byId('lap-figures-pending')), boxes: figureHeads() };
      observer.disconnect();
    });
    observer.observe(doc().body, { subtree: true, childList: true });
    await go(`#/session/${sessionId}`);
  } else {
    await open(`#/session/${sessionId}`);
  }
  await until('the weather', () => ['ready', 'refused'].includes(byId('session-weather')?.dataset.state), 20000);
}

async function signedOut() {
  await openSession();
  return { weatherRead: text(byId('session-weather')), fetch: await weatherAction('weather-fetch'),
    summary: await analysis('analysis-summary') };
}

async function figures() {
  await until('the sector times', () => byId('laps')?.dataset.state === 'ready', 20000);
  await until('the lap figures', () => byId('lap-figures'), 20000);
  await until('the peaks', () => byId('session-peaks')?.querySelector('dl, .notice'), 20000);
  await until('the track', () => byId('track-canvas')?.dataset.points, 60000).catch(() => null);
  return {
    topSpeeds: texts('#laps td.top-speed'),
    sectorHeads: texts('#laps thead th').filter((t) => /^S\d+$/.test(t)),
    sectors: Array.from(doc().querySelectorAll('#laps tbody tr'), (row) => texts('td.sector', row)),
    bestSectors: doc().querySelectorAll('#laps td.best-sector').length,
    theoreticalBest: text(byId('theoretical-best')),
    lapFigures: Array.from(doc().querySelectorAll('#lap-figures tbody tr'), (row) => texts('td', row)),
    lapFigureHeads: texts('#lap-figures thead th'),
    lapFigureBoxes: { first: firstFigureHeads, shown: figureHeads() },
    peaks: shownFacts(byId('session-peaks')),
    videoFacts: text(byId('video-facts')),
    map: { sectors: Number(byId('track-canvas')?.dataset.sectors ?? -1), corners: Number(byId('track-canvas')?.dataset.corners ?? -1) },
  };
}

async function correctWeather() {
  byId('weather-correct').click();
  const form = byId('weather-form');
  form.querySelector('input[name="ambient_temp"]').value = '19.5';
  form.querySelector('select[name="track_condition"]').value = 'damp';
  form.requestSubmit();
  return until('the corrected weather', () => {
    const shown = byId('weather-answer');
    return shown && shown.textContent && !shown.textContent.endsWith('\u2026') ? { answer: text(shown),
      facts: shownFacts(byId('session-weather')) } : null;
  }, 30000);
}

async function dismissOne() {
  const button = await until('an alert to dismiss', () => doc().querySelector('#analysis-alerts button.dismiss'));
  const item = button.closest('li');
  // A double click on Dismiss asks, then meets "Keep it": the alert stays as it was.
  const doubleClicked = { focus: await doubleClick(button), dismissed: item.classList.contains('dismissed') };
  button.click();
  (await until('the question', () => item.querySelector('.ask-question button.danger'))).click();
  await until('the dismissal', () => item.querySelector('.answer')?.textContent && !item.querySelector('.answer').textContent.endsWith('\u2026'), 30000);
  const report = { alert: item.dataset.alert, answer: text(item.querySelector('.answer')), dismissed: item.classList.contains('dismissed'),
    doubleClicked };
  // Asked for again, the alert (from the back end's kept answer) reads dismissed and offers no Dismiss.
  await analysis('analysis-alerts-show');
  const again = doc().querySelector(`#analysis-alerts li[data-alert="${report.alert}"]`);
  report.again = { dismissed: again?.classList.contains('dismissed') ?? null, buttons: again ? texts('button', again) : null };
  return report;
}

async function saveSetup(make) {
  byId('setup-edit').click();
  const form = doc().querySelector('#setup form.setup-form');
  byId('tire-make-new').value = make;
  byId('tire-make-add').click();
  const added = await until('the added make', () => {
    const answer = form.querySelector('.form-answer');
    return answer.textContent && !answer.textContent.endsWith('\u2026') ? text(answer) : null;
  }, 20000);
  form.querySelector('input[name="front_sprocket"]').value = '11';
  const custom = form.querySelector('input[name="custom:main_jet"]');
  if (custom) custom.value = '128';
  // Two members of the chassis record: a text and a number.
  for (const [name, value] of [['Caster', 'neutral'], ['Front width', '1100']]) {
    for (const [field, typed] of [['new-name', name], ['new-value', value]]) {
      const input = form.querySelector(`input[name="chassis_setup:${field}"]`);
      input.value = typed;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
    form.querySelector('[data-field="chassis_setup"] button.member-add').click();
  }
  form.requestSubmit();
  await until('the saved setup', () => !form.isConnected || form.querySelector(':scope > .answer.error')?.textContent, 20000);
  // The form of the saved setup, opened again, holds the members it was saved with.
  const again = doc().querySelector('#setup form.setup-form');
  const chassis = again ? Array.from(again.querySelectorAll('[data-field="chassis_setup"] .member'), (member) => {
    const input = member.querySelector('input');
    return [text(member.querySelector('label')), input.value, input.type];
  }) : null;
  const saved = { added, custom: Boolean(custom), makes: texts('#setup select[name="tire_make"] option'), refused: form.isConnected ? text(form.querySelector(':scope > .answer.error')) : null,
    setup: shownFacts(byId('setup')), chassis };
  return { ...saved, unadded: again ? await saveUnadded(again) : null };
}

// A member typed whole but not added ("Needle", "3") is saved with the setup; one with only its
// name refuses the save and stays in its fields until its value is typed.
async function saveUnadded(form) {
  byId('setup-edit').click();
  const type = (name, value) => {
    const input = form.querySelector(`input[name="${name}"]`);
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  type('carburetor:new-name', 'Needle');
  type('carburetor:new-value', '3');
  type('brakes:new-name', 'Bias');
  form.requestSubmit();
  const answer = () => text(form.querySelector(':scope > .answer.error'));
  const refused = await until('the refusal', answer, 20000);
  const kept = ['carburetor:new-name', 'carburetor:new-value', 'brakes:new-name']
    .map((name) => form.querySelector(`input[name="${name}"]`).value);
  type('brakes:new-value', 'front');
  // A press within a double click's time of the one before is no press of its own.
  await until('the Save on again', () => Array.from(form.querySelectorAll('button[type="submit"]')).every((b) => !b.disabled), 5000);
  form.requestSubmit();
  await until('the saved setup', () => !form.isConnected || (answer() !== refused && answer()), 20000);
  return { refused, kept, setup: shownFacts(byId('setup')) };
}

// Opens the GPS shift of the map: the chosen lap drawn from its own telemetry, the buttons offered
// and the answer to a shift of the session.
async function shiftLap() {
  byId('session-gps-shift').open = true;
  const picked = await until('the lap drawn', () => Number(byId('track-canvas').dataset.picked) || null, 20000).catch(() => 0);
  const buttons = texts('#session-gps-shift button');
  const labels = texts('#session-gps-shift label');
  const before = Number(byId('track-canvas').dataset.firstLat);
  // With North typed alone the button is off and says why, before the press.
  const type = (id, value) => {
    byId(id).value = value;
    byId(id).dispatchEvent(new Event('input', { bubbles: true }));
  };
  // With neither typed, on a session that holds no shift, the button is off and says why.
  const bothEmpty = { disabled: byId('gps-shift-session-save').disabled, why: text(byId('gps-shift-why')) };
  type('gps-shift-lat', '0.00001');
  const northAlone = { disabled: byId('gps-shift-session-save').disabled, why: text(byId('gps-shift-why')) };
  type('gps-shift-lon', '0');
  const both = { disabled: byId('gps-shift-session-save').disabled, whyShown: !byId('gps-shift-why').hidden };
  byId('gps-shift-session-save').click();
  const answer = await until('the shift answer', () => {
    const shown = byId('gps-shift-answer');
    return shown.textContent && !shown.textContent.endsWith('\u2026') ? text(shown) : null;
  }, 20000);
  // The map is drawn again with the shift, at once.
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const shiftedNorth = Number(byId('track-canvas').dataset.firstLat) - before;
  // The answer is of the values saved: it leaves once another value is typed.
  await until('the button on again', () => !byId('gps-shift-session-save').disabled, 5000);
  type('gps-shift-lon', '0.00002');
  const answerAfterTyping = text(byId('gps-shift-answer'));
  type('gps-shift-lon', '0');
  byId('session-gps-shift').open = false;
  return { picked, buttons, labels, answer, shiftedNorth, bothEmpty, northAlone, both, answerAfterTyping };
}

// Whether the weather shows whole: nothing under its box's edge, its last reading in view.
function weatherWhole() {
  const box = byId('session-weather');
  const last = Array.from(box.querySelectorAll('dl.facts > dd')).at(-1);
  return { clipped: box.scrollHeight > box.clientHeight + 1,
    lastInBox: Boolean(last) && last.getBoundingClientRect().bottom <= box.getBoundingClientRect().bottom + 1, last: text(last) };
}

// The laps the analysis opens on (the lap asked about and the one it is coached against, by number,
// beside the best lap's), then what its lap buttons say with the lap `unheld` chosen, which the cloud
// holds no record of, and with the opening lap again.
async function analysisLaps(unheld) {
  const lap = byId('analysis-lap');
  const number = (choice) => Number(/Lap (\d+)/.exec(choice.selectedOptions[0].textContent)[1]);
  const shown = { lap: number(lap), against: number(byId('analysis-reference')),
    bestNumber: Number(doc().querySelector('#laps tr.best')?.dataset.lap) };
  const buttons = () => ({ summaryOff: byId('analysis-lap-summary').disabled, coachingOff: byId('analysis-coaching').disabled,
    why: text(byId('analysis-lap-why')) });
  const opening = lap.value;
  const choose = (value) => {
    lap.value = value;
    lap.dispatchEvent(new Event('change', { bubbles: true }));
  };
  choose(Array.from(lap.options).find((o) => o.textContent.startsWith(`Lap ${unheld} `)).value);
  shown.unheld = buttons();
  choose(opening);
  shown.held = buttons();
  return shown;
}

// The labels of the session page's track map as drawn: each label's box, the map's size and what its
// key names beside it.
function mapLabels(what) {
  const canvas = byId('track-canvas');
  return { what, width: canvas.clientWidth, height: canvas.clientHeight, boxes: JSON.parse(canvas.dataset.labels ?? '[]'),
    key: text(byId('track-key')) };
}

// The maps of the sessions `ids` (each on a track of its own), once drawn with their labels.
async function sessionMaps(ids) {
  const maps = [];
  for (const id of ids) {
    await go('#/library');
    await go(`#/session/${id}`);
    await until(`the map of ${id}`, () => byId('track-canvas')?.dataset.labels, 30000);
    maps.push(mapLabels(id));
  }
  return maps;
}

async function signedIn() {
  const status = await shell.invoke('cloud_sign_in', { baseUrl: params.get('base'), email: params.get('email'), password: params.get('password') });
  await openSession(true);
  const report = { signedIn: status.auth_state, figures: await figures() };
  report.maps = [mapLabels('opened')];
  report.lapShift = await shiftLap();
  report.maps.push(mapLabels('shifted'));
  report.weatherRead = text(byId('session-weather'));
  const answerHeight = () => Math.round(byId('weather-answer')?.getBoundingClientRect().height ?? -1);
  report.weatherAnswerRoom = { empty: answerHeight() };
  report.fetched = await weatherAction('weather-fetch');
  report.weatherAnswerRoom.saved = answerHeight();
  report.corrected = await correctWeather();
  report.weatherWhole = weatherWhole();
  report.askedOverCorrection = await askOverCorrection('weather-retry');
  report.analysis = {};
  for (const id of ['analysis-summary', 'analysis-health', 'analysis-lap-summary', 'analysis-coaching', 'analysis-alerts-show']) {
    report.analysis[id] = await analysis(id);
  }
  report.analysisLaps = await analysisLaps(params.get('unheld'));
  report.inputsOffered = Boolean(byId('analysis-inputs'));
  const title = byId('session-title');
  report.title = { text: text(title), hover: title.title, cut: doc().defaultView.getComputedStyle(title).textOverflow };
  report.dismissed = await dismissOne();
  report.setup = await saveSetup(params.get('make'));
  report.nullShown = /\b(null|undefined|NaN)\b/.test(doc().querySelector('.page')?.innerText ?? '');
  byId('analysis')?.scrollIntoView();
  report.maps.push(...await sessionMaps(params.get('maps')?.split(',').filter(Boolean) ?? []));
  // The screenshot shows the last map, its markers heaped off the trace.
  byId('track-canvas')?.scrollIntoView({ block: 'center' });
  return report;
}

// ?step=compare&laps=<ids>&reference=<id>&track=<id>&gate=<id>: the comparison of the laps with the
// pair of the reference and the next lap at the gate, the clocks of their sessions, and the channel
// its channel chart opened on (none in the address) with the choices of its menu.
async function compareStep() {
  const query = new URLSearchParams({ laps: params.get('laps'), reference: params.get('reference'), track: params.get('track'),
    gate: params.get('gate') });
  await open(`#/compare?${query}`);
  const pair = await until('the pair', () => byId('compare-pair')?.dataset.state === 'ready' && byId('compare-pair'), 20000);
  const clocks = await until('the clocks', () => byId('compare-context')?.dataset.state === 'ready' && byId('compare-context'), 20000);
  await until('the delta chart', () => byId('delta-chart')?.dataset.points, 60000).catch(() => null);
  const menu = await until('the channel menu', () => doc().querySelector('#compare-channels select.channel-menu[data-state="ready"]'), 20000);
  pair.scrollIntoView();
  return {
    pair: Object.fromEntries(Array.from(pair.querySelectorAll('[data-fact]'), (e) => [e.dataset.fact, text(e)])),
    gates: texts('#compare-gate option'),
    gate: byId('compare-gate').value,
    clocks: Array.from(clocks.querySelectorAll('tbody tr'), (row) => ({ session: row.dataset.session, cells: texts('td', row) })),
    leftOut: Array.from(clocks.querySelectorAll('.exclusions li'), (li) => ({ session: li.dataset.session, reason: text(li) })),
    deltaSeries: Number(byId('delta-chart')?.dataset.series ?? 0),
    legends: texts('#delta .legend li, #compare-channels .legend li'),
    channel: { value: menu.value, menu: Array.from(menu.options, (o) => o.value), series: Number(byId('compare-chart')?.dataset.drawnSeries ?? 0) },
    notices: texts('.notice'),
    nullShown: /\b(null|undefined|NaN)\b/.test(doc().querySelector('.page')?.innerText ?? ''),
  };
}

// ?step=roles&session=<id>&roles=<lap number:role,...>: the laps as the session screen shows them,
// then after each lap's role is set in turn, once the screen has drawn them again.
function lapsShown() {
  const laps = {};
  for (const row of doc().querySelectorAll('#laps tbody tr[data-lap]')) {
    laps[row.dataset.lap] = { best: Boolean(row.querySelector('.badge[title="Best lap"]')), gap: text(row.cells[3]),
      sectors: Array.from(row.querySelectorAll('td.sector'), (cell) => text(cell)),
      bestSectors: row.querySelectorAll('td.best-sector').length,
      place: (({ top, height }) => `${Math.round(top)} ${Math.round(height)}`)(row.querySelector('select').getBoundingClientRect()) };
  }
  return { laps, figuresTop: Math.round(doc().querySelector('.lap-figures h2').getBoundingClientRect().top),
    theoreticalBest: text(byId('theoretical-best')), racingLaps: shownFacts(byId('session-peaks'))?.['Racing laps'] ?? null,
    notices: texts('.notice') };
}

// Whether the laps table, the theoretical best and the peaks are drawn, the table anew since `before`.
function lapsDrawn(before, peaksBefore) {
  const table = byId('laps');
  const peaks = byId('session-peaks')?.querySelector('dl.facts');
  return table && table !== before && table.dataset.state === 'ready' && byId('theoretical-best')?.dataset.state === 'ready'
    && peaks && peaks !== peaksBefore;
}

async function rolesStep() {
  await open(`#/session/${sessionId}`);
  await until('the laps', () => lapsDrawn(null, null));
  const steps = [lapsShown()];
  for (const [number, role] of params.get('roles').split(',').map((pair) => pair.split(':'))) {
    const before = byId('laps');
    const peaksBefore = byId('session-peaks').querySelector('dl.facts');
    const choice = before.querySelector(`tr[data-lap="${number}"] select`);
    choice.value = role;
    choice.dispatchEvent(new Event('change', { bubbles: true }));
    await until('the laps drawn again', () => lapsDrawn(before, peaksBefore));
    steps.push({ ...lapsShown(), answer: text(byId('laps').querySelector(`tr[data-lap="${number}"] .answer`)) });
  }
  return { steps };
}

// The boxes of the controls and charts under `root`, to tell whether anything moved.
const boxes = (root) => Array.from(root.querySelectorAll('button, input, select, a, canvas, .chart-box'), (e) => {
  const { x, y, width, height } = e.getBoundingClientRect();
  return `${e.tagName.toLowerCase()} ${e.id} ${x},${y} ${width}x${height}`;
});

// ?step=detail&session=<id>&laps=<numbers>: the chart of the laps as each read drew it (the chart
// stack's detail "part", then "full" once the pointer is over it; `detailUntilPointer` what it
// showed half a second after the page was ready), with the points of its first chart and the boxes
// of the telemetry panel's controls; then the comparison opened by the session page's link: the
// channel its channel chart draws, the channels its menu offers, and the channels the laps have in
// common as the comparison of all their channels answers them.
async function detailStep() {
  await open('#/library');
  const drawings = [];
  const observer = new MutationObserver(() => {
    const detail = byId('telemetry-charts')?.dataset.detail;
    if (!detail || drawings.at(-1)?.detail === detail) return;
    const chart = byId('telemetry-chart');
    drawings.push({ detail, points: Number(chart.dataset.points), series: Number(chart.dataset.drawnSeries), boxes: boxes(byId('telemetry')) });
  });
  observer.observe(doc().body, { subtree: true, attributes: true, attributeFilter: ['data-detail'] });
  await go(`#/session/${sessionId}?laps=${params.get('laps')}`);
  // The full detail is read once the pointer comes over the chart, and not before: the page
  // settles on the first chart's read.
  await until('the page', () => doc().querySelector('.page[data-page="session"][data-state="ready"]'), 20000);
  await sleep(500);
  const detailUntilPointer = byId('telemetry-charts')?.dataset.detail ?? null;
  byId('telemetry-chart').dispatchEvent(new (frame.contentWindow.PointerEvent)('pointerover', { bubbles: true }));
  await until('the full detail', () => drawings.at(-1)?.detail === 'full', 20000);
  observer.disconnect();
  const chartChannel = doc().querySelector('#telemetry-charts [data-channel]')?.dataset.channel;
  const link = await until('the compare link', () => byId('open-compare'));
  const linkChannel = new URLSearchParams(link.getAttribute('href').split('?')[1]).get('channel');
  link.click();
  const menu = await until('the channel menu', () => doc().querySelector('#compare-channels select.channel-menu[data-state="ready"]'), 20000);
  const compared = new URLSearchParams(doc().location.hash.split('?')[1]);
  const all = await get('/compare/telemetry', new URLSearchParams({ lap_ids: compared.get('laps') }).toString());
  return {
    drawings, detailUntilPointer, chartChannel, linkChannel,
    compare: { channel: menu.value, menu: Array.from(menu.options, (o) => o.value),
      series: Number(byId('compare-chart')?.dataset.drawnSeries ?? 0), common: all.common_channels.map((c) => c.key) },
    notices: texts('.notice'),
  };
}

// ?step=saves&session=<id>&base=&email=&password=: every Save of the session's form pressed three
// times, each with a value of its own: two clicks of the window's mouse 90 ms apart, two 300 ms
// apart, and Enter pressed twice in its field; then a Save of the value the session holds; then the
// class, the type and the conditions cleared with "\u2014". Signed in, so that the form offers the
// account's drivers and kart profiles (two of each are added). Reports the answers each Save showed.
async function pressTwice(control, button, way) {
  if (way === 'enter') {
    for (let press = 0; press < 2; press += 1) {
      control.dispatchEvent(new (frame.contentWindow.KeyboardEvent)('keydown', { key: 'Enter', bubbles: true }));
      await sleep(120);
    }
    return;
  }
  await clickInWindow(button, 2, Number(way));
}

async function savesStep() {
  await shell.invoke('cloud_sign_in', { baseUrl: params.get('base'), email: params.get('email'), password: params.get('password') });
  for (const name of ['Dee', 'Eli']) await post('/drivers', { first_name: name });
  for (const name of ['Kart one', 'Kart two']) await post('/kart-profiles', { name });
  await open(`#/session/${sessionId}`);
  // The page's reads are watched from its next drawing on.
  const reads = [];
  const window = frame.contentWindow;
  const fetched = window.fetch;
  window.fetch = (url, ...rest) => {
    reads.push(String(url));
    return fetched.call(window, url, ...rest);
  };
  await go('#/library');
  await go(`#/session/${sessionId}`);
  const form = await until('the form', () => byId('session-edits'));
  const fields = Array.from(form.querySelectorAll('.edit'));
  const control = (id) => byId(id);
  // Three choices of a list, each other than the one before and the first other than the one the
  // session holds, once the list offers them.
  const others = async (id) => {
    const list = control(id);
    list.dispatchEvent(new Event('focus'));
    const held = list.value;
    return until(`the choices of ${id}`, () => {
      const values = Array.from(list.options).filter((o) => !o.disabled && o.value !== held).map((o) => o.value);
      return values.length >= 2 ? [values[0], values[1], values[2] ?? values[0]] : null;
    }, 20000);
  };
  const values = {
    'edit-label': ['Wet test 1', 'Wet test 2', 'Wet test 3'],
    'edit-pilot': ['Ana', 'Ben', 'Cai'],
    // The driver is typed: a name of the roster.
    'edit-driver': ['Dee', 'Eli', 'Dee'],
  };
  for (const id of ['edit-class', 'edit-type', 'edit-track', 'edit-kart', 'edit-weather']) values[id] = await others(id);
  const report = {};
  for (const field of fields) {
    const input = field.querySelector('input, select');
    const button = field.querySelector('button');
    const answer = field.querySelector('.answer');
    // A press of its own comes after the desktop's double-click time, or the web view takes it for
    // one more click of the press before.
    const settle = () => until(`the Save of ${input.id}`, () => !button.disabled && !text(answer).endsWith('\u2026'), 20000)
      .then(() => sleep(600));
    const answers = [];
    for (const [n, way] of ['90', '300', 'enter'].entries()) {
      input.value = values[input.id][n];
      input.dispatchEvent(new Event(input.matches('select') ? 'change' : 'input', { bubbles: true }));
      await pressTwice(input, button, way);
      await settle();
      answers.push(text(answer));
    }
    await clickInWindow(button, 1);
    await settle();
    answers.push(text(answer));
    report[input.id] = answers;
  }
  // The lists that offer "\u2014" clear their value with it.
  const clears = {};
  for (const id of ['edit-class', 'edit-type', 'edit-weather']) {
    const list = control(id);
    const field = list.closest('.edit');
    const button = field.querySelector('button');
    const answer = field.querySelector('.answer');
    const before = text(answer);
    list.value = '';
    list.dispatchEvent(new Event('change', { bubbles: true }));
    await clickInWindow(button, 1);
    await until(`the clear of ${id}`, () => !button.disabled && text(answer) !== before && !text(answer).endsWith('\u2026'),
      20000);
    clears[id] = text(answer);
  }
  // The page's reads of the driver list: each a part of it, none the whole roster.
  const driverReads = reads.filter((name) => /\/api\/v1\/drivers(\?|$)/.test(name));
  return { saves: report, clears, notices: texts('.notice'), driverReads: driverReads.length,
    wholeRosterReads: driverReads.filter((name) => !/[?&]limit=/.test(name)) };
}

const STEPS = { compare: () => compareStep(), roles: () => rolesStep(), detail: () => detailStep(), saves: () => savesStep() };
drive(async () => (STEPS[params.get('step')] ?? (async () => ({ signedOut: await signedOut(), ...await signedIn() })))());
