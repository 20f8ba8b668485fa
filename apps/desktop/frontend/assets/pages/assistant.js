// The assistant: a conversation with the cloud account's assistant, its answer shown piece by piece
// as it streams in, with a stop while it runs. The conversation lives on this page only; a session
// page's link may pass its session (and lap) along as what the questions are about.

import { Channel, invoke } from '../bridge.js';
import { refusalParts } from '../account-link.js';
import { answerPiece, chatFailureText, EventStreamReader } from '../chat-stream.js';
import { accountState, offUnless, signInSentence } from '../account-gate.js';
import { whileShown } from '../command.js';
import { h, offUntilTyped } from '../dom.js';

export async function render(root, route) {
  const context = pageContext(route.params);
  const turns = h('ol', { class: 'chat-turns', id: 'chat-turns', 'aria-live': 'polite' });
  const question = h('textarea', { id: 'chat-question', rows: 3, required: true, 'aria-label': 'Your question',
    placeholder: 'Ask about your sessions, laps and tracks' });
  const ask = h('button', { type: 'submit', class: 'primary', id: 'chat-ask' }, 'Ask');
  const stop = h('button', { type: 'button', id: 'chat-stop', hidden: true }, 'Stop');
  const chat = { messages: [], turns, context, running: null };
  let signedOut = false;
  const typed = offUntilTyped(ask, [question], 'Type a question first.', () => signedOut || Boolean(chat.running));
  stop.addEventListener('click', () => {
    if (chat.running) invoke('assistant_chat_cancel', { requestId: chat.running }).catch(() => {});
  });
  const form = h('form', { class: 'chat-form', id: 'chat-form', onsubmit: async (e) => {
    e.preventDefault();
    const text = question.value.trim();
    if (!text || chat.running) return;
    question.value = '';
    ask.disabled = true;
    stop.hidden = false;
    try {
      await converse(chat, text);
    } finally {
      typed.rule();
      stop.hidden = true;
    }
  } }, question, h('div', { class: 'actions' }, ask, stop));
  // The assistant is the account's: without a sign-in the question and Ask are off before anything
  // is typed, the reason beside them; a sign-in that ends or comes while the page is open says so.
  let why = h('span');
  const gate = (account) => {
    question.disabled = false;
    signedOut = !account.signedIn;
    typed.rule();
    const now = offUnless(account.signedIn, signInSentence(account), [question, ask]);
    why.replaceWith(now);
    why = now;
  };
  form.querySelector('.actions').append(why, typed.why);
  gate(await accountState());
  whileShown(root, 'cloud-status', () => accountState().then((account) => root.isConnected && gate(account)));
  root.append(...[h('header', { class: 'page-head' }, h('h1', {}, 'Assistant'),
    h('div', { class: 'actions' }, h('button', { type: 'button', class: 'quiet', onclick: () => {
      if (chat.running) return;
      chat.messages = [];
      turns.replaceChildren();
    } }, 'New conversation'))),
  context ? h('p', { class: 'muted', id: 'chat-context' }, 'Questions are about the session this page was opened from.') : null,
  turns, form].filter(Boolean));
}

// What the questions are about, from the address: "#/assistant?session=<id>&lap=<n>".
function pageContext(params) {
  if (!params.session) return null;
  return { session_id: params.session, lap_id: params.lap ?? null };
}

// One question and its streamed answer. The answer joins the conversation only when it came whole:
// a stopped chat gets no end mark, a failed one an error first.
async function converse(chat, text) {
  const requestId = crypto.randomUUID();
  const said = h('p', { class: 'chat-text' });
  const turn = h('li', { class: 'chat-turn assistant', dataset: { state: 'streaming' } }, said);
  chat.turns.append(h('li', { class: 'chat-turn person' }, h('p', { class: 'chat-text' }, text)), turn);
  const messages = [...chat.messages, { role: 'user', content: text }];
  const reader = new EventStreamReader();
  let answer = '';
  let failure = null;
  let ended = false;
  const add = (events) => {
    for (const data of events) answer += answerPiece(data);
    said.textContent = answer;
  };
  const onEvent = new Channel((message) => {
    if (message.kind === 'bytes') add(reader.push(message.data));
    else if (message.kind === 'error') failure = chatFailureText(message.code, message.message);
    else if (message.kind === 'end') ended = true;
  });
  chat.running = requestId;
  try {
    await invoke('assistant_chat', { requestId, messages, context: chat.context, onEvent });
  } catch (error) {
    failure = String(error);
  } finally {
    chat.running = null;
  }
  if (failure) {
    turn.dataset.state = 'failed';
    turn.append(h('p', { class: 'notice error', role: 'alert' }, ...refusalParts(failure)));
  } else if (!ended) {
    turn.dataset.state = 'stopped';
    turn.append(h('p', { class: 'muted' }, 'Stopped.'));
  } else {
    turn.dataset.state = 'done';
    chat.messages = [...messages, { role: 'assistant', content: answer }];
  }
}
