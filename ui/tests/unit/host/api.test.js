import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, invokePlugin, listen } from '../../../src/host/api.js';
import { loadUpdater, openExternal } from '../../../src/host/plugins.js';

function installBridge(answer = async () => null) {
  const bridge = { invoke: vi.fn(answer), listen: vi.fn(async () => () => {}) };
  window.__QUILLERY__ = bridge;
  return bridge;
}

afterEach(() => {
  delete window.__QUILLERY__;
});

describe('invoke', () => {
  it('passes the command and its arguments and resolves with the answer', async () => {
    const bridge = installBridge(async (cmd) => (cmd === 'get_theme' ? 'original' : null));
    await expect(invoke('get_theme')).resolves.toBe('original');
    expect(bridge.invoke).toHaveBeenCalledWith('get_theme', {});
    await invoke('read_note', { path: '/n/a.md' });
    expect(bridge.invoke).toHaveBeenLastCalledWith('read_note', { path: '/n/a.md' });
  });

  it('rejects with the error text of the back end unchanged', async () => {
    installBridge(async () => {
      throw 'Note not found';
    });
    await expect(invoke('read_note', { path: '/x' })).rejects.toBe('Note not found');
  });

  // Without a host the call must fail like any other call, not throw before a caller can catch.
  it.each([[undefined], [{}], [{ invoke: () => {} }]])('rejects when the bridge is %j', async (b) => {
    if (b !== undefined) window.__QUILLERY__ = b;
    const call = invoke('get_theme');
    expect(call).toBeInstanceOf(Promise);
    await expect(call).rejects.toThrow('The page is not connected to its host');
  });

  it('names plugin commands the way the host checks them', async () => {
    const bridge = installBridge();
    await invokePlugin('dialog', 'open', { directory: true });
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:dialog|open', { directory: true });
  });
});

describe('listen', () => {
  it('resolves with the unlisten function of the host', async () => {
    const bridge = installBridge();
    const unlisten = () => {};
    bridge.listen.mockResolvedValue(unlisten);
    const handler = () => {};
    await expect(listen('open-file', handler)).resolves.toBe(unlisten);
    expect(bridge.listen).toHaveBeenCalledWith('open-file', handler);
  });
});

describe('on-demand plugin modules', () => {
  it('opens a link through the shell plugin', async () => {
    const bridge = installBridge();
    await openExternal('mailto:someone@example.org');
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:shell|open', { path: 'mailto:someone@example.org' });
  });

  it('checks for an update and installs it, with only the calls the back end offers', async () => {
    const found = { available: true, currentVersion: '2.4.0', version: '2.5.0', date: null, body: null };
    const bridge = installBridge(async (cmd) => (cmd === 'plugin:updater|check' ? found : null));
    const updater = await loadUpdater();
    expect(Object.keys(updater).sort()).toEqual(['check', 'downloadAndInstall']);
    const update = await updater.check();
    expect(update.version).toBe('2.5.0');
    await updater.downloadAndInstall();
    expect(bridge.invoke).toHaveBeenLastCalledWith('plugin:updater|download_and_install', {});
  });

  it('answers null when no update exists', async () => {
    installBridge(async () => undefined);
    const updater = await loadUpdater();
    await expect(updater.check()).resolves.toBeNull();
  });
});
