// The log panel: a virtual list that builds only the rows in view, drawn at
// most once per animation frame and never while the panel is hidden.
import { LogRing, ROW_HEIGHT, classifyLine, shownLines, visibleRange } from './log-model.js';

const FOLLOW_DISTANCE = 30;
const COPY_FEEDBACK_MS = 1500;

export function init() {
  const $ = (id) => document.getElementById(id);
  const toggle = $('logs-toggle');
  const panel = $('log-panel');
  const filters = $('log-filters');
  const count = $('log-count');
  const copy = $('log-copy');
  const clear = $('log-clear');
  const body = $('log-body');
  const spacer = $('log-spacer');
  const content = $('log-content');

  const entries = new LogRing();
  let filter = 'all';
  let followTail = true;
  let renderPending = false;
  let shown = false;

  function lines() {
    return shownLines(entries, filter);
  }

  function draw() {
    renderPending = false;
    if (!shown) return;
    const list = lines();
    spacer.style.height = list.length * ROW_HEIGHT + 'px';
    const viewHeight = body.clientHeight || 300;
    const { first, end } = visibleRange(list.length, body.scrollTop, viewHeight);
    content.style.transform = 'translateY(' + first * ROW_HEIGHT + 'px)';
    const rows = document.createDocumentFragment();
    for (let i = first; i < end; i++) {
      const entry = list.at(i);
      const row = document.createElement('div');
      row.className = entry.cls;
      row.textContent = entry.text;
      rows.append(row);
    }
    content.replaceChildren(rows);
    count.textContent = list.length + ' стр.';
  }

  function requestDraw() {
    if (renderPending) return;
    renderPending = true;
    requestAnimationFrame(draw);
  }

  function scrollToBottom() {
    body.scrollTop = body.scrollHeight;
  }

  // The host delivers lines in batches of hundreds: one scroll per frame for all of them.
  let scrollPending = false;
  function requestScrollToBottom() {
    if (scrollPending) return;
    scrollPending = true;
    requestAnimationFrame(() => {
      scrollPending = false;
      if (followTail && shown) scrollToBottom();
    });
  }

  function pushLogLine(line) {
    entries.push(classifyLine(line));
    requestDraw();
    if (followTail && shown) requestScrollToBottom();
  }

  // The height the size observer last handled. A scroll event that comes while the box has
  // another height is the box moving under the view, not the player scrolling: following
  // stays as it was, and the observer puts the last line back in view.
  let handledHeight = body.clientHeight;

  body.addEventListener('scroll', () => {
    if (body.clientHeight === handledHeight)
      followTail = body.scrollHeight - body.scrollTop - body.clientHeight < FOLLOW_DISTANCE;
    requestDraw();
  });

  // The box changes size with the window and with what shows above it (the repair block's
  // status, for one) without any scrolling: rows for the new height, and the last line kept
  // in view while following.
  new ResizeObserver(() => {
    handledHeight = body.clientHeight;
    if (!shown) return;
    if (followTail) scrollToBottom();
    requestDraw();
  }).observe(body);

  filters.addEventListener('click', (ev) => {
    const button = ev.target instanceof Element ? ev.target.closest('.log-filter') : null;
    if (!button) return;
    for (const b of filters.querySelectorAll('.log-filter')) b.classList.toggle('active', b === button);
    filter = button.dataset.f;
    followTail = true;
    draw();
    scrollToBottom();
  });

  const copyLabel = copy.textContent;
  let copyFeedbackTimer = null;

  copy.addEventListener('click', () => {
    const list = lines();
    const texts = new Array(list.length);
    for (let i = 0; i < list.length; i++) texts[i] = list.at(i).text;
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(texts.join('\n')))
      .then(
        () => {
          // A second copy within the feedback time restarts it; the label
          // always returns to the button's own text.
          clearTimeout(copyFeedbackTimer);
          copy.classList.add('copied');
          copy.textContent = '✓ Скопировано';
          copyFeedbackTimer = setTimeout(() => {
            copy.classList.remove('copied');
            copy.textContent = copyLabel;
          }, COPY_FEEDBACK_MS);
        },
        () => {},
      );
  });

  clear.addEventListener('click', () => {
    entries.clear();
    draw();
  });

  toggle.addEventListener('click', () => {
    if (shown) {
      shown = false;
      panel.hidden = true;
      toggle.textContent = 'Показать логи';
      return;
    }
    shown = true;
    panel.hidden = false;
    toggle.textContent = 'Скрыть логи';
    followTail = true;
    draw();
    requestAnimationFrame(scrollToBottom);
  });

  return { pushLogLine };
}
