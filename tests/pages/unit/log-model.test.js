// The log panel's rules, run in node without a browser.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { LogRing, classifyLine, shownLines, visibleRange } from '../../../web/assets/log-model.js';

test('lines are classed by the first rule that matches', () => {
  const cases = [
    ['[launcher] Лаунчер запущен.', 'info', 'log-line'],
    ['[mc] [Render thread/INFO]: Setting user', 'info', 'log-line log-mc'],
    ['[neoforge] loading mods', 'info', 'log-line log-neoforge'],
    ['[l2] connected to login server', 'info', 'log-line log-l2'],
    // Whole words only: "errors" is not "error".
    ['[l2] 0 errors so far', 'info', 'log-line log-l2'],
    ['[l2] ASSERTION in XMLDocument.cpp', 'err', 'log-line log-err'],
    ['[l2] General Protection Fault', 'err', 'log-line log-err'],
    ['[mc] [Server thread/ERROR]: boom', 'err', 'log-line log-err'],
    ['[mc] [main/error]: lower case tag', 'info', 'log-line log-mc'],
    ['\tat net.minecraft.Main.run(Main.java:1)', 'err', 'log-line log-err'],
    ['Caused by: java.io.IOException', 'err', 'log-line log-err'],
    ['[launcher] error: no space left', 'err', 'log-line log-err'],
    ['[launcher] Warning: slow disk', 'warn', 'log-line log-warn'],
    ['[mc] [main/WARN]: deprecated', 'warn', 'log-line log-warn'],
    ['[mc] [main/WARNING]: deprecated', 'warn', 'log-line log-warn'],
    ['[mc] [main/DEBUG]: tick', 'debug', 'log-line log-debug'],
    ['[mc] [worker/TRACE]: step', 'debug', 'log-line log-debug'],
    // Known noise at error level is demoted, but never promoted from info.
    ['[mc] [Render thread/ERROR]: Unable to parse animation: foo', 'debug', 'log-line log-debug'],
    ['[mc] [Server thread/ERROR]: Server is running and has taken 12.5 seconds', 'debug', 'log-line log-debug'],
    ['[mc] Unable to parse animation: but info', 'info', 'log-line log-mc'],
    // An error tag wins over a warning word later in the line.
    ['[mc] [main/ERROR]: WARN: both', 'err', 'log-line log-err'],
  ];
  for (const [line, level, cls] of cases) {
    assert.deepEqual(classifyLine(line), { text: line, level, cls }, line);
  }
});

test('the ring keeps the newest entries in order and drops the oldest at its cap', () => {
  const ring = new LogRing(3);
  assert.deepEqual(ring.toArray(), []);
  for (const n of [1, 2]) ring.push(n);
  assert.deepEqual(ring.toArray(), [1, 2]);
  for (const n of [3, 4, 5, 6, 7]) ring.push(n);
  assert.equal(ring.size, 3);
  assert.deepEqual(ring.toArray(), [5, 6, 7]);
  assert.deepEqual([ring.at(0), ring.at(2)], [5, 7]);
  ring.clear();
  assert.equal(ring.size, 0);
  ring.push(8);
  assert.deepEqual(ring.toArray(), [8]);
});

test('the full-size ring holds 20000 lines and forgets the first after one more', () => {
  const ring = new LogRing();
  for (let i = 0; i <= 20000; i++) ring.push(i);
  assert.equal(ring.size, 20000);
  assert.equal(ring.at(0), 1);
  assert.equal(ring.at(19999), 20000);
});

test('a filter shows only its level; "all" shows every line', () => {
  const ring = new LogRing(10);
  for (const line of ['[mc] a', '[mc] [x/ERROR]: b', '[mc] [x/WARN]: c', '[mc] [x/ERROR]: d']) {
    ring.push(classifyLine(line));
  }
  const texts = (filter) => {
    const list = shownLines(ring, filter);
    return Array.from({ length: list.length }, (_, i) => list.at(i).text);
  };
  assert.deepEqual(texts('all'), ['[mc] a', '[mc] [x/ERROR]: b', '[mc] [x/WARN]: c', '[mc] [x/ERROR]: d']);
  assert.deepEqual(texts('err'), ['[mc] [x/ERROR]: b', '[mc] [x/ERROR]: d']);
  assert.deepEqual(texts('warn'), ['[mc] [x/WARN]: c']);
  assert.deepEqual(texts('debug'), []);
});

test('the drawn rows cover the view plus eight rows each side, within the list', () => {
  const cases = [
    { count: 0, scrollTop: 0, view: 300, first: 0, end: 0 },
    { count: 5, scrollTop: 0, view: 300, first: 0, end: 5 },
    { count: 1000, scrollTop: 0, view: 160, first: 0, end: 18 },
    { count: 1000, scrollTop: 1600, view: 160, first: 92, end: 118 },
    // A scroll offset between rows still draws the partly shown row.
    { count: 1000, scrollTop: 1608, view: 160, first: 92, end: 119 },
    { count: 1000, scrollTop: 15840, view: 160, first: 982, end: 1000 },
  ];
  for (const c of cases) {
    assert.deepEqual(visibleRange(c.count, c.scrollTop, c.view), { first: c.first, end: c.end }, JSON.stringify(c));
  }
});
