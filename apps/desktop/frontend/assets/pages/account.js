// The Cloud screen: signing this computer in to a Corvale account (with the legal pages, and the
// first password of an invited account) and out again; the account's status and the cloud's reach;
// the sync state with "Sync now" and the last pass's result in words; the conflicts that wait for a
// person's review, dismissed or restored here.

import {
  authStateWords, conflictAction, conflictSubject, conflictValueText, conflictWords, FAILED_UPLOAD_RETRY, failedUploadText,
  lastPassWords, serverCompatWords, signInFailureText, sourceWords,
} from '../account-words.js';
import { get, segment } from '../api.js';
import { command, commandOrNotice, whileShown } from '../command.js';
import { h, notice, offUntilAnswered } from '../dom.js';
import { facts } from '../facts.js';
import { count, dayText, grouped, instantOf, instantText, secondsText } from '../format.js';
import { routeHash } from '../route.js';
import { cloudStateWords } from '../words.js';

// A sync started here goes on when the person leaves the page; the page shown next finds it here.
// The last pass is the program's (`last_sync_pass`, whoever ran it), read when the screen opens and
// after each pass: `at` (a Date, when it ended), its `result` and its sessions' `outcomes` grouped by
// reason; or a "Sync now" of this page that failed as a whole, with its `error`.
let running = null;
let lastPass = null;

export async function render(root) {
  const page = {
    status: h('section', { class: 'account-part', id: 'account-status', 'aria-label': 'Account' }),
    sync: h('section', { class: 'account-part', id: 'sync', 'aria-label': 'Sync' }),
    conflicts: h('section', { class: 'account-part', id: 'conflicts', 'aria-label': 'Conflicts to review' }),
  };
  root.append(h('header', { class: 'page-head' }, h('h1', {}, 'Cloud')), page.status, page.sync, page.conflicts);
  whileShown(root, 'cloud-status', ({ payload }) => showReach(page.status, payload?.state));
  whileShown(root, 'server-compat-changed', ({ payload }) => showServer(page.status, payload?.state));
  // A pass that ended (this page's or the program's own) changes the counts, the last pass and the
  // conflicts; the account part, with whatever is being typed into it, is redrawn only when the
  // sign-in changed.
  whileShown(root, 'sync-pass-ended', async () => {
    if (running) return;
    await readLastPass();
    refresh(page, { account: false });
  });
  await readLastPass();
  await refresh(page);
}

// The program's last pass, as it keeps it; what was shown stays when it cannot be read.
async function readLastPass() {
  const kept = await command('last_sync_pass').catch(() => undefined);
  if (kept === undefined) return;
  const at = instantOf(kept?.ended_at);
  lastPass = kept && at ? { at, result: kept.result, outcomes: kept.outcomes } : null;
}

async function refresh(page, { account = true } = {}) {
  const status = await commandOrNotice(account ? page.status : page.sync, 'cloud_status', {},
    h('h2', {}, account ? 'Account' : 'Sync'));
  await showConflicts(page.conflicts);
  if (status === undefined) return;
  showSync(page, status);
  if (!account && status.auth_state === page.status.dataset.state) return;
  showStatus(page, status);
  const [reach, server] = await Promise.all([command('cloud_reach_status').catch(() => null),
    command('server_compat').catch(() => null)]);
  showReach(page.status, reach?.state);
  showServer(page.status, server?.state);
}

function showReach(root, state) {
  const cell = root.querySelector('[data-fact="reach"]');
  if (!cell || !state) return;
  cell.textContent = cloudStateWords(state);
  cell.dataset.state = state;
}

function showServer(root, state) {
  const cell = root.querySelector('[data-fact="server"]');
  if (cell && state) cell.textContent = serverCompatWords(state);
}

// An instant the back end gives (RFC 3339) in this computer's time, to the minute.
const when = (text) => instantText(text);

function showStatus(page, status) {
  const root = page.status;
  root.dataset.state = status.auth_state;
  const head = h('h2', {}, 'Account');
  if (status.auth_state === 'signed_out') {
    root.replaceChildren(head, h('p', { class: 'muted' }, 'Sign in to your Corvale account to keep sessions, people and '
      + 'preferences in step between your computers and the web app.'), signInForm(page, status), legalLinks());
    return;
  }
  const account = facts([
    ['State', authStateWords(status.auth_state), 'auth-state'],
    ['E-mail', status.email, 'email'],
    ['Name', status.name, 'name'],
    ['Server', status.base_url, 'base-url'],
    ['Cloud', '\u2013', 'reach'],
    ['Cloud service', '\u2013', 'server'],
    // An expired sign-in holds until no time.
    ['Signed in until', status.auth_state === 'signed_in' ? when(status.expires_at) : null, 'expires-at'],
    ['Privacy terms accepted', when(status.legal_accepted_at) ?? 'Not recorded', 'legal-accepted'],
  ]);
  root.replaceChildren(...[head, account,
    status.auth_state === 'expired'
      ? [notice('Your sign-in has expired. Sign in again to go on syncing.', 'info'), signInForm(page, status)] : null,
    status.password_change_required ? firstPasswordForm(page) : null,
    status.auth_state === 'signed_in' ? webAppLink() : null,
    legalLinks(), signOutButton(page)].flat().filter(Boolean));
}

function field(label, props) {
  return h('label', { class: 'field' }, h('span', {}, label), h('input', props));
}

function signInForm(page, status) {
  // The answer has the lines under the button to itself: a long refusal squeezes nothing.
  const answer = h('span', { class: 'answer form-answer', role: 'status' });
  const submit = h('button', { type: 'submit', class: 'primary' }, 'Sign in');
  const form = h('form', { class: 'sign-in', id: 'sign-in', onsubmit: async (event) => {
    event.preventDefault();
    const values = Object.fromEntries(new FormData(form));
    submit.disabled = true;
    answer.classList.remove('error');
    answer.textContent = 'Signing in\u2026';
    try {
      await command('cloud_sign_in', { baseUrl: values.server, email: values.email, password: values.password });
      form.elements.password.value = '';
      await refresh(page);
    } catch (error) {
      answer.classList.add('error');
      answer.textContent = signInFailureText(error.raw ?? error.message);
    } finally {
      submit.disabled = false;
    }
  } },
  field('Server', { type: 'url', name: 'server', id: 'server', value: status.base_url, required: true }),
  field('E-mail', { type: 'email', name: 'email', id: 'email', value: status.email ?? '', autocomplete: 'username',
    required: true }),
  field('Password', { type: 'password', name: 'password', id: 'password', autocomplete: 'current-password',
    required: true }),
  h('div', { class: 'actions' }, submit), answer);
  return form;
}

// The first password of an invited account, typed twice; the cloud decides what it accepts.
function firstPasswordForm(page) {
  const answer = h('span', { class: 'answer', role: 'status' });
  const form = h('form', { class: 'sign-in', id: 'first-password', onsubmit: async (event) => {
    event.preventDefault();
    const { password, again } = Object.fromEntries(new FormData(form));
    answer.className = 'answer error';
    if (password !== again) {
      answer.textContent = 'The two passwords differ.';
      return;
    }
    answer.className = 'answer';
    answer.textContent = 'Saving\u2026';
    try {
      await command('set_initial_password', { newPassword: password });
      await refresh(page);
    } catch (error) {
      answer.className = 'answer error';
      answer.textContent = error.message;
    }
  } },
  h('p', {}, 'This account was made for you by an invitation: choose its password before it syncs.'),
  field('New password', { type: 'password', name: 'password', autocomplete: 'new-password', required: true }),
  field('New password again', { type: 'password', name: 'again', autocomplete: 'new-password', required: true }),
  h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary' }, 'Save the password'), answer));
  return form;
}

// The account's pages of the web app, in the browser.
function webAppLink() {
  const answer = h('span', { class: 'answer', role: 'status' });
  return h('p', { class: 'web-app' }, 'Your sessions by track, in the web app: ', h('button', { type: 'button', class: 'link',
    id: 'open-web-app', onclick: () => command('open_web_page', { page: 'track-sessions' }).then(() => {
      answer.className = 'answer';
      answer.textContent = 'Opened in your browser';
    }, (error) => {
      answer.className = 'answer error';
      answer.textContent = error.message;
    }) }, 'Open the web app'), ' ', answer);
}

const LEGAL_PAGES = [['terms', 'Terms of use'], ['notice', 'Legal notice'], ['privacy', 'Privacy']];

function legalLinks() {
  const answer = h('span', { class: 'answer', role: 'status' });
  return h('p', { class: 'legal' }, 'The Corvale service\u2019s pages, in your browser: ',
    LEGAL_PAGES.map(([page, label]) => h('button', { type: 'button', class: 'link', dataset: { legal: page },
      onclick: () => command('open_legal_page', { page }).then(() => { answer.textContent = ''; }, (error) => {
        answer.className = 'answer error';
        answer.textContent = error.message;
      }) }, label)), answer);
}

function signOutButton(page) {
  const answer = h('span', { class: 'answer', role: 'status' });
  const button = h('button', { type: 'button', id: 'sign-out', onclick: async () => {
    button.disabled = true;
    try {
      await command('cloud_sign_out');
      lastPass = null;
      await refresh(page);
    } catch (error) {
      answer.className = 'answer error';
      answer.textContent = error.message;
      button.disabled = false;
    }
  } }, 'Sign out');
  return h('div', { class: 'actions' }, button, answer);
}

const COUNTS = [['pending', 'Waiting to upload'], ['uploaded', 'Uploaded'], ['duplicate', 'Already in the cloud'],
  ['needs_review', 'To review'], ['failed', 'Failed']];

function showSync(page, status) {
  const root = page.sync;
  if (status.auth_state !== 'signed_in' || status.password_change_required) {
    root.replaceChildren();
    root.hidden = true;
    return;
  }
  root.hidden = false;
  const result = h('div', { id: 'pass-result', 'aria-live': 'polite' });
  // One press, one pass: the second click of a double click starts none.
  const button = offUntilAnswered(h('button', { type: 'button', id: 'sync-now', class: 'primary' }, 'Sync now'),
    () => syncNow(page, button, result));
  root.replaceChildren(h('h2', {}, 'Sync'),
    facts([
      ...COUNTS.map(([key, label]) => [label, grouped(status.counts?.[key] ?? 0), `count-${key}`]),
      ['Last sync', when(status.last_sync_at) ?? 'Not yet', 'last-sync'],
      ['Tracks read', when(status.tracks_synced_at) ?? 'Not yet', 'tracks-synced'],
    ]),
    h('div', { class: 'actions' }, button), result, failedUploads(status.counts?.failed ?? 0));
  if (running) showRunning(button, result);
  else showPass(result, status.counts?.failed ?? 0, status);
}

// Below "Sync now" and the pass's result, each failed upload's session with why, and when it is
// tried again: a failure that comes or goes moves nothing a person presses. Many failures are read
// a page at a time, with the page's buttons above the list, where a shorter page moves none of them.
const FAILED_PAGE = 20;

function failedUploads(failed) {
  const root = h('div', { class: 'failed-uploads', id: 'failed-uploads' });
  if (!failed) return root;
  const list = h('ul', {});
  const retry = h('p', { class: 'muted' }, FAILED_UPLOAD_RETRY);
  const pager = failed > FAILED_PAGE ? failedPager(failed, (offset) => showFailedPage(root, list, offset)) : null;
  root.replaceChildren(...[pager?.bar, list, retry].filter(Boolean));
  showFailedPage(root, list, 0);
  return root;
}

async function showFailedPage(root, list, offset) {
  root.dataset.state = 'reading';
  try {
    const sessions = await command('failed_uploads', { offset });
    list.replaceChildren(...sessions.map((s) => h('li', { dataset: { session: s.session_id } },
      h('a', { href: routeHash('session', s.session_id) }, `${s.name}, ${dayText(s.session_date) ?? s.session_date}`), ': ',
      h('span', { class: 'sentence' }, failedUploadText(s.error)))));
    root.dataset.state = 'ready';
  } catch (error) {
    list.replaceChildren(h('li', {}, notice(error)));
    root.dataset.state = 'refused';
  }
}

// "Failed uploads 21–40 of 50,000", with the pages before and after.
function failedPager(failed, read) {
  const where = h('span', { class: 'pager-where' });
  let offset = 0;
  const show = (at) => {
    offset = at;
    where.textContent = `Failed uploads ${grouped(at + 1)}\u2013${grouped(Math.min(failed, at + FAILED_PAGE))} of ${grouped(failed)}`;
    earlier.disabled = at === 0;
    earlier.title = at === 0 ? 'These are the newest failed uploads.' : '';
    later.disabled = at + FAILED_PAGE >= failed;
    later.title = later.disabled ? 'These are the oldest failed uploads.' : '';
  };
  // The second press of a double click turns no second page.
  const turn = (step) => async (event) => {
    if (event.detail > 1) return;
    const at = Math.min(Math.max(0, offset + step), Math.max(0, failed - 1));
    earlier.disabled = true;
    later.disabled = true;
    await read(at);
    show(at);
  };
  const earlier = h('button', { type: 'button', class: 'link', onclick: turn(-FAILED_PAGE) }, 'Newer');
  const later = h('button', { type: 'button', class: 'link', onclick: turn(FAILED_PAGE) }, 'Older');
  show(0);
  // The words follow the buttons, so that a longer count moves neither.
  return { bar: h('p', { class: 'failed-pager' }, earlier, ' ', later, ' ', where), show };
}

function showRunning(button, result) {
  button.disabled = true;
  result.dataset.state = 'syncing';
  result.replaceChildren(h('progress', { 'aria-label': 'Syncing' }), ' ',
    h('span', {}, 'Sending this computer\u2019s changes and taking the cloud\u2019s\u2026'));
}

// A pass that the cloud refused the sign-in to ended that sign-in: beside a sign-in that holds, it
// was a pass of the sign-in before, and its call to sign in again has been answered.
function showPass(result, failed, status) {
  if (!lastPass || (lastPass.result?.unauthorized && status.auth_state === 'signed_in')) {
    result.dataset.state = 'idle';
    result.replaceChildren();
    return;
  }
  result.dataset.state = lastPass.error ? 'failed' : 'done';
  result.replaceChildren(h('h3', {}, `Last pass, ${secondsText(lastPass.at)}`), lastPass.error ? notice(lastPass.error)
    : h('ul', { class: 'pass-result' }, lastPassWords(lastPass.result, failed, lastPass.outcomes).map((sentence) => h('li', {}, sentence))));
}

async function syncNow(page, button, result) {
  if (running) return;
  showRunning(button, result);
  running = command('sync_now');
  const at = new Date();
  try {
    const answer = await running;
    running = null;
    await readLastPass();
    // Without a kept pass (none ran: no sign-in), the answer itself is the last pass.
    lastPass ??= { at, result: answer };
  } catch (error) {
    lastPass = { at, error };
  } finally {
    running = null;
  }
  await refresh(page);
}

async function showConflicts(root) {
  const head = h('h2', {}, 'Conflicts to review');
  const cards = await commandOrNotice(root, 'sync_conflicts', {}, head);
  if (cards === undefined) return;
  root.dataset.count = String(cards.length);
  if (!cards.length) {
    root.replaceChildren(head, h('p', { class: 'empty' }, 'No conflicts to review: every change went through.'));
    return;
  }
  const now = await currentValues(cards);
  root.replaceChildren(head, h('p', { class: 'muted' }, `${count(cards.length, 'change')} did not go through as made. `
    + 'Each card says which value was kept and which was replaced.'),
  h('ul', { class: 'conflicts', id: 'conflict-list' }, cards.map((card) => conflictCard(root, card, now))));
}

// The session members that hold a group's value now.
const GROUP_MEMBERS = { label: 'label', class: 'class', session_type: 'session_type', track: 'track_name',
  weather: 'weather', pilot: 'pilot', driver: 'driver_name' };

// The sessions of the cards, as the library holds them now, by id (a session that cannot be read is left out).
async function currentValues(cards) {
  const ids = [...new Set(cards.filter((c) => ['session', 'lap'].includes(c.record_type) && c.session_id).map((c) => c.session_id))];
  const sessions = await Promise.all(ids.map((id) => get(`/sessions/${segment(id)}`).catch(() => null)));
  return new Map(ids.map((id, i) => [id, sessions[i]]).filter(([, s]) => s));
}

// The session's value of the card's group now, when the card is about one the session holds.
function valueNow(card, sessions) {
  const member = GROUP_MEMBERS[card.group];
  const session = sessions.get(card.session_id);
  if (!member || !session || card.record_type !== 'session') return null;
  return h('p', { class: 'now' }, 'The session now holds ', h('span', { class: 'value' }, conflictValueText(session[member])), '.');
}

function side(label, part) {
  if (!part) return null;
  const from = [sourceWords(part.source), when(part.time)].filter(Boolean).join(', ');
  return h('div', { class: 'side' }, h('span', { class: 'muted' }, `${label}: `), h('span', { class: 'value' },
    conflictValueText(part.value)), h('span', { class: 'muted' }, ` (${from})`));
}

function conflictCard(root, card, sessions) {
  const answer = h('span', { class: 'answer', role: 'status' });
  const act = async (name, button) => {
    button.disabled = true;
    try {
      await command(name, { id: card.id });
      await showConflicts(root);
    } catch (error) {
      answer.className = 'answer error';
      answer.textContent = error.message;
      button.disabled = false;
    }
  };
  const action = conflictAction(card);
  const words = conflictWords(card);
  const actions = [];
  if (card.restoring) {
    actions.push(h('span', { class: 'restoring' }, 'Being restored: the value goes to the cloud at the next sync.'));
  } else if (action === 'dismiss' || action === 'close') {
    const close = h('button', { type: 'button', class: action, onclick: () => act('dismiss_conflict', close) }, words.button);
    actions.push(close);
  } else if (action === 'restore') {
    const restore = h('button', { type: 'button', class: 'restore', onclick: () => act('restore_conflict', restore) }, words.button);
    actions.push(restore);
  } else {
    actions.push(h('a', { href: routeHash('session', card.session_id) }, 'Choose the lap on the session\u2019s page'));
  }
  return h('li', { dataset: { conflict: card.id, kind: card.kind, restoring: card.restoring ? 'true' : 'false' } },
    h('strong', { class: 'subject' }, conflictSubject(card)), ' ',
    ['session', 'lap'].includes(card.record_type)
      ? h('a', { href: routeHash('session', card.session_id), class: 'session-link' }, 'Open the session') : null,
    h('p', { class: 'sentence' }, words.sentence),
    side('Kept', card.kept),
    side(card.kind === 'refused' ? 'Refused' : 'Replaced', card.replaced),
    valueNow(card, sessions),
    card.reason ? h('p', { class: 'reason' }, card.reason) : null,
    h('div', { class: 'actions' }, actions, answer));
}
