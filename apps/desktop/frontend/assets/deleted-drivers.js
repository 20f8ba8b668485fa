// Which of the drivers that sessions name were deleted, as the library records them: a driver among
// the first part of the People screen's list was not (a small roster is all in it); any other is
// read by its id and was deleted when the library holds it archived. A driver the library does not
// hold, or whose read fails, is not said to be deleted. One reading serves one visit of a screen,
// each driver read once, whatever the size of the roster.

import { get, segment } from './api.js';
import { h } from './dom.js';

// The most drivers of the list read at once (the most one part of it holds).
const LISTED_PART = 500;

export function driverDeletions() {
  let listed = null;
  const known = new Map();  // driver id -> promise of whether it was deleted
  const deletedOne = (id) => {
    if (!known.has(id)) {
      known.set(id, get(`/drivers/${segment(id)}`).then((driver) => driver.archived === true, () => false));
    }
    return known.get(id);
  };
  return {
    // The ids among these whose driver was deleted.
    async deleted(ids) {
      listed ??= get('/drivers', `limit=${LISTED_PART}`).then((part) => new Set(part.drivers.map((d) => d.id)), () => new Set());
      const live = await listed;
      const asked = [...new Set(ids.filter((id) => id && !live.has(id)))];
      const answers = await Promise.all(asked.map(deletedOne));
      return new Set(asked.filter((id, i) => answers[i]));
    },
  };
}

// The mark beside a deleted driver's name.
export function deletedDriverBadge() {
  return h('span', { class: 'badge warn deleted-driver' }, 'Deleted driver');
}
