// Writes that leave the page alone when nothing changes: an answer that repeats what the
// page already shows (a profile refresh, a repeated answer of a poll) then costs no layout
// and no repaint, which under an open dialog means no second pass of the blur over the page.

export function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// Resolves once what the page has changed so far is on screen: when the second frame from
// now begins, the first one has been painted.
export function afterPaint() {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
}
