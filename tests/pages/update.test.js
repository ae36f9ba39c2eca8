import assert from 'node:assert/strict';
import { test } from 'node:test';
import { deferred, eventually, profile, useBrowser } from './support/harness.js';

const env = useBrowser();

const signedIn = { get_profile: profile('alice') };

function updateRecord(overrides = {}) {
  return {
    available: true,
    current_version: '0.1.24',
    latest_version: '0.1.26',
    notes: 'Исправления',
    url: 'https://files.omra.test/launcher/0.1.26/Omra.exe',
    sig: 'c2ln',
    changelog: [
      { version: '0.1.25', url: 'u25', sig: 's25', notes: 'Быстрее синхронизация', pub_date: '2025-02-01', platforms: {} },
      { version: '0.1.26', url: 'u26', sig: 's26', notes: '', pub_date: '2025-03-01', platforms: {} },
    ],
    ...overrides,
  };
}

async function bannerStructure(p) {
  return p.page.locator('#update-banner-text').evaluate((box) =>
    [...box.children].map((c) => ({
      tag: c.tagName,
      text: c.tagName === 'UL' ? [...c.children].map((li) => li.textContent) : c.textContent,
      weight: getComputedStyle(c).fontWeight,
    })),
  );
}

test('the online figures show each server in list order', async () => {
  const p = await env.open({
    handlers: {
      l2_server_status: [
        { name: 'Quillmo!', up: false, online: 0 },
        { name: 'Testing', up: true, online: 57 },
      ],
    },
  });
  try {
    await eventually(async () =>
      assert.equal(await p.text('#online-status'), '🔴 Quillmo!: офлайн   ·   🟢 Testing: 57'),
    );
  } finally {
    await p.close();
  }
});

test('the figures are fetched every 30 s and only a non-empty list replaces them', async () => {
  const answers = [
    [],
    [{ name: 'A', up: true, online: 3 }],
    [],
    'not a list',
    () => {
      throw 'http: timed out';
    },
    [{ name: 'A', up: true, online: 4 }],
  ];
  let fetches = 0;
  const p = await env.open({
    clock: true,
    handlers: {
      l2_server_status: () => {
        const a = answers[Math.min(fetches++, answers.length - 1)];
        return typeof a === 'function' ? a() : a;
      },
    },
  });
  try {
    const expected = ['', 'A: 3', 'A: 3', 'A: 3', 'A: 3', 'A: 4'];
    for (let i = 0; i < expected.length; i++) {
      if (i > 0) await p.page.clock.runFor(30000);
      await eventually(() => assert.equal(fetches, i + 1));
      await eventually(async () => {
        const text = await p.text('#online-status');
        assert.equal(text === '' ? '' : text.replace('🟢 ', ''), expected[i], `fetch ${i + 1}`);
      });
    }
  } finally {
    await p.close();
  }
});

test('an offered update shows the banner with the changes, newest first', async () => {
  const cases = [
    {
      record: updateRecord(),
      children: [
        { tag: 'DIV', text: 'Доступна v0.1.26 (у вас v0.1.24)', weight: '600' },
        { tag: 'UL', text: ['v0.1.26: (без заметок)', 'v0.1.25: Быстрее синхронизация'], weight: '400' },
      ],
    },
    {
      record: updateRecord({ changelog: [] }),
      children: [
        { tag: 'DIV', text: 'Доступна v0.1.26 (у вас v0.1.24)', weight: '600' },
        { tag: 'DIV', text: 'Исправления', weight: '400' },
      ],
    },
    {
      record: updateRecord({ changelog: null, notes: '' }),
      children: [{ tag: 'DIV', text: 'Доступна v0.1.26 (у вас v0.1.24)', weight: '600' }],
    },
    {
      record: updateRecord({ notes: '<img src=x id=injected>', changelog: [] }),
      children: [
        { tag: 'DIV', text: 'Доступна v0.1.26 (у вас v0.1.24)', weight: '600' },
        { tag: 'DIV', text: '<img src=x id=injected>', weight: '400' },
      ],
    },
  ];
  for (const c of cases) {
    const p = await env.open({ handlers: { ...signedIn, check_for_update: c.record } });
    try {
      await eventually(async () => assert.equal(await p.isHidden('#update-banner'), false));
      assert.deepEqual(await bannerStructure(p), c.children);
      assert.equal(await p.page.locator('#injected').count(), 0);
    } finally {
      await p.close();
    }
  }
});

test('the banner, shown once the late answer comes, lies above the notice and moves nothing where there is room', async () => {
  const sizes = [
    { width: 960, height: 600, room: true },
    { width: 720, height: 480, room: false },
  ];
  const channels = ['stable', 'dev'];
  for (const viewport of sizes) {
    for (const channel of channels) {
      const answer = deferred();
      const p = await env.open({
        viewport: { width: viewport.width, height: viewport.height },
        handlers: {
          ...signedIn,
          get_paths: { game_dir: 'C:\\L2', root: 'C:\\L2\\omra', channel },
          check_for_update: () => answer.promise,
        },
      });
      const label = `${viewport.width}x${viewport.height} ${channel}`;
      try {
        const boxes = () =>
          p.page.evaluate(() =>
            ['header', 'status', 'play-btn', 'login-btn', 'footer'].map((id) => {
              const r = document.getElementById(id).getBoundingClientRect();
              return `${id} ${r.left},${r.top} ${r.width}x${r.height}`;
            }),
          );
        await p.settled();
        const before = await boxes();
        answer.resolve(updateRecord());
        await eventually(async () => assert.equal(await p.isHidden('#update-banner'), false));
        await p.settled();
        const facts = await p.page.evaluate(() => {
          const r = (id) => document.getElementById(id).getBoundingClientRect();
          const notice = document.getElementById('channel-alert');
          return {
            header: r('header').bottom,
            banner: r('update-banner').toJSON(),
            notice: r('channel-alert').toJSON(),
            noticeWhole: notice.scrollHeight <= notice.clientHeight,
            status: r('status').top,
          };
        });
        assert.equal(facts.banner.top, facts.header, label);
        if (channel === 'stable') {
          // The whole notice, heading first, is under the banner, not beneath it.
          assert.equal(facts.notice.top, facts.banner.bottom, label);
          assert.equal(facts.noticeWhole, true, label);
          assert.ok(facts.status >= facts.notice.bottom, label);
        } else {
          assert.ok(facts.status >= facts.banner.bottom, `${label}: ${facts.status} < ${facts.banner.bottom}`);
        }
        // With room to spare in the main area, what was drawn keeps its place.
        if (viewport.room) assert.deepEqual(await boxes(), before, label);
      } finally {
        await p.close();
      }
    }
  }
});

test('no banner when no update is offered or the check fails', async () => {
  const cases = [
    { check_for_update: updateRecord({ available: false }) },
    {
      check_for_update: () => {
        throw 'http: error sending request';
      },
    },
    {},
  ];
  for (const handlers of cases) {
    const p = await env.open({ handlers: { ...signedIn, ...handlers } });
    try {
      await p.settled();
      assert.equal(await p.isHidden('#update-banner'), true);
      if ('check_for_update' in handlers && typeof handlers.check_for_update === 'function') {
        assert.ok(p.consoleOf('warning').some((t) => t.startsWith('update check failed')));
      }
      // Progress without an offered update is ignored.
      await p.emit('update-progress', { downloaded: 1, total: 2 });
      assert.equal(await p.text('#update-banner-text'), '');
    } finally {
      await p.close();
    }
  }
});

test('installing hands the held record back and shows the download progress', async () => {
  const record = updateRecord();
  const gate = deferred();
  const p = await env.open({ handlers: { ...signedIn, check_for_update: record, install_update: () => gate.promise } });
  try {
    const { page, host } = p;
    await eventually(async () => assert.equal(await p.isHidden('#update-banner'), false));
    await page.click('#update-banner-install');
    await eventually(() => assert.equal(host.callsOf('install_update').length, 1));
    assert.deepEqual(host.callsOf('install_update')[0].args, { info: record });
    assert.equal(await p.text('#update-banner-text'), 'Скачиваю v0.1.26…');
    assert.equal(await p.isDisabled('#update-banner-install'), true);

    const progress = [
      { payload: { downloaded: 0, total: 50_000_000 }, text: 'Скачиваю v0.1.26: 0.0 / 50.0 МБ (0%)' },
      { payload: { downloaded: 12_345_678, total: 50_000_000 }, text: 'Скачиваю v0.1.26: 12.3 / 50.0 МБ (25%)' },
      { payload: { downloaded: 1_250_000, total: 10_000_000 }, text: 'Скачиваю v0.1.26: 1.3 / 10.0 МБ (13%)' },
      { payload: { downloaded: 7_000_000, total: 0 }, text: 'Скачиваю v0.1.26: 7.0 / ? МБ' },
      { payload: { downloaded: 60_000_000, total: 50_000_000 }, text: 'Скачиваю v0.1.26: 60.0 / 50.0 МБ (100%)' },
    ];
    for (const step of progress) {
      await p.emit('update-progress', step.payload);
      assert.equal(await p.text('#update-banner-text'), step.text);
    }
    assert.equal(await page.locator('#update-banner-text ul').count(), 0);
  } finally {
    await p.close();
  }
});

test('a failed install shows its error and allows another try; dismiss hides the banner', async () => {
  const errors = [
    'update URL host not trusted: https://evil.test/x.exe',
    'update too large: 400000000 bytes (cap 300 MiB)',
    'Command install_update not found',
  ];
  const p = await env.open({ handlers: { ...signedIn, check_for_update: updateRecord() } });
  try {
    const { page, host } = p;
    await eventually(async () => assert.equal(await p.isHidden('#update-banner'), false));
    for (const error of errors) {
      host.set('install_update', () => {
        throw error;
      });
      await page.click('#update-banner-install');
      await eventually(async () => assert.equal(await p.text('#update-banner-text'), 'Ошибка обновления: ' + error));
      assert.equal(await p.isDisabled('#update-banner-install'), false);
    }
    // The error reads in the colour the page gives form errors; progress does not.
    const colours = await page.evaluate(() => {
      const colour = (e) => getComputedStyle(e).color;
      const box = document.getElementById('reg-error');
      const text = document.getElementById('update-banner-text');
      return { error: colour(text), form: colour(box) };
    });
    assert.equal(colours.error, colours.form);
    await p.emit('update-progress', { downloaded: 1, total: 2 });
    assert.notEqual(await page.locator('#update-banner-text').evaluate((e) => getComputedStyle(e).color), colours.form);
    await page.click('#update-banner-dismiss');
    assert.equal(await p.isHidden('#update-banner'), true);
  } finally {
    await p.close();
  }
});
