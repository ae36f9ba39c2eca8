// The chat window's rules without the page: what is sent, how players are
// ordered, and how an own line finds its echo. Pure.

export const MESSAGE_LIMIT = 200;
export const ECHO_WAIT_MS = 10000;

// Control characters become blanks, runs of white space one blank, the ends are
// trimmed, and the text is cut to 200 UTF-16 units without splitting a character
// that takes two of them. White space is the Unicode White_Space set, the one the
// host trims with: the script's own \s and trim() take U+FEFF and leave U+0085.
export function cleanOutgoing(text) {
  const whiteSpaceRun = /[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/gu;
  let out = String(text ?? '')
    .replace(/[\u0000-\u001f\u007f]/g, ' ')
    .replace(whiteSpaceRun, ' ');
  if (out.startsWith(' ')) out = out.slice(1);
  if (out.endsWith(' ')) out = out.slice(0, -1);
  if (out.length > MESSAGE_LIMIT) {
    const last = out.charCodeAt(MESSAGE_LIMIT - 1);
    const splitsPair = last >= 0xd800 && last <= 0xdbff;
    out = out.slice(0, splitsPair ? MESSAGE_LIMIT - 1 : MESSAGE_LIMIT);
  }
  return out;
}

const STATUS_RANK = { ingame: 0, launcher: 1, offline: 2 };
const STATUS_DOT = { ingame: '🟢', launcher: '🔵', offline: '⚫' };

export function statusDot(status) {
  return STATUS_DOT[status] ?? '⚫';
}

function nameOf(player) {
  return String(player?.name ?? '');
}

// In game first, then in the launcher, then offline; by name within each, and by
// name alone when either status is not one of the three.
export function sortPlayers(players) {
  return [...players].sort((a, b) => {
    const ra = STATUS_RANK[a?.status];
    const rb = STATUS_RANK[b?.status];
    if (ra !== undefined && rb !== undefined && ra !== rb) return ra - rb;
    return nameOf(a).localeCompare(nameOf(b));
  });
}

// Own lines shown before the site confirmed them. An entry matches an arriving
// message with the same sender (and recipient, for private ones) and text that
// came less than ten seconds after the line was shown.
export class PendingEchoes {
  constructor() {
    this.entries = [];
  }

  add(entry) {
    this.entries.push(entry);
    return entry;
  }

  remove(entry) {
    const i = this.entries.indexOf(entry);
    if (i >= 0) this.entries.splice(i, 1);
  }

  clear() {
    this.entries = [];
  }

  // Takes the oldest matching entry out of the list; entries too old to be
  // matched any more are dropped on the way.
  take({ sender, recipient, text }, now) {
    this.entries = this.entries.filter((e) => now - e.time < ECHO_WAIT_MS);
    const i = this.entries.findIndex(
      (e) => e.sender === sender && e.text === text && (e.recipient === undefined || e.recipient === recipient),
    );
    if (i < 0) return null;
    return this.entries.splice(i, 1)[0];
  }
}

// A feed keeps its newest lines, enough for hours of a busy chat; a stream that floods
// the window then costs a page of bounded size. The ids it has seen are kept for twice as
// many messages, so that a message already shown is still known when it comes again.
export const FEED_LINE_CAP = 2000;
export const SEEN_ID_CAP = 2 * FEED_LINE_CAP;

// A set of keys that forgets its oldest key once it holds more than `cap`.
export class RecentKeys {
  constructor(cap) {
    this.cap = cap;
    this.keys = new Set();
  }

  get size() {
    return this.keys.size;
  }

  has(key) {
    return this.keys.has(key);
  }

  add(key) {
    if (this.keys.has(key)) return;
    this.keys.add(key);
    if (this.keys.size > this.cap) this.keys.delete(this.keys.values().next().value);
  }

  clear() {
    this.keys.clear();
  }
}

// Removes the first children of `parent` beyond `cap`, oldest first; the removed ones.
export function dropOldestLines(parent, cap) {
  const removed = [];
  while (parent.childElementCount > cap) {
    const row = parent.firstElementChild;
    row.remove();
    removed.push(row);
  }
  return removed;
}
