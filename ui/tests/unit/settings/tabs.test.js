import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { brainTabOrder, renderBrainTabs } from '../../../src/settings/tabs.js';

const vaults = (n) => Array.from({ length: n }, (_, i) => ({ id: `v${i + 1}`, name: `Brain ${i + 1}`, path: `/b${i + 1}` }));

describe('brainTabOrder', () => {
  it.each([
    ['the active brain first, then the first two others', { vaults: vaults(5), active_vault: 'v4' }, ['v4', 'v1', 'v2']],
    ['the first brain when the active id is unknown', { vaults: vaults(3), active_vault: 'gone' }, ['v1', 'v2', 'v3']],
    ['the first brain without an active id', { vaults: vaults(2), active_vault: null }, ['v1', 'v2']],
    ['nothing without brains', { vaults: [], active_vault: null }, []],
  ])('%s', (_, settings, ids) => {
    expect(brainTabOrder(settings).map((v) => v.id)).toEqual(ids);
  });
});

describe('renderBrainTabs', () => {
  beforeEach(() => {
    document.body.innerHTML = '<div id="brain-tabs"></div>';
    window.__QUILLERY__ = { invoke: vi.fn(async () => null), listen: vi.fn() };
  });
  afterEach(() => delete window.__QUILLERY__);

  it('hides and empties the row with one brain', () => {
    renderBrainTabs({ vaults: vaults(3), active_vault: 'v1' });
    renderBrainTabs({ vaults: vaults(1), active_vault: 'v1' });
    const row = document.getElementById('brain-tabs');
    expect(row.classList.contains('hidden')).toBe(true);
    expect(row.children).toHaveLength(0);
  });

  it('marks the active tab and shows names as text', () => {
    const list = vaults(2);
    list[1].name = '<b>x</b>';
    renderBrainTabs({ vaults: list, active_vault: 'v2' });
    const tabs = [...document.querySelectorAll('.brain-tab')];
    expect(tabs.map((t) => t.textContent)).toEqual(['<b>x</b>', 'Brain 1']);
    expect(tabs[0].classList.contains('active')).toBe(true);
    expect(tabs[1].classList.contains('active')).toBe(false);
    expect(document.querySelector('b')).toBeNull();
    tabs[0].click();
    expect(window.__QUILLERY__.invoke).not.toHaveBeenCalled();
  });
});
