// The launcher's real window driven end to end through WebKitWebDriver under the current X
// display: every step acts on the pages as a user would and waits for the page state that
// should follow, and leaves a screenshot in BUILD/e2e-screenshots/.
//
//   node tests/e2e/launcher.e2e.mjs --build BUILD_DIR [--no-site]
//
// BUILD_DIR holds a launcher built with automation and the development site of the demo
// build; with --no-site the run takes only the steps that need no site. Everything the run starts (the driver,
// which starts the launcher) runs in process groups of its own and ends with the run,
// whatever happens.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { Session, waitForDriver } from './webdriver.mjs';

const RUN_LIMIT_MS = 280_000;
const DRIVER_READY_MS = 10_000;
const SESSION_START_MS = 30_000;
const SESSION_END_MS = 10_000;
const STEP_WAIT_MS = 15_000;
const POLL_MS = 100;
const SCREENSHOT_MS = 10_000;
const SITE_READY_MS = 30_000;
const PUBLISH_MS = 120_000;
const PLAY_WAIT_MS = 90_000;
const UPDATE_MS = 60_000;

const USER = 'e2e_player';
const PASSWORD = 'secret-e2e-1';
const NEWER_VERSION = '0.1.25';
const READY = USER + ' · аккаунт готов';
const SIGNED_OUT = 'Требуется вход — зарегистрируйся или войди';
// What the demo client writes once its line came back through the launcher's tunnel.
const DEMO_CLIENT_LINE = /echo through the tunnel: hello from the demo client/u;

function argument(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

const buildDir = path.resolve(argument('--build') ?? 'build');
const launcher = path.join(buildDir, 'omra-launcher');
const devsite = path.join(buildDir, 'tools', 'devsite', 'omra-devsite');
const shotsDir = path.join(buildDir, 'e2e-screenshots');

class StepFailure extends Error {}

function log(text) {
  process.stdout.write(`e2e: ${text}\n`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// ---- processes ----

const children = [];

function startGroup(name, command, args, { env, logFile }) {
  const out = fs.openSync(logFile, 'a');
  const child = spawn(command, args, { detached: true, stdio: ['ignore', out, out], env });
  fs.closeSync(out);
  const entry = { name, child, logFile, exited: null };
  child.once('exit', (code, signal) => {
    entry.exited = signal ?? code;
  });
  child.once('error', (e) => {
    entry.exited = String(e);
  });
  children.push(entry);
  return entry;
}

function signalGroup(entry, signal) {
  if (entry.child.pid === undefined) return;
  try {
    process.kill(-entry.child.pid, signal);
  } catch {
    // The whole group has gone already.
  }
}

function groupAlive(entry) {
  if (entry.child.pid === undefined) return false;
  try {
    process.kill(-entry.child.pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function endGroup(entry, graceMs) {
  signalGroup(entry, 'SIGTERM');
  const end = Date.now() + graceMs;
  while (groupAlive(entry) && Date.now() < end) await sleep(50);
  if (groupAlive(entry)) {
    log(`${entry.name} did not end on SIGTERM within ${graceMs} ms; killing its group`);
    signalGroup(entry, 'SIGKILL');
  }
}

// Runs a program of the site to its end, within `timeoutMs`.
async function runToEnd(name, command, args, { env, logFile, timeoutMs }) {
  const entry = startGroup(name, command, args, { env, logFile });
  const end = Date.now() + timeoutMs;
  while (entry.exited === null && Date.now() < end) await sleep(50);
  if (entry.exited === null) {
    signalGroup(entry, 'SIGKILL');
    throw new Error(`${name} did not end within ${timeoutMs} ms`);
  }
  if (entry.exited !== 0) throw new Error(`${name} ended with ${entry.exited}: ${tail(logFile)}`);
}

function tail(file, lines = 15) {
  try {
    return fs.readFileSync(file, 'utf8').trim().split('\n').slice(-lines).join('\n');
  } catch {
    return '(no output)';
  }
}

// The programs of this run whose executable lies in its folder (the launcher copy, and the game
// client that Play installs next to it), by the path of their executables: the driver and
// the launcher may start them outside the driver's own group.
function pidsUnder(dir) {
  const pids = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readlinkSync(`/proc/${name}/exe`).startsWith(dir + path.sep)) pids.push(Number(name));
    } catch {
      // Not ours to read, or gone.
    }
  }
  return pids;
}

function exeOf(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return '(gone)';
  }
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// ---- steps ----

let session = null;
let stepNumber = 0;
const passed = [];

// The window paints without a compositor, and the driver's screenshot waits for the window's
// next paint: on a page that does not change it would wait for ever. One transparent pixel
// that changes every frame for a moment gives it that paint; it leaves no trace.
const KEEP_PAINTING = `
  const p = document.createElement('div');
  p.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
  document.documentElement.append(p);
  const end = performance.now() + 3000;
  let n = 0;
  const tick = () => {
    p.style.background = n++ % 2 ? 'rgba(0, 0, 0, 0.01)' : 'rgba(0, 0, 0, 0.02)';
    if (performance.now() < end) requestAnimationFrame(tick);
    else p.remove();
  };
  requestAnimationFrame(tick);
  return true;`;

async function screenshot(name) {
  if (session === null) return;
  try {
    const file = path.join(shotsDir, `${String(stepNumber).padStart(2, '0')}-${name}.png`);
    await session.execute(KEEP_PAINTING);
    fs.writeFileSync(file, await session.screenshot(SCREENSHOT_MS));
  } catch (e) {
    log(`no screenshot for ${name}: ${e.message}`);
  }
}

// What a person would look at first: the window's title, its address, the state of the
// elements that the steps look at and the start of the visible text.
const PAGE_STATE = `
  const ids = ['user-status', 'status-line', 'auth-modal', 'reg-error', 'login-error',
    'update-banner', 'log-panel', 'cstatus', 'feed', 'charsel'];
  const state = { title: document.title, url: location.href };
  for (const id of ids) {
    const el = document.getElementById(id);
    if (el) state[id] = (el.hidden ? '[hidden] ' : '') + el.textContent.trim().slice(0, 160);
  }
  state.text = document.body ? document.body.innerText.trim().slice(0, 400) : '';
  return JSON.stringify(state);`;

async function pageState() {
  if (session === null) return 'no session';
  try {
    return await session.execute(PAGE_STATE);
  } catch (e) {
    return `unreadable (${e.message})`;
  }
}

async function step(name, body) {
  stepNumber++;
  const started = Date.now();
  try {
    await body();
  } catch (e) {
    await screenshot(`${name}-failed`);
    const state = await pageState();
    throw new StepFailure(`step ${stepNumber} "${name}" failed: ${e.message}\n  page state: ${state}`);
  }
  const acted = Date.now();
  await screenshot(name);
  passed.push(name);
  log(`step ${stepNumber} ${name}: ok (${acted - started} ms, screenshot ${Date.now() - acted} ms)`);
}

// Asks `probe` until `accept` takes its answer (a probe that throws answers its message).
async function pollUntil(what, probe, accept, timeoutMs, last) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      last = await probe();
      if (accept(last)) return last;
    } catch (e) {
      last = e.message;
    }
    if (Date.now() >= end) break;
    await sleep(POLL_MS);
  }
  throw new Error(`${what}: not seen within ${timeoutMs} ms (last seen: ${JSON.stringify(last)})`);
}

// Polls a script in the current window until its result satisfies `accept`.
async function waitFor(what, script, accept = (v) => Boolean(v), timeoutMs = STEP_WAIT_MS) {
  return pollUntil(what, () => session.execute(script), accept, timeoutMs, undefined);
}

const visibleText = (id) => `const el = document.getElementById(${JSON.stringify(id)});
  return el && !el.hidden ? el.textContent.trim() : null;`;

const textOfId = (id) => `const el = document.getElementById(${JSON.stringify(id)});
  return el ? el.textContent.trim() : null;`;

async function waitForAlert(what, accept, timeoutMs = STEP_WAIT_MS) {
  return pollUntil(what, () => session.alertText(), accept, timeoutMs, 'no dialog');
}

// The product name, which titles the launcher's own message boxes.
function productName() {
  const cache = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  const found = /^OMRA_PRODUCT_NAME:STRING=(.*)$/mu.exec(cache);
  return found ? found[1] : 'Omra Launcher';
}

function xdotool(args) {
  return new Promise((resolve, reject) => {
    const child = spawn('xdotool', args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`xdotool ${args.join(' ')}: ${code} ${err.trim()}`))));
  });
}

// A page's alert or confirm is a box of the launcher's own, outside the page: the driver
// reads its text, and the player answers it from the keyboard (Return takes "OK", Escape
// "Отмена").
async function answerBox(what, accept, key) {
  await waitForAlert(what, accept);
  const title = productName();
  const ids = await pollUntil(
    `the box titled ${JSON.stringify(title)}`,
    () => xdotool(['search', '--onlyvisible', '--name', `^${title}$`]),
    (out) => out.trim() !== '',
    STEP_WAIT_MS,
    '',
  );
  await xdotool(['windowfocus', '--sync', ids.trim().split('\n')[0], 'key', key]);
  await pollUntil(
    `${what} answered`,
    () => session.alertText().then(
      () => false,
      () => true,
    ),
    (closed) => closed,
    STEP_WAIT_MS,
    false,
  );
}

// The window handle whose page has this title; the driver lists the handles in no fixed order.
async function windowTitled(title, timeoutMs = STEP_WAIT_MS) {
  const end = Date.now() + timeoutMs;
  let seen = [];
  for (;;) {
    const handles = await session.windowHandles();
    seen = [];
    for (const handle of handles) {
      await session.switchToWindow(handle);
      const t = await session.title();
      if (t === title) return handle;
      seen.push(t);
    }
    if (Date.now() >= end) break;
    await sleep(250);
  }
  throw new Error(`no window titled ${JSON.stringify(title)} within ${timeoutMs} ms (windows: ${JSON.stringify(seen)})`);
}

// ---- the served pages ----

const BASE_POLICY = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'";
const CONTENT_TYPES = { '.html': /^text\/html\b/, '.js': /^text\/javascript\b/, '.css': /^text\/css\b/, '.png': /^image\/png$/ };

// The embedded table as the build wrote it: the staged files, by their paths.
function embeddedTable() {
  const list = fs.readFileSync(path.join(buildDir, 'generated', 'embedded_pages.list'), 'utf8');
  const table = new Map();
  for (const rel of list.split('\n').filter((l) => l !== '')) {
    table.set('/' + rel, fs.readFileSync(path.join(buildDir, 'pages', rel)));
  }
  return table;
}

// Every file as the window serves it to the page that is open, read by the page itself.
const FETCH_SERVED = `
  const paths = arguments[0];
  return Promise.all(paths.map(async (p) => {
    const r = await fetch(p, { cache: 'no-store' });
    const bytes = new Uint8Array(await r.arrayBuffer());
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { path: p, status: r.status, type: r.headers.get('content-type'),
      policy: r.headers.get('content-security-policy'), body: btoa(binary) };
  })).then((all) => JSON.stringify(all));`;

// What the open page loads: its scripts, preloads, style sheets and pictures.
const PAGE_LOADS = `return JSON.stringify({
  scripts: [...document.scripts].map((s) => [s.type, s.getAttribute('src'), s.textContent]),
  preloads: [...document.querySelectorAll('link[rel="modulepreload"]')].map((l) => l.getAttribute('href')),
  sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href')),
  styles: document.querySelectorAll('style').length,
  images: [...document.images].filter((i) => i.complete && i.naturalWidth > 0).map((i) => new URL(i.src).pathname),
});`;

function sameJson(what, seen, expected) {
  if (JSON.stringify(seen) !== JSON.stringify(expected)) {
    throw new Error(`${what}: ${JSON.stringify(seen)}, expected ${JSON.stringify(expected)}`);
  }
}

// The window serves the nine embedded files with their exact bytes and content types, the
// pages under the policy with the three script hashes in path order, and the open page loads
// one script that imports the preloaded shared module, one style sheet and the two pictures.
async function checkServedFiles() {
  const table = embeddedTable();
  const paths = [...table.keys()].sort();
  sameJson('the embedded files', paths, [
    '/assets/chat.css', '/assets/chat.js', '/assets/event.js', '/assets/icon.png', '/assets/l2logo.png',
    '/assets/main.css', '/assets/main.js', '/chat.html', '/index.html',
  ]);
  const hashes = paths
    .filter((p) => p.endsWith('.js'))
    .map((p) => `'sha256-${createHash('sha256').update(table.get(p)).digest('base64')}'`);
  const policy = [BASE_POLICY, ...hashes].join(' ');
  const served = JSON.parse(await session.execute(FETCH_SERVED, paths));
  for (const file of served) {
    const expected = table.get(file.path);
    if (file.status !== 200) throw new Error(`${file.path}: status ${file.status}`);
    if (!Buffer.from(file.body, 'base64').equals(expected)) throw new Error(`${file.path}: served bytes differ from the embedded ones`);
    if (!CONTENT_TYPES[path.extname(file.path)].test(file.type ?? '')) throw new Error(`${file.path}: content type ${file.type}`);
    const wanted = file.path.endsWith('.html') ? policy : null;
    if (file.policy !== wanted) throw new Error(`${file.path}: policy ${JSON.stringify(file.policy)}, expected ${JSON.stringify(wanted)}`);
  }
  const loads = JSON.parse(await session.execute(PAGE_LOADS));
  sameJson('what the launcher page loads', loads, {
    scripts: [['module', '/assets/main.js', '']],
    preloads: ['/assets/event.js'],
    sheets: ['/assets/main.css'],
    styles: 0,
    images: ['/assets/icon.png', '/assets/l2logo.png', '/assets/icon.png'],
  });
  if (!/^import \* as \w+ from "\.\/event\.js";$/mu.test(table.get('/assets/main.js').toString('utf8'))) {
    throw new Error('the launcher page script does not import the shared module');
  }
}

// A session on a launcher started by the driver, once its page shows `version` in the header.
async function openLauncher(base, exe, version) {
  session = await Session.start(
    base,
    {
      'webkitgtk:browserOptions': { binary: exe, args: ['--automation'] },
      // A page that never loads fails its command after this time, not after the
      // driver's default of five minutes.
      timeouts: { pageLoad: 20000, script: 10000, implicit: 0 },
      unhandledPromptBehavior: 'ignore',
    },
    SESSION_START_MS,
  );
  await waitFor('the launcher page', `return document.readyState === 'complete' && document.title;`, (v) => v === 'Lineage II — localhost');
  await waitFor('the version in the header', visibleText('brand-version'), (v) => v === `v${version}`);
}

// ---- the update through the banner ----

// The port of the site API in the build's settings.
function apiPort() {
  const cache = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  const found = /^OMRA_API_BASE_URL:STRING=https?:\/\/[^/:]+:(\d+)/mu.exec(cache);
  if (!found) throw new Error('no port in OMRA_API_BASE_URL of the build');
  return Number(found[1]);
}

// Whether the process holds an established TCP connection to `port` of the loopback.
function connectedTo(pid, port) {
  const sockets = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      const target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
      const inode = /^socket:\[(\d+)\]$/u.exec(target);
      if (inode) sockets.add(inode[1]);
    } catch {
      // Closed meanwhile.
    }
  }
  const remote = ':' + port.toString(16).toUpperCase().padStart(4, '0');
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let rows = [];
    try {
      rows = fs.readFileSync(table, 'utf8').trim().split('\n').slice(1);
    } catch {
      continue;
    }
    for (const row of rows) {
      const [, , rem, st, , , , , , inode] = row.trim().split(/\s+/u);
      // 01: established.
      if (st === '01' && rem.endsWith(remote) && sockets.has(inode)) return true;
    }
  }
  return false;
}

// The launcher offered at start installs the published release through its banner: it ends,
// the swap script puts the release in its place and starts it, and that launcher reaches the
// site. Started again (by the driver), the updated launcher reports the new version and is
// offered nothing.
async function updateThroughBanner(base, workDir, appDir, exe) {
  const launcherPids = () => pidsUnder(appDir).filter((pid) => exeOf(pid) === exe);
  let restarted = null;

  await step('update-install', async () => {
    const before = launcherPids();
    if (before.length === 0) throw new Error('no launcher runs');
    await windowTitled('Lineage II — localhost');
    await waitFor('the update banner', visibleText('update-banner-text'), (v) => (v ?? '').startsWith(`Доступна v${NEWER_VERSION}`));
    await session.click('#update-banner-install');
    // A successful install ends the launcher, and with it the session.
    await pollUntil('the launcher ending for the swap', () => launcherPids().filter((pid) => before.includes(pid)), (left) => left.length === 0, UPDATE_MS, before);
    const s = session;
    session = null;
    await s.end(SESSION_END_MS).catch(() => {});
    const swapLog = path.join(appDir, 'swap.log');
    await pollUntil('the swap starting the new launcher', () => fs.readFileSync(swapLog, 'utf8'), (text) => text.includes('starting new exe'), UPDATE_MS, '');
    const published = fs.readFileSync(path.join(workDir, 'site', 'releases', `omra-launcher-${NEWER_VERSION}.exe`));
    if (!fs.readFileSync(exe).equals(published)) throw new Error(`${exe} is not the published release`);
    const started = await pollUntil('the launcher the swap started', () => launcherPids().filter((pid) => !before.includes(pid)), (pids) => pids.length === 1, STEP_WAIT_MS, []);
    restarted = started[0];
  });

  await step('restarted-reaches-site', async () => {
    const port = apiPort();
    await pollUntil(`a connection of the restarted launcher to the site API (port ${port})`, () => connectedTo(restarted, port), (v) => v, STEP_WAIT_MS, false);
    process.kill(restarted, 'SIGTERM');
    await pollUntil('the restarted launcher ending on SIGTERM', () => launcherPids(), (pids) => pids.length === 0, STEP_WAIT_MS, []);
  });

  await step('updated-no-offer', async () => {
    await openLauncher(base, exe, NEWER_VERSION);
    await waitFor('the account kept', textOfId('user-status'), (v) => v === READY);
    await waitFor('the online figures', textOfId('online-status'), (v) => (v ?? '').includes('Quillmo!'));
    // The page's own check at start offers nothing when it answers so; asked again here,
    // so that its answer is seen rather than a banner that has not come yet.
    await session.execute(`window.__e2eUpdate = null;
      window.__OMRA__.invoke('check_for_update', {}).then(
        (v) => { window.__e2eUpdate = JSON.stringify(v); },
        (e) => { window.__e2eUpdate = 'error: ' + String(e); });
      return true;`);
    const answer = await waitFor('the update check', 'return window.__e2eUpdate;', (v) => typeof v === 'string');
    const info = answer.startsWith('error: ') ? null : JSON.parse(answer);
    if (info === null || info.available !== false || info.current_version !== NEWER_VERSION) {
      throw new Error(`the update check answered ${answer}`);
    }
    await waitFor('no update banner', `return document.getElementById('update-banner').hidden;`);
  });
}

// ---- the run ----

async function startSite(workDir, env) {
  const data = path.join(workDir, 'site');
  const ready = path.join(workDir, 'site.ready');
  const logFile = path.join(workDir, 'site.log');
  const site = startGroup('site', devsite, ['serve', '--data', data, '--ready-file', ready], { env, logFile });
  const end = Date.now() + SITE_READY_MS;
  while (!fs.existsSync(ready)) {
    if (site.exited !== null) throw new StepFailure(`the site ended at start (${site.exited}): ${tail(logFile)}`);
    if (Date.now() >= end) throw new StepFailure(`the site was not ready within ${SITE_READY_MS} ms: ${tail(logFile)}`);
    await sleep(50);
  }
  // The launcher checks for a newer release once, at start.
  await runToEnd('publish', devsite, ['publish', '--data', data, '--version', NEWER_VERSION], {
    env,
    logFile: path.join(workDir, 'publish.log'),
    timeoutMs: PUBLISH_MS,
  });
}

async function run(workDir) {
  if (!fs.existsSync(launcher)) throw new StepFailure(`no launcher at ${launcher}`);
  fs.rmSync(shotsDir, { recursive: true, force: true });
  fs.mkdirSync(shotsDir, { recursive: true });

  // A copy of its own: the launcher keeps its data next to its executable, so every run
  // starts with no account and no game files.
  const appDir = path.join(workDir, 'app');
  fs.mkdirSync(appDir);
  const exe = path.join(appDir, 'omra-launcher');
  fs.copyFileSync(launcher, exe);
  fs.chmodSync(exe, 0o755);

  const env = { ...process.env };
  for (const [name, dir] of [
    ['XDG_DATA_HOME', 'data'],
    ['XDG_CACHE_HOME', 'cache'],
    ['XDG_CONFIG_HOME', 'config'],
  ]) {
    env[name] = path.join(workDir, dir);
    fs.mkdirSync(env[name]);
  }

  const withSite = !process.argv.includes('--no-site');
  if (withSite && !fs.existsSync(devsite)) {
    throw new StepFailure(`no development site at ${devsite}: build with scripts/demo_build.sh, or pass --no-site`);
  }
  if (withSite) await startSite(workDir, env);

  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  startGroup('WebKitWebDriver', 'WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    logFile: path.join(workDir, 'driver.log'),
  });
  await waitForDriver(base, DRIVER_READY_MS);

  await step('window-opens', async () => {
    await openLauncher(base, exe, '0.1.24');
    // With no account the registration dialog opens by itself.
    await waitFor('the registration dialog', visibleText('register-form'), (v) => v !== null);
  });

  await step('served-files', checkServedFiles);

  if (!withSite) {
    await step('register-without-site', async () => {
      await session.type('#reg-username', USER);
      await session.type('#reg-password', PASSWORD);
      await session.type('#reg-password-confirm', PASSWORD);
      await session.click('#reg-submit');
      // With no site to answer, the host's error shows in the form and the dialog stays.
      await waitFor('the registration error', visibleText('reg-error'), (v) => typeof v === 'string' && v !== '');
      await waitFor('the dialog still open', visibleText('auth-modal'), (v) => v !== null);
      await waitFor('the submit button enabled again', `return !document.getElementById('reg-submit').disabled;`);
    });
  } else {
    await step('update-banner', async () => {
      await waitFor('the update banner', visibleText('update-banner-text'), (v) =>
        (v ?? '').startsWith(`Доступна v${NEWER_VERSION} (у вас v0.1.24)`),
      );
    });

    await step('register', async () => {
      await session.type('#reg-username', USER);
      await session.type('#reg-password', PASSWORD);
      await session.type('#reg-password-confirm', PASSWORD);
      await session.click('#reg-submit');
      await answerBox('the notice of the new account', (t) => t.startsWith(`Аккаунт «${USER}» создан!`), 'Return');
      await waitFor('the signed-in account line', textOfId('user-status'), (v) => v === READY);
      await waitFor('the dialog closed', `return document.getElementById('auth-modal').hidden;`);
    });

    await step('sign-out', async () => {
      await session.click('#login-btn');
      await waitFor('the sign-in tab', visibleText('login-form'), (v) => v !== null);
      const question = (t) => t.startsWith('Выйти и удалить локальные ключи?');
      // Declined, the question changes nothing.
      await session.click('#logout-btn');
      await answerBox('the sign-out question', question, 'Escape');
      await waitFor('the sign-in tab still open', visibleText('login-form'), (v) => v !== null);
      await waitFor('the account kept', textOfId('user-status'), (v) => v === READY);
      await session.click('#logout-btn');
      await answerBox('the sign-out question', question, 'Return');
      await waitFor('the signed-out account line', textOfId('user-status'), (v) => v === SIGNED_OUT);
      await waitFor('the registration dialog', visibleText('register-form'), (v) => v !== null);
    });

    await step('sign-in', async () => {
      await session.click('#tab-login');
      await waitFor('the sign-in form', visibleText('login-form'), (v) => v !== null);
      await session.type('#login-username', USER);
      await session.type('#login-password', PASSWORD);
      await session.click('#login-submit');
      await waitFor('the signed-in account line', textOfId('user-status'), (v) => v === READY);
      await waitFor('the dialog closed', `return document.getElementById('auth-modal').hidden;`);
    });

    await step('play', async () => {
      await session.click('#logs-toggle');
      await waitFor('the log panel', `return !document.getElementById('log-panel').hidden;`);
      await waitFor('Play enabled', `return !document.getElementById('play-btn').disabled;`);
      await session.click('#play-btn');
      // The first Play installs the client from the file host, then starts it; its output
      // comes to the log panel.
      await waitFor(
        "the demo client's lines in the log panel",
        textOfId('log-content'),
        (v) => DEMO_CLIENT_LINE.test(v ?? ''),
        PLAY_WAIT_MS,
      );
    });

    await step('chat', async () => {
      await session.click('#chat-open-btn');
      await windowTitled('Чат — localhost');
      await waitFor('a character to write as', `return document.getElementById('charsel').value;`, (v) => v !== '');
      const message = `e2e hello ${Date.now()}`;
      await session.type('#msg', message);
      await session.click('#sendform button[type="submit"]');
      // Our own line shows at once as pending; it stops being so when the stream brings it.
      await waitFor(
        'the message back from the stream',
        `return [...document.querySelectorAll('#feed .line')].map((r) => [r.className, r.textContent]);`,
        (rows) => Array.isArray(rows) && rows.some(([cls, text]) => cls === 'line' && text.endsWith(': ' + message)),
      );
    });

    // The chat window stays open while the account signs out and in again in the launcher
    // window; its private messages still come live afterwards.
    await step('chat-after-sign-in', async () => {
      await windowTitled('Lineage II — localhost');
      await session.click('#login-btn');
      await waitFor('the sign-in tab', visibleText('login-form'), (v) => v !== null);
      await session.click('#logout-btn');
      await answerBox('the sign-out question', (t) => t.startsWith('Выйти и удалить локальные ключи?'), 'Return');
      await waitFor('the signed-out account line', textOfId('user-status'), (v) => v === SIGNED_OUT);
      await session.click('#tab-login');
      await session.type('#login-username', USER);
      await session.type('#login-password', PASSWORD);
      await session.click('#login-submit');
      await waitFor('the signed-in account line', textOfId('user-status'), (v) => v === READY);

      await windowTitled('Чат — localhost');
      await session.click('#tab-pm');
      // Every account has two characters: the first writes to the second.
      const peer = USER + 'Mage';
      const row = `//div[contains(@class, 'pl-row') and contains(., ${JSON.stringify(peer)})]`;
      await waitFor('the second character in the player list', `return document.evaluate(${JSON.stringify(row)}, document, null, XPathResult.BOOLEAN_TYPE, null).booleanValue;`);
      await session.click(row, 'xpath');
      await waitFor('the conversation', textOfId('pmhead'), (v) => v === 'Личка с ' + peer);
      const message = `e2e private ${Date.now()}`;
      await session.type('#pmmsg', message);
      await session.click('#pmsendform button[type="submit"]');
      await waitFor(
        'the private message back from the stream',
        `return [...document.querySelectorAll('#pmfeed .line')].map((r) => [r.className, r.textContent]);`,
        (rows) => Array.isArray(rows) && rows.some(([cls, text]) => cls === 'line' && text === USER + ': ' + message),
      );
    });
  }

  if (withSite) await updateThroughBanner(base, workDir, appDir, exe);

  await step('session-ends', async () => {
    const s = session;
    session = null;
    await s.end(SESSION_END_MS);
    const end = Date.now() + 5000;
    // The game client may stay, as it would after a user closed the launcher.
    const launcherLeft = () => pidsUnder(appDir).filter((pid) => exeOf(pid) === exe);
    while (launcherLeft().length > 0 && Date.now() < end) await sleep(50);
    const left = launcherLeft();
    if (left.length > 0) throw new Error(`the launcher still runs after the session ended (pids ${left.join(', ')})`);
  });
}

async function cleanUp(workDir) {
  if (session !== null) {
    const s = session;
    session = null;
    try {
      await s.end(SESSION_END_MS);
    } catch (e) {
      log(`ending the session: ${e.message}`);
    }
  }
  for (const entry of children.reverse()) await endGroup(entry, 3000);
  for (const pid of pidsUnder(path.join(workDir, 'app'))) {
    log(`ending ${exeOf(pid)} (pid ${pid}), which the run left running`);
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Gone meanwhile.
    }
  }
}

function printLogs() {
  for (const entry of children) {
    let text = '';
    try {
      text = fs.readFileSync(entry.logFile, 'utf8');
    } catch {
      continue;
    }
    if (text.trim() === '') continue;
    log(`---- ${entry.name} log (last lines) ----`);
    process.stdout.write(text.split('\n').slice(-40).join('\n') + '\n');
  }
}

async function main() {
  const started = Date.now();
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'omra-e2e-'));
  let failure = null;
  let finished = false;
  const limit = new Promise((resolve) => {
    const timer = setTimeout(() => resolve('limit'), RUN_LIMIT_MS);
    timer.unref();
  });
  const onSignal = (signal) => {
    if (finished) return;
    failure = new StepFailure(`stopped by ${signal}`);
    cleanUp(workDir).finally(() => process.exit(1));
  };
  process.once('SIGTERM', onSignal);
  process.once('SIGINT', onSignal);
  try {
    const outcome = await Promise.race([run(workDir).then(() => 'done'), limit]);
    if (outcome === 'limit') failure = new StepFailure(`the run took more than ${RUN_LIMIT_MS} ms (in step ${stepNumber})`);
  } catch (e) {
    failure = e;
  }
  await cleanUp(workDir);
  finished = true;
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  if (failure !== null) {
    printLogs();
    log(failure instanceof StepFailure ? failure.message : `error: ${failure.stack ?? failure}`);
    log(`FAILED after ${seconds} s; steps passed: ${passed.join(', ') || 'none'}; screenshots in ${shotsDir}; logs kept in ${workDir}`);
    process.exit(1);
  }
  fs.rmSync(workDir, { recursive: true, force: true });
  log(`passed: ${passed.length} steps in ${seconds} s; screenshots in ${shotsDir}`);
  process.exit(0);
}

main();
