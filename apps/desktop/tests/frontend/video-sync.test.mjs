import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  chapterAt, cursorAtTime, inPlayedPart, mediaPath, offsetAnchors, offsetAt, offsetWords, sessionToVideo, shiftAnchors, traceValue, videoToSession,
} from '../../frontend/assets/video-sync.js';

const close = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} is not ${expected}`);

// One point: a plain offset. Three points: a camera clock 1 % fast between 0 and 100 s of video,
// then 2 % slow; outside the points the first or last segment goes on.
const ONE = [{ elapsed_s: 150.5, video_s: 10 }];
const THREE = [{ elapsed_s: 100, video_s: 0 }, { elapsed_s: 199, video_s: 100 }, { elapsed_s: 301, video_s: 200 }];

test('session and video times map both ways through the sync points, drift and the ends included', () => {
  const cases = [
    [ONE, 0, 140.5], [ONE, 10, 150.5], [ONE, 600, 740.5],
    [THREE, 0, 100], [THREE, 50, 149.5], [THREE, 100, 199], [THREE, 150, 250], [THREE, -10, 90.1], [THREE, 250, 352],
  ];
  for (const [anchors, video, session] of cases) {
    close(videoToSession(anchors, video), session, `session time of video ${video}`);
    close(sessionToVideo(anchors, session), video, `video time of session ${session}`);
  }
  close(offsetAt(THREE, 50), 99.5, 'offset inside the first segment');
  close(offsetAt(THREE, 150), 100, 'offset inside the second segment');
  for (const map of [videoToSession, sessionToVideo, offsetAt]) {
    assert.equal(map([], 12), null, `${map.name} without sync points`);
    assert.equal(map(ONE, NaN), null, `${map.name} of no number`);
  }
});

test('a nudge slides the video along the session and keeps the drift; a typed offset is one point', () => {
  const nudged = shiftAnchors(THREE, -0.5);
  assert.deepEqual(nudged.map((a) => a.video_s), [0, 100, 200]);
  for (const video of [-5, 0, 42, 100, 180, 260]) close(offsetAt(nudged, video), offsetAt(THREE, video) - 0.5, `offset at ${video}`);
  assert.deepEqual(offsetAnchors(-12.25), [{ elapsed_s: -12.25, video_s: 0 }]);
  close(videoToSession(offsetAnchors(150.37), 30), 180.37, 'typed offset');
});

test('an offset says which of the video and the session starts first, the same way wherever it is shown', () => {
  const cases = [
    [12, 1, '+12.0 s: the video starts 12.0 s after the session'],
    [-92, 1, '\u221292.0 s: the video starts 92.0 s before the session'],
    [0.0004, 3, '0.000 s: the video starts with the session'],
    [null, 1, ''], [NaN, 1, ''],
  ];
  for (const [offset, decimals, words] of cases) assert.equal(offsetWords(offset, decimals), words, String(offset));
  // The offset of a typed alignment is the moment of the session its first frame shows.
  assert.equal(offsetWords(offsetAt(offsetAnchors(-92), 0)), offsetWords(-92));
});

test('a video position is kept inside the played part and found in its chapter', () => {
  for (const [asked, at, inside] of [[5, 5, true], [2, 2, true], [9, 9, true], [1, 2, false], [12, 9, false]]) {
    assert.deepEqual(inPlayedPart(asked, 2, 9), { at, inside }, `position ${asked}`);
  }
  const chapters = [{ start_s: 0, duration_s: 530.5 }, { start_s: 530.5, duration_s: 13 }];
  for (const [asked, index, within] of [[0, 0, 0], [100, 0, 100], [530.5, 1, 0], [540, 1, 9.5], [600, 1, 13], [-3, 0, 0]]) {
    const place = chapterAt(chapters, asked);
    assert.equal(place.index, index, `chapter of ${asked}`);
    close(place.within, within, `time within the chapter of ${asked}`);
  }
  assert.equal(chapterAt([], 3), null);
});

test('a chart position gives its session time, and a session time the lap and position that span it', () => {
  // Lap 2 runs from 60 to 120 s of the session; lap 3 from 120 to 180 s, drawn over distance.
  const lap2 = { lap: 2, x: [0, 30, 60], t: [60, 90, 120] };
  const lap3 = { lap: 3, x: [0, 400, 400, 900], t: [120, 140, 150, 180] };
  close(traceValue(lap2.x, lap2.t, 12.5), 72.5, 'time axis');
  close(traceValue(lap3.x, lap3.t, 650), 165, 'distance axis');
  assert.equal(traceValue(lap3.x, lap3.t, -4), 120, 'held before the lap');
  assert.equal(traceValue(lap3.x, lap3.t, 2000), 180, 'held after the lap');
  assert.equal(traceValue([], [], 1), null);
  const cases = [[75, { lap: 2, x: 15 }], [120, { lap: 2, x: 60 }], [165, { lap: 3, x: 650 }], [30, null], [181, null]];
  for (const [time, place] of cases) {
    const found = cursorAtTime([lap2, lap3], time);
    if (place === null) assert.equal(found, null, `session time ${time}`);
    else assert.deepEqual({ lap: found.lap, x: Math.round(found.x * 1e6) / 1e6 }, place, `session time ${time}`);
  }
});

test('the file path of a media address, for the player', () => {
  const cases = [
    ['media://localhost/home/ana/Corvale/recordings/r1/GX010042.MP4', '/home/ana/Corvale/recordings/r1/GX010042.MP4'],
    ['media://localhost/tmp/a%20b/caf%C3%A9%3F.MP4', '/tmp/a b/caf\u00e9?.MP4'],
    ['media://localhost/C:/Videos/x.mp4', '/C:/Videos/x.mp4'],
    ['media://localhost/bad%E0%A4', null],
    ['https://example.test/x.mp4', null],
    [null, null],
  ];
  for (const [url, path] of cases) assert.equal(mediaPath(url), path, String(url));
});
