// A small loopback server over dist/ that answers like the launcher's shell:
// exact paths, then the same fallbacks, and the page's content-security
// policy on every HTML answer.
import { createHash } from 'node:crypto';
import { readFile, readdir } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';

// The policy the shell is configured with; it adds script-src itself.
export const BASE_CSP = [
  "default-src 'self'",
  'connect-src ipc: http://ipc.localhost',
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data:",
  "font-src 'self'",
].join('; ');

export async function scriptHashes(dist) {
  const dir = path.join(dist, 'assets');
  const out = [];
  for (const name of (await readdir(dir)).sort()) {
    if (!name.endsWith('.js')) continue;
    const digest = createHash('sha256').update(await readFile(path.join(dir, name))).digest('base64');
    out.push(`'sha256-${digest}'`);
  }
  return out;
}

export function cspFor(hashes) {
  return `${BASE_CSP}; script-src 'self' ${hashes.join(' ')}`.trimEnd();
}

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.txt': 'text/plain',
};

export async function serveDist(dist) {
  const csp = cspFor(await scriptHashes(dist));
  const root = path.resolve(dist);
  const tryRead = async (p) => {
    const full = path.resolve(root, '.' + p);
    if (!full.startsWith(root + path.sep)) return null;
    try {
      return { body: await readFile(full), file: full };
    } catch {
      return null;
    }
  };
  const server = createServer(async (req, res) => {
    const p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let hit = null;
    for (const c of [p, `${p}.html`, `${p.replace(/\/$/, '')}/index.html`, '/index.html']) {
      hit = await tryRead(c);
      if (hit) break;
    }
    if (!hit) {
      res.writeHead(404).end();
      return;
    }
    const ext = path.extname(hit.file);
    const headers = { 'Content-Type': TYPES[ext] ?? 'application/octet-stream' };
    if (ext === '.html') headers['Content-Security-Policy'] = csp;
    res.writeHead(200, headers).end(hit.body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, csp, close: () => new Promise((r) => server.close(r)) };
}
