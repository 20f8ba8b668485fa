// The account pages' end-to-end driver: uses the account, settings and dashboard pages as a person
// would (types into their fields, presses their buttons) and reports what they showed.
//
//   ?step=sign-in&server=<base>&email=<e-mail>&password=<password>
//       On the account page: sign in through the form, read the status, press "Sync now" and read
//       the pass's result, dismiss the first refused conflict and restore the first replaced one.
//   ?step=settings&dateFormat=<word>
//       On the settings page: read the formats and language, then choose this date format.
//   ?step=dashboard     Read the dashboard's account tiles and the cloud's tiles.
//   ?step=sign-out      On the account page: sign out.
//   ?step=program-pass&server=<base>&email=<e-mail>&password=<password>
//       On the account page: sign in, press "Sync now" and read the pass's result, then wait with the
//       page open for a pass of the program's own; read the page, open the dashboard and the account
//       page again and read it once more.
//   ?step=first-password&server=<base>&email=<e-mail>&password=<password>&new=<password>
//       On the account page: sign in twice (the first answer is expected to be a refusal), then
//       choose the account's first password in the form the sign-in asks for.
//   ?step=sync-double-click&server=<base>&email=<e-mail>&password=<password>
//       On the account page: sign in, double-click "Sync now" with the window's mouse and read the
//       pass's result once the page has settled.
//   ?step=failed-pass&server=<base>&email=<e-mail>&password=<password>
//       On the account page: sign in, press "Sync now" and read the pass's result and the first page
//       of failed uploads, then turn to the next page and read it; open the page again and read it.

import { doc, doubleClick, drive, go, open, params, sleep, text, texts, until } from './driver.js';

const facts = (selector) => Object.fromEntries(Array.from(doc().querySelectorAll(`${selector} [data-fact]`),
  (e) => [e.dataset.fact, text(e)]));

function type(id, value) {
  const input = doc().getElementById(id);
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

const accountState = () => doc().getElementById('account-status')?.dataset.state;

// The status bar's cloud state once it is `state` (or what it says after a while).
async function statusBar(state) {
  const shown = () => doc().getElementById('cloud-reach')?.dataset.state;
  await until(`the status bar to say ${state}`, () => shown() === state, 10000).catch(() => null);
  return shown();
}

function conflicts() {
  return Array.from(doc().querySelectorAll('#conflict-list li[data-conflict]'), (card) => ({
    id: card.dataset.conflict, kind: card.dataset.kind, restoring: card.dataset.restoring === 'true',
    subject: text(card.querySelector('.subject')), actions: texts('button', card),
  }));
}

// Presses a card's button and waits until the list shows the change `done` looks for.
async function onCard(kind, button, done) {
  const card = doc().querySelector(`#conflict-list li[data-kind="${kind}"]`);
  if (!card) return null;
  const id = card.dataset.conflict;
  card.querySelector(`button.${button}`).click();
  await until(`the ${button} of a conflict`, () => done(doc().querySelector(`#conflict-list li[data-conflict="${id}"]`))
    || text(card.querySelector('.answer.error')));
  return id;
}

// Signs in through the form; the account's state, or the form's refusal, once either shows.
async function signIn() {
  type('server', params.get('server'));
  type('email', params.get('email'));
  type('password', params.get('password'));
  const refusal = () => text(doc().querySelector('#sign-in .answer.error'));
  doc().querySelector('#sign-in button[type="submit"]').click();
  await until('the sign-in', () => accountState() === 'signed_in' || refusal());
  return { state: accountState(), error: refusal() };
}

async function signInStep() {
  await open('#/account');
  const before = { state: accountState(), server: doc().getElementById('server')?.value,
    legal: Array.from(doc().querySelectorAll('[data-legal]'), (b) => b.dataset.legal) };
  const signedIn = { ...await signIn(), facts: facts('#account-status'),
    passwordShown: doc().body.innerText.includes(params.get('password')) };
  if (signedIn.state !== 'signed_in') return { before, signedIn };
  await until('the cloud reach', () => doc().querySelector('[data-fact="reach"]')?.dataset.state);
  signedIn.statusBar = await statusBar('online');
  doc().getElementById('sync-now').click();
  const syncing = await until('the pass to start', () => doc().getElementById('pass-result')?.dataset.state !== 'idle'
    && doc().getElementById('pass-result').dataset.state);
  await until('the pass result', () => ['done', 'failed'].includes(doc().getElementById('pass-result')?.dataset.state));
  const sync = { syncing, state: doc().getElementById('pass-result').dataset.state,
    sentences: texts('#pass-result li'), notices: texts('#pass-result .notice'), facts: facts('#sync') };
  const listed = conflicts();
  const dismissed = await onCard('refused', 'dismiss', (card) => !card);
  const restored = await onCard('replaced', 'restore', (card) => card?.dataset.restoring === 'true');
  return { before, signedIn: { ...signedIn, facts: facts('#account-status') }, sync, listed, dismissed, restored,
    after: conflicts(), errors: texts('#conflicts .answer.error') };
}

async function settingsStep() {
  await open('#/settings');
  const values = () => Object.fromEntries(['date-format', 'time-format', 'pressure-unit', 'language']
    .map((id) => [id, doc().getElementById(id)?.value ?? null]));
  const before = values();
  const chosen = params.get('dateFormat');
  const select = doc().getElementById('date-format');
  select.value = chosen;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  const answer = () => text(doc().getElementById('preferences-answer'));
  await until('the choice', () => answer() && answer() !== 'Saving\u2026');
  // The change is told to every page as an event, which the part shows when it arrives.
  const news = () => text(doc().getElementById('preferences-news'));
  await until('the formats event', () => news(), 60000).catch(() => null);
  return { before, after: values(), answer: answer(), news: news(), notices: texts('.notice') };
}

async function dashboardStep() {
  await open('#/dashboard');
  return {
    figures: Object.fromEntries(Array.from(doc().querySelectorAll('#cloud-account [data-figure]'),
      (tile) => [tile.dataset.figure, text(tile.querySelector('.figure-value'))])),
    accountLabel: text(doc().querySelector('[data-figure="account"] .figure-label')),
    tiles: Object.fromEntries(Array.from(doc().querySelectorAll('#cloud-tiles [data-tile]'),
      (tile) => [tile.dataset.tile, texts('li, .empty', tile)])),
    alertLinks: Array.from(doc().querySelectorAll('[data-tile="alerts"] a'), (a) => a.getAttribute('href')),
    notices: texts('.notice'),
  };
}

async function signOutStep() {
  await open('#/account');
  const before = { state: accountState(), facts: facts('#account-status'), lastPass: texts('#pass-result li') };
  doc().getElementById('sign-out').click();
  await until('the sign-out', () => accountState() === 'signed_out');
  return { before, state: accountState(), statusBar: await statusBar('signed_out'), server: doc().getElementById('server')?.value,
    syncShown: !doc().getElementById('sync').hidden, conflicts: conflicts() };
}

// What the account page shows of the account and of the last pass.
function accountShown() {
  return { state: accountState(), facts: facts('#account-status'), signOut: Boolean(doc().getElementById('sign-out')),
    lastPass: text(doc().querySelector('#pass-result h3')), sentences: texts('#pass-result li'),
    notices: texts('.notice') };
}

async function programPassStep() {
  await open('#/account');
  const signedIn = await signIn();
  if (signedIn.state !== 'signed_in') return { signedIn };
  (await until('the sync button', () => doc().getElementById('sync-now'))).click();
  await until('the pass result', () => ['done', 'failed'].includes(doc().getElementById('pass-result')?.dataset.state));
  const afterSyncNow = accountShown();
  // The program's own pass runs on its minute grid, the first of them with a sign-in about a minute
  // after the start; the screen shows it as the last pass once it ends.
  await until('a pass of the program\u2019s own', () => text(doc().querySelector('#pass-result h3')) !== afterSyncNow.lastPass
    && doc().getElementById('pass-result')?.dataset.state === 'done', 150000);
  const afterProgramPass = accountShown();
  await open('#/dashboard');
  await open('#/account');
  await until('the account part', () => accountState() && doc().getElementById('pass-result'));
  return { signedIn, afterSyncNow, afterProgramPass, reopened: accountShown() };
}

async function firstPasswordStep() {
  await open('#/account');
  const refused = await signIn();
  doc().querySelector('#sign-in .answer.error').textContent = '';
  const asked = await signIn();
  const form = await until('the first password form', () => doc().getElementById('first-password'));
  const syncShown = !doc().getElementById('sync').hidden;
  form.elements.password.value = params.get('new');
  form.elements.again.value = `${params.get('new')}-`;
  form.querySelector('button[type="submit"]').click();
  const mismatch = await until('the mismatch', () => text(form.querySelector('.answer.error')));
  form.elements.again.value = params.get('new');
  form.querySelector('button[type="submit"]').click();
  await until('the first password', () => !doc().getElementById('first-password') || text(form.querySelector('.answer.error')));
  return { refused, asked, syncShown, mismatch, formLeft: Boolean(doc().getElementById('first-password')),
    syncAfter: !doc().getElementById('sync').hidden, state: accountState() };
}

async function syncDoubleClickStep() {
  await open('#/account');
  const signedIn = await signIn();
  if (signedIn.state !== 'signed_in') return { signedIn };
  await doubleClick(await until('the sync button', () => doc().getElementById('sync-now')));
  await until('the pass result', () => ['done', 'failed'].includes(doc().getElementById('pass-result')?.dataset.state));
  // A second pass, had the second click started one, would have ended by now.
  await sleep(2000);
  return { signedIn, ...accountShown(), pass: doc().getElementById('pass-result').dataset.state };
}

// The failed uploads below the pass: the pager's words and the sessions listed.
function failedShown() {
  return { pager: text(doc().querySelector('#failed-uploads .pager-where')),
    sessions: Array.from(doc().querySelectorAll('#failed-uploads li[data-session]'), (li) => li.dataset.session),
    reasons: [...new Set(texts('#failed-uploads li .sentence'))] };
}

async function failedPassStep() {
  await open('#/account');
  const signedIn = await signIn();
  if (signedIn.state !== 'signed_in') return { signedIn };
  (await until('the sync button', () => doc().getElementById('sync-now'))).click();
  await until('the pass result', () => ['done', 'failed'].includes(doc().getElementById('pass-result')?.dataset.state), 120000);
  const ready = () => doc().getElementById('failed-uploads')?.dataset.state === 'ready';
  await until('the failed uploads', ready);
  const first = { ...accountShown(), failed: failedShown() };
  const older = Array.from(doc().querySelectorAll('#failed-uploads button')).find((b) => text(b) === 'Older');
  older?.click();
  await until('the next page', () => ready() && failedShown().pager !== first.failed.pager);
  const next = failedShown();
  await go('#/dashboard');
  await go('#/account');
  await until('the failed uploads again', ready);
  return { signedIn, first, next, reopened: { ...accountShown(), failed: failedShown() } };
}

drive(() => ({ 'failed-pass': failedPassStep, 'sign-in': signInStep, settings: settingsStep, dashboard: dashboardStep, 'sign-out': signOutStep,
  'program-pass': programPassStep, 'first-password': firstPasswordStep, 'sync-double-click': syncDoubleClickStep })[
  params.get('step')]());
