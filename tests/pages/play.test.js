import assert from 'node:assert/strict';
import { test } from 'node:test';
import { deferred, eventually, profile, useBrowser } from './support/harness.js';

const env = useBrowser();

const signedIn = { get_profile: profile('alice') };

async function playButton(p) {
  return p.page.locator('#play-btn').evaluate((b) => ({ disabled: b.disabled, text: b.textContent }));
}

test('play shows its progress events while it runs, the launch after it and the game’s end', async () => {
  const gate = deferred();
  const state = { running: false };
  const p = await env.open({
    handlers: { ...signedIn, l2_play: () => gate.promise, l2_is_running: () => state.running },
  });
  try {
    const { page, host } = p;
    await p.emit('sync-progress', { stage: 'sync', percent: 40, message: 'old' });
    await page.click('#play-btn');
    await eventually(() => assert.equal(host.callsOf('l2_play').length, 1));
    assert.deepEqual(host.callsOf('l2_play')[0].args, {});
    assert.equal(await p.text('#status-line'), 'Проверка обновлений…');
    assert.equal(await page.locator('#progress-bar').evaluate((e) => e.style.width), '0%');
    assert.deepEqual(await playButton(p), { disabled: true, text: 'Играть' });

    await p.emit('sync-progress', { stage: 'sync', percent: 55, message: 'Синхронизация файлов клиента' });
    await p.emit('task-progress', { percent: 12, message: 'system/l2.ini' });
    await p.emit('mc-log', '[launcher] Синхронизация файлов клиента');
    assert.equal(await p.text('#status-line'), 'Синхронизация файлов клиента');
    assert.equal(await p.text('#task-line'), 'system/l2.ini');

    const runningChecks = host.callsOf('l2_is_running').length;
    state.running = true;
    gate.resolve(null);
    await eventually(async () => assert.equal(await p.text('#status-line'), 'Lineage II запущен!'));
    await eventually(() => assert.ok(host.callsOf('l2_is_running').length > runningChecks));
    await eventually(async () => assert.deepEqual(await playButton(p), { disabled: true, text: 'Игра запущена' }));
    assert.equal(await p.text('#status-line'), 'Lineage II запущен!');

    // The running check sees the game end: it gives the button back and leaves the status
    // line to its own writers.
    state.running = false;
    await eventually(async () => assert.deepEqual(await playButton(p), { disabled: false, text: 'Играть' }), 10000);
    assert.equal(await p.text('#status-line'), 'Lineage II запущен!');
  } finally {
    await p.close();
  }
});

test('after a launch the next running check applies even when the game has already exited', async () => {
  for (const running of [false, true]) {
    const state = { running: false };
    const handlers = {
      ...signedIn,
      l2_is_running: () => state.running,
      l2_play: () => {
        state.running = running;
        return null;
      },
    };
    const p = await env.open({ handlers });
    try {
      await eventually(async () => assert.equal(await p.isDisabled('#play-btn'), false));
      await p.page.click('#play-btn');
      const expected = running ? { disabled: true, text: 'Игра запущена' } : { disabled: false, text: 'Играть' };
      await eventually(async () => assert.deepEqual(await playButton(p), expected));
      assert.equal(await p.text('#status-line'), 'Lineage II запущен!');
    } finally {
      await p.close();
    }
  }
});

test('a failed play reports the error and allows another try', async () => {
  const cases = [
    'manifest: signature check failed',
    'Не удалось запустить l2.exe: файл не найден',
    'Command l2_play not found',
  ];
  const p = await env.open({ handlers: signedIn });
  try {
    for (const error of cases) {
      p.host.set('l2_play', () => {
        throw error;
      });
      await p.page.click('#play-btn');
      await eventually(async () => assert.equal(await p.text('#status-line'), 'Ошибка: ' + error));
      assert.deepEqual(await playButton(p), { disabled: false, text: 'Играть' });
    }
  } finally {
    await p.close();
  }
});

test('the running check follows the game and keeps a signed-out page unable to play', async () => {
  for (const account of [profile('alice'), null]) {
    const state = { running: true };
    const p = await env.open({ handlers: { get_profile: account, l2_is_running: () => state.running } });
    try {
      await eventually(async () => assert.deepEqual(await playButton(p), { disabled: true, text: 'Игра запущена' }));
      state.running = false;
      await eventually(async () => assert.equal((await playButton(p)).text, 'Играть'), 10000);
      assert.equal((await playButton(p)).disabled, account === null, String(account?.username));
    } finally {
      await p.close();
    }
  }
});

test('only a change of the running answer touches the button; a failed check changes nothing', async () => {
  let answer = () => false;
  const p = await env.open({ handlers: { ...signedIn, l2_is_running: () => answer() } });
  try {
    const { page } = p;
    // The last running state is still "not running": a disabled button stays.
    await page.evaluate(() => {
      document.getElementById('play-btn').disabled = true;
    });
    const checks = p.host.callsOf('l2_is_running').length;
    await eventually(() => assert.ok(p.host.callsOf('l2_is_running').length > checks), 10000);
    assert.equal(await p.isDisabled('#play-btn'), true);

    answer = () => true;
    await eventually(async () => assert.equal((await playButton(p)).text, 'Игра запущена'), 10000);
    answer = () => {
      throw 'tasklist failed';
    };
    const failedChecks = p.host.callsOf('l2_is_running').length;
    await eventually(() => assert.ok(p.host.callsOf('l2_is_running').length > failedChecks), 10000);
    assert.deepEqual(await playButton(p), { disabled: true, text: 'Игра запущена' });
  } finally {
    await p.close();
  }
});

test('the game’s exit is shown and enables the button whatever the account', async () => {
  const p = await env.open();
  try {
    assert.equal(await p.isDisabled('#play-btn'), true);
    const cases = [
      { code: 0, status: 'Игра закрыта.' },
      { code: 1, status: 'Игра закрыта (exit 1).' },
      { code: -1073741819, status: 'Игра закрыта (exit -1073741819).' },
      { code: null, status: 'Игра закрыта (exit null).' },
    ];
    for (const c of cases) {
      await p.page.evaluate(() => {
        document.getElementById('play-btn').disabled = true;
      });
      await p.emit('mc-exited', c.code);
      assert.equal(await p.text('#status-line'), c.status);
      assert.equal(await p.isDisabled('#play-btn'), false);
    }
  } finally {
    await p.close();
  }
});

test('the repair reports its outcome and is usable again', async () => {
  const gate = deferred();
  const p = await env.open({ handlers: { ...signedIn, l2_fix_msxml: () => gate.promise } });
  try {
    const { page, host } = p;
    await page.click('#xmlfix-btn');
    await eventually(() => assert.equal(host.callsOf('l2_fix_msxml').length, 1));
    assert.equal(await p.text('#xmlfix-status'), 'Подтверди запрос администратора…');
    assert.equal(await p.isDisabled('#xmlfix-btn'), true);
    gate.resolve(null);
    await eventually(async () => assert.equal(await p.text('#xmlfix-status'), '✅ MSXML зарегистрирован — перезапусти игру.'));
    assert.equal(await p.isDisabled('#xmlfix-btn'), false);

    const declined =
      'Регистрация MSXML отменена или не удалась — нужны права администратора (нажми «Да» в окне UAC).';
    for (const error of [declined, 'Command l2_fix_msxml not found']) {
      host.set('l2_fix_msxml', () => {
        throw error;
      });
      await page.click('#xmlfix-btn');
      await eventually(async () => assert.equal(await p.text('#xmlfix-status'), '❌ ' + error));
      assert.equal(await p.isDisabled('#xmlfix-btn'), false);
    }
  } finally {
    await p.close();
  }
});

test('the chat button asks the host for the chat window and reports a failure', async () => {
  const p = await env.open({ handlers: { ...signedIn, chat_open_window: null } });
  try {
    const { page, host } = p;
    const before = await p.text('#status-line');
    await page.click('#chat-open-btn');
    await eventually(() => assert.equal(host.callsOf('chat_open_window').length, 1));
    assert.deepEqual(host.callsOf('chat_open_window')[0].args, {});
    assert.equal(await p.text('#status-line'), before);

    host.set('chat_open_window', () => {
      throw 'window error: failed to create webview';
    });
    await page.click('#chat-open-btn');
    await eventually(async () =>
      assert.equal(await p.text('#status-line'), 'Не удалось открыть чат: window error: failed to create webview'),
    );
    assert.ok(p.consoleOf('error').some((t) => t.startsWith('chat_open_window failed')));
    assert.equal(await p.isDisabled('#chat-open-btn'), false);
  } finally {
    await p.close();
  }
});
