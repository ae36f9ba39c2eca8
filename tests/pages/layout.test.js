// The launcher window at its default and minimum sizes, in the states that
// crowd it: every control stays inside the window and takes a click, the log
// panel keeps its rows, nothing widens the page, dialogs hold the keyboard.
// One screenshot per size and state goes to build/page-screenshots/.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { deferred, eventually, profile, useBrowser } from './support/harness.js';

const env = useBrowser();

const here = path.dirname(fileURLToPath(import.meta.url));
const SHOTS = path.resolve(here, '../../build/page-screenshots');
fs.mkdirSync(SHOTS, { recursive: true });

const SIZES = [
  { name: '960x600', width: 960, height: 600, logRows: 8 },
  { name: '720x480', width: 720, height: 480, logRows: 2 },
];

const update = {
  available: true,
  current_version: '0.1.24',
  latest_version: '0.1.27',
  notes: '',
  url: 'https://files.example/launcher-0.1.27.exe',
  sig: '',
  changelog: [
    { version: '0.1.25', notes: 'Исправлен вылет при входе в чат' },
    { version: '0.1.26', notes: '' },
    { version: '0.1.27', notes: 'Новый канал бета, ускорена проверка файлов клиента, исправлен вывод онлайна' },
  ],
};

const servers = [
  { name: 'Quillmo!', up: true, online: 57 },
  { name: 'Testing', up: false, online: 0 },
];

const longPath = 'C:\\Users\\Konstantin.Aleksandrovich\\AppData\\Local\\Programs\\omra-launcher\\game\\lineage2-high-five-client-2024\\system';
const fiveServers = ['Quillmo!', 'Testing', 'Aden-PvP-x50', 'Giran-Classic-x1', 'Rune-Essence-x1000'].map((name, i) => ({
  name,
  up: i !== 1,
  online: 10000 + i * 1234,
}));
const longUpdate = {
  ...update,
  changelog: [{ version: '0.1.27', notes: 'https://files.example/' + 'very-long-release-note-token-'.repeat(12) }],
};

// Each state: the host's answers and what the test does once the page is up.
const STATES = [
  // Signed out, the registration dialog covers the window and is all there is to reach.
  { name: 'signed-out', handlers: { get_profile: null, check_for_update: update }, root: '#auth-modal' },
  { name: 'signed-in-notice', handlers: {} },
  { name: 'update-banner', handlers: { check_for_update: update } },
  {
    name: 'play-in-progress',
    handlers: { check_for_update: update, l2_play: () => new Promise(() => {}) },
    async drive(p) {
      await p.page.click('#play-btn');
      await p.emit('sync-progress', { stage: 'sync', percent: 45, message: 'Синхронизация файлов клиента' });
      await p.emit('task-progress', { percent: 30, message: 'system/Interface.u — 10 / 18 МБ' });
    },
  },
  (() => {
    // Play fails once its progress has been shown: a fixed pause could end before a slow
    // page had taken the progress, which then came after the error and covered it.
    let play = deferred();
    return {
      name: 'play-failed',
      handlers: {
        check_for_update: update,
        l2_play: () => {
          play = deferred();
          return play.promise;
        },
      },
      async drive(p) {
        await p.page.click('#play-btn');
        await p.emit('sync-progress', { stage: 'sync', percent: 45, message: 'Синхронизация файлов клиента' });
        await p.emit('task-progress', { percent: 30, message: 'system/Interface.u — 10 / 18 МБ' });
        play.reject('sync: system/Interface.u: hash mismatch');
        await eventually(async () => assert.match(await p.text('#status-line'), /^Ошибка: /));
      },
    };
  })(),
  {
    name: 'game-running',
    handlers: { check_for_update: update, l2_is_running: true },
    async drive(p) {
      await eventually(async () => assert.equal(await p.text('#play-btn'), 'Игра запущена'));
    },
  },
  {
    name: 'long-texts',
    handlers: {
      get_profile: profile('Konstantin_1998_x'),
      get_paths: { game_dir: longPath, root: longPath + '\\omra', channel: 'stable' },
      l2_server_status: fiveServers,
      check_for_update: longUpdate,
    },
    async drive(p) {
      await p.emit('mc-log', '[l2] ' + 'a-very-long-log-line-without-any-break '.repeat(10));
    },
  },
];

// Every control the player can reach in the window, except those inside the
// notice, which scrolls by itself.
async function controlsNotReachable(page, root = '#app') {
  return page.evaluate((root) => {
    const bad = [];
    const W = innerWidth;
    const H = innerHeight;
    const controls = document.querySelectorAll(['button', 'select', 'a[href]', 'input'].map((t) => root + ' ' + t).join(', '));
    for (const c of controls) {
      if (c.closest('[hidden]') || c.closest('#channel-pill') || c.closest('#channel-alert')) continue;
      if (c.closest('#log-content')) continue;
      const r = c.getBoundingClientRect();
      const name = c.id || c.textContent.trim();
      if (r.width === 0 || r.height === 0) {
        bad.push(name + ': not drawn');
        continue;
      }
      if (r.left < 0 || r.top < 0 || r.right > W + 0.5 || r.bottom > H + 0.5) {
        bad.push(name + ': outside the window ' + JSON.stringify([r.left, r.top, r.right, r.bottom]));
        continue;
      }
      // Cut off by a box that hides its overflow?
      for (let box = c.parentElement; box; box = box.parentElement) {
        const style = getComputedStyle(box);
        if (style.overflow === 'visible') continue;
        const b = box.getBoundingClientRect();
        if (r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5 || r.left < b.left - 0.5 || r.right > b.right + 0.5) {
          bad.push(name + ': cut off by ' + (box.id || box.className));
          break;
        }
      }
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit || !(hit === c || c.contains(hit))) bad.push(name + ': covered by ' + (hit?.id || hit?.className || hit?.tagName));
    }
    return bad;
  }, root);
}

// The welcome notice lies wholly in the window under the banner, and every line of it can
// be brought into view in its own scroll box.
async function noticeUnreadable(page) {
  return page.evaluate(async () => {
    const bad = [];
    const notice = document.getElementById('channel-alert');
    const banner = document.getElementById('update-banner');
    const box = notice.getBoundingClientRect();
    if (!banner.hidden && box.top < banner.getBoundingClientRect().bottom - 0.5) bad.push('the notice starts under the banner');
    for (const line of notice.querySelectorAll('h3, p, li')) {
      line.scrollIntoView({ block: 'nearest' });
      await new Promise((r) => requestAnimationFrame(() => r()));
      const r = line.getBoundingClientRect();
      const x = r.left + Math.min(20, r.width / 2);
      const y = r.top + Math.min(8, r.height / 2);
      const hit = document.elementFromPoint(x, y);
      if (!hit || !line.contains(hit)) bad.push(line.textContent.trim().slice(0, 30) + ': covered by ' + (hit?.id || hit?.tagName));
    }
    notice.scrollTop = 0;
    return bad;
  });
}

async function layoutFacts(page) {
  return page.evaluate(() => {
    const body = document.getElementById('log-body');
    const panel = document.getElementById('log-panel');
    const doc = document.scrollingElement;
    return {
      docWidth: Math.max(doc.scrollWidth, document.body.scrollWidth, document.getElementById('app').scrollWidth),
      width: innerWidth,
      logRows: panel.hidden ? null : Math.floor(body.clientHeight / 16),
      footerBottom: document.getElementById('footer').getBoundingClientRect().bottom,
    };
  });
}

for (const size of SIZES) {
  test(`at ${size.name} every state keeps its controls reachable and the log readable`, async () => {
    for (const state of STATES) {
      const p = await env.open({
        viewport: { width: size.width, height: size.height },
        handlers: { get_profile: profile('Aldarion'), l2_server_status: servers, ...state.handlers },
      });
      const label = `${size.name} ${state.name}`;
      try {
        const { page } = p;
        await eventually(async () => assert.equal(await p.isHidden('#channel-alert'), false));
        if (state.drive) await state.drive(p);
        if (!state.root) await page.click('#logs-toggle');
        for (let i = 0; i < 60; i++) await p.emit('mc-log', '[mc] line ' + i);
        await p.settled();

        assert.deepEqual(await controlsNotReachable(page, state.root), [], label);
        if (!state.root) assert.deepEqual(await noticeUnreadable(page), [], label);
        const facts = await layoutFacts(page);
        assert.ok(facts.docWidth <= facts.width, `${label}: page ${facts.docWidth} px wide`);
        assert.equal(facts.footerBottom, size.height, label);
        if (!state.root) assert.ok(facts.logRows >= size.logRows, `${label}: ${facts.logRows} log rows`);
        await page.screenshot({ path: path.join(SHOTS, `${size.name}-${state.name}.png`) });
      } finally {
        await p.close();
      }
    }
  });
}

test('long single-line texts are cut inside their box, with no tooltip but the ones the page gives', async () => {
  const p = await env.open({
    viewport: { width: 720, height: 480 },
    handlers: {
      get_profile: profile('Konstantin_1998_x'),
      get_paths: { game_dir: longPath, root: longPath, channel: 'stable' },
      l2_server_status: fiveServers,
    },
  });
  try {
    const { page } = p;
    await eventually(async () => assert.notEqual(await p.text('#online-status'), ''));
    const longLine = '[l2] ' + 'x'.repeat(400);
    await p.emit('mc-log', longLine);
    await p.emit('task-progress', { percent: 5, message: 'system/' + 'y'.repeat(300) });
    await page.click('#logs-toggle');
    await p.settled();
    const facts = await page.evaluate(() => {
      const cut = (e) => ({
        cut: e.scrollWidth > e.clientWidth,
        ellipsis: getComputedStyle(e).textOverflow,
        inside: e.getBoundingClientRect().right <= innerWidth,
        title: e.title,
        text: e.textContent,
      });
      return {
        path: cut(document.getElementById('game-path')),
        online: cut(document.getElementById('online-status')),
        task: cut(document.getElementById('task-line')),
        row: cut(document.querySelector('#log-content .log-line:last-child')),
      };
    });
    for (const [name, f] of Object.entries(facts)) {
      assert.equal(f.cut, true, name);
      assert.equal(f.ellipsis, 'ellipsis', name);
      assert.equal(f.inside, true, name);
    }
    assert.equal(facts.path.title, 'Папка с файлами игры:\n' + longPath);
    assert.equal(facts.online.title, 'Онлайн на серверах');
    assert.equal(facts.task.title, '');
    assert.equal(facts.row.title, '');
  } finally {
    await p.close();
  }
});

// Presses Tab (and Shift+Tab) and records where the focus went.
async function tabWalk(page, presses) {
  const seen = [];
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press(i % 5 === 4 ? 'Shift+Tab' : 'Tab');
    seen.push(await page.evaluate(() => {
      const a = document.activeElement;
      const modal = a?.closest('.modal');
      return { id: a?.id || a?.tagName, modal: modal ? modal.id : null };
    }));
  }
  return seen;
}

test('an open dialog or the blocker holds the keyboard; nothing behind it can be reached', async () => {
  const cases = [
    { name: 'registration', handlers: {}, modal: 'auth-modal' },
    {
      name: 'sign-in',
      handlers: { get_profile: profile('alice') },
      modal: 'auth-modal',
      async open(p) {
        await p.page.click('#login-btn');
      },
    },
    {
      name: 'ban notice over the dialog',
      handlers: {
        register_account: () => {
          throw 'fingerprint banned: попытка обойти защиту';
        },
      },
      modal: 'ban-modal',
      async open(p) {
        await p.page.fill('#reg-username', 'bob_1');
        await p.page.fill('#reg-password', 'secret1');
        await p.page.fill('#reg-password-confirm', 'secret1');
        await p.page.click('#reg-submit');
        await eventually(async () => assert.equal(await p.isHidden('#ban-modal'), false));
      },
    },
    {
      name: 'Windows blocker',
      handlers: { check_windows_supported: { supported: false, version: 'Windows 7' } },
      modal: 'winver-blocker',
      waitForStartUp: false,
    },
  ];
  for (const c of cases) {
    const p = await env.open({ handlers: c.handlers, waitForStartUp: c.waitForStartUp ?? true });
    try {
      const { page } = p;
      if (c.open) await c.open(p);
      await eventually(async () => assert.equal(await p.isHidden('#' + c.modal), false));
      await p.settled();
      const walk = await tabWalk(page, 14);
      for (const step of walk) assert.equal(step.modal, c.modal, `${c.name}: ${JSON.stringify(walk)}`);
      // Enter on whatever holds the focus cannot start the game or the repair behind.
      await page.keyboard.press('Enter');
      await p.settled();
      assert.deepEqual(
        p.host.commands().filter((cmd) => cmd === 'l2_play' || cmd === 'l2_fix_msxml'),
        [],
        c.name,
      );
      assert.equal(await page.locator('#app').evaluate((e) => e.inert), true, c.name);
    } finally {
      await p.close();
    }
  }
});

test('closing the dialog gives the page back its keyboard', async () => {
  const p = await env.open({ handlers: { get_profile: profile('alice'), login_account: null } });
  try {
    const { page } = p;
    await page.click('#login-btn');
    await page.fill('#login-password', 'secret1');
    await page.click('#login-submit');
    await eventually(async () => assert.equal(await p.isHidden('#auth-modal'), true));
    assert.equal(await page.locator('#app').evaluate((e) => e.inert), false);
    await page.focus('#play-btn');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'play-btn');
  } finally {
    await p.close();
  }
});

test('a failed play leaves nothing busy: spinner stopped, bars reset, the error in the error colour', async () => {
  const gate = deferred();
  const p = await env.open({ handlers: { get_profile: profile('alice'), l2_play: () => gate.promise } });
  try {
    const { page } = p;
    await page.click('#play-btn');
    await p.emit('sync-progress', { stage: 'sync', percent: 45, message: 'Синхронизация' });
    await p.emit('task-progress', { percent: 30, message: 'system/Interface.u' });
    assert.equal(await p.isHidden('#spinner'), false);
    gate.reject('sync: system/Interface.u: hash mismatch');
    await eventually(async () => assert.equal(await p.text('#status-line'), 'Ошибка: sync: system/Interface.u: hash mismatch'));
    const look = await page.evaluate(() => ({
      spinner: document.getElementById('spinner').hidden,
      taskLine: document.getElementById('task-line').hidden,
      taskTrack: document.getElementById('task-track').hidden,
      bar: document.getElementById('progress-bar').style.width,
      colour: getComputedStyle(document.getElementById('status-line')).color,
      formErrorColour: (() => {
        const box = document.getElementById('login-error');
        box.hidden = false;
        const c = getComputedStyle(box).color;
        box.hidden = true;
        return c;
      })(),
    }));
    assert.deepEqual(
      { spinner: look.spinner, taskLine: look.taskLine, taskTrack: look.taskTrack, bar: look.bar },
      { spinner: true, taskLine: true, taskTrack: true, bar: '0%' },
    );
    assert.equal(look.colour, look.formErrorColour);
    // The next writer takes the error colour away again.
    await p.emit('sync-progress', { stage: 'sync', percent: 5, message: 'ещё раз' });
    assert.notEqual(await page.locator('#status-line').evaluate((e) => getComputedStyle(e).color), look.formErrorColour);
  } finally {
    await p.close();
  }
});
