// The desktop transport: calls through the script message handler, whose promise answers
// with the reply's JSON text; events come in through __QUILLERY_DISPATCH__, which the host calls.
(() => {
  if (window.__QUILLERY__) return;
  const channel = window.webkit.messageHandlers.quillery;
  const dispatch = __quilleryBridge(async (message) => JSON.parse(await channel.postMessage(JSON.stringify(message))));
  Object.defineProperty(window, '__QUILLERY_DISPATCH__', { value: dispatch });
})();
