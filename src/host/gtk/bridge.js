// The desktop transport: calls through the script message handler, whose promise answers
// with the reply's JSON text; events come in through __QUILLERY_DISPATCH__, which the host calls.
(() => {
  if (window.__QUILLERY__) return;
  const channel = window.webkit.messageHandlers.quillery;
  const dispatch = __quilleryBridge(async (message) => JSON.parse(await channel.postMessage(JSON.stringify(message))));
  Object.defineProperty(window, '__QUILLERY_DISPATCH__', { value: dispatch });

  // The window hands keys to the page one at a time and may let a click go ahead of them. It
  // counts the keys it handed on since this document began; `delivered()` resolves once the
  // page has had as many, so what a click does comes after every key typed before it.
  const counter = window.webkit.messageHandlers.quilleryKeys;
  let received = 0;
  let waiting = [];
  const settle = (count) => {
    waiting = waiting.filter((w) => (count >= w.count ? (w.resolve(), false) : true));
  };
  window.addEventListener(
    'keydown',
    (event) => {
      if (!event.isTrusted) return;
      received++;
      // A key's text goes into the page after its key-down listeners have run, and what waits
      // on a promise settled in here would go on before that: the wait ends in a task of its own.
      const count = received;
      setTimeout(() => settle(count), 0);
    },
    true,
  );
  // A key the window handed on that never became a key-down here (taken by an input method)
  // is given up after a while, and counted as come, so it costs one wait only.
  const GIVE_UP_MS = 10000;
  async function delivered() {
    const count = Number(await counter.postMessage(''));
    if (!(received < count)) return;
    await new Promise((resolve) => {
      const entry = { count, resolve };
      waiting.push(entry);
      setTimeout(() => {
        if (!waiting.includes(entry)) return;
        waiting = waiting.filter((w) => w !== entry);
        received = Math.max(received, count);
        resolve();
      }, GIVE_UP_MS);
    });
  }
  Object.defineProperty(window, '__QUILLERY_KEYS__', { value: Object.freeze({ delivered }) });
})();
