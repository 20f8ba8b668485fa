// The end-to-end video test's driver: imports the card folder named by ?card= through the import
// command, plays the imported file (?name=, in its recording's folder under ?videos=) in a <video>
// through the media address, seeks into its middle, and reports what the player showed through
// window.__probeResult before it marks itself finished.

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

async function playAndSeek(url) {
  const seen = {};
  let seeked = 0;
  player.addEventListener('seeked', () => { seeked += 1; });
  player.src = url;
  await player.play();
  await until('playing past half a second', () => player.currentTime > 0.5, 60000);
  seen.readyState = player.readyState;
  seen.duration = player.duration;
  seen.seekable = Array.from({ length: player.seekable.length }, (_, i) => [player.seekable.start(i), player.seekable.end(i)]);
  seen.target = Math.floor(player.duration / 2);
  player.currentTime = seen.target;
  await until('the seek', () => seeked > 0, 60000);
  seen.seekedTo = player.currentTime;
  await until('playing on after the seek', () => player.currentTime > seen.target + 0.5, 60000);
  seen.playedTo = player.currentTime;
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
      result.player = await playAndSeek(shell.mediaUrl(path));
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
