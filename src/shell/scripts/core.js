// The shell's global script interface, injected at document start into the pages of the window
// "main": window.__QUORVEL__.core.invoke(command, args) sends one named command over the IPC bridge
// and settles with the command's reply, or rejects with an Error whose message is the command's
// error message, exactly, and whose `kind` names what the error means where the page acts on it
// (null elsewhere).
(() => {
  'use strict';
  if (window.__QUORVEL__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers.quorvelIpc;
  if (!bridge) return;

  // The shell writes a fresh key for each page load here and takes only messages that carry it:
  // any frame of the page can post to the bridge, but only this closure knows the key. What builds
  // the message is taken now, before any other script of the page could replace it, and the
  // message has no prototype whose toJSON could read it.
  const key = '@QUORVEL_BRIDGE_KEY@';
  const post = bridge.postMessage.bind(bridge);
  const stringify = JSON.stringify;
  const Failure = Error;
  const own = (object, name) => Object.prototype.hasOwnProperty.call(object, name);

  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);

  async function invoke(command, args = {}) {
    let message;
    if (isBytes(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = stringify({ __proto__: null, key, cmd: String(command), bytes: Array.from(view) });
    } else {
      message = stringify({ __proto__: null, key, cmd: String(command), payload: args === undefined ? {} : args });
    }
    const envelope = JSON.parse(await post(message));
    if (own(envelope, 'ok')) return envelope.ok;
    const failure = new Failure(envelope.err);
    // Every refusal has a kind, null where the page need not act on it.
    failure.kind = own(envelope, 'kind') ? envelope.kind : null;
    throw failure;
  }

  Object.defineProperty(window, '__QUORVEL__', {
    value: Object.freeze({ core: Object.freeze({ invoke }) }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
