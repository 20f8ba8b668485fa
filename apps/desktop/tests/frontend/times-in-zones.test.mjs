import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

// Each case runs in a node process of its own whose TZ is the case's zone, as this computer's zone.
const FORMAT = fileURLToPath(new URL('../../frontend/assets/format.js', import.meta.url));
const VIDEO_LIBRARY = fileURLToPath(new URL('../../frontend/assets/video-library.js', import.meta.url));

function inZone(zone, expression) {
  const script = `import * as f from ${JSON.stringify(FORMAT)}; import * as v from ${JSON.stringify(VIDEO_LIBRARY)};`
    + ` process.stdout.write(JSON.stringify(${expression}));`;
  const out = execFileSync(process.execPath, ['--input-type=module', '-e', script], { env: { ...process.env, TZ: zone } });
  return JSON.parse(out.toString());
}

const ymd24 = { date_format: 'ymd', time_format: 'h24' };
const none = { date_format: null, time_format: null };

test('instants read in this computer\u2019s zone and the formats chosen, one default with none chosen', () => {
  const cases = [
    // zone, the back end's text, formats, instantText, instantClock
    ['Europe/Madrid', '2026-03-07T09:15:00Z', ymd24, '2026-03-07 10:15', '10:15'],
    ['Europe/Madrid', '2026-07-07T08:15:00Z', ymd24, '2026-07-07 10:15', '10:15'],
    ['Europe/Madrid', '2026-03-07 09:15:00', ymd24, '2026-03-07 10:15', '10:15'],
    ['Europe/Madrid', '2026-03-07T10:15:00+01:00', { date_format: 'dmy_slash', time_format: 'h12' }, '07/03/2026 10:15 AM', '10:15 AM'],
    ['Europe/Madrid', '2026-03-07T21:05:00Z', none, '2026-03-07 22:05', '22:05'],
    ['Pacific/Kiritimati', '2026-03-07T11:30:00Z', { date_format: 'dmy_dot', time_format: 'h24' }, '08.03.2026 01:30', '01:30'],
    ['America/New_York', '2026-01-01T02:00:00Z', { date_format: 'mdy', time_format: 'h12' }, '12/31/2025 9:00 PM', '9:00 PM'],
    ['Asia/Kolkata', '2026-03-07T00:00:00Z', ymd24, '2026-03-07 05:30', '05:30'],
    ['UTC', '2026-03-07T23:59:59.900Z', none, '2026-03-07 23:59', '23:59'],
    ['Europe/Madrid', 'soon', ymd24, 'soon', 'soon'],
  ];
  for (const [zone, text, formats, shown, clock] of cases) {
    const args = `${JSON.stringify(text)}, ${JSON.stringify(formats)}`;
    assert.deepEqual(inZone(zone, `[f.instantText(${JSON.stringify(text)}, {}, ${JSON.stringify(formats)}), f.instantClock(${args})]`),
      [shown, clock], `${text} in ${zone} with ${JSON.stringify(formats)}`);
  }
});

test('today is this computer\u2019s day, a start known by its day alone is that day in every zone', () => {
  for (const [zone, at, day] of [['Pacific/Kiritimati', '2026-03-07T11:30:00Z', '2026-03-08'],
    ['Pacific/Pago_Pago', '2026-03-07T08:30:00Z', '2026-03-06'], ['Europe/Madrid', '2026-03-07T22:59:00Z', '2026-03-07'],
    ['Europe/Madrid', '2026-03-07T23:00:00Z', '2026-03-08']]) {
    assert.equal(inZone(zone, `f.localDay(new Date(${JSON.stringify(at)}))`), day, `${at} in ${zone}`);
  }
  const now = new Date();
  for (const zone of ['Pacific/Kiritimati', 'Pacific/Pago_Pago']) {
    const expected = new Intl.DateTimeFormat('en-CA', { timeZone: zone }).format(now);
    const today = inZone(zone, 'f.today()');
    assert.ok([expected, new Intl.DateTimeFormat('en-CA', { timeZone: zone }).format(new Date())].includes(today), `today in ${zone}: ${today}`);
  }
  for (const zone of ['Pacific/Kiritimati', 'America/Los_Angeles']) {
    assert.equal(inZone(zone, `f.dayOrInstantText('2026-03-07T00:00:00Z', { date_format: 'dmy_slash' })`), '07/03/2026', zone);
  }
  assert.equal(inZone('UTC', `f.dayAfter('2024-03-01', -1)`), '2024-02-29');
  assert.equal(inZone('UTC', `f.daysInText('open from 2024-05-10, after 2024-05-09', 'dmy_dot')`), 'open from 10.05.2024, after 09.05.2024');
});

test('a recording is named by its camera and its start in this computer\u2019s zone and the chosen formats', () => {
  const cases = [
    // zone, recorded_at, formats, recordingTitle
    ['UTC', '2024-01-01T09:05:30Z', ymd24, 'HERO8 Black, 2024-01-01 09:05'],
    ['Europe/Rome', '2024-01-01T23:30:00Z', ymd24, 'HERO8 Black, 2024-01-02 00:30'],
    ['Europe/Madrid', '2019-11-18T15:45:32Z', { date_format: 'dmy_slash', time_format: 'h12' }, 'HERO8 Black, 18/11/2019 4:45 PM'],
    ['America/New_York', '2019-11-18T15:45:32Z', { date_format: 'mdy', time_format: 'h24' }, 'HERO8 Black, 11/18/2019 10:45'],
  ];
  for (const [zone, at, formats, title] of cases) {
    const expression = `(f.useFormats(${JSON.stringify(formats)}), v.recordingTitle({ camera_model: 'HERO8 Black', recorded_at: ${JSON.stringify(at)} }))`;
    assert.equal(inZone(zone, expression), title, `${at} in ${zone} with ${JSON.stringify(formats)}`);
  }
});

test('a recording beside a session is shown in the session\u2019s own zone whatever this computer\u2019s zone', () => {
  const at = JSON.stringify('2019-11-18T15:45:32Z');
  const formats = JSON.stringify({ date_format: 'dmy_dot', time_format: 'h12' });
  for (const zone of ['Europe/Madrid', 'Pacific/Kiritimati', 'America/Los_Angeles']) {
    // The session's zone is named where it is not this computer's.
    const paris = zone === 'Europe/Madrid' ? '18.11.2019 4:45 PM' : '18.11.2019 4:45 PM UTC+01:00';
    assert.equal(inZone(zone, `v.recordedWhen(${at}, ${formats}, 'Europe/Paris')`), paris, zone);
    // Every screen reads a recording linked to a session in that session's zone; one linked to none
    // in this computer's.
    const linked = `{ recorded_at: ${at}, linked_sessions: [{ zone: null }, { zone: 'Europe/Paris' }] }`;
    assert.equal(inZone(zone, `v.recordingStart(${linked}, ${formats})`), paris, zone);
    assert.equal(inZone(zone, `v.recordingStart({ recorded_at: ${at}, linked_sessions: [] }, ${formats})`),
      inZone(zone, `v.recordedWhen(${at}, ${formats})`), zone);
    assert.equal(inZone(zone, `f.instantText(${at}, { zone: true, timeZone: 'Europe/Paris' }, ${formats})`),
      '18.11.2019 4:45 PM UTC+01:00', zone);
    // A summer instant takes the zone's summer offset; a zone the web view does not know is this computer's.
    assert.equal(inZone(zone, `f.instantText('2019-07-18T15:45:32Z', { zone: true, timeZone: 'Europe/Paris' }, ${formats})`),
      '18.07.2019 5:45 PM UTC+02:00', zone);
    assert.equal(inZone(zone, `v.recordedWhen(${at}, ${formats}, 'Nowhere/Else')`), inZone(zone, `v.recordedWhen(${at}, ${formats})`), zone);
  }
  assert.equal(inZone('Pacific/Kiritimati', `v.recordedWhen(${at}, ${formats})`), '19.11.2019 5:45 AM');
});

// The instant of a typed day and time, or the sentence that refuses it, in the zone.
const typedInstant = (day, time, formats = ymd24) => `(() => { try { const r = f.localInstant(${JSON.stringify(day)}, `
  + `${JSON.stringify(time)}, ${JSON.stringify(formats)}); return [r.at.toISOString(), r.offsetMinutes]; } `
  + 'catch (error) { return error.message; } })()';

test('a typed day and time take this computer\u2019s offset at that day and time, whatever the day today', () => {
  const cases = [
    // zone, day, time, the instant and the offset in minutes east
    ['Europe/Madrid', '2026-07-10', '10:15', '2026-07-10T08:15:00.000Z', 120],
    ['Europe/Madrid', '2026-12-10', '10:15', '2026-12-10T09:15:00.000Z', 60],
    ['Europe/Madrid', '2027-03-28', '01:59', '2027-03-28T00:59:00.000Z', 60],
    ['Europe/Madrid', '2027-03-28', '03:00', '2027-03-28T01:00:00.000Z', 120],
    ['Europe/Madrid', '2027-10-31', '01:59', '2027-10-30T23:59:00.000Z', 120],
    ['Europe/Madrid', '2027-10-31', '03:00', '2027-10-31T02:00:00.000Z', 60],
    ['America/New_York', '2027-03-14', '03:30', '2027-03-14T07:30:00.000Z', -240],
    ['America/New_York', '2027-11-07', '00:30', '2027-11-07T04:30:00.000Z', -240],
    ['America/New_York', '2027-11-07', '2:15 PM', '2027-11-07T19:15:00.000Z', -300],
    ['Australia/Sydney', '2027-01-15', '09:00', '2027-01-14T22:00:00.000Z', 660],
    ['Australia/Sydney', '2027-07-15', '09:00', '2027-07-14T23:00:00.000Z', 600],
    ['Pacific/Kiritimati', '2027-01-01', '00:30', '2026-12-31T10:30:00.000Z', 840],
    ['Asia/Kolkata', '2027-03-28', '02:30', '2027-03-27T21:00:00.000Z', 330],
    ['UTC', '2027-03-28', '02:30', '2027-03-28T02:30:00.000Z', 0],
  ];
  for (const [zone, day, time, at, offset] of cases) {
    assert.deepEqual(inZone(zone, typedInstant(day, time)), [at, offset], `${day} ${time} in ${zone}`);
  }
});

test('a time the clocks skip or show twice that day is refused naming what was typed, not guessed', () => {
  const skipped = (what) => `There is no \u201c${what}\u201d on this computer\u2019s clock, since the clocks go forward then: type the time the clock showed.`;
  const twice = (what) => `\u201c${what}\u201d comes twice on this computer\u2019s clock, since the clocks go back then: type a time outside that hour.`;
  const cases = [
    ['Europe/Madrid', '2027-03-28', '02:30', ymd24, skipped('02:30 on 2027-03-28')],
    ['Europe/Madrid', '2027-03-28', '02:00', { date_format: 'dmy_slash', time_format: 'h12' }, skipped('2:00 AM on 28/03/2027')],
    ['Europe/Madrid', '2027-10-31', '02:30', { date_format: 'dmy_dot', time_format: 'h24' }, twice('02:30 on 31.10.2027')],
    ['America/New_York', '2027-03-14', '02:15', ymd24, skipped('02:15 on 2027-03-14')],
    ['America/New_York', '2027-11-07', '01:30', { date_format: 'mdy', time_format: 'h12' }, twice('1:30 AM on 11/07/2027')],
    ['Australia/Sydney', '2027-10-03', '02:30', ymd24, skipped('02:30 on 2027-10-03')],
    ['Australia/Sydney', '2027-04-04', '02:30', ymd24, twice('02:30 on 2027-04-04')],
    ['Europe/Madrid', '2027-02-30', '10:00', ymd24, '\u201c10:00 on 2027-02-30\u201d is no day and time of day.'],
    ['Europe/Madrid', '2027-02-28', 'noon', ymd24, '\u201cnoon on 2027-02-28\u201d is no day and time of day.'],
  ];
  for (const [zone, day, time, formats, sentence] of cases) {
    assert.equal(inZone(zone, typedInstant(day, time, formats)), sentence, `${day} ${time} in ${zone}`);
  }
});
