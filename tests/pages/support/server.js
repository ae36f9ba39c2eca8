// Serves the prepared pages on 127.0.0.1 the way the launcher's window host
// does: exact bytes, a content type by extension, and on HTML answers the
// content security policy with the hashes of the page scripts.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = path.resolve(here, '../../../web');

export const SETTINGS = {
  siteHost: 'play.omra.test',
  contactHandle: '@omra_test',
  contactUrl: 'https://contact.example/omra_test',
  devAllowlist: ['devtester', 'Tester2'],
};

export const BASE_POLICY =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'";

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

// The pages go through the same preparation step as the embedded ones.
export function preparePages() {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'omra-pages-'));
  execFileSync(
    'cmake',
    [
      `-DOMRA_PAGES_OUT=${out}`,
      `-DOMRA_SITE_HOST=${SETTINGS.siteHost}`,
      `-DOMRA_CONTACT_HANDLE=${SETTINGS.contactHandle}`,
      `-DOMRA_CONTACT_URL=${SETTINGS.contactUrl}`,
      `-DOMRA_DEV_CHANNEL_ALLOWLIST=${SETTINGS.devAllowlist.join(',')}`,
      '-P',
      path.join(WEB_DIR, 'pages.cmake'),
    ],
    { stdio: 'pipe' },
  );
  return out;
}

function listFiles(root) {
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else files.push('/' + path.relative(root, full).split(path.sep).join('/'));
    }
  };
  walk(root);
  return files.sort();
}

export function pagePolicy(root) {
  const hashes = listFiles(root)
    .filter((p) => p.endsWith('.js'))
    .map((p) => {
      const digest = createHash('sha256')
        .update(fs.readFileSync(path.join(root, p)))
        .digest('base64');
      return `'sha256-${digest}'`;
    });
  return [BASE_POLICY, ...hashes].join(' ');
}

export async function startServer() {
  const root = preparePages();
  const files = new Set(listFiles(root));
  const policy = pagePolicy(root);
  const server = http.createServer((req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const name = pathname === '/' ? '/index.html' : pathname;
    if (!files.has(name)) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const ext = path.extname(name);
    const headers = { 'Content-Type': CONTENT_TYPES[ext] ?? 'application/octet-stream' };
    if (ext === '.html') headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers);
    res.end(fs.readFileSync(path.join(root, name)));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    root,
    policy,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
        fs.rmSync(root, { recursive: true, force: true });
      }),
  };
}
