// A small way to build elements: h('button', {class: 'primary', onclick}, 'Import'). Text always goes
// in as text, never as markup.

import { dayPattern, dayText, parseDayText } from './format.js';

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

// A button whose action asks first, in its own place: `label` shows the question with the button
// `yes`, which runs `act`, and "Keep it", which puts the button back. A refusal of `act` shows its
// sentence there.
export function askFirst({ label, question, yes, props = {} }, act) {
  const place = h('span', { class: 'ask-first' });
  const offer = () => place.replaceChildren(h('button', { type: 'button', class: 'quiet', ...props, onclick: ask }, label));
  const ask = () => {
    const confirm = h('button', { type: 'button', class: 'danger', onclick: async () => {
      confirm.disabled = true;
      try {
        await act();
      } catch (error) {
        place.replaceChildren(notice(error));
      }
    } }, yes);
    place.replaceChildren(h('span', { class: 'question' }, question), ' ', confirm, ' ',
      h('button', { type: 'button', class: 'quiet', onclick: offer }, 'Keep it'));
    confirm.focus();
  };
  offer();
  return place;
}

// A day typed in the account's date format ("31/12/2024"), since the web view's own date field
// writes days in its own way; `readDay` gives the day as the back end stores it, or null (and
// marks the field) when what is typed is no day.
export function dayField(props, day) {
  return h('input', { type: 'text', inputmode: 'numeric', size: 10, placeholder: dayPattern(), ...props,
    value: day ? dayText(day) ?? '' : '' });
}

export function readDay(input) {
  const day = parseDayText(input.value);
  input.setCustomValidity(day || input.value.trim() === '' ? '' : `Type the day as ${dayPattern()}`);
  return day;
}
