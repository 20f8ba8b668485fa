// Which of the drivers that sessions name were deleted, as the library records them: the deleted
// drivers, each with every id it is known by, are read a part at a time (a few parts at most: a team
// deletes few), once for one visit of a screen, whatever the size of the roster and however many
// drivers the screen names. A driver the library does not hold, or a read that fails, is not said to
// be deleted.

import { get } from './api.js';
import { h } from './dom.js';

// The most drivers one part of the list holds.
const PART = 500;

async function deletedDrivers() {
  const ids = new Set();
  for (let offset = 0; ; offset += PART) {
    const part = await get('/drivers', `deleted=true&limit=${PART}&offset=${offset}`);
    for (const driver of part.drivers) for (const id of driver.known_ids ?? [driver.id]) ids.add(id);
    if (part.drivers.length < PART || ids.size >= part.total) return ids;
  }
}

export function driverDeletions() {
  let gone = null;
  return {
    // The ids among these whose driver was deleted.
    async deleted(ids) {
      gone ??= deletedDrivers().catch(() => new Set());
      const deleted = await gone;
      return new Set(ids.filter((id) => id && deleted.has(id)));
    },
  };
}

// The mark beside a deleted driver's name.
export function deletedDriverBadge() {
  return h('span', { class: 'badge warn deleted-driver' }, 'Deleted driver');
}
