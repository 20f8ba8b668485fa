// The end-to-end driver that opens what answers a press or holds a value, in the window's size the
// query names, and reports each of them a person could not see whole: a kart profile's form opened
// under the window's edge, a session weather's button clipped by its box, a weather figure cut
// without its whole text on hover, an empty analysis room that says nothing, the video choice cut
// without its whole text on hover, and the played part's ends wider than their fields. A query with
// base, email and password signs in to the test's cloud first.
//
//   ?step=inview&session=<id>[&window=<width>x<height>]

import { doc, driveStep, open, params, signIn, sleep, text, until, windowSized } from './driver.js';

const visible = (element) => element.getClientRects().length > 0 && !element.closest('[hidden]');
const name = (element) => `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ''} \u201c${text(element).slice(0, 40)}\u201d`;

// The part of the window in which `element` can be seen: the page's main part, narrowed by every
// box around it that clips what overflows it.
function seenRoom(element) {
  let room = doc().querySelector('main').getBoundingClientRect();
  for (let box = element.parentElement; box && box.tagName !== 'MAIN'; box = box.parentElement) {
    const style = getComputedStyle(box);
    if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
    const r = box.getBoundingClientRect();
    room = { left: Math.max(room.left, r.left), top: Math.max(room.top, r.top), right: Math.min(room.right, r.right),
      bottom: Math.min(room.bottom, r.bottom) };
  }
  return room;
}

function wholeInView(element) {
  const box = element.getBoundingClientRect();
  const room = seenRoom(element);
  return box.top >= room.top - 1 && box.bottom <= room.bottom + 1 && box.left >= room.left - 1 && box.right <= room.right + 1;
}

// A text cut by its box, with no whole text on hover.
const cutWithoutTitle = (element) => element.scrollWidth > element.clientWidth + 1
  && element.title !== text(element) && element.closest('[title]')?.title !== text(element);

async function settled() {
  await until('the page to settle', () => !doc().querySelector('[data-state="loading"], [data-state="running"], [data-state="reading"]'), 15000)
    .catch(() => null);
  await sleep(400);
}

// The last kart profile's form, opened by its Edit.
async function kartForm(faults) {
  await open('#/people');
  const edits = await until('the kart profiles', () => {
    const found = doc().querySelectorAll('tr[data-kart-profile] button.edit-open');
    return found.length ? found : null;
  }, 20000);
  const edit = edits[edits.length - 1];
  edit.scrollIntoView({ block: 'end' });
  await sleep(100);
  edit.click();
  const form = await until('the kart profile form', () => {
    const row = edit.closest('tr').nextElementSibling;
    return !row.hidden && row.querySelector('form') ? row : null;
  }, 20000);
  await sleep(300);
  const room = doc().querySelector('main').getBoundingClientRect();
  const box = form.getBoundingClientRect();
  // The form is taller than the window at its smallest: its top is in view.
  if (box.top < room.top - 1 || box.top > room.bottom - 40) {
    faults.push({ what: 'a kart profile form opened out of view', text: `its top at ${Math.round(box.top)} in ${Math.round(room.top)}\u2013${Math.round(room.bottom)}` });
  }
}

// The session page's weather box, analysis room, video choice and played part.
async function sessionParts(faults) {
  await open(`#/session/${params.get('session')}`);
  await until('the weather', () => doc().querySelector('#session-weather[data-state="ready"]'), 30000);
  await until('the video', () => doc().getElementById('video-trim-end'), 30000);
  await settled();
  const weather = doc().getElementById('session-weather');
  weather.scrollIntoView({ block: 'start' });
  await sleep(200);
  for (const button of weather.querySelectorAll('.actions button')) {
    if (!wholeInView(button)) faults.push({ what: 'a weather button out of its box\u2019s view', text: name(button) });
  }
  for (const figure of weather.querySelectorAll('dd')) {
    if (visible(figure) && cutWithoutTitle(figure)) faults.push({ what: 'a weather figure cut', text: name(figure) });
  }
  // The analysis answer's room, kept before any answer, says what it is for.
  const answer = doc().getElementById('analysis-answer');
  const said = (element) => text(element) || !['none', 'normal', '""'].includes(getComputedStyle(element, '::before').content);
  if (answer && answer.getBoundingClientRect().height > 40 && !said(answer)) {
    faults.push({ what: 'an empty analysis room that says nothing', text: `${Math.round(answer.getBoundingClientRect().height)} px` });
  }
  const choice = doc().getElementById('video-recording');
  if (choice && choice.title !== text(choice.selectedOptions[0])) {
    faults.push({ what: 'the video choice without its whole text on hover', text: `\u201c${choice.title}\u201d` });
  }
  for (const id of ['video-trim-start', 'video-trim-end']) {
    const field = doc().getElementById(id);
    if (field && field.value && field.scrollWidth > field.clientWidth + 1) {
      faults.push({ what: 'a played part\u2019s end wider than its field', text: `${id} \u201c${field.value}\u201d` });
    }
  }
}

async function inViewStep(result) {
  Object.assign(result, { window: await windowSized(), signedIn: await signIn(), faults: [] });
  await kartForm(result.faults);
  await sessionParts(result.faults);
  return result;
}

driveStep({ inview: inViewStep });
