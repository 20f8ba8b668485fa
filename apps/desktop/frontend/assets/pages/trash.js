// The trash: sessions removed from the library, each with the days left before the purge, and
// restoring one.

import { get, post, segment } from '../api.js';
import { answerOrNotice, h, notice } from '../dom.js';
import { count, instantText, sessionWhen } from '../format.js';
import { routeHash } from '../route.js';

export async function render(root) {
  const list = h('section', { class: 'trash-list', 'aria-label': 'Sessions in the trash' });
  root.append(h('header', { class: 'page-head' }, h('h1', {}, 'Trash')), list);
  await showTrash(list);
}

async function showTrash(root) {
  const answer = await answerOrNotice(root, () => get('/sessions/trash'));
  if (answer === undefined) return;
  if (answer.sessions.length === 0) {
    root.replaceChildren(h('p', { class: 'empty' }, 'The trash is empty.'));
    return;
  }
  root.replaceChildren(h('table', { class: 'sessions' },
    h('thead', {}, h('tr', {}, ['Date', 'Session', 'Track', 'Driver', 'Removed', 'Days left', ''].map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, answer.sessions.map((s) => trashRow(s, root)))));
}

// How long a session stays in the trash: its days left, or that it has no purge day (a session the
// cloud holds is not purged from this computer on its own).
function daysLeftWords(s) {
  if (!Number.isFinite(s.days_left)) return 'No purge date: kept while the cloud holds it';
  return s.days_left === 0 ? 'Purged at the next clean-up' : count(s.days_left, 'day');
}

function trashRow(s, root) {
  const cell = h('td', {});
  const restore = h('button', { type: 'button', onclick: async () => {
    restore.disabled = true;
    try {
      const answer = await post(`/sessions/${segment(s.id)}/restore`);
      if (answer.outcome === 'alias') {
        cell.replaceChildren(h('span', {}, 'The same file is already in the library: '),
          h('a', { href: routeHash('session', answer.id) }, answer.twin?.name ?? 'open it'));
      } else {
        await showTrash(root);
      }
    } catch (error) {
      cell.replaceChildren(notice(error));
    }
  } }, 'Restore');
  cell.append(restore);
  return h('tr', { dataset: { session: s.id } },
    // A session whose file gave no date shows so, not the day of its import.
    h('td', { class: 'when' }, sessionWhen(s.session_date, s.session_time, s.date_unknown)),
    // A file's name is one word: it is shortened, whole on hover, never broken inside its day.
    h('td', { class: 'name shortened', title: s.name || null }, s.name ?? ''),
    h('td', {}, s.track_name),
    h('td', {}, s.driver_name ?? s.pilot ?? ''),
    h('td', { class: 'when' }, instantText(s.deleted_at) ?? ''),
    h('td', {}, daysLeftWords(s)),
    cell);
}
