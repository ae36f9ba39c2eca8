// The launcher page's text helpers, run in node without a browser.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  changelogLines,
  clampPercent,
  errorText,
  gameExitText,
  onlineFiguresText,
  textOf,
  updateProgressText,
} from '../../../web/assets/text.js';

test('values become texts, and errors that are not texts their JSON form', () => {
  assert.deepEqual([textOf(undefined), textOf(null), textOf(0), textOf('<b>')], ['', '', '0', '<b>']);
  const cycle = {};
  cycle.self = cycle;
  const cases = [
    ['plain text', 'plain text'],
    [{ code: 5 }, '{"code":5}'],
    [null, 'null'],
    [undefined, 'undefined'],
    [cycle, '[object Object]'],
  ];
  for (const [value, text] of cases) assert.equal(errorText(value), text);
});

test('percentages are held to 0–100 and anything else reads as 0', () => {
  for (const [v, out] of [[91.3, 91.3], [150, 100], [-5, 0], [NaN, 0], ['50', 0]]) assert.equal(clampPercent(v), out);
});

test('the online figures name every server in order', () => {
  assert.equal(
    onlineFiguresText([
      { name: 'Quillmo!', up: false, online: 0 },
      { name: 'Testing', up: true, online: 57 },
    ]),
    '🔴 Quillmo!: офлайн   ·   🟢 Testing: 57',
  );
  assert.equal(onlineFiguresText([{ name: 'A', up: 1, online: 0 }, null]), '🟢 A: 0   ·   🔴 : офлайн');
});

test('update progress reads in megabytes with a capped share when the total is known', () => {
  const cases = [
    [12_345_678, 100_000_000, 'Скачиваю v0.1.25: 12.3 / 100.0 МБ (12%)'],
    [500_000, 0, 'Скачиваю v0.1.25: 0.5 / ? МБ'],
    [500_000, -1, 'Скачиваю v0.1.25: 0.5 / ? МБ'],
    [2_000_000, 1_000_000, 'Скачиваю v0.1.25: 2.0 / 1.0 МБ (100%)'],
    [5, 1000, 'Скачиваю v0.1.25: 0.0 / 0.0 МБ (1%)'],
    [undefined, 1_000_000, 'Скачиваю v0.1.25: 0.0 / 1.0 МБ (0%)'],
  ];
  for (const [got, total, text] of cases) assert.equal(updateProgressText('0.1.25', got, total), text);
});

test('the change list reads newest first with a mark for empty notes', () => {
  assert.deepEqual(
    changelogLines([
      { version: '0.1.25', notes: 'a' },
      { version: '0.1.26', notes: '' },
    ]),
    ['v0.1.26: (без заметок)', 'v0.1.25: a'],
  );
  assert.deepEqual(changelogLines(undefined), []);
});

test('the game’s end names a code other than 0', () => {
  assert.deepEqual(
    [gameExitText(0), gameExitText(1), gameExitText(null), gameExitText(undefined)],
    ['Игра закрыта.', 'Игра закрыта (exit 1).', 'Игра закрыта (exit null).', 'Игра закрыта (exit null).'],
  );
});
