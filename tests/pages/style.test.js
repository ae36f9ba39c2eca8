import assert from 'node:assert/strict';
import { test } from 'node:test';
import { profile, useBrowser } from './support/harness.js';

const env = useBrowser();

const signedIn = {
  get_profile: profile('alice'),
  l2_server_status: [
    { name: 'Quillmo!', up: true, online: 57 },
    { name: 'Testing', up: false, online: 0 },
  ],
};

test('the hidden attribute always hides; the channel pill never shows', async () => {
  const p = await env.open({ handlers: signedIn });
  try {
    const ids = [
      'log-panel',
      'spinner',
      'task-line',
      'task-track',
      'secondary-actions',
      'auth-modal',
      'winver-blocker',
      'ban-modal',
      'login-form',
      'register-form',
      'login-error',
      'reg-error',
      'update-banner',
      'channel-alert',
    ];
    const displays = await p.page.evaluate((list) => {
      const out = {};
      for (const id of list) {
        const e = document.getElementById(id);
        const was = e.hidden;
        e.hidden = false;
        const shown = getComputedStyle(e).display;
        e.hidden = true;
        const hidden = getComputedStyle(e).display;
        e.hidden = was;
        out[id] = { shown, hidden };
      }
      const pill = document.getElementById('channel-pill');
      pill.hidden = false;
      out['channel-pill'] = { shown: getComputedStyle(pill).display, hidden: 'none' };
      return out;
    }, ids);
    for (const id of ids) {
      assert.notEqual(displays[id].shown, 'none', id);
      assert.equal(displays[id].hidden, 'none', id);
    }
    assert.equal(displays['channel-pill'].shown, 'none');
  } finally {
    await p.close();
  }
});

test('at the default window size everything fits and the page does not scroll', async () => {
  const p = await env.open({ handlers: signedIn });
  try {
    const { page } = p;
    await p.emit('sync-progress', { stage: 'sync', percent: 45, message: 'Синхронизация файлов клиента' });
    await p.emit('task-progress', { percent: 30, message: 'client-bundle.7z 30 / 100 MB' });
    await p.settled();
    const layout = await page.evaluate(() => {
      const rect = (id) => document.getElementById(id).getBoundingClientRect();
      const main = rect('main');
      return {
        scrolls: document.scrollingElement.scrollHeight > innerHeight || document.scrollingElement.scrollWidth > innerWidth,
        footerBottom: rect('footer').bottom,
        mainBottom: main.bottom,
        lastControlBottom: rect('secondary-actions').bottom,
        playInside: rect('play-btn').top >= main.top,
        bodySelect: getComputedStyle(document.body).userSelect,
      };
    });
    assert.equal(layout.scrolls, false);
    assert.equal(layout.footerBottom, 600);
    assert.ok(layout.lastControlBottom <= layout.mainBottom, JSON.stringify(layout));
    assert.equal(layout.playInside, true);
    assert.equal(layout.bodySelect, 'none');
    if (process.env.OMRA_PAGE_SCREENSHOT) await page.screenshot({ path: process.env.OMRA_PAGE_SCREENSHOT });
  } finally {
    await p.close();
  }
});

test('a disabled play button does not rise on hover; an enabled one does', async () => {
  const p = await env.open({ handlers: signedIn });
  try {
    const { page } = p;
    const look = () =>
      page.locator('#play-btn').evaluate((b) => ({
        transform: getComputedStyle(b).transform,
        shadow: getComputedStyle(b).boxShadow,
        cursor: getComputedStyle(b).cursor,
        opacity: getComputedStyle(b).opacity,
      }));
    const resting = await look();
    await page.hover('#play-btn');
    await p.settled();
    const hovered = await look();
    assert.equal(hovered.transform, 'matrix(1, 0, 0, 1, 0, -1)');
    assert.notEqual(hovered.shadow, resting.shadow);

    await page.mouse.move(0, 0);
    await page.evaluate(() => {
      document.getElementById('play-btn').disabled = true;
    });
    await p.settled();
    const disabledResting = await look();
    await page.hover('#play-btn', { force: true });
    await p.settled();
    const disabledHovered = await look();
    assert.equal(disabledHovered.transform, 'none');
    assert.equal(disabledHovered.shadow, disabledResting.shadow);
    assert.equal(disabledHovered.cursor, 'not-allowed');
    assert.equal(disabledHovered.opacity, '0.5');
  } finally {
    await p.close();
  }
});

test('on a narrow or touch window the dialogs fill the window', async () => {
  const cases = [
    { viewport: { width: 660, height: 500 }, contextOptions: {}, fills: true },
    { viewport: { width: 860, height: 560 }, contextOptions: { hasTouch: true }, fills: true },
    { viewport: { width: 860, height: 560 }, contextOptions: {}, fills: false },
  ];
  for (const c of cases) {
    const p = await env.open({ viewport: c.viewport, contextOptions: c.contextOptions });
    try {
      const card = await p.page.locator('#auth-modal .modal-card').evaluate((e) => {
        const r = e.getBoundingClientRect();
        return { width: r.width, height: r.height, radius: getComputedStyle(e).borderRadius };
      });
      const fills = card.width === c.viewport.width && card.height === c.viewport.height && card.radius === '0px';
      assert.equal(fills, c.fills, JSON.stringify({ ...c, card }));
    } finally {
      await p.close();
    }
  }
});

test('the update button has the primary look’s hover rise, and a wait cursor while disabled', async () => {
  const p = await env.open({
    handlers: {
      ...signedIn,
      check_for_update: {
        available: true,
        current_version: '0.1.24',
        latest_version: '0.1.25',
        notes: 'x',
        url: '',
        sig: '',
        changelog: [],
      },
    },
  });
  try {
    const { page } = p;
    const look = () =>
      page.locator('#update-banner-install').evaluate((b) => ({
        transform: getComputedStyle(b).transform,
        shadow: getComputedStyle(b).boxShadow,
        cursor: getComputedStyle(b).cursor,
      }));
    await page.locator('#update-banner-install').waitFor();
    const resting = await look();
    await page.hover('#update-banner-install');
    await p.settled();
    const hovered = await look();
    assert.equal(hovered.transform, 'matrix(1, 0, 0, 1, 0, -1)');
    assert.notEqual(hovered.shadow, resting.shadow);

    await page.evaluate(() => {
      document.getElementById('update-banner-install').disabled = true;
    });
    await p.settled();
    const disabled = await look();
    assert.equal(disabled.transform, 'none');
    assert.equal(disabled.cursor, 'wait');
  } finally {
    await p.close();
  }
});
