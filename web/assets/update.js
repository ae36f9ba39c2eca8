// The banner that offers a newer launcher and installs it.
import { invoke } from './event.js';
import { changelogLines, errorText, textOf, updateProgressText } from './text.js';

export function init() {
  const banner = document.getElementById('update-banner');
  const bannerText = document.getElementById('update-banner-text');
  const install = document.getElementById('update-banner-install');
  const dismiss = document.getElementById('update-banner-dismiss');

  let pendingUpdate = null;

  function setText(text, { error = false } = {}) {
    bannerText.textContent = text;
    bannerText.classList.toggle('banner-error', error);
  }

  async function checkUpdate() {
    let info;
    try {
      info = await invoke('check_for_update');
    } catch (e) {
      console.warn('update check failed', e);
      return;
    }
    if (info?.available !== true) return;
    pendingUpdate = info;
    setText('');

    const head = document.createElement('div');
    head.className = 'update-head';
    head.textContent =
      'Доступна v' + textOf(info.latest_version) + ' (у вас v' + textOf(info.current_version) + ')';
    bannerText.append(head);

    const lines = changelogLines(info.changelog);
    if (lines.length > 0) {
      const list = document.createElement('ul');
      list.className = 'update-changelog';
      for (const line of lines) {
        const item = document.createElement('li');
        item.textContent = line;
        list.append(item);
      }
      bannerText.append(list);
    } else if (textOf(info.notes) !== '') {
      const notes = document.createElement('div');
      notes.className = 'update-notes';
      notes.textContent = textOf(info.notes);
      bannerText.append(notes);
    }
    banner.hidden = false;
  }

  install.addEventListener('click', async () => {
    if (pendingUpdate === null) return;
    install.disabled = true;
    setText('Скачиваю v' + textOf(pendingUpdate.latest_version) + '…');
    try {
      // A successful install ends the launcher, so this normally never returns.
      await invoke('install_update', { info: pendingUpdate });
    } catch (e) {
      setText('Ошибка обновления: ' + errorText(e), { error: true });
      install.disabled = false;
    }
  });

  dismiss.addEventListener('click', () => {
    banner.hidden = true;
  });

  function onUpdateProgress(payload) {
    if (pendingUpdate === null) return;
    setText(updateProgressText(pendingUpdate.latest_version, payload?.downloaded, payload?.total));
  }

  return { checkUpdate, onUpdateProgress };
}
