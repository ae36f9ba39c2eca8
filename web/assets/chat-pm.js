// Private messages: the player list, one open conversation and its history.
import { invoke } from './event.js';
import { createFeed } from './chat-feed.js';
import { cleanOutgoing, sortPlayers, statusDot } from './chat-text.js';

const NOTICE_MS = 4000;

export function init(chat) {
  const list = document.getElementById('playerlist');
  const head = document.getElementById('pmhead');
  const feed = createFeed(document.getElementById('pmfeed'));
  const form = document.getElementById('pmsendform');
  const field = document.getElementById('pmmsg');
  const send = form.querySelector('button');

  let peer = null;
  // Every conversation opened (and every server change) starts a new one; an
  // answer for an earlier one is dropped.
  let conversation = 0;
  // Only the newest player list applies.
  let playersAsked = 0;

  function enable(on) {
    field.disabled = !on;
    send.disabled = !on;
  }

  async function loadPlayers() {
    const asked = ++playersAsked;
    const serverAsked = chat.generation();
    let answer;
    try {
      answer = await invoke('l2_players', { server: chat.server() });
    } catch {
      return;
    }
    if (asked !== playersAsked || !chat.isCurrent(serverAsked)) return;
    const players = sortPlayers(Array.isArray(answer?.players) ? answer.players : []);
    const rows = players.map((p) => {
      const name = p?.name === undefined || p?.name === null ? '' : String(p.name);
      const row = document.createElement('div');
      row.className = name === peer ? 'pl-row sel' : 'pl-row';
      const dot = document.createElement('span');
      dot.className = 'dot';
      dot.textContent = statusDot(p?.status);
      row.append(dot, name);
      row.addEventListener('click', () => openConversation(name));
      return row;
    });
    list.replaceChildren(...rows);
  }

  async function openConversation(name) {
    const opened = ++conversation;
    peer = name;
    head.textContent = 'Личка с ' + name;
    enable(true);
    feed.element.replaceChildren();
    field.focus();
    loadPlayers();
    let answer;
    try {
      answer = await invoke('l2_pm_history', { server: chat.server(), peer: name });
    } catch (e) {
      if (opened === conversation) chat.setStatus('история ЛС: ' + chat.errorText(e));
      return;
    }
    if (opened !== conversation) return;
    for (const m of Array.isArray(answer?.messages) ? answer.messages : []) {
      feed.seen.add('pm:' + m?.id);
      feed.append(m?.from, m?.msg);
    }
    feed.scrollToBottom();
  }

  // A new server: no conversation, no private lines.
  function reset() {
    conversation++;
    playersAsked++;
    peer = null;
    feed.reset();
    head.textContent = 'Выбери игрока слева';
    enable(false);
  }

  async function subscribe() {
    try {
      await invoke('l2_pm_subscribe', { server: chat.server() });
    } catch {
      // Without an account there is no private stream; the page says nothing.
    }
  }

  function onEvent(payload) {
    if (!payload || payload.id === undefined || payload.id === null) return;
    if (!feed.firstSight('pm:' + payload.id)) return;
    if (feed.takeEcho({ sender: payload.from, recipient: payload.to, text: payload.msg })) return;
    if (peer !== null && (payload.from === peer || payload.to === peer)) {
      feed.append(payload.from, payload.msg);
      return;
    }
    const from = payload.from === undefined || payload.from === null ? '' : String(payload.from);
    chat.setStatus('новое ЛС от ' + (from !== '' ? from : '?'));
    setTimeout(() => {
      if (chat.status().startsWith('новое ЛС')) chat.setStatus('');
    }, NOTICE_MS);
  }

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const text = cleanOutgoing(field.value);
    if (text === '' || peer === null) return;
    const character = chat.character();
    if (character === '') {
      chat.setStatus('выбери своего персонажа сверху');
      return;
    }
    field.value = '';
    const toChar = peer;
    const own = feed.appendOwn({ sender: character, recipient: toChar, text });
    const asked = conversation;
    try {
      await invoke('l2_pm_send', { server: chat.server(), fromChar: character, toChar, message: text });
      if (asked === conversation) chat.setStatus('');
    } catch (e) {
      feed.dropOwn(own);
      if (asked === conversation) chat.setStatus(chat.sendErrorText(e));
    }
  });

  return { loadPlayers, reset, subscribe, onEvent };
}
