import assert from 'node:assert/strict';
import { test } from 'node:test';
import { SETTINGS } from './support/server.js';
import { DEFAULT_PATHS, eventually, sleep, useBrowser } from './support/harness.js';

const env = useBrowser();

test('start-up runs its steps in order and fills the page', async () => {
  const p = await env.open();
  try {
    const { page, host } = p;
    assert.deepEqual(host.commands().slice(0, 6), [
      'plugin:app|version',
      'check_windows_supported',
      'get_paths',
      'get_profile',
      'check_for_update',
      'l2_server_status',
    ]);
    assert.equal(host.commands()[6], 'l2_is_running');
    for (const call of host.calls) assert.deepEqual(call.args, {}, call.cmd);
    assert.deepEqual(
      (await p.listened()).sort(),
      ['mc-exited', 'mc-log', 'sync-progress', 'task-progress', 'update-progress'],
    );

    assert.equal(await page.title(), 'Lineage II — ' + SETTINGS.siteHost);
    assert.equal(await p.text('#brand-version'), 'v0.1.24');
    assert.equal(await p.text('#user-status'), 'Требуется вход — зарегистрируйся или войди');
    assert.equal(await p.text('#game-path'), DEFAULT_PATHS.game_dir);
    assert.equal(
      await page.locator('#game-path').getAttribute('title'),
      'Папка с файлами игры:\n' + DEFAULT_PATHS.game_dir,
    );
    assert.equal(await p.text('#server-info'), SETTINGS.siteHost);
    assert.equal(await p.isHidden('#channel-alert'), false);
    assert.match(await p.text('#channel-alert'), /Добро пожаловать на play\.omra\.test!/);

    // First start without a profile: registration is offered, play waits.
    assert.equal(await p.text('#status-line'), 'Войдите в аккаунт, чтобы играть');
    assert.equal(await p.isDisabled('#play-btn'), true);
    assert.equal(await p.isHidden('#auth-modal'), false);
    assert.equal(await p.isHidden('#register-form'), false);
    assert.equal(await p.isHidden('#login-form'), true);
    assert.equal(await page.locator('#tab-register').evaluate((e) => e.classList.contains('active')), true);

    for (const id of ['#spinner', '#task-line', '#task-track', '#update-banner', '#log-panel', '#winver-blocker', '#ban-modal']) {
      assert.equal(await p.isHidden(id), true, id);
    }

    // The first running check is followed by one every two seconds.
    const before = host.callsOf('l2_is_running').length;
    await eventually(() => assert.ok(host.callsOf('l2_is_running').length > before), 4000);
  } finally {
    await p.close();
  }
});

// Each page loads its one script, the shared module that script imports (preloaded), its one
// style sheet and, on the launcher page, the two pictures, each as a file of its own.
test('each page loads its own script, the shared module, its style sheet and its pictures as files', async () => {
  const cases = [
    {
      page: '/index.html',
      files: ['/assets/event.js', '/assets/icon.png', '/assets/l2logo.png', '/assets/main.css', '/assets/main.js', '/index.html'],
      startUpDone: 'l2_is_running',
    },
    { page: '/chat.html', files: ['/assets/chat.css', '/assets/chat.js', '/assets/event.js', '/chat.html'], startUpDone: 'l2_presence_ping' },
  ];
  for (const c of cases) {
    const p = await env.open({ pagePath: c.page, startUpDone: c.startUpDone });
    try {
      const { page } = p;
      await page.waitForLoadState('load');
      const head = await page.evaluate(() => ({
        scripts: [...document.scripts].map((s) => [s.type, s.getAttribute('src'), s.textContent]),
        preloads: [...document.querySelectorAll('link[rel="modulepreload"]')].map((l) => l.getAttribute('href')),
        sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href')),
        styles: document.querySelectorAll('style').length,
        icons: document.querySelectorAll('link[rel="icon"]').length,
        images: [...document.images].map((i) => i.getAttribute('src')),
      }));
      const own = c.page === '/index.html' ? 'main' : 'chat';
      assert.deepEqual(head.scripts, [['module', `/assets/${own}.js`, '']], c.page);
      assert.deepEqual(head.preloads, ['/assets/event.js'], c.page);
      assert.deepEqual(head.sheets, [`/assets/${own}.css`], c.page);
      assert.equal(head.styles, 0, c.page);
      assert.equal(head.icons, 0, c.page);
      for (const src of head.images) assert.match(src, /^\/assets\/(icon|l2logo)\.png$/, c.page);
      // The page script takes the host's page API from the shared module, not a copy of its own.
      const script = await (await fetch(env.server.url + `/assets/${own}.js`)).text();
      assert.match(script, /^import \* as \w+ from "\.\/event\.js";$/m, c.page);
      assert.doesNotMatch(script, /__OMRA__/, c.page);
      const fetched = [...new Set(p.requests.map((u) => new URL(u).pathname))].sort();
      assert.deepEqual(fetched, c.files, c.page);
    } finally {
      await p.close();
    }
  }
});

test('the page loads under the policy without a console error or an outside request', async () => {
  const p = await env.open();
  try {
    const { page, response } = p;
    assert.equal(
      response.headers()['content-security-policy'].startsWith(
        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-",
      ),
      true,
    );
    await page.waitForLoadState('load');
    await eventually(async () => {
      assert.equal(await page.locator('#l2-logo').evaluate((img) => img.complete && img.naturalWidth), 640);
    });
    assert.deepEqual(p.consoleOf('error'), []);
    assert.deepEqual(p.pageErrors, []);
    for (const url of p.requests) assert.ok(url.startsWith(env.server.url + '/'), url);

    // The policy is in force: an inline script is refused.
    const refused = await page.evaluate(
      () =>
        new Promise((resolve) => {
          document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
          const s = document.createElement('script');
          s.textContent = 'window.__inlineRan = true';
          document.body.append(s);
          setTimeout(() => resolve('no violation'), 1000);
        }),
    );
    assert.match(refused, /^script-src/);
    assert.equal(await page.evaluate(() => window.__inlineRan), undefined);
  } finally {
    await p.close();
  }
});

test('an unsupported Windows shows the blocker and stops the start-up', async () => {
  const p = await env.open({
    handlers: { check_windows_supported: { supported: false, version: 'Windows 7 (build 7601)' } },
    waitForStartUp: false,
  });
  try {
    await eventually(async () => assert.equal(await p.isHidden('#winver-blocker'), false));
    assert.equal(await p.text('#winver-current'), 'Сейчас: Windows 7 (build 7601)');
    await sleep(2300);
    assert.deepEqual(p.host.commands(), ['plugin:app|version', 'check_windows_supported']);
    assert.equal((await p.listened()).length, 5);
    assert.equal(await p.text('#game-path'), '…');
    assert.equal(await p.isHidden('#auth-modal'), true);
  } finally {
    await p.close();
  }
});

test('failed start-up queries are reported and the start-up goes on', async () => {
  const p = await env.open({
    handlers: {
      'plugin:app|version': () => {
        throw 'Command plugin:app|version not allowed by ACL';
      },
      check_windows_supported: () => {
        throw 'could not read OS version';
      },
      get_paths: () => {
        throw 'io: permission denied';
      },
    },
  });
  try {
    assert.equal(await p.text('#brand-version'), '');
    assert.equal(await p.text('#game-path'), '—');
    assert.equal(await p.isHidden('#channel-alert'), true);
    assert.ok(p.consoleOf('warning').some((t) => t.startsWith('check_windows_supported failed')));
    assert.ok(p.consoleOf('error').some((t) => t.startsWith('get_paths failed')));
    // Later steps still ran.
    assert.ok(p.host.commands().includes('get_profile'));
    assert.equal(await p.text('#status-line'), 'Войдите в аккаунт, чтобы играть');
  } finally {
    await p.close();
  }
});

test('sync-progress drives the status line, the main bar and the spinner', async () => {
  const p = await env.open();
  try {
    const cases = [
      { event: { stage: 'manifest', percent: 5, message: 'Проверка манифеста' }, status: 'Проверка манифеста', width: '5%', spinner: true },
      { event: { stage: 'sync', percent: 91.3, message: '' }, status: 'sync', width: '91.3%', spinner: true },
      { event: { stage: 'bundle', percent: 150, message: 'x' }, status: 'x', width: '100%', spinner: false },
      { event: { stage: 'bundle', percent: -5, message: 'y' }, status: 'y', width: '0%', spinner: true },
      { event: { stage: 'bundle', percent: 100, message: 'z' }, status: 'z', width: '100%', spinner: false },
      { event: { stage: 'sync', percent: 99.9, message: 'w' }, status: 'w', width: '99.9%', spinner: true },
      { event: { stage: 'done', percent: 10, message: 'Lineage II запущен' }, status: 'Lineage II запущен', width: '10%', spinner: false },
      // Without a number the bar keeps its width.
      { event: { stage: 'tunnel', message: 'туннель' }, status: 'туннель', width: '10%', spinner: true },
      { event: { stage: 'x', percent: 1, message: '<b>bold</b>' }, status: '<b>bold</b>', width: '1%', spinner: true },
    ];
    for (const c of cases) {
      await p.emit('sync-progress', c.event);
      const label = JSON.stringify(c.event);
      assert.equal(await p.text('#status-line'), c.status, label);
      assert.equal(await p.page.locator('#progress-bar').evaluate((e) => e.style.width), c.width, label);
      assert.equal(await p.isHidden('#spinner'), !c.spinner, label);
    }
    assert.equal(await p.page.locator('#status-line b').count(), 0);
  } finally {
    await p.close();
  }
});

test('task-progress shows, fills and hides the task bar', async () => {
  const p = await env.open();
  try {
    const bar = () => p.page.locator('#task-bar').evaluate((e) => e.style.width);
    await p.emit('task-progress', { percent: 42.5, message: 'client-bundle.7z 42 / 100 MB' });
    assert.equal(await p.isHidden('#task-line'), false);
    assert.equal(await p.isHidden('#task-track'), false);
    assert.equal(await p.text('#task-line'), 'client-bundle.7z 42 / 100 MB');
    assert.equal(await bar(), '42.5%');

    await p.emit('task-progress', { percent: 250, message: 'm' });
    assert.equal(await bar(), '100%');

    await p.emit('task-progress', { percent: -1, message: '' });
    assert.equal(await p.isHidden('#task-line'), true);
    assert.equal(await p.isHidden('#task-track'), true);
    assert.equal(await p.text('#task-line'), '');
    assert.equal(await bar(), '0%');

    await p.emit('task-progress', { percent: 0 });
    assert.equal(await p.isHidden('#task-line'), false);
    assert.equal(await p.isHidden('#task-track'), false);
    assert.equal(await p.text('#task-line'), '');
    assert.equal(await bar(), '0%');
  } finally {
    await p.close();
  }
});
