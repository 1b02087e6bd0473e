// The page project's own packaging: what `npm ci` in scripts/setup decides about its
// dependencies is written down, so set-up prints no warning that nobody means.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { root } from './harness.mjs';

// npm blocks dependencies' install scripts unless package.json's allowScripts names them,
// and warns at every install about those it does not name. (esbuild's postinstall only
// checks its binary, which comes as a package of its own: it is denied.)
test('every dependency\'s install script is approved or denied in package.json', (t) => {
  const r = spawnSync('npm', ['install-scripts', 'ls', '--json'], { cwd: root, encoding: 'utf8' });
  if (r.status !== 0 && /Unknown command/i.test(r.stdout + r.stderr)) {
    t.skip(`this npm has no install-script approvals: ${r.stderr.trim().split('\n')[0]}`);
    return;
  }
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout).allowScripts, []);
});

// What a build makes goes to the build's own folders: a file written into the checkout
// (the fonts did, into src/fonts) changes the source globs of the CMake build, which then
// configures again on every run. The page is built here as the CMake build builds it,
// into a folder of its own, and no file of ui/ outside node_modules may be new or changed.
test('building the page writes nothing into the source tree', async () => {
  const { mkdtemp, readdir, rm, stat } = await import('node:fs/promises');
  const { tmpdir } = await import('node:os');
  const path = await import('node:path');
  const skip = new Set(['node_modules', 'test-results', 'dist']);
  const files = async (dir, out = new Map()) => {
    for (const e of await readdir(dir, { withFileTypes: true })) {
      if (skip.has(e.name) && dir === root) continue;
      const p = path.join(dir, e.name);
      if (e.isDirectory()) await files(p, out);
      else out.set(path.relative(root, p), (await stat(p)).mtimeMs);
    }
    return out;
  };
  const out = await mkdtemp(path.join(tmpdir(), 'ruvo-page-'));
  try {
    const before = await files(root);
    const r = spawnSync('npm', ['run', 'build', '--silent', '--', '--outDir', out, '--emptyOutDir', '--logLevel', 'warn'],
      { cwd: root, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stdout + r.stderr);
    const after = await files(root);
    const touched = [...after].filter(([f, t]) => before.get(f) !== t).map(([f]) => f);
    assert.deepEqual(touched.slice(0, 10), [], `${touched.length} files written into ${root}`);
  } finally {
    await rm(out, { recursive: true, force: true });
  }
});
