// The page-side bridge against a stand-in of the shell's message handler.
import assert from 'node:assert/strict';
import { test } from 'node:test';

const sent = [];
let reply = () => ({ ok: null });
globalThis.window = {
  webkit: {
    messageHandlers: {
      ruvo: {
        postMessage(msg) {
          sent.push(structuredClone(msg));
          return Promise.resolve().then(() => reply(msg));
        },
      },
    },
  },
};
const bridge = await import('../src/lib/bridge.js');

test('invoke sends the command and settles with the reply', async (t) => {
  const cases = [
    ['object ok', { ok: { gta_dir: 'C:\\GTA' } }, { value: { gta_dir: 'C:\\GTA' } }],
    ['null ok', { ok: null }, { value: null }],
    ['JSON text', '{"ok":[1,2]}', { value: [1, 2] }],
    ['error text', { err: 'GTA 폴더를 먼저 고르세요.' }, { error: 'GTA 폴더를 먼저 고르세요.' }],
    ['error value', { err: 42 }, { error: '42' }],
    ['no ok nor err', { other: 1 }, { error: /malformed reply to get_state/ }],
    ['unreadable text', 'nope', { error: /unreadable reply to get_state/ }],
    ['undefined', undefined, { error: /malformed reply/ }],
  ];
  for (const [name, answer, want] of cases) {
    await t.test(name, async () => {
      sent.length = 0;
      reply = () => answer;
      const p = bridge.invoke('get_state', { full: true });
      if ('value' in want) assert.deepEqual(await p, want.value);
      else await assert.rejects(p, (e) => {
        assert.equal(typeof e, 'string');
        if (want.error instanceof RegExp) assert.match(e, want.error);
        else assert.equal(e, want.error);
        return true;
      });
      assert.deepEqual(sent, [{ kind: 'invoke', name: 'get_state', args: { full: true } }]);
    });
  }
});

test('a thrown postMessage becomes a text rejection', async () => {
  const saved = window.webkit.messageHandlers.ruvo.postMessage;
  window.webkit.messageHandlers.ruvo.postMessage = () => Promise.reject(new Error('handler gone'));
  try {
    await assert.rejects(bridge.invoke('get_news'), (e) => e === 'handler gone');
  } finally {
    window.webkit.messageHandlers.ruvo.postMessage = saved;
  }
});

test('listen subscribes once per event, delivers emits and unsubscribes with the last handler', async () => {
  sent.length = 0;
  reply = () => ({ ok: null });
  const a = [];
  const b = [];
  const offA = await bridge.listen('install://progress', (p) => a.push(p));
  const offB = await bridge.listen('install://progress', (p) => b.push(p));
  assert.deepEqual(sent, [{ kind: 'listen', event: 'install://progress' }]);

  window[bridge.EMIT_HOOK]('install://progress', { done: 1 });
  window[bridge.EMIT_HOOK]('launch://waiting', 3);
  assert.deepEqual(a, [{ done: 1 }]);
  assert.deepEqual(b, [{ done: 1 }]);

  offA();
  offA();
  window[bridge.EMIT_HOOK]('install://progress', { done: 2 });
  assert.deepEqual(a, [{ done: 1 }]);
  assert.deepEqual(b, [{ done: 1 }, { done: 2 }]);
  assert.equal(sent.length, 1);

  offB();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(sent.at(-1), { kind: 'unlisten', event: 'install://progress' });
  window[bridge.EMIT_HOOK]('install://progress', { done: 3 });
  assert.equal(b.length, 2);
});

test('a refused subscription rejects and leaves no handler behind', async () => {
  sent.length = 0;
  reply = (m) => (m.kind === 'listen' ? { err: 'unknown event' } : { ok: null });
  const got = [];
  await assert.rejects(bridge.listen('updater://error', (p) => got.push(p)), (e) => e === 'unknown event');
  window[bridge.EMIT_HOOK]('updater://error', 'x');
  assert.deepEqual(got, []);
  reply = () => ({ ok: null });
  const off = await bridge.listen('updater://error', (p) => got.push(p));
  assert.equal(sent.filter((m) => m.kind === 'listen').length, 2, 'second listen must ask the shell again');
  window[bridge.EMIT_HOOK]('updater://error', 'y');
  assert.deepEqual(got, ['y']);
  off();
});

test('the emit hook cannot be replaced by page code', () => {
  const hook = window[bridge.EMIT_HOOK];
  assert.throws(() => {
    'use strict';
    Object.defineProperty(window, bridge.EMIT_HOOK, { value: () => {} });
  });
  assert.equal(window[bridge.EMIT_HOOK], hook);
});

test('without the shell every call rejects with a clear text', async () => {
  const saved = window.webkit;
  delete window.webkit;
  try {
    assert.equal(bridge.available(), false);
    await assert.rejects(bridge.invoke('get_state'), (e) => e === bridge.NO_BRIDGE);
    await assert.rejects(bridge.listen('launch://laa', () => {}), (e) => e === bridge.NO_BRIDGE);
  } finally {
    window.webkit = saved;
  }
});
