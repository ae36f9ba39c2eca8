// The shared status line and the two progress bars under it.
import { clampPercent, isNumber, textOf } from './text.js';
import { setText } from './dom.js';

export function init() {
  const spinner = document.getElementById('spinner');
  const statusLine = document.getElementById('status-line');
  const progressBar = document.getElementById('progress-bar');
  const taskLine = document.getElementById('task-line');
  const taskTrack = document.getElementById('task-track');
  const taskBar = document.getElementById('task-bar');

  // The last writer wins; an error keeps the error colour until the next writer.
  function set(text, { error = false } = {}) {
    setText(statusLine, text);
    statusLine.classList.toggle('status-error', error);
  }

  function setProgress(percent) {
    progressBar.style.width = clampPercent(percent) + '%';
  }

  function hideTask() {
    taskLine.hidden = true;
    taskTrack.hidden = true;
    taskBar.style.width = '0%';
    taskLine.textContent = '';
    taskLine.removeAttribute('title');
  }

  function onSyncProgress(payload) {
    const { stage, percent, message } = payload ?? {};
    const msg = textOf(message);
    set(msg !== '' ? msg : textOf(stage));
    if (isNumber(percent)) setProgress(percent);
    spinner.hidden = !(stage !== 'done' && (!isNumber(percent) || percent < 100));
  }

  function onTaskProgress(payload) {
    const { percent, message } = payload ?? {};
    if (isNumber(percent) && percent < 0) {
      hideTask();
      return;
    }
    taskLine.hidden = false;
    taskTrack.hidden = false;
    taskBar.style.width = clampPercent(percent) + '%';
    taskLine.textContent = textOf(message);
  }

  // Work that ended half-way leaves nothing that looks busy behind it.
  function endBusy() {
    spinner.hidden = true;
    setProgress(0);
    hideTask();
  }

  return { set, setProgress, onSyncProgress, onTaskProgress, endBusy };
}
