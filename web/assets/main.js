// The launcher window: wires its parts together and runs the start-up.
import { getVersion, listen, invoke } from './event.js';
import { firstAnswer } from './first-state.js';
import { errorText, textOf } from './text.js';
import * as accountPart from './account.js';
import * as channelPart from './channel.js';
import * as logPart from './log.js';
import * as modalPart from './modal.js';
import * as onlinePart from './online.js';
import * as playPart from './play.js';
import * as statusPart from './status.js';
import * as updatePart from './update.js';
import { setText } from './dom.js';

function showVersion(version) {
  setText(document.getElementById('brand-version'), 'v' + textOf(version));
}

const firstVersion = firstAnswer('plugin:app|version');
if (firstVersion?.ok) showVersion(firstVersion.value);
getVersion().then(showVersion, () => {});

modalPart.init();
const status = statusPart.init();
const log = logPart.init();
const update = updatePart.init();
const online = onlinePart.init();
// Play and the channel gate ask the account part who is signed in; it tells
// them when that changes.
const play = playPart.init({ status, currentAccount: () => account.currentAccount() });
const channel = channelPart.init({ currentAccount: () => account.currentAccount() });
const account = accountPart.init({
  status,
  onAccount: (name, { early = false } = {}) => {
    play.onAccount(name);
    // The gate may ask the host to leave the dev channel: that waits for the start-up's own
    // profile answer, so the first state sends nothing.
    if (!early) channel.gateDevChannel();
  },
});

function listenTo(event, handler) {
  listen(event, handler).catch((e) => console.error('listen ' + event + ' failed', e));
}

listenTo('mc-log', (line) => log.pushLogLine(typeof line === 'string' ? line : errorText(line)));
listenTo('sync-progress', status.onSyncProgress);
listenTo('task-progress', status.onTaskProgress);
listenTo('mc-exited', play.onGameExited);
listenTo('update-progress', update.onUpdateProgress);

function showBlocker(windows) {
  document.getElementById('winver-current').textContent = 'Сейчас: ' + textOf(windows?.version);
  document.getElementById('winver-blocker').hidden = false;
}

// The first frame shows what the host already answered, drawn as the start-up below draws
// the same answers; the start-up then asks again and draws each answer over it.
function drawFirstState() {
  const windows = firstAnswer('check_windows_supported');
  if (windows?.ok && windows.value?.supported !== true) {
    showBlocker(windows.value);
    return;
  }
  const paths = firstAnswer('get_paths');
  if (paths?.ok) channel.showPaths(paths.value);
  else if (paths) channel.showNoPaths();
  const profile = firstAnswer('get_profile');
  if (profile?.ok) account.showProfile(profile.value, { early: true });
}

async function startUp() {
  try {
    const windows = await invoke('check_windows_supported');
    if (windows?.supported !== true) {
      showBlocker(windows);
      return;
    }
  } catch (e) {
    // Better to let the player try than to lock them out over a failed query.
    console.warn('check_windows_supported failed', e);
  }
  await channel.loadPaths();
  await account.refreshProfile();
  update.checkUpdate();
  log.pushLogLine('[launcher] Лаунчер запущен.');
  await online.start();
  play.startRunningCheck();
}

drawFirstState();
startUp();
