// The shell's global script interface, injected at document start into the pages of the window
// "main": window.__QUORVEL__.core.invoke(command, args) sends one named command over the IPC bridge
// and settles with the command's reply, or rejects with its error message.
(() => {
  'use strict';
  if (window.__QUORVEL__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers.quorvelIpc;
  if (!bridge) return;

  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);

  async function invoke(command, args = {}) {
    let message;
    if (isBytes(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = JSON.stringify({ cmd: String(command), bytes: Array.from(view) });
    } else {
      message = JSON.stringify({ cmd: String(command), payload: args === undefined ? {} : args });
    }
    const envelope = JSON.parse(await bridge.postMessage(message));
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
