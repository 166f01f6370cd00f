import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const root = document.documentElement;
let initApp;

function installBridge(answers) {
  const bridge = {
    invoke: vi.fn(async (cmd) => {
      const a = answers[cmd];
      if (a instanceof Error) throw a.message;
      return a;
    }),
    listen: vi.fn(async () => () => {}),
  };
  window.__QUILLERY__ = bridge;
  return bridge;
}

beforeEach(async () => {
  // The start-up leaves timers behind (the open note's check, the settings' redraws): on a
  // clock of the test's own, which runs as time does, so that they go with the test's page.
  vi.useFakeTimers({ shouldAdvanceTime: true });
  // Importing the entry runs its start-up once; give it a host that answers nothing useful.
  installBridge({});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  ({ initApp } = await import('../../../src/app/main.js'));
  console.error.mockClear();
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__QUILLERY__;
  root.removeAttribute('data-theme');
  root.removeAttribute('style');
});

describe('initApp', () => {
  it('applies the stored theme, then the stored editor settings', async () => {
    const bridge = installBridge({
      get_theme: 'yellow-pad',
      get_editor_settings: { font_size: 17, font_family: 'serif' },
    });
    const events = [];
    const onChange = (e) => events.push(e.detail);
    window.addEventListener('editor-settings-changed', onChange);

    await initApp();

    window.removeEventListener('editor-settings-changed', onChange);
    expect(bridge.invoke.mock.calls.map((c) => c[0]).slice(0, 2)).toEqual(['get_theme', 'get_editor_settings']);
    expect(root.getAttribute('data-theme')).toBe('yellow-pad');
    expect(root.style.getPropertyValue('--base-font-size')).toBe('17px');
    // The first application is the start-up's own; the settings view applies them again later.
    expect(events[0]).toEqual({ font_size: 17, font_family: 'serif' });
    // Later steps meet a host that answers nothing useful; only the appearance is judged here.
    expect(console.error).not.toHaveBeenCalledWith('Init error:', expect.anything());
  });

  it('logs a failed step and stops there', async () => {
    const bridge = installBridge({ get_theme: new Error('disk on fire (os error 5)') });

    await initApp();

    expect(console.error).toHaveBeenCalledWith('Init error:', 'disk on fire (os error 5)');
    expect(bridge.invoke.mock.calls.map((c) => c[0])).toEqual(['get_theme']);
    expect(root.hasAttribute('data-theme')).toBe(false);
  });

  it('logs a failure of the editor settings after the theme is applied', async () => {
    installBridge({ get_theme: 'true-dark', get_editor_settings: new Error('stream did not contain valid UTF-8') });

    await initApp();

    expect(root.getAttribute('data-theme')).toBe('true-dark');
    expect(root.style.getPropertyValue('--base-font-size')).toBe('');
    expect(console.error).toHaveBeenCalledWith('Init error:', 'stream did not contain valid UTF-8');
  });
});
