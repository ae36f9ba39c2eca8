// The repeating call that waits for its answers, under node's mock timers.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { repeatAfterAnswer } from '../../../web/assets/poll.js';

// A call whose answers the test releases one by one.
function slowCall() {
  const state = { started: 0, inFlight: 0, most: 0, pending: [] };
  state.call = () => {
    state.started++;
    state.inFlight++;
    state.most = Math.max(state.most, state.inFlight);
    return new Promise((resolve) => state.pending.push(resolve));
  };
  state.answer = async () => {
    state.inFlight--;
    state.pending.shift()();
    // Let the poll's continuation run.
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return state;
}

test('a slow answer holds back the next call; the interval counts from the answer', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const s = slowCall();
  const poll = repeatAfterAnswer(s.call, 2000);
  poll.start();
  assert.equal(s.started, 1);
  t.mock.timers.tick(10000);
  assert.equal(s.started, 1, 'no call while one is unanswered');
  await s.answer();
  t.mock.timers.tick(1999);
  assert.equal(s.started, 1);
  t.mock.timers.tick(1);
  assert.equal(s.started, 2);
  await s.answer();
  t.mock.timers.tick(2000);
  assert.equal(s.started, 3);
  assert.equal(s.most, 1);
});

test('asking now during a call makes one follow-up right after its answer', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const s = slowCall();
  const poll = repeatAfterAnswer(s.call, 2000);
  poll.start();
  poll.now();
  poll.now();
  assert.equal(s.started, 1);
  await s.answer();
  assert.equal(s.started, 2, 'the follow-up does not wait for the interval');
  await s.answer();
  t.mock.timers.tick(1999);
  assert.equal(s.started, 2, 'two requests during one call give one follow-up');
  t.mock.timers.tick(1);
  assert.equal(s.started, 3);
  assert.equal(s.most, 1);
});

test('asking now between calls runs at once and restarts the interval', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const s = slowCall();
  const poll = repeatAfterAnswer(s.call, 2000);
  poll.start();
  await s.answer();
  t.mock.timers.tick(1000);
  poll.now();
  assert.equal(s.started, 2);
  await s.answer();
  t.mock.timers.tick(1999);
  assert.equal(s.started, 2);
  t.mock.timers.tick(1);
  assert.equal(s.started, 3);
});

test('a failed call keeps the schedule; waiting for the first interval skips the first call', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  let calls = 0;
  const poll = repeatAfterAnswer(() => {
    calls++;
    throw new Error('host down');
  }, 500);
  poll.start(true);
  assert.equal(calls, 0);
  for (let i = 1; i <= 3; i++) {
    t.mock.timers.tick(500);
    for (let k = 0; k < 5; k++) await Promise.resolve();
    assert.equal(calls, i);
  }
});
