import assert from 'node:assert/strict';
import { test } from 'node:test';
import { SETTINGS } from './support/server.js';
import { deferred, eventually, pauseClock, useBrowser } from './support/harness.js';
import { FEED_LINE_CAP } from '../../web/assets/chat-text.js';

const env = useBrowser();

// A signed-in player with two characters on server 1 and one on server 2.
function chatHandlers(overrides = {}) {
  return {
    l2_chat_chars: ({ server }) => ({ chars: server === 1 ? ['Aldarion', 'Bree'] : ['Caspian'] }),
    l2_chat_subscribe: null,
    l2_pm_subscribe: null,
    l2_clan_subscribe: null,
    l2_presence_ping: null,
    l2_players: {
      players: [
        { name: 'zed', status: 'offline' },
        { name: 'Mira', status: 'launcher' },
        { name: 'Kael', status: 'ingame' },
        { name: 'odd', status: 'away' },
      ],
    },
    l2_pm_history: ({ peer }) => ({ messages: [{ id: 7, from: peer, msg: 'старое' }] }),
    l2_clan_info: { clan_id: 12, clan_name: 'Stormguard' },
    l2_clan_feed: { messages: [{ id: 1, char: 'Bree', msg: 'привет клан' }] },
    l2_chat_send: null,
    l2_pm_send: null,
    l2_clan_send: null,
    ...overrides,
  };
}

function openChat(options = {}) {
  return env.open({ pagePath: '/chat.html', startUpDone: 'l2_presence_ping', ...options });
}

async function lines(p, feed) {
  return p.page.locator(`#${feed} .line`).evaluateAll((rows) =>
    rows.map((r) => ({ text: r.textContent, pending: r.classList.contains('pending'), bold: r.querySelector('b')?.textContent })),
  );
}

test('the chat page starts under the policy and subscribes for server 1', async () => {
  const p = await openChat({ handlers: chatHandlers() });
  try {
    const { page, host } = p;
    assert.equal(await page.title(), 'Чат — ' + SETTINGS.siteHost);
    await eventually(() => assert.equal(host.callsOf('l2_clan_subscribe').length, 1));
    const args = Object.fromEntries(host.calls.map((c) => [c.cmd, c.args]));
    assert.deepEqual(args, {
      l2_chat_chars: { server: 1 },
      l2_chat_subscribe: { server: 1 },
      l2_pm_subscribe: { server: 1 },
      l2_presence_ping: {},
      l2_clan_subscribe: { server: 1, character: 'Aldarion' },
    });
    assert.deepEqual((await p.listened()).sort(), ['chat-event', 'chat-status', 'clan-event', 'pm-event']);
    assert.deepEqual(
      await page.locator('#charsel option').evaluateAll((o) => o.map((e) => e.textContent)),
      ['— персонаж —', 'Aldarion', 'Bree'],
    );
    assert.equal(await page.inputValue('#charsel'), 'Aldarion');
    assert.equal(await page.inputValue('#srv'), '1');
    assert.equal(await p.isHidden('#pmview'), true);
    assert.equal(await p.isHidden('#clanview'), true);
    assert.deepEqual(p.consoleOf('error'), [], JSON.stringify(p.requests));
    assert.deepEqual(p.pageErrors, []);

    // A link meant for a new window goes to the system's opener, as in the launcher window.
    await page.evaluate(() => {
      const a = document.createElement('a');
      a.id = 'probe';
      a.href = 'https://example.org/rules';
      a.target = '_blank';
      a.textContent = 'rules';
      document.getElementById('chatbar').append(a);
    });
    p.host.set('plugin:shell|open', null);
    await page.click('#probe');
    await eventually(() => assert.deepEqual(host.callsOf('plugin:shell|open')[0]?.args, { path: 'https://example.org/rules' }));
  } finally {
    await p.close();
  }
});

test('a scripted stream fills the global feed as text, once per id, and shows the connection', async () => {
  const p = await openChat({ handlers: chatHandlers() });
  try {
    const events = [
      ['chat-status', { connected: false, error: 'http: connection refused' }],
      ['chat-status', { connected: true, server: 1 }],
      ['chat-event', { id: 1, char: 'Kael', msg: 'всем привет' }],
      ['chat-event', { id: 1, char: 'Kael', msg: 'всем привет' }],
      ['chat-event', { char: 'nobody', msg: 'no id' }],
      ['chat-event', null],
      ['chat-event', { id: 2, char: '<img src=x onerror=alert(1)>', msg: '<b>жирный</b> & "кавычки"' }],
      ['chat-event', { id: 3, msg: 'без имени' }],
    ];
    const statuses = [];
    for (const [event, payload] of events) {
      await p.emit(event, payload);
      statuses.push(await p.text('#cstatus'));
    }
    assert.deepEqual(statuses.slice(0, 2), ['переподключение…', '']);
    assert.deepEqual(await lines(p, 'feed'), [
      { text: 'Kael: всем привет', pending: false, bold: 'Kael' },
      { text: '<img src=x onerror=alert(1)>: <b>жирный</b> & "кавычки"', pending: false, bold: '<img src=x onerror=alert(1)>' },
      { text: ': без имени', pending: false, bold: '' },
    ]);
    assert.equal(await p.page.locator('#feed img, #feed .line b b').count(), 0);

    // Only the reconnect text is cleared by a connection; another status stays.
    await p.page.evaluate(() => {
      document.getElementById('cstatus').textContent = 'ошибка: x';
    });
    await p.emit('chat-status', { connected: true });
    assert.equal(await p.text('#cstatus'), 'ошибка: x');
    assert.deepEqual(p.dialogs, []);
  } finally {
    await p.close();
  }
});

test('an own global line waits faded for its echo; a failed send takes it back', async () => {
  const p = await openChat({ handlers: chatHandlers(), clock: true });
  try {
    const { page, host } = p;
    await pauseClock(page);
    await page.fill('#msg', '  первое\tсообщение  ');
    await page.press('#msg', 'Enter');
    await eventually(() => assert.equal(host.callsOf('l2_chat_send').length, 1));
    assert.deepEqual(host.callsOf('l2_chat_send')[0].args, { server: 1, character: 'Aldarion', message: 'первое сообщение' });
    assert.equal(await page.inputValue('#msg'), '');
    assert.deepEqual(await lines(p, 'feed'), [{ text: '[AFK] Aldarion: первое сообщение', pending: true, bold: '[AFK] Aldarion' }]);
    assert.equal(await page.locator('#feed .line').evaluate((e) => getComputedStyle(e).opacity), '0.55');

    await p.emit('chat-event', { id: 10, char: '[AFK] Aldarion', msg: 'первое сообщение' });
    assert.deepEqual(await lines(p, 'feed'), [{ text: '[AFK] Aldarion: первое сообщение', pending: false, bold: '[AFK] Aldarion' }]);

    // An echo later than ten seconds is a line of its own; the first stays faded.
    await page.fill('#msg', 'второе');
    await page.press('#msg', 'Enter');
    await eventually(() => assert.equal(host.callsOf('l2_chat_send').length, 2));
    await page.clock.runFor(10500);
    await p.emit('chat-event', { id: 11, char: '[AFK] Aldarion', msg: 'второе' });
    assert.deepEqual((await lines(p, 'feed')).slice(1), [
      { text: '[AFK] Aldarion: второе', pending: true, bold: '[AFK] Aldarion' },
      { text: '[AFK] Aldarion: второе', pending: false, bold: '[AFK] Aldarion' },
    ]);

    const failures = [
      ['server status 429: {"error":"slow_down"}', 'слишком часто'],
      ['http: timed out', 'ошибка: http: timed out'],
    ];
    for (const [error, status] of failures) {
      host.set('l2_chat_send', () => {
        throw error;
      });
      await page.fill('#msg', 'не дойдёт');
      await page.press('#msg', 'Enter');
      await eventually(async () => assert.equal(await p.text('#cstatus'), status));
      assert.equal((await lines(p, 'feed')).length, 3);
    }

    // Nothing to send: nothing sent, and the field keeps what it had.
    const sent = host.callsOf('l2_chat_send').length;
    await page.evaluate(() => {
      document.getElementById('msg').value = '\u0001 \u0002   ';
    });
    await page.press('#msg', 'Enter');
    await p.settled();
    assert.equal(host.callsOf('l2_chat_send').length, sent);
    assert.equal(await page.inputValue('#msg'), '\u0001 \u0002   ');

    // A long text goes as its first 200 units, never half a character.
    host.set('l2_chat_send', null);
    await page.fill('#msg', 'a'.repeat(199) + '😀' + 'b'.repeat(100));
    await page.press('#msg', 'Enter');
    await eventually(() => assert.equal(host.callsOf('l2_chat_send').length, sent + 1));
    assert.equal(host.callsOf('l2_chat_send').at(-1).args.message, 'a'.repeat(199));
    assert.equal(await p.text('#cstatus'), '');
  } finally {
    await p.close();
  }
});

test('without an account or characters the page says so and the global feed still fills', async () => {
  const p = await openChat({
    handlers: chatHandlers({
      l2_chat_chars: () => {
        throw 'не авторизован';
      },
      l2_pm_subscribe: () => {
        throw 'auth: profile not found — login first';
      },
      l2_clan_subscribe: () => {
        throw 'auth: profile not found — login first';
      },
      l2_presence_ping: () => {
        throw 'не авторизован';
      },
    }),
  });
  try {
    const { page, host } = p;
    await eventually(async () => assert.equal(await p.text('#cstatus'), 'персонажи: не авторизован'));
    await eventually(() => assert.deepEqual(host.callsOf('l2_clan_subscribe')[0]?.args, { server: 1, character: '' }));
    await p.emit('chat-event', { id: 1, char: 'Kael', msg: 'hi' });
    assert.equal((await lines(p, 'feed')).length, 1);
    assert.deepEqual(await page.locator('#charsel option').evaluateAll((o) => o.map((e) => e.textContent)), ['— персонаж —']);

    await page.fill('#msg', 'привет');
    await page.press('#msg', 'Enter');
    assert.equal(await p.text('#cstatus'), 'выбери персонажа');

    await page.click('#tab-pm');
    await page.locator('.pl-row', { hasText: 'Kael' }).click();
    await page.fill('#pmmsg', 'привет');
    await page.press('#pmmsg', 'Enter');
    assert.equal(await p.text('#cstatus'), 'выбери своего персонажа сверху');

    await page.click('#tab-clan');
    assert.equal(await p.text('#clanhead'), 'Выбери персонажа сверху');
    assert.equal(await p.isDisabled('#clanmsg'), true);
    assert.deepEqual(host.callsOf('l2_clan_info'), []);
    assert.deepEqual(
      host.commands().filter((c) => c.endsWith('_send')),
      [],
    );
  } finally {
    await p.close();
  }
});

test('private messages: sorted players, a conversation with its history, live lines and notices', async () => {
  const p = await openChat({ handlers: chatHandlers(), clock: true });
  try {
    const { page, host } = p;
    await page.click('#tab-pm');
    await eventually(async () => assert.equal(await page.locator('.pl-row').count(), 4));
    assert.deepEqual(await page.locator('.pl-row').evaluateAll((r) => r.map((e) => e.textContent)), [
      '🟢Kael',
      '🔵Mira',
      '⚫odd',
      '⚫zed',
    ]);
    assert.equal(await p.isDisabled('#pmmsg'), true);

    await page.locator('.pl-row', { hasText: 'Mira' }).click();
    assert.equal(await p.text('#pmhead'), 'Личка с Mira');
    await eventually(async () => assert.deepEqual(await lines(p, 'pmfeed'), [{ text: 'Mira: старое', pending: false, bold: 'Mira' }]));
    assert.deepEqual(host.callsOf('l2_pm_history')[0].args, { server: 1, peer: 'Mira' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pmmsg');
    await eventually(async () => assert.equal(await page.locator('.pl-row.sel').textContent(), '🔵Mira'));

    // Known from the history: not shown again. New, from or to the partner: shown.
    await p.emit('pm-event', { id: 7, from: 'Mira', to: 'Aldarion', msg: 'старое' });
    await p.emit('pm-event', { id: 8, from: 'Mira', to: 'Aldarion', msg: 'новое' });
    await p.emit('pm-event', { id: 9, from: 'Bree', to: 'Mira', msg: 'с другого персонажа' });
    assert.deepEqual((await lines(p, 'pmfeed')).map((l) => l.text), ['Mira: старое', 'Mira: новое', 'Bree: с другого персонажа']);

    // Own line and its echo.
    await page.fill('#pmmsg', 'ответ');
    await page.press('#pmmsg', 'Enter');
    await eventually(() => assert.equal(host.callsOf('l2_pm_send').length, 1));
    assert.deepEqual(host.callsOf('l2_pm_send')[0].args, { server: 1, fromChar: 'Aldarion', toChar: 'Mira', message: 'ответ' });
    await p.emit('pm-event', { id: 10, from: 'Aldarion', to: 'Mira', msg: 'ответ' });
    assert.deepEqual((await lines(p, 'pmfeed')).at(-1), { text: 'Aldarion: ответ', pending: false, bold: 'Aldarion' });
    assert.equal((await lines(p, 'pmfeed')).length, 4);

    // Someone else writes: only a notice, which goes 4 s later.
    await pauseClock(page);
    await p.emit('pm-event', { id: 11, from: 'zed', to: 'Aldarion', msg: 'эй' });
    assert.equal(await p.text('#cstatus'), 'новое ЛС от zed');
    assert.equal((await lines(p, 'pmfeed')).length, 4);
    await page.clock.runFor(3900);
    assert.equal(await p.text('#cstatus'), 'новое ЛС от zed');
    await page.clock.runFor(200);
    assert.equal(await p.text('#cstatus'), '');
    // A status that took its place in between stays.
    await p.emit('pm-event', { id: 12, from: '', to: 'Aldarion', msg: 'аноним' });
    assert.equal(await p.text('#cstatus'), 'новое ЛС от ?');
    await p.emit('chat-status', { connected: false, error: 'x' });
    await page.clock.runFor(4100);
    assert.equal(await p.text('#cstatus'), 'переподключение…');
  } finally {
    await p.close();
  }
});

test('answers that arrive after a server or partner change are dropped', async () => {
  const gates = { chars: deferred(), history: deferred(), players: deferred() };
  const p = await openChat({
    handlers: chatHandlers({
      l2_chat_chars: ({ server }) => (server === 1 ? gates.chars.promise : { chars: ['Caspian'] }),
      l2_pm_history: ({ peer }) => (peer === 'Kael' ? gates.history.promise : { messages: [{ id: 5, from: 'Mira', msg: 'м' }] }),
    }),
  });
  try {
    const { page, host } = p;
    await page.click('#tab-pm');
    await eventually(async () => assert.equal(await page.locator('.pl-row').count(), 4));

    // The partner changes while the first history is on its way.
    await page.locator('.pl-row', { hasText: 'Kael' }).click();
    await page.locator('.pl-row', { hasText: 'Mira' }).click();
    await eventually(async () => assert.deepEqual((await lines(p, 'pmfeed')).map((l) => l.text), ['Mira: м']));
    gates.history.resolve({ messages: [{ id: 1, from: 'Kael', msg: 'не туда' }] });
    await p.settled();
    assert.deepEqual((await lines(p, 'pmfeed')).map((l) => l.text), ['Mira: м']);
    assert.equal(await p.text('#pmhead'), 'Личка с Mira');

    // The server changes while the characters of server 1 are on their way.
    host.set('l2_players', ({ server }) => (server === 1 ? gates.players.promise : { players: [{ name: 'Nyx', status: 'ingame' }] }));
    await page.selectOption('#srv', '2');
    await eventually(() => assert.ok(host.callsOf('l2_chat_chars').some((c) => c.args.server === 2)));
    await eventually(async () => assert.equal(await page.inputValue('#charsel'), 'Caspian'));
    gates.chars.resolve({ chars: ['Aldarion', 'Bree'] });
    gates.players.resolve({ players: [{ name: 'Old', status: 'ingame' }] });
    await p.settled();
    assert.deepEqual(await page.locator('#charsel option').evaluateAll((o) => o.map((e) => e.textContent)), ['— персонаж —', 'Caspian']);
    await eventually(async () => assert.deepEqual(await page.locator('.pl-row').evaluateAll((r) => r.map((e) => e.textContent)), ['🟢Nyx']));
    assert.deepEqual(host.callsOf('l2_clan_subscribe').map((c) => c.args), [{ server: 2, character: 'Caspian' }]);
    assert.equal(p.pageErrors.length, 0);
  } finally {
    await p.close();
  }
});

test('a server change subscribes all three streams anew and resets the private side', async () => {
  const p = await openChat({ handlers: chatHandlers() });
  try {
    const { page, host } = p;
    await page.click('#tab-pm');
    await page.locator('.pl-row', { hasText: 'Kael' }).click();
    await eventually(async () => assert.equal((await lines(p, 'pmfeed')).length, 1));
    await p.emit('chat-event', { id: 1, char: 'Kael', msg: 'на первом' });
    await page.click('#tab-global');
    await page.selectOption('#srv', '2');
    await eventually(() => assert.deepEqual(host.callsOf('l2_clan_subscribe').at(-1).args, { server: 2, character: 'Caspian' }));
    assert.deepEqual(host.callsOf('l2_chat_subscribe').at(-1).args, { server: 2 });
    assert.deepEqual(host.callsOf('l2_pm_subscribe').at(-1).args, { server: 2 });
    assert.equal(await p.text('#pmhead'), 'Выбери игрока слева');
    assert.equal((await lines(p, 'pmfeed')).length, 0);
    assert.equal((await lines(p, 'feed')).length, 0);
    assert.equal(await p.isDisabled('#pmmsg'), true);
    // Ids are per server: the same id on server 2 is a new message.
    await p.emit('chat-event', { id: 1, char: 'Nyx', msg: 'на втором' });
    assert.deepEqual((await lines(p, 'feed')).map((l) => l.text), ['Nyx: на втором']);
  } finally {
    await p.close();
  }
});

test('the clan tab loads the character’s clan each time; no clan keeps the field shut', async () => {
  const p = await openChat({
    handlers: chatHandlers({
      l2_clan_info: ({ character }) => (character === 'Bree' ? { clan_id: 0 } : { clan_id: 12, clan_name: 'Stormguard' }),
    }),
  });
  try {
    const { page, host } = p;
    await page.click('#tab-clan');
    await eventually(async () => assert.equal(await p.text('#clanhead'), 'Клан: Stormguard'));
    await eventually(async () => assert.deepEqual((await lines(p, 'clanfeed')).map((l) => l.text), ['Bree: привет клан']));
    assert.equal(await p.isDisabled('#clanmsg'), false);
    await p.emit('clan-event', { id: 1, char: 'Bree', msg: 'привет клан' });
    await p.emit('clan-event', { no_clan: true, id: 2, char: 'x', msg: 'y' });
    await p.emit('clan-event', { id: 3, char: 'Kael', msg: 'вечером осада' });
    assert.deepEqual((await lines(p, 'clanfeed')).map((l) => l.text), ['Bree: привет клан', 'Kael: вечером осада']);

    await page.fill('#clanmsg', 'иду');
    await page.press('#clanmsg', 'Enter');
    await eventually(() => assert.deepEqual(host.callsOf('l2_clan_send')[0]?.args, { server: 1, character: 'Aldarion', message: 'иду' }));

    await page.click('#tab-global');
    await page.click('#tab-clan');
    await eventually(() => assert.equal(host.callsOf('l2_clan_info').length, 2));

    await page.selectOption('#charsel', 'Bree');
    await eventually(async () => assert.equal(await p.text('#clanhead'), 'Bree — не в клане'));
    assert.equal(await p.isDisabled('#clanmsg'), true);
    assert.deepEqual(host.callsOf('l2_clan_subscribe').at(-1).args, { server: 1, character: 'Bree' });
    assert.equal((await lines(p, 'clanfeed')).length, 0);
  } finally {
    await p.close();
  }
});

// Whether the newest line of a feed is inside its box, and which line is at the box's top.
function lastLineState(p, feed) {
  return p.page.locator('#' + feed).evaluate((box) => {
    const outer = box.getBoundingClientRect();
    const rows = [...box.children];
    const inner = rows[rows.length - 1].getBoundingClientRect();
    const top = rows.find((r) => r.getBoundingClientRect().bottom > outer.top + 1);
    return {
      lastInView: inner.top >= outer.top - 1 && inner.bottom <= outer.bottom + 1,
      topLine: top ? top.textContent : null,
      clientHeight: box.clientHeight,
    };
  });
}

function frames(p, n = 3) {
  return p.page.evaluate(
    (count) =>
      new Promise((resolve) => {
        const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
        step(count);
      }),
    n,
  );
}

// Sends the global lines from..to (inclusive) in one go; every seventh one wraps.
function emitGlobal(p, from, to) {
  return p.page.evaluate(
    ([a, b]) => {
      for (let id = a; id <= b; id++) {
        const msg = id % 7 === 0 ? 'длинная строка '.repeat(12) + id : 'строка ' + id;
        window.__omraMock.emit('chat-event', { id, char: 'Kael', msg });
      }
    },
    [from, to],
  );
}

test('a feed at its bottom stays there when its box changes; one scrolled up stays where it was', async () => {
  const p = await openChat({ handlers: chatHandlers(), viewport: { width: 680, height: 760 } });
  try {
    const { page } = p;
    await emitGlobal(p, 1, 400);
    await frames(p);
    const atStart = await lastLineState(p, 'feed');
    assert.equal(atStart.lastInView, true);

    // The window made as small as it goes, then wider again: lines wrap anew each time.
    for (const viewport of [{ width: 380, height: 400 }, { width: 900, height: 500 }]) {
      await page.setViewportSize(viewport);
      await frames(p);
      const state = await lastLineState(p, 'feed');
      assert.ok(state.clientHeight < atStart.clientHeight, JSON.stringify(state));
      assert.equal(state.lastInView, true, JSON.stringify(viewport));
    }

    // Lines that arrive while another tab is shown are in view when the feed comes back.
    await page.click('#tab-pm');
    await emitGlobal(p, 401, 419);
    await page.click('#tab-global');
    await frames(p);
    assert.equal((await lastLineState(p, 'feed')).lastInView, true);
    assert.equal(await page.locator('#feed .line').last().textContent(), 'Kael: строка 419');

    // Scrolled up by the player: neither a resize, nor new lines, nor a tab switch move it.
    await page.locator('#feed').evaluate((box) => {
      box.scrollTop = 200;
    });
    await frames(p);
    const before = await lastLineState(p, 'feed');
    await page.setViewportSize({ width: 500, height: 450 });
    await frames(p);
    await emitGlobal(p, 421, 430);
    await page.click('#tab-clan');
    await page.click('#tab-global');
    await frames(p);
    const parked = await lastLineState(p, 'feed');
    assert.equal(parked.topLine, before.topLine);
    assert.equal(parked.lastInView, false);
  } finally {
    await p.close();
  }
});

// With the engine's own scroll anchoring on (Chromium) and off (the window's engine may
// have none): the feed alone must keep a scrolled-up view still, and must not move it twice.
test('a flooded feed keeps its newest lines; one scrolled up stays where it was as old lines go', async () => {
  for (const anchoring of ['auto', 'none']) {
    const p = await openChat({ handlers: chatHandlers(), viewport: { width: 680, height: 760 } });
    try {
      const { page } = p;
      await page.locator('#feed').evaluate((box, value) => {
        box.style.overflowAnchor = value;
      }, anchoring);
      const last = FEED_LINE_CAP + 302;
      await emitGlobal(p, 1, last);
      await frames(p);
      const rows = page.locator('#feed .line');
      assert.equal(await rows.count(), FEED_LINE_CAP, anchoring);
      assert.equal(await rows.first().textContent(), 'Kael: строка 303');
      assert.equal(await rows.last().textContent(), `Kael: строка ${last}`);
      assert.equal((await lastLineState(p, 'feed')).lastInView, true);

      await page.locator('#feed').evaluate((box) => {
        box.scrollTop = box.scrollHeight / 2;
      });
      await frames(p);
      const before = await lastLineState(p, 'feed');
      await emitGlobal(p, last + 1, last + 40);
      await frames(p);
      const after = await lastLineState(p, 'feed');
      assert.equal(await rows.count(), FEED_LINE_CAP);
      assert.equal(after.topLine, before.topLine, anchoring);
      assert.equal(after.lastInView, false);
    } finally {
      await p.close();
    }
  }
});

test('the status text belongs to the server and the character it was about', async () => {
  const p = await openChat({
    handlers: chatHandlers({
      l2_chat_send: () => {
        throw 'http: 500';
      },
    }),
  });
  try {
    const { page, host } = p;
    await eventually(async () => assert.equal(await page.inputValue('#charsel'), 'Aldarion'));
    await page.selectOption('#charsel', '');
    await page.fill('#msg', 'привет');
    await page.press('#msg', 'Enter');
    assert.equal(await p.text('#cstatus'), 'выбери персонажа');
    // Choosing a character answers the request.
    await page.selectOption('#charsel', 'Bree');
    assert.equal(await p.text('#cstatus'), '');

    await page.fill('#msg', 'привет');
    await page.press('#msg', 'Enter');
    await eventually(async () => assert.equal(await p.text('#cstatus'), 'ошибка: http: 500'));
    // Choosing another character does not answer a failed send.
    await page.selectOption('#charsel', 'Aldarion');
    assert.equal(await p.text('#cstatus'), 'ошибка: http: 500');

    // A new server starts with a clean status; its own failures still show.
    await page.selectOption('#charsel', '');
    await page.fill('#msg', 'привет');
    await page.press('#msg', 'Enter');
    assert.equal(await p.text('#cstatus'), 'выбери персонажа');
    const chars = deferred();
    host.set('l2_chat_chars', () => chars.promise);
    await page.selectOption('#srv', '2');
    assert.equal(await p.text('#cstatus'), '');
    chars.reject('не авторизован');
    await eventually(async () => assert.equal(await p.text('#cstatus'), 'персонажи: не авторизован'));
  } finally {
    await p.close();
  }
});

test('while a clan loads, the tab shows nothing of the previous character’s clan', async () => {
  const bree = deferred();
  const p = await openChat({
    handlers: chatHandlers({
      l2_clan_info: ({ character }) => (character === 'Bree' ? bree.promise : { clan_id: 12, clan_name: 'Stormguard' }),
    }),
  });
  try {
    const { page } = p;
    await page.click('#tab-clan');
    await eventually(async () => assert.equal(await p.text('#clanhead'), 'Клан: Stormguard'));
    await page.selectOption('#charsel', 'Bree');
    await eventually(async () => assert.equal(await p.text('#clanhead'), 'Клан'));
    assert.equal(await p.isDisabled('#clanmsg'), true);
    assert.equal((await lines(p, 'clanfeed')).length, 0);
    bree.resolve({ clan_id: 0 });
    await eventually(async () => assert.equal(await p.text('#clanhead'), 'Bree — не в клане'));
  } finally {
    await p.close();
  }
});
