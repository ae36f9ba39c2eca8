// The log panel's rules without the page: how a line is classed, the bounded
// store of lines, and which rows a scroll position needs. Pure.

export const LOG_CAP = 20000;
export const ROW_HEIGHT = 16;
export const OVERSCAN_ROWS = 8;

// Known harmless lines that the game prints at error level.
const LOG_NOISE_PATTERNS =
  /Unable to parse animation:|Invalid path in pack:|registerReloadListener at the wrong time|Failed to load icon for pack:|is running and has taken [\d.]+ seconds/;

const ERR_RULES = [
  /\/(ERROR|FATAL|SEVERE)\]/,
  /^\s*(Exception|Caused by:|\tat |\s+at )/,
  /^\[(mc|neoforge|launcher)\]\s*(ERROR|FATAL):/i,
  /^\[l2\].*\b(fault|assertion|failed|crash|gpf|error)\b/i,
];
const WARN_RULES = [/\/WARN(ING)?\]/, /^\[(mc|neoforge|launcher)\]\s*WARN(ING)?:/i];
const DEBUG_RULE = /\/(DEBUG|TRACE)\]/;

export function classifyLine(line) {
  let level = 'info';
  if (ERR_RULES.some((r) => r.test(line))) level = 'err';
  else if (WARN_RULES.some((r) => r.test(line))) level = 'warn';
  else if (DEBUG_RULE.test(line)) level = 'debug';
  if (level === 'err' && LOG_NOISE_PATTERNS.test(line)) level = 'debug';

  let cls = 'log-line';
  if (level !== 'info') cls += ' log-' + level;
  else if (line.startsWith('[mc]')) cls += ' log-mc';
  else if (line.startsWith('[neoforge]')) cls += ' log-neoforge';
  else if (line.startsWith('[l2]')) cls += ' log-l2';
  return { text: line, level, cls };
}

// A fixed-size ring: a full store drops its oldest entry in constant time, so a
// flood of game output never copies the whole log.
export class LogRing {
  constructor(capacity = LOG_CAP) {
    this.capacity = capacity;
    this.clear();
  }

  clear() {
    this.slots = new Array(this.capacity);
    this.head = 0; // index of the oldest entry
    this.size = 0;
  }

  push(entry) {
    if (this.size < this.capacity) {
      this.slots[(this.head + this.size) % this.capacity] = entry;
      this.size++;
    } else {
      this.slots[this.head] = entry;
      this.head = (this.head + 1) % this.capacity;
    }
  }

  // The i-th entry, oldest first.
  at(i) {
    return this.slots[(this.head + i) % this.capacity];
  }

  toArray() {
    const out = new Array(this.size);
    for (let i = 0; i < this.size; i++) out[i] = this.at(i);
    return out;
  }
}

// The lines a filter shows, as something indexable with a length.
export function shownLines(ring, filter) {
  if (filter === 'all') return { length: ring.size, at: (i) => ring.at(i) };
  const lines = ring.toArray().filter((e) => e.level === filter);
  return { length: lines.length, at: (i) => lines[i] };
}

// Rows [first, end) to build for a scroll offset, with some rows beyond each
// edge so that a short scroll never shows a gap before the next drawing.
export function visibleRange(count, scrollTop, viewHeight) {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN_ROWS);
  const end = Math.min(count, Math.ceil((scrollTop + viewHeight) / ROW_HEIGHT) + OVERSCAN_ROWS);
  return { first, end: Math.max(first, end) };
}
