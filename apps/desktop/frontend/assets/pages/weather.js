// Weather, from the account's cloud: the rain radar with its frames, the forecast of the place
// chosen, a search for places, and the account's weather places (added, chosen, deleted); "Use my
// location" asks the program for this computer's place and, when it has no source of its own, the
// web view's. What the cloud answers is the cloud's: the page shows its plain members as they come.

import { refusalNotice } from '../account-link.js';
import { tileFacts } from '../account-words.js';
import { get, post, put, remove, segment } from '../api.js';
import { command } from '../command.js';
import { askFirst, h, notice } from '../dom.js';
import { dayOrInstantText, instantText } from '../format.js';

export async function render(root) {
  const page = {
    places: h('section', { class: 'weather-part', id: 'weather-places', 'aria-label': 'Your weather places' }),
    search: h('section', { class: 'weather-part', id: 'weather-search', 'aria-label': 'Find a place' }),
    forecast: h('section', { class: 'weather-part', id: 'weather-forecast', 'aria-label': 'Forecast' }),
    radar: h('section', { class: 'weather-part', id: 'weather-radar', 'aria-label': 'Rain radar' }),
    chosen: null,
  };
  root.append(h('header', { class: 'page-head' }, h('h1', {}, 'Weather')), page.places, page.search, page.forecast, page.radar);
  showSearch(page);
  await Promise.all([showPlaces(page), showRadar(page.radar)]);
}

// A place of the cloud's answers as {id, name, lat, lon}; null when it has no position.
export function placeOf(item) {
  if (!item || typeof item !== 'object') return null;
  const lat = Number(item.lat ?? item.latitude);
  const lon = Number(item.lon ?? item.lng ?? item.longitude);
  if (!Number.isFinite(lat) || !Number.isFinite(lon)) return null;
  const name = item.name ?? item.label ?? item.display_name ?? `${lat.toFixed(3)}, ${lon.toFixed(3)}`;
  const where = [item.admin1 ?? item.region, item.country].filter((part) => typeof part === 'string' && part !== name);
  return { id: item.id ?? null, name: [name, ...where].join(', '), lat, lon,
    chosen: Boolean(item.selected ?? item.is_selected ?? item.is_default ?? item.current) };
}

// The list inside an answer: the answer itself when it is one, else its first member that is.
export function listIn(answer) {
  if (Array.isArray(answer)) return answer;
  if (!answer || typeof answer !== 'object') return [];
  return Object.values(answer).find(Array.isArray) ?? [];
}

// The account's weather places, from the cloud's tiles of the dashboard.
async function showPlaces(page) {
  const root = page.places;
  const head = h('h2', {}, 'Your weather places');
  let dashboard;
  try {
    dashboard = await get('/dashboard');
  } catch (error) {
    root.replaceChildren(head, refusalNotice(error));
    return;
  }
  if (!dashboard.cloud_tiles) {
    root.replaceChildren(head, refusalNotice('Sign in on the Cloud screen to see the weather of your places.'));
    return;
  }
  const given = dashboard.weather_locations;
  const chosenId = given?.selected_id ?? given?.current_id ?? null;
  const places = listIn(given).map(placeOf).filter(Boolean)
    .map((p) => ({ ...p, chosen: p.chosen || (chosenId !== null && p.id === chosenId) }));
  page.chosen = places.find((p) => p.chosen) ?? page.chosen ?? places[0] ?? null;
  root.replaceChildren(head, places.length ? h('ul', { class: 'weather-places' }, places.map((p) => placeItem(page, p)))
    : h('p', { class: 'empty' }, 'No place yet: find one below, or use your location.'),
  locationButton(page));
  if (page.chosen) await showForecast(page.forecast, page.chosen);
  else page.forecast.replaceChildren();
}

function placeItem(page, place) {
  const answer = h('span', { class: 'answer', role: 'status' });
  const act = (run) => async (e) => {
    e.target.disabled = true;
    try {
      await run();
      await showPlaces(page);
    } catch (error) {
      answer.className = 'answer error';
      answer.textContent = error.message;
      e.target.disabled = false;
    }
  };
  const isChosen = page.chosen && page.chosen.id === place.id;
  return h('li', { dataset: { place: place.id ?? '', chosen: isChosen ? 'true' : 'false' } },
    h('span', { class: 'place-name' }, place.name), ' ',
    isChosen ? h('span', { class: 'badge' }, 'Chosen') : h('button', { type: 'button', class: 'choose-place',
      onclick: act(async () => {
        await put('/users/me/weather-location', { location_id: place.id });
        page.chosen = place;
      }) }, 'Choose'), ' ',
    place.id ? askFirst({ label: 'Delete', question: `Delete ${place.name}?`, yes: 'Delete the place',
      props: { class: 'quiet delete-place' } }, async () => {
      await remove(`/users/me/weather-locations/${segment(place.id)}`);
      if (page.chosen?.id === place.id) page.chosen = null;
      await showPlaces(page);
    }) : null, answer);
}

// A place added to the account's places.
async function addPlace(page, place) {
  await post('/users/me/weather-locations', { name: place.name, lat: place.lat, lon: place.lon });
  await showPlaces(page);
}

// "Use my location": the program's source first; it has none, so the web view's own.
function locationButton(page) {
  const answer = h('span', { class: 'answer', role: 'status', id: 'location-answer' });
  const button = h('button', { type: 'button', id: 'use-location', onclick: async () => {
    button.disabled = true;
    answer.className = 'answer';
    answer.textContent = 'Asking for this computer\u2019s location\u2026';
    try {
      const place = await currentPlace();
      answer.textContent = '';
      await addPlace(page, place);
    } catch (error) {
      answer.className = 'answer error';
      answer.textContent = error.message;
    } finally {
      button.disabled = false;
    }
  } }, 'Use my location');
  return h('div', { class: 'actions' }, button, answer);
}

// This computer's place, or an Error that says why there is none.
async function currentPlace() {
  const found = await command('current_location');
  if (found.status === 'found') return { name: 'My location', lat: found.lat, lon: found.lon };
  if (found.status === 'denied') throw new Error('The location was not shared.');
  if (found.status !== 'unsupported') throw new Error('This computer could not tell where it is just now.');
  if (!navigator.geolocation) throw new Error('This computer cannot tell where it is: find the place by its name.');
  return new Promise((resolve, reject) => {
    navigator.geolocation.getCurrentPosition(
      ({ coords }) => resolve({ name: 'My location', lat: coords.latitude, lon: coords.longitude }),
      (error) => reject(new Error(error.code === 1 ? 'The location was not shared: find the place by its name.'
        : 'This computer could not tell where it is: find the place by its name.')),
      { timeout: 10000 });
  });
}

// The search for a place by its name; each place found can be added to the account's places.
function showSearch(page) {
  const root = page.search;
  const text = h('input', { type: 'search', id: 'place-search', placeholder: 'Town or track', 'aria-label': 'Find a place' });
  const hits = h('ul', { class: 'place-hits', id: 'place-hits' });
  const form = h('form', { class: 'add', onsubmit: async (e) => {
    e.preventDefault();
    const wanted = text.value.trim();
    if (wanted.length < 2) return;
    hits.dataset.state = 'searching';
    try {
      const found = listIn(await get('/weather/geocode', new URLSearchParams({ q: wanted }).toString())).map(placeOf).filter(Boolean);
      hits.replaceChildren(...(found.length ? found.map((place) => h('li', {}, `${place.name} `,
        h('button', { type: 'button', class: 'add-place', onclick: (e2) => {
          e2.target.disabled = true;
          addPlace(page, place).catch((error) => e2.target.replaceWith(notice(error)));
        } }, 'Add'))) : [h('li', { class: 'empty' }, 'No place found.')]));
    } catch (error) {
      hits.replaceChildren(h('li', {}, refusalNotice(error)));
    }
    hits.dataset.state = 'ready';
  } }, text, h('button', { type: 'submit' }, 'Find'));
  root.replaceChildren(h('h2', {}, 'Find a place'), form, hits);
}

// One line of a forecast item: its time in the account's formats, then its plain members.
function forecastLine(item) {
  const at = item?.time ?? item?.date ?? item?.at ?? null;
  const rest = tileFacts(item && typeof item === 'object' ? { ...item, time: null, date: null, at: null } : item)
    .map(([label, text]) => (label ? `${label}: ${text}` : text)).join(', ');
  const when = dayOrInstantText(at);
  return when ? `${when}: ${rest}` : rest;
}

async function showForecast(root, place) {
  const head = h('h2', {}, `Forecast for ${place.name}`);
  root.dataset.state = 'loading';
  let answer;
  try {
    answer = await get('/weather/forecast', new URLSearchParams({ lat: place.lat, lon: place.lon }).toString());
  } catch (error) {
    root.replaceChildren(head, refusalNotice(error));
    root.dataset.state = 'refused';
    return;
  }
  const items = listIn(answer);
  const now = Array.isArray(answer) ? [] : tileFacts(answer);
  root.replaceChildren(head,
    now.length ? h('p', { class: 'forecast-now' }, now.map(([label, text]) => (label ? `${label}: ${text}` : text)).join(', ')) : null,
    items.length ? h('ul', { class: 'forecast' }, items.map((item) => h('li', {}, forecastLine(item))))
      : h('p', { class: 'empty' }, 'The cloud gave no forecast for this place.'));
  root.dataset.state = 'ready';
}

// The name of a radar frame as the local API takes it: 32 lower-case hexadecimal digits and ".png".
export function radarFrameName(frame) {
  const text = typeof frame === 'string' ? frame : frame?.path ?? frame?.name ?? frame?.file ?? frame?.url ?? '';
  const name = String(text).split('/').pop();
  return /^[0-9a-f]{32}\.png$/.test(name) ? name : null;
}

// The rain radar: its frames in order, one shown at a time with a slider and its time.
async function showRadar(root) {
  const head = h('h2', {}, 'Rain radar');
  let answer;
  try {
    answer = await get('/weather/radar');
  } catch (error) {
    root.replaceChildren(head, refusalNotice(error));
    return;
  }
  const frames = listIn(answer).map((frame) => ({ name: radarFrameName(frame), at: frame?.time ?? frame?.at ?? null }))
    .filter((frame) => frame.name);
  if (!frames.length) {
    root.replaceChildren(head, h('p', { class: 'empty' }, 'The radar has no frames just now.'));
    return;
  }
  const picture = h('img', { class: 'radar-frame', id: 'radar-frame', alt: 'Rain radar' });
  const time = h('span', { class: 'muted', id: 'radar-time' });
  const show = (i) => {
    picture.dataset.state = 'loading';
    picture.src = `api://localhost/api/v1/weather/radar/frames/${frames[i].name}`;
    time.textContent = frames[i].at ? (instantText(frames[i].at) ?? '') : `Frame ${i + 1} of ${frames.length}`;
  };
  picture.addEventListener('load', () => { picture.dataset.state = 'shown'; });
  picture.addEventListener('error', () => { picture.dataset.state = 'failed'; });
  const slider = h('input', { type: 'range', min: 0, max: frames.length - 1, value: frames.length - 1, id: 'radar-slider',
    'aria-label': 'Radar frame', oninput: (e) => show(Number(e.target.value)) });
  root.replaceChildren(head, picture, h('div', { class: 'radar-controls' }, slider, ' ', time));
  root.dataset.frames = String(frames.length);
  show(frames.length - 1);
}
