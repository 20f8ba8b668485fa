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

driveStep({ weather: weatherStep, refused: refusedStep });
