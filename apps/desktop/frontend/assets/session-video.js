// The session page's video: a recording of the session played beside the charts, in step with
// them through its alignment (moving the chart cursor seeks the video; the playing video moves the
// cursor and the track's marker), with the alignment's estimate, manual alignment, confirmation,
// unlinking and the played part, and the map of the session beside them.

import { alignmentMap } from './alignment-map.js';
import { invoke, mediaUrl } from './bridge.js';
import { askFirst, h, notice, offUntilAnswered, titleFollowsChoice } from './dom.js';
import { figure } from './format.js';
import { knownModel, recordedWhen } from './video-library.js';
import {
  chapterAt, inPlayedPart, mediaPath, methodWords, offsetAnchors, offsetAt, offsetWords, sessionToVideo, shiftAnchors, videoToSession,
} from './video-sync.js';

const FROM_VIDEO = 'video';
const UNPLAYABLE = 'This video file cannot be played here.';
// How a seek is checked (see sessionPlayer), and how often a stalled file is given again.
const SEEK_CHECK_MS = 1000;
const SEEK_TOLERANCE_S = 0.25;
const SEEK_TRIES = 3;
const SEEK_WAITS = 3;
const LOAD_WAITS = 120;
const RELOADS = 2;

// The panel for session `sessionId`. `cursor` is the page's shared cursor ({at, listeners,
// move(x, from)}); `timeline` turns a chart x into session time (timeAt) and back (placeAt);
// `offered` is the session detail's word on whether there is a recording to offer. Without one the
// panel says so from the start and reads nothing; with one it keeps the picker's room and reads the
// recordings at once, beside the page's own first reads rather than after its chart, so that the
// chosen recording's kept picture stands in the player as soon as it can be named. The
// recordings linked to it are shown in the session's own zone `timeZone` (where its GPS places it)
// when it has one, beside its logger's wall clock, and named where it is not this computer's: as the
// recordings' screens show a recording in its linked sessions' zone. The others are in this
// computer's time, as they are there. `gpsTrack` gives the read of the session's GPS points
// that the page shares with its map.
export function videoPanel(sessionId, cursor, timeline, offered, timeZone, gpsTrack) {
  const root = h('section', { class: 'video-panel', id: 'session-video', 'aria-label': 'Video',
    dataset: offered ? { state: 'loading', offered: '' } : { state: 'empty' } },
    h('h2', {}, 'Video'));
  if (!offered) {
    root.append(noVideo());
    return root;
  }
  const room = h('select', { class: 'video-recording-room', disabled: true, 'aria-label': 'Recording' }, h('option', {}, '\u00a0'));
  root.append(room);
  load(root, room, sessionId, cursor, timeline, timeZone, gpsTrack);
  return root;
}

const failure = (error) => String(error?.message ?? error);

const noVideo = () => h('p', { class: 'empty' }, 'No video for this session.');

// Reads the recordings the session can show and puts the picker in its room, with the first one's
// player and alignment, and the session's map under them. The map does not depend on the
// recording: it is read beside the recordings rather than after them.
async function load(root, room, sessionId, cursor, timeline, timeZone, gpsTrack) {
  const map = alignmentMap(sessionId, gpsTrack);
  let linked;
  let others;
  try {
    [linked, others] = await Promise.all([invoke('session_recordings', { sessionId }), invoke('recordings_for_session', { sessionId })]);
  } catch (error) {
    room.replaceWith(notice(failure(error)));
    root.dataset.state = 'failed';
    return;
  }
  const choices = [
    ...linked.map((l) => ({ recording: l.recording, label: linkWords(l.confirmed), zone: timeZone })),
    ...others.map((r) => ({ recording: r, label: linkWords(null), zone: null })),
  ];
  if (choices.length === 0) {
    room.replaceWith(noVideo());
    root.dataset.state = 'empty';
    return;
  }
  const picker = h('select', { id: 'video-recording', 'aria-label': 'Recording' }, choices.map(({ recording, zone }) =>
    h('option', { value: recording.id, dataset: { name: recordingName(recording, zone) } })));
  // The choice shown may be cut by the panel's width: its whole text is on hover.
  const followTitle = titleFollowsChoice(picker);
  const label = (option, words) => {
    option.textContent = `${option.dataset.name} \u00b7 ${words}`;
    followTitle();
  };
  choices.forEach(({ label: words }, i) => label(picker.options[i], words));
  const body = h('div', { class: 'video-body' });
  room.replaceWith(picker, body);
  const player = sessionPlayer(sessionId, cursor, timeline, (detail) => {
    const alignment = alignmentOf(detail, sessionId);
    label(picker.selectedOptions[0], linkWords(alignment ? Boolean(alignment.confirmed_at) : null));
  });
  // The player's box at once, with the recording's kept picture in it as soon as that is read: the
  // player's own first frame comes after its file is opened and sought.
  body.replaceChildren(player.element);
  const shown = (recordingId) => {
    showStill(player, sessionId, recordingId, () => picker.value === recordingId);
    return showRecording(root, body, player, sessionId, recordingId);
  };
  picker.addEventListener('change', () => shown(picker.value));
  await shown(picker.value);
  root.append(map);
}

// The recording's kept picture, the one the Recordings screen shows for it (the session's start
// picture, else the recording's beginning), in the player until the player has a frame of its own
// to show; nothing where none is kept or the recording is no longer the one chosen (`chosen`).
async function showStill(player, sessionId, recordingId, chosen) {
  const [pictures] = await invoke('video_pictures', { recordingIds: [recordingId] }).catch(() => []);
  const url = pictures?.sessions.find((s) => s.session_id === sessionId)?.url ?? pictures?.beginning_url ?? null;
  if (url && chosen()) player.still(recordingId, url);
}

// Reads the recording's detail and shows its player and alignment.
async function showRecording(root, body, player, sessionId, recordingId) {
  root.dataset.state = 'loading';
  try {
    const detail = await invoke('recording_detail', { recordingId });
    player.use(detail);
    body.replaceChildren(player.element, alignmentControls(root, player, sessionId, detail));
  } catch (error) {
    body.replaceChildren(notice(failure(error)));
  }
  root.dataset.recording = recordingId;
  root.dataset.state = 'ready';
}

// A recording in the session's video choice: its camera and its start in the chosen formats, in
// `timeZone` (named where it is not this computer's) or this computer's time.
const recordingName = (recording, timeZone) =>
  `${knownModel(recording.camera_model) ?? 'Camera'} \u00b7 ${recordedWhen(recording.recorded_at, undefined, timeZone) || 'time unknown'}`;

const capitalised = (text) => (text ? `${text.charAt(0).toUpperCase()}${text.slice(1)}` : null);

// How a recording stands with the session: linked and confirmed or not (null: not linked).
const linkWords = (confirmed) => (confirmed === null ? 'Not linked' : confirmed ? 'Confirmed' : 'Not confirmed');

// The alignment of the session in the recording's detail: its sync points (none when unlinked).
const alignmentOf = (detail, sessionId) => detail.alignments.find((a) => a.session_id === sessionId);

// The <video> of the recording's chapters kept in step with the page's cursor.
// `onDetail` is told of each recording detail the player is given.
function sessionPlayer(sessionId, cursor, timeline, onDetail) {
  const video = h('video', { id: 'session-player', controls: true, muted: true, playsinline: true, preload: 'auto' });
  const status = h('p', { class: 'video-time muted', id: 'video-time', 'aria-live': 'off' });
  const element = h('div', { class: 'video-player' }, video, status);
  let detail = null;
  let chapter = -1;
  let anchors = [];

  const playedPart = () => [detail.trim_start_s, detail.trim_end_s];
  // The recording's position: the chapter's start plus the time within its file.
  const videoTime = () => (chapter < 0 ? 0 : detail.chapters[chapter].start_s + video.currentTime);
  // Only what changed is written, so that the player's own arrival at a place already shown
  // leaves the sentence as it stands.
  const shown = (text, videoS, sessionS) => {
    if (status.textContent !== text) status.textContent = text;
    const video = String(videoS);
    const session = sessionS === null ? '' : String(sessionS);
    if (status.dataset.video !== video) status.dataset.video = video;
    if (status.dataset.session !== session) status.dataset.session = session;
  };
  // Loads the chapter when another one shows the position, then puts the player there.
  let asked = null;
  // Whether the file now in the player failed to load: that stays said until another file is put in.
  let unplayable = false;
  // The engine now and then drops a seek asked of it on a busy machine, and now and then neither
  // loads nor fails a file it was given (an error of its own pipeline never reaches the page): the
  // player checks that each seek was taken and asks again, and gives a file that stalled before
  // its first frame to the engine again.
  let retry = null;
  let reloads = 0;
  // Whether the engine has said it ended a seek since the page last asked for one.
  let seekedSince = false;
  const seekTo = (within) => {
    clearTimeout(retry);
    let tries = 0;
    let waits = 0;
    const ask = () => {
      seekedSince = false;
      waits = 0;
      video.currentTime = within;
      retry = setTimeout(check, SEEK_CHECK_MS);
    };
    const check = () => {
      // A playing video has left the place on purpose; a file that failed goes nowhere.
      if (!video.paused || video.error) return;
      if (seekedSince && Math.abs(video.currentTime - within) < SEEK_TOLERANCE_S) return;
      waits += 1;
      if ((video.readyState < HTMLMediaElement.HAVE_METADATA && waits < LOAD_WAITS) || (video.seeking && waits < SEEK_WAITS)) {
        retry = setTimeout(check, SEEK_CHECK_MS);
        return;
      }
      if (tries >= SEEK_TRIES) return;
      tries += 1;
      ask();
    };
    ask();
  };
  const seekVideo = (videoS) => {
    const place = chapterAt(detail.chapters, videoS);
    if (!place) return;
    asked = detail.chapters[place.index].start_s + place.within;
    if (place.index !== chapter) {
      chapter = place.index;
      const path = mediaPath(detail.chapters[chapter].url);
      unplayable = false;
      reloads = 0;
      clearTimeout(retry);
      if (path === null) video.removeAttribute('src');
      else video.src = mediaUrl(path);
      video.addEventListener('loadedmetadata', () => seekTo(place.within), { once: true });
    } else if (video.ended) {
      // A player that has played to its end answers no more seeks in this engine: loaded again first.
      clearTimeout(retry);
      video.addEventListener('loadedmetadata', () => seekTo(place.within), { once: true });
      video.load();
    } else {
      seekTo(place.within);
    }
  };
  // A page left lets its recording go at once: a player only taken off the page goes on reading
  // its file, and holds its decoder, until it is collected.
  window.addEventListener('hashchange', () => {
    clearTimeout(retry);
    video.pause();
    video.removeAttribute('src');
    video.load();
  }, { once: true });
  video.addEventListener('stalled', () => {
    if (video.readyState !== HTMLMediaElement.HAVE_NOTHING || video.error || reloads >= RELOADS) return;
    reloads += 1;
    const within = asked === null || chapter < 0 ? 0 : asked - detail.chapters[chapter].start_s;
    video.addEventListener('loadedmetadata', () => seekTo(within), { once: true });
    video.load();
  });

  // A cursor moved on the charts seeks the video to the same moment while that moment lies inside
  // the played part; outside it the video stays where it is. The chart cursor leads: the seek it
  // starts does not move it back.
  cursor.listeners.push((x, from) => {
    if (from === FROM_VIDEO || x === null || !detail || anchors.length === 0) return;
    const sessionS = timeline.timeAt(x);
    const videoS = sessionS === null ? null : sessionToVideo(anchors, sessionS);
    if (videoS === null) return;
    const { at, inside } = inPlayedPart(videoS, ...playedPart());
    if (!inside) {
      shown('Outside the video', videoTime(), sessionS);
      return;
    }
    if (!video.paused) video.pause();
    seekVideo(at);
    shown(`Video ${figure(at, 2)} s`, at, sessionS);
  });

  // The recording's moment `videoS` in words, with the session's moment then and its place on the charts.
  const placeOf = (videoS) => {
    const sessionS = anchors.length ? videoToSession(anchors, videoS) : null;
    const place = sessionS === null ? null : timeline.placeAt(sessionS);
    const where = sessionS === null ? 'not aligned' : place ? `lap ${place.lap}` : `session ${figure(sessionS, 2)} s`;
    return { text: `Video ${figure(videoS, 2)} s \u00b7 ${where}`, sessionS, place };
  };
  // The playing video, or a seek made with the player's own controls, moves the cursor (and
  // through it the track's marker); it stops at the end of the played part.
  const follow = (moveCursor) => {
    if (!detail) return;
    const videoS = videoTime();
    if (videoS >= detail.trim_end_s && !video.paused) video.pause();
    const { text, sessionS, place } = placeOf(videoS);
    if (place && moveCursor) cursor.move(place.x, FROM_VIDEO);
    shown(text, videoS, sessionS);
  };
  const tick = () => {
    if (video.paused || video.ended) return;
    follow(true);
    requestAnimationFrame(tick);
  };
  video.addEventListener('play', () => {
    if (videoTime() < detail.trim_start_s) seekVideo(detail.trim_start_s);
    requestAnimationFrame(tick);
  });
  // A seek the page made (for the cursor, a chapter, the played part) leaves the cursor alone.
  video.addEventListener('seeked', () => {
    seekedSince = true;
    const ours = asked !== null && Math.abs(videoTime() - asked) < SEEK_TOLERANCE_S;
    asked = null;
    follow(!ours);
  });
  video.addEventListener('error', () => {
    unplayable = true;
    shown(UNPLAYABLE, videoTime(), null);
  });
  video.addEventListener('pause', () => follow(false));
  // The next chapter goes on where one ends.
  video.addEventListener('ended', () => {
    if (chapter + 1 >= detail.chapters.length) return;
    seekVideo(detail.chapters[chapter + 1].start_s);
    video.addEventListener('loadedmetadata', () => video.play().catch(() => {}), { once: true });
  });

  // The recording whose kept picture the player shows until its own first frame (the video's poster).
  let stillOf = null;
  return {
    element,
    still(recordingId, url) {
      stillOf = recordingId;
      video.poster = url;
    },
    // Shows a recording (or the same one after a change), at the start of its played part the first time.
    use(next) {
      const same = detail?.recording.id === next.recording.id;
      detail = next;
      anchors = alignmentOf(next, sessionId)?.anchors ?? [];
      if (!same) {
        if (stillOf !== next.recording.id) video.removeAttribute('poster');
        chapter = -1;
        seekVideo(next.trim_start_s);
      }
      if (unplayable) {
        shown(UNPLAYABLE, videoTime(), null);
      } else if (asked !== null || chapter >= 0) {
        // The place the player is put at (or stands at, in the alignment given now) is said at once,
        // over the kept picture: the player's seek there, once its file has loaded, changes nothing
        // that shows.
        const at = asked ?? videoTime();
        const { text, sessionS } = placeOf(at);
        shown(text, at, sessionS);
      } else {
        shown(anchors.length ? 'Aligned' : 'Not aligned: set an offset or run the estimate', videoTime(), null);
      }
      onDetail(next);
    },
    videoTime,
    frameSeconds: () => (detail.frame_rate > 0 ? 1 / detail.frame_rate : 1 / 30),
  };
}

// The alignment's offset with its method and confirmation, the estimate, nudges and a typed
// offset, confirm and unlink, and the played part. Every change answers the detail as the back
// end kept it, which is shown again.
function alignmentControls(root, player, sessionId, detail) {
  const recordingId = detail.recording.id;
  const alignment = alignmentOf(detail, sessionId);
  const anchors = alignment?.anchors ?? [];
  const offset = anchors.length ? offsetAt(anchors, player.videoTime()) : null;
  const answer = h('p', { class: 'answer', id: 'video-answer', role: 'status' });
  const panel = h('div', { class: 'video-alignment' });

  // Runs a command that answers the detail, then shows the detail it answered.
  const change = async (name, args) => {
    answer.className = 'answer';
    answer.textContent = 'Saving\u2026';
    try {
      const next = await invoke(name, { recordingId, ...args });
      player.use(next);
      panel.replaceWith(alignmentControls(root, player, sessionId, next));
    } catch (error) {
      answer.className = 'answer error';
      answer.setAttribute('role', 'alert');
      answer.textContent = failure(error);
    }
  };
  const align = (points, method = 'manual', reliability = null) =>
    change('set_alignment', { sessionId, anchors: points, method, reliability });
  const nudge = (seconds) => align(anchors.length ? shiftAnchors(anchors, seconds) : offsetAnchors(seconds));
  const frame = player.frameSeconds();

  const typed = h('input', { type: 'number', id: 'video-offset-input', step: 'any', value: offset === null ? '' : figure(offset, 3),
    'aria-label': 'Offset in seconds' });
  const typedSet = () => {
    const value = Number(typed.value);
    if (typed.value.trim() === '' || !Number.isFinite(value)) {
      answer.className = 'answer error';
      answer.textContent = 'Type the offset in seconds.';
      return;
    }
    align(offsetAnchors(value));
  };
  typed.addEventListener('keydown', (e) => { if (e.key === 'Enter') typedSet(); });

  const estimate = estimatePanel(root, recordingId, sessionId, align);
  // The played part's ends to the millisecond, as "To here" writes them.
  const seconds = (value) => (Number.isFinite(value) ? String(Number(value.toFixed(3))) : value);
  const trimStart = h('input', { type: 'number', id: 'video-trim-start', step: 'any', min: 0, value: seconds(detail.trim_start_s), 'aria-label': 'Played from (s)' });
  const trimEnd = h('input', { type: 'number', id: 'video-trim-end', step: 'any', min: 0, value: seconds(detail.trim_end_s), 'aria-label': 'Played to (s)' });
  // Each writes the alignment: off until its answer, so that the second click of a double click
  // does not move the video a second time from where the first left it.
  const button = (id, label, act, disabled = false) => offUntilAnswered(h('button', { type: 'button', id, disabled }, label), act);

  panel.append(
    h('dl', { class: 'facts' },
      h('dt', {}, 'Offset'), h('dd', { id: 'video-offset', dataset: { offset: offset ?? '' } },
        offset === null ? 'Not aligned' : offsetWords(offset, 3)),
      // A link without sync points is not aligned in any way yet.
      h('dt', {}, 'Aligned'), h('dd', { id: 'video-method', dataset: { method: anchors.length ? alignment?.method ?? '' : '' } },
        (anchors.length ? capitalised(methodWords(alignment?.method)) : null) ?? '\u2014'),
      h('dt', {}, 'Checked'), h('dd', { id: 'video-confirmed' }, alignment?.confirmed_at ? 'Confirmed' : 'Not confirmed')),
    h('div', { class: 'video-nudge', role: 'group', 'aria-label': 'Move the video along the session' },
      button('video-back-second', '\u2212 1 s', () => nudge(-1)),
      button('video-back-frame', '\u2212 1 frame', () => nudge(-frame)),
      button('video-on-frame', '+ 1 frame', () => nudge(frame)),
      button('video-on-second', '+ 1 s', () => nudge(1))),
    h('div', { class: 'edit' }, h('label', {}, 'Offset (s, + when the video starts after the session)', typed),
      button('video-offset-set', 'Set offset', typedSet)),
    h('div', { class: 'video-link' },
      button('video-confirm', 'Confirm alignment', () => change('confirm_alignment', { sessionId }), !anchors.length),
      // Unlinking loses the alignment made, so it asks first.
      askFirst({ label: 'Unlink', question: 'Unlink this video from the session? Its alignment is lost.', yes: 'Unlink it',
        props: { id: 'video-unlink', disabled: !alignment } }, () => change('unlink_alignment', { sessionId })),
      h('span', { class: 'why-off', id: 'video-link-why' }, !alignment ? 'This video is not linked to the session.'
        : !anchors.length ? 'Align the video first: there is nothing to confirm yet.' : '')),
    h('div', { class: 'video-trim', role: 'group', 'aria-label': 'Played part' },
      h('label', {}, 'Played from (s)', trimStart), button('video-trim-from-here', 'From here', () => { trimStart.value = player.videoTime().toFixed(3); }),
      h('label', {}, 'to (s)', trimEnd), button('video-trim-to-here', 'To here', () => { trimEnd.value = player.videoTime().toFixed(3); }),
      button('video-trim-set', 'Set played part', () => change('set_trim', { startS: Number(trimStart.value), endS: Number(trimEnd.value) }))),
    // The answer keeps its lines, and the estimate, whose sentences take the room they need, comes
    // last: neither moves a control above it.
    answer,
    estimate);
  return panel;
}

// The alignment estimate: runs on the back end's pool (the camera files are read), shows that it
// is working, then the sentences that explain it and its offset with a button to use it.
function estimatePanel(root, recordingId, sessionId, align) {
  const result = h('div', { class: 'video-estimate', id: 'video-estimate', dataset: { state: 'idle' } });
  const run = h('button', { type: 'button', id: 'video-estimate-run', onclick: async () => {
    run.disabled = true;
    result.dataset.state = 'running';
    root.dataset.state = 'estimating';
    result.replaceChildren(h('p', { class: 'muted', role: 'status' }, 'Estimating: reading the camera\u2019s GPS and motion data\u2026'));
    try {
      const estimate = await invoke('estimate_alignment', { recordingId, sessionId });
      const offset = estimate.anchors.length ? offsetAt(estimate.anchors, estimate.anchors[0].video_s) : null;
      result.replaceChildren(...[
        h('ul', { class: 'sentences' }, estimate.sentences.map((s) => h('li', {}, s))),
        offset === null ? null : h('p', {}, 'Estimated offset ',
          h('strong', { id: 'video-estimate-offset', dataset: { offset } }, offsetWords(offset, 3)), ` (${estimate.method})`),
        offset === null ? null : h('button', { type: 'button', id: 'video-estimate-use',
          onclick: () => align(estimate.anchors, estimate.method, estimate.reliability) }, 'Use this alignment')].filter(Boolean));
      result.dataset.state = 'done';
    } catch (error) {
      result.replaceChildren(notice(failure(error)));
      result.dataset.state = 'failed';
    }
    run.disabled = false;
    root.dataset.state = 'ready';
  } }, 'Estimate the alignment');
  return h('div', {}, run, result);
}
