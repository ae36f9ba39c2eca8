// The launcher window: wires its parts together and runs the start-up.
import { getVersion, listen, invoke } from './event.js';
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

getVersion().then(
  (version) => {
    setText(document.getElementById('brand-version'), 'v' + textOf(version));
  },
  () => {},
);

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
  onAccount: (name) => {
    play.onAccount(name);
    channel.gateDevChannel();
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

async function startUp() {
  try {
    const windows = await invoke('check_windows_supported');
    if (windows?.supported !== true) {
      document.getElementById('winver-current').textContent = 'Сейчас: ' + textOf(windows?.version);
      document.getElementById('winver-blocker').hidden = false;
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

startUp();
