import assert from 'node:assert/strict';
import { test } from 'node:test';
import { SETTINGS } from './support/server.js';
import { DEFAULT_PATHS, eventually, profile, useBrowser } from './support/harness.js';

const env = useBrowser();

function pathsOn(channel) {
  return { ...DEFAULT_PATHS, channel };
}

// The host's channel: get_paths and set_channel answer from it.
function channelHost(account, channel) {
  const state = { channel };
  return {
    state,
    handlers: {
      get_profile: account === null ? null : profile(account),
      get_paths: () => pathsOn(state.channel),
      set_channel: ({ channel: choice }) => {
        state.channel = ['beta', 'dev'].includes(choice) ? choice : 'stable';
        return state.channel;
      },
    },
  };
}

async function channelView(p) {
  return p.page.evaluate(() => {
    const pill = document.getElementById('channel-pill');
    const select = document.getElementById('channel-select');
    const dev = select.querySelector('option[value="dev"]');
    return {
      pill: [...pill.classList].filter((c) => c.startsWith('channel-')),
      value: select.value,
      devOffered: !dev.hidden && !dev.disabled,
      alertShown: !document.getElementById('channel-alert').hidden,
      alertChildren: document.getElementById('channel-alert').children.length,
    };
  });
}

// The selector is never shown to the player, so the tests change it as the
// page's own change handler would see it.
async function choose(p, channel) {
  await p.page.evaluate((c) => {
    const select = document.getElementById('channel-select');
    select.value = c;
    select.dispatchEvent(new Event('change'));
  }, channel);
}

test('stable and beta show the same welcome text; dev hides it', async () => {
  const views = {};
  for (const channel of ['stable', 'beta', 'dev']) {
    const { handlers } = channelHost('devtester', channel);
    const p = await env.open({ handlers });
    try {
      views[channel] = await channelView(p);
      views[channel].html = await p.page.locator('#channel-alert').innerHTML();
    } finally {
      await p.close();
    }
  }
  assert.deepEqual(views.stable.pill, ['channel-stable']);
  assert.deepEqual(views.beta.pill, ['channel-beta']);
  assert.deepEqual(views.dev.pill, ['channel-dev']);
  assert.equal(views.beta.value, 'beta');
  assert.equal(views.stable.alertShown, true);
  assert.equal(views.beta.html, views.stable.html);
  assert.equal(views.dev.alertShown, false);
  assert.equal(views.dev.alertChildren, 0);
});

test('the welcome text reads as given, with the contact link', async () => {
  const p = await env.open();
  try {
    const parts = await p.page.locator('#channel-alert').evaluate((box) => ({
      heading: box.querySelector('h3').textContent,
      paragraphs: [...box.querySelectorAll('p')].map((e) => e.textContent),
      items: [...box.querySelectorAll('li')].map((e) => e.textContent),
      bold: [...box.querySelectorAll('b')].map((e) => e.textContent),
      link: (({ href, target, rel, textContent }) => ({ href, target, rel, text: textContent }))(box.querySelector('a')),
    }));
    assert.deepEqual(parts, {
      heading: '⚔️ Добро пожаловать на ' + SETTINGS.siteHost + '!',
      paragraphs: [
        'Lineage II — High Five. Нажми «Играть» — лаунчер скачает клиент (или докачает разницу, если он уже есть) и запустит игру.',
        'Связь: ' + SETTINGS.contactHandle,
      ],
      items: [
        'Сайт: ' + SETTINGS.siteHost + '. Вход пока открытый — аккаунт создаётся автоматически при первом входе.',
        'Если игра вылетает с «XMLDocument.cpp Line:155» или не работает удаление предметов — нажми «🛠 Починить вылет (XML)» ниже.',
      ],
      bold: ['Lineage II — High Five.', SETTINGS.siteHost, '«XMLDocument.cpp Line:155»'],
      link: { href: SETTINGS.contactUrl, target: '_blank', rel: 'noopener noreferrer', text: SETTINGS.contactHandle },
    });
  } finally {
    await p.close();
  }
});

test('the contact link opens through the host; addresses that fail the check are not opened', async () => {
  const p = await env.open({ handlers: { get_profile: profile('alice'), 'plugin:shell|open': null } });
  try {
    const { page, host } = p;
    await page.click('#channel-alert a');
    await eventually(() => assert.equal(host.callsOf('plugin:shell|open').length, 1));
    assert.deepEqual(host.callsOf('plugin:shell|open')[0].args, { path: SETTINGS.contactUrl });
    assert.equal(page.url(), env.server.url + '/index.html');

    const links = [
      { href: 'mailto:support@omra.test', target: '_blank', opened: true },
      { href: 'tel:123456', target: '_blank', opened: true },
      { href: 'tel:+123456', target: '_blank', opened: false },
      { href: 'https://-bad.test/', target: '_blank', opened: false },
      { href: 'https://', target: '_blank', opened: false },
      { href: 'http://x', target: '_blank', opened: false },
      { href: 'javascript:alert(1)', target: '_blank', opened: false },
      { href: '#', target: '', opened: false },
    ];
    for (const l of links) {
      const before = host.callsOf('plugin:shell|open').length;
      await page.evaluate(({ href, target }) => {
        const a = document.createElement('a');
        a.id = 'probe';
        a.href = href;
        if (target) a.target = target;
        const inner = document.createElement('span');
        inner.textContent = 'probe';
        a.append(inner);
        document.getElementById('footer').append(a);
      }, l);
      await page.locator('#probe span').dispatchEvent('click');
      await p.settled();
      const opened = host.callsOf('plugin:shell|open').slice(before);
      assert.deepEqual(opened.map((c) => c.args.path), l.opened ? [l.href] : [], l.href);
      await page.evaluate(() => document.getElementById('probe').remove());
    }
  } finally {
    await p.close();
  }
});

test('the dev channel is offered only to listed accounts; others are moved to stable', async () => {
  const cases = [
    { account: 'devtester', channel: 'dev', offered: true, reverted: false },
    { account: 'Tester2', channel: 'stable', offered: true, reverted: false },
    { account: 'tester2', channel: 'stable', offered: false, reverted: false },
    { account: 'alice', channel: 'dev', offered: false, reverted: true },
    { account: null, channel: 'dev', offered: false, reverted: true },
  ];
  for (const c of cases) {
    const { handlers } = channelHost(c.account, c.channel);
    const p = await env.open({ handlers });
    const label = `${c.account} on ${c.channel}`;
    try {
      if (c.reverted) {
        await eventually(() => assert.equal(p.host.callsOf('set_channel').length, 1));
        assert.deepEqual(p.host.callsOf('set_channel')[0].args, { channel: 'stable' });
        // The welcome notice shows once the answer is applied.
        await eventually(async () => assert.equal((await channelView(p)).alertShown, true));
        assert.deepEqual((await channelView(p)).pill, ['channel-stable'], label);
        assert.equal(p.host.callsOf('get_paths').length, 1, label);
      } else {
        await p.settled();
        assert.deepEqual(p.host.callsOf('set_channel'), [], label);
      }
      assert.equal((await channelView(p)).devOffered, c.offered, label);
    } finally {
      await p.close();
    }
  }
});

test('a failed move back to stable only reaches the console', async () => {
  const { handlers } = channelHost('alice', 'dev');
  const p = await env.open({
    handlers: {
      ...handlers,
      set_channel: () => {
        throw 'settings: write failed';
      },
    },
  });
  try {
    await eventually(() => assert.ok(p.consoleOf('error').some((t) => t.startsWith('revert dev → stable failed'))));
    const view = await channelView(p);
    assert.equal(view.value, 'dev');
    assert.deepEqual(view.pill, ['channel-dev']);
  } finally {
    await p.close();
  }
});

test('switching the channel asks first, applies the answer and reloads the folder', async () => {
  const { state, handlers } = channelHost('devtester', 'stable');
  const p = await env.open({ handlers, confirms: [false, true, true] });
  try {
    const { host } = p;
    const betaQuestion =
      'Переключиться на канал «бета»?\n\nОткроется отдельный game_dir (game-beta/), модпак и NeoForge скачаются заново. Другие каналы останутся нетронутыми — переключиться обратно можно в любой момент.';
    const devQuestion =
      'Переключиться на канал «dev (create-v2)»?\n\nКанал dev — новый модпак (create-v2, MC 1.21.1). Сервер пока в разработке, может быть offline. Откроется отдельный game_dir (game-dev/), модпак и NeoForge скачаются заново. Другие каналы останутся нетронутыми — переключиться обратно можно в любой момент.';

    // Declined: back to the current channel, nothing sent.
    await choose(p, 'beta');
    await eventually(() => assert.equal(p.dialogs.length, 1));
    assert.deepEqual(p.dialogs[0], { type: 'confirm', message: betaQuestion });
    assert.equal((await channelView(p)).value, 'stable');
    assert.deepEqual(host.callsOf('set_channel'), []);

    await choose(p, 'beta');
    await eventually(() => assert.equal(host.callsOf('set_channel').length, 1));
    assert.deepEqual(host.callsOf('set_channel')[0].args, { channel: 'beta' });
    await eventually(() => assert.equal(host.callsOf('get_paths').length, 2));
    await eventually(async () => assert.deepEqual((await channelView(p)).pill, ['channel-beta']));

    await choose(p, 'dev');
    await eventually(() => assert.equal(p.dialogs.length, 3));
    assert.equal(p.dialogs[2].message, devQuestion);
    await eventually(async () => assert.equal((await channelView(p)).alertShown, false));
    assert.equal(state.channel, 'dev');

    // Back to stable asks nothing.
    await choose(p, 'stable');
    await eventually(() => assert.equal(state.channel, 'stable'));
    assert.equal(p.dialogs.length, 3);
    await eventually(async () => assert.equal((await channelView(p)).alertShown, true));

    // Choosing the current channel does nothing.
    const sets = host.callsOf('set_channel').length;
    await choose(p, 'stable');
    await p.settled();
    assert.equal(host.callsOf('set_channel').length, sets);
  } finally {
    await p.close();
  }
});

test('a failed switch tells the player and returns the selector', async () => {
  const { handlers } = channelHost('devtester', 'stable');
  const p = await env.open({
    handlers: {
      ...handlers,
      set_channel: () => {
        throw 'Command set_channel not found';
      },
    },
    confirms: [true],
  });
  try {
    await choose(p, 'beta');
    await eventually(() => assert.equal(p.dialogs.length, 2));
    assert.deepEqual(p.dialogs[1], { type: 'alert', message: 'Не удалось переключить канал: Command set_channel not found' });
    assert.ok(p.consoleOf('error').some((t) => t.startsWith('set_channel failed')));
    await eventually(async () => assert.equal((await channelView(p)).value, 'stable'));
    assert.deepEqual((await channelView(p)).pill, ['channel-stable']);
  } finally {
    await p.close();
  }
});
