// The end-to-end driver that watches the layout hold: the boxes of every visible control before and
// after an action, and of every screen's controls (and the session page's parts) from the screen's
// first frame to its last while it opens. A query with base, email and password signs in to the
// test's cloud first.
//
//   ?step=opening&session=<id>&laps=<id,id>&track=<id>[&screens=library,dashboard,...][&window=<width>x<height>]
//       Opens each screen of the table (or those named), the comparison of the laps last, and records,
//       on every frame from the screen's first until it has settled, where each of its visible
//       controls stands (and, on the session page and the comparison, each of its parts); reports the parts missing from the first frame and each
//       control or part that moved after it.
//   ?step=actions&session=<id>&trackless=<id>&driver=<name>[&window=<width>x<height>]
//       Runs each action of a table on its screen and reports the controls that moved under it; with
//       a window size, once the window has it (the test gives it from outside). The session has a
//       camera recording linked to it without sync points yet, and two alerts.
//   ?step=actions&table=pages
//       The same with the library's actions on its pages, for a library of more than one page.
//   ?step=actions&table=cloud
//       The same with the Cloud screen's "Sync now", for a library with one session whose upload
//       the cloud refuses once.

import { controlNames, doc, doubleClick, drive, frame, open, params, place, signIn, sleep, text, typeInto, until, visible, windowSized } from './driver.js';

// The visible controls of the page, by their names.
const pageControls = () => controlNames(doc().querySelector('main') ?? doc().body);

// The boxes of the visible controls of the page, by their names.
function controlBoxes() {
  return new Map(Array.from(pageControls(), ([name, control]) => [name, place(control)]));
}

const moved = (a, b) => Math.abs(a.x - b.x) > 1 || Math.abs(a.y - b.y) > 1;

// Waits until the page's parts that load on their own have answered.
async function settled(ms = 15000) {
  await until('the page to settle', () => !doc().querySelector('[data-state="loading"], [data-state="running"], [data-state="reading"]'), ms)
    .catch(() => null);
  await sleep(400);
}

// Runs `act` with the page as it stands; the controls, other than those `act` names as its own, whose
// box moved, and what the page said after it. A control that stays in the page is followed itself
// (the control that took its name, one gone before it, is another); one drawn anew, by its name.
async function watched(name, act) {
  await settled();
  const before = pageControls();
  const boxes = new Map(Array.from(before, ([control, element]) => [control, place(element)]));
  const meant = await act() ?? [];
  const own = typeof meant === 'function' ? meant : (control) => meant.includes(control);
  await settled();
  await sleep(300);
  const after = pageControls();
  const staying = new Set(after.values());
  const drawnBefore = new Set(before.values());
  const moves = [];
  for (const [control, box] of boxes) {
    const element = before.get(control);
    const named = after.get(control);
    const now = staying.has(element) ? element : named && !drawnBefore.has(named) ? named : null;
    if (now && !own(control, box) && moved(box, place(now))) moves.push({ control, from: box, to: place(now) });
  }
  return { action: name, moves };
}

const button = (label, root = doc()) => Array.from(root.querySelectorAll('button')).find((b) => text(b) === label && visible(b));

async function answered(selector) {
  await until(`the answer of ${selector}`, () => {
    const shown = doc().querySelector(selector);
    return shown && shown.dataset.state !== 'running' && text(shown) ? shown : null;
  }, 20000);
}

async function addKart(name) {
  const form = doc().querySelector('#kart-profiles form.add');
  const rows = doc().querySelectorAll('#kart-profiles tr[data-kart-profile]').length;
  typeInto(form.querySelector('input[name="name"]'), name);
  button('Add kart profile', form).click();
  await until('the kart profile listed', () => doc().querySelectorAll('#kart-profiles tr[data-kart-profile]').length > rows);
}

// The actions: [screen, name, prepare, said]. Each prepare readies its screen and answers the act,
// which answers the names of the controls it means to move, or a test of a control's name and box
// before it that tells them (none: nothing else may move); `said` adds what the screen then says.
const ACTIONS = [
  ['session', 'a refused Save of the track', async () => {
    await open(`#/session/${params.get('trackless')}`);
    await settled();
    return async () => {
      const edit = doc().getElementById('edit-track').closest('.edit');
      button('Save', edit).click();
      await until('the refusal', () => text(edit.querySelector('.answer.error')));
    };
  }],
  ['session', 'a Save of the pilot', async () => async () => {
    const edit = doc().getElementById('edit-pilot');
    edit.value = 'Kim Lee';
    button('Save', edit.closest('.edit')).click();
    await until('the answer', () => text(edit.closest('.edit').querySelector('.answer')) === 'Saved');
  }],
  ['session', 'a lap ticked for the comparison', async () => {
    await open(`#/session/${params.get('session')}`);
    await settled();
    return async () => {
      const tick = doc().querySelector('#laps tr[data-lap="2"] input[type="checkbox"]');
      tick.click();
      await until('the comparison link', () => doc().getElementById('open-compare'));
      return ['input \u201cPlot lap 2\u201d', '#open-compare'];
    };
  }],
  ['session', 'the session summary', async () => async () => {
    doc().getElementById('analysis-summary').click();
    await answered('#analysis-answer');
  }],
  ['session', 'the health analysis', async () => async () => {
    doc().getElementById('analysis-health').click();
    await answered('#analysis-answer');
  }],
  ['session', 'the alerts', async () => async () => {
    doc().getElementById('analysis-alerts-show').click();
    await answered('#analysis-answer');
  }],
  ['session', 'the alerts again', async () => async () => {
    doc().getElementById('analysis-alerts-show').click();
    await answered('#analysis-answer');
  }],
  ['session', 'the alignment estimated, by a double click', async () => async () => {
    await doubleClick(doc().getElementById('video-estimate-run'));
    await until('the estimate', () => ['done', 'failed'].includes(doc().getElementById('video-estimate').dataset.state), 30000);
  }, () => ({ estimate: text(doc().getElementById('video-estimate')) })],
  ['session', 'a first offset set, by a double click', async () => {
    doc().getElementById('video-offset-input').value = '1.5';
    return async () => {
      await doubleClick(doc().getElementById('video-offset-set'));
      await videoSaved();
    };
  }, () => ({ offset: text(doc().getElementById('video-offset')), why: text(doc().getElementById('video-link-why')) })],
  ...['video-back-second', 'video-back-frame', 'video-on-frame', 'video-on-second'].map((id) => ['session',
    `the nudge ${id}, by a double click`, async () => async () => {
      await doubleClick(doc().getElementById(id));
      await videoSaved();
    }]),
  ['session', 'the alignment confirmed, by a double click', async () => async () => {
    await doubleClick(doc().getElementById('video-confirm'));
    await until('the confirmation', () => text(doc().getElementById('video-confirmed')) === 'Confirmed', 20000);
  }],
  ['session', 'an alert dismissed, by a double click', async () => {
    doc().getElementById('analysis-alerts-show').click();
    await answered('#analysis-answer');
    const item = doc().querySelector('#analysis-alerts li[data-alert]');
    if (!item) throw new Error(`no alert to dismiss; the answer: ${text(doc().getElementById('analysis-answer'))}`);
    button('Dismiss', item).click();
    // The answer's list scrolls in its own room: it is scrolled to the question before, as a person
    // does before the double click.
    button('Dismiss it', item).scrollIntoView({ block: 'center', inline: 'center' });
    return async () => {
      await doubleClick(button('Dismiss it', item));
      await until('the dismissal', () => text(item.querySelector('.answer')) === 'Dismissed', 20000);
    };
  }, () => ({ answer: text(doc().querySelector('#analysis-alerts li[data-alert] .answer')),
    next: doc().querySelectorAll('#analysis-alerts li[data-alert] button.dismiss').length })],
  ['session', 'a member added to the chassis', async () => {
    doc().getElementById('setup-edit').click();
    await sleep(200);
    return async () => {
      const record = doc().querySelector('#setup fieldset[data-field="chassis_setup"]');
      record.querySelector('input[name="chassis_setup:new-name"]').value = 'rear width';
      const value = record.querySelector('input[name="chassis_setup:new-value"]');
      value.value = '1400';
      value.dispatchEvent(new Event('input'));
      button('Add', record).click();
      await sleep(200);
      // The new member's own field and its "Clear" come into the list's kept room.
      return ['input \u201cChassis setup, rear width\u201d'];
    };
  }],
  ['session', 'a member typed whole in the carburettor, not added yet', async () => async () => {
    const record = doc().querySelector('#setup fieldset[data-field="carburetor"]');
    for (const [name, typed] of [['carburetor:new-name', 'needle'], ['carburetor:new-value', '3 from the top']]) {
      const input = record.querySelector(`input[name="${name}"]`);
      input.value = typed;
      input.dispatchEvent(new Event('input'));
    }
    await until('Add on', () => !button('Add', record).disabled);
  }],
  ['people', 'a second kart profile, of a longer name', async () => {
    await open('#/people');
    await settled();
    await addKart('Kart 7');
    return async () => {
      await addKart('Kart 12, the long-chassis one');
      // The form below the list goes down by the new row.
      return (control) => /^(input \u201cName\u201d|button \u201cAdd kart profile\u201d)$/.test(control);
    };
  }],
  ['people', 'the weights of a driver without an age group', async () => async () => {
    const row = driverRow();
    button('Weights', row).click();
    await until('the weights', () => doc().querySelector('#drivers .driver-extra form.add'));
    // The panel opens under the driver's row: the rows below it go down.
    const below = place(row).y + place(row).h;
    return (control, box) => box.y >= below;
  }, () => {
    const form = doc().querySelector('#drivers .driver-extra form.add');
    return { weightOff: { disabled: button('Add reading', form)?.disabled ?? null, why: text(form.querySelector('.why-off')) } };
  }],
  ['people', 'a first weight', async () => {
    // An adult's weights can be entered.
    button('Edit', driverRow()).click();
    const ages = await until('the age answers', () => doc().querySelector('#drivers form.age-answers'));
    ages.querySelector('select[name="age_group"]').value = 'adult';
    const before = driverRow();
    button('Save the age answers', ages).click();
    await until('the drivers shown again', () => driverRow() && driverRow() !== before);
    const row = driverRow();
    button('Weights', row).click();
    await until('the weights', () => doc().querySelector('#drivers .driver-extra form.add'));
    return async () => {
      const form = doc().querySelector('#drivers .driver-extra form.add');
      form.querySelector('input[type="number"]').value = '64.5';
      button('Add reading', form).click();
      await until('the reading', () => doc().querySelector('#drivers li[data-weight]'));
      await until('the latest weight', () => text(row.querySelector('.latest-weight')));
      // The reading's list takes the room of "No weight readings.": what stands below it goes down.
      const below = place(doc().querySelector('#drivers li[data-weight]')).y;
      return (control, box) => box.y >= below;
    };
  }],
  ['people', 'a date of birth that does not exist, refused', async () => {
    button('Edit', driverRow()).click();
    const ages = await until('the age answers', () => doc().querySelector('#drivers form.age-answers'));
    ages.querySelector('input[name="date_of_birth"]').value = '31/02/1990';
    return async () => {
      button('Save the age answers', ages).click();
      await until('the refusal', () => text(ages.querySelector('.answer.error')));
    };
  }, () => ({ refusal: text(doc().querySelector('#drivers form.age-answers .answer')) })],
  ['people', 'drivers made from the pilots, by a double click', async () => async () => {
    const table = place(doc().querySelector('#drivers table'));
    await doubleClick(doc().getElementById('backfill'));
    await until('the answer', () => text(doc().getElementById('backfill-answer')), 20000);
    // The drivers made join the list: its rows and what stands below it may move, but not the
    // button pressed nor the form beside it.
    return (control, box) => !/^(#backfill|button \u201cAdd driver\u201d)$/.test(control) && box.y >= table.y;
  }, () => ({ made: text(doc().getElementById('backfill-answer')) })],
  ['session', 'a refused session summary', async () => {
    await open(`#/session/${params.get('trackless')}`);
    await settled();
    return async () => {
      doc().getElementById('analysis-summary').click();
      await answered('#analysis-answer');
    };
  }, () => ({ refusal: text(doc().querySelector('#analysis-answer .notice')),
    link: doc().querySelector('#analysis-answer a.account-link')?.getAttribute('href') ?? null })],
  ['devices', 'a logger assigned', async () => {
    await open('#/devices');
    await settled();
    return assignLogger;
  }],
  ['devices', 'the logger assigned again', async () => assignLogger],
  ['devices', 'an assignment that would erase a later one, refused by a double click', async () => {
    const row = doc().querySelector('table.owners tbody[data-serial]');
    row.querySelector('input.owner-from').value = '01/06/2025';
    return async () => {
      await doubleClick(button('Assign', row));
      await until('the refusal', () => text(row.querySelector('form .answer.error')), 20000);
    };
  }, () => ({ refusal: text(doc().querySelector('table.owners tbody[data-serial] form .answer')) })],
  ['devices', 'a logger shown by its serial', async () => async () => {
    const typed = doc().getElementById('logger-serial');
    typeInto(typed, 'MC-9090');
    button('Show this logger').click();
    await until('the logger\u2019s row', () => doc().querySelector('table.owners tbody[data-serial="MC-9090"]'));
  }],
  ['library', 'a From day that does not read, refused', async () => {
    await open('#/library');
    await settled();
    return async () => {
      const from = doc().getElementById('filter-dateFrom');
      from.value = '31/02/2025';
      from.dispatchEvent(new Event('input'));
      from.dispatchEvent(new Event('change'));
      await until('the refusal', () => text(doc().getElementById('filter-day-answer')));
    };
  }, () => {
    const said = { refusal: text(doc().getElementById('filter-day-answer')) };
    const from = doc().getElementById('filter-dateFrom');
    from.value = '';
    from.dispatchEvent(new Event('input'));
    return said;
  }],
  ['library', 'a chosen session hidden by the track filter', async () => {
    await settled();
    for (const box of doc().querySelectorAll('#session-list input.choose')) box.click();
    await sleep(100);
    return async () => {
      const drawn = drawnCount();
      const track = doc().querySelector('.filters input[type="search"]');
      track.value = 'Oval';
      track.dispatchEvent(new Event('input'));
      await listDrawn(drawn);
      await until('the hidden one counted', () => /not shown by the filters/.test(text(doc().getElementById('bulk-count'))));
      // The list shows fewer rows: what stands in it may move.
      const top = listTop();
      return (control, box) => box.y >= top;
    };
  }, () => {
    const said = { count: text(doc().getElementById('bulk-count')) };
    const track = doc().querySelector('.filters input[type="search"]');
    track.value = '';
    track.dispatchEvent(new Event('input'));
    doc().getElementById('bulk-clear').click();
    return said;
  }],
  ['weather', 'a place search refused', async () => {
    await open('#/weather');
    await settled();
    return async () => {
      doc().getElementById('place-search').value = 'Lonato';
      button('Find').click();
      await until('the refusal', () => text(doc().getElementById('place-search-answer')), 20000);
    };
  }, () => ({ refusal: text(doc().getElementById('place-search-answer')) })],
  ['library', 'a chosen session moved to the trash', async () => {
    await open('#/library');
    await settled();
    for (const box of doc().querySelectorAll('#session-list input.choose')) box.click();
    await sleep(100);
    return async () => {
      const row = doc().querySelector(`#session-list tr[data-session="${params.get('trackless')}"]`);
      const below = place(row).y;
      button('Delete', row).click();
      button('Move', row).click();
      await until('the session gone', () => !doc().querySelector(`#session-list tr[data-session="${params.get('trackless')}"]`));
      // The rows below the one gone come up into its place.
      return (control, box) => box.y >= below;
    };
  }, () => ({ count: text(doc().getElementById('bulk-count')), rows: doc().querySelectorAll('#session-list tr[data-session]').length })],
  ['library', 'the chosen session archived', async () => async () => {
    button('Archive', doc().getElementById('bulk')).click();
    await until('the archive', () => /archived/.test(text(doc().getElementById('bulk-answer'))), 20000);
    await until('the tiles', () => /archived/.test(text(doc().querySelector('[data-figure="sessions"]'))), 20000);
    // The list's only row leaves it.
    const list = place(doc().getElementById('session-list')).y;
    return (control, box) => box.y >= list;
  }],
  ['settings', 'a first pressure unit', async () => {
    await open('#/settings');
    await settled();
    return async () => {
      const unit = doc().getElementById('pressure-unit');
      unit.value = 'bar';
      unit.dispatchEvent(new Event('change'));
      await until('the answer', () => text(doc().getElementById('preferences-answer')) === 'Saved');
    };
  }],
];

// The library's list and what it says of its pages.
const listRows = () => doc().querySelectorAll('#session-list tr[data-session]');
const listSaid = () => ({ rows: listRows().length, pages: text(doc().querySelector('#session-list .pager span')),
  empty: text(doc().querySelector('#session-list .empty')) });
const listTop = () => place(doc().getElementById('session-list')).y;
// The list drawn once more than `drawn` times.
const listDrawn = (drawn) => until('the list drawn again', () => Number(doc().getElementById('session-list').dataset.drawn) > drawn
  && doc().getElementById('session-list').dataset.state === 'ready', 20000);
const drawnCount = () => Number(doc().getElementById('session-list').dataset.drawn ?? 0);

// Moves a row of the list to the trash through its question.
async function trashRow(row) {
  const drawn = drawnCount();
  button('Delete', row).click();
  button('Move', row).click();
  await listDrawn(drawn);
}

// What the page change saw in the window.
const seen = {};

// The library's actions on a library of more than one page, in their order: each leaves the list
// as the next one needs it.
const PAGE_ACTIONS = [
  ['library', 'the next page, by a double click', async () => {
    await open('#/library');
    await settled();
    return async () => {
      const drawn = drawnCount();
      const next = button('Next');
      next.scrollIntoView({ block: 'center' });
      const pointer = next.getBoundingClientRect().top;
      await doubleClick(next);
      await listDrawn(drawn);
      await sleep(100);
      // The short page's rows stand above the pager, in view, and the pager where it stood in the
      // window: the screen scrolled, so the pager has another place on the page. The rows of the
      // next page stand where the first page's stood.
      const top = listTop();
      const rows = listRows();
      const view = doc().querySelector('main').getBoundingClientRect();
      const first = rows[0]?.getBoundingClientRect();
      seen.pointerMoved = Math.round(button('Next').getBoundingClientRect().top - pointer);
      seen.firstRowInView = Boolean(first && first.top >= view.top && first.bottom <= view.bottom);
      return (control, box) => box.y >= top && !/^button \u201cDelete\u201d/.test(control);
    };
  }, () => ({ ...listSaid(), ...seen })],
  ['library', 'the last page\u2019s sessions archived, by a double click', async () => {
    // The last page keeps two sessions, both chosen.
    while (listRows().length > 2) await trashRow(listRows()[0]);
    doc().getElementById('choose-page').click();
    await sleep(100);
    return async () => {
      const drawn = drawnCount();
      await doubleClick(doc().getElementById('bulk-archive'));
      await until('the archive', () => /archived/.test(text(doc().getElementById('bulk-answer'))), 20000);
      await listDrawn(drawn);
      // The list shows the page before, which has rows: what stands in the list may move.
      const top = listTop();
      return (control, box) => box.y >= top;
    };
  }, listSaid],
  ['library', 'a bulk answer, by a double click', async () => {
    listRows()[0].querySelector('input.choose').click();
    await sleep(100);
    return async () => {
      await doubleClick(doc().getElementById('bulk-assign'));
      await until('the answer', () => /given to/.test(text(doc().getElementById('bulk-answer'))), 20000);
    };
  }, () => {
    const answered = text(doc().getElementById('bulk-answer'));
    const field = doc().getElementById('bulk-field');
    field.value = 'session_type';
    field.dispatchEvent(new Event('change'));
    return { answered, afterFieldChange: text(doc().getElementById('bulk-answer')) };
  }],
  ['library', 'the last page\u2019s session moved to the trash', async () => {
    doc().getElementById('bulk-clear').click();
    // With the archived sessions shown the list has a second page again; it keeps one session.
    let drawn = drawnCount();
    doc().querySelector('.filters input[type="checkbox"]').click();
    await listDrawn(drawn);
    drawn = drawnCount();
    button('Next').click();
    await listDrawn(drawn);
    while (listRows().length > 1) await trashRow(listRows()[0]);
    return async () => {
      await trashRow(listRows()[0]);
      const top = listTop();
      return (control, box) => box.y >= top;
    };
  }, listSaid],
];

// The Cloud screen's failed uploads: how many, once the list under them has been read.
async function failedCount(expected) {
  await until(`${expected} failed uploads shown`, () => text(doc().querySelector('#sync dd[data-fact="count-failed"]')) === expected
    && !doc().querySelector('#failed-uploads[data-state="reading"]'), 30000);
  return expected;
}

// A press of the Cloud screen's "Sync now", by a double click, that leaves `failed` failed uploads.
const syncNow = (failed) => async () => {
  await doubleClick(doc().getElementById('sync-now'));
  await until('the pass', () => ['done', 'failed'].includes(doc().getElementById('pass-result')?.dataset.state), 30000);
  await failedCount(failed);
};
const failedSaid = () => ({ failed: text(doc().querySelector('#sync dd[data-fact="count-failed"]')),
  sessions: doc().querySelectorAll('#failed-uploads li').length });

// The Cloud screen's "Sync now" on a library of one session whose upload the cloud refuses once and
// then takes: the failed upload's list comes under it and goes.
const CLOUD_ACTIONS = [
  ['cloud', 'Sync now, its upload refused, by a double click', async () => {
    await open('#/account');
    await failedCount('0');
    return syncNow('1');
  }, failedSaid],
  ['cloud', 'Sync now, the failed upload sent again, by a double click', async () => syncNow('0'), failedSaid],
];

// The row of the driver the query names.
const driverRow = () => Array.from(doc().querySelectorAll('#drivers tr[data-driver]')).find((tr) => text(tr.cells[0]) === params.get('driver'));

// Gives the seeded logger to the driver from today on; its row's history grows by it.
async function assignLogger() {
  const row = doc().querySelector('table.owners tbody[data-serial]');
  const before = row.querySelectorAll('.owner-history li').length;
  button('Assign', row).click();
  await until('the assignment', () => text(row.querySelector('form .answer')) && row.querySelectorAll('.owner-history li').length !== before
    || row.querySelector('form .answer.error'), 20000);
}

// Waits until the video panel's change has been answered and shown.
const videoSaved = () => until('the video answer', () => text(doc().getElementById('video-answer')) !== 'Saving\u2026', 20000);

async function actionsStep() {
  const result = { window: await windowSized(), signedIn: await signIn(), actions: [] };
  const table = { pages: PAGE_ACTIONS, cloud: CLOUD_ACTIONS }[params.get('table')] ?? ACTIONS;
  for (const [screen, name, prepare, said = () => ({})] of table) {
    try {
      const act = await prepare();
      result.actions.push({ screen, ...(await watched(name, act)), ...said() });
    } catch (error) {
      result.actions.push({ screen, action: name, error: String(error?.message ?? error) });
    }
  }
  return result;
}

// The parts of the session page, each of which keeps its room from the first frame.
const PARTS = [['facts', '#session-facts'], ['edits', '#session-edits'], ['laps', '#laps'], ['lap role', '#laps tbody tr select'],
  ['laps\u2019 Gap column', '#laps thead th:nth-child(4)'], ['laps\u2019 Top km/h column', '#laps thead th:nth-last-child(2)'],
  ['theoretical best', '#theoretical-best'],
  ['lap figures', '.lap-figures-box'],
  // Each heading of Lap figures: the table's columns keep their widths when the figures arrive.
  ...Array.from({ length: 10 }, (_, n) => [`lap figures\u2019 heading ${n + 1}`, `.lap-figures-box thead th:nth-child(${n + 1})`]),
  ['telemetry', '#telemetry'], ['chart', '#telemetry .chart-stack'], ['video', '#session-video'],
  ['track', '#gps-track'], ['peaks', '#session-peaks'], ['weather', '#session-weather'], ['analysis', '#analysis'], ['setup', '#setup']];

// The panels of the comparison, whichever answers first: the charts keep their place from the first
// frame, and each panel under them, from its drawing (its heading) on.
const COMPARISON_PARTS = [['delta', '#delta'], ['channels', '#compare-channels'], ['two laps at a gate', '#compare-pair h2'],
  ['clocks', '#compare-context h2'], ['laps of other sessions', '#compare-more h2']];

// The screens whose opening is watched: [name, address, whether the screen's first frame is drawn,
// whether it has all it waits for, the parts that keep their room]. A screen's first frame is the
// first that shows its heading (the session page: its facts).
const heading = (title) => (page) => text(page.querySelector('h1')) === title;
const SCREENS = [
  ['library', '#/library', heading('Library'), () => doc().querySelector('#session-list[data-state="ready"][data-durations="ready"]')
    && !/\u2026/.test(text(doc().querySelector('.library-figures')))],
  ['dashboard', '#/dashboard', heading('Dashboard'), () => doc().querySelector('#latest-sessions[data-drivers="checked"]')],
  ['cloud sessions', '#/cloud', heading('Cloud sessions'), () => doc().querySelector('#cloud-list[data-state="ready"], #cloud-list[data-state="refused"]')],
  ['people', '#/people', heading('People'), () => doc().querySelector('#drivers tr[data-driver]')],
  ['devices', '#/devices', heading('Devices'), () => doc().querySelector('table.owners tbody[data-serial]')],
  ['track days', '#/track-log', heading('Track days'), () => true],
  ['recordings', '#/recordings', heading('Recordings'), () => doc().querySelector('tr[data-recording]')],
  ['session', () => `#/session/${params.get('session')}`, (page) => page.querySelector('#session-facts'),
    () => doc().getElementById('telemetry-chart') && doc().querySelector('#lap-figures') && doc().querySelector('#track-canvas'),
    PARTS],
  ['settings', '#/settings', heading('Settings'), () => doc().querySelector('.settings-parts:not([hidden])')],
  ['comparison', () => `#/compare?${new URLSearchParams({ laps: params.get('laps'), track: params.get('track') })}`,
    heading('Lap comparison'), () => ['compare-pair', 'compare-context'].every((id) => doc().getElementById(id)?.dataset.state === 'ready')
      && doc().querySelector('#compare-channels select.channel-menu[data-state="ready"]') && doc().querySelector('#compare-more h2'),
    COMPARISON_PARTS],
];

// How long a screen is to stay still, once it has what it waits for, to count as settled.
const QUIET_MS = 1500;

// Opens a screen from the one shown and records every visible control's box (and each part's) on
// every frame from the screen's first frame until it has settled; each control or part that moved
// after it stood somewhere, with where it first stood and where it ended.
async function watchOpening([name, address, drawn, ready, parts = []]) {
  const before = doc()?.querySelector('.page');
  const hash = typeof address === 'function' ? address() : address;
  if (before) frame.contentWindow.location.hash = hash;
  else frame.src = `/index.html${hash}`;
  const result = { screen: name, frames: 0, missing: [], moves: [] };
  const stood = new Map();
  const moves = new Map();
  let changed = performance.now();
  let done = false;
  const note = (what, box, frames) => {
    const was = stood.get(what);
    if (!was) changed = performance.now();
    else if (moved(was, box)) {
      changed = performance.now();
      const seen = moves.get(what);
      if (seen) Object.assign(seen, { to: box, times: seen.times + 1 });
      else moves.set(what, { control: what, frame: frames, from: was, to: box, times: 1 });
    }
    stood.set(what, box);
  };
  const watch = () => {
    if (done) return;
    const page = doc()?.querySelector('.page');
    if (page && page !== before && drawn(page)) {
      result.frames += 1;
      for (const [part, selector] of parts) {
        const element = doc().querySelector(selector);
        if (element) note(`the ${part}`, place(element), result.frames);
        else if (result.frames === 1) result.missing.push(part);
      }
      for (const [control, box] of controlBoxes()) note(control, box, result.frames);
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
  try {
    await until(`the ${name} screen`, () => result.frames > 0, 30000);
    await until(`the ${name} screen to settle`, () => ready() && !doc().querySelector('[data-state="loading"]')
      && performance.now() - changed > QUIET_MS, 30000);
  } catch (error) {
    result.error = String(error?.message ?? error);
  }
  done = true;
  result.moves = [...moves.values()];
  return result;
}

async function openingStep() {
  const result = { window: await windowSized(), signedIn: await signIn(), screens: [] };
  const wanted = params.get('screens')?.split(',');
  for (const screen of SCREENS.filter(([name]) => !wanted || wanted.includes(name))) {
    result.screens.push(await watchOpening(screen));
  }
  return result;
}

drive(async () => {
  const steps = { opening: openingStep, actions: actionsStep };
  return steps[params.get('step')]();
});
