import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { showBrainGone } from '../../../src/app/braingone.js';
import { renderBrainTabs } from '../../../src/settings/tabs.js';
import { sidebarState } from '../../../src/common/state.js';

describe("the brain's folder gone while the app runs", () => {
  const brain = '/home/ann/Brain';
  const copy = '/home/ann/.local/share/quillery/unsaved/Plan (unsaved 2024-06-01T120000).md';

  beforeEach(() => {
    document.body.innerHTML = `
      <div id="brain-tabs"></div>
      <div id="sections-list"><div class="section-item">notes</div></div>
      <div id="pages-list"><div class="page-item">Plan</div></div>
      <div id="editor-container"><div id="note-header"></div><div id="editor"></div></div>`;
    window.__QUILLERY__ = { invoke: vi.fn(async () => null), listen: vi.fn() };
    renderBrainTabs({ vaults: [{ id: 'a', name: 'Brain', path: brain }, { id: 'b', name: 'Other', path: '/o' }], active_vault: 'a' });
    sidebarState.sections = [{ name: 'notes', path: `${brain}/notes` }];
    sidebarState.notes = [{ name: 'Plan', path: `${brain}/notes/Plan.md` }];
  });
  afterEach(() => delete window.__QUILLERY__);

  it.each([
    ['with the copy', { copy, error: null }, /is gone: it was deleted or moved outside the app\. Your text of "Plan" stays in the editor and is saved, as you type, to ~\/\.local\/share\/quillery\/unsaved\/Plan \(unsaved 2024-06-01T120000\)\.md\.$/],
    ['without a copy', { copy: null, error: 'Permission denied (os error 13)' }, /stays in the editor only: it could not be saved elsewhere \(Permission denied \(os error 13\)\)\. Copy it somewhere/],
  ])('says it once above the note, %s, and shows the brain as missing', (_, how, text) => {
    const gone = { note: { name: 'Plan', path: `${brain}/notes/Plan.md` }, brain, ...how };
    showBrainGone(gone);
    showBrainGone(gone);

    const notices = [...document.querySelectorAll('#editor-container .brain-gone-notice')];
    expect(notices).toHaveLength(1);
    expect(notices[0].getAttribute('role')).toBe('alert');
    expect(notices[0].textContent).toMatch(/^The folder of this brain, ~\/Brain, is gone/);
    expect(notices[0].textContent).toMatch(text);
    expect(document.getElementById('editor')).not.toBeNull(); // the note stays beneath it

    const [active, other] = document.querySelectorAll('.brain-tab');
    expect(active.classList.contains('missing')).toBe(true);
    expect(active.textContent).toBe('Brainmissing');
    expect(other.classList.contains('missing')).toBe(false);
    expect(document.getElementById('sections-list').textContent).toBe("This brain's folder is missing");
    expect(document.getElementById('pages-list').children).toHaveLength(0);
    expect(sidebarState.sections).toEqual([]);
    expect(sidebarState.notes).toEqual([]);
  });
});
