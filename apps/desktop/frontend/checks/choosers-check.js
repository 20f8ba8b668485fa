// The end-to-end driver of the file choosers: opens each of them, twice, through the command the
// pages send for it, and reports what each answered (the test answers them at the keyboard).

import { drive, shell } from './driver.js';

const commands = ['pick_files', 'pick_video_files', 'pick_folder', 'pick_video_folder'];

drive(async () => {
  const answers = [];
  for (const name of commands) {
    for (let time = 0; time < 2; ++time) answers.push({ name, answer: await shell.invoke(name) });
  }
  return { answers };
});
