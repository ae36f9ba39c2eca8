// The chat window's rules, run in node without a browser.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { PendingEchoes, cleanOutgoing, sortPlayers, statusDot } from '../../../web/assets/chat-text.js';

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
