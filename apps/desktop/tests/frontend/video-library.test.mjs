import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  frameTimes, importProgressText, importTally, moveEndText, movePlanText, moveProgressText, outcomeWords,
  cameraText, planSpace, recordedWhen, recordingTitle, unknownCamerasLabel,
} from '../../frontend/assets/video-library.js';

test('an import says each recording\'s progress and counts the outcomes', () => {
  for (const [progress, text] of [
    [undefined, 'Waiting'],
    [{ phase: 'not_started', chapter_no: 1, bytes_done: 0, bytes_total: 10 }, 'Waiting'],
    [{ phase: 'checking', chapter_no: 1, bytes_done: 512, bytes_total: 2048 }, 'Checking: 512 B of 2.0 KiB'],
    [{ phase: 'copying', chapter_no: 2, bytes_done: 1536, bytes_total: 4096 }, 'Copying chapter 2: 1.5 KiB of 4.0 KiB'],
    [{ phase: 'done', chapter_no: 2, bytes_done: 4096, bytes_total: 4096 }, 'Done'],
    [{ phase: 'stopped', chapter_no: 1, bytes_done: 1, bytes_total: 4 }, 'Stopped'],
  ]) {
    assert.equal(importProgressText(progress), text, JSON.stringify(progress));
  }
  // Replaced and reattached recordings are in the library with their files; a stop, a refusal and
  // a failure leave the recording out.
  const outcomes = ['imported', 'reattached', 'replaced', 'already_here', 'refused', 'failed', 'stopped', 'not_started'];
  assert.equal(importTally(outcomes.map((outcome) => ({ outcome }))), '3 imported, 1 already in the library, 4 not imported');
  assert.equal(importTally([]), '0 imported, 0 already in the library, 0 not imported');
  assert.deepEqual(outcomes.map(outcomeWords), ['Imported', 'Files attached again', 'Replaced', 'Already in the library',
    'Refused', 'Failed', 'Stopped', 'Not started']);
});

test('the plan warns when the copy would leave less than the kept free space', () => {
  const plan = { bytes_needed: 2048, free_bytes: 1048576, floor_bytes: 1024, breaches_floor: false };
  assert.equal(planSpace(plan), 'The copy needs 2.0 KiB; the drive of the video folder has 1.0 MiB free.');
  assert.match(planSpace({ ...plan, breaches_floor: true }), /keeps 1\.0 KiB free: remove older videos first/);
});

test('a recording with no start that reads is named by its camera alone', () => {
  for (const nothing of [null, '', 'not a time']) assert.equal(recordedWhen(nothing), '');
  assert.equal(recordingTitle({ camera_model: 'HERO8 Black', recorded_at: null }), 'HERO8 Black');
  assert.equal(recordingTitle({ camera_model: '', recorded_at: null }), 'Camera');
});

test('frames fall in the middle of equal parts of the played part, in whole milliseconds', () => {
  assert.deepEqual(frameTimes(10, 20, 4), [11250, 13750, 16250, 18750]);
  assert.deepEqual(frameTimes(0, 1.001, 2), [250, 751]);
  for (const [from, to, n] of [[5, 5, 3], [6, 5, 3], [0, 10, 0], [0, Number.NaN, 3]]) assert.deepEqual(frameTimes(from, to, n), []);
});

test('a move of the video folder says what it will do, where it stands and how it ended', () => {
  const plan = { from: '/old', target: '/new', videos: 2, files: 3, total_bytes: 2048, same_drive: true };
  assert.equal(movePlanText({ ...plan, kind: 'same' }), '/new is the video folder already.');
  assert.equal(movePlanText({ ...plan, kind: 'switch' }), 'The video folder becomes /new. /old cannot be reached, so no video moves.');
  assert.equal(movePlanText({ ...plan, kind: 'move' }), '2 videos (3 files, 2.0 KiB) move from /old to /new, on the same drive.');
  assert.match(movePlanText({ ...plan, kind: 'move', same_drive: false }), /copied to another drive\.$/);
  const counters = { bytes_done: 1024, bytes_total: 4096, files_done: 1, files_total: 3, check_done: 2, check_total: 3 };
  assert.equal(moveProgressText({ ...counters, phase: 'copying' }), 'Copying: 1 of 3 files, 1.0 KiB of 4.0 KiB');
  assert.equal(moveProgressText({ ...counters, phase: 'checking' }), 'Checking: 2 of 3 files');
  const summary = { videos: 1, files: 1, bytes: 10, video_dir: '/new' };
  for (const [end, text] of [
    [{ phase: 'finished', result: { ...summary, kind: 'move' }, error: null }, 'Moved 1 video (1 file, 10 B) to /new.'],
    [{ phase: 'finished', result: { ...summary, kind: 'switch' }, error: null }, 'The video folder is now /new.'],
    [{ phase: 'finished', result: null, error: 'The drive is full.' }, 'The drive is full.'],
    [{ phase: 'finished', result: null, error: null }, 'The move stopped.'],
  ]) {
    assert.equal(moveProgressText({ ...counters, ...end }), text);
    assert.equal(moveEndText(end), text);
  }
});

test('a camera is named by its model, and by a serial only where a person can read one', () => {
  for (const [model, serial, shown] of [
    ['HERO8 Black', 'C3441325181712', 'HERO8 Black (serial C3441325181712)'],
    ['HERO8 Black', '733a069854ef0ca87e873153a29b3a44', 'HERO8 Black'],
    ['HERO5 Black', '00000000000000000000000000000000', 'HERO5 Black'],
    ['', null, 'Camera'],
    ['camera', 'C3441325181712', 'Camera (serial C3441325181712)'],
  ]) assert.equal(cameraText(model, serial), shown, `${model} ${serial}`);
  const recordings = [{ camera_serial: '733a069854ef0ca87e873153a29b3a44', camera_model: 'HERO8 Black' },
    { camera_serial: '00000000000000000000000000000000', camera_model: 'HERO5 Black' }];
  assert.equal(unknownCamerasLabel(['733a069854ef0ca87e873153a29b3a44'], recordings),
    'Driver of the recordings from the HERO8 Black camera');
  assert.equal(unknownCamerasLabel(['00000000000000000000000000000000', '733a069854ef0ca87e873153a29b3a44'], recordings),
    'Driver of the recordings from the HERO5 Black and HERO8 Black cameras');
  // Cameras whose model the recordings do not give.
  const F32 = 'f'.repeat(32);
  const unknown = [...recordings, { camera_serial: 'C3441325181712', camera_model: '' }, { camera_serial: F32, camera_model: null }];
  for (const [serials, label] of [
    [[F32], 'Driver of the recordings from the camera of unknown model'],
    [['00000000000000000000000000000000', F32], 'Driver of the recordings from the HERO5 Black camera and a camera of unknown model'],
    [['C3441325181712', '733a069854ef0ca87e873153a29b3a44'],
      'Driver of the recordings from the HERO8 Black camera and the camera with serial C3441325181712'],
    [[F32, 'e'.repeat(32)], 'Driver of the recordings from 2 cameras of unknown model'],
  ]) assert.equal(unknownCamerasLabel(serials, unknown), label, serials.join(' '));
  // The recordings of a camera whose files tell no model keep the word "camera" as their model.
  const told = [...recordings, { camera_serial: F32, camera_model: 'camera' }, { camera_serial: 'C3441325181712', camera_model: 'camera' }];
  for (const [serials, label] of [
    [[F32], 'Driver of the recordings from the camera of unknown model'],
    [['00000000000000000000000000000000', F32], 'Driver of the recordings from the HERO5 Black camera and a camera of unknown model'],
    [['C3441325181712'], 'Driver of the recordings from the camera with serial C3441325181712'],
  ]) assert.equal(unknownCamerasLabel(serials, told), label, serials.join(' '));
});
