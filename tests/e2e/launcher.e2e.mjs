// The launcher's real window driven end to end through WebKitWebDriver under the current X
// display: every step acts on the pages as a user would and waits for the page state that
// should follow, and leaves a screenshot in BUILD/e2e-screenshots/.
//
//   node tests/e2e/launcher.e2e.mjs --build BUILD_DIR
//
// BUILD_DIR holds a launcher built with automation. Everything the run starts (the driver,
// which starts the launcher) runs in process groups of its own and ends with the run,
// whatever happens.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { Session, waitForDriver } from './webdriver.mjs';

const RUN_LIMIT_MS = 240_000;
const DRIVER_READY_MS = 10_000;
const SESSION_START_MS = 30_000;
const SESSION_END_MS = 10_000;
const STEP_WAIT_MS = 15_000;
const POLL_MS = 100;

function argument(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

const buildDir = path.resolve(argument('--build') ?? 'build');
const launcher = path.join(buildDir, 'omra-launcher');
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

// The launcher copy of this run, by the exact path of its executable: the driver may start it
// outside the driver's own group.
function launcherPids(exe) {
  const pids = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readlinkSync(`/proc/${name}/exe`) === exe) pids.push(Number(name));
    } catch {
      // Not ours to read, or gone.
    }
  }
  return pids;
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// ---- steps ----

let session = null;
let stepNumber = 0;
const passed = [];

async function screenshot(name) {
  if (session === null) return;
  try {
    const file = path.join(shotsDir, `${String(stepNumber).padStart(2, '0')}-${name}.png`);
    fs.writeFileSync(file, await session.screenshot());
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
  await screenshot(name);
  passed.push(name);
  log(`step ${stepNumber} ${name}: ok (${Date.now() - started} ms)`);
}

// Polls a script in the current window until its result satisfies `accept`.
async function waitFor(what, script, accept = (v) => Boolean(v), timeoutMs = STEP_WAIT_MS) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await session.execute(script);
      if (accept(last)) return last;
    } catch (e) {
      last = e.message;
    }
    if (Date.now() >= end) break;
    await sleep(POLL_MS);
  }
  throw new Error(`${what}: not seen within ${timeoutMs} ms (last seen: ${JSON.stringify(last)})`);
}

function expectEqual(what, seen, expected) {
  if (seen !== expected) throw new Error(`${what}: expected ${JSON.stringify(expected)}, seen ${JSON.stringify(seen)}`);
}

const visibleText = (id) => `const el = document.getElementById(${JSON.stringify(id)});
  return el && !el.hidden ? el.textContent.trim() : null;`;

// ---- the run ----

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

  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const driver = startGroup('WebKitWebDriver', 'WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    logFile: path.join(workDir, 'driver.log'),
  });
  await waitForDriver(base, DRIVER_READY_MS);

  await step('window-opens', async () => {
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
    await waitFor('the version in the header', visibleText('brand-version'), (v) => /^v\d+\.\d+\.\d+$/.test(v ?? ''));
    // With no account the registration dialog opens by itself.
    await waitFor('the registration dialog', visibleText('register-form'), (v) => v !== null);
  });

  await step('register-without-site', async () => {
    await session.type('#reg-username', 'e2e_player');
    await session.type('#reg-password', 'secret-e2e-1');
    await session.type('#reg-password-confirm', 'secret-e2e-1');
    await session.click('#reg-submit');
    // With no site to answer, the host's error shows in the form and the dialog stays.
    await waitFor('the registration error', visibleText('reg-error'), (v) => typeof v === 'string' && v !== '');
    await waitFor('the dialog still open', visibleText('auth-modal'), (v) => v !== null);
    await waitFor('the submit button enabled again', `return !document.getElementById('reg-submit').disabled;`);
  });

  await step('session-ends', async () => {
    const s = session;
    session = null;
    await s.end(SESSION_END_MS);
    const end = Date.now() + 5000;
    while (launcherPids(exe).length > 0 && Date.now() < end) await sleep(50);
    const left = launcherPids(exe);
    if (left.length > 0) throw new Error(`the launcher still runs after the session ended (pids ${left.join(', ')})`);
  });

  void driver;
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
  const exe = path.join(workDir, 'app', 'omra-launcher');
  for (const pid of launcherPids(exe)) {
    log(`the launcher (pid ${pid}) outlived the session; killing it`);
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
    log(`FAILED after ${seconds} s; steps passed: ${passed.join(', ') || 'none'}; screenshots in ${shotsDir}`);
    process.exit(1);
  }
  fs.rmSync(workDir, { recursive: true, force: true });
  log(`passed: ${passed.length} steps in ${seconds} s; screenshots in ${shotsDir}`);
  process.exit(0);
}

main();
