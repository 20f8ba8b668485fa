// The end-to-end driver of the recordings pages: uses them as a person would and reports what they
// showed through window.__probeResult (driver.js hands it to the shell's probe).
//
//   ?step=import                   Import the card the test answers the picker with: its plan, the
//                                  progress each recording showed, the outcome, then the list.
//   ?step=detail&recording=<id>&other=<id>  Note the sessions the other recording's page offers,
//                                  then on the recording's page cut the missing frames and the
//                                  beginning's picture from the video.
//                                  The video is first played to its end, as a person may have done.
//   ?step=remove-move&recording=<id>  Remove that recording's video keeping its records, then move the
//                                  video folder to the folder the test answers the picker with.
//   ?step=replace&recording=<id>   Put that recording's files back from the card the test answers the
//                                  picker with.
//   ?step=sessions&recording=<id>&track=<text>&pilot=<text>  On the recording's page, the sessions its
//                                  panel offers before any search, then found by that pilot, by both,
//                                  by a pilot no session has, and by that track alone; then the
//                                  last session found is chosen and opened.

import { doc, drive, frame, go, open, params, place, sleep, text, texts, until } from './driver.js';

const FAILED = ['refused'];

// Every value of the element's data attribute `key` from now on, in the order shown.
function watch(element, key, selector = null) {
  const seen = [];
  const note = () => {
    const values = selector ? Array.from(element.querySelectorAll(selector), (e) => e.dataset[key]) : [element.dataset[key]];
    for (const value of values) if (value !== undefined && seen[seen.length - 1] !== value && !seen.includes(value)) seen.push(value);
  };
  new frame.contentWindow.MutationObserver(note).observe(element, { attributes: true, childList: true, subtree: true });
  return seen;
}

function list() {
  return Array.from(doc().querySelectorAll('#recordings-list tr[data-recording]'), (row) => ({
    id: row.dataset.recording, onDisk: text(row.querySelector('.on-disk')), href: row.querySelector('a').getAttribute('href'),
  }));
}

async function settled(panel, states) {
  await until(`the ${panel.id} panel`, () => states.includes(panel.dataset.state) || FAILED.includes(panel.dataset.state));
  if (FAILED.includes(panel.dataset.state)) throw new Error(`${panel.id}: ${text(panel.querySelector('.notice'))}`);
}

async function importStep() {
  await open('#/recordings');
  const panel = doc().getElementById('video-import');
  doc().getElementById('import-card').click();
  await settled(panel, ['planned']);
  const plan = Array.from(panel.querySelectorAll('tr[data-key]'), (row) => ({ key: row.dataset.key, files: text(row.cells[0]) }));
  const states = watch(panel, 'state');
  const phases = watch(panel, 'phase', 'li[data-phase]');
  doc().getElementById('start-import').click();
  await settled(panel, ['done']);
  const outcomes = Array.from(panel.querySelectorAll('.import-outcomes li'), (li) => ({
    key: li.dataset.key, outcome: li.dataset.outcome, files: text(li.querySelector('.file')), words: text(li.querySelector('.outcome')),
    href: li.querySelector('a')?.getAttribute('href') ?? null,
  }));
  await until('the list with the imported recordings', () => outcomes.every((o) => list().some((r) => o.href === r.href)));
  return { plan, states, phases, status: text(panel.querySelector('.import-status')), outcomes, list: list() };
}

async function detailStep() {
  // The other recording's page first: the sessions it may belong to.
  const other = await open(`#/recordings/${params.get('other')}`);
  const otherCandidates = Array.from(other.querySelectorAll('table.candidates a'), (a) => a.getAttribute('href'));
  const page = await go(`#/recordings/${params.get('recording')}`);
  const frames = doc().getElementById('video-frames');
  const pictures = doc().getElementById('video-pictures');
  await until('the frames and pictures', () => frames.dataset.state === 'ready' && pictures.dataset.state === 'ready');
  const before = Number(frames.dataset.cached);
  const played = await playToEnd(doc().getElementById('recording-video'));
  doc().getElementById('cut-frames').click();
  await until('the frames cut', () => Number(frames.dataset.cached) === 6 || frames.querySelector('.answer.error'));
  doc().getElementById('save-beginning').click();
  await until('the beginning picture', () => pictures.querySelector('figure[data-shown="true"] img') ||
    pictures.querySelector('.answer.error'));
  await until('the pictures and frames shown', () => Array.from(page.querySelectorAll('.stills img')).every((img) => img.complete));
  pictures.scrollIntoView();  // for the screenshot
  return {
    otherCandidates,
    played,
    title: text(page.querySelector('h1')),
    facts: Object.fromEntries(Array.from(page.querySelectorAll('#recording-facts dt'), (dt) => [text(dt), text(dt.nextElementSibling)])),
    chapters: page.querySelectorAll('tr[data-chapter]').length,
    framesBefore: before,
    framesAfter: Number(frames.dataset.cached),
    frameErrors: texts('.answer.error', frames),
    pictureErrors: texts('.answer.error', pictures),
    pictures: Array.from(pictures.querySelectorAll('figure'), (f) => f.dataset.shown),
    imagesDrawn: Array.from(page.querySelectorAll('.stills img'), (img) => img.naturalWidth > 0),
  };
}

// Plays the video from just before its end until it has ended; whether it ended.
async function playToEnd(video) {
  await until('the video\'s length', () => Number.isFinite(video.duration) && video.duration > 0, 20000);
  video.currentTime = Math.max(0, video.duration - 0.5);
  await video.play();
  await until('the end of the video', () => video.ended, 20000);
  return video.ended;
}

async function replaceStep() {
  // A window of a laptop's height, where the panel stands below the fold.
  frame.style.height = '520px';
  const page = await open(`#/recordings/${params.get('recording')}`);
  const panel = doc().getElementById('video-replace');
  // The person scrolls down to the panel and acts there; its answer stays in view after the page
  // is drawn again.
  panel.scrollIntoView({ block: 'center' });
  doc().getElementById('video-replace-folder').click();
  await until('the replace', () => doc().getElementById('video-replace')?.dataset.outcome
    || doc().querySelector('#video-replace .answer.error'), 60000);
  await sleep(1000);
  const shown = doc().getElementById('video-replace');
  const said = shown.querySelector('.answer').getBoundingClientRect();
  const view = doc().querySelector('main').getBoundingClientRect();
  const answerInView = said.top >= view.top && said.bottom <= view.bottom;
  shown.scrollIntoView();  // for the screenshot
  const fact = (name) => text(Array.from(doc().querySelectorAll('#recording-facts dt')).find((dt) => text(dt) === name)?.nextElementSibling);
  return { outcome: shown.dataset.outcome ?? null, answer: text(shown.querySelector('.answer')), pageShownAgain: shown !== panel, answerInView,
    onDisk: fact('On this computer'), player: Boolean(doc().getElementById('recording-video')), title: text(page.querySelector('h1')) };
}

async function removeAndMoveStep() {
  const page = await open(`#/recordings/${params.get('recording')}`);
  doc().getElementById('remove-video').click();
  doc().getElementById('confirm-remove').click();
  await until('the removal', () => page.dataset.removed === 'true' || page.querySelector('#video-removal .answer.error'));
  const removed = {
    errors: texts('#video-removal .answer.error', page),
    onDisk: text(Array.from(page.querySelectorAll('#recording-facts dt')).find((dt) => text(dt) === 'On this computer')?.nextElementSibling),
    player: text(doc().getElementById('video-player')),
  };

  await go('#/recordings');
  const folder = doc().getElementById('video-folder');
  await settled(folder, ['idle']);
  const before = text(doc().getElementById('video-dir'));
  doc().getElementById('move-videos').click();
  await settled(folder, ['planned']);
  const plan = text(folder.querySelector('.move-plan'));
  const states = watch(folder, 'state');
  const phases = watch(folder, 'phase');
  const shown = [];
  new frame.contentWindow.MutationObserver(() => {
    const status = text(folder.querySelector('.import-status'));
    if (status && !shown.includes(status)) shown.push(status);
  }).observe(folder, { childList: true, subtree: true });
  doc().getElementById('start-move').click();
  await settled(folder, ['moved']);
  await until('the list', () => doc().getElementById('recordings-list').dataset.state === 'ready');
  return { removed, move: { before, plan, states, phases, shown, after: text(doc().getElementById('video-dir')),
    message: text(folder.querySelector('.import-status')) }, list: list() };
}

// The session panel of a recording's page: where its controls stood at its first frame and once it
// had answered, and what it offers after each search.
async function sessionsStep() {
  await open('#/recordings');
  const controls = ['session-picker-track', 'session-picker-pilot', 'session-picker-choice', 'session-picker-open'];
  const places = () => Object.fromEntries(controls.map((id) => [id, place(doc().getElementById(id))]));
  let first = null;
  const firstFrame = new frame.contentWindow.MutationObserver(() => {
    if (!first && doc().getElementById('session-picker-open')) first = places();
  });
  firstFrame.observe(doc(), { childList: true, subtree: true });
  await go(`#/recordings/${params.get('recording')}`);
  const panel = doc().getElementById('session-picker');
  await until('the sessions of the panel', () => panel.dataset.state === 'ready' || panel.dataset.state === 'refused');
  firstFrame.disconnect();
  const offered = () => {
    const open = doc().getElementById('session-picker-open');
    return { state: panel.dataset.state, answer: text(doc().getElementById('session-picker-answer')),
      options: Array.from(doc().getElementById('session-picker-choice').options, (o) => ({ id: o.value, words: text(o) })),
      open: { disabled: open.disabled, why: open.title } };
  };
  const search = async (track, pilot) => {
    const drawn = Number(panel.dataset.drawn);
    for (const [id, value] of [['session-picker-track', track], ['session-picker-pilot', pilot]]) {
      const field = doc().getElementById(id);
      field.value = value;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    }
    await until(`the sessions of "${track}" and "${pilot}"`, () => Number(panel.dataset.drawn) > drawn && panel.dataset.state !== 'loading');
    return offered();
  };
  const result = { firstFrame: first, settled: places(), unsearched: offered() };
  result.byPilot = await search('', params.get('pilot'));
  result.byBoth = await search(params.get('track'), params.get('pilot'));
  result.byNone = await search(params.get('track'), 'no such pilot');
  result.byTrack = await search(params.get('track'), '');
  // The last session offered is chosen, and opened.
  const choice = doc().getElementById('session-picker-choice');
  choice.value = choice.options[choice.options.length - 1].value;
  choice.dispatchEvent(new Event('change'));
  result.chosenTitle = choice.title;
  const page = doc().querySelector('.page');
  doc().getElementById('session-picker-open').click();
  await until('the session opened', () => doc().querySelector('.page') !== page);
  result.opened = frame.contentWindow.location.hash;
  return result;
}

const steps = { sessions: sessionsStep, import: importStep, detail: detailStep, 'remove-move': removeAndMoveStep, replace: replaceStep };
drive(() => steps[params.get('step')]());
