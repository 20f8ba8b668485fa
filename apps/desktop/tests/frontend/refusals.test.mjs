import assert from 'node:assert/strict';
import { test } from 'node:test';

import { refusalText } from '../../frontend/assets/answer-text.js';
import { useFormats } from '../../frontend/assets/format.js';

const BUSY = 'The library is busy with another task. Try again in a moment.';

test('a refusal leads with a sentence a person can act on and keeps a lower part\u2019s text as its detail', () => {
  for (const [raw, sentence, detail] of [
    ['library: sqlite: database is locked', BUSY, 'library: sqlite: database is locked'],
    ['sqlite: FOREIGN KEY constraint failed', /^The library could not do this\./, 'sqlite: FOREIGN KEY constraint failed'],
    ['io: No space left on device', /^A file could not be read or written\./, 'io: No space left on device'],
    ['schema: session_sectors.boundaries: bad', /^The library holds something/, 'schema: session_sectors.boundaries: bad'],
    ['parse: not an XRK file', /^This file could not be read/, 'parse: not an XRK file'],
    ['inflate: corrupt stream', /^This file could not be read/, 'inflate: corrupt stream'],
    ['unsupported file type: karma.mp4', 'This is not a logger file Corvale reads.', 'unsupported file type: karma.mp4'],
    ['the cloud\'s response was not understood: invalid type: map, expected struct ListItem', /^The cloud answered/,
      'the cloud\'s response was not understood: invalid type: map, expected struct ListItem'],
    ['unsupported date_format: ', /^Corvale sent something/, 'unsupported date_format:'],
    ['pilot and session_ids are required', 'Type the pilot\u2019s name first.', null],
    ['the driver name is empty', 'Type the pilot\u2019s name first.', null],
    ['Send both gps_offset_lat and gps_offset_lon, or send both as null to clear the shift.',
      'Type both the north and the east shift, or clear both.', null],
    ['This role is not valid.', 'This role is not valid.', null],
    ['the server could not be reached', 'The server could not be reached.', null],
    ['', 'This could not be done.', null],
  ]) {
    const said = refusalText(raw);
    if (sentence instanceof RegExp) assert.match(said.sentence, sentence, raw);
    else assert.equal(said.sentence, sentence, raw);
    assert.equal(said.detail, detail, raw);
  }
});

test('the backdating refusal of a logger reads without its prefix, its days in the chosen format', () => {
  useFormats({ date_format: 'dmy_slash' });
  try {
    const said = refusalText('schema: an open mychron assignment for SN-1 already starts on 2024-05-10, after the new '
      + 'assignment\'s 2024-05-09 - backdating past it would erase it');
    assert.equal(said.sentence, 'This logger already belongs to a driver from 10/05/2024, after 09/05/2024; giving it from '
      + '09/05/2024 would erase that. Choose 10/05/2024 or a later day.');
    assert.equal(said.detail, null);
  } finally {
    useFormats(null);
  }
});
