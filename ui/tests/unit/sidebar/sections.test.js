import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { eventually, fakeBridge } from '../fake-bridge.js';
import { initSidebars } from '../../../src/sidebar/sections.js';
import * as editor from '../../../src/editor/editor.js';
import * as session from '../../../src/notes/session.js';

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

describe('a section that opens its last note', () => {
  const section = { name: 'Notes', path: '/b/Notes', title: null, color: null, section_type: null };
  const one = { name: 'one', path: '/b/Notes/one.md', filename: 'one.md' };
  const two = { name: 'two', path: '/b/Notes/two.md', filename: 'two.md' };
  const files = { [one.path]: 'First note\n', [two.path]: 'Second note\n' };

  beforeAll(() => {
    const html = readFileSync(resolve(import.meta.dirname, '../../../index.html'), 'utf8');
    document.body.innerHTML = /<body>([\s\S]*)<\/body>/.exec(html)[1];
    editor.initEditor();
  });
  afterEach(async () => {
    await session.emptyNoteState();
    vi.restoreAllMocks();
    delete window.__QUILLERY__;
  });

  // The section's answer for its last note is held back until the test lets it go.
  function heldBridge() {
    let answerLast;
    const lastAsked = new Promise((resolve) => {
      answerLast = resolve;
    });
    const calls = fakeBridge({
      list_sections: [section],
      get_sort_preference: 'alpha-asc',
      list_notes: [one, two],
      get_last_note: () => lastAsked,
      read_note: ({ path }) => files[path],
      get_file_metadata: { created: '2024-01-01T00:00:00', modified: '2024-01-01T00:00:00' },
      get_contact_data: null,
      list_whispers: [],
      set_last_note: null,
      get_git_status: { enabled: false, dirty: false },
    });
    return { calls, answerLast };
  }
  const row = (note) => document.querySelector(`#pages-list [data-path="${note.path}"]`);
  const reads = (calls) => calls.filter(([cmd]) => cmd === 'read_note').map(([, a]) => a.path);

  it.each([
    ['before the section knows its last note', 'get_last_note'],
    ['before the list is painted', 'list_notes'],
  ])('leaves the note the user clicked %s', async (_, clickAfter) => {
    const { calls, answerLast } = heldBridge();
    const selecting = initSidebars('Notes');
    await eventually(() => expect(calls.some(([cmd]) => cmd === clickAfter)).toBe(true));
    await eventually(() => expect(row(two)).not.toBeNull());
    row(two).click();
    await eventually(() => expect(session.getCurrentNote()?.path).toBe(two.path));
    answerLast(one.path);
    await selecting;
    expect(session.getCurrentNote().path).toBe(two.path);
    expect(editor.getEditorView().state.doc.textContent).toContain('Second note');
    expect(reads(calls)).toEqual([two.path]);
  });

  it('opens its last note when the user chose none', async () => {
    const { calls, answerLast } = heldBridge();
    const selecting = initSidebars('Notes');
    await eventually(() => expect(calls.some(([cmd]) => cmd === 'get_last_note')).toBe(true));
    answerLast(two.path);
    await selecting;
    expect(session.getCurrentNote().path).toBe(two.path);
    expect(reads(calls)).toEqual([two.path]);
  });
});
