// The end-to-end driver of the screens while the sign-in to the cloud changes, in one start of the
// program, signed in first to the test's cloud (?base=&email=&password=). Reports what they showed.
//
//   ?step=weather
//       Weather, opened while signed in, the cloud refusing the radar for an ended sign-in: the
//       radar's sentence, and the search for a place as it stands then.
//   ?step=refused&session=<id>
//       A pass run while the Cloud screen is not shown (the cloud refusing an upload); then the
//       Cloud screen: its counts, its last pass and what it says under the failed count; then the
//       session's page.
//   ?step=expiry&session=<id>
//       A session's page while a pass that the cloud refuses the sign-in to ends it: its analysis
//       buttons and what they say; the Assistant and the Cloud screen then; then a new sign-in and
//       on the Cloud screen's own form, and what it shows then.

import { doc, driveStep, go, open, params, shell, signIn, text, texts, until } from './driver.js';

const byId = (id) => doc().getElementById(id);

async function weatherStep(result) {
  result.signedIn = await signIn();
  await open('#/weather');
  await until('the radar refused', () => byId('weather-radar')?.dataset.state === 'refused', 20000);
  const search = await until('the search turned off', () => (byId('place-search')?.disabled ? byId('place-search') : null), 10000);
  const form = search.closest('form');
  result.radar = text(byId('weather-radar').querySelector('.notice'));
  result.search = { disabled: search.disabled, find: form.querySelector('button[type="submit"]').disabled,
    why: text(form.querySelector('.why-off')), link: form.querySelector('.why-off a')?.getAttribute('href') ?? null };
  // "Use my location" adds to the account's places: off as well, or not offered at all.
  const location = byId('use-location');
  result.location = location ? { disabled: location.disabled, why: text(byId('location').querySelector('.why-off')) } : null;
  return result;
}

async function refusedStep(result) {
  result.signedIn = await signIn();
  await open('#/library');
  result.answer = await shell.invoke('sync_now');
  await go('#/account');
  const failed = await until('the failed uploads', () => (byId('failed-uploads')?.dataset.state === 'ready' ? byId('failed-uploads') : null),
    20000);
  const pass = await until('the last pass', () => (byId('pass-result')?.dataset.state === 'done' ? byId('pass-result') : null));
  result.cloud = { failedCount: text(doc().querySelector('#sync dd[data-fact="count-failed"]')), lastPass: text(pass.querySelector('h3')), sentences: texts('#pass-result li'),
    failed: texts('li', failed), links: Array.from(failed.querySelectorAll('a'), (a) => a.getAttribute('href')),
    retry: text(failed.querySelector('p.muted')) };
  await go(`#/session/${params.get('session')}`);
  result.session = text(await until('the upload failure', () => byId('upload-failed'), 20000));
  return result;
}

const ANALYSIS = ['analysis-summary', 'analysis-health', 'analysis-alerts-show', 'analysis-lap-summary', 'analysis-coaching'];

// The facts of the Cloud screen's account part: {label: value}.
const accountFacts = () => Object.fromEntries(Array.from(doc().querySelectorAll('#account-status dt'),
  (dt) => [text(dt), text(dt.nextElementSibling)]));

async function expiryStep(result) {
  let reported = null;
  shell.listen('cloud-status', ({ payload }) => { reported = payload?.state; });
  result.signedIn = await signIn();
  await open(`#/session/${params.get('session')}`);
  const buttons = () => ANALYSIS.map(byId).filter(Boolean);
  await until('the analysis buttons', () => buttons().length === ANALYSIS.length, 20000);
  result.before = buttons().filter((b) => !b.disabled).map((b) => text(b));
  // The program has told the window that the cloud answers this sign-in.
  await until('the cloud online', () => reported === 'online', 20000);
  // A pass that the cloud refuses the sign-in to ends it while the page is open.
  result.pass = await shell.invoke('sync_now');
  await until('the analysis off', () => buttons().every((b) => b.disabled), 20000);
  const answer = byId('analysis-answer');
  result.analysis = { off: buttons().filter((b) => b.disabled).map((b) => text(b)), why: text(answer),
    links: Array.from(answer.querySelectorAll('a'), (a) => a.getAttribute('href')) };

  await go('#/assistant');
  const question = await until('the question', () => byId('chat-question'));
  result.assistant = { question: question.disabled, ask: byId('chat-ask').disabled,
    why: text(question.closest('form').querySelector('.why-off')) };

  await go('#/account');
  await until('the expired sign-in', () => byId('account-status')?.dataset.state === 'expired', 10000);
  result.expired = accountFacts();

  // A new sign-in on the Cloud screen's form, read before the pass after it ends.
  byId('password').value = params.get('password');
  byId('sign-in').requestSubmit();
  await until('the sign-in', () => byId('account-status')?.dataset.state === 'signed_in', 10000);
  await until('the sync part', () => byId('pass-result'), 10000);
  result.again = { facts: accountFacts(), pass: byId('pass-result').dataset.state, sentences: texts('#pass-result li') };
  return result;
}

driveStep({ weather: weatherStep, refused: refusedStep, expiry: expiryStep });
