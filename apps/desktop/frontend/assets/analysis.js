// The session's analysis panel: the cloud's summary and health analysis of the session, its alerts
// (each of which can be dismissed), a lap's summary, corner coaching against a reference lap and the
// driver inputs. The back end passes each request on to the cloud; the answers are shown as text and
// figures, a request that runs says so, and a refusal is the back end's sentence, with the way to
// sign in where that is what is missing.

import { accountState, signInSentence } from './account-gate.js';
import { accountLink } from './account-link.js';
import { get, post, segment } from './api.js';
import { command, whileShown } from './command.js';
import { askFirst, h, refusalNodes, select } from './dom.js';
import { lapTime } from './format.js';
import { readableParts } from './answer-text.js';
import { routeHash } from './route.js';

// The way to the Cloud screen, for a refusal that asks for a sign-in while the person is signed out
// or the sign-in expired; an empty place for another one, or while signed in.
export function signInHint(sentence) {
  const place = h('span', { class: 'sign-in-hint', dataset: { state: 'none' } });
  if (!/sign in|sign-in|signed in/i.test(sentence)) return place;
  place.dataset.state = 'asking';
  const shown = (status) => {
    const out = status?.auth_state === 'signed_out' || status?.auth_state === 'expired';
    if (out) place.replaceChildren(' ', h('a', { class: 'sign-in-link', href: routeHash('account') }, 'Sign in on the Cloud screen'));
    place.dataset.state = out ? 'shown' : 'none';
  };
  command('cloud_status').then(shown, () => shown(null));
  return place;
}

// The element of a readable part (answer-text.js).
export function readableElement(part) {
  if (!part) return h('p', { class: 'muted' }, 'The cloud answered with nothing to show.');
  if (part.kind === 'text') return h('p', {}, part.text);
  if (part.kind === 'list') return h('ul', {}, part.items.map((item) => h('li', {}, readableElement(item))));
  return h('dl', { class: 'facts' }, part.fields.map((f) => [h('dt', {}, f.label),
    h('dd', {}, f.part.kind === 'text' ? f.part.text : readableElement(f.part))]));
}

const lapChoice = (laps, props, chosen) => select(props, laps.map((l) => [l.id, `Lap ${l.lap_number} (${lapTime(l.lap_time_ms)})`]), chosen);

// The alerts of an answer: the list under a member that holds one, or the answer when it is a list.
function alertsOf(answer) {
  if (Array.isArray(answer)) return answer;
  for (const value of Object.values(answer ?? {})) if (Array.isArray(value)) return value;
  return [];
}

// The alerts dismissed from this window. The back end keeps the cloud's answers for a few minutes,
// so an alert dismissed here can come again in an answer from before its dismissal: it is shown
// dismissed all the same.
const dismissedHere = new Set();
const DISMISS_FLAGS = ['dismissed', 'suppressed', 'is_dismissed', 'is_suppressed'];

// Whether an alert is dismissed, by the cloud's flags or from this window.
export function isDismissed(alert, here = dismissedHere) {
  return here.has(alert?.id) || DISMISS_FLAGS.some((flag) => alert?.[flag] === true) || Boolean(alert?.dismissed_at);
}

// The alert as it reads once dismissed: each dismissal flag it carries says so.
export function asDismissed(alert) {
  const flags = Object.fromEntries(DISMISS_FLAGS.filter((flag) => flag in alert).map((flag) => [flag, true]));
  return { ...alert, ...flags };
}

// `account` is the sign-in's state (account-gate.js accountState): without a sign-in every request
// is off before it is asked, and the answer's room says why, with the way to the Cloud screen.
export function analysisPanel(detail, account) {
  const session = `/sessions/${segment(detail.id)}`;
  const root = h('section', { class: 'analysis', id: 'analysis', 'aria-label': 'Analysis' });
  const out = h('div', { class: 'analysis-answer', id: 'analysis-answer', 'aria-live': 'polite' });
  const laps = detail.laps ?? [];
  const [coached, best] = openingLaps(laps, detail.best_lap_id);
  const lap = lapChoice(laps, { id: 'analysis-lap', 'aria-label': 'Lap' }, coached);
  const reference = lapChoice(laps, { id: 'analysis-reference', 'aria-label': 'Reference lap' }, best);
  const suppressed = h('input', { type: 'checkbox', id: 'analysis-suppressed' });
  // Why the lap's requests are off, before the press: said under the lap's choices.
  const lapWhy = h('p', { class: 'why-off lap-why', id: 'analysis-lap-why' });

  // Runs one request; its answer, or its refusal, replaces what the panel showed.
  const ask = async (action, title, request, showAnswer = (answer) => readableElement(readableParts(answer))) => {
    const buttons = root.querySelectorAll('button');
    for (const b of buttons) b.disabled = true;
    out.dataset.state = 'running';
    out.dataset.action = action;
    out.replaceChildren(h('p', { class: 'muted running' }, `${title}: asking the cloud\u2026`));
    try {
      const answer = await request();
      out.replaceChildren(h('h3', {}, title), showAnswer(answer));
      out.dataset.state = 'answered';
    } catch (error) {
      // A session the cloud does not hold yet is sent from the Cloud screen: the refusal leads there.
      const toCloud = /synced to the cloud/.test(error.message) ? [' ', accountLink()] : [];
      out.replaceChildren(h('h3', {}, title), h('p', { class: 'notice error', role: 'alert' }, ...refusalNodes(error), ...toCloud,
        signInHint(error.message)));
      out.dataset.state = 'refused';
    } finally {
      for (const b of buttons) b.disabled = !signIn.signedIn;
      lapRule();
    }
  };

  const showAlerts = (answer) => {
    const alerts = alertsOf(answer);
    if (alerts.length === 0) return h('p', { class: 'empty' }, 'No alerts for this session.');
    return h('ul', { class: 'alerts', id: 'analysis-alerts' }, alerts.map((alert) => {
      const answerText = h('span', { class: 'answer', role: 'status' });
      if (isDismissed(alert)) {
        return h('li', { class: 'dismissed', dataset: { alert: alert?.id ?? '' } },
          readableElement(readableParts(asDismissed(alert))), h('span', { class: 'badge' }, 'Dismissed'), answerText);
      }
      // Dismissing asks first; the dismissed alert stays in its place.
      const dismiss = alert?.id ? askFirst({ label: 'Dismiss', question: 'Dismiss this alert?', yes: 'Dismiss it',
        props: { class: 'quiet dismiss' } }, async () => {
        answerText.className = 'answer';
        answerText.textContent = 'Dismissing\u2026';
        try {
          await post(`/anomalies/${segment(alert.id)}/dismiss`, {});
          dismissedHere.add(alert.id);
          item.classList.add('dismissed');
          shown.replaceWith(readableElement(readableParts(asDismissed(alert))));
          answerText.textContent = 'Dismissed';
          // The button's room stays, its width and its height, so that neither the answer beside it
          // nor the next alert moves.
          const button = dismiss.querySelector('button');
          dismiss.replaceWith(h('span', { class: 'ask-first', style: `display: inline-block; vertical-align: middle; `
            + `width: ${button.offsetWidth}px; height: ${button.offsetHeight}px` }));
        } catch (error) {
          answerText.className = 'answer error';
          answerText.replaceChildren(...refusalNodes(error), signInHint(error.message));
          dismiss.querySelector('.ask-question')?.remove();
        }
      }) : null;
      const shown = readableElement(readableParts(alert));
      const item = h('li', { dataset: { alert: alert?.id ?? '' } }, shown, dismiss, answerText);
      return item;
    }));
  };

  const button = (id, label, onclick) => h('button', { type: 'button', id, onclick }, label);
  root.append(...[h('h2', {}, 'Analysis'),
    h('div', { class: 'actions' },
      button('analysis-summary', 'Session summary', () => ask('summary', 'Session summary', () => post(`${session}/summary`))),
      button('analysis-health', 'Health analysis', () => ask('health', 'Health analysis', () => post(`${session}/health-analysis`))),
      button('analysis-alerts-show', 'Alerts', () => ask('alerts', 'Alerts',
        () => get(`${session}/anomalies`, suppressed.checked ? 'include_suppressed=true' : ''), showAlerts)),
      h('label', { class: 'check' }, suppressed, 'With dismissed ones')),
    laps.length ? h('div', { class: 'actions' }, h('label', {}, 'Lap', lap),
      button('analysis-lap-summary', 'Lap summary', () => ask('lap-summary', 'Lap summary', () => post(`/laps/${segment(lap.value)}/summary`))),
      h('label', {}, 'against', reference),
      button('analysis-coaching', 'Corner coaching', () => ask('coaching', 'Corner coaching',
        () => post(`/coaching/${segment(lap.value)}`, { reference_lap_id: reference.value })))) : null,
    laps.length ? lapWhy : null,
    out].filter(Boolean));
  // A lap the cloud holds no record of has neither a summary nor coaching, and a lap is not coached
  // against itself: the buttons are off, with why and what to do under them.
  const lapRule = () => {
    const summary = root.querySelector('#analysis-lap-summary');
    const coaching = root.querySelector('#analysis-coaching');
    if (!summary || !signIn.signedIn) return;
    const [summaryWhy, coachingWhy] = lapRefusals(laps, lap.value, reference.value);
    summary.disabled = summaryWhy !== '';
    coaching.disabled = coachingWhy !== '';
    const said = summaryWhy || coachingWhy;
    const toCloud = said && !laps.some((l) => l.in_cloud === true);
    lapWhy.replaceChildren(...(said ? [said, ...(toCloud ? [' ', accountLink()] : [])] : []));
    for (const [button, why] of [[summary, summaryWhy], [coaching, coachingWhy]]) {
      if (why) button.setAttribute('aria-describedby', 'analysis-lap-why');
      else button.removeAttribute('aria-describedby');
    }
  };
  lap.addEventListener('change', lapRule);
  reference.addEventListener('change', lapRule);
  // A sign-in that ends while the page is open (the status bar's word changes with it) turns every
  // request off at once, with the reason; a new one turns them on again.
  let signIn = { signedIn: true, expired: false };
  const follow = (now) => {
    if (now.signedIn === signIn.signedIn && now.expired === signIn.expired) return;
    signIn = now;
    for (const control of root.querySelectorAll('button, select, input')) {
      control.disabled = !now.signedIn;
      if (now.signedIn) control.removeAttribute('aria-describedby');
      else control.setAttribute('aria-describedby', 'analysis-answer');
    }
    if (now.signedIn) {
      out.replaceChildren();
      delete out.dataset.state;
      lapRule();
      return;
    }
    lapWhy.replaceChildren();
    out.replaceChildren(h('p', { class: 'why-off' }, ...signInWhy(now)));
    out.dataset.state = 'refused';
  };
  follow(account);
  lapRule();
  whileShown(root, 'cloud-status', () => accountState().then((now) => root.isConnected && follow(now)));
  return root;
}

// The laps the panel opens on: a lap to ask about and the lap to coach it against, the best (else
// the first) lap, so that the two differ wherever the session has two laps: the first racing lap
// other than the best, else the first other lap.
export function openingLaps(laps, bestId) {
  const best = laps.find((l) => l.id === bestId) ?? laps[0];
  const others = laps.filter((l) => l !== best);
  const coached = others.find((l) => l.lap_type === 'racing') ?? others[0] ?? best;
  return [coached?.id ?? '', best?.id ?? ''];
}

// Why a lap's summary and its coaching against the reference lap are off ('' for on): the cloud
// holds no record of the lap (none of the session's laps when the session is not in the cloud yet),
// or the reference is the lap itself or a lap the cloud has no record of.
export function lapRefusals(laps, lapId, referenceId) {
  const lap = laps.find((l) => l.id === lapId);
  const reference = laps.find((l) => l.id === referenceId);
  if (!lap) return ['', ''];
  if (!laps.some((l) => l.in_cloud === true)) {
    const why = 'Lap summary and Corner coaching need the session’s laps in the cloud, which holds none of them yet: '
      + 'sync the session from the Cloud screen.';
    return [why, why];
  }
  if (lap.in_cloud !== true) {
    const why = `The cloud has no record of lap ${lap.lap_number}: choose a lap that it holds.`;
    return [why, why];
  }
  if (reference === lap) return ['', 'A lap is not coached against itself: choose another lap to coach it against.'];
  if (reference && reference.in_cloud !== true) {
    return ['', `The cloud has no record of lap ${reference.lap_number} to coach against: choose another lap to coach it against.`];
  }
  return ['', ''];
}

// Why the requests are off, with the way to the Cloud screen: a sentence that names the Cloud
// screen itself leads there from those words, so that it says where to sign in once.
function signInWhy(account) {
  const sentence = signInSentence(account);
  const link = (words) => h('a', { class: 'sign-in-link', href: routeHash('account') }, words);
  const named = /Sign in[^.]* on the Cloud screen/.exec(sentence);
  if (!named) return [sentence, ' ', link('Sign in on the Cloud screen')];
  return [sentence.slice(0, named.index), link(named[0]), sentence.slice(named.index + named[0].length)];
}
