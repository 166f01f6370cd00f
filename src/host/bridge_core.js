// window.__QUILLERY__ for every host: `call(message)` carries {cmd, args} to the back end
// and resolves with its {ok} or {err}; the returned dispatch(event, payload) hands events
// from the back end to the page's listeners. `info` holds what the back end tells the page
// before any of its scripts runs (App::page_info).
const __quilleryBridge = (call) => {
  const handlers = new Map(); // event -> Map(id -> handler)
  let nextId = 1;
  async function invoke(cmd, args) {
    const body = await call({ cmd, args: args === undefined ? {} : args });
    if ('ok' in body) return body.ok;
    throw body.err;
  }
  async function listen(event, handler) {
    // In place before the back end hears of it: an event it held for a listener comes at once.
    if (!handlers.has(event)) handlers.set(event, new Map());
    const id = nextId++;
    handlers.get(event).set(id, handler);
    try {
      await invoke('plugin:event|listen', { event });
    } catch (e) {
      handlers.get(event).delete(id);
      throw e;
    }
    return async () => {
      const map = handlers.get(event);
      if (map && map.delete(id)) await invoke('plugin:event|unlisten', { event }).catch(() => {});
    };
  }
  function dispatch(event, payload) {
    const map = handlers.get(event);
    if (!map) return;
    for (const h of [...map.values()]) {
      try { h({ event, payload }); } catch (e) { console.error(e); }
    }
  }
  const pageInfo = Object.freeze({ ...(info || {}) });
  Object.defineProperty(window, '__QUILLERY__', { value: Object.freeze({ invoke, listen, info: pageInfo }) });
  return dispatch;
};
