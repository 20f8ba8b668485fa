// The session's measured weather: the library's copy, fetched or fetched again through the cloud,
// and corrected by the driver. Refusals are the back end's sentences; where a sign-in is what is
// missing, the way to the Cloud screen is beside them.

import { get, patch, post, segment } from './api.js';
import { askFirst, h, offUntilAnswered, refusalNodes, select } from './dom.js';
import { facts } from './facts.js';
import { word } from './format.js';
import { correctedByHand, WEATHER_CORRECTIONS, weatherCorrection, weatherRows } from './weather-words.js';
import { signInHint } from './analysis.js';

export function weatherPanel(sessionId) {
  const root = h('section', { class: 'weather', id: 'session-weather', 'aria-label': 'Weather', dataset: { state: 'loading' } });
  const path = `/sessions/${segment(sessionId)}`;
  const answer = h('p', { class: 'answer', role: 'status', id: 'weather-answer' });
  let shown = null;

  const show = (weather, state) => {
    shown = weather;
    root.dataset.state = state;
    // A fetch puts the service's figures over a correction typed here: it asks first.
    const fetchButton = (id, label, running, request) => (correctedByHand(weather)
      ? askFirst({ label, question: 'Replace your correction with the weather service\u2019s figures?', yes: 'Replace it',
        props: { id, class: '' } }, () => act(running, request))
      : offUntilAnswered(h('button', { type: 'button', id }, label), () => act(running, request)));
    const buttons = h('div', { class: 'actions' },
      fetchButton('weather-fetch', 'Fetch weather', 'Fetching the weather\u2026', () => post(`${path}/fetch-weather`)),
      weather ? fetchButton('weather-retry', 'Fetch again', 'Fetching the weather again\u2026', () => post(`${path}/retry-weather`)) : null,
      weather ? h('button', { type: 'button', id: 'weather-correct', onclick: () => { form.hidden = !form.hidden; } }, 'Correct') : null);
    const form = correctionForm(weather ?? {}, (body) => act('Saving\u2026', () => patch(`${path}/weather`, body)));
    // The buttons and their answer stand at the top of the box, in view, and the figures scroll below them.
    root.replaceChildren(h('h2', {}, 'Weather'), buttons, answer, form,
      weather ? facts(weatherRows(weather)) : h('p', { class: 'empty', id: 'weather-none' }, 'No measured weather for this session yet.'));
  };

  // Runs a request of the cloud; its weather is shown, or its refusal beside the buttons.
  const act = async (running, request) => {
    for (const button of root.querySelectorAll('button')) button.disabled = true;
    answer.className = 'answer';
    answer.replaceChildren(running);
    try {
      const weather = await request();
      show(weather ?? shown, 'ready');
      answer.replaceChildren(weather ? 'Saved' : 'The cloud has no weather for this session yet.');
    } catch (error) {
      answer.className = 'answer error';
      answer.replaceChildren(...refusalNodes(error), signInHint(error.message));
      for (const button of root.querySelectorAll('button')) button.disabled = false;
    }
  };

  root.append(h('h2', {}, 'Weather'));
  get(`${path}/weather`).then((weather) => show(weather, 'ready'), (error) => {
    root.dataset.state = 'refused';
    // Not synced yet, or not signed in: said in the back end's words, as a fact of the session.
    root.replaceChildren(h('h2', {}, 'Weather'), h('p', { class: 'empty', id: 'weather-none' }, error.message));
  });
  return root;
}

// The fields a driver corrects, filled with what is shown; only what is filled in is sent.
function correctionForm(weather, send) {
  const inputs = Object.fromEntries(WEATHER_CORRECTIONS.map((field) => [field.key, field.type === 'choice'
    ? select({ name: field.key, 'aria-label': field.label }, [['', '\u2014'], ...field.choices.map((c) => [c, word(c)])], weather[field.key] ?? '')
    : h('input', { type: 'number', step: 'any', name: field.key, value: weather[field.key] ?? '', 'aria-label': field.label })]));
  const problem = h('span', { class: 'answer error' });
  return h('form', { class: 'weather-form', id: 'weather-form', hidden: true, onsubmit: (e) => {
    e.preventDefault();
    problem.textContent = '';
    try {
      const body = weatherCorrection(Object.fromEntries(Object.entries(inputs).map(([k, input]) => [k, input.value])));
      if (body) send(body);
      else problem.textContent = 'Fill in what to correct.';
    } catch (error) {
      problem.textContent = error.message;
    }
  } }, WEATHER_CORRECTIONS.map((field) => h('label', {}, field.label, inputs[field.key])),
  h('button', { type: 'submit' }, 'Save correction'), problem);
}
