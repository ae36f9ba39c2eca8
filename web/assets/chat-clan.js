// The clan chat of the selected character.
import { invoke } from './event.js';
import { createFeed } from './chat-feed.js';
import { cleanOutgoing } from './chat-text.js';

export function init(chat) {
  const head = document.getElementById('clanhead');
  const feed = createFeed(document.getElementById('clanfeed'));
  const form = document.getElementById('clansendform');
  const field = document.getElementById('clanmsg');
  const send = form.querySelector('button');

  let clan = { id: 0, name: null };
  // Each load starts anew; answers of an earlier load (an earlier character or
  // server) are dropped.
  let load = 0;

  function enable(on) {
    field.disabled = !on;
    send.disabled = !on;
  }

  async function loadClan() {
    const mine = ++load;
    const serverAsked = chat.generation();
    const stale = () => mine !== load || !chat.isCurrent(serverAsked);
    feed.reset();
    clan = { id: 0, name: null };
    const character = chat.character();
    if (character === '') {
      head.textContent = 'Выбери персонажа сверху';
      enable(false);
      return;
    }
    // Until the answer comes, nothing of an earlier character's clan stays on show.
    head.textContent = 'Клан';
    enable(false);
    let info = null;
    try {
      info = await invoke('l2_clan_info', { server: chat.server(), character });
    } catch {
      // Read as no clan.
    }
    if (stale()) return;
    const id = typeof info?.clan_id === 'number' ? info.clan_id : 0;
    const name = info?.clan_name === undefined || info?.clan_name === null ? null : String(info.clan_name);
    clan = { id, name };
    if (id === 0) {
      head.textContent = character + ' — не в клане';
      enable(false);
      return;
    }
    head.textContent = 'Клан: ' + (name !== null && name !== '' ? name : '#' + id);
    enable(true);
    let answer;
    try {
      answer = await invoke('l2_clan_feed', { server: chat.server(), character });
    } catch {
      return;
    }
    if (stale()) return;
    for (const m of Array.isArray(answer?.messages) ? answer.messages : []) {
      feed.seen.add('clan:' + m?.id);
      feed.append(m?.char, m?.msg);
    }
    feed.scrollToBottom();
  }

  // The stream follows the selected character; none selected stops it.
  async function subscribe() {
    try {
      await invoke('l2_clan_subscribe', { server: chat.server(), character: chat.character() });
    } catch {
      // Without an account there is no clan stream; the page says nothing.
    }
  }

  function onEvent(payload) {
    if (!payload || payload.no_clan || payload.id === undefined || payload.id === null) return;
    if (!feed.firstSight('clan:' + payload.id)) return;
    if (feed.takeEcho({ sender: payload.char, text: payload.msg })) return;
    feed.append(payload.char, payload.msg);
  }

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const text = cleanOutgoing(field.value);
    const character = chat.character();
    if (text === '' || character === '' || clan.id === 0) return;
    field.value = '';
    const own = feed.appendOwn({ sender: character, text });
    const mine = load;
    try {
      await invoke('l2_clan_send', { server: chat.server(), character, message: text });
      if (mine === load) chat.setStatus('');
    } catch (e) {
      feed.dropOwn(own);
      if (mine === load) chat.setStatus(chat.sendErrorText(e));
    }
  });

  return { loadClan, subscribe, onEvent };
}
