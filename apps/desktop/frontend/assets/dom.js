// A small way to build elements: h('button', {class: 'primary', onclick}, 'Import'). Text always goes
// in as text, never as markup.

import { dayPattern, dayRefusal, dayText, parseDayText } from './format.js';

export function h(tag, props = {}, ...children) {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') element.className = value;
    else if (key === 'dataset') Object.assign(element.dataset, value);
    else if (key.startsWith('on') && typeof value === 'function') element.addEventListener(key.slice(2), value);
    else if (key === 'value' || key === 'checked' || key === 'selected') element[key] = value;
    else element.setAttribute(key, value === true ? '' : String(value));
  }
  append(element, children);
  return element;
}

function append(element, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(element, child);
    else element.append(child instanceof Node ? child : String(child));
  }
}

export const $ = (id) => document.getElementById(id);

// A sentence shown in place of what could not be read or done: a text, or a refusal (an error),
// whose sentence comes first and its technical detail, when it has one, folded beneath it.
export function notice(said, kind = 'error') {
  return h('p', { class: `notice ${kind}`, role: kind === 'error' ? 'alert' : 'status' }, ...refusalNodes(said));
}

// The sentence of a refusal (or a text), then its folded detail when it has one.
export function refusalNodes(said) {
  const sentence = typeof said === 'string' ? said : said?.message ?? String(said);
  if (!said?.detail) return [sentence];
  return [sentence, ' ', h('details', { class: 'refusal-detail' }, h('summary', {}, 'Details'), h('code', {}, said.detail))];
}

// Selects that name their options by value: [['date', 'Date'], ...].
export function select(props, options, chosen) {
  return h('select', props, options.map(([value, label]) => h('option', { value, selected: value === chosen }, label)));
}

// A choice that its room may cut shows its whole text on hover, whichever option is chosen.
export function titleFollowsChoice(choice) {
  const follow = () => { choice.title = choice.selectedOptions[0]?.textContent ?? ''; };
  follow();
  choice.addEventListener('change', follow);
  return follow;
}

// The answer of a request, or undefined once the back end's sentence has been shown in `root`
// after the elements `before` (a heading, say).
export async function answerOrNotice(root, request, ...before) {
  try {
    return await request();
  } catch (error) {
    root.replaceChildren(...before, notice(error));
    return undefined;
  }
}

// The desktop's double-click time: two clicks, or two presses of Enter, this close are one press.
export const DOUBLE_CLICK_MS = 400;

// A control that writes or moves on (a button, or a form whose submit does): `act` runs at its
// press, and the control (a form's buttons) is off from then until act's answer, and at least a
// double click's time. The second click of a double click is never a second press, also where a
// quick answer has turned the control on again, or drawn another in its place, by the time that
// click lands. A control with a rule of its own for when it is off applies it again in `cameOn`,
// called as the control comes on again.
export function offUntilAnswered(control, act, cameOn = () => {}) {
  const form = control.matches('form');
  if (form) {
    // Cancelling the click of a submit button cancels the submit it would make, and the web view's
    // own check of the fields with it.
    control.addEventListener('click', (event) => {
      if (event.detail > 1 && event.target.closest('button:not([type="button"]), input[type="submit"]')) event.preventDefault();
    });
  }
  let running = false;
  control.addEventListener(form ? 'submit' : 'click', async (event) => {
    if (form) event.preventDefault();
    if (running || event.detail > 1) return;
    running = true;
    const pressed = performance.now();
    const buttons = (form ? Array.from(control.querySelectorAll('button')) : [control]).filter((b) => !b.disabled);
    for (const button of buttons) button.disabled = true;
    try {
      await act(event);
    } finally {
      const left = pressed + DOUBLE_CLICK_MS - performance.now();
      if (left > 0) await new Promise((resolve) => setTimeout(resolve, left));
      running = false;
      for (const button of buttons) button.disabled = false;
      cameOn();
    }
  });
  return control;
}

// Keeps `button` off while one of `fields` is empty, and while `heldOff()` (a rule of its own, such
// as a question running), with `sentence` beside it saying what to type: a press never meets the
// web view's own "Fill out this field". Answers the sentence's element, to stand beside the button
// (its room kept while the button is on), and the rule, applied at each input and to be applied
// again where the page changes what it depends on.
export function offUntilTyped(button, fields, sentence, heldOff = () => false) {
  const why = h('span', { class: 'why-off unsaid' }, sentence);
  const rule = () => {
    const held = heldOff();
    const empty = fields.some((field) => field.value.trim() === '');
    button.disabled = held || empty;
    why.classList.toggle('unsaid', held || !empty);
  };
  for (const field of fields) field.addEventListener('input', rule);
  rule();
  return { why, rule };
}

// A button whose action asks first: `label` opens the question over the button's own place, so that
// nothing on the page moves. "Keep it" stands where the button was and takes the focus, and the
// button `yes`, which runs `act`, stands beside the question away from it: a second click at the
// same place, or Enter, keeps what the button would have removed. Escape keeps it too. A refusal
// of `act` shows its sentence in the question's place.
export function askFirst({ label, question, yes, props = {} }, act) {
  const place = h('span', { class: 'ask-first' });
  const button = h('button', { type: 'button', class: 'quiet', ...props, onclick: () => ask() }, label);
  const close = () => {
    place.querySelector('.ask-question')?.remove();
    button.removeAttribute('aria-expanded');
  };
  const ask = () => {
    close();
    const keep = h('button', { type: 'button', class: 'keep', style: `min-width: ${button.offsetWidth}px`,
      onclick: () => { close(); button.focus(); } }, 'Keep it');
    const confirm = h('button', { type: 'button', class: 'danger', onclick: async () => {
      confirm.disabled = true;
      try {
        await act();
      } catch (error) {
        confirm.replaceWith(notice(error));
      }
    } }, yes);
    const box = h('span', { class: 'ask-question', role: 'alertdialog', 'aria-label': question, onkeydown: (e) => {
      if (e.key === 'Escape') keep.click();
    } }, h('span', { class: 'question' }, question), confirm, keep);
    place.append(box);
    button.setAttribute('aria-expanded', 'true');
    fitQuestion(box, place, keep);
    keep.focus();
  };
  place.append(button);
  return place;
}

// The question reads leftwards from the button; where the room it stands in (the page, or a part
// that scrolls on its own and so cuts what goes past it) has no space on the left, it reads
// rightwards and "Keep it" still covers the button. Where neither side holds it on one line, its
// sentence wraps within the side that has more space, below the buttons or, near the room's foot,
// above them, so that it is read whole.
function fitQuestion(box, place, keep) {
  const room = clippingRoom(place).getBoundingClientRect();
  const at = place.getBoundingClientRect();
  const left = at.right - room.left;
  const right = room.right - at.left;
  if (box.getBoundingClientRect().left < room.left) {
    box.classList.add('rightwards');
    box.prepend(keep);
  }
  const width = box.getBoundingClientRect().width;
  const space = box.classList.contains('rightwards') ? right : left;
  if (width > space) {
    if (box.classList.contains('rightwards') === left > right) {
      box.classList.toggle('rightwards');
      if (box.classList.contains('rightwards')) box.prepend(keep);
      else box.append(keep);
    }
    box.classList.add('wrapped');
    box.style.width = `${Math.max(left, right) - 4}px`;
    // Near the room's foot, the sentence stands above the buttons instead.
    if (box.getBoundingClientRect().bottom > room.bottom) box.classList.add('upwards');
  }
}

// The nearest part around `element` that cuts what goes past its edges, else the page's main part.
function clippingRoom(element) {
  for (let at = element.parentElement; at; at = at.parentElement) {
    if (at.matches('main')) return at;
    const style = getComputedStyle(at);
    if (style.overflowX !== 'visible' || style.overflowY !== 'visible') return at;
  }
  return document.body;
}

// A day typed in the account's date format ("31/12/2024"), since the web view's own date field
// writes days in its own way. `readDay` gives the day as the back end stores it, or null when the
// field is blank; a text that is no day is refused: the field is marked and the refusal, naming what
// was typed, is thrown, so that the page shows it and sends nothing. The mark goes with the next
// change of the text, and the form is never blocked by it.
export function dayField(props, day) {
  const input = h('input', { type: 'text', inputmode: 'numeric', size: 10, placeholder: dayPattern(), ...props,
    value: day ? dayText(day) ?? '' : '' });
  input.addEventListener('input', () => input.removeAttribute('aria-invalid'));
  return input;
}

export function readDay(input) {
  const refusal = dayRefusal(input.value);
  if (refusal) {
    input.setAttribute('aria-invalid', 'true');
    throw new Error(refusal);
  }
  input.removeAttribute('aria-invalid');
  return parseDayText(input.value);
}

// The width in pixels of `text` drawn in `font` (a CSS font, "13px sans-serif").
let measure;
export function textWidth(text, font) {
  measure ??= document.createElement('canvas').getContext('2d');
  measure.font = font;
  return Math.ceil(measure.measureText(text).width);
}

// How the tables of sessions draw their cells (style.css, table.sessions): the font, and the
// padding each side.
export const SESSIONS_FONT = '13px sans-serif';
export const SESSIONS_PADDING = 6;

// A table column as wide as the longest text of it (`longest`, drawn in `font`) with the cells'
// padding (`padding` pixels each side), so that a day, a time or a number in it stays on one line.
export function columnFor(name, longest, font, padding) {
  return h('col', { class: `column-${name}`, style: `width: ${textWidth(longest, font) + 2 * padding + 2}px` });
}
