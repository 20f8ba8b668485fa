// Settings: where the library lives and how much room is left, moving it to another folder, this
// build's facts, the state of the cloud connection, the account's formats and language, the
// driver-details switch, the rotation each track's map is drawn in, and a note for the program's log.

import { get, put, segment } from '../api.js';
import { invoke } from '../bridge.js';
import { DATE_FORMATS, LANGUAGES, PRESSURE_UNITS, serverCompatWords, TIME_FORMATS } from '../account-words.js';
import { command, commandOrNotice, whileShown } from '../command.js';
import { answerOrNotice, h, notice, select } from '../dom.js';
import { facts } from '../facts.js';
import { bytes, clockOf, count, dayText, DEFAULT_TIME_FORMAT, grouped, pressureText } from '../format.js';

export async function render(root) {
  const library = h('section', { class: 'settings-part', id: 'library-folder', 'aria-label': 'Library' });
  const build = h('section', { class: 'settings-part', id: 'build-facts', 'aria-label': 'This program' });
  const preferences = h('section', { class: 'settings-part preferences', id: 'preferences',
    'aria-label': 'Formats and language' });
  const details = h('section', { class: 'settings-part', id: 'driver-details', 'aria-label': 'Driver details' });
  const views = h('section', { class: 'settings-part', id: 'track-views', 'aria-label': 'Track maps' });
  const diagnostics = h('section', { class: 'settings-part', id: 'diagnostics', 'aria-label': 'Diagnostics' });
  // The parts show together once each has answered, so that none of them moves another as it
  // fills (the library's count takes longest in a large library).
  const parts = h('div', { class: 'settings-parts', hidden: true }, library, build, preferences, details, views, diagnostics);
  root.append(h('header', { class: 'page-head' }, h('h1', {}, 'Settings')), parts);
  await Promise.all([showLibrary(library), showBuild(build), showPreferences(preferences), showDriverDetails(details),
    showTrackViews(views)]);
  parts.hidden = false;
  showDiagnostics(diagnostics);
}

async function showLibrary(root) {
  const head = h('h2', {}, 'Library');
  const info = await commandOrNotice(root, 'library_info', {}, head);
  if (info === undefined) return;
  const low = info.reachable && info.free_bytes < info.floor_bytes;
  root.replaceChildren(...[head,
    info.reachable ? null : notice('The library folder cannot be reached. If it is on a removable drive, connect the drive.'),
    facts([
      ['Sessions', grouped(info.session_count), 'sessions'],
      ['Library folder', info.library_dir, 'library-dir'],
      ['Library file', info.database_path, 'database'],
      ['Free space', info.reachable ? `${bytes(info.free_bytes)} of ${bytes(info.total_bytes)}` : '', 'free-space'],
      ['Video folder', info.video_dir + (info.video_reachable ? '' : ' (cannot be reached)'), 'video-dir'],
      ['Video drive', info.video_volume_name, 'video-volume'],
      ['Installed build\u2019s videos', info.shared_video_dir, 'shared-video-dir'],
    ]),
    low ? notice(`Less than ${bytes(info.floor_bytes)} is free on the library\u2019s drive. Imports need room for the files `
      + 'they copy.', 'info') : null,
    moveForm(root)].filter(Boolean));
}

// Moving the library: the session files are copied into the chosen folder, then removed from the old one.
function moveForm(root) {
  const answer = h('span', { class: 'answer', role: 'status' });
  const choose = h('button', { type: 'button', id: 'move-library', onclick: async () => {
    choose.disabled = true;
    answer.className = 'answer';
    try {
      const folder = await invoke('pick_folder');
      if (!folder) return;
      answer.textContent = 'Moving the session files\u2026';
      const change = await invoke('set_library_dir', { path: folder });
      await showLibrary(root);
      root.querySelector('#move-library')?.after(h('span', { class: 'answer', role: 'status' },
        change.moved === null ? 'The library now uses the new folder.' : `${count(change.moved, 'file')} moved.`));
    } catch (error) {
      answer.className = 'answer error';
      answer.textContent = String(error);
    } finally {
      choose.disabled = false;
    }
  } }, 'Move library to another folder\u2026');
  return h('div', { class: 'actions' }, choose, answer);
}

async function showBuild(root) {
  const head = h('h2', {}, 'This program');
  const [build, core, server] = await Promise.all([
    invoke('app_version').catch((error) => ({ error: String(error) })),
    invoke('core_version').catch(() => null),
    invoke('server_compat').catch(() => null),
  ]);
  root.replaceChildren(...[head, build.error ? notice(build.error) : null, facts([
    ['Release', build.version, 'version'],
    ['Build', build.error ? '' : build.dev ? 'Development build' : 'Installed build', 'build-kind'],
    ['Source revision', build.commit ?? (build.error ? '' : 'unknown'), 'commit'],
    ['Core', core, 'core'],
    ['Cloud service', server ? serverCompatWords(server.state) : '', 'server'],
    ['Cloud service release', server?.serverRelease, 'server-release'],
    ['Oldest release it accepts', server?.minRelease, 'min-release'],
  ])].filter(Boolean));
}

// The account's date format, time format, pressure unit and language. A choice made here waits on
// this computer until the cloud has it; a change that comes from the account (at sign-in or a sync)
// shows here as it arrives.
const FORMAT_KINDS = [
  ['date_format', 'dateFormat', 'Date format', DATE_FORMATS],
  ['time_format', 'timeFormat', 'Time format', TIME_FORMATS],
  ['pressure_unit', 'pressureUnit', 'Pressure unit', PRESSURE_UNITS],
];

async function showPreferences(root) {
  const head = h('h2', {}, 'Formats and language');
  const formats = await commandOrNotice(root, 'formats_state', {}, head);
  if (formats === undefined) return;
  const language = await commandOrNotice(root, 'language_state', {}, head);
  if (language === undefined) return;
  const answer = h('span', { class: 'answer', role: 'status', id: 'preferences-answer' });
  const news = h('p', { class: 'muted', role: 'status', id: 'preferences-news' });
  const choose = async (name, args) => {
    answer.className = 'answer';
    answer.textContent = 'Saving\u2026';
    try {
      answer.textContent = await command(name, args) ? 'Saved' : 'Already so';
    } catch (error) {
      answer.className = 'answer error';
      answer.textContent = error.message;
    }
  };
  const kinds = FORMAT_KINDS.map(([key, arg, label, choices]) => h('label', {}, label,
    select({ id: key.replaceAll('_', '-'), onchange: (e) => {
      dropNotSet(e.target);
      choose('choose_formats', { [arg]: e.target.value });
    } },
      [...notSet(formats[key]), ...choices], formats[key] ?? '')));
  // A new language brings no event: the page reloads itself once the choice is stored.
  const languages = h('label', {}, 'Language', select({ id: 'language', onchange: async (e) => {
    dropNotSet(e.target);
    await choose('choose_language', { language: e.target.value });
    if (!answer.classList.contains('error')) location.reload();
  } }, [...notSet(language.choice), ...LANGUAGES], language.choice ?? ''));
  const example = h('p', { class: 'muted', id: 'formats-example' }, formatsExample(formats));
  // The choices are the account's only where there is one: without it they are this computer's.
  const status = await command('cloud_status').catch(() => null);
  const whose = status?.auth_state === 'signed_in' || status?.auth_state === 'expired' ? 'Your account\u2019s' : 'The';
  root.replaceChildren(head, h('p', { class: 'muted' }, 'These belong to your Corvale account: a choice made here goes '
    + 'to the account at the next sync, and a change made elsewhere comes here when this computer syncs. Every screen '
    + 'shows dates, times and tyre pressures in them.'),
  h('form', { onsubmit: (e) => e.preventDefault() }, kinds, languages, answer),
  h('p', { class: 'muted', id: 'language-note' }, 'The screens of this program are in English only. The language chosen '
    + 'here is your account\u2019s: it is the language of what the cloud writes for you (the web app and its messages).'),
  example, news);
  // What the account changed (at a sign-in, a sync or a choice here), as the events tell it.
  whileShown(root, 'formats-changed', ({ payload }) => {
    for (const [key] of FORMAT_KINDS) showChoice(root, key.replaceAll('_', '-'), payload?.[key]);
    example.textContent = formatsExample(payload);
    news.textContent = `${whose} formats changed.`;
  });
  whileShown(root, 'language-changed', ({ payload }) => {
    showChoice(root, 'language', payload);
    news.textContent = `${whose} language changed.`;
  });
}

// How a date, a time and a pressure read in the formats: "Shown as 31/12/2024, 14:05 and 0.75 bar."
function formatsExample(formats) {
  return `Shown as ${dayText('2024-12-31', formats?.date_format)}, ${clockOf(14, 5, formats?.time_format ?? DEFAULT_TIME_FORMAT)} and `
    + `${pressureText(0.75, 'bar', formats?.pressure_unit)}.`;
}

const notSet = (value) => (value === null || value === undefined ? [['', 'Not set']] : []);

// Once something is chosen, "Not set" is no longer offered.
function dropNotSet(element) {
  if (element.value !== '') element.querySelector('option[value=""]')?.remove();
}

// A word the account now has, shown in its select when the select offers it.
function showChoice(root, id, value) {
  const element = root.querySelector(`#${id}`);
  if (element && [...element.options].some((option) => option.value === value)) {
    element.value = value;
    dropNotSet(element);
  }
}

async function showDriverDetails(root) {
  const head = h('h2', {}, 'Driver details');
  const state = await answerOrNotice(root, () => get('/drivers/details-state'), head);
  if (state === undefined) return;
  const switchBox = h('input', { type: 'checkbox', id: 'details-hidden', checked: state.hidden_now, disabled: true });
  root.replaceChildren(head,
    h('label', { class: 'check' }, switchBox, 'Hide drivers\u2019 photos, biographies, heights and weights'),
    h('p', { class: 'muted' }, state.hidden_now
      ? 'These details are hidden for every driver. The switch belongs to your Corvale account and is changed there; '
        + 'this computer follows it after signing in.'
      : 'These details are shown where the drivers\u2019 ages allow it. The switch belongs to your Corvale account and '
        + 'is changed there; this computer follows it after signing in.'));
}

// The rotation each track's map is drawn in, in degrees, kept in the library per track.
async function showTrackViews(root) {
  const head = h('h2', {}, 'Track maps');
  const tracks = await answerOrNotice(root, () => get('/tracks/mine'), head);
  if (tracks === undefined) return;
  if (!tracks.length) {
    root.replaceChildren(head, h('p', { class: 'empty' }, 'No session has a track yet, so there is no track map to turn.'));
    return;
  }
  const rows = await Promise.all(tracks.map(async (t) => {
    const pref = await get(`/tracks/${segment(t.id)}/view-prefs`).catch(() => ({ rotation_deg: null }));
    return trackViewRow(t, pref.rotation_deg);
  }));
  root.replaceChildren(head, h('p', { class: 'muted' }, 'Turn a track\u2019s map so that it reads as you know the track '
    + '(0 keeps north up).'), h('table', { class: 'track-views' },
    h('thead', {}, h('tr', {}, ['Track', 'Rotation', ''].map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, rows)));
}

function trackViewRow(track, rotation) {
  const degrees = h('input', { type: 'number', min: -360, max: 360, step: 1, 'aria-label': `Rotation of ${track.name} in degrees`,
    value: rotation === null || rotation === undefined ? '' : String(rotation) });
  const answer = h('span', { class: 'answer', role: 'status' });
  const form = h('form', { class: 'edit', onsubmit: async (e) => {
    e.preventDefault();
    answer.className = 'answer';
    try {
      const text = degrees.value.trim();
      const saved = await put(`/tracks/${segment(track.id)}/view-prefs`, { rotation_deg: text === '' ? null : Number(text) });
      degrees.value = saved.rotation_deg === null ? '' : String(saved.rotation_deg);
      answer.textContent = 'Saved';
    } catch (error) {
      answer.className = 'answer error';
      answer.textContent = error.message;
    }
  } }, degrees, h('span', { class: 'muted' }, '\u00b0'), h('button', { type: 'submit' }, 'Save'), answer);
  return h('tr', { dataset: { track: track.id } }, h('td', {}, track.name), h('td', {}, form));
}

// A note written into the program's log, to mark the moment a problem showed when reporting it.
function showDiagnostics(root) {
  const text = h('input', { type: 'text', id: 'log-note', 'aria-label': 'Note for the log', placeholder: 'What just happened?' });
  const answer = h('span', { class: 'answer', role: 'status' });
  root.replaceChildren(h('h2', {}, 'Diagnostics'),
    h('p', { class: 'muted' }, 'When something goes wrong, write a short note here: it goes into the program\u2019s log '
      + 'beside what the program recorded at that moment, which helps whoever looks into the problem.'),
    h('form', { class: 'add', onsubmit: async (e) => {
      e.preventDefault();
      if (!text.value.trim()) return;
      try {
        await invoke('log_diagnostic', { level: 'info', text: text.value.trim() });
        answer.className = 'answer';
        answer.textContent = 'Written to the log';
        text.value = '';
      } catch (error) {
        answer.className = 'answer error';
        answer.textContent = String(error);
      }
    } }, text, h('button', { type: 'submit' }, 'Write to the log'), answer));
}
