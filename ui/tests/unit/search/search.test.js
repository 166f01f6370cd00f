import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fakeBridge } from '../fake-bridge.js';
import { initSearch, openSearch, closeSearch } from '../../../src/search/search.js';

const PAGE = readFileSync(path.resolve(__dirname, '../../../index.html'), 'utf8');
const BODY = /<body>([\s\S]*)<\/body>/.exec(PAGE)[1];

const lines = () => Array.from(document.querySelectorAll('#search-results-list > *'), (e) => `${e.className}: ${e.textContent}`);

async function type(text) {
  const field = document.getElementById('search-input');
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await vi.advanceTimersByTimeAsync(200);
}

describe('search box without an index', () => {
  beforeAll(() => {
    // The box binds its field once per page.
    document.body.innerHTML = BODY;
    initSearch(() => {});
  });
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    openSearch();
  });
  afterEach(() => {
    closeSearch();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('shows the count while the index is built, and the hits once it is there', async () => {
    const answers = ['Indexing 12,000 of 38,365 notes', 'Indexing 30,000 of 38,365 notes'];
    const calls = fakeBridge({
      search_notes: () => {
        if (answers.length) throw new Error(answers.shift());
        return [{ path: '/b/Work/Plan.md', filename: 'Plan', section: 'Work', snippet: 'the budget', match_line: 2 }];
      },
    });
    await type('budget');
    expect(lines()).toEqual(['search-notice: Indexing 12,000 of 38,365 notes']);
    await vi.advanceTimersByTimeAsync(1200);
    expect(lines()).toEqual(['search-notice: Indexing 30,000 of 38,365 notes']);
    await vi.advanceTimersByTimeAsync(1200);
    expect(lines()).toEqual(['results-group-header: In Content', 'search-result selected content-result: WorkPlanthe budget']);
    // Nothing is asked again once the index answers.
    const asked = calls.length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls.length).toBe(asked);
  });

  it('says why search is unavailable, and asks again only when the text is searched again', async () => {
    const calls = fakeBridge({
      search_notes: () => {
        throw new Error('Failed to create search index: Read-only file system (os error 30)');
      },
    });
    await type('budget');
    expect(lines()).toEqual(['search-notice: Failed to create search index: Read-only file system (os error 30)']);
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls.filter(([c]) => c === 'search_notes')).toHaveLength(1);
    await type('budgets');
    expect(calls.filter(([c]) => c === 'search_notes')).toHaveLength(2);
  });
});
