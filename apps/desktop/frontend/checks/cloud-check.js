// The end-to-end driver of the cloud pages: signs in to the test's cloud through the sign-in
// command (the Account page is not what is checked here), then uses one page as a person would and
// reports what it showed.
//
//   ?base=<url>&email=<text>&password=<text>   The cloud to sign in to first; no sign-in without base.
//   ?step=cloud&download=<id>&stop=<id>        Cloud sessions: the list, a download of the first id
//                                              (then the library's list), the second hidden and shown
//                                              again, then its download stopped once its transfer
//                                              reported.
//   ?step=assistant&question=<text>            Ask twice: the first answer whole, the second stopped
//                                              once its first words showed.
//   ?step=tracks&search=<text>                 Tracks: the search's hits.
//   ?step=review&session=<id>                  Cloud sessions: the session's possible duplicate compared
//                                              with the cloud's and taken for the same session.
//   ?step=keepboth&session=<id>                The review's "Keep both" refused by the cloud: what the
//                                              review says and offers then, and the failed uploads.
//   ?step=people&driver=<name>                 People: add a driver; the refusal shown and its link, or
//                                              the drivers listed after it.

import { doc, doubleClick, drive, frame, go, open, params, shell, signIn, text, texts, typeInto, until } from './driver.js';

// The element once its data-state is one of `states`.
const settled = (what, id, states, ms) => until(what, () => {
  const element = doc().getElementById(id);
  return element && states.includes(element.dataset.state) ? element : null;
}, ms);

function listState(list) {
  return {
    state: list.dataset.state,
    rows: Array.from(list.querySelectorAll('tr[data-cloud-session]'), (row) => row.dataset.cloudSession),
    summary: text(list.querySelector('#cloud-summary')),
    notices: texts('.notice', list),
  };
}

// Every text the download's status showed while the job ran.
function watchStatus() {
  const seen = [];
  const observer = new MutationObserver(() => {
    const now = text(doc().getElementById('cloud-download-status'));
    if (now && seen.at(-1) !== now) seen.push(now);
  });
  observer.observe(doc().getElementById('cloud-download'), { subtree: true, childList: true, characterData: true });
  return { seen, stop: () => observer.disconnect() };
}

async function startDownload(id) {
  const list = await settled('the cloud list', 'cloud-list', ['ready', 'refused']);
  const box = list.querySelector(`tr[data-cloud-session="${id}"] input[type="checkbox"]`);
  if (!box) throw new Error(`no row to choose for ${id}`);
  box.click();
  doc().getElementById('cloud-download-start').click();
}

function downloadState(section, status) {
  return {
    state: section.dataset.state,
    notices: texts('.notice', section),
    outcomes: Array.from(section.querySelectorAll('.cloud-outcomes li'), (li) => ({
      id: li.dataset.cloudSession, outcome: li.dataset.outcome, text: text(li),
      session: li.querySelector('a')?.getAttribute('href') ?? null })),
    statusSeen: status.seen,
  };
}

async function cloudStep(result) {
  result.progress = [];
  result.signedIn = await signIn();
  shell.listen('cloud-download-progress', ({ payload }) => result.progress.push(payload));
  await open('#/cloud');
  result.list = listState(await settled('the cloud list', 'cloud-list', ['ready', 'refused']));
  if (result.list.state !== 'ready') return;

  await startDownload(params.get('download'));
  let status = watchStatus();
  result.download = downloadState(await settled('the download', 'cloud-download', ['done', 'cancelled', 'refused']), status);
  status.stop();
  result.listAfter = listState(await settled('the cloud list', 'cloud-list', ['ready', 'refused']));

  const library = await go('#/library');
  await until('the library list', () => ['ready', 'refused'].includes(doc().getElementById('session-list')?.dataset.state));
  result.library = Array.from(library.querySelectorAll('tr[data-session]'), (row) => row.dataset.session);

  await go('#/cloud');
  const stopped = params.get('stop');
  result.hidden = await hideAndShowAgain(stopped);
  await startDownload(stopped);
  status = watchStatus();
  await until('the transfer', () => result.progress.some((p) => p.cloud_id === stopped));
  doc().getElementById('cloud-download-stop').click();
  result.stopped = downloadState(await settled('the stop', 'cloud-download', ['done', 'cancelled', 'refused']), status);
  status.stop();
}

// Hides the session, then shows it again from the hidden sessions: the list after each.
async function hideAndShowAgain(id) {
  const seen = {};
  const list = await settled('the cloud list', 'cloud-list', ['ready']);
  // A double click on Hide asks, then meets "Keep it": the session stays listed.
  seen.doubleClickFocus = await doubleClick(list.querySelector(`tr[data-cloud-session="${id}"] button`));
  seen.afterDoubleClick = listState(doc().getElementById('cloud-list'));
  list.querySelector(`tr[data-cloud-session="${id}"] button`).click();
  (await until('the question', () => list.querySelector(`tr[data-cloud-session="${id}"] .ask-question button.danger`))).click();
  // With the window's pointer still over the list, the hidden row keeps its place until the pointer leaves.
  const table = list.querySelector('table');
  if (table?.matches(':hover')) {
    const before = list.querySelector(`tr[data-cloud-session="${id}"]`).getBoundingClientRect().height;
    seen.keptInPlace = text(await until('the row marked hidden', () => list.querySelector(`tr.hidden-here[data-cloud-session="${id}"]`)));
    seen.keptHeight = { before, after: list.querySelector(`tr[data-cloud-session="${id}"]`).getBoundingClientRect().height };
    table.dispatchEvent(new MouseEvent('mouseleave'));
  }
  const hidden = await until('the hidden session', () => doc().querySelector(`#cloud-hidden li[data-cloud-session="${id}"]`));
  seen.whileHidden = listState(doc().getElementById('cloud-list'));
  seen.hiddenText = text(doc().querySelector('#cloud-hidden summary'));
  hidden.querySelector('button').click();
  await until('the session shown again', () => doc().querySelector(`#cloud-list tr[data-cloud-session="${id}"]`)
    && doc().getElementById('cloud-list').dataset.state === 'ready');
  seen.shownAgain = listState(doc().getElementById('cloud-list'));
  return seen;
}

// Asks the question; the answer turn once it ended, and every text it showed on the way.
async function ask(question, { stopOnFirstWords = false } = {}) {
  const before = doc().querySelectorAll('.chat-turn.assistant').length;
  typeInto(doc().getElementById('chat-question'), question);
  doc().getElementById('chat-ask').click();
  const turn = await until('the answer turn', () => doc().querySelectorAll('.chat-turn.assistant')[before]);
  const shown = [];
  const observer = new MutationObserver(() => {
    const now = text(turn.querySelector('.chat-text'));
    if (now && shown.at(-1) !== now) shown.push(now);
  });
  observer.observe(turn, { subtree: true, childList: true, characterData: true });
  if (stopOnFirstWords) {
    await until('the first words', () => text(turn.querySelector('.chat-text')));
    shown.push(text(turn.querySelector('.chat-text')));
    doc().getElementById('chat-stop').click();
  }
  await until('the end of the answer', () => turn.dataset.state !== 'streaming');
  observer.disconnect();
  return { state: turn.dataset.state, text: text(turn.querySelector('.chat-text')), shown,
    notices: texts('.notice', turn), stopHidden: doc().getElementById('chat-stop').hidden };
}

async function assistantStep(result) {
  result.signedIn = await signIn();
  await open('#/assistant');
  result.whole = await ask(params.get('question'));
  result.stopped = await ask(params.get('question'), { stopOnFirstWords: true });
  result.turns = doc().querySelectorAll('.chat-turn').length;
}

async function tracksStep(result) {
  result.signedIn = await signIn();
  await open('#/tracks');
  const search = doc().getElementById('track-search');
  search.value = params.get('search');
  search.dispatchEvent(new Event('input'));
  const hits = await settled('the search', 'track-hits', ['ready']);
  result.hits = Array.from(hits.querySelectorAll('li'), (li) => ({ id: li.dataset.track ?? null, text: text(li) }));
}

async function peopleStep(result) {
  result.signedIn = await signIn();
  const page = await open('#/people');
  const name = params.get('driver');
  const form = await until('the drivers', () => page.querySelector('#drivers form.add'));
  // Without an account the form says so before anything is typed, its fields and button off.
  const button = form.querySelector('button[type="submit"]');
  result.off = button.disabled && form.querySelector('input').disabled;
  result.link = doc().querySelector('#drivers a.account-link')?.getAttribute('href') ?? null;
  if (result.off) {
    result.answer = form.querySelector('.why-off')?.firstChild?.textContent ?? null;
    result.drivers = texts('#drivers tr[data-driver] td:first-child');
    return;
  }
  typeInto(form.querySelector('input'), name);
  button.click();
  // Either the refusal beside the form, or the list shown again with the new driver in it.
  const listed = () => texts('#drivers tr[data-driver] td:first-child').includes(name);
  const answer = await until('the answer', () => {
    const shown = doc().querySelector('#drivers .answer');
    return (shown && shown.textContent) || listed() ? shown ?? true : null;
  });
  result.answer = answer === true ? '' : text(answer);
  result.link = doc().querySelector('#drivers a.account-link')?.getAttribute('href') ?? null;
  result.drivers = texts('#drivers tr[data-driver] td:first-child');
}

async function reviewStep(result) {
  result.signedIn = await signIn();
  // The screen is watched from its first frame, not from when it is ready.
  frame.src = '/index.html#/cloud';
  const item = await until('the session to review',
    () => doc()?.querySelector(`#cloud-review li[data-session="${params.get('session')}"]`), 20000);
  result.said = text(item.querySelector('p'));
  const button = (label) => Array.from(item.querySelectorAll('button')).find((b) => text(b) === label);
  // The review's buttons stand where they are while the cloud's slow list arrives below them.
  const box = (element) => { const r = element.getBoundingClientRect(); return { x: Math.round(r.left), y: Math.round(r.top) }; };
  const firstSeen = box(button('Same session'));
  const list = await until('the cloud list', () => {
    const shown = doc().getElementById('cloud-list');
    return shown.dataset.state !== 'loading' ? shown : null;
  }, 20000);
  result.sameSessionPlaces = { first: firstSeen, listed: box(button('Same session')), list: list.dataset.state };
  // Nothing is ticked: the download is off, with why beside it.
  const start = doc().getElementById('cloud-download-start');
  result.downloadOff = start ? { disabled: start.disabled, why: text(doc().getElementById('cloud-download-why')) } : null;
  button('Compare with the cloud\u2019s session').click();
  const card = await until('the cloud\u2019s card', () => item.querySelector('.review-card dl'));
  result.card = Object.fromEntries(Array.from(card.querySelectorAll('dt'), (dt) => [text(dt), text(dt.nextElementSibling)]));
  button('Same session').click();
  result.after = text(await until('the review done', () => doc().querySelector('#cloud-review .empty')));
  result.decided = text(doc().getElementById('review-decided'));
}

// The review's "Keep both" pressed, the cloud refusing the upload; what the review then says and
// offers, and the Cloud screen's failed uploads.
async function keepBothStep(result) {
  result.signedIn = await signIn();
  await open('#/cloud');
  const item = await until('the session to review',
    () => doc().querySelector(`#cloud-review li[data-session="${params.get('session')}"]`), 20000);
  Array.from(item.querySelectorAll('button')).find((b) => text(b) === 'Keep both').click();
  result.decided = text(await until('the decision said', () => text(doc().getElementById('review-decided'))
    && doc().getElementById('review-decided'), 20000));
  result.offered = texts('#cloud-review button');
  result.left = text(doc().querySelector('#cloud-review .empty'));
  await go('#/account');
  const failed = await until('the failed uploads', () => (doc().getElementById('failed-uploads')?.dataset.state === 'ready'
    ? doc().getElementById('failed-uploads') : null), 20000);
  result.failedUploads = Array.from(failed.childNodes, (node) => node.textContent.trim());
  return result;
}

// The words a page shows only where it wrote a missing value out, text by text.
function strayWords(page) {
  const found = [];
  if (!page) return found;
  const walker = doc().createTreeWalker(page, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    found.push(...(node.data.match(/\b(null|undefined|NaN)\b|\[object Object\]/g) ?? []));
  }
  return found;
}

// Each step fills the report as it goes, so that a step stopped by an error still tells how far it came.
const steps = { cloud: cloudStep, assistant: assistantStep, tracks: tracksStep, people: peopleStep, review: reviewStep,
  keepboth: keepBothStep };
drive(async () => {
  const result = {};
  try {
    await steps[params.get('step')](result);
  } catch (error) {
    result.error = String(error?.message ?? error);
  }
  result.stray = strayWords(doc()?.querySelector('.page'));
  return result;
});
