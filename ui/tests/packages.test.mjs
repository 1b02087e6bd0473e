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
