import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { eventually, fakeBridge } from '../fake-bridge.js';
import { initSidebars } from '../../../src/sidebar/sections.js';

describe('the sections sidebar without its brain folder', () => {
  beforeAll(() => {
    const html = readFileSync(resolve(import.meta.dirname, '../../../index.html'), 'utf8');
    document.body.innerHTML = /<body>([\s\S]*)<\/body>/.exec(html)[1];
  });
  afterEach(() => {
    vi.restoreAllMocks();
    delete window.__QUILLERY__;
  });

  it('"+ Add section" still answers, with the error', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const calls = fakeBridge({ list_sections: () => Promise.reject('Notes directory not found: /b'), get_sort_preference: 'alpha-asc' });
    await expect(initSidebars(null)).rejects.toBe('Notes directory not found: /b');
    document.getElementById('add-section-btn').click();
    await eventually(() =>
      expect(document.getElementById('status-left').textContent).toBe('Could not add a section: Notes directory not found: /b'),
    );
    expect(calls.map(([cmd]) => cmd)).toEqual(['list_sections', 'list_sections']);
  });
});
