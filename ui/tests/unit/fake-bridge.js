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
