// The pages' only way to the host. The host puts `window.__OMRA__` into every
// page before any page script runs; nothing else in the pages may touch it, so
// the bridge can change without touching page code.

function bridge() {
  const b = window.__OMRA__;
  if (!b || typeof b.invoke !== 'function' || typeof b.listen !== 'function') {
    throw 'host bridge missing';
  }
  return b;
}

// Resolves with the command's JSON result; rejects with the host's error text.
export function invoke(cmd, args = {}) {
  try {
    return Promise.resolve(bridge().invoke(cmd, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// Resolves with the `unlisten()` function of the new listener.
export function listen(event, handler) {
  try {
    return Promise.resolve(bridge().listen(event, handler));
  } catch (e) {
    return Promise.reject(e);
  }
}

export function getVersion() {
  return invoke('plugin:app|version');
}

// The same check the host's opener applies; checking here first keeps a bad
// address from ever reaching the host.
const OPENABLE_ADDRESS = /^((mailto:\w+)|(tel:\w+)|(https?:\/\/\w+)).+/;

export function openLink(path) {
  if (typeof path !== 'string' || !OPENABLE_ADDRESS.test(path)) {
    return Promise.reject('refused to open address: ' + String(path));
  }
  return invoke('plugin:shell|open', { path });
}

// Links meant for a new window go to the system's browser instead: the web
// view itself never leaves the launcher's own pages.
const EXTERNAL_PREFIXES = ['http://', 'https://', 'mailto:', 'tel:'];

document.addEventListener('click', (ev) => {
  const start = ev.target instanceof Element ? ev.target : null;
  const link = start ? start.closest('a') : null;
  if (!link) return;
  const address = link.getAttribute('href') || '';
  if (address === '' || link.target !== '_blank') return;
  if (!EXTERNAL_PREFIXES.some((p) => address.startsWith(p))) return;
  ev.preventDefault();
  openLink(address).catch((e) => console.error('open link failed', e));
});
