// Drives the launcher page in Debian's Chromium with a stand-in for the host:
// the page's bridge is replaced before any page script runs, every command is
// answered by handlers of the test, and the test can send host events.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { startServer } from './server.js';

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const DEFAULT_PATHS = {
  game_dir: 'C:\\Games\\Lineage II',
  root: 'C:\\Games\\Lineage II\\omra',
  channel: 'stable',
};

// What a freshly installed launcher on a supported system answers.
export function defaultHandlers() {
  return {
    'plugin:app|version': '0.1.24',
    check_windows_supported: { supported: true, version: 'Windows 11 (build 22631)' },
    get_paths: DEFAULT_PATHS,
    get_profile: null,
    check_for_update: {
      available: false,
      current_version: '0.1.24',
      latest_version: '0.1.24',
      notes: '',
      url: '',
      sig: '',
      changelog: [],
    },
    l2_server_status: [],
    l2_is_running: false,
  };
}

export function profile(username) {
  return {
    username,
    uuid: '7f1c6a52-0000-4000-8000-000000000001',
    pubkey_b64: 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=',
    server: 'main',
    registered_at: '2025-01-01T00:00:00Z',
  };
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Records every command; answers from its handler table. A handler is a
// value, or a function of (args, host) that returns a value or a promise, or
// throws the error the host would answer (a string, as the real host does).
// Commands without a handler get the dispatcher's answer for unknown names.
export class MockHost {
  constructor(handlers = {}) {
    this.handlers = { ...defaultHandlers(), ...handlers };
    this.calls = [];
    // Answers given so far; the page counts those it has received.
    this.replied = 0;
  }

  set(cmd, handler) {
    this.handlers[cmd] = handler;
  }

  async handle(cmd, args) {
    this.calls.push({ cmd, args });
    if (!(cmd in this.handlers)) {
      this.replied++;
      return { ok: false, error: `Command ${cmd} not found` };
    }
    const handler = this.handlers[cmd];
    try {
      const value = typeof handler === 'function' ? await handler(args, this) : handler;
      return { ok: true, value: value === undefined ? null : value };
    } catch (e) {
      return { ok: false, error: e instanceof Error ? e.message : e };
    } finally {
      this.replied++;
    }
  }

  commands() {
    return this.calls.map((c) => c.cmd);
  }

  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

const BRIDGE_SCRIPT = () => {
  const listeners = new Map();
  const listened = [];
  window.__omraMock = {
    listened,
    received: 0,
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
  };
  window.__OMRA__ = {
    invoke(cmd, args = {}) {
      return window.__omraHost(cmd, args).then((r) => {
        window.__omraMock.received++;
        return r.ok ? r.value : Promise.reject(r.error);
      });
    },
    listen(event, handler) {
      listened.push(event);
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {
        const list = listeners.get(event);
        const i = list.indexOf(handler);
        if (i >= 0) list.splice(i, 1);
      });
    },
  };
};

// One server and one browser per test file; a fresh context per page.
// `scrollbars` keeps the scroll bars that headless runs otherwise hide.
export function useBrowser({ scrollbars = false } = {}) {
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: CHROMIUM_FLAGS,
      ignoreDefaultArgs: scrollbars ? ['--hide-scrollbars'] : [],
    });
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  env.open = (options) => openPage(env, options);
  return env;
}

// Opens the launcher page (or `pagePath`). `confirms` answers the confirmation boxes in order
// (true accepts, none left declines); message boxes are accepted. Every box is
// recorded in `dialogs`.
async function openPage(env, options = {}) {
  const {
    handlers = {},
    confirms = [],
    viewport = { width: 960, height: 600 },
    contextOptions = {},
    clock = false,
    waitForStartUp = true,
    pagePath = '/index.html',
    // The command that the page's start-up sends last.
    startUpDone = 'l2_is_running',
  } = options;
  const host = new MockHost(handlers);
  const context = await env.browser.newContext({ viewport, ...contextOptions });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.server.url });
  context.setDefaultTimeout(15000);
  const page = await context.newPage();
  const consoleMessages = [];
  const pageErrors = [];
  const dialogs = [];
  const requests = [];
  const confirmAnswers = [...confirms];

  page.on('console', (msg) => {
    // Chromium asks every origin for a site icon of its own accord; the launcher's web view
    // never does, so the missing icon is no message of the page's.
    if (new URL(msg.location().url || 'about:blank').pathname === '/favicon.ico') return;
    consoleMessages.push({ type: msg.type(), text: msg.text() });
  });
  page.on('pageerror', (err) => pageErrors.push(String(err)));
  page.on('request', (req) => requests.push(req.url()));
  page.on('dialog', async (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message() });
    if (dialog.type() === 'confirm') {
      const answer = confirmAnswers.length > 0 ? confirmAnswers.shift() : false;
      if (answer) await dialog.accept();
      else await dialog.dismiss();
    } else {
      await dialog.accept();
    }
  });

  await page.exposeBinding('__omraHost', (_source, cmd, args) => host.handle(cmd, args));
  await page.addInitScript(BRIDGE_SCRIPT);
  if (clock) await page.clock.install();

  const response = await page.goto(env.server.url + pagePath);
  const ctx = {
    page,
    context,
    host,
    response,
    consoleMessages,
    pageErrors,
    dialogs,
    requests,
    confirmAnswers,
    emit: (event, payload) =>
      page.evaluate(([e, p]) => window.__omraMock.emit(e, p), [event, payload]),
    listened: () => page.evaluate(() => [...window.__omraMock.listened]),
    text: (selector) => page.locator(selector).textContent(),
    isHidden: (selector) => page.locator(selector).evaluate((e) => e.hidden),
    isDisabled: (selector) => page.locator(selector).evaluate((e) => e.disabled),
    consoleOf: (type) => consoleMessages.filter((m) => m.type === type).map((m) => m.text),
    close: () => context.close(),
    settled: () => settled(page, host, { clock }),
  };
  if (waitForStartUp) await eventually(() => assert.ok(host.commands().includes(startUpDone)));
  return ctx;
}

// Retries an assertion until it holds or the time is up; the last failure is
// the one reported.
export async function eventually(check, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > deadline) throw e;
      await new Promise((r) => setTimeout(r, 20));
    }
  }
}

// Pauses the page's clock a second ahead of the page's own time: far enough ahead that the
// page's clock has not passed it when the call arrives, on a loaded machine too.
export async function pauseClock(page) {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}

// Waits until the page has done what it was given to do: every answer the host gave has
// reached it, the tasks queued so far have run, the finite transitions and animations have
// ended and the result has been drawn, and none of that sent a new command. Answers the test
// holds back are the test's own. The page's clock, when the test holds it, does not move, so
// timers and frames are then left to the test.
export async function settled(page, host, { clock = false } = {}) {
  const received = () => page.evaluate(() => window.__omraMock.received);
  for (let round = 0; round < 50; round++) {
    await eventually(async () => assert.equal(await received(), host.replied));
    const sent = host.calls.length;
    await page.evaluate(async (heldClock) => {
      const task = () =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(null);
        });
      await task();
      await task();
      if (heldClock) return;
      const running = document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity);
      await Promise.all(running.map((a) => a.finished.catch(() => {})));
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
    }, clock);
    if (host.calls.length === sent && (await received()) === host.replied) return;
  }
  throw new Error('the page never settled: it keeps sending commands');
}

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}
