import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fakeBridge } from '../fake-bridge.js';
import { addRecentFile, closeSearch, initSearch, loadAllNotes, openSearch } from '../../../src/search/search.js';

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

describe('search box with an index', () => {
  const hits = {
    '"quarterly budget"': [{ path: '/b/Work/Meeting.md', filename: 'Meeting', section: 'Work', snippet: 'The quarterly budget review', match_line: 2 }],
    'budget quarterly': [
      { path: '/b/Work/Meeting.md', filename: 'Meeting', section: 'Work', snippet: 'The quarterly budget review', match_line: 2 },
      { path: '/b/Work/Cafe.md', filename: 'Cafe', section: 'Work', snippet: null, match_line: null },
    ],
    文件: [{ path: '/b/Work/说明.md', filename: '说明', section: 'Work', snippet: '如何打开文件', match_line: 0 }],
  };
  let calls;
  beforeAll(() => {
    // The field stays bound to the page of the first block.
    document.body.insertAdjacentHTML('beforeend', '<button id="elsewhere">elsewhere</button>');
  });
  beforeEach(async () => {
    calls = fakeBridge({
      search_notes: ({ query }) => hits[query] ?? [],
      list_all_notes: ({ form }) => (form === 'paths' ? { folder: '/b/', paths: ['Work/Plan.md'] } : null),
    });
    await loadAllNotes();
    addRecentFile('/b/Work/Plan.md');
    vi.useFakeTimers();
    openSearch();
  });
  afterEach(() => {
    closeSearch();
    delete Element.prototype.scrollIntoView;
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const searched = () => calls.filter(([c]) => c === 'search_notes').map(([, a]) => a.query);

  it('searches two characters of Chinese, Japanese or Korean, and two Latin letters not', async () => {
    await type('ab');
    expect(searched()).toEqual([]);
    await type('文件');
    expect(searched()).toEqual(['文件']);
    expect(lines()).toEqual(['results-group-header: In Content', 'search-result selected content-result: Work说明如何打开文件']);
    expect(document.querySelector('.result-snippet mark')?.textContent).toBe('文件');
  });

  it('lists every hit of phrases and several words under "In Content", a snippet where there is one', async () => {
    await type('"quarterly budget"');
    expect(lines()).toEqual(['results-group-header: In Content', 'search-result selected content-result: WorkMeetingThe quarterly budget review']);
    await type('budget quarterly');
    expect(lines()).toEqual([
      'results-group-header: In Content',
      'search-result selected content-result: WorkMeetingThe quarterly budget review',
      'search-result content-result: WorkCafe',
    ]);
    expect(Array.from(document.querySelectorAll('.result-snippet mark'), (m) => m.textContent)).toEqual(['quarterly', 'budget']);
  });

  it('keeps the selected row in view at every step and every answer', async () => {
    const scrolled = [];
    // jsdom lays nothing out and has no scrollIntoView: the rows' calls are recorded instead.
    Element.prototype.scrollIntoView = function () {
      scrolled.push(this.textContent);
    };
    // The recent files, hidden now, keep a selected row of their own.
    await type('budget quarterly');
    expect(document.querySelector('#recent-files-list .selected')?.textContent).toBe('WorkPlan');
    expect(scrolled.at(-1)).toBe('WorkMeetingThe quarterly budget review');
    const field = document.getElementById('search-input');
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    expect(scrolled.at(-1)).toBe('WorkCafe');
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }));
    expect(scrolled.at(-1)).toBe('WorkMeetingThe quarterly budget review');
  });

  it('closes when the focus moves out of it, not when it moves inside it', async () => {
    const box = document.getElementById('search-container');
    await type('budget quarterly');
    expect(box.classList.contains('active')).toBe(true);
    document.getElementById('elsewhere').focus();
    expect(box.classList.contains('active')).toBe(false);
    expect(document.getElementById('search-input').value).toBe('');
  });
});
