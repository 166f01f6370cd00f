// The test host's side of window.__QUILLERY__: the same interface the desktop host gives.
(() => {
  const token = new URLSearchParams(location.search).get('token') || '';
  const handlers = new Map(); // event -> Map(id -> handler)
  let nextId = 1;
  let source = null;
  function ensureStream() {
    if (source) return;
    source = new EventSource('/events?token=' + encodeURIComponent(token));
    source.onmessage = (m) => {
      let msg;
      try { msg = JSON.parse(m.data); } catch { return; }
      const map = handlers.get(msg.event);
      if (map) for (const h of [...map.values()]) { try { h({ event: msg.event, payload: msg.payload }); } catch (e) { console.error(e); } }
    };
  }
  async function invoke(cmd, args) {
    const res = await fetch('/ipc', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
      body: JSON.stringify({ cmd, args: args === undefined ? {} : args }),
    });
    const body = await res.json();
    if ('ok' in body) return body.ok;
    throw body.err;
  }
  async function listen(event, handler) {
    ensureStream();
    await invoke('plugin:event|listen', { event });
    if (!handlers.has(event)) handlers.set(event, new Map());
    const id = nextId++;
    handlers.get(event).set(id, handler);
    return async () => {
      const map = handlers.get(event);
      if (map && map.delete(id)) await invoke('plugin:event|unlisten', { event }).catch(() => {});
    };
  }
  ensureStream();
  Object.defineProperty(window, '__QUILLERY__', { value: Object.freeze({ invoke, listen }), writable: false });
})();
