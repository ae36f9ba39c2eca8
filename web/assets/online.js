// The servers' online figures in the header.
import { invoke } from './event.js';
import { repeatAfterAnswer } from './poll.js';
import { onlineFiguresText } from './text.js';

const SERVER_STATUS_MS = 30000;

export function init() {
  const onlineStatus = document.getElementById('online-status');
  let lastServers = [];

  async function refresh() {
    try {
      const answer = await invoke('l2_server_status');
      if (Array.isArray(answer)) lastServers = answer;
    } catch {
      // The last good figures stay.
    }
    // The figures never go back to empty once shown.
    if (lastServers.length === 0) return;
    const text = onlineFiguresText(lastServers);
    onlineStatus.textContent = text;
  }

  const poll = repeatAfterAnswer(refresh, SERVER_STATUS_MS);

  // The first fetch is the start-up's own; the repeats follow its answer.
  async function start() {
    await refresh();
    poll.start(true);
  }

  return { start };
}
