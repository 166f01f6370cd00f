import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { eventually } from '../fake-bridge.js';
import { renderAboutPanel, runEcosystemUpdate } from '../../../src/settings/about.js';

function bridge(handlers, info = {}) {
  const calls = [];
  window.__QUILLERY__ = {
    info,
    invoke: vi.fn(async (cmd, args) => {
      calls.push(cmd);
      const h = handlers[cmd];
      return typeof h === 'function' ? h(args) : h;
    }),
    listen: vi.fn(async () => () => {}),
  };
  return calls;
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

beforeEach(() => {
  document.body.innerHTML = '<div id="mnemora-status-content"></div><div id="about-update-section"></div><div id="place"></div>';
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__QUILLERY__;
});

const place = () => document.getElementById('place');
const FULL = { available: true, latest_version: '3.0.0', has_cli_update: true, cli_url: '/downloads/cli.tar.gz', cli_sha256: 'ab', has_tray_update: true, has_quillery_update: true };

describe('runEcosystemUpdate', () => {
  it('updates engine, tray, then installs the found application update and keeps its message', async () => {
    const calls = bridge({
      update_cli_binary: 'ok',
      signal_tray_update: null,
      'plugin:updater|check': { available: true, version: '3.0.0', currentVersion: '2.4.0' },
      'plugin:updater|download_and_install': null,
    });
    await runEcosystemUpdate(FULL, place());
    expect(calls).toEqual(['update_cli_binary', 'signal_tray_update', 'plugin:updater|check', 'plugin:updater|download_and_install']);
    // The back end's command takes no arguments: it fetches the manifest itself.
    expect(window.__QUILLERY__.invoke).toHaveBeenLastCalledWith('plugin:updater|download_and_install', {});
    expect(place().textContent).toBe('Updating Quillery... (app will restart)');
  });

  it('goes on when the updater finds nothing newer', async () => {
    bridge({ 'plugin:updater|check': null });
    await runEcosystemUpdate({ ...FULL, has_cli_update: false, has_tray_update: false }, place());
    expect(place().textContent).toBe('Ecosystem updated successfully!');
  });

  it('stops at a failure and retries the whole sequence', async () => {
    let attempts = 0;
    const calls = bridge({
      update_cli_binary: () => {
        attempts++;
        if (attempts === 1) throw 'Checksum mismatch <x>';
        return 'ok';
      },
      signal_tray_update: null,
      'plugin:updater|check': null,
    });
    await runEcosystemUpdate(FULL, place());
    expect(place().textContent).toBe('Update failed: Checksum mismatch <x>Retry');
    expect(calls).toEqual(['update_cli_binary']);
    place().querySelector('button').click();
    // The retry loads the updater plugin on demand: its end is awaited by nobody but the page.
    await eventually(() => expect(place().textContent).toBe('Ecosystem updated successfully!'));
    expect(calls).toEqual(['update_cli_binary', 'update_cli_binary', 'signal_tray_update', 'plugin:updater|check']);
  });
});

describe('renderAboutPanel', () => {
  const content = () => document.getElementById('mnemora-status-content');

  it('offers the setup when the tray is missing, without an update check', async () => {
    const calls = bridge(
      {
        get_mnemora_status: { cli_available: true, cli_version: '1.0.0', doctor: [] },
        get_tray_status: { installed: false, running: false, version: null },
      },
      { makerWebsite: 'https://downloads.example.test' },
    );
    await renderAboutPanel();
    const marks = [...content().querySelectorAll('.setup-row')].map((r) => r.textContent);
    expect(marks).toEqual([
      "✓QuilleryYou're using it",
      '✓Mnemora CLIEngine for captures and AI skills',
      '✗Mnemora TrayQuick capture from the panel or system tray with Ctrl+Shift+G',
    ]);
    expect(calls).not.toContain('check_ecosystem_update');
    // The maker's site is the one the back end names, not a built-in address.
    const link = content().querySelector('.maker-link');
    expect([link.textContent, link.getAttribute('href')]).toEqual(['https://downloads.example.test', 'https://downloads.example.test']);
  });

  it('shows versions, failing checks as text, and the update offer', async () => {
    bridge({
      get_mnemora_status: {
        cli_available: true,
        cli_version: '1.4.2',
        doctor: [
          { status: 'ok', message: 'fine' },
          { status: 'warn', message: 'skills <old>' },
          { status: 'bad state', message: 'broken' },
        ],
      },
      get_tray_status: { installed: true, running: false, version: '0.9' },
      get_app_version: '2.4.0',
      check_ecosystem_update: { available: true, latest_version: '2.5.0' },
    });
    await renderAboutPanel();
    await flush();
    expect(content().querySelector('.about-version').textContent).toBe('Version 2.4.0');
    expect([...content().querySelectorAll('.about-row')].map((r) => r.textContent)).toEqual([
      'Mnemora CLI1.4.2',
      'Mnemora Tray0.9 · Stopped',
    ]);
    const rows = [...content().querySelectorAll('.mnemora-status-row')];
    expect(rows.map((r) => [r.className, r.textContent])).toEqual([
      ['mnemora-status-row warn', '⚠skills <old>'],
      ['mnemora-status-row', '✗broken'],
    ]);
    expect(content().querySelector('.ecosystem-update-status').textContent).toBe('Update to v2.5.0');
  });

  it('reports a failed status call and still checks for updates below it', async () => {
    bridge({
      get_mnemora_status: () => Promise.reject('no'),
      get_tray_status: { installed: true },
      check_ecosystem_update: { available: false },
    });
    await renderAboutPanel();
    await flush();
    expect(content().textContent).toBe('Failed to load Mnemora status');
    expect(document.getElementById('about-update-section').textContent).toBe('Up to date');
  });
});
