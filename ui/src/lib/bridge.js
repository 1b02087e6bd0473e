// The page's only way to the back end. Two transports, picked by what the web
// view offers: the system web view of Windows (window.chrome.webview), else the
// script message handler "ruvo" that the Linux shell registers on the web
// view's content manager with a reply.
//
// Messages the page posts (window.webkit.messageHandlers.ruvo.postMessage):
//   {kind: "invoke",   name: <command>, args: <object>}
//   {kind: "listen",   event: <event name>}
//   {kind: "unlisten", event: <event name>}
// Each postMessage returns a Promise that settles with the shell's reply:
//   {ok: <value>}   the command's result (already a JS value; a JSON text is
//                   parsed as well), or for listen/unlisten any value;
//   {err: <text>}   the command's error text.
// A reply of another shape counts as a failure of the bridge.
//
// Events: the shell delivers an event by evaluating
//   window.__ruvo_emit(<event name>, <payload>)
// with the payload written as a JSON literal. The page tells the shell which
// events it wants with "listen" (once per event name, on the first handler)
// and "unlisten" (when the last handler of that name goes away).
//
// On Windows postMessage has no reply: each message carries an "id" (a whole
// number, new per message) and the host answers with a message event whose
// data is {id, ok} or {id, err}, read by the same rules. Events arrive there
// as message events with data {event, payload}.

export const EMIT_HOOK = '__ruvo_emit';
export const NO_BRIDGE = 'bridge unavailable: the page is not running inside the launcher window';

const handlers = new Map();

// Calls waiting for their answer on the Windows transport, by id.
const pending = new Map();
let lastId = 0;
let hearing = null;

function onHostMessage(event) {
  const data = event?.data;
  if (!data || typeof data !== 'object') return;
  if (typeof data.event === 'string' && !('id' in data)) {
    emit(data.event, data.payload);
    return;
  }
  const call = pending.get(data.id);
  if (!call) return;
  pending.delete(data.id);
  call(data);
}

function webviewChannel(wv) {
  if (hearing !== wv) {
    wv.addEventListener('message', onHostMessage);
    hearing = wv;
  }
  return {
    postMessage(message) {
      const id = ++lastId;
      return new Promise((resolve) => {
        pending.set(id, resolve);
        try {
          wv.postMessage({ id, ...message });
        } catch (e) {
          pending.delete(id);
          throw e;
        }
      });
    },
  };
}

function channel() {
  const wv = globalThis.window?.chrome?.webview;
  if (wv && typeof wv.postMessage === 'function' && typeof wv.addEventListener === 'function') {
    return webviewChannel(wv);
  }
  const h = globalThis.window?.webkit?.messageHandlers?.ruvo;
  return h && typeof h.postMessage === 'function' ? h : null;
}

export function available() {
  return channel() !== null;
}

async function post(message) {
  const ch = channel();
  if (!ch) throw NO_BRIDGE;
  let reply;
  try {
    reply = await ch.postMessage(message);
  } catch (e) {
    throw typeof e === 'string' ? e : String(e?.message ?? e);
  }
  if (typeof reply === 'string') {
    try {
      reply = JSON.parse(reply);
    } catch {
      throw `bridge: unreadable reply to ${message.name ?? message.kind}`;
    }
  }
  if (reply && typeof reply === 'object') {
    if ('err' in reply) throw typeof reply.err === 'string' ? reply.err : String(reply.err);
    if ('ok' in reply) return reply.ok;
  }
  throw `bridge: malformed reply to ${message.name ?? message.kind}`;
}

// Calls one back-end command. Resolves with its result, rejects with a text.
export function invoke(name, args = {}) {
  return post({ kind: 'invoke', name, args });
}

function emit(event, payload) {
  const set = handlers.get(event);
  if (!set) return;
  for (const fn of [...set]) {
    try {
      fn(payload);
    } catch (e) {
      console.warn(`handler of ${event} failed:`, e);
    }
  }
}

if (typeof window !== 'undefined' && !Object.hasOwn(window, EMIT_HOOK)) {
  Object.defineProperty(window, EMIT_HOOK, { value: emit, writable: false, configurable: false });
}

// Subscribes to one back-end event. Resolves with the function that ends the
// subscription once the shell has taken the subscription; rejects with a
// text when it could not.
export async function listen(event, handler) {
  let set = handlers.get(event);
  const first = !set;
  if (first) {
    set = new Set();
    handlers.set(event, set);
  }
  set.add(handler);
  if (first) {
    try {
      await post({ kind: 'listen', event });
    } catch (e) {
      set.delete(handler);
      if (set.size === 0 && handlers.get(event) === set) handlers.delete(event);
      throw e;
    }
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    set.delete(handler);
    if (set.size === 0 && handlers.get(event) === set) {
      handlers.delete(event);
      post({ kind: 'unlisten', event }).catch(() => {});
    }
  };
}
