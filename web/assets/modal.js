// While a dialog (class `modal`) is shown, it alone takes the keyboard: the page
// behind it and any dialog beneath it are inert, focus moves into it, and Tab
// cycles within it. The dialogs are shown and hidden through their hidden
// attribute only, so watching that attribute covers every way they open.

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((e) => !e.closest('[hidden]') && e.getClientRects().length > 0);
}

export function init() {
  const app = document.getElementById('app');
  const modals = [...document.querySelectorAll('.modal')];
  let top = null;

  function sync() {
    // The last shown dialog in document order is drawn on top.
    const shown = modals.filter((m) => !m.hidden);
    const next = shown.length > 0 ? shown[shown.length - 1] : null;
    app.inert = next !== null;
    for (const m of modals) m.inert = next !== null && m !== next;
    if (next === top) return;
    top = next;
    if (top !== null && !top.contains(document.activeElement)) {
      // A form's first field is where the player starts typing.
      const list = focusables(top);
      const first = list.find((e) => e.tagName === 'INPUT') ?? list[0];
      if (first) first.focus();
      else {
        // A dialog without controls still has to hold the focus.
        const card = top.querySelector('.modal-card') ?? top;
        card.tabIndex = -1;
        card.focus();
      }
    }
  }

  new MutationObserver(sync).observe(document.body, { subtree: true, attributeFilter: ['hidden'] });

  document.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Tab' || top === null) return;
    const list = focusables(top);
    if (list.length === 0) {
      ev.preventDefault();
      return;
    }
    const first = list[0];
    const last = list[list.length - 1];
    const inside = top.contains(document.activeElement);
    if (ev.shiftKey && (!inside || document.activeElement === first)) {
      ev.preventDefault();
      last.focus();
    } else if (!ev.shiftKey && (!inside || document.activeElement === last)) {
      ev.preventDefault();
      first.focus();
    }
  });

  sync();
}
