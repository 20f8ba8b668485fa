// The end-to-end driver of the screens while the sign-in to the cloud changes, in one start of the
// program, signed in first to the test's cloud (?base=&email=&password=). Reports what they showed.
//
//   ?step=weather
//       Weather, opened while signed in, the cloud refusing the radar for an ended sign-in: the
//       radar's sentence, and the search for a place as it stands then.

import { doc, drive, open, params, signIn, text, until } from './driver.js';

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

drive(async () => {
  const result = {};
  const steps = { weather: weatherStep };
  try {
    Object.assign(result, await steps[params.get('step')](result));
  } catch (error) {
    result.error = String(error?.message ?? error);
  }
  return result;
});
