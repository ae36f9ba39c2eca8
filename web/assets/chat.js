// The chat window: the server and character selectors, the three tabs, the
// status text, the streams' events and the repeating calls.
import { invoke, listen } from './event.js';
import * as clanPart from './chat-clan.js';
import * as globalPart from './chat-global.js';
import * as pmPart from './chat-pm.js';
import { repeatAfterAnswer } from './poll.js';
import { errorText } from './text.js';

const PRESENCE_MS = 20000;
const PLAYERS_MS = 15000;
const RECONNECTING = 'переподключение…';
// The status texts that ask for a character; choosing one answers them.
const ASKS_FOR_CHARACTER = ['выбери персонажа', 'выбери своего персонажа сверху'];

const srv = document.getElementById('srv');
const charsel = document.getElementById('charsel');
const cstatus = document.getElementById('cstatus');
const tabs = {
  global: { button: document.getElementById('tab-global'), view: document.getElementById('globalview') },
  pm: { button: document.getElementById('tab-pm'), view: document.getElementById('pmview') },
  clan: { button: document.getElementById('tab-clan'), view: document.getElementById('clanview') },
};

let currentServer = Number(srv.value);
let currentTab = 'global';
// Counts server changes: an answer asked for an earlier server is dropped.
let serverGeneration = 0;

// What the three parts share.
const chat = {
  server: () => currentServer,
  character: () => charsel.value,
  generation: () => serverGeneration,
  isCurrent: (generation) => generation === serverGeneration,
  status: () => cstatus.textContent,
  setStatus: (text) => {
    cstatus.textContent = text;
  },
  errorText,
  sendErrorText: (e) => {
    const text = errorText(e);
    return text.includes('slow_down') ? 'слишком часто' : 'ошибка: ' + text;
  },
};

const globalChat = globalPart.init(chat);
const pm = pmPart.init(chat);
const clan = clanPart.init(chat);

async function loadCharacters() {
  const asked = serverGeneration;
  const none = document.createElement('option');
  none.value = '';
  none.textContent = '— персонаж —';
  charsel.replaceChildren(none);
  let answer;
  try {
    answer = await invoke('l2_chat_chars', { server: currentServer });
  } catch (e) {
    if (asked === serverGeneration) chat.setStatus('персонажи: ' + errorText(e));
    return asked === serverGeneration;
  }
  if (asked !== serverGeneration) return false;
  const names = Array.isArray(answer?.chars) ? answer.chars : [];
  for (const name of names) {
    const option = document.createElement('option');
    option.value = String(name);
    option.textContent = String(name);
    charsel.append(option);
  }
  if (names.length > 0) charsel.value = String(names[0]);
  return true;
}

// The clan side follows the characters once they are known (whether or not
// they could be read); a newer server change takes over instead.
async function loadCharactersThenClan() {
  if (!(await loadCharacters())) return;
  clan.subscribe();
  if (currentTab === 'clan') clan.loadClan();
}

function selectTab(tab) {
  currentTab = tab;
  for (const [name, t] of Object.entries(tabs)) {
    t.button.classList.toggle('active', name === tab);
    t.view.hidden = name !== tab;
  }
  if (tab === 'pm') pm.loadPlayers();
  if (tab === 'clan') clan.loadClan();
}

for (const [name, t] of Object.entries(tabs)) t.button.addEventListener('click', () => selectTab(name));

charsel.addEventListener('change', () => {
  if (charsel.value !== '' && ASKS_FOR_CHARACTER.includes(chat.status())) chat.setStatus('');
  clan.subscribe();
  if (currentTab === 'clan') clan.loadClan();
});

srv.addEventListener('change', () => {
  currentServer = Number(srv.value);
  serverGeneration++;
  // Whatever the status said was about the previous server.
  chat.setStatus('');
  pm.reset();
  loadCharactersThenClan();
  globalChat.subscribe();
  pm.subscribe();
  if (currentTab === 'pm') pm.loadPlayers();
});

function listenTo(event, handler) {
  listen(event, handler).catch((e) => console.error('listen ' + event + ' failed', e));
}

listenTo('chat-event', globalChat.onEvent);
listenTo('pm-event', pm.onEvent);
listenTo('clan-event', clan.onEvent);
listenTo('chat-status', (payload) => {
  if (payload?.connected === false) chat.setStatus(RECONNECTING);
  else if (payload?.connected === true && chat.status() === RECONNECTING) chat.setStatus('');
});

loadCharactersThenClan();
globalChat.subscribe();
pm.subscribe();
repeatAfterAnswer(() => invoke('l2_presence_ping'), PRESENCE_MS).start();
repeatAfterAnswer(() => (currentTab === 'pm' ? pm.loadPlayers() : null), PLAYERS_MS).start(true);
