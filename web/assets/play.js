// Play, the running check, the game's end, the crash repair and the chat button.
import { invoke } from './event.js';
import { repeatAfterAnswer } from './poll.js';
import { errorText, gameExitText } from './text.js';

const RUNNING_CHECK_MS = 2000;

export function init({ status, currentAccount }) {
  const playBtn = document.getElementById('play-btn');
  const xmlfixBtn = document.getElementById('xmlfix-btn');
  const xmlfixStatus = document.getElementById('xmlfix-status');
  const chatOpenBtn = document.getElementById('chat-open-btn');

  // null: forgotten after a launch, so the next answer always applies.
  let lastRunning = false;
  // A check that was asked before a launch says nothing about the launched game.
  let generation = 0;

  async function checkRunning() {
    const asked = generation;
    let answer;
    try {
      answer = await invoke('l2_is_running');
    } catch {
      return;
    }
    if (asked !== generation) return;
    const running = answer === true;
    if (running === lastRunning) return;
    lastRunning = running;
    if (running) {
      playBtn.disabled = true;
      playBtn.textContent = 'Игра запущена';
    } else {
      playBtn.textContent = 'Играть';
      if (currentAccount() !== null) playBtn.disabled = false;
    }
  }

  const runningPoll = repeatAfterAnswer(checkRunning, RUNNING_CHECK_MS);

  playBtn.addEventListener('click', async () => {
    playBtn.disabled = true;
    status.set('Проверка обновлений…');
    status.setProgress(0);
    try {
      await invoke('l2_play');
    } catch (e) {
      status.endBusy();
      status.set('Ошибка: ' + errorText(e), { error: true });
      playBtn.disabled = false;
      return;
    }
    status.set('Lineage II запущен!');
    // Forget the last running state: a game that has already exited again must still bring
    // the button back, or Play would stay disabled until the launcher restarts.
    lastRunning = null;
    generation++;
    runningPoll.now();
  });

  function onGameExited(code) {
    status.set(gameExitText(code));
    playBtn.disabled = false;
  }

  // The profile decides whether Play is offered; the running check may take it away again.
  function onAccount(account) {
    playBtn.disabled = account === null;
  }

  xmlfixBtn.addEventListener('click', async () => {
    xmlfixBtn.disabled = true;
    xmlfixStatus.textContent = 'Подтверди запрос администратора…';
    try {
      await invoke('l2_fix_msxml');
      xmlfixStatus.textContent = '✅ MSXML зарегистрирован — перезапусти игру.';
    } catch (e) {
      xmlfixStatus.textContent = '❌ ' + errorText(e);
    }
    xmlfixBtn.disabled = false;
  });

  chatOpenBtn.addEventListener('click', async () => {
    try {
      await invoke('chat_open_window');
    } catch (e) {
      console.error('chat_open_window failed', e);
      status.set('Не удалось открыть чат: ' + errorText(e), { error: true });
    }
  });

  return { startRunningCheck: () => runningPoll.start(), onGameExited, onAccount };
}
