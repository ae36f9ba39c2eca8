import { invoke, listen, getVersion } from './event.js';

const $ = (id) => document.getElementById(id);

// Everything that comes from the host or a server goes into the page through
// this: as text, never as markup.
function textOf(value) {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return '';
  return String(value);
}

// Host errors arrive as texts; anything else is shown as its JSON form.
function errorText(e) {
  if (typeof e === 'string') return e;
  try {
    const json = JSON.stringify(e);
    return json === undefined ? String(e) : json;
  } catch {
    return String(e);
  }
}

function isNumber(v) {
  return typeof v === 'number' && !Number.isNaN(v);
}

function clampPercent(v) {
  return isNumber(v) ? Math.min(100, Math.max(0, v)) : 0;
}

// ---------------------------------------------------------------- elements

const el = {
  brandVersion: $('brand-version'),
  onlineStatus: $('online-status'),
  userStatus: $('user-status'),
  updateBanner: $('update-banner'),
  updateBannerText: $('update-banner-text'),
  updateBannerInstall: $('update-banner-install'),
  updateBannerDismiss: $('update-banner-dismiss'),
  channelAlert: $('channel-alert'),
  spinner: $('spinner'),
  statusLine: $('status-line'),
  progressBar: $('progress-bar'),
  taskLine: $('task-line'),
  taskTrack: $('task-track'),
  taskBar: $('task-bar'),
  loginBtn: $('login-btn'),
  playBtn: $('play-btn'),
  xmlfixBtn: $('xmlfix-btn'),
  xmlfixStatus: $('xmlfix-status'),
  chatOpenBtn: $('chat-open-btn'),
  logsToggle: $('logs-toggle'),
  logPanel: $('log-panel'),
  logFilters: $('log-filters'),
  logCount: $('log-count'),
  logCopy: $('log-copy'),
  logClear: $('log-clear'),
  logBody: $('log-body'),
  logSpacer: $('log-spacer'),
  logContent: $('log-content'),
  gamePath: $('game-path'),
  channelPill: $('channel-pill'),
  channelSelect: $('channel-select'),
  authModal: $('auth-modal'),
  tabRegister: $('tab-register'),
  tabLogin: $('tab-login'),
  loginForm: $('login-form'),
  loginUsername: $('login-username'),
  loginPassword: $('login-password'),
  loginSubmit: $('login-submit'),
  logoutBtn: $('logout-btn'),
  loginError: $('login-error'),
  registerForm: $('register-form'),
  regUsername: $('reg-username'),
  regPassword: $('reg-password'),
  regPasswordConfirm: $('reg-password-confirm'),
  regSubmit: $('reg-submit'),
  regError: $('reg-error'),
  winverBlocker: $('winver-blocker'),
  winverCurrent: $('winver-current'),
  banModal: $('ban-modal'),
  banMessage: $('ban-message'),
  banClose: $('ban-close'),
  welcomeTemplate: $('welcome-text'),
};

// ---------------------------------------------------------------- page state

let currentAccount = null;
let pendingUpdate = null;
let lastServers = [];
let lastRunning = false; // null: forgotten after a launch, so the next answer always applies

// ---------------------------------------------------------------- status line and bars

function setStatus(text) {
  el.statusLine.textContent = text;
}

function setProgress(percent) {
  el.progressBar.style.width = clampPercent(percent) + '%';
}

function onSyncProgress(payload) {
  const { stage, percent, message } = payload ?? {};
  const msg = textOf(message);
  setStatus(msg !== '' ? msg : textOf(stage));
  if (isNumber(percent)) setProgress(percent);
  el.spinner.hidden = !(stage !== 'done' && (!isNumber(percent) || percent < 100));
}

function onTaskProgress(payload) {
  const { percent, message } = payload ?? {};
  if (isNumber(percent) && percent < 0) {
    el.taskLine.hidden = true;
    el.taskTrack.hidden = true;
    el.taskBar.style.width = '0%';
    el.taskLine.textContent = '';
    return;
  }
  el.taskLine.hidden = false;
  el.taskTrack.hidden = false;
  el.taskBar.style.width = clampPercent(percent) + '%';
  el.taskLine.textContent = textOf(message);
}

// ---------------------------------------------------------------- paths and channel

async function loadPaths() {
  let paths;
  try {
    paths = await invoke('get_paths');
  } catch (e) {
    el.gamePath.textContent = '—';
    console.error('get_paths failed', e);
    return;
  }
  const gameDir = textOf(paths?.game_dir);
  el.gamePath.textContent = gameDir;
  el.gamePath.title = 'Папка с файлами игры:\n' + gameDir;
  applyChannel(paths?.channel);
}

const CHANNELS = ['stable', 'beta', 'dev'];

const channelLabels = {
  stable: 'стабильный',
  beta: 'бета',
  dev: 'dev (create-v2)',
};

const devChannelAllowlist = new Set(
  (el.channelSelect?.dataset.devAllowlist ?? '')
    .split(',')
    .map((name) => name.trim())
    .filter((name) => name !== ''),
);

function applyChannel(channel) {
  if (!el.channelPill) return;
  if (el.channelSelect && el.channelSelect.value !== channel) el.channelSelect.value = channel;
  for (const c of CHANNELS) el.channelPill.classList.toggle('channel-' + c, c === channel);
  if (channel === 'stable' || channel === 'beta') {
    el.channelAlert.replaceChildren(el.welcomeTemplate.content.cloneNode(true));
    el.channelAlert.hidden = false;
  } else {
    el.channelAlert.hidden = true;
    el.channelAlert.replaceChildren();
  }
}

function currentChannel() {
  if (el.channelPill.classList.contains('channel-dev')) return 'dev';
  if (el.channelPill.classList.contains('channel-beta')) return 'beta';
  return 'stable';
}

function gateDevChannel() {
  if (!el.channelSelect) return;
  const allowed = currentAccount !== null && devChannelAllowlist.has(currentAccount);
  const devOption = el.channelSelect.querySelector('option[value="dev"]');
  if (devOption) {
    devOption.hidden = !allowed;
    devOption.disabled = !allowed;
  }
  if (!allowed && el.channelSelect.value === 'dev') {
    invoke('set_channel', { channel: 'stable' }).then(applyChannel, (e) =>
      console.error('revert dev → stable failed', e),
    );
  }
}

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

el.channelSelect?.addEventListener('change', async () => {
  const current = currentChannel();
  const choice = el.channelSelect.value;
  if (choice === current) return;
  if (choice !== 'stable' && !window.confirm(channelSwitchQuestion(choice))) {
    el.channelSelect.value = current;
    return;
  }
  let answer;
  try {
    answer = await invoke('set_channel', { channel: choice });
  } catch (e) {
    console.error('set_channel failed', e);
    window.alert('Не удалось переключить канал: ' + errorText(e));
    el.channelSelect.value = current;
    return;
  }
  applyChannel(answer);
  await loadPaths();
});

// ---------------------------------------------------------------- account dialog

function selectTab(tab) {
  const register = tab === 'register';
  el.tabRegister.classList.toggle('active', register);
  el.tabLogin.classList.toggle('active', !register);
  el.registerForm.hidden = !register;
  el.loginForm.hidden = register;
}

function openDialog(tab) {
  el.authModal.hidden = false;
  selectTab(tab);
}

function closeDialog() {
  el.authModal.hidden = true;
  el.loginError.hidden = true;
  el.regError.hidden = true;
}

function showFormError(box, text) {
  box.textContent = text;
  box.hidden = false;
}

function showBanNotice(text) {
  el.banMessage.textContent = text;
  el.banModal.hidden = false;
}

async function refreshProfile() {
  let profile;
  try {
    profile = await invoke('get_profile');
  } catch (e) {
    console.error('get_profile failed', e);
    setStatus('Ошибка проверки профиля: ' + errorText(e));
    return;
  }
  const username = profile?.username;
  if (typeof username === 'string' && username !== '') {
    el.userStatus.textContent = username + ' · аккаунт готов';
    el.playBtn.disabled = false;
    el.loginBtn.textContent = 'Сменить аккаунт';
    el.logoutBtn.hidden = false;
    el.loginUsername.value = username;
    setStatus('В игре логиньтесь: ' + username + ' + ваш пароль');
    currentAccount = username;
  } else {
    el.userStatus.textContent = 'Требуется вход — зарегистрируйся или войди';
    el.playBtn.disabled = true;
    el.loginBtn.textContent = 'Регистрация';
    el.logoutBtn.hidden = true;
    setStatus('Войдите в аккаунт, чтобы играть');
    currentAccount = null;
    openDialog('register');
  }
  gateDevChannel();
}

el.loginBtn.addEventListener('click', () => openDialog(currentAccount !== null ? 'login' : 'register'));
el.tabRegister.addEventListener('click', () => selectTab('register'));
el.tabLogin.addEventListener('click', () => selectTab('login'));

el.loginForm.addEventListener('submit', async (ev) => {
  ev.preventDefault();
  el.loginError.hidden = true;
  el.loginSubmit.disabled = true;
  const username = el.loginUsername.value.trim();
  const password = el.loginPassword.value;
  let signedIn = false;
  try {
    await invoke('login_account', { username, password });
    signedIn = true;
  } catch (e) {
    showFormError(el.loginError, 'Не получилось войти:\n' + errorText(e));
  }
  if (signedIn) {
    closeDialog();
    await refreshProfile();
  }
  el.loginSubmit.disabled = false;
});

// Only these phrases of the server's answer mean a banned device; the host's
// prefix alone does not decide.
const BAN_PATTERN = /обойти защиту|разбан/iu;

el.registerForm.addEventListener('submit', async (ev) => {
  ev.preventDefault();
  el.regError.hidden = true;
  const username = el.regUsername.value.trim();
  const password = el.regPassword.value;
  if (password !== el.regPasswordConfirm.value) {
    showFormError(el.regError, 'Пароли не совпадают.');
    return;
  }
  el.regSubmit.disabled = true;
  let registered = false;
  try {
    await invoke('register_account', { username, password });
    registered = true;
  } catch (e) {
    const text = errorText(e);
    if (BAN_PATTERN.test(text)) showBanNotice(text);
    else showFormError(el.regError, text);
  }
  if (registered) {
    closeDialog();
    await refreshProfile();
    window.alert(
      'Аккаунт «' +
        username +
        '» создан!\n\nЗаходите в игру этим логином и паролем на экране входа L2-клиента (логин в нижнем регистре).',
    );
  }
  el.regSubmit.disabled = false;
});

el.logoutBtn.addEventListener('click', async () => {
  if (
    !window.confirm(
      'Выйти и удалить локальные ключи? Без них вход на сервер будет невозможен — придётся регистрироваться заново.',
    )
  ) {
    return;
  }
  try {
    await invoke('logout');
  } catch (e) {
    showFormError(el.loginError, 'logout: ' + errorText(e));
    return;
  }
  await refreshProfile();
  openDialog('register');
});

el.banClose.addEventListener('click', () => {
  el.banModal.hidden = true;
});

// ---------------------------------------------------------------- play, running check, repair, chat

el.playBtn.addEventListener('click', async () => {
  el.playBtn.disabled = true;
  setStatus('Проверка обновлений…');
  setProgress(0);
  try {
    await invoke('l2_play');
  } catch (e) {
    setStatus('Ошибка: ' + errorText(e));
    el.playBtn.disabled = false;
    return;
  }
  setStatus('Lineage II запущен!');
  // Forget the last running state: a game that has already exited again must still bring
  // the button back, or Play would stay disabled until the launcher restarts.
  lastRunning = null;
  pollRunning();
});

async function pollRunning() {
  let answer;
  try {
    answer = await invoke('l2_is_running');
  } catch {
    return;
  }
  const running = answer === true;
  if (running === lastRunning) return;
  lastRunning = running;
  if (running) {
    el.playBtn.disabled = true;
    el.playBtn.textContent = 'Игра запущена';
  } else {
    el.playBtn.textContent = 'Играть';
    if (currentAccount !== null) el.playBtn.disabled = false;
  }
}

function onGameExited(code) {
  setStatus(code === 0 ? 'Игра закрыта.' : 'Игра закрыта (exit ' + errorText(code ?? null) + ').');
  el.playBtn.disabled = false;
}

el.xmlfixBtn.addEventListener('click', async () => {
  el.xmlfixBtn.disabled = true;
  el.xmlfixStatus.textContent = 'Подтверди запрос администратора…';
  try {
    await invoke('l2_fix_msxml');
    el.xmlfixStatus.textContent = '✅ MSXML зарегистрирован — перезапусти игру.';
  } catch (e) {
    el.xmlfixStatus.textContent = '❌ ' + errorText(e);
  }
  el.xmlfixBtn.disabled = false;
});

el.chatOpenBtn.addEventListener('click', async () => {
  try {
    await invoke('chat_open_window');
  } catch (e) {
    console.error('chat_open_window failed', e);
    setStatus('Не удалось открыть чат: ' + errorText(e));
  }
});

// ---------------------------------------------------------------- online figures

async function fetchServerStatus() {
  try {
    const answer = await invoke('l2_server_status');
    if (Array.isArray(answer)) lastServers = answer;
  } catch {
    // The last good figures stay.
  }
}

function showOnline() {
  if (lastServers.length === 0) return;
  el.onlineStatus.textContent = lastServers
    .map((s) => {
      const up = Boolean(s?.up);
      return (up ? '🟢' : '🔴') + ' ' + textOf(s?.name) + ': ' + (up ? textOf(s?.online) : 'офлайн');
    })
    .join('   ·   ');
}

async function refreshOnline() {
  await fetchServerStatus();
  showOnline();
}

// ---------------------------------------------------------------- update banner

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
  const text = el.updateBannerText;
  text.replaceChildren();

  const head = document.createElement('div');
  head.className = 'update-head';
  head.textContent =
    'Доступна v' + textOf(info.latest_version) + ' (у вас v' + textOf(info.current_version) + ')';
  text.append(head);

  const changelog = info.changelog;
  if (Array.isArray(changelog) && changelog.length > 0) {
    const list = document.createElement('ul');
    list.className = 'update-changelog';
    // The host lists releases oldest first; the newest matters most here.
    for (const entry of [...changelog].reverse()) {
      const item = document.createElement('li');
      const notes = textOf(entry?.notes);
      item.textContent = 'v' + textOf(entry?.version) + ': ' + (notes !== '' ? notes : '(без заметок)');
      list.append(item);
    }
    text.append(list);
  } else if (textOf(info.notes) !== '') {
    const notes = document.createElement('div');
    notes.className = 'update-notes';
    notes.textContent = textOf(info.notes);
    text.append(notes);
  }
  el.updateBanner.hidden = false;
}

el.updateBannerInstall.addEventListener('click', async () => {
  if (pendingUpdate === null) return;
  el.updateBannerInstall.disabled = true;
  el.updateBannerText.textContent = 'Скачиваю v' + textOf(pendingUpdate.latest_version) + '…';
  try {
    // A successful install ends the launcher, so this normally never returns.
    await invoke('install_update', { info: pendingUpdate });
  } catch (e) {
    el.updateBannerText.textContent = 'Ошибка обновления: ' + errorText(e);
    el.updateBannerInstall.disabled = false;
  }
});

el.updateBannerDismiss.addEventListener('click', () => {
  el.updateBanner.hidden = true;
});

function megabytes(bytes) {
  return (bytes / 1_000_000).toFixed(1);
}

function updateProgressText(latestVersion, downloaded, total) {
  const got = isNumber(downloaded) ? downloaded : 0;
  const known = isNumber(total) && total > 0;
  const percent = known ? ' (' + Math.min(100, Math.round((got / total) * 100)) + '%)' : '';
  return (
    'Скачиваю v' +
    textOf(latestVersion) +
    ': ' +
    megabytes(got) +
    ' / ' +
    (known ? megabytes(total) : '?') +
    ' МБ' +
    percent
  );
}

function onUpdateProgress(payload) {
  if (pendingUpdate === null) return;
  el.updateBannerText.textContent = updateProgressText(
    pendingUpdate.latest_version,
    payload?.downloaded,
    payload?.total,
  );
}

// ---------------------------------------------------------------- log panel

const LOG_CAP = 20000;
const ROW_HEIGHT = 16;
const OVERSCAN_ROWS = 8;

// Known harmless lines that the game prints at error level.
const LOG_NOISE_PATTERNS =
  /Unable to parse animation:|Invalid path in pack:|registerReloadListener at the wrong time|Failed to load icon for pack:|is running and has taken [\d.]+ seconds/;

const ERR_RULES = [
  /\/(ERROR|FATAL|SEVERE)\]/,
  /^\s*(Exception|Caused by:|\tat |\s+at )/,
  /^\[(mc|neoforge|launcher)\]\s*(ERROR|FATAL):/i,
  /^\[l2\].*\b(fault|assertion|failed|crash|gpf|error)\b/i,
];
const WARN_RULES = [/\/WARN(ING)?\]/, /^\[(mc|neoforge|launcher)\]\s*WARN(ING)?:/i];
const DEBUG_RULE = /\/(DEBUG|TRACE)\]/;

function classifyLine(line) {
  let level = 'info';
  if (ERR_RULES.some((r) => r.test(line))) level = 'err';
  else if (WARN_RULES.some((r) => r.test(line))) level = 'warn';
  else if (DEBUG_RULE.test(line)) level = 'debug';
  if (level === 'err' && LOG_NOISE_PATTERNS.test(line)) level = 'debug';

  let cls = 'log-line';
  if (level !== 'info') cls += ' log-' + level;
  else if (line.startsWith('[mc]')) cls += ' log-mc';
  else if (line.startsWith('[neoforge]')) cls += ' log-neoforge';
  else if (line.startsWith('[l2]')) cls += ' log-l2';
  return { text: line, level, cls };
}

// Entries live in logBuffer from logStart on; dropping the oldest only moves
// logStart, and the buffer is compacted once that much has piled up.
let logBuffer = [];
let logStart = 0;
let logFilter = 'all';
let followTail = true;
let renderPending = false;
let logShown = false;

function shownLines() {
  const entries = logBuffer.slice(logStart);
  return logFilter === 'all' ? entries : entries.filter((e) => e.level === logFilter);
}

function drawLog() {
  renderPending = false;
  if (!logShown) return;
  const lines = shownLines();
  el.logSpacer.style.height = lines.length * ROW_HEIGHT + 'px';
  const viewHeight = el.logBody.clientHeight || 300;
  const offset = el.logBody.scrollTop;
  const first = Math.max(0, Math.floor(offset / ROW_HEIGHT) - OVERSCAN_ROWS);
  const end = Math.min(lines.length, Math.ceil((offset + viewHeight) / ROW_HEIGHT) + OVERSCAN_ROWS);
  el.logContent.style.transform = 'translateY(' + first * ROW_HEIGHT + 'px)';
  const rows = document.createDocumentFragment();
  for (let i = first; i < end; i++) {
    const row = document.createElement('div');
    row.className = lines[i].cls;
    row.textContent = lines[i].text;
    rows.append(row);
  }
  el.logContent.replaceChildren(rows);
  el.logCount.textContent = lines.length + ' стр.';
}

function requestDraw() {
  if (renderPending) return;
  renderPending = true;
  requestAnimationFrame(drawLog);
}

function scrollLogToBottom() {
  el.logBody.scrollTop = el.logBody.scrollHeight;
}

function pushLogLine(line) {
  logBuffer.push(classifyLine(line));
  if (logBuffer.length - logStart > LOG_CAP) {
    logStart = logBuffer.length - LOG_CAP;
    if (logStart >= LOG_CAP) {
      logBuffer = logBuffer.slice(logStart);
      logStart = 0;
    }
  }
  requestDraw();
  if (followTail && logShown) requestAnimationFrame(scrollLogToBottom);
}

el.logBody.addEventListener('scroll', () => {
  const body = el.logBody;
  followTail = body.scrollHeight - body.scrollTop - body.clientHeight < 30;
  requestDraw();
});

el.logFilters.addEventListener('click', (ev) => {
  const button = ev.target instanceof Element ? ev.target.closest('.log-filter') : null;
  if (!button) return;
  for (const b of el.logFilters.querySelectorAll('.log-filter')) b.classList.toggle('active', b === button);
  logFilter = button.dataset.f;
  followTail = true;
  drawLog();
  scrollLogToBottom();
});

const copyLabel = el.logCopy.textContent;
let copyFeedbackTimer = null;

el.logCopy.addEventListener('click', () => {
  const text = shownLines()
    .map((e) => e.text)
    .join('\n');
  Promise.resolve()
    .then(() => navigator.clipboard.writeText(text))
    .then(
      () => {
        // A second copy within the feedback time restarts it; the label
        // always returns to the button's own text.
        clearTimeout(copyFeedbackTimer);
        el.logCopy.classList.add('copied');
        el.logCopy.textContent = '✓ Скопировано';
        copyFeedbackTimer = setTimeout(() => {
          el.logCopy.classList.remove('copied');
          el.logCopy.textContent = copyLabel;
        }, 1500);
      },
      () => {},
    );
});

el.logClear.addEventListener('click', () => {
  logBuffer = [];
  logStart = 0;
  drawLog();
});

el.logsToggle.addEventListener('click', () => {
  if (logShown) {
    logShown = false;
    el.logPanel.hidden = true;
    el.logsToggle.textContent = 'Показать логи';
    return;
  }
  logShown = true;
  el.logPanel.hidden = false;
  el.logsToggle.textContent = 'Скрыть логи';
  followTail = true;
  drawLog();
  requestAnimationFrame(scrollLogToBottom);
});

// ---------------------------------------------------------------- loading and start-up

getVersion().then(
  (version) => {
    el.brandVersion.textContent = 'v' + textOf(version);
  },
  () => {},
);

function listenTo(event, handler) {
  listen(event, handler).catch((e) => console.error('listen ' + event + ' failed', e));
}

listenTo('mc-log', (line) => pushLogLine(typeof line === 'string' ? line : errorText(line)));
listenTo('sync-progress', onSyncProgress);
listenTo('task-progress', onTaskProgress);
listenTo('mc-exited', onGameExited);
listenTo('update-progress', onUpdateProgress);

async function startUp() {
  try {
    const windows = await invoke('check_windows_supported');
    if (windows?.supported !== true) {
      el.winverCurrent.textContent = 'Сейчас: ' + textOf(windows?.version);
      el.winverBlocker.hidden = false;
      return;
    }
  } catch (e) {
    // Better to let the player try than to lock them out over a failed query.
    console.warn('check_windows_supported failed', e);
  }
  await loadPaths();
  await refreshProfile();
  checkUpdate();
  pushLogLine('[launcher] Лаунчер запущен.');
  await refreshOnline();
  setInterval(refreshOnline, 30000);
  pollRunning();
  setInterval(pollRunning, 2000);
}

startUp();
