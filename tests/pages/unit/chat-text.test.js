// The chat window's rules, run in node without a browser.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import {
  FEED_LINE_CAP,
  PendingEchoes,
  RecentKeys,
  SEEN_ID_CAP,
  cleanOutgoing,
  dropOldestLines,
  sortPlayers,
  statusDot,
} from '../../../web/assets/chat-text.js';

test('outgoing text loses control characters and extra blanks and is cut to 200 units', () => {
  const cases = [
    ['  hello  ', 'hello'],
    ['a\tb\nc\u0000d\u007fe', 'a b c d e'],
    ['a \u00a0\u2003\u3000 b', 'a b'],
    ['\u0001\u0002   \n', ''],
    ['', ''],
    [undefined, ''],
    ['x'.repeat(300), 'x'.repeat(200)],
    // Cutting must not leave half of a character that takes two units.
    ['a'.repeat(199) + '😀' + 'b', 'a'.repeat(199)],
    ['a'.repeat(198) + '😀' + 'b', 'a'.repeat(198) + '😀'],
    ['😀'.repeat(150), '😀'.repeat(100)],
  ];
  for (const [input, out] of cases) assert.equal(cleanOutgoing(input), out, JSON.stringify(input));
});

// The same table as the host's trim: tests/data/white_space.json.
test('white space is the set the host trims with', () => {
  const table = JSON.parse(readFileSync(new URL('../../data/white_space.json', import.meta.url), 'utf8'));
  const char = (hex) => String.fromCodePoint(parseInt(hex, 16));
  for (const hex of table.white_space) {
    const w = char(hex);
    assert.equal(cleanOutgoing(w + 'x' + w), 'x', hex);
    assert.equal(cleanOutgoing('a' + w + w + 'b'), 'a b', hex);
  }
  for (const hex of table.not_white_space) {
    const n = char(hex);
    assert.equal(cleanOutgoing(n + 'x' + n), n + 'x' + n, hex);
    assert.equal(cleanOutgoing('a ' + n + ' b'), 'a ' + n + ' b', hex);
  }
});

test('players are ordered in game, in the launcher, offline, then by name', () => {
  const sorted = sortPlayers([
    { name: 'zed', status: 'offline' },
    { name: 'bob', status: 'launcher' },
    { name: 'amy', status: 'offline' },
    { name: 'carl', status: 'ingame' },
    { name: 'ann', status: 'ingame' },
  ]);
  assert.deepEqual(
    sorted.map((p) => p.name),
    ['ann', 'carl', 'bob', 'amy', 'zed'],
  );
  assert.deepEqual(
    ['ingame', 'launcher', 'offline', 'away', undefined].map(statusDot),
    ['🟢', '🔵', '⚫', '⚫', '⚫'],
  );
});

test('an own line matches its echo within ten seconds, oldest first, once', () => {
  const echoes = new PendingEchoes();
  const first = echoes.add({ sender: '[AFK] Al', text: 'hi', time: 1000 });
  echoes.add({ sender: '[AFK] Al', text: 'hi', time: 2000 });
  echoes.add({ sender: 'Al', recipient: 'Bo', text: 'psst', time: 1000 });
  assert.equal(echoes.take({ sender: 'Al', text: 'hi' }, 1500), null, 'another sender');
  assert.equal(echoes.take({ sender: '[AFK] Al', text: 'hi!' }, 1500), null, 'another text');
  assert.equal(echoes.take({ sender: '[AFK] Al', text: 'hi' }, 3000), first);
  assert.equal(echoes.take({ sender: 'Al', recipient: 'Cy', text: 'psst' }, 3000), null, 'another recipient');
  assert.equal(echoes.take({ sender: 'Al', recipient: 'Bo', text: 'psst' }, 3000).text, 'psst');
  // Ten seconds after it was shown a line no longer takes an echo.
  assert.equal(echoes.take({ sender: '[AFK] Al', text: 'hi' }, 12000), null);
  assert.deepEqual(echoes.entries, []);
});

// A feed's box as dropOldestLines sees it: children in order, removable one by one.
function fakeFeed(count) {
  const children = [];
  const parent = {
    get childElementCount() {
      return children.length;
    },
    get firstElementChild() {
      return children[0] ?? null;
    },
  };
  for (let i = 0; i < count; i++) {
    const row = { n: i, remove: () => children.splice(children.indexOf(row), 1) };
    children.push(row);
  }
  return { parent, children };
}

test('a feed keeps its newest lines up to the cap', () => {
  for (const [count, cap, removed] of [
    [5, 10, 0],
    [10, 10, 0],
    [11, 10, 1],
    [25, 10, 15],
  ]) {
    const { parent, children } = fakeFeed(count);
    const gone = dropOldestLines(parent, cap);
    assert.deepEqual(
      gone.map((r) => r.n),
      [...Array(removed).keys()],
      `${count} lines, cap ${cap}`,
    );
    assert.equal(children.length, Math.min(count, cap));
    assert.equal(children.at(-1).n, count - 1, 'the newest line stays');
  }
  assert.ok(SEEN_ID_CAP >= FEED_LINE_CAP, 'every id of a shown line is still known');
});

test('seen ids forget the oldest past their cap, and a repeat is no new key', () => {
  const seen = new RecentKeys(3);
  for (const key of ['a', 'b', 'c', 'a']) seen.add(key);
  assert.equal(seen.size, 3);
  seen.add('d');
  assert.deepEqual(
    ['a', 'b', 'c', 'd'].map((k) => seen.has(k)),
    [false, true, true, true],
  );
  const flood = new RecentKeys(SEEN_ID_CAP);
  for (let i = 0; i < 3 * SEEN_ID_CAP; i++) flood.add('m:' + i);
  assert.equal(flood.size, SEEN_ID_CAP);
  assert.ok(flood.has('m:' + (3 * SEEN_ID_CAP - 1)));
  seen.clear();
  assert.equal(seen.size, 0);
});
