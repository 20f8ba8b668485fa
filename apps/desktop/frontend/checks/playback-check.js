// The end-to-end driver of the session page's video. On the session ?session= with two recordings
// of it in the library (?generated=: a camera file of GPS fixes with a known offset, ?playable=: a
// camera clip the engine decodes): runs the alignment estimate of the first and uses it, types an
// offset, nudges it by a frame, sets the played part, confirms and unlinks; then aligns the clip with the
// second lap, moves the chart cursor and reads where the video went, plays it and reads where the
// cursor went; drags the chart while it plays; then plays it to its end and moves the cursor outside
// the clip and back inside; last, leaves the page and reads what the player it left holds.

import { get, segment } from '/assets/api.js';
import { doc, doubleClick, drive, frame, go, open, params, text, texts, until } from './driver.js';

const sessionId = params.get('session');
// The page's sentence for a file its player cannot play.
const UNPLAYABLE = 'This video file cannot be played here.';
const byId = (id) => doc().getElementById(id);

// Waits for the video panel to show a recording.
const shows = (recording) => until(`the video panel on ${recording}`, () => {
  const panel = byId('session-video');
  return panel?.dataset.state === 'ready' && panel.dataset.recording === recording ? panel : null;
});

async function choose(recording) {
  const picker = byId('video-recording');
  picker.value = recording;
  picker.dispatchEvent(new Event('change'));
  await shows(recording);
}

// Clicks a control that changes the alignment or the played part; the offset shown once the
// controls are drawn again from the back end's answer, or the back end's refusal as an error.
async function changed(id, asked = false) {
  const before = byId('video-offset');
  byId(id).click();
  if (asked) (await until(`the question of ${id}`, () => byId(id).closest('.ask-first')?.querySelector('button.danger'))).click();
  await until(`the answer to ${id}`, () => {
    const answer = byId('video-answer');
    if (answer?.classList.contains('error')) throw new Error(`${id}: ${answer.textContent}`);
    return byId('video-offset') !== before;
  });
  return Number(byId('video-offset').dataset.offset);
}

async function typeOffset(value) {
  byId('video-offset-input').value = String(value);
  return changed('video-offset-set');
}

// What the media element reports, for a wait that ran out.
const playerState = (player) => ({ readyState: player.readyState, networkState: player.networkState,
  error: player.error?.code ?? null, src: player.currentSrc, sentence: text(byId('video-time')) });

// The estimate of a recording as the page shows it once the back end has answered.
async function estimate(recording) {
  await choose(recording);
  byId('video-estimate-run').click();
  const shown = await until('the estimate', () => {
    const panel = byId('video-estimate');
    return ['done', 'failed'].includes(panel?.dataset.state) ? panel : null;
  }, 150000);
  return { state: shown.dataset.state, offset: Number(byId('video-estimate-offset')?.dataset.offset),
    sentences: texts('li', shown), notice: text(shown.querySelector('.notice')) };
}

// The player's sentence once it says what the player made of the file: it has a picture to show
// or has failed, which can come minutes after the file was put in on a busy machine (more than two
// minutes on two starved cores), and a file can read its header first and fail after. A failure is
// read once the page shows it, as a person sees it.
async function playerSentence() {
  const player = byId('session-player');
  await until('the player to show a picture or fail', () => player.error !== null || player.readyState >= 2, 150000)
    .catch((error) => { throw new Error(`${error.message}: ${JSON.stringify(playerState(player))}`); });
  await until('the sentence of the player\'s failure', () => player.error === null || text(byId('video-time')) === UNPLAYABLE, 30000);
  return text(byId('video-time'));
}

// The generated recording: the estimate, then the manual steps.
async function align(recording) {
  const report = { estimate: await estimate(recording) };
  report.used = { offset: await changed('video-estimate-use'), method: byId('video-method').dataset.method, methodText: text(byId('video-method')) };
  report.typed = { offset: await typeOffset(150), method: byId('video-method').dataset.method, methodText: text(byId('video-method')) };
  report.nudged = await changed('video-on-frame');
  byId('video-trim-start').value = '5';
  byId('video-trim-end').value = '500';
  await changed('video-trim-set');
  report.trim = [Number(byId('video-trim-start').value), Number(byId('video-trim-end').value)];
  await changed('video-confirm');
  report.confirmed = text(byId('video-confirmed'));
  report.picked = text(byId('video-recording').selectedOptions[0]);
  // A double click on Unlink asks and then keeps the alignment: its second click meets "Keep it".
  const focus = await doubleClick(byId('video-unlink'));
  report.unlinkDoubleClicked = { offset: text(byId('video-offset')), focus };
  await changed('video-unlink', true);
  report.unlinked = { offset: text(byId('video-offset')), picked: text(byId('video-recording').selectedOptions[0]) };
  return report;
}

// The x of the chart's cursor as its readout shows it; null without a cursor.
function cursorX() {
  const readout = byId('telemetry-chart').parentElement.querySelector('.readout').textContent;
  return readout ? parseFloat(readout) : null;
}

// Moves the mouse over the first chart to `share` of its width.
function pointAt(share) {
  const canvas = byId('telemetry-chart');
  const box = canvas.getBoundingClientRect();
  const { MouseEvent } = frame.contentWindow;
  canvas.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: box.left + box.width * share, clientY: box.top + box.height / 2 }));
}

// The clip: lined up so that its start is 2 s into lap 2, then the cursor and the player.
async function follow(recording) {
  const telemetry = await get(`/sessions/${segment(sessionId)}/telemetry`, 'roles=all');
  const lap = telemetry.laps.find((l) => l.lap_number === 2);
  const lapStart = telemetry.data[lap.start_index].elapsed_s;
  await choose(recording);
  const report = { lapStart, offset: await typeOffset(lapStart + 2) };
  const player = byId('session-player');
  await until('the clip loaded', () => player.readyState >= 2).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(playerState(player))}`);
  });

  // Along the chart until the cursor stands between 4 and 10 s into the lap (inside the clip).
  for (let share = 0.05; share < 1 && !(cursorX() >= 4 && cursorX() <= 10); share += 0.01) pointAt(share);
  report.cursorX = cursorX();
  await until('the seek', () => !player.seeking && Math.abs(player.currentTime - (report.cursorX - 2)) < 0.5, 30000).catch(() => null);
  report.seekedTo = player.currentTime;

  // The mouse leaves the chart, so that the playing clip moves the cursor (on the chart the cursor
  // stays with the mouse).
  const { MouseEvent } = frame.contentWindow;
  byId('telemetry-chart').dispatchEvent(new MouseEvent('mouseleave', { bubbles: true }));
  const from = player.currentTime;
  await player.play();
  await until('the clip playing on', () => player.currentTime > from + 1.5, 60000);
  player.pause();
  await until('the pause', () => player.paused);
  await new Promise((resolve) => requestAnimationFrame(resolve));
  report.playedTo = player.currentTime;
  report.cursorAfterPlay = cursorX();
  report.trackMarked = doc().querySelector('#gps-track .track-cursor')?.dataset.marked ?? null;
  return report;
}

const frames = async (count) => {
  for (let i = 0; i < count; i += 1) await new Promise((resolve) => requestAnimationFrame(resolve));
};

// While the clip plays, a drag on the chart outside the clip (zoomed in first, so that the drag
// moves the chart along) keeps the cursor under the mouse: at each step, the cursor's x and the
// x under the mouse in the range the chart is drawn over, and whether the clip still played.
async function dragWhilePlaying() {
  const player = byId('session-player');
  const canvas = byId('telemetry-chart');
  player.currentTime = 0.5;
  await player.play();
  await until('the clip playing', () => !player.paused && player.currentTime > 0.7, 30000);
  const box = canvas.getBoundingClientRect();
  const { MouseEvent, WheelEvent } = frame.contentWindow;
  const at = (share) => ({ bubbles: true, cancelable: true, clientX: box.left + box.width * share, clientY: box.top + box.height / 2 });
  for (let i = 0; i < 3; i += 1) canvas.dispatchEvent(new WheelEvent('wheel', { ...at(0.9), ctrlKey: true, deltaY: -100 }));
  await frames(2);
  canvas.dispatchEvent(new MouseEvent('mousedown', at(0.9)));
  const steps = [];
  for (const share of [0.88, 0.85, 0.8, 0.75, 0.7]) {
    // Where the move fell on the canvas, as the chart reads it (the engine takes whole pixels).
    const move = new MouseEvent('mousemove', at(share));
    canvas.dispatchEvent(move);
    await frames(8);
    const [x0, x1] = canvas.dataset.range.split(',').map(Number);
    const plotLeft = 62;
    const plotWidth = canvas.clientWidth - 62 - 16;
    steps.push({ share, cursor: cursorX(), underMouse: x0 + ((move.offsetX - plotLeft) / plotWidth) * (x1 - x0),
      playing: !player.paused, videoAt: player.currentTime });
  }
  canvas.dispatchEvent(new MouseEvent('mouseup', at(0.7)));
  canvas.dispatchEvent(new MouseEvent('mouseleave', at(0.7)));
  player.pause();
  await until('the pause', () => player.paused);
  canvas.dispatchEvent(new MouseEvent('dblclick', at(0.7)));
  await frames(2);
  return steps;
}

// After the clip has played to its end, the chart cursor stays where the mouse puts it: outside the
// clip the video stays at its end, inside it the video goes to the cursor's moment.
async function afterTheEnd() {
  const player = byId('session-player');
  player.currentTime = Math.max(0, player.duration - 0.3);
  // The page pauses the clip at the end of its played part, a little before the file's end: that
  // can come before the engine has said it plays, and then refuses the play's promise. How far it
  // played is read below.
  await player.play().catch(() => {});
  await until('the end of the clip', () => player.ended || player.paused, 30000);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 500));
  await settle();
  pointAt(0.9);
  const outside = cursorX();
  await settle();
  const report = { toEnd: player.duration - player.currentTime, outside, outsideLater: cursorX() };
  for (let share = 0.05; share < 1 && !(cursorX() >= 4 && cursorX() <= 10); share += 0.01) pointAt(share);
  report.inside = cursorX();
  await until('the seek', () => !player.seeking && Math.abs(player.currentTime - (report.inside - 2)) < 0.5, 30000).catch(() => null);
  await settle();
  report.insideLater = cursorX();
  report.videoAt = player.currentTime;
  return report;
}

// Left, the page lets its recording go: its player, off the page, is paused and reads its file no more.
async function leave() {
  const player = byId('session-player');
  await go('#/library');
  await until('the player let go', () => player.networkState === HTMLMediaElement.NETWORK_EMPTY, 10000).catch(() => null);
  return { paused: player.paused, networkState: player.networkState };
}

drive(async () => {
  await open(`#/session/${encodeURIComponent(sessionId)}?laps=2`);
  await until('the video panel', () => ['ready', 'empty', 'failed'].includes(byId('session-video')?.dataset.state));
  const result = { recordings: Array.from(byId('video-recording')?.options ?? [], (o) => o.value) };
  // ?step=estimate: only the estimate, left on the screen for the screenshot.
  if (params.get('step') === 'estimate') {
    result.estimate = await estimate(params.get('generated'));
    result.estimate.player = await playerSentence();
    byId('session-video').scrollIntoView();
    return result;
  }
  // A step that fails says which it was.
  const step = (name, run) => run().catch((error) => { throw new Error(`${name}: ${error?.message ?? error}`); });
  result.generated = await step('align', () => align(params.get('generated')));
  result.playable = await step('follow', () => follow(params.get('playable')));
  result.dragWhilePlaying = await step('drag while playing', dragWhilePlaying);
  result.afterTheEnd = await step('after the end', afterTheEnd);
  const map = await until('the alignment map', () => ['ready', 'refused'].includes(byId('alignment-map')?.dataset.state) && byId('alignment-map'));
  result.map = { state: map.dataset.state, caption: text(map.querySelector('figcaption')),
    points: Number(map.querySelector('svg')?.dataset.points ?? 0), startFinish: map.querySelectorAll('.start-finish').length };
  result.notices = texts('.notice');
  result.left = await step('leave', leave);
  // Back on the page for the screenshot, its video panel shown again.
  await go(`#/session/${encodeURIComponent(sessionId)}?laps=2`);
  await until('the video panel again', () => byId('session-video')?.dataset.state === 'ready');
  byId('telemetry').scrollIntoView();
  return result;
});
