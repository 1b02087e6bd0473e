// Test-only pieces for driving the built page: where the page comes from, the
// browser, and a scripted stand-in for the shell's command and event bridge.
// Nothing here is shipped with the page.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serveDist } from './serve.mjs';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// Where the tests keep their pictures: RUVO_TEST_RESULTS (CTest passes a folder in the build
// folder), else test-results/ for a run by hand.
export const results = process.env.RUVO_TEST_RESULTS || path.join(root, 'test-results');

// RUVO_PAGE_URL (the shell's own asset server), else RUVO_PAGE_DIST, else a
// fresh build of dist/, served under the page's policy.
export async function startPage() {
  if (process.env.RUVO_PAGE_URL) return { url: process.env.RUVO_PAGE_URL, close: async () => {} };
  let folder = process.env.RUVO_PAGE_DIST;
  if (!folder) {
    const r = spawnSync('npm', ['run', 'build', '--silent', '--', '--logLevel', 'warn'], { cwd: root, stdio: 'inherit' });
    assert.equal(r.status, 0, 'npm run build failed');
    folder = path.join(root, 'dist');
  }
  assert.ok(existsSync(path.join(folder, 'index.html')), `no index.html in ${folder}`);
  return serveDist(folder);
}

// The page is served from 127.0.0.1; the browser looks no name up at all (its own services
// asked for Google's update and autofill hosts despite the switches that turn them off).
export function startBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
  });
}

// Runs in the page before its own script. `script` maps a command name to its
// answer: {ok: value}, {err: text}, {hold: true} (pending until the test
// releases it), or a list of these taken one per call (the last one repeats).
// Every message is put through structuredClone, as the real message handler
// serialises it, so a reactive proxy in the arguments fails here as there.
export function scriptedBridge(script) {
  const b = { calls: [], listens: [], held: [], script: script ?? {} };
  b.next = (name) => {
    const s = b.script[name];
    if (Array.isArray(s)) return s.length > 1 ? s.shift() : s[0];
    return s;
  };
  b.release = (name, reply) => {
    const i = b.held.findIndex((h) => h.name === name);
    if (i < 0) return false;
    const [h] = b.held.splice(i, 1);
    h.resolve(reply);
    return true;
  };
  window.__bridge = b;
  window.webkit = {
    messageHandlers: {
      ruvo: {
        postMessage(msg) {
          const m = structuredClone(msg);
          if (m.kind !== 'invoke') {
            b.listens.push([m.kind, m.event]);
            return Promise.resolve({ ok: null });
          }
          b.calls.push({ name: m.name, args: m.args, at: Date.now() });
          const spec = b.next(m.name);
          if (spec === undefined) return Promise.resolve({ err: `unscripted ${m.name}` });
          if (spec.hold) return new Promise((resolve) => b.held.push({ name: m.name, args: m.args, resolve }));
          return Promise.resolve(spec);
        },
      },
    },
  };
}

// A page of the window's size with the scripted bridge and a paused fake
// clock; it reports console errors and page errors.
export async function openFlowPage(browser, url, script, { start = Date.UTC(2026, 0, 1, 12) } = {}) {
  const context = await browser.newContext({ viewport: { width: 960, height: 600 }, reducedMotion: 'reduce' });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  // Installed a minute early: the clock runs until pauseAt, and a loaded machine can take
  // more than a second between the two calls (pausing in the past is an error).
  await page.clock.install({ time: start - 60_000 });
  await page.clock.pauseAt(start + 1000);
  await page.addInitScript(scriptedBridge, script);
  await page.goto(url);
  return new FlowPage(context, page, problems);
}

export class FlowPage {
  constructor(context, page, problems) {
    this.context = context;
    this.page = page;
    this.problems = problems;
  }

  close() {
    return this.context.close();
  }

  calls(name) {
    return this.page.evaluate((n) => window.__bridge.calls.filter((c) => !n || c.name === n), name ?? null);
  }

  names() {
    return this.page.evaluate(() => window.__bridge.calls.map((c) => c.name));
  }

  count(name) {
    return this.page.evaluate((n) => window.__bridge.calls.filter((c) => c.name === n).length, name);
  }

  // Polls a predicate in the page from the test's side: the page's own timers
  // are the fake clock's, so the page cannot be asked to poll.
  async until(fn, arg, what = 'condition', timeout = 10000) {
    const end = Date.now() + timeout;
    for (;;) {
      const v = await this.page.evaluate(fn, arg);
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 15));
    }
  }

  // Waits until `name` has been called at least n times in all.
  waitCalls(name, n = 1) {
    return this.until(([nm, k]) => window.__bridge.calls.filter((c) => c.name === nm).length >= k, [name, n], `${n} x ${name}`);
  }

  waitHeld(name) {
    return this.until((nm) => window.__bridge.held.some((h) => h.name === nm), name, `held ${name}`);
  }

  // Waits until the selector matches (or, with `gone`, no longer matches).
  waitFor(sel, gone = false) {
    return this.until(([s, g]) => !document.querySelector(s) === g, [sel, gone], `${gone ? 'no ' : ''}${sel}`);
  }

  answer(name, spec) {
    return this.page.evaluate(([n, s]) => (window.__bridge.script[n] = s), [name, spec]);
  }

  async release(name, reply) {
    const done = await this.page.evaluate(([n, r]) => window.__bridge.release(n, r), [name, reply]);
    assert.ok(done, `no held call of ${name}`);
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__ruvo_emit(e, p), [event, payload]);
  }

  text(sel) {
    return this.page.locator(sel).first().textContent();
  }

  // The parts of the stage's blocks that can be seen (inside the stage's
  // scroll box) that lie under the subtitle line, at the current scroll
  // position and scrolled to the end; an empty list when nothing overlaps.
  subtitleOverlaps() {
    return this.page.evaluate(() => {
      const stage = document.querySelector('.stage');
      const sub = document.querySelector('.subtitle').getBoundingClientRect();
      const cut = (a, b) => ({
        left: Math.max(a.left, b.left), right: Math.min(a.right, b.right),
        top: Math.max(a.top, b.top), bottom: Math.min(a.bottom, b.bottom),
      });
      const empty = (r) => r.right - r.left <= 0 || r.bottom - r.top <= 0;
      const under = (where) => {
        const box = stage.getBoundingClientRect();
        return [...stage.children].flatMap((el) => {
          const seen = cut(el.getBoundingClientRect(), box);
          if (empty(seen) || empty(cut(seen, sub))) return [];
          return [`${where}: .${el.className.split(' ').join('.')} ${Math.round(seen.top)}..${Math.round(seen.bottom)} under the subtitle at ${Math.round(sub.top)}..${Math.round(sub.bottom)}`];
        });
      };
      const was = stage.scrollTop;
      const found = under('top');
      stage.scrollTop = stage.scrollHeight;
      found.push(...under('end'));
      stage.scrollTop = was;
      return found;
    });
  }

  // Lets the page's pending promise work run without moving the clock: a few
  // real tasks (message ports are not faked by the clock).
  settle(rounds = 3) {
    return this.page.evaluate(async (n) => {
      for (let i = 0; i < n; i++) {
        await new Promise((r) => {
          const c = new MessageChannel();
          c.port1.onmessage = () => r();
          c.port2.postMessage(0);
        });
      }
    }, rounds);
  }
}
