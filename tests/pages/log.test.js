import assert from 'node:assert/strict';
import { test } from 'node:test';
import { eventually, pauseClock, profile, useBrowser } from './support/harness.js';

const env = useBrowser();

const signedIn = { get_profile: profile('alice') };

// Tall enough that the panel shows a few dozen rows.
const tall = { width: 960, height: 1000 };

const STARTED = '[launcher] Лаунчер запущен.';

// Sends many mc-log lines in one go; `make` builds line i (from 1).
function emitLines(p, count, make) {
  const lines = Array.from({ length: count }, (_, k) => make(k + 1));
  return p.page.evaluate((all) => {
    for (const line of all) window.__omraMock.emit('mc-log', line);
  }, lines);
}

function rows(p) {
  return p.page
    .locator('#log-content')
    .evaluate((c) => [...c.children].map((r) => ({ text: r.textContent, cls: r.className })));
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

async function showPanel(p) {
  await p.page.click('#logs-toggle');
  await frames(p);
}

async function setFilter(p, key) {
  await p.page.click(`.log-filter[data-f="${key}"]`);
  await frames(p);
}

test('lines are classified by level and source', async () => {
  const lines = [
    { line: '[mc] [12:00:00] [Render thread/ERROR]: Unable to parse animation: minecraft:foo', cls: 'log-line log-debug' },
    { line: '[mc] [12:00:01] [Render thread/ERROR]: Exception in render', cls: 'log-line log-err' },
    { line: '[mc] [12:00:02] [main/FATAL]: crash', cls: 'log-line log-err' },
    { line: '[mc] [Worker-Main-1/SEVERE]: pack', cls: 'log-line log-err' },
    { line: '[mc] [main/ERROR]: Failed to load icon for pack: x', cls: 'log-line log-debug' },
    { line: '[mc] [main/ERROR]: Mod foo is running and has taken 12.5 seconds', cls: 'log-line log-debug' },
    { line: '[mc] [main/error]: lower-case tag', cls: 'log-line log-mc' },
    { line: '[l2] Assertion failed in XMLDocument.cpp Line:155', cls: 'log-line log-err' },
    { line: '[l2] ASSERTION in module', cls: 'log-line log-err' },
    { line: '[l2] General protection fault', cls: 'log-line log-err' },
    { line: '[l2] 3 errors ignored', cls: 'log-line log-l2' },
    { line: '[l2] connected', cls: 'log-line log-l2' },
    { line: '[neoforge] ERROR: mod failed', cls: 'log-line log-err' },
    { line: '[launcher] error: tunnel down', cls: 'log-line log-err' },
    { line: '\tat net.minecraft.Foo.bar(Foo.java:10)', cls: 'log-line log-err' },
    { line: '    at java.base/Thread.run', cls: 'log-line log-err' },
    { line: 'Caused by: java.lang.NullPointerException', cls: 'log-line log-err' },
    { line: 'Exception in thread "main"', cls: 'log-line log-err' },
    { line: '[mc] [Server thread/WARN]: Low memory', cls: 'log-line log-warn' },
    { line: '[mc] [Server thread/WARNING]: Low memory', cls: 'log-line log-warn' },
    { line: '[mc] WARNING: legacy option', cls: 'log-line log-warn' },
    { line: '[launcher] Warn: slow mirror', cls: 'log-line log-warn' },
    { line: '[mc] [main/DEBUG]: loading', cls: 'log-line log-debug' },
    { line: '[mc] [main/TRACE]: deep', cls: 'log-line log-debug' },
    { line: '[mc] [main/INFO]: Loaded 12 mods', cls: 'log-line log-mc' },
    { line: '[neoforge] loaded', cls: 'log-line log-neoforge' },
    { line: '[launcher] Синхронизация', cls: 'log-line' },
    { line: '<img src=x id=injected> & "quotes"', cls: 'log-line' },
  ];
  const p = await env.open({ handlers: signedIn, viewport: tall });
  try {
    for (const l of lines) await p.emit('mc-log', l.line);
    await showPanel(p);
    const all = [{ line: STARTED, cls: 'log-line' }, ...lines];
    assert.deepEqual(await rows(p), all.map((l) => ({ text: l.line, cls: l.cls })));
    assert.equal(await p.text('#log-count'), all.length + ' стр.');
    assert.equal(await p.page.locator('#injected').count(), 0);

    for (const level of ['err', 'warn', 'debug']) {
      await setFilter(p, level);
      const expected = all.filter((l) => l.cls === 'log-line log-' + level);
      assert.deepEqual(await rows(p), expected.map((l) => ({ text: l.line, cls: l.cls })), level);
      assert.equal(await p.text('#log-count'), expected.length + ' стр.');
      const active = await p.page.locator('.log-filter.active').evaluateAll((bs) => bs.map((b) => b.dataset.f));
      assert.deepEqual(active, [level]);
    }
    await setFilter(p, 'all');
    assert.equal((await rows(p)).length, all.length);
  } finally {
    await p.close();
  }
});

test('a payload that is not a text is logged as its text form', async () => {
  const p = await env.open({ handlers: signedIn, viewport: tall });
  try {
    await p.emit('mc-log', { line: 1 });
    await p.emit('mc-log', 42);
    await p.emit('mc-log', null);
    await showPanel(p);
    assert.deepEqual((await rows(p)).map((r) => r.text), [STARTED, '{"line":1}', '42', 'null']);
  } finally {
    await p.close();
  }
});

test('the log keeps the newest 20 000 lines in 16 px rows and draws only those in view', async () => {
  const p = await env.open({ handlers: signedIn, viewport: tall });
  try {
    // With the start-up line this is 20 001 lines.
    await emitLines(p, 20000, (i) => '[mc] line ' + i);
    await showPanel(p);
    await eventually(async () => assert.equal(await p.text('#log-count'), '20000 стр.'));
    const atEnd = await p.page.evaluate(() => {
      const body = document.getElementById('log-body');
      const rows = [...document.getElementById('log-content').children];
      const last = rows[rows.length - 1].getBoundingClientRect();
      return {
        scrollHeight: body.scrollHeight,
        atBottom: body.scrollHeight - body.scrollTop - body.clientHeight < 1,
        rowCount: rows.length,
        maxRows: Math.ceil(body.clientHeight / 16) + 17,
        heights: [...new Set(rows.map((r) => r.getBoundingClientRect().height))],
        lastText: rows[rows.length - 1].textContent,
        lastBottomGap: body.getBoundingClientRect().top + body.clientHeight - last.bottom,
      };
    });
    assert.equal(atEnd.scrollHeight, 20000 * 16);
    assert.equal(atEnd.atBottom, true);
    assert.ok(atEnd.rowCount <= atEnd.maxRows, JSON.stringify(atEnd));
    assert.deepEqual(atEnd.heights, [16]);
    assert.equal(atEnd.lastText, '[mc] line 20000');
    assert.equal(atEnd.lastBottomGap, 0);

    await p.page.locator('#log-body').evaluate((b) => {
      b.scrollTop = 0;
    });
    await frames(p);
    const top = await rows(p);
    assert.equal(top[0].text, '[mc] line 1');
    assert.ok(!top.some((r) => r.text === STARTED));

    await p.emit('mc-log', '[mc] line 20001');
    await p.page.locator('#log-body').evaluate((b) => {
      b.scrollTop = 0;
    });
    await frames(p);
    assert.equal((await rows(p))[0].text, '[mc] line 2');
    assert.equal(await p.text('#log-count'), '20000 стр.');
  } finally {
    await p.close();
  }
});

test('a hidden panel draws nothing; showing it draws the newest rows at the end', async () => {
  const p = await env.open({ handlers: signedIn, viewport: tall });
  try {
    await emitLines(p, 500, (i) => '[l2] line ' + i);
    await frames(p);
    assert.equal(await p.page.locator('#log-content').evaluate((c) => c.children.length), 0);
    assert.equal(await p.text('#log-count'), '');

    await p.page.click('#logs-toggle');
    assert.equal(await p.text('#logs-toggle'), 'Скрыть логи');
    await eventually(async () => {
      const r = await rows(p);
      assert.equal(r[r.length - 1].text, '[l2] line 500');
    });
    await frames(p);
    assert.equal(
      await p.page.locator('#log-body').evaluate((b) => b.scrollHeight - b.scrollTop - b.clientHeight < 1),
      true,
    );
    assert.equal(await p.text('#log-count'), '501 стр.');

    await p.page.click('#logs-toggle');
    assert.equal(await p.isHidden('#log-panel'), true);
    assert.equal(await p.text('#logs-toggle'), 'Показать логи');
  } finally {
    await p.close();
  }
});

test('the view follows new lines only while it is near the bottom', async () => {
  const p = await env.open({ handlers: signedIn, viewport: tall });
  try {
    await showPanel(p);
    await emitLines(p, 300, (i) => 'line ' + i);
    await frames(p);
    const body = p.page.locator('#log-body');
    const gap = () => body.evaluate((b) => b.scrollHeight - b.scrollTop - b.clientHeight);
    assert.ok((await gap()) < 1);

    // 40 px up: new lines leave the view where it is.
    const parked = await body.evaluate((b) => {
      b.scrollTop = b.scrollHeight - b.clientHeight - 40;
      return b.scrollTop;
    });
    await frames(p);
    await emitLines(p, 20, (i) => 'more ' + i);
    await frames(p);
    assert.equal(await body.evaluate((b) => b.scrollTop), parked);

    // Back within 30 px of the bottom: the view follows again.
    await body.evaluate((b) => {
      b.scrollTop = b.scrollHeight - b.clientHeight - 10;
    });
    await frames(p);
    await emitLines(p, 20, (i) => 'tail ' + i);
    await frames(p);
    assert.ok((await gap()) < 1);
    const r = await rows(p);
    assert.equal(r[r.length - 1].text, 'tail 20');

    // A filter click always goes back to the end.
    await body.evaluate((b) => {
      b.scrollTop = 0;
    });
    await frames(p);
    await setFilter(p, 'all');
    assert.ok((await gap()) < 1);
  } finally {
    await p.close();
  }
});

test('copy puts every shown line on the clipboard and confirms for 1.5 s', async () => {
  const p = await env.open({ handlers: signedIn, viewport: tall, clock: true });
  try {
    const { page } = p;
    const label = async () => ({
      text: await p.text('#log-copy'),
      copied: await page.locator('#log-copy').evaluate((b) => b.classList.contains('copied')),
    });
    await emitLines(p, 400, (i) => (i % 2 ? '[mc] [main/ERROR]: broken ' + i : '[mc] fine ' + i));
    await page.click('#logs-toggle');
    await page.click('.log-filter[data-f="err"]');
    // From here on the page's time moves only when the test moves it.
    await pauseClock(page);
    await page.click('#log-copy');
    const expected = Array.from({ length: 200 }, (_, k) => '[mc] [main/ERROR]: broken ' + (2 * k + 1)).join('\n');
    await eventually(async () => assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected));
    await eventually(async () => assert.deepEqual(await label(), { text: '✓ Скопировано', copied: true }));
    await page.clock.runFor(1490);
    assert.deepEqual(await label(), { text: '✓ Скопировано', copied: true });
    await page.clock.runFor(20);
    assert.deepEqual(await label(), { text: '⧉ Копировать', copied: false });

    // A second copy while the confirmation shows restarts it and still ends
    // on the button's own text. The confirmation follows the clipboard's answer, which takes
    // real time: the page's clock moves on only once each copy has landed, and a new line
    // between the two copies tells the second one's text from the first's.
    await page.click('#log-copy');
    await eventually(async () => assert.equal((await label()).text, '✓ Скопировано'));
    await page.clock.runFor(700);
    await p.emit('mc-log', '[mc] [main/ERROR]: broken 401');
    await page.click('#log-copy');
    await eventually(async () =>
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected + '\n[mc] [main/ERROR]: broken 401'),
    );
    await page.clock.runFor(1000);
    assert.deepEqual(await label(), { text: '✓ Скопировано', copied: true });
    await page.clock.runFor(600);
    assert.deepEqual(await label(), { text: '⧉ Копировать', copied: false });
  } finally {
    await p.close();
  }
});

test('a refused clipboard write changes nothing', async () => {
  const p = await env.open({ handlers: signedIn, viewport: tall });
  try {
    await p.page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
    });
    await showPanel(p);
    await p.page.click('#log-copy');
    await p.settled();
    assert.equal(await p.text('#log-copy'), '⧉ Копировать');
    assert.deepEqual(p.pageErrors, []);
  } finally {
    await p.close();
  }
});

test('clear empties the log', async () => {
  const p = await env.open({ handlers: signedIn, viewport: tall });
  try {
    await emitLines(p, 50, (i) => 'line ' + i);
    await showPanel(p);
    await p.page.click('#log-clear');
    assert.equal(await p.text('#log-count'), '0 стр.');
    assert.deepEqual(await rows(p), []);
    assert.equal(await p.page.locator('#log-spacer').evaluate((s) => s.getBoundingClientRect().height), 0);
    await p.emit('mc-log', 'after');
    await frames(p);
    assert.deepEqual((await rows(p)).map((r) => r.text), ['after']);
  } finally {
    await p.close();
  }
});

test('the last line stays in view when the panel gets smaller', async () => {
  const p = await env.open({
    handlers: {
      ...signedIn,
      l2_fix_msxml: () => {
        throw 'Не удалось зарегистрировать msxml4.dll: ' + 'длинное объяснение '.repeat(20);
      },
    },
    viewport: tall,
  });
  try {
    const { page } = p;
    await showPanel(p);
    await emitLines(p, 300, (i) => 'line ' + i);
    await frames(p);
    const body = page.locator('#log-body');
    const view = () =>
      body.evaluate((b) => ({ height: b.clientHeight, gap: b.scrollHeight - b.scrollTop - b.clientHeight }));
    const lastRow = async () => (await rows(p)).at(-1).text;
    const start = await view();
    assert.ok(start.gap < 1);

    // The repair block's answer takes room above the panel.
    await page.click('#xmlfix-btn');
    await eventually(async () => assert.match(await p.text('#xmlfix-status'), /^❌ /));
    await frames(p);
    const shrunk = await view();
    assert.ok(shrunk.height < start.height, JSON.stringify({ start, shrunk }));
    assert.ok(shrunk.gap < 1, JSON.stringify(shrunk));
    assert.equal(await lastRow(), 'line 300');

    // So does a smaller window; rows are drawn for the new height.
    await page.setViewportSize({ width: 960, height: 700 });
    await frames(p);
    assert.ok((await view()).gap < 1);
    assert.equal(await lastRow(), 'line 300');

    // Scrolled up, the view stays where the player left it.
    const parked = await body.evaluate((b) => {
      b.scrollTop = 100;
      return b.scrollTop;
    });
    await frames(p);
    await page.setViewportSize({ width: 960, height: 650 });
    await frames(p);
    assert.equal(await body.evaluate((b) => b.scrollTop), parked);
  } finally {
    await p.close();
  }
});
