import { vi } from 'vitest';

// Stands in for the host's bridge: each command answers from `handlers` (a value, or a
// function of the arguments); answers the list of [command, arguments] calls made.
export function fakeBridge(handlers) {
  const calls = [];
  window.__QUILLERY__ = {
    invoke: vi.fn(async (cmd, args) => {
      calls.push([cmd, args]);
      const h = handlers[cmd];
      return typeof h === 'function' ? h(args) : h;
    }),
    listen: vi.fn(async () => () => {}),
  };
  return calls;
}

// Retries `check` until it passes: for what the page does on its own after an await it does
// not hand out (a plugin loaded on demand, a chain of calls). Generous, for loaded machines.
export const eventually = (check) => vi.waitFor(check, { timeout: 60_000, interval: 20 });
