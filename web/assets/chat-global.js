// The server's global chat: live lines from the stream and own lines.
import { invoke } from './event.js';
import { createFeed } from './chat-feed.js';
import { cleanOutgoing } from './chat-text.js';

// The site labels a global line sent from the launcher this way, so the echo
// carries the same sender.
const LAUNCHER_SENDER = '[AFK] ';

export function init(chat) {
  const feed = createFeed(document.getElementById('feed'));
  const form = document.getElementById('sendform');
  const field = document.getElementById('msg');

  async function subscribe() {
    const asked = chat.generation();
    feed.reset();
    try {
      await invoke('l2_chat_subscribe', { server: chat.server() });
    } catch (e) {
      if (chat.isCurrent(asked)) chat.setStatus('чат: ' + chat.errorText(e));
    }
  }

  function onEvent(payload) {
    if (!payload || payload.id === undefined || payload.id === null) return;
    if (!feed.firstSight(chat.server() + ':' + payload.id)) return;
    if (feed.takeEcho({ sender: payload.char, text: payload.msg })) return;
    feed.append(payload.char, payload.msg);
  }

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const text = cleanOutgoing(field.value);
    if (text === '') return;
    const character = chat.character();
    if (character === '') {
      chat.setStatus('выбери персонажа');
      return;
    }
    field.value = '';
    const own = feed.appendOwn({ sender: LAUNCHER_SENDER + character, text });
    const asked = chat.generation();
    try {
      await invoke('l2_chat_send', { server: chat.server(), character, message: text });
      if (chat.isCurrent(asked)) chat.setStatus('');
    } catch (e) {
      feed.dropOwn(own);
      if (chat.isCurrent(asked)) chat.setStatus(chat.sendErrorText(e));
    }
  });

  return { subscribe, onEvent };
}
