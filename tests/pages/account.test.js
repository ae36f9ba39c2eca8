import assert from 'node:assert/strict';
import { test } from 'node:test';
import { deferred, eventually, profile, useBrowser } from './support/harness.js';

const env = useBrowser();

const LOGOUT_QUESTION =
  'Выйти и удалить локальные ключи? Без них вход на сервер будет невозможен — придётся регистрироваться заново.';

// The profile the host holds; sign-in, registration and sign-out change it.
function accountHost(initial = null) {
  const state = { profile: initial };
  return {
    state,
    handlers: {
      get_profile: () => state.profile,
      login_account: ({ username }) => {
        state.profile = profile(username);
        return { username, uuid: state.profile.uuid, server: 'main' };
      },
      register_account: ({ username }) => {
        state.profile = profile(username);
        return { username, uuid: state.profile.uuid, server: 'main' };
      },
      logout: () => {
        state.profile = null;
        return null;
      },
    },
  };
}

async function activeTab(p) {
  return p.page.evaluate(() => ({
    register: document.getElementById('tab-register').classList.contains('active'),
    login: document.getElementById('tab-login').classList.contains('active'),
    registerShown: !document.getElementById('register-form').hidden,
    loginShown: !document.getElementById('login-form').hidden,
  }));
}

test('a stored profile gives the signed-in state; the account button offers the sign-in tab', async () => {
  const { handlers } = accountHost(profile('alice'));
  const p = await env.open({ handlers });
  try {
    assert.equal(await p.text('#user-status'), 'alice · аккаунт готов');
    assert.equal(await p.isDisabled('#play-btn'), false);
    assert.equal(await p.text('#login-btn'), 'Сменить аккаунт');
    assert.equal(await p.isHidden('#logout-btn'), false);
    assert.equal(await p.text('#status-line'), 'В игре логиньтесь: alice + ваш пароль');
    assert.equal(await p.isHidden('#auth-modal'), true);

    await p.page.click('#login-btn');
    assert.equal(await p.isHidden('#auth-modal'), false);
    assert.deepEqual(await activeTab(p), { register: false, login: true, registerShown: false, loginShown: true });
    assert.equal(await p.page.inputValue('#login-username'), 'alice');

    await p.page.click('#tab-register');
    assert.deepEqual(await activeTab(p), { register: true, login: false, registerShown: true, loginShown: false });
  } finally {
    await p.close();
  }
});

test('a failed profile read only reports on the status line', async () => {
  const p = await env.open({
    handlers: {
      get_profile: () => {
        throw 'json: expected value at line 1 column 1';
      },
      set_channel: 'stable',
    },
  });
  try {
    assert.equal(await p.text('#status-line'), 'Ошибка проверки профиля: json: expected value at line 1 column 1');
    assert.ok(p.consoleOf('error').some((t) => t.startsWith('get_profile failed')));
    assert.equal(await p.isHidden('#auth-modal'), true);
    assert.equal(await p.text('#user-status'), 'Не авторизован');
    assert.equal(await p.text('#login-btn'), 'Войти');
    assert.equal(await p.isDisabled('#play-btn'), false);
  } finally {
    await p.close();
  }
});

test('signing in sends the trimmed name and the password as typed, then refreshes the profile', async () => {
  const { handlers } = accountHost();
  const gate = deferred();
  const p = await env.open({
    handlers: {
      ...handlers,
      login_account: async (args) => {
        await gate.promise;
        return handlers.login_account(args);
      },
    },
  });
  try {
    const { page, host } = p;
    await page.click('#tab-login');
    await page.fill('#login-username', 'bob_77');
    await page.fill('#login-password', ' pass word ');
    await page.click('#login-submit');
    await eventually(() => assert.equal(host.callsOf('login_account').length, 1));
    assert.equal(await p.isDisabled('#login-submit'), true);
    gate.resolve();

    await eventually(async () => assert.equal(await p.isHidden('#auth-modal'), true));
    assert.deepEqual(host.callsOf('login_account')[0].args, { username: 'bob_77', password: ' pass word ' });
    await eventually(async () => assert.equal(await p.text('#user-status'), 'bob_77 · аккаунт готов'));
    assert.equal(await p.isDisabled('#login-submit'), false);
    assert.equal(await p.isDisabled('#play-btn'), false);
    const profileReads = host.callsOf('get_profile').length;
    assert.equal(profileReads, 2);
  } finally {
    await p.close();
  }
});

test('the fields’ own constraints keep a bad user name from being sent', async () => {
  const { handlers } = accountHost();
  const p = await env.open({ handlers });
  try {
    const { page, host } = p;
    await page.click('#tab-login');
    await page.fill('#login-password', 'secret12');
    for (const name of [' bob', 'bob ', 'ab', 'bad-name', 'имя']) {
      await page.fill('#login-username', name);
      await page.click('#login-submit');
    }
    await page.click('#tab-register');
    await page.fill('#reg-username', ' carol');
    await page.fill('#reg-password', 'secret12');
    await page.fill('#reg-password-confirm', 'secret12');
    await page.click('#reg-submit');
    await page.fill('#reg-username', 'carol');
    await page.fill('#reg-password', 'short');
    await page.fill('#reg-password-confirm', 'short');
    await page.click('#reg-submit');
    await p.settled();
    assert.deepEqual(host.callsOf('login_account'), []);
    assert.deepEqual(host.callsOf('register_account'), []);

    // The field takes no 17th character.
    await page.fill('#reg-username', '');
    await page.locator('#reg-username').pressSequentially('abcdefghijklmnopq');
    assert.equal(await page.inputValue('#reg-username'), 'abcdefghijklmnop');
  } finally {
    await p.close();
  }
});

test('a sign-in error shows under its prefix line, as text, and the form keeps what was typed', async () => {
  const cases = [
    'server status 401: {"error":"bad_credentials"}',
    'http: error sending request for url (https://play.omra.test/api/auth/relink)',
    'Command login_account not found',
    '<img src=x id=injected>',
  ];
  const p = await env.open();
  try {
    const { page, host } = p;
    await page.click('#tab-login');
    for (const error of cases) {
      host.set('login_account', () => {
        throw error;
      });
      await page.fill('#login-username', 'dave');
      await page.fill('#login-password', 'secret12');
      await page.click('#login-submit');
      await eventually(async () => assert.equal(await p.text('#login-error'), 'Не получилось войти:\n' + error));
      assert.equal(await p.isHidden('#login-error'), false);
      assert.equal(await p.isHidden('#auth-modal'), false);
      assert.equal(await p.isDisabled('#login-submit'), false);
      assert.equal(await page.inputValue('#login-username'), 'dave');
      assert.equal(await page.inputValue('#login-password'), 'secret12');
    }
    assert.equal(await page.locator('#injected').count(), 0);
    // A sign-in error never opens the ban notice.
    host.set('login_account', () => {
      throw 'fingerprint banned: попытка обойти защиту';
    });
    await page.click('#login-submit');
    await eventually(async () => assert.match(await p.text('#login-error'), /обойти защиту/));
    assert.equal(await p.isHidden('#ban-modal'), true);
    // A non-text error is shown as its JSON text.
    host.set('login_account', () => {
      throw { code: 7 };
    });
    await page.click('#login-submit');
    await eventually(async () => assert.equal(await p.text('#login-error'), 'Не получилось войти:\n{"code":7}'));
    // The next try hides the old error while it runs.
    const gate = deferred();
    host.set('login_account', () => gate.promise);
    await page.click('#login-submit');
    await eventually(async () => assert.equal(await p.isHidden('#login-error'), true));
    gate.resolve(null);
  } finally {
    await p.close();
  }
});

test('registration with different passwords sends nothing', async () => {
  const p = await env.open();
  try {
    const { page, host } = p;
    await page.fill('#reg-username', 'erin');
    await page.fill('#reg-password', 'secret12');
    await page.fill('#reg-password-confirm', 'secret13');
    await page.click('#reg-submit');
    await eventually(async () => assert.equal(await p.text('#reg-error'), 'Пароли не совпадают.'));
    assert.equal(await p.isHidden('#reg-error'), false);
    assert.equal(await p.isDisabled('#reg-submit'), false);
    assert.deepEqual(host.callsOf('register_account'), []);
  } finally {
    await p.close();
  }
});

test('a successful registration closes the dialog, shows the account, then the message box', async () => {
  const { handlers } = accountHost();
  const p = await env.open({ handlers });
  try {
    const { page, host } = p;
    // What the page shows at the moment it raises the message box.
    // The box stops the page from drawing while it shows, so the frames drawn since the
    // header last changed tell whether the new account is on screen behind it.
    await page.evaluate(() => {
      const original = window.alert.bind(window);
      let frames = 0;
      let framesAtChange = 0;
      const count = () => {
        frames++;
        requestAnimationFrame(count);
      };
      requestAnimationFrame(count);
      new MutationObserver(() => {
        framesAtChange = frames;
      }).observe(document.getElementById('user-status'), { childList: true, characterData: true, subtree: true });
      window.__alertSeen = [];
      window.alert = (text) => {
        window.__alertSeen.push({
          text,
          dialogHidden: document.getElementById('auth-modal').hidden,
          header: document.getElementById('user-status').textContent,
          painted: frames - framesAtChange >= 2,
        });
        original(text);
      };
    });
    await page.fill('#reg-username', 'Frank_1');
    await page.fill('#reg-password', 'secret12');
    await page.fill('#reg-password-confirm', 'secret12');
    await page.click('#reg-submit');
    await eventually(() => assert.equal(p.dialogs.length, 1));
    const expected =
      'Аккаунт «Frank_1» создан!\n\nЗаходите в игру этим логином и паролем на экране входа L2-клиента (логин в нижнем регистре).';
    assert.deepEqual(p.dialogs[0], { type: 'alert', message: expected });
    assert.deepEqual(await page.evaluate(() => window.__alertSeen), [
      { text: expected, dialogHidden: true, header: 'Frank_1 · аккаунт готов', painted: true },
    ]);
    assert.deepEqual(host.callsOf('register_account')[0].args, { username: 'Frank_1', password: 'secret12' });
    assert.equal(await p.isDisabled('#reg-submit'), false);
  } finally {
    await p.close();
  }
});

test('a registration error goes to the form, or to the ban notice when it names a ban', async () => {
  const cases = [
    { error: 'server status 409: {"error":"username_taken"}', ban: false },
    { error: 'Command register_account not found', ban: false },
    { error: 'fingerprint banned: Обнаружена попытка обойти защиту.\nНапиши в поддержку.', ban: true },
    { error: 'fingerprint banned: ДЛЯ РАЗБАНА пиши админу', ban: true },
    { error: 'server status 403: разбан невозможен', ban: true },
  ];
  const p = await env.open();
  try {
    const { page, host } = p;
    for (const c of cases) {
      host.set('register_account', () => {
        throw c.error;
      });
      await page.fill('#reg-username', 'grace');
      await page.fill('#reg-password', 'secret12');
      await page.fill('#reg-password-confirm', 'secret12');
      await page.click('#reg-submit');
      await eventually(async () => assert.equal(await p.isDisabled('#reg-submit'), false));
      await eventually(async () => {
        if (c.ban) {
          assert.equal(await p.isHidden('#ban-modal'), false, c.error);
          assert.equal(await p.text('#ban-message'), c.error);
          assert.equal(await p.isHidden('#reg-error'), true, c.error);
        } else {
          assert.equal(await p.isHidden('#ban-modal'), true, c.error);
          assert.equal(await p.text('#reg-error'), c.error);
          assert.equal(await p.isHidden('#reg-error'), false, c.error);
        }
      });
      if (c.ban) {
        await page.click('#ban-close');
        assert.equal(await p.isHidden('#ban-modal'), true);
        // The account dialog stays as it was beneath the notice.
        assert.equal(await p.isHidden('#auth-modal'), false);
        assert.equal((await activeTab(p)).registerShown, true);
      }
      assert.equal(await page.inputValue('#reg-username'), 'grace');
    }
  } finally {
    await p.close();
  }
});

test('sign-out asks first; declining sends nothing, accepting clears the account', async () => {
  const { handlers } = accountHost(profile('henry'));
  const p = await env.open({ handlers, confirms: [false, true] });
  try {
    const { page, host } = p;
    await page.click('#login-btn');
    await page.click('#logout-btn');
    await eventually(() => assert.equal(p.dialogs.length, 1));
    assert.deepEqual(p.dialogs[0], { type: 'confirm', message: LOGOUT_QUESTION });
    await p.settled();
    assert.deepEqual(host.callsOf('logout'), []);
    assert.equal(await p.isHidden('#auth-modal'), false);
    assert.equal((await activeTab(p)).loginShown, true);

    await page.click('#logout-btn');
    await eventually(() => assert.equal(host.callsOf('logout').length, 1));
    await eventually(async () => assert.equal(await p.text('#user-status'), 'Требуется вход — зарегистрируйся или войди'));
    assert.equal(await p.isDisabled('#play-btn'), true);
    assert.equal(await p.text('#login-btn'), 'Регистрация');
    assert.equal(await p.isHidden('#logout-btn'), true);
    assert.equal(await p.text('#status-line'), 'Войдите в аккаунт, чтобы играть');
    assert.equal(await p.isHidden('#auth-modal'), false);
    assert.equal((await activeTab(p)).registerShown, true);
    // The registration tab takes the keyboard: what is typed next lands in "Ник".
    assert.equal(await page.evaluate(() => document.activeElement.id), 'reg-username');
    await page.keyboard.type('zed_1');
    assert.equal(await page.inputValue('#reg-username'), 'zed_1');
  } finally {
    await p.close();
  }
});

test('a failed sign-out leaves the page signed in and reports in the sign-in form', async () => {
  const { handlers } = accountHost(profile('ivan'));
  const p = await env.open({
    handlers: {
      ...handlers,
      logout: () => {
        throw 'io: Permission denied (os error 13)';
      },
    },
    confirms: [true],
  });
  try {
    await p.page.click('#login-btn');
    await p.page.click('#logout-btn');
    await eventually(async () => assert.equal(await p.text('#login-error'), 'logout: io: Permission denied (os error 13)'));
    assert.equal(await p.isHidden('#login-error'), false);
    assert.equal(await p.text('#user-status'), 'ivan · аккаунт готов');
    assert.equal(await p.isDisabled('#play-btn'), false);
  } finally {
    await p.close();
  }
});

test('a broken field rule stops the form with the engine\'s own message and does not stick once mended', async () => {
  const { handlers } = accountHost(profile('alice'));
  const p = await env.open({ handlers: { ...handlers, login_account: null } });
  try {
    const { page, host } = p;
    // No field carries a tooltip of its own that would stand in for the engine's message.
    assert.equal(await page.evaluate(() => document.querySelectorAll('input[title]').length), 0);
    await page.evaluate(() => {
      window.__shown = [];
      for (const input of document.querySelectorAll('input')) {
        input.addEventListener('invalid', (e) => window.__shown.push([e.target.id, e.target.validationMessage]));
      }
    });
    await page.click('#login-btn');
    await page.fill('#login-username', 'ab');
    await page.fill('#login-password', '123');
    await page.click('#login-submit');
    await p.settled();
    const shown = await page.evaluate(() => window.__shown);
    assert.deepEqual(
      shown.map(([id]) => id),
      ['login-username', 'login-password'],
    );
    for (const [id, message] of shown) assert.notEqual(message, '', id);
    assert.deepEqual(host.callsOf('login_account'), []);

    await page.fill('#login-username', 'alice');
    await page.fill('#login-password', 'secret12');
    await page.click('#login-submit');
    await eventually(() => assert.equal(host.callsOf('login_account').length, 1));
  } finally {
    await p.close();
  }
});

test('the sign-out button is disabled while its call is pending', async () => {
  const gate = deferred();
  const { handlers } = accountHost(profile('henry'));
  const p = await env.open({ handlers: { ...handlers, logout: () => gate.promise }, confirms: [true] });
  try {
    await p.page.click('#login-btn');
    await p.page.click('#logout-btn');
    await eventually(() => assert.equal(p.host.callsOf('logout').length, 1));
    assert.equal(await p.isDisabled('#logout-btn'), true);
    gate.reject('io: busy');
    await eventually(async () => assert.equal(await p.text('#login-error'), 'logout: io: busy'));
    assert.equal(await p.isDisabled('#logout-btn'), false);
  } finally {
    await p.close();
  }
});

test('a closed dialog and a sign-out leave no error and no password behind', async () => {
  const { handlers } = accountHost(null);
  let refuse = false;
  const login = handlers.login_account;
  handlers.login_account = (args) => {
    if (refuse) throw 'invalid credentials';
    return login(args);
  };
  const p = await env.open({ handlers, confirms: [true] });
  const fields = () =>
    p.page.evaluate(() =>
      Object.fromEntries(
        ['login-username', 'login-password', 'reg-username', 'reg-password', 'reg-password-confirm'].map((id) => [
          id,
          document.getElementById(id).value,
        ]),
      ),
    );
  const empty = { 'login-username': '', 'login-password': '', 'reg-username': '', 'reg-password': '', 'reg-password-confirm': '' };
  try {
    const { page } = p;
    // A failed registration first, then one that succeeds: the dialog closes clean.
    await page.fill('#reg-username', 'henry');
    await page.fill('#reg-password', 'secret-1');
    await page.fill('#reg-password-confirm', 'secret-2');
    await page.click('#reg-submit');
    assert.equal(await p.text('#reg-error'), 'Пароли не совпадают.');
    await page.fill('#reg-password-confirm', 'secret-1');
    await page.click('#reg-submit');
    await eventually(async () => assert.equal(await p.isHidden('#auth-modal'), true));
    assert.deepEqual(await fields(), { ...empty, 'login-username': 'henry' });
    assert.equal(await p.isHidden('#reg-error'), true);

    // Another account's sign-in fails, then the player signs out from the same dialog.
    await page.click('#login-btn');
    refuse = true;
    await page.fill('#login-username', 'olga');
    await page.fill('#login-password', 'wrong-one');
    await page.click('#login-submit');
    await eventually(async () => assert.equal(await p.isHidden('#login-error'), false));
    await page.click('#logout-btn');
    await eventually(async () => assert.equal((await activeTab(p)).registerShown, true));
    await eventually(async () => assert.equal(await p.text('#user-status'), 'Требуется вход — зарегистрируйся или войди'));
    assert.deepEqual(await fields(), empty);
    assert.equal(await p.isHidden('#login-error'), true);
    assert.equal(await p.text('#login-error'), '');

    // The sign-in tab shows no trace of the failed attempt either.
    await page.click('#tab-login');
    assert.equal(await p.isHidden('#login-error'), true);
  } finally {
    await p.close();
  }
});
