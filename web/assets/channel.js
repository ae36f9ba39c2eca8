// The game folder in the footer and the update channel: the (hidden) channel
// pill, the welcome notice and the gate that offers dev to listed accounts only.
import { invoke } from './event.js';
import { errorText, textOf } from './text.js';
import { setText } from './dom.js';

const CHANNELS = ['stable', 'beta', 'dev'];

const channelLabels = {
  stable: 'стабильный',
  beta: 'бета',
  dev: 'dev (create-v2)',
};

function channelSwitchQuestion(choice) {
  return (
    'Переключиться на канал «' +
    channelLabels[choice] +
    '»?\n\n' +
    (choice === 'dev'
      ? 'Канал dev — новый модпак (create-v2, MC 1.21.1). Сервер пока в разработке, может быть offline. '
      : '') +
    'Откроется отдельный game_dir (' +
    (choice === 'beta' ? 'game-beta/' : 'game-dev/') +
    '), модпак и NeoForge скачаются заново. Другие каналы останутся нетронутыми — переключиться обратно можно в любой момент.'
  );
}

// `currentAccount()` gives the signed-in name or null.
export function init({ currentAccount }) {
  const gamePath = document.getElementById('game-path');
  const channelPill = document.getElementById('channel-pill');
  const channelSelect = document.getElementById('channel-select');
  const channelAlert = document.getElementById('channel-alert');
  const welcomeTemplate = document.getElementById('welcome-text');

  let welcomeShown = false;

  const devChannelAllowlist = new Set(
    (channelSelect?.dataset.devAllowlist ?? '')
      .split(',')
      .map((name) => name.trim())
      .filter((name) => name !== ''),
  );

  async function loadPaths() {
    let paths;
    try {
      paths = await invoke('get_paths');
    } catch (e) {
      setText(gamePath, '—');
      console.error('get_paths failed', e);
      return;
    }
    const gameDir = textOf(paths?.game_dir);
    setText(gamePath, gameDir);
    gamePath.title = 'Папка с файлами игры:\n' + gameDir;
    applyChannel(paths?.channel);
  }

  function applyChannel(channel) {
    if (!channelPill) return;
    if (channelSelect && channelSelect.value !== channel) channelSelect.value = channel;
    for (const c of CHANNELS) channelPill.classList.toggle('channel-' + c, c === channel);
    if (channel === 'stable' || channel === 'beta') {
      // Stable and beta show the same text: a notice already showing it stays as drawn.
      if (!welcomeShown) channelAlert.replaceChildren(welcomeTemplate.content.cloneNode(true));
      welcomeShown = true;
      channelAlert.hidden = false;
    } else {
      channelAlert.hidden = true;
      channelAlert.replaceChildren();
      welcomeShown = false;
    }
  }

  function currentChannel() {
    if (channelPill.classList.contains('channel-dev')) return 'dev';
    if (channelPill.classList.contains('channel-beta')) return 'beta';
    return 'stable';
  }

  function gateDevChannel() {
    if (!channelSelect) return;
    const account = currentAccount();
    const allowed = account !== null && devChannelAllowlist.has(account);
    const devOption = channelSelect.querySelector('option[value="dev"]');
    if (devOption) {
      devOption.hidden = !allowed;
      devOption.disabled = !allowed;
    }
    if (!allowed && channelSelect.value === 'dev') {
      invoke('set_channel', { channel: 'stable' }).then(applyChannel, (e) =>
        console.error('revert dev → stable failed', e),
      );
    }
  }

  channelSelect?.addEventListener('change', async () => {
    const current = currentChannel();
    const choice = channelSelect.value;
    if (choice === current) return;
    if (choice !== 'stable' && !window.confirm(channelSwitchQuestion(choice))) {
      channelSelect.value = current;
      return;
    }
    let answer;
    try {
      answer = await invoke('set_channel', { channel: choice });
    } catch (e) {
      console.error('set_channel failed', e);
      window.alert('Не удалось переключить канал: ' + errorText(e));
      channelSelect.value = current;
      return;
    }
    applyChannel(answer);
    await loadPaths();
  });

  return { loadPaths, gateDevChannel };
}
