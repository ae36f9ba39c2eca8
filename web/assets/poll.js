// A repeating call that waits for each answer before it schedules the next, so
// a slow host never has two of the same calls in flight. Pure: timers only.

// `call` returns a promise (or a value); its failures are the caller's to handle.
// `now()` asks for a call at once: it starts one when none is in flight, and
// otherwise makes the running one be followed by another right after its answer.
export function repeatAfterAnswer(call, intervalMs, timers = globalThis) {
  let timer = null;
  let inFlight = false;
  let again = false;
  let started = false;

  async function run() {
    timer = null;
    inFlight = true;
    try {
      await call();
    } catch {
      // Each call deals with its own failure; the schedule goes on regardless.
    }
    inFlight = false;
    if (again) {
      again = false;
      run();
      return;
    }
    if (started) timer = timers.setTimeout(run, intervalMs);
  }

  return {
    // The first call runs at once, or after one interval when `waitFirst` is set
    // (for a caller that has just made that call itself).
    start(waitFirst = false) {
      if (started) return;
      started = true;
      if (inFlight || timer !== null) return;
      if (waitFirst) timer = timers.setTimeout(run, intervalMs);
      else run();
    },
    now() {
      if (inFlight) {
        again = true;
        return;
      }
      if (timer !== null) timers.clearTimeout(timer);
      run();
    },
  };
}
