import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fakeBridge } from '../fake-bridge.js';
import {
  slugifyBrainName,
  abbreviateHome,
  initOnboarding,
  showOnboardingStep,
  needsOnboarding,
} from '../../../src/onboarding/onboarding.js';

const PAGE = readFileSync(path.resolve(__dirname, '../../../index.html'), 'utf8');
const BODY = /<body>([\s\S]*)<\/body>/.exec(PAGE)[1];

describe('names and paths', () => {
  it.each([
    ['My Brain', 'my-brain'],
    ['Ünïcode Notes!', 'n-code-notes'],
    ['  Work   Notes  ', 'work-notes'],
    ['***', ''],
    ['2026 Plans', '2026-plans'],
  ])('slug of %j is %j', (name, slug) => expect(slugifyBrainName(name)).toBe(slug));

  it.each([
    ['/Users/ann/Brains/work', '~/Brains/work'],
    ['/Users/ann', '~'],
    ['/home/ann/brains', '~/brains'],
    ['/Users/', '/Users/'],
    ['/srv/Users/ann/x', '/srv/Users/ann/x'],
    ['/Usersx/ann/x', '/Usersx/ann/x'],
  ])('%s is shown as %s', (p, shown) => expect(abbreviateHome(p)).toBe(shown));

  // The home folder the back end names is the one shortened, wherever it lies.
  it.each([
    ['/var/home/ann/Brains/work', '/var/home/ann', '~/Brains/work'],
    ['/var/home/ann', '/var/home/ann/', '~'],
    ['/var/home/anna/x', '/var/home/ann', '/var/home/anna/x'],
    ['/home/bob/x', '/var/home/ann', '/home/bob/x'],
    ['/root/Brains', '/', '/root/Brains'],
  ])('%s with the home folder %s is shown as %s', (p, home, shown) => expect(abbreviateHome(p, home)).toBe(shown));
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const text = (id) => document.getElementById(id).textContent;
const hidden = (id) => document.getElementById(id).classList.contains('hidden');

describe('the wizard', () => {
  // The wizard binds its controls once per page, so the tests share one page.
  beforeAll(() => {
    document.body.innerHTML = BODY;
    initOnboarding();
  });
  afterEach(() => delete window.__QUILLERY__);

  it('decides from the settings and the brain list whether to show', async () => {
    const cases = [
      [{ get_settings: { onboarding_completed: false }, validate_active_vault: { has_vaults: false } }, true],
      [{ get_settings: { onboarding_completed: false }, validate_active_vault: { has_vaults: true } }, false],
      [{ get_settings: () => Promise.reject('broken'), validate_active_vault: { has_vaults: false } }, true],
      [{ get_settings: { onboarding_completed: true, engine_install_pending: false } }, false],
    ];
    for (const [handlers, expected] of cases) {
      fakeBridge(handlers);
      expect(await needsOnboarding()).toBe(expected);
    }
    const calls = fakeBridge({ get_settings: { onboarding_completed: true, engine_install_pending: true }, download_engine: () => new Promise(() => {}) });
    expect(await needsOnboarding()).toBe(false);
    expect(calls.map(([c]) => c)).toEqual(['get_settings', 'download_engine']);
  });

  it('marks the dots before and at the current step', () => {
    fakeBridge({ get_mnemora_status: new Promise(() => {}) });
    showOnboardingStep('sections');
    const dots = [...document.querySelectorAll('.wizard-dot')].map((d) => d.className.replace('wizard-dot', '').trim());
    expect(dots).toEqual(['completed', 'completed', 'completed', 'active', '', '']);
    const shown = [...document.querySelectorAll('.onboarding-step')].filter((s) => !s.classList.contains('hidden'));
    expect(shown.map((s) => s.dataset.step)).toEqual(['sections']);
  });

  it('runs the engine, sets up both sections in order and reports both failures', async () => {
    const calls = fakeBridge({
      get_default_vault_path: (a) => `/home/ann/Brains/${a.name}`,
      create_vault: (a) => ({ id: 'x', name: a.name, path: a.path }),
      get_mnemora_status: { cli_available: true },
      init_brain: {},
      run_mnemora_section_init: () => Promise.reject('engine said no'),
    });
    showOnboardingStep('create-brain');
    await flush();
    expect(document.getElementById('wizard-brain-name').value).toBe('My Brain');
    expect(document.getElementById('wizard-brain-path').value).toBe('~/Brains/my-brain');
    document.getElementById('wizard-create-btn').click();
    await flush();
    await flush();
    expect(calls.find(([c]) => c === 'create_vault')[1]).toEqual({ path: '/home/ann/Brains/my-brain', name: 'My Brain' });
    expect(hidden('engine-install-done')).toBe(false);
    expect(calls.find(([c]) => c === 'init_brain')[1]).toEqual({ path: '/home/ann/Brains/my-brain', name: 'My Brain' });

    document.getElementById('engine-continue-btn').click();
    expect(document.getElementById('toggle-journal').disabled).toBe(false);
    expect(hidden('sections-engine-hint')).toBe(true);
    document.getElementById('toggle-journal').checked = true;
    document.getElementById('toggle-contacts').checked = true;
    document.getElementById('sections-continue-btn').click();
    await flush();
    await flush();
    const sectionCalls = calls.filter(([c]) => c === 'run_mnemora_section_init').map(([, a]) => a.sectionType);
    expect(sectionCalls).toEqual(['journal', 'rolodex']);
    expect(text('sections-engine-hint')).toBe(
      "Couldn't set up Journal and Contacts — you can create them later in Settings.",
    );
    expect(hidden('sections-engine-hint')).toBe(false);

    showOnboardingStep('done');
    const rows = [...document.querySelectorAll('#done-summary > *')].map((r) => [...r.children].map((c) => c.textContent));
    expect(rows).toEqual([
      ['Brain', 'My Brain'],
      ['Location', '~/Brains/my-brain'],
      ['Sections', 'No sections yet'],
      ['Engine', 'Installed'],
    ]);
  });

  it('marks a failed download as pending and offers no sections', async () => {
    let stored = null;
    fakeBridge({
      get_mnemora_status: { cli_available: false },
      download_engine: () => Promise.reject('offline'),
      get_settings: { onboarding_completed: false, engine_install_pending: false, vaults: [] },
      update_settings: (a) => {
        stored = a.settings;
      },
    });
    showOnboardingStep('engine-install');
    expect(hidden('engine-continue-btn')).toBe(true);
    await flush();
    await flush();
    expect(hidden('engine-install-error')).toBe(false);
    expect(hidden('engine-continue-btn')).toBe(false);
    expect(stored).toEqual({ onboarding_completed: false, engine_install_pending: true, vaults: [] });
    showOnboardingStep('sections');
    expect(document.getElementById('toggle-contacts').disabled).toBe(true);
    expect(text('sections-engine-hint')).toBe('Available after engine is installed.');
    expect(hidden('sections-engine-hint')).toBe(false);
  });

  it('shows a create error with its characters, and lets the user retry', async () => {
    fakeBridge({
      get_default_vault_path: '/b/my-brain',
      create_vault: () => Promise.reject('Folder <x> & co exists'),
    });
    showOnboardingStep('create-brain');
    await flush();
    document.getElementById('wizard-create-btn').click();
    await flush();
    expect(text('wizard-create-error')).toBe('Folder <x> & co exists');
    expect(hidden('wizard-create-error')).toBe(false);
    expect(document.getElementById('wizard-create-btn').disabled).toBe(false);
    expect(text('wizard-create-btn')).toBe('Create');
  });
});
