// The recordings: importing a camera card (the plan, the run with its progress and Stop, the
// outcome per recording), the library's recordings, moving the video folder, and one recording's
// page with its chapters, sessions, start/finish pictures and frames, and its removal.

import { invoke, listen, mediaUrl } from '../bridge.js';
import { api } from '../api.js';
import { answerOrNotice, h, notice, offUntilAnswered, refusalNodes, titleFollowsChoice } from '../dom.js';
import { bytes, count, duration, figure, sessionWhen } from '../format.js';
import { fileName, pageSummary } from '../listing.js';
import { routeHash } from '../route.js';
import { chapterAt, mediaPath, methodWords, offsetWords } from '../video-sync.js';
import {
  cameraText, frameTimes, importProgressText, importTally, moveEndText, movePlanText, moveProgressText, outcomeWords,
  knownModel, planSpace, recordedWhen, recordingSize, recordingStart, recordingTitle, unknownCamerasLabel,
} from '../video-library.js';

export async function render(root, route) {
  if (route.id) {
    await showRecording(root, route.id);
    return;
  }
  const importPanel = h('section', { class: 'video-import', id: 'video-import', 'aria-label': 'Import from a camera card' });
  const list = h('section', { class: 'recordings-list', id: 'recordings-list', 'aria-label': 'Recordings' });
  const folder = h('section', { class: 'video-folder', id: 'video-folder', 'aria-label': 'Video folder' });
  const pickFolder = h('button', { type: 'button', id: 'import-card', class: 'primary',
    onclick: () => pickAndPlan('pick_video_folder') }, 'Import a card folder\u2026');
  const pickFiles = h('button', { type: 'button', id: 'import-video-files',
    onclick: () => pickAndPlan('pick_video_files') }, 'Import video files\u2026');
  root.append(h('header', { class: 'page-head' }, h('h1', {}, 'Recordings'), h('div', { class: 'actions' }, pickFiles, pickFolder)),
    importPanel, list, folder);
  card.view = { panel: importPanel, buttons: [pickFolder, pickFiles], refresh: () => showList(list) };
  showImport();
  // The folder stands under the list: it is shown once the list is drawn, so that it does not move
  // down under the pointer when the recordings come.
  folder.hidden = true;
  await Promise.all([showList(list), showFolder(folder)]);
  folder.hidden = false;
}

// ---- The import of a camera card ----------------------------------------------------------------

// The import at hand: the chosen card paths, the back end's plan, the sessions chosen for each
// recording, each recording's last progress event, and the outcome. It goes on while another page
// is shown, and this page shows it again on return.
const card = { paths: [], plan: null, links: {}, driver: '', progress: new Map(), results: null, state: 'idle',
  message: null, stopping: false, view: null, room: 0 };

async function pickAndPlan(picker) {
  Object.assign(card, { paths: [], plan: null, links: {}, driver: '', progress: new Map(), results: null,
    state: 'choosing', message: null, fromCard: picker === 'pick_video_folder', room: 0 });
  showImport();
  try {
    const picked = await invoke(picker);
    card.paths = (Array.isArray(picked) ? picked : [picked]).filter(Boolean);
    if (!card.paths.length) {
      Object.assign(card, { state: 'idle', message: 'Nothing chosen.' });
    } else {
      card.plan = await invoke('plan_video_import', { pathsIn: card.paths });
      for (const recording of card.plan.recordings) {
        card.links[recording.key] = recording.candidates.filter((c) => c.overlap_s > 0).map((c) => c.id);
      }
      card.state = 'planned';
    }
  } catch (error) {
    Object.assign(card, { state: 'refused', message: String(error) });
  }
  showImport();
}

async function runImport() {
  Object.assign(card, { state: 'importing', progress: new Map(), results: null, message: null, stopping: false });
  // The run and its outcome are shorter than the plan: the panel keeps the plan's height until the
  // next card is chosen, so that nothing below it (the video folder's button) rises to where
  // "Import" was pressed.
  const { panel } = card.view ?? {};
  if (panel?.isConnected) card.room = panel.offsetHeight;
  showImport();
  const unlisten = listen('video-import-progress', ({ payload }) => {
    card.progress.set(payload.key, payload);
    showProgress(payload.key);
  });
  try {
    card.results = await invoke('import_video', { pathsIn: card.paths, driverName: card.driver.trim() || null,
      links: card.links });
    card.state = 'done';
  } catch (error) {
    Object.assign(card, { state: 'refused', message: String(error) });
  } finally {
    unlisten();
  }
  showImport();
  if (card.view?.panel.isConnected) await card.view.refresh();
}

async function stopImport() {
  card.stopping = true;
  showImport();
  await invoke('cancel_video_import').catch((error) => { card.message = String(error); });
}

// The panel of the import in the state it is in.
function showImport() {
  if (!card.view?.panel.isConnected) return;  // shown when the page is next opened
  const { panel, buttons } = card.view;
  for (const button of buttons) button.disabled = ['choosing', 'importing'].includes(card.state);
  const parts = {
    idle: () => (card.message ? [h('p', { class: 'import-status', role: 'status' }, card.message)] : []),
    choosing: () => [h('p', { class: 'import-status', role: 'status' }, 'Choosing the card\u2026')],
    refused: () => [notice(card.message)],
    planned: planView,
    importing: progressView,
    done: outcomeView,
  }[card.state];
  panel.replaceChildren(...parts().filter(Boolean));
  panel.style.minHeight = card.room ? `${card.room}px` : '';
  panel.dataset.state = card.state;
}

const plannedName = (recording) => recording.file_names.join(', ');

// The plan: each recording found with the sessions it may belong to, the files left out, the
// space the copy needs, then Import and Cancel.
function planView() {
  const { plan } = card;
  const start = offUntilAnswered(h('button', { type: 'button', id: 'start-import', class: 'primary', disabled: !plan.recordings.length },
    'Import'), runImport);
  const cancel = h('button', { type: 'button', onclick: () => { Object.assign(card, { state: 'idle', plan: null }); showImport(); } },
    'Cancel');
  return [
    h('h2', {}, `${card.fromCard ? 'Found on the card' : 'In the picked files'}: ${count(plan.recordings.length, 'recording')}`),
    plan.recordings.length ? h('table', { class: 'planned' },
      h('thead', {}, h('tr', {}, ['Files', 'Camera', 'Recorded', 'Length', 'Size', 'State', 'Link to sessions']
        .map((t) => h('th', { scope: 'col' }, t)))),
      h('tbody', {}, plan.recordings.map(plannedRow))) : h('p', { class: 'empty' }, 'No camera recordings were found.'),
    plan.skipped.length ? h('ul', { class: 'skipped', 'aria-label': 'Left out' }, plan.skipped.map((s) =>
      h('li', {}, h('span', { class: 'file' }, fileName(s.path)), ' \u2014 ', s.reason))) : null,
    plan.unknown_cameras.length ? h('label', { class: 'driver-field' },
      unknownCamerasLabel(plan.unknown_cameras, plan.recordings),
      h('input', { type: 'text', id: 'import-driver', value: card.driver, oninput: (e) => { card.driver = e.target.value; } }))
      : null,
    plan.breaches_floor ? notice(planSpace(plan), 'info') : h('p', { class: 'muted' }, planSpace(plan)),
    h('div', { class: 'actions' }, cancel, start),
  ];
}

// A session that a recording may show, named as the library names it: its track's name and its start.
const candidateName = (c) => `${c.track_name || c.track_short_name}, ${sessionWhen(c.session_date, c.session_time)}`;

// The same name with its start kept on one line.
const candidateNodes = (c) => [`${c.track_name || c.track_short_name}, `, h('span', { class: 'when' }, sessionWhen(c.session_date, c.session_time))];

// A recording's camera in a table's Camera column: its model, or that it is not known.
const cameraColumn = (recording) => knownModel(recording.camera_model) ?? 'Unknown model';

function plannedRow(recording) {
  const state = recording.held ? 'Already in the library'
    : recording.probably_here ? 'Probably in the library' : recording.complete ? 'New' : 'Chapters missing';
  const candidates = recording.candidates.map((c) => h('label', { class: 'check' },
    h('input', { type: 'checkbox', dataset: { session: c.id }, checked: card.links[recording.key].includes(c.id), onchange: (e) => {
      const chosen = card.links[recording.key].filter((id) => id !== c.id);
      card.links[recording.key] = e.target.checked ? [...chosen, c.id] : chosen;
    } }), candidateNodes(c)));
  return h('tr', { dataset: { key: recording.key } },
    h('td', {}, plannedName(recording)),
    h('td', {}, cameraColumn(recording)),
    h('td', {}, recordedWhen(recording.recorded_at)),
    h('td', { class: 'num' }, duration(recording.duration_s)),
    h('td', { class: 'num' }, bytes(recording.size_bytes)),
    h('td', {}, state),
    h('td', {}, candidates.length ? candidates : h('span', { class: 'muted' }, 'None found')));
}

// The run: each recording's progress, and Stop.
function progressView() {
  const stop = h('button', { type: 'button', id: 'stop-import', disabled: card.stopping,
    onclick: stopImport }, card.stopping ? 'Stopping\u2026' : 'Stop');
  return [
    h('div', { class: 'import-progress' }, h('p', { class: 'import-status', role: 'status' }, 'Importing\u2026'), stop),
    h('ol', { class: 'import-runs' }, card.plan.recordings.map(progressRow)),
  ];
}

function progressRow(recording) {
  const progress = card.progress.get(recording.key);
  return h('li', { dataset: { key: recording.key, phase: progress?.phase ?? 'waiting' } },
    h('span', { class: 'file' }, plannedName(recording)), ' ',
    h('progress', { max: progress?.bytes_total || 1, value: progress?.bytes_done ?? 0 }), ' ',
    h('span', { class: 'phase' }, importProgressText(progress)));
}

// One recording's progress, in place, so that the Stop button stays under the pointer.
function showProgress(key) {
  const recording = card.plan.recordings.find((r) => r.key === key);
  const row = card.view?.panel.isConnected ? card.view.panel.querySelector(`li[data-key="${CSS.escape(key)}"]`) : null;
  if (recording && row) row.replaceWith(progressRow(recording));
}

// The outcome per recording, with the recording's page and the sessions it was linked to.
function outcomeView() {
  const byKey = new Map(card.plan.recordings.map((r) => [r.key, r]));
  return [
    h('p', { class: 'import-status', role: 'status' }, importTally(card.results)),
    h('ul', { class: 'import-outcomes' }, card.results.map((result) => {
      const recording = byKey.get(result.key);
      return h('li', { dataset: { key: result.key, outcome: result.outcome } },
        h('span', { class: 'file' }, recording ? plannedName(recording) : result.key), ' \u2014 ',
        h('span', { class: 'outcome' }, outcomeWords(result.outcome)),
        result.error ? [' ', h('span', { class: 'sentence' }, result.error)] : null,
        result.recording_id ? [' ', h('a', { href: routeHash('recordings', result.recording_id) }, 'Open the recording')] : null,
        result.linked_session_ids.length ? [' \u00b7 linked to ', result.linked_session_ids.map((id, i) => {
          const session = recording?.candidates.find((c) => c.id === id);
          return [i ? ', ' : '', h('a', { href: routeHash('session', id) }, session ? candidateName(session) : 'the session')];
        })] : null);
    })),
  ];
}

// ---- The recordings of the library ------------------------------------------------------------

async function showList(root) {
  root.dataset.state = 'loading';
  const recordings = await answerOrNotice(root, () => invoke('list_recordings_cmd'), h('h2', {}, 'In the library'));
  if (recordings === undefined) {
    root.dataset.state = 'refused';
    return;
  }
  root.replaceChildren(h('h2', {}, 'In the library'), recordings.length ? h('table', { class: 'recordings' },
    h('thead', {}, h('tr', {}, ['Recorded', 'Camera', 'Length and size', 'On this computer', 'Sessions']
      .map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, recordings.map(recordingRow))) : h('p', { class: 'empty' }, 'No recordings yet.'));
  root.dataset.state = 'ready';
}

function recordingRow(recording) {
  return h('tr', { dataset: { recording: recording.id } },
    h('td', { class: 'when' }, h('a', { href: routeHash('recordings', recording.id) }, recordingStart(recording) || 'time unknown')),
    h('td', {}, cameraColumn(recording)),
    h('td', {}, recordingSize(recording)),
    h('td', { class: 'on-disk' }, recording.on_disk ? 'Yes' : 'No'),
    h('td', {}, sessionLinks(recording.linked_sessions)));
}

function sessionLinks(sessions) {
  return sessions.map((s, i) => [i ? ', ' : '', h('a', { href: routeHash('session', s.session_id) },
    candidateNodes(s))]);
}

// ---- Moving the video folder ------------------------------------------------------------------

// The move at hand: the picked folder, its plan, the last progress event and how it ended. Like an
// import it goes on while another page is shown.
const move = { path: null, plan: null, progress: null, state: 'idle', message: null, stopping: false, root: null };

async function showFolder(root) {
  move.root = root;
  const info = await answerOrNotice(root, () => invoke('library_info'), h('h2', {}, 'Video folder'));
  if (info === undefined) return;
  move.info = info;
  // A move started before this page was opened (from another window, or before a reload) is
  // followed from its next progress event.
  if (move.state !== 'moving' && await invoke('video_move_running').catch(() => false)) {
    Object.assign(move, { state: 'moving', plan: null, progress: null, message: null });
    followMove();
  }
  showMove();
}

function followMove() {
  const unlisten = listen('video-move-progress', ({ payload }) => {
    move.progress = payload;
    if (payload.phase !== 'finished') {
      showMoveProgress();
      return;
    }
    unlisten();
    // A move this page started ends with its command's answer; one it only followed, here.
    if (!move.path) {
      Object.assign(move, { state: payload.error ? 'refused' : 'moved', message: moveEndText(payload) });
      if (payload.result) move.info = { ...move.info, video_dir: payload.result.video_dir, video_reachable: true };
    }
    showMove();
  });
  return unlisten;
}

async function pickMoveTarget() {
  Object.assign(move, { state: 'choosing', plan: null, message: null, progress: null });
  showMove();
  try {
    move.path = await invoke('pick_folder');
    if (!move.path) {
      move.state = 'idle';
    } else {
      move.plan = await invoke('plan_video_move', { path: move.path });
      move.state = 'planned';
    }
  } catch (error) {
    Object.assign(move, { state: 'refused', message: String(error) });
  }
  showMove();
}

async function runMove() {
  Object.assign(move, { state: 'moving', progress: null, message: null, stopping: false });
  showMove();
  const unlisten = followMove();
  try {
    const outcome = await invoke('set_video_dir', { path: move.path });
    move.info = outcome.info;
    Object.assign(move, { state: 'moved', message: moveEndText({ result: { ...outcome, video_dir: outcome.info.video_dir } }) });
  } catch (error) {
    Object.assign(move, { state: 'refused', message: String(error) });
  } finally {
    unlisten();
    move.path = null;
  }
  showMove();
}

// Where the running move stands, in place, so that the Stop button stays under the pointer.
function showMoveProgress() {
  const root = move.root;
  const status = root?.isConnected && root.dataset.state === 'moving' ? root.querySelector('.import-status') : null;
  if (!status) {
    showMove();
    return;
  }
  const bar = root.querySelector('progress');
  status.textContent = moveProgressText(move.progress);
  bar.max = move.progress.bytes_total || 1;
  bar.value = move.progress.bytes_done;
  root.dataset.phase = move.progress.phase;
}

function showMove() {
  const root = move.root;
  if (!root?.isConnected || !move.info) return;
  const { info } = move;
  const pick = h('button', { type: 'button', id: 'move-videos', disabled: ['choosing', 'moving'].includes(move.state),
    onclick: pickMoveTarget }, 'Move the video folder\u2026');
  const parts = [
    h('div', { class: 'section-head' }, h('h2', {}, 'Video folder'), pick),
    h('p', { class: 'video-dir' }, h('span', { id: 'video-dir' }, info.video_dir),
      info.video_reachable ? '' : ' (cannot be reached)'),
  ];
  if (move.state === 'planned') {
    const start = h('button', { type: 'button', id: 'start-move', class: 'primary', onclick: runMove },
      move.plan.kind === 'move' ? 'Move' : 'Use this folder');
    parts.push(h('p', { class: 'move-plan' }, movePlanText(move.plan)), h('div', { class: 'actions' },
      h('button', { type: 'button', onclick: () => { move.state = 'idle'; showMove(); } }, 'Cancel'),
      move.plan.kind === 'same' ? null : start));
  } else if (move.state === 'moving') {
    const p = move.progress;
    const stop = h('button', { type: 'button', id: 'stop-move', disabled: move.stopping, onclick: () => {
      move.stopping = true;
      showMove();
      invoke('cancel_video_move').catch(() => {});
    } }, move.stopping ? 'Stopping\u2026' : 'Stop');
    parts.push(h('div', { class: 'import-progress' },
      h('p', { class: 'import-status', role: 'status' }, p ? moveProgressText(p) : 'Moving the videos\u2026'),
      h('progress', { max: p?.bytes_total || 1, value: p?.bytes_done ?? 0 }), stop));
  } else if (move.state === 'refused') {
    parts.push(notice(move.message));
  } else if (move.message) {
    parts.push(h('p', { class: 'import-status', role: 'status' }, move.message));
  }
  root.replaceChildren(...parts);
  root.dataset.state = move.state;
  if (move.progress) root.dataset.phase = move.progress.phase;
}

// ---- One recording ------------------------------------------------------------------------------

// How many frames the recording's page shows along its played part.
const FRAME_COUNT = 6;
// The widest still cut for a picture or a frame (a picture is stored up to 1 MiB).
const STILL_WIDTH = 1280;

async function showRecording(root, id) {
  const head = (title) => h('header', { class: 'page-head' },
    h('div', {}, h('a', { href: routeHash('recordings'), class: 'back' }, '\u2190 Recordings'), h('h1', {}, title)));
  const detail = await answerOrNotice(root, () => invoke('recording_detail', { recordingId: id }), head('Recording'));
  if (detail === undefined) return;
  const player = videoPlayer(detail);
  const pictures = h('section', { class: 'video-pictures', id: 'video-pictures', 'aria-label': 'Start and finish pictures' });
  const frames = h('section', { class: 'video-frames', id: 'video-frames', 'aria-label': 'Frames' });
  const refreshPictures = () => showPictures(pictures, detail, player);
  root.append(
    head(recordingTitle(detail.recording)),
    recordingFacts(detail),
    chaptersTable(detail.chapters),
    player ? h('section', { class: 'player', id: 'video-player', 'aria-label': 'Video' }, player.video)
      : h('p', { class: 'muted', id: 'video-player' }, 'The video files are not on this computer.'),
    replacePanel(detail, root),
    sessionsPanel(detail),
    sessionPicker(detail),
    pictures,
    frames,
    removalPanel(detail, root));
  await Promise.all([refreshPictures(), showFrames(frames, detail, player)]);
}

function recordingFacts({ recording, frame_rate: frameRate, trim_start_s: from, trim_end_s: to, driver_name: driver }) {
  const item = (label, value) => [h('dt', {}, label), h('dd', {}, value || '\u2014')];
  return h('dl', { class: 'facts', id: 'recording-facts' },
    item('Camera', cameraText(recording.camera_model, recording.camera_serial)),
    item('Recorded', recordingStart(recording)),
    item('Length and size', recordingSize(recording)),
    item('Frame rate', figure(frameRate, 2, 'fps')),
    item('Driver', driver),
    item('Played part', `${duration(from)} to ${duration(to)}`),
    item('On this computer', recording.on_disk ? 'Yes' : 'No'));
}

function chaptersTable(chapters) {
  return h('section', { class: 'chapters', 'aria-label': 'Chapters' }, h('h2', {}, 'Chapters'), h('table', { class: 'chapters' },
    h('thead', {}, h('tr', {}, ['Chapter', 'Starts at', 'Length'].map((t) => h('th', { scope: 'col', class: 'num' }, t)),
      h('th', { scope: 'col' }, 'On this computer'))),
    h('tbody', {}, chapters.map((c) => h('tr', { dataset: { chapter: c.chapter_no } },
      h('td', { class: 'num' }, String(c.chapter_no)), h('td', { class: 'num' }, duration(c.start_s)),
      h('td', { class: 'num' }, duration(c.duration_s)), h('td', {}, c.on_disk ? 'Yes' : 'No'))))));
}

// The linked sessions with where their alignment stands, then the sessions the recording may
// belong to.
function sessionsPanel(detail) {
  const linked = detail.recording.linked_sessions;
  const alignment = (s) => {
    const stored = detail.alignments.find((a) => a.session_id === s.session_id);
    if (stored?.confirmed_at) return `Confirmed, aligned ${methodWords(stored.method) ?? 'by hand'}`;
    if (stored?.anchors.length) return `Not confirmed: ${count(stored.anchors.length, 'sync point')}, aligned ${methodWords(stored.method) ?? 'by hand'}`;
    return 'Not aligned yet';
  };
  return h('section', { class: 'recording-sessions', id: 'recording-sessions', 'aria-label': 'Sessions' },
    h('h2', {}, 'Linked sessions'),
    linked.length ? h('table', { class: 'linked' },
      h('thead', {}, h('tr', {}, ['Session', 'Alignment'].map((t) => h('th', { scope: 'col' }, t)))),
      h('tbody', {}, linked.map((s) => h('tr', { dataset: { session: s.session_id } },
        h('td', {}, sessionLinks([s])), h('td', { class: 'alignment' }, alignment(s))))))
      : h('p', { class: 'empty' }, 'No session is linked to this recording.'),
    h('div', { class: 'section-head' }, h('h2', {}, 'Sessions it may belong to'),
      h('button', { type: 'button', id: 'candidates-again', onclick: async (e) => {
        e.target.disabled = true;
        try {
          const fresh = await invoke('candidate_sessions', { recordingId: detail.recording.id });
          e.target.closest('section').replaceWith(sessionsPanel({ ...detail, candidates: fresh }));
        } catch (error) {
          e.target.replaceWith(notice(String(error?.message ?? error)));
        }
      } }, 'Look again')),
    detail.candidates.length ? h('table', { class: 'candidates' },
      // The figures' headings stand over them, on the right as the figures do.
      h('thead', {}, h('tr', {}, [['Session'], ['Driver'], ['Overlap', 'num'], ['Offset', 'num']]
        .map(([t, kind]) => h('th', { scope: 'col', class: kind }, t)))),
      h('tbody', {}, detail.candidates.map((c) => h('tr', { dataset: { session: c.id } },
        h('td', {}, h('a', { href: routeHash('session', c.id) }, candidateNodes(c))),
        h('td', {}, [c.driver ?? c.pilot ?? '', c.same_driver ? ' (the camera\u2019s driver)' : '']),
        h('td', { class: 'num' }, duration(c.overlap_s)),
        // The list's offset is the session's start less the video's: turned round, it reads as the
        // alignment's offset does.
        h('td', { class: 'num' }, c.offset_s === null ? 'Start unknown' : offsetWords(-c.offset_s))))))
      : h('p', { class: 'empty' }, 'No session of the library was recorded at the same time.'));
}

// Puts the recording's files back from a camera card (after they were removed, or to mend them): the
// card is picked, the copy runs with its progress and Stop, and the page is shown again after it.
function replacePanel(detail, page) {
  const id = detail.recording.id;
  const panel = h('section', { class: 'video-replace', id: 'video-replace', 'aria-label': 'Replace the files from a card' });
  const status = h('span', { class: 'answer', role: 'status', id: 'video-replace-answer' });
  const stop = h('button', { type: 'button', id: 'video-replace-stop', hidden: true, onclick: () => {
    stop.disabled = true;
    invoke('cancel_video_import').catch(() => {});
  } }, 'Stop');
  const run = (picker) => async () => {
    for (const b of panel.querySelectorAll('button')) b.disabled = true;
    status.className = 'answer';
    status.textContent = 'Choosing the card\u2026';
    let unlisten = null;
    try {
      const picked = await invoke(picker);
      const paths = (Array.isArray(picked) ? picked : [picked]).filter(Boolean);
      if (!paths.length) {
        status.textContent = 'Nothing chosen.';
        return;
      }
      status.textContent = 'Copying the files\u2026';
      stop.hidden = false;
      stop.disabled = false;
      unlisten = listen('video-import-progress', ({ payload }) => { status.textContent = importProgressText(payload); });
      const result = await invoke('replace_video', { recordingId: id, paths });
      status.textContent = result.error ? `${outcomeWords(result.outcome)}: ${result.error}` : outcomeWords(result.outcome);
      panel.dataset.outcome = result.outcome;
      if (result.outcome === 'replaced') {
        // The page is drawn again where it stood: it keeps its height meanwhile, so that the window
        // stays scrolled where the person acted, and the answer is kept in view.
        const main = page.closest('main');
        const top = main?.scrollTop ?? 0;
        page.style.minHeight = `${page.offsetHeight}px`;
        page.replaceChildren();
        await showRecording(page, id);
        page.style.minHeight = '';
        if (main) main.scrollTop = top;
        const shown = page.querySelector('#video-replace');
        shown?.setAttribute('data-outcome', 'replaced');
        const said = page.querySelector('#video-replace-answer');
        said?.replaceChildren(outcomeWords(result.outcome));
        said?.scrollIntoView({ block: 'nearest' });
      }
    } catch (error) {
      status.className = 'answer error';
      status.textContent = String(error?.message ?? error);
    } finally {
      unlisten?.();
      stop.hidden = true;
      for (const b of panel.querySelectorAll('button')) b.disabled = false;
    }
  };
  panel.append(h('h2', {}, 'Replace the files from a card'),
    h('p', { class: 'muted' }, 'The files of this recording are copied again from the camera card.'),
    h('div', { class: 'actions' },
      h('button', { type: 'button', id: 'video-replace-folder', onclick: run('pick_video_folder') }, 'From a card folder\u2026'),
      h('button', { type: 'button', id: 'video-replace-files', onclick: run('pick_video_files') }, 'From video files\u2026'),
      stop, status));
  return panel;
}

// The sessions of the library, to open one and align this recording with it there: a page of
// them at a time, the newest first, found by their track and pilot, each with its laps and how far
// videos cover it. The panel keeps its room from the first frame; each answer fills it in place.
const PICKER_PAGE = 50;
const PICKER_PAUSE_MS = 200;
const COVERAGE_WORDS = { none: 'no lap on video', partial: 'some laps on video', full: 'every lap on video' };

function sessionPicker(detail) {
  const linked = new Set((detail.recording.linked_sessions ?? []).map((s) => s.session_id ?? s));
  const search = (id, label, placeholder) => h('input', { type: 'search', id, placeholder, 'aria-label': label,
    oninput: () => typed() });
  const track = search('session-picker-track', 'Track', 'Track name');
  const pilot = search('session-picker-pilot', 'Pilot', 'Pilot\u2019s name');
  const choice = h('select', { id: 'session-picker-choice', 'aria-label': 'Session', disabled: true });
  const follow = titleFollowsChoice(choice);
  const open = h('button', { type: 'button', id: 'session-picker-open', disabled: true,
    onclick: () => { location.hash = routeHash('session', choice.value); } }, 'Open the session');
  const said = h('p', { class: 'answer', role: 'status', id: 'session-picker-answer' });
  const panel = h('section', { class: 'session-picker', id: 'session-picker', 'aria-label': 'Align with a session' },
    h('h2', {}, 'Align with another session'),
    h('div', { class: 'actions' }, h('label', {}, 'Track', track), h('label', {}, 'Pilot', pilot)),
    h('div', { class: 'actions' }, choice, open), said);
  // How far videos cover each session, read once for the panel: a session it leaves out has no
  // confirmed video. Without it the choice names no coverage rather than a wrong one.
  const coverages = invoke('session_video_statuses').then(
    (statuses) => new Map(statuses.map((v) => [v.session_id, v.kind === 'synced' ? v.coverage : null])), () => null);
  const words = (s, covered) => {
    const video = linked.has(s.id) ? 'linked to this recording'
      : covered ? COVERAGE_WORDS[covered.get(s.id)] ?? COVERAGE_WORDS.none : null;
    return `${candidateName(s)}${s.pilot ? `, ${s.pilot}` : ''} (${count(s.lap_count, 'lap')}${video ? `, ${video}` : ''})`;
  };
  const left = new AbortController();
  window.addEventListener('hashchange', () => left.abort(), { once: true });
  let asked = 0;
  const show = async () => {
    const ticket = ++asked;
    panel.dataset.state = 'loading';
    // Archived sessions are offered too: only those in the trash are not.
    const query = new URLSearchParams({ include_archived: 'true', per_page: String(PICKER_PAGE) });
    const searched = [['track_name', track], ['pilot', pilot]].filter(([, field]) => field.value.trim());
    for (const [key, field] of searched) query.set(key, field.value.trim());
    let answer;
    let covered;
    try {
      [answer, covered] = await Promise.all([api('GET', '/sessions', { query: query.toString(), signal: left.signal }), coverages]);
    } catch (error) {
      if (ticket !== asked || left.signal.aborted) return;
      choice.replaceChildren();
      offWith(error);
      said.className = 'answer error';
      said.replaceChildren(...refusalNodes(error));
      panel.dataset.state = 'refused';
      return;
    }
    if (ticket !== asked) return;
    const sessions = answer.sessions ?? [];
    choice.replaceChildren(...sessions.map((s) => h('option', { value: s.id }, words(s, covered))));
    said.className = 'answer';
    if (sessions.length) {
      choice.disabled = false;
      open.disabled = false;
      open.removeAttribute('title');
      said.textContent = pageSummary(answer.pagination);
    } else {
      const why = searched.length ? 'No session matches the search.' : 'The library has no sessions.';
      offWith(why);
      said.textContent = why;
    }
    follow();
    panel.dataset.state = 'ready';
    // How many answers the panel has shown, for the window tests that wait for the next one.
    panel.dataset.drawn = String(Number(panel.dataset.drawn ?? 0) + 1);
  };
  // Without a session to open, the choice and its button are off and say why.
  const offWith = (why) => {
    choice.disabled = true;
    open.disabled = true;
    open.title = String(why?.message ?? why);
    follow();
  };
  let pause;
  const typed = () => {
    clearTimeout(pause);
    pause = setTimeout(show, PICKER_PAUSE_MS);
  };
  said.textContent = 'Finding the sessions\u2026';
  offWith('The sessions are being read.');
  show();
  return panel;
}

// The recording's video, chapter by chapter, and the stills cut from it; none while any of its
// files is not on this computer.
function videoPlayer(detail) {
  const chapters = detail.chapters;
  if (!chapters.length || chapters.some((c) => !mediaPath(c.url))) return null;
  const video = h('video', { id: 'recording-video', controls: true, preload: 'metadata', crossorigin: 'anonymous', muted: true,
    playsinline: true });
  let shown = null;
  const load = (chapter) => {
    if (shown === chapter) return Promise.resolve();
    shown = chapter;
    const loaded = playerEvent(video, 'loadeddata', 'The video could not be read.');
    video.src = mediaUrl(mediaPath(chapter.url));
    return loaded.catch((error) => {
      shown = null;
      throw error;
    });
  };
  const opened = load(chapters[0]);
  opened.catch(() => {});  // said when a still is asked for
  // At a chapter's end the next one plays on.
  video.addEventListener('ended', async () => {
    const next = chapters[chapters.indexOf(shown) + 1];
    if (next) {
      await load(next);
      video.play().catch(() => {});
    }
  });
  return {
    video,
    // The recording's second the player shows.
    time: () => shown.start_s + video.currentTime,
    // Shows the recording's second `t`.
    async seek(t) {
      const last = chapters[chapters.length - 1];
      if (!(t >= chapters[0].start_s && t <= last.start_s + last.duration_s)) throw new Error('That moment is not in the video.');
      const at = chapterAt(chapters, t);
      await opened;
      await load(chapters[at.index]);
      if (!video.paused) video.pause();
      // A player that has played to its end answers no more seeks in this engine: it is loaded
      // again first.
      if (video.ended) {
        const loaded = playerEvent(video, 'loadeddata', 'The video could not be read.');
        video.load();
        await loaded;
      }
      // A player already standing there does not seek.
      if (!video.seeking && Math.abs(video.currentTime - at.within) < 0.001) return;
      const moved = playerEvent(video, 'seeked', 'The video did not move to that moment.');
      video.currentTime = at.within;
      await moved;
    },
    // The frame shown, as JPEG bytes.
    async still() {
      await opened;
      const scale = Math.min(1, STILL_WIDTH / video.videoWidth);
      const canvas = h('canvas', { width: Math.round(video.videoWidth * scale), height: Math.round(video.videoHeight * scale) });
      canvas.getContext('2d').drawImage(video, 0, 0, canvas.width, canvas.height);
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.85));
      if (!blob) throw new Error('The frame could not be cut from the video.');
      return Array.from(new Uint8Array(await blob.arrayBuffer()));
    },
  };
}

// How long the player may take to load a file or to move to a moment.
const PLAYER_WAIT_MS = 15000;

// The next `name` event of the player; its error event, or no event within the time, fails with
// `failure` (the player's own error message added when it has one).
function playerEvent(video, name, failure) {
  return new Promise((resolve, reject) => {
    const done = (ok, detail) => {
      clearTimeout(timer);
      video.removeEventListener(name, onEvent);
      video.removeEventListener('error', onError);
      if (ok) resolve();
      else reject(new Error(detail ? `${failure} ${detail}` : failure));
    };
    const onEvent = () => done(true);
    const onError = () => done(false, video.error?.message);
    const timer = setTimeout(() => done(false, 'The player did not answer in time.'), PLAYER_WAIT_MS);
    video.addEventListener(name, onEvent);
    video.addEventListener('error', onError);
  });
}

// The beginning's picture and each linked session's, with the buttons that cut them from the video:
// the beginning at the start of the played part, a session's where the player stands.
async function showPictures(root, detail, player) {
  const id = detail.recording.id;
  root.dataset.state = 'loading';
  const answer = await answerOrNotice(root, () => invoke('video_pictures', { recordingIds: [id] }),
    h('h2', {}, 'Start and finish pictures'));
  if (answer === undefined) return;
  const pictures = answer[0] ?? { beginning_url: null, sessions: [] };
  const status = h('span', { class: 'answer', role: 'status' });
  const save = (sessionId, at) => async (event) => {
    event.target.disabled = true;
    status.textContent = 'Saving\u2026';
    try {
      if (at !== undefined) await player.seek(at);
      await invoke('save_picture', { recordingId: id, sessionId, jpeg: await player.still() });
      await showPictures(root, detail, player);
    } catch (error) {
      status.textContent = String(error?.message ?? error);
      status.classList.add('error');
      event.target.disabled = false;
    }
  };
  const names = new Map(detail.recording.linked_sessions.map((s) => [s.session_id, sessionLinks([s])]));
  const picture = (url, caption, button) => h('figure', { class: 'still', dataset: { shown: url ? 'true' : 'false' } },
    url ? h('img', { src: url, alt: '' }) : h('div', { class: 'no-still' }, 'No picture yet'),
    h('figcaption', {}, caption, button ? [' ', button] : null));
  root.replaceChildren(h('h2', {}, 'Start and finish pictures'), h('div', { class: 'stills' },
    picture(pictures.beginning_url, 'Beginning', player && h('button', { type: 'button', id: 'save-beginning',
      onclick: save(null, detail.trim_start_s) }, 'Cut from the video')),
    pictures.sessions.map((s) => picture(s.url, names.get(s.session_id) ?? 'Session', player && h('button', { type: 'button',
      class: 'save-session-picture', dataset: { session: s.session_id }, onclick: save(s.session_id) }, 'Cut where the video stands')))),
  status);
  root.dataset.state = 'ready';
}

// Frames spread over the played part: those cut before from the frame cache, and a button that
// cuts the others from the video; a frame moves the video to its moment.
async function showFrames(root, detail, player) {
  const id = detail.recording.id;
  const times = frameTimes(detail.trim_start_s, detail.trim_end_s, FRAME_COUNT);
  root.dataset.state = 'loading';
  const urls = await answerOrNotice(root, () => invoke('frame_urls', { recordingId: id, timesMs: times }), h('h2', {}, 'Frames'));
  if (urls === undefined) return;
  const status = h('span', { class: 'answer', role: 'status' });
  const missing = times.filter((_, i) => !urls[i]);
  const cut = h('button', { type: 'button', id: 'cut-frames', onclick: async () => {
    cut.disabled = true;
    try {
      for (const [n, t] of missing.entries()) {
        status.textContent = `Cutting frame ${n + 1} of ${missing.length}\u2026`;
        await player.seek(t / 1000);
        await invoke('save_frame', { recordingId: id, tMs: t, jpeg: await player.still() });
      }
      await showFrames(root, detail, player);
    } catch (error) {
      status.textContent = String(error?.message ?? error);
      status.classList.add('error');
    }
  } }, 'Cut the missing frames');
  root.replaceChildren(h('div', { class: 'section-head' }, h('h2', {}, 'Frames'), player && missing.length ? cut : null, status),
    h('div', { class: 'stills' }, times.map((t, i) => h('figure', { class: 'still', dataset: { shown: urls[i] ? 'true' : 'false' } },
      urls[i] ? h('img', { src: urls[i], alt: '', onclick: () => player?.seek(t / 1000).catch(() => {}) })
        : h('div', { class: 'no-still' }, 'Not cut yet'),
      h('figcaption', {}, duration(t / 1000))))));
  root.dataset.state = 'ready';
  root.dataset.cached = String(times.length - missing.length);
}

// Removing the video, after the person confirms it and chooses whether the library forgets the
// recording too.
function removalPanel(detail, page) {
  const id = detail.recording.id;
  const panel = h('section', { class: 'video-removal', id: 'video-removal', 'aria-label': 'Remove the video' });
  const ask = h('button', { type: 'button', id: 'remove-video', onclick: () => confirmRemoval() }, 'Remove the video\u2026');
  const confirmRemoval = () => {
    const choice = (value, label, checked) => h('label', { class: 'check' },
      h('input', { type: 'radio', name: 'removal', value, checked }), label);
    const answer = h('span', { class: 'answer', role: 'status' });
    const remove = h('button', { type: 'button', id: 'confirm-remove', class: 'primary', onclick: async () => {
      remove.disabled = true;
      const forget = panel.querySelector('input[name="removal"]:checked').value === 'forget';
      try {
        await invoke('remove_video', { recordingId: id, forget });
        if (forget) {
          location.hash = routeHash('recordings');
          return;
        }
        page.replaceChildren();
        await showRecording(page, id);
        page.dataset.removed = 'true';
      } catch (error) {
        answer.textContent = String(error);
        answer.classList.add('error');
        remove.disabled = false;
      }
    } }, 'Remove');
    panel.replaceChildren(h('h2', {}, 'Remove the video'),
      choice('keep', 'Delete the video files and keep the recording with its sessions and pictures, so that the same card files are found again', true),
      choice('forget', 'Delete the video files and forget the recording, its sessions\u2019 links and its pictures', false),
      h('div', { class: 'actions' }, h('button', { type: 'button', onclick: () => panel.replaceChildren(ask) }, 'Cancel'), remove),
      answer);
  };
  panel.append(ask);
  return panel;
}
