// One message feed of the chat window: lines built as text, the seen ids, the
// own lines that wait for their echo, and keeping a feed at its bottom.
import { FEED_LINE_CAP, PendingEchoes, RecentKeys, SEEN_ID_CAP, dropOldestLines } from './chat-text.js';

const PINNED_DISTANCE = 40;

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

export function createFeed(element) {
  const seen = new RecentKeys(SEEN_ID_CAP);
  const pending = new PendingEchoes();

  function line(sender, text, isPending) {
    const row = document.createElement('div');
    row.className = isPending ? 'line pending' : 'line';
    const name = document.createElement('b');
    name.textContent = textOf(sender);
    row.append(name, ': ' + textOf(text));
    return row;
  }

  // Whether the feed follows its newest line: it does at its bottom, and stops once the
  // player scrolls up. The flag outlives changes of the box (a smaller window, a hidden tab,
  // lines that wrap anew), which move neither the view nor the scroll position by themselves.
  let pinned = true;

  const isShown = () => element.clientHeight > 0;
  const distanceFromBottom = () => element.scrollHeight - element.scrollTop - element.clientHeight;

  function scrollToBottom() {
    pinned = true;
    element.scrollTop = element.scrollHeight;
  }

  element.addEventListener('scroll', () => {
    if (!isShown()) return;
    pinned = distanceFromBottom() < PINNED_DISTANCE;
  });

  new ResizeObserver(() => {
    // One scrolled up is left alone: the engine keeps the lines in view where they were.
    if (isShown() && pinned) scrollToBottom();
  }).observe(element);

  function append(sender, text, isPending = false) {
    const follow = isShown() ? distanceFromBottom() < PINNED_DISTANCE : pinned;
    const row = line(sender, text, isPending);
    element.append(row);
    trim(follow);
    if (follow) scrollToBottom();
    return row;
  }

  // The oldest lines go past the cap. A player scrolled up keeps the lines in view where
  // they were: the first line kept stays at its place in the box (an engine that anchors
  // the scroll itself has already kept it there, and nothing moves twice).
  function trim(follow) {
    if (element.childElementCount <= FEED_LINE_CAP) return;
    const anchor = element.children[element.childElementCount - FEED_LINE_CAP];
    const top = follow ? 0 : anchor.getBoundingClientRect().top;
    for (const removed of dropOldestLines(element, FEED_LINE_CAP)) {
      const entry = pending.entries.find((e) => e.row === removed);
      if (entry) pending.remove(entry);
    }
    if (!follow) element.scrollTop += anchor.getBoundingClientRect().top - top;
  }

  // Shows an own line at once; `confirm` on success, `drop` when the send failed.
  function appendOwn(entry) {
    const row = append(entry.sender, entry.text, true);
    return pending.add({ ...entry, row, time: Date.now() });
  }

  function dropOwn(entry) {
    entry.row.remove();
    pending.remove(entry);
  }

  // True when the key is new (and now known).
  function firstSight(key) {
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  }

  // An arriving message that echoes an own line confirms that line instead of
  // adding one.
  function takeEcho(message) {
    const entry = pending.take(message, Date.now());
    if (entry === null) return false;
    entry.row.classList.remove('pending');
    return true;
  }

  function reset() {
    element.replaceChildren();
    pinned = true;
    seen.clear();
    pending.clear();
  }

  return { element, append, appendOwn, dropOwn, firstSight, takeEcho, reset, scrollToBottom, seen };
}
