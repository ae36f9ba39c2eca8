import assert from 'node:assert/strict';
import { test } from 'node:test';
import { deferred, eventually, pauseClock, profile, useBrowser } from './support/harness.js';

const env = useBrowser();

// A command whose answers the test releases; it counts the calls in flight.
function heldCommand(firstAnswer) {
  const state = { calls: 0, inFlight: 0, most: 0, gates: [] };
  state.handler = async () => {
    state.calls++;
    if (state.calls === 1 && firstAnswer !== undefined) return firstAnswer;
    state.inFlight++;
    state.most = Math.max(state.most, state.inFlight);
    const gate = deferred();
    state.gates.push(gate);
    try {
      return await gate.promise;
    } finally {
      state.inFlight--;
    }
  };
  state.release = (value) => state.gates.shift().resolve(value);
  return state;
}

test('a slow host never gets a second running check or status fetch while one is unanswered', async () => {
  const running = heldCommand();
  const servers = heldCommand([{ name: 'Quillmo!', up: true, online: 3 }]);
  const p = await env.open({
    handlers: { get_profile: profile('alice'), l2_is_running: running.handler, l2_server_status: servers.handler },
    clock: true,
  });
  try {
    const { page } = p;
    await pauseClock(page);
    assert.equal(running.calls, 1);
    assert.equal(servers.calls, 1);

    // Thirty seconds bring one more status fetch; ninety more bring none while it hangs.
    await page.clock.runFor(30000);
    await eventually(() => assert.equal(servers.calls, 2));
    await page.clock.runFor(90000);
    await p.settled();
    assert.equal(running.calls, 1);
    assert.equal(servers.calls, 2);

    // The next running check comes two seconds after the answer, not before.
    running.release(false);
    await p.settled();
    await page.clock.runFor(1990);
    await p.settled();
    assert.equal(running.calls, 1);
    await page.clock.runFor(20);
    await eventually(() => assert.equal(running.calls, 2));

    servers.release([{ name: 'Quillmo!', up: true, online: 4 }]);
    await eventually(async () => assert.equal(await p.text('#online-status'), '🟢 Quillmo!: 4'));
    await page.clock.runFor(29990);
    await p.settled();
    assert.equal(servers.calls, 2);
    await page.clock.runFor(20);
    await eventually(() => assert.equal(servers.calls, 3));

    assert.equal(running.most, 1);
    assert.equal(servers.most, 1);
  } finally {
    await p.close();
  }
});

test('a running check asked before a launch does not undo the launch', async () => {
  const running = heldCommand();
  const p = await env.open({
    handlers: { get_profile: profile('alice'), l2_is_running: running.handler, l2_play: null },
  });
  try {
    await eventually(async () => assert.equal(await p.isDisabled('#play-btn'), false));
    await p.page.click('#play-btn');
    await eventually(async () => assert.equal(await p.text('#status-line'), 'Lineage II запущен!'));
    // The check from before the launch answers "not running"; the game is starting meanwhile.
    running.release(false);
    await eventually(() => assert.equal(running.calls, 2));
    assert.deepEqual(
      await p.page.locator('#play-btn').evaluate((b) => ({ disabled: b.disabled, text: b.textContent })),
      { disabled: true, text: 'Играть' },
    );
    running.release(true);
    await eventually(async () => assert.equal(await p.text('#play-btn'), 'Игра запущена'));
    assert.equal(running.most, 1);
  } finally {
    await p.close();
  }
});
