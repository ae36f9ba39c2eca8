// Text helpers shared by the launcher page's parts. Pure: no page, no host.

// Everything that comes from the host or a server goes into the page as text,
// never as markup; this turns any value into that text.
export function textOf(value) {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return '';
  return String(value);
}

// Host errors arrive as texts; anything else is shown as its JSON form.
export function errorText(e) {
  if (typeof e === 'string') return e;
  try {
    const json = JSON.stringify(e);
    return json === undefined ? String(e) : json;
  } catch {
    return String(e);
  }
}

export function isNumber(v) {
  return typeof v === 'number' && !Number.isNaN(v);
}

export function clampPercent(v) {
  return isNumber(v) ? Math.min(100, Math.max(0, v)) : 0;
}

// The header's figures: one entry per server in the host's order.
export function onlineFiguresText(servers) {
  return servers
    .map((s) => {
      const up = Boolean(s?.up);
      return (up ? '🟢' : '🔴') + ' ' + textOf(s?.name) + ': ' + (up ? textOf(s?.online) : 'офлайн');
    })
    .join('   ·   ');
}

function megabytes(bytes) {
  return (bytes / 1_000_000).toFixed(1);
}

export function updateProgressText(latestVersion, downloaded, total) {
  const got = isNumber(downloaded) ? downloaded : 0;
  const known = isNumber(total) && total > 0;
  const percent = known ? ' (' + Math.min(100, Math.round((got / total) * 100)) + '%)' : '';
  return (
    'Скачиваю v' +
    textOf(latestVersion) +
    ': ' +
    megabytes(got) +
    ' / ' +
    (known ? megabytes(total) : '?') +
    ' МБ' +
    percent
  );
}

// The host lists releases oldest first; the newest matters most to the reader.
export function changelogLines(changelog) {
  if (!Array.isArray(changelog)) return [];
  return [...changelog].reverse().map((entry) => {
    const notes = textOf(entry?.notes);
    return 'v' + textOf(entry?.version) + ': ' + (notes !== '' ? notes : '(без заметок)');
  });
}

export function gameExitText(code) {
  return code === 0 ? 'Игра закрыта.' : 'Игра закрыта (exit ' + errorText(code ?? null) + ').';
}
