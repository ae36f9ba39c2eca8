// Writes that leave the page alone when nothing changes: an answer that repeats what the
// page already shows (the start-up's answers repeat its first state) then costs no layout and
// no repaint, which under an open dialog means no second pass of the blur over the page.

export function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}
