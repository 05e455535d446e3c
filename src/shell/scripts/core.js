// The shell's global script interface, injected at document start into the pages of the window
// "main": window.__QUORVEL__.core.invoke(command, args) sends one named command over the IPC bridge
// and settles with the command's reply, or rejects with its error message.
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
    if (Object.prototype.hasOwnProperty.call(envelope, 'ok')) return envelope.ok;
    throw envelope.err;
  }

  Object.defineProperty(window, '__QUORVEL__', {
    value: Object.freeze({ core: Object.freeze({ invoke }) }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
