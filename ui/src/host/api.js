// The page's only way to the native side. Both hosts (the desktop window and the
// loopback test host) define window.__QUILLERY__ before any page script runs; the
// page never needs to know which one it is talking to.

function bridge() {
  const b = globalThis.__QUILLERY__;
  if (!b || typeof b.invoke !== 'function' || typeof b.listen !== 'function') {
    throw new Error('The page is not connected to its host');
  }
  return b;
}

// Calls a back-end command. Resolves with its answer, rejects with its error text.
// A missing bridge becomes a rejection too, so every caller handles one kind of failure.
export async function invoke(cmd, args = {}) {
  return bridge().invoke(cmd, args);
}

// What the back end told the page before it started (the home folder, the maker's web
// site); empty without a host.
export function pageInfo() {
  return globalThis.__QUILLERY__?.info ?? {};
}

// Calls a plugin command ("plugin:<plugin>|<command>"); the host checks its permission.
export function invokePlugin(plugin, command, args = {}) {
  return invoke(`plugin:${plugin}|${command}`, args);
}

// Subscribes to a host event; resolves with a function that ends the subscription.
// The handler is called with {event, payload} for each event.
export async function listen(event, handler) {
  return bridge().listen(event, handler);
}
