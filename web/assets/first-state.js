// What the host already knew when it served the page: its answers to the start-up's
// first calls, written into the page's first-state element. The page draws them in its
// first frame instead of waiting for the calls; the calls still go out, and their answers
// draw over the same state. A page served without them (an empty element) waits for the
// calls alone.

let answers = null;

function load() {
  const box = document.getElementById('first-state');
  const text = box ? box.textContent.trim() : '';
  if (text === '') return {};
  try {
    const doc = JSON.parse(text);
    const found = doc?.answers;
    return found !== null && typeof found === 'object' ? found : {};
  } catch {
    return {};
  }
}

// The host's answer to `cmd` in the form a call gives it, `{ ok: true, value }` or
// `{ ok: false, error }`; null when the page holds none.
export function firstAnswer(cmd) {
  answers ??= load();
  if (!Object.hasOwn(answers, cmd)) return null;
  const answer = answers[cmd];
  if (answer?.ok === true) return { ok: true, value: answer.value ?? null };
  if (answer?.ok === false) return { ok: false, error: answer.error };
  return null;
}
