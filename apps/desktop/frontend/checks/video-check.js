// The end-to-end video test's driver: imports the card folder named by ?card= through the import
// command, loads the imported file (?name=, in its recording's folder under ?videos=) in a <video>
// through the media address, seeks into its middle and plays on, and reports what it saw through
// window.__probeResult before it marks itself finished. Playing on is the platform's decoder's part:
// it gets 40 seconds, and when it stalls the playback is tried once more from a fresh load; the
// report says how many tries it took and why the first failed.

const shell = window.__CORVALE__;
const params = new URLSearchParams(location.search);
const player = document.getElementById('player');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The player's state, for a wait that timed out.
function playerState() {
  const buffered = Array.from({ length: player.buffered.length }, (_, i) => [player.buffered.start(i), player.buffered.end(i)]);
  return JSON.stringify({
    currentTime: player.currentTime, paused: player.paused, readyState: player.readyState,
    networkState: player.networkState, buffered, error: player.error ? player.error.code : null,
  });
}

async function until(what, test, ms) {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error(`${what} did not happen within ${ms} ms (player ${playerState()})`);
    await sleep(50);
  }
}

// Loads the file and waits until the player holds the frame at its start.
async function load(url) {
  player.src = url;
  player.load();
  await until('a playable state', () => player.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA, 60000);
}

// Sets the position and waits for the player's answer to the seek.
async function seekTo(target) {
  let seeked = false;
  player.addEventListener('seeked', () => { seeked = true; }, { once: true });
  player.currentTime = target;
  await until('the seek', () => seeked, 60000);
}

async function playOn(from) {
  await player.play();
  await until('playing on after the seek', () => player.currentTime > from + 0.5, 40000);
  player.pause();
}

async function loadSeekAndPlay(url) {
  const seen = { playFailures: [] };
  await load(url);
  seen.readyState = player.readyState;
  seen.duration = player.duration;
  seen.seekable = Array.from({ length: player.seekable.length }, (_, i) => [player.seekable.start(i), player.seekable.end(i)]);
  seen.target = Math.floor(player.duration / 2);
  await seekTo(seen.target);
  seen.seekedTo = player.currentTime;
  for (let attempt = 1; attempt <= 2 && seen.playTries === undefined; attempt += 1) {
    try {
      if (attempt > 1) {
        await load(url);
        await seekTo(seen.target);
      }
      await playOn(seen.target);
      seen.playTries = attempt;
      seen.playedTo = player.currentTime;
    } catch (error) {
      seen.playFailures.push(String(error?.message ?? error));
    }
  }
  seen.error = player.error ? player.error.message || String(player.error.code) : null;
  return seen;
}

async function run() {
  const result = { progress: [] };
  try {
    shell.listen('video-import-progress', (event) => result.progress.push(event.payload.phase));
    result.imported = await shell.invoke('import_video', { pathsIn: [params.get('card')] });
    const first = result.imported[0];
    if (first && first.recording_id) {
      const path = `${params.get('videos')}/${first.recording_id}/${params.get('name')}`;
      result.player = await loadSeekAndPlay(shell.mediaUrl(path));
    }
  } catch (error) {
    result.error = String(error?.message ?? error);
  }
  window.__probeResult = { done: true, ...result };
  const finished = Object.assign(document.createElement('li'), { textContent: 'shell-probe' });
  finished.dataset.event = 'shell-probe';
  document.getElementById('events').append(finished);
  for (const id of ['core-version', 'build', 'cloud-reach']) document.getElementById(id).textContent = 'checked';
}

run();
