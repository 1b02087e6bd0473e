// The bridge's Windows transport in Chromium, against a stand-in of the system web view's
// window.chrome.webview: postMessage without a reply, answers and events as message events.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { root, startBrowser } from './harness.mjs';

const source = readFileSync(path.join(root, 'src/lib/bridge.js'), 'utf8');
let browser;
let page;

// Runs before the bridge: a web view stand-in that records what the page posts and lets the
// test answer through the same message events the host's PostWebMessageAsJson raises.
function stubWebview() {
  const target = new EventTarget();
  const posted = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) {
      if (window.__postThrows) throw new Error(window.__postThrows);
      posted.push(JSON.parse(JSON.stringify(message)));
    },
    addEventListener: (type, fn) => target.addEventListener(type, fn),
    removeEventListener: (type, fn) => target.removeEventListener(type, fn),
  };
  window.__posted = posted;
  window.__host = (data) => target.dispatchEvent(new MessageEvent('message', { data }));
  // A WebKit handler as well: the web view's own transport must win.
  window.webkit = { messageHandlers: { ruvo: { postMessage: () => Promise.resolve({ err: 'wrong transport' }) } } };
}

before(async () => {
  browser = await startBrowser();
  page = await browser.newPage();
  await page.addInitScript(stubWebview);
  await page.goto('about:blank');
  await page.addScriptTag({
    type: 'module',
    content: `${source}\nwindow.__bridge = { invoke, listen, available, EMIT_HOOK }; window.__ready = true;`,
  });
  await page.waitForFunction(() => window.__ready === true);
});

after(async () => {
  await browser?.close();
});

// Starts a call in the page and returns the message it posted.
async function start(name, args) {
  return page.evaluate(([n, a]) => {
    window.__result = undefined;
    const before = window.__posted.length;
    window.__bridge.invoke(n, a).then(
      (value) => { window.__result = { value }; },
      (error) => { window.__result = { error, type: typeof error }; });
    return window.__posted[before];
  }, [name, args]);
}

async function result() {
  await page.waitForFunction(() => window.__result !== undefined);
  return page.evaluate(() => window.__result);
}

test('calls carry a fresh id and settle by the answer with that id', async (t) => {
  assert.equal(await page.evaluate(() => window.__bridge.available()), true);
  const cases = [
    ['result', { ok: { gta_dir: 'C:\\GTA' } }, { value: { gta_dir: 'C:\\GTA' } }],
    ['null result', { ok: null }, { value: null }],
    ['error text', { err: 'GTA 폴더를 먼저 고르세요.' }, { error: 'GTA 폴더를 먼저 고르세요.', type: 'string' }],
    ['error value', { err: 42 }, { error: '42', type: 'string' }],
    ['neither', { other: 1 }, { error: 'bridge: malformed reply to get_state', type: 'string' }],
  ];
  const ids = new Set();
  for (const [name, answer, want] of cases) {
    await t.test(name, async () => {
      const sent = await start('get_state', { full: true });
      assert.equal(typeof sent.id, 'number');
      assert.ok(!ids.has(sent.id), 'every call has an id of its own');
      ids.add(sent.id);
      assert.deepEqual(sent, { id: sent.id, kind: 'invoke', name: 'get_state', args: { full: true } });
      // Answers to other ids, and messages that are neither answers nor events, change nothing.
      await page.evaluate((id) => {
        window.__host({ id: id + 1000, ok: 'not yours' });
        window.__host('plain text');
        window.__host(null);
      }, sent.id);
      assert.equal(await page.evaluate(() => window.__result), undefined);
      await page.evaluate(([id, a]) => window.__host({ id, ...a }), [sent.id, answer]);
      assert.deepEqual(await result(), want);
      // A second answer to the same id is ignored.
      await page.evaluate((id) => window.__host({ id, ok: 'again' }), sent.id);
    });
  }
});

test('answers may come in any order', async () => {
  const [a, b] = await page.evaluate(() => {
    const got = {};
    window.__order = got;
    const n = window.__posted.length;
    window.__bridge.invoke('get_news').then((v) => { got.news = v; });
    window.__bridge.invoke('server_status').then((v) => { got.status = v; });
    return [window.__posted[n], window.__posted[n + 1]];
  });
  await page.evaluate(([x, y]) => { window.__host({ id: y, ok: 'status' }); window.__host({ id: x, ok: 'news' }); },
    [a.id, b.id]);
  await page.waitForFunction(() => window.__order.news && window.__order.status);
  assert.deepEqual(await page.evaluate(() => window.__order), { news: 'news', status: 'status' });
});

test('a postMessage that throws rejects the call with a text', async () => {
  await page.evaluate(() => { window.__postThrows = 'web view gone'; });
  await start('get_news', {});
  assert.deepEqual(await result(), { error: 'web view gone', type: 'string' });
  await page.evaluate(() => { window.__postThrows = undefined; });
});

test('events reach the handlers of their name; listen and unlisten go to the host once', async () => {
  const listened = await page.evaluate(async () => {
    window.__got = { a: [], b: [] };
    const n = window.__posted.length;
    const pa = window.__bridge.listen('install://progress', (p) => window.__got.a.push(p));
    const msg = window.__posted[n];
    window.__host({ id: msg.id, ok: null });
    window.__offA = await pa;
    window.__offB = await window.__bridge.listen('install://progress', (p) => window.__got.b.push(p));
    return window.__posted.slice(n);
  });
  assert.equal(listened.length, 1, 'the second handler asks nothing');
  assert.deepEqual(listened[0], { id: listened[0].id, kind: 'listen', event: 'install://progress' });

  const got = await page.evaluate(() => {
    window.__host({ event: 'install://progress', payload: { done: 1 } });
    window.__host({ event: 'launch://waiting', payload: 3 });
    window.__offA();
    window.__host({ event: 'install://progress', payload: { done: 2 } });
    const n = window.__posted.length;
    window.__offB();
    window.__host({ event: 'install://progress', payload: { done: 3 } });
    return { got: window.__got, after: window.__posted.slice(n) };
  });
  assert.deepEqual(got.got, { a: [{ done: 1 }], b: [{ done: 1 }, { done: 2 }] });
  assert.equal(got.after.length, 1);
  assert.deepEqual(got.after[0], { id: got.after[0].id, kind: 'unlisten', event: 'install://progress' });
});

test('a refused subscription rejects and keeps no handler', async () => {
  const out = await page.evaluate(async () => {
    const got = [];
    const n = window.__posted.length;
    const p = window.__bridge.listen('updater://error', (x) => got.push(x));
    window.__host({ id: window.__posted[n].id, err: 'unknown event' });
    let error;
    try { await p; } catch (e) { error = e; }
    window.__host({ event: 'updater://error', payload: 'x' });
    return { error, got };
  });
  assert.deepEqual(out, { error: 'unknown event', got: [] });
});
