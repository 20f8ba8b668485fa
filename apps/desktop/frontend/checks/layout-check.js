// The end-to-end driver that watches the layout hold: the boxes of every visible control before and
// after an action, and of the session page's parts from its first frame to its last while it opens.
// A query with base, email and password signs in to the test's cloud first.
//
//   ?step=opening&session=<id>
//       Opens the session's page and records, on every frame until it has settled, where each of its
//       parts stands; reports the parts missing from the first frame and those that moved after it.
//   ?step=actions&session=<id>&trackless=<id>&driver=<name>
//       Runs each action of a table on its screen and reports the controls that moved under it.

import { doc, doubleClick, drive, frame, open, params, signIn, sleep, text, until } from './driver.js';

// Where a box stands on its page (the window's main part, which scrolls), scrolled or not.
function place(element) {
  const box = element.getBoundingClientRect();
  const main = doc().querySelector('main');
  return { x: Math.round(box.left + (main?.scrollLeft ?? 0)), y: Math.round(box.top + (main?.scrollTop ?? 0)),
    w: Math.round(box.width), h: Math.round(box.height) };
}

const visible = (element) => element.getClientRects().length > 0 && !element.closest('[hidden]');

// A name for a control that stays when its screen draws it anew: its id, else what it says, with
// its place among the controls that say the same.
function controlNames(root) {
  const seen = new Map();
  const named = new Map();
  for (const control of root.querySelectorAll('button, input, select, textarea, a.button, summary')) {
    if (!visible(control)) continue;
    const said = control.id ? `#${control.id}` : `${control.tagName.toLowerCase()} \u201c${control.getAttribute('aria-label')
      ?? (text(control) || control.getAttribute('placeholder') || control.name || control.type)}\u201d`;
    const n = (seen.get(said) ?? 0) + 1;
    seen.set(said, n);
    named.set(n === 1 ? said : `${said} ${n}`, control);
  }
  return named;
}

// The boxes of the visible controls of the page, by their names.
function controlBoxes() {
  return new Map(Array.from(controlNames(doc().querySelector('main') ?? doc().body), ([name, control]) => [name, place(control)]));
}

const moved = (a, b) => Math.abs(a.x - b.x) > 1 || Math.abs(a.y - b.y) > 1;

// Waits until the page's parts that load on their own have answered.
async function settled(ms = 15000) {
  await until('the page to settle', () => !doc().querySelector('[data-state="loading"], [data-state="running"], [data-state="reading"]'), ms)
    .catch(() => null);
  await sleep(400);
}

// Runs `act` with the page as it stands; the controls, other than those `act` names as its own, whose
// box moved, and what the page said after it.
async function watched(name, act) {
  await settled();
  const before = controlBoxes();
  const meant = await act() ?? [];
  const own = typeof meant === 'function' ? meant : (control) => meant.includes(control);
  await settled();
  await sleep(300);
  const after = controlBoxes();
  const moves = [];
  for (const [control, box] of before) {
    const now = after.get(control);
    if (now && !own(control, box) && moved(box, now)) moves.push({ control, from: box, to: now });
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
  form.querySelector('input[name="name"]').value = name;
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
    const row = doc().querySelector('table.owners tr[data-serial]');
    row.querySelector('input.owner-from').value = '01/06/2025';
    return async () => {
      await doubleClick(button('Assign', row));
      await until('the refusal', () => text(row.querySelector('form .answer.error')), 20000);
    };
  }, () => ({ refusal: text(doc().querySelector('table.owners tr[data-serial] form .answer')) })],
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

// The row of the driver the query names.
const driverRow = () => Array.from(doc().querySelectorAll('#drivers tr[data-driver]')).find((tr) => text(tr.cells[0]) === params.get('driver'));

// Gives the seeded logger to the driver from today on; its row's history grows by it.
async function assignLogger() {
  const row = doc().querySelector('table.owners tr[data-serial]');
  const before = row.querySelectorAll('.owner-history li').length;
  button('Assign', row).click();
  await until('the assignment', () => text(row.querySelector('form .answer')) && row.querySelectorAll('.owner-history li').length !== before
    || row.querySelector('form .answer.error'), 20000);
}

async function actionsStep() {
  const result = { signedIn: await signIn(), actions: [] };
  for (const [screen, name, prepare, said = () => ({})] of ACTIONS) {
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
  ['theoretical best', '#theoretical-best'],
  ['lap figures', '.lap-figures-box'], ['telemetry', '#telemetry'], ['chart', '#telemetry .chart-stack'], ['video', '#session-video'],
  ['track', '#gps-track'], ['peaks', '#session-peaks'], ['weather', '#session-weather'], ['analysis', '#analysis'], ['setup', '#setup']];

async function openingStep() {
  const result = { signedIn: await signIn(), missing: [], moves: [], frames: 0 };
  frame.src = `/index.html#/session/${params.get('session')}`;
  const first = new Map();
  const last = new Map();
  let started = false;
  let done = false;
  const watch = () => {
    if (done) return;
    const page = doc()?.querySelector('#session-facts');
    if (page) {
      result.frames += 1;
      for (const [part, selector] of PARTS) {
        const element = doc().querySelector(selector);
        if (!element) {
          if (!started) result.missing.push(part);
          continue;
        }
        const box = place(element);
        if (!first.has(part)) first.set(part, box);
        const before = last.get(part) ?? box;
        if (moved(before, box)) result.moves.push({ part, frame: result.frames, from: before, to: box });
        last.set(part, box);
      }
      started = true;
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
  await until('the chart', () => doc()?.getElementById('telemetry-chart') && doc().querySelector('#lap-figures')
    && doc().querySelector('#track-canvas'), 60000);
  await settled();
  await sleep(1000);
  done = true;
  result.boxes = Object.fromEntries(Array.from(first, ([part, box]) => [part, { first: box, last: last.get(part) }]));
  return result;
}

drive(async () => {
  const steps = { opening: openingStep, actions: actionsStep };
  return steps[params.get('step')]();
});
