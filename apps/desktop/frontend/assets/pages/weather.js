// Weather, from the account's cloud: the rain radar with its frames, the forecast of the place
// chosen, a search for places, and the account's weather places (added, chosen, deleted); "Use my
// location" asks the program for this computer's place and, when it has no source of its own, the
// web view's. What the cloud answers is the cloud's: the page shows its plain members as they come.

import { accountState, offUnless, signInSentence } from '../account-gate.js';
import { refusalNotice, signInNotice } from '../account-link.js';
import { tileFacts } from '../account-words.js';
import { get, post, put, remove, segment } from '../api.js';
import { command, whileShown } from '../command.js';
import { askFirst, h, notice, offUntilAnswered } from '../dom.js';
import { dayOrInstantText, instantText, word } from '../format.js';

export async function render(root) {
  const page = {
    places: h('section', { class: 'weather-part', id: 'weather-places', 'aria-label': 'Your weather places' }),
    search: h('section', { class: 'weather-part', id: 'weather-search', 'aria-label': 'Find a place' }),
    forecast: h('section', { class: 'weather-part', id: 'weather-forecast', 'aria-label': 'Forecast' }),
    radar: h('section', { class: 'weather-part', id: 'weather-radar', 'aria-label': 'Rain radar' }),
    chosen: null,
    // The account's places as last shown, and the drawing of the places found, told when they change.
    list: [],
    drawHits: () => {},
    // The sign-in's state the search was drawn for.
    account: null,
  };
  root.append(h('header', { class: 'page-head' }, h('h1', {}, 'Weather')), page.places, page.search, page.forecast, page.radar);
  // The cloud finds the places: signed out, the search says so before anything is typed. A sign-in
  // that ends while the screen is open (a request refused for it, or the status bar's word) turns
  // the search off at once, with the sentence of the state it is in.
  page.checkSignIn = async () => {
    const account = await accountState();
    if (!root.isConnected || (page.account && page.account.signedIn === account.signedIn && page.account.expired === account.expired)) return;
    page.account = account;
    showSearch(page, account);
    page.location?.replaceWith(locationButton(page));
  };
  await page.checkSignIn();
  whileShown(root, 'cloud-status', () => page.checkSignIn());
  await Promise.all([showPlaces(page), showRadar(page)]);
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

// Whether two places are one: the same position to about ten metres.
export function samePlace(a, b) {
  return Math.abs(a.lat - b.lat) < 1e-4 && Math.abs(a.lon - b.lon) < 1e-4;
}

// The list inside an answer: the answer itself when it is one, else its first member that is.
export function listIn(answer) {
  return listsIn(answer)[0]?.[1] ?? [];
}

// Every list inside an answer as [member name, list] pairs (the name null for an answer that is a
// list), in the answer's order: a forecast holds its hourly and its daily items side by side.
export function listsIn(answer) {
  if (Array.isArray(answer)) return [[null, answer]];
  if (!answer || typeof answer !== 'object') return [];
  return Object.entries(answer).filter(([, value]) => Array.isArray(value));
}

// The account's weather places, from the cloud's tiles of the dashboard (read without its driver
// list, which this screen does not show).
async function showPlaces(page) {
  const root = page.places;
  const head = h('h2', {}, 'Your weather places');
  let dashboard;
  try {
    dashboard = await get('/dashboard', 'roster=none');
  } catch (error) {
    root.replaceChildren(head, refusalNotice(error));
    page.checkSignIn();
    return;
  }
  if (!dashboard.cloud_tiles) {
    // Without the cloud's tiles: signed in, the cloud did not answer; else there is no sign-in.
    const status = await command('cloud_status').catch(() => null);
    root.replaceChildren(head, status?.auth_state === 'signed_in'
      ? notice('The cloud could not be reached just now, so your places cannot be shown. They come back once this '
        + 'computer reaches the cloud.', 'info')
      : signInNotice(signInSentence(page.account ?? {})));
    return;
  }
  const given = dashboard.weather_locations;
  const chosenId = given?.selected_id ?? given?.current_id ?? null;
  const places = listIn(given).map(placeOf).filter(Boolean)
    .map((p) => ({ ...p, chosen: p.chosen || (chosenId !== null && p.id === chosenId) }));
  page.list = places;
  page.drawHits();
  page.chosen = places.find((p) => p.chosen) ?? page.chosen ?? places[0] ?? null;
  // The places have a room of their own, so that one added or deleted moves nothing below them.
  root.replaceChildren(head, h('div', { class: 'places-room' }, places.length
    ? h('ul', { class: 'weather-places' }, places.map((p) => placeItem(page, p)))
    : h('p', { class: 'empty' }, 'No place yet: find one below, or use your location.')),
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

// A place added to the account's places, unless it is one of them already.
async function addPlace(page, place) {
  const known = page.list.find((p) => samePlace(p, place));
  if (known) throw new Error(`${known.name} is one of your places already.`);
  await post('/users/me/weather-locations', { name: place.name, lat: place.lat, lon: place.lon });
  await showPlaces(page);
}

// "Use my location": the program's source first; it has none, so the web view's own. The place
// found goes to the account's places: without a sign-in the button is off and says why.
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
  const signedIn = page.account?.signedIn ?? true;
  const why = offUnless(signedIn, signInSentence(page.account ?? {}), [button]);
  page.location = h('div', { class: 'actions', id: 'location' }, button, signedIn ? null : why, answer);
  return page.location;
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

// The search for a place by its name; each place found can be added to the account's places, and
// one that is among them says so instead (again "Add" once it is deleted).
function showSearch(page, account) {
  const { signedIn } = account;
  const root = page.search;
  const text = h('input', { type: 'search', id: 'place-search', placeholder: 'Town or track', 'aria-label': 'Find a place' });
  const find = h('button', { type: 'submit' }, 'Find');
  const why = offUnless(signedIn, signInSentence(account), [text, find]);
  const hits = h('ul', { class: 'place-hits', id: 'place-hits' });
  // A refused search says so above the list; both stand in a room kept for them, so that neither
  // moves the forecast and the radar below.
  const refused = h('div', { class: 'search-answer', id: 'place-search-answer' });
  let found = null;
  // A place among the account's says so on its own button, off, where "Add" stood: the second click
  // of a double click on "Add" meets that button and does nothing.
  const hit = (place) => {
    const answer = h('span', { class: 'answer', role: 'status' });
    const kept = page.list.some((p) => samePlace(p, place));
    const add = h('button', { type: 'button', class: 'add-place', disabled: kept }, kept ? 'One of your places' : 'Add');
    if (!kept) {
      offUntilAnswered(add, () => addPlace(page, place).catch((error) => {
        answer.className = 'answer error';
        answer.textContent = error.message;
      }));
    }
    return h('li', {}, `${place.name} `, add, answer);
  };
  page.drawHits = () => {
    if (found === null) return;
    hits.replaceChildren(...(found.length ? found.map(hit) : [h('li', { class: 'empty' }, 'No place found.')]));
  };
  // One search at a time: a double click on "Find" asks once.
  const form = offUntilAnswered(h('form', { class: 'add' }, text, find, signedIn ? null : why), async () => {
    const wanted = text.value.trim();
    if (wanted.length < 2) return;
    hits.dataset.state = 'searching';
    refused.replaceChildren();
    try {
      found = listIn(await get('/weather/geocode', new URLSearchParams({ q: wanted }).toString())).map(placeOf).filter(Boolean);
      page.drawHits();
    } catch (error) {
      found = null;
      hits.replaceChildren();
      refused.replaceChildren(refusalNotice(error));
      page.checkSignIn();
    }
    hits.dataset.state = 'ready';
  });
  root.replaceChildren(h('h2', {}, 'Find a place'), form, h('div', { class: 'search-room' }, refused, hits));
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
  // Every list of the answer (the hourly items, the daily ones), each under its name when there
  // are several.
  const lists = listsIn(answer).filter(([, items]) => items.length);
  const now = Array.isArray(answer) ? [] : tileFacts(answer);
  root.replaceChildren(...[head,
    now.length ? h('p', { class: 'forecast-now' }, now.map(([label, text]) => (label ? `${label}: ${text}` : text)).join(', ')) : null,
    ...(lists.length ? lists.map(([name, items]) => h('div', { class: 'forecast-part', dataset: { part: name ?? '' } },
      lists.length > 1 && name ? h('h3', {}, word(name)) : null,
      h('ul', { class: 'forecast' }, items.map((item) => h('li', {}, forecastLine(item))))))
      : [h('p', { class: 'empty' }, 'The cloud gave no forecast for this place.')])].filter(Boolean));
  root.dataset.state = 'ready';
}

// The name of a radar frame as the local API takes it: 32 lower-case hexadecimal digits and ".png".
export function radarFrameName(frame) {
  const text = typeof frame === 'string' ? frame : frame?.path ?? frame?.name ?? frame?.file ?? frame?.url ?? '';
  const name = String(text).split('/').pop();
  return /^[0-9a-f]{32}\.png$/.test(name) ? name : null;
}

// The rain radar: its frames in order, one shown at a time with a slider and its time.
async function showRadar(page) {
  const root = page.radar;
  const head = h('h2', {}, 'Rain radar');
  if (page.account && !page.account.signedIn) {
    root.replaceChildren(head, signInNotice(signInSentence(page.account)));
    return;
  }
  let answer;
  try {
    answer = await get('/weather/radar');
  } catch (error) {
    root.replaceChildren(head, refusalNotice(error));
    root.dataset.state = 'refused';
    page.checkSignIn();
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
