import { describe, expect, it } from 'vitest';
import {
  fuzzyFilter,
  fuzzyMatch,
  hasSnippet,
  highlightQuery,
  isSearchable,
  mergeResults,
  notesFromPaths,
  parseStoredList,
  pushRecent,
  queryTerms,
  truncateLabel,
} from '../../../src/search/logic.js';

describe('file matching', () => {
  it.each([
    ['mtg', 'Meeting', true],
    ['MTG', 'meeting notes', true],
    ['gtm', 'Meeting', false],
    ['mee', 'Me', false],
    ['', 'anything', true],
  ])('%j in %j -> %s', (query, text, expected) => {
    expect(fuzzyMatch(query, text)).toBe(expected);
  });

  it('reads the all-notes list from the notes folder and the paths below it', () => {
    const answer = { folder: '/v/', paths: ['Work/Plan.md', 'Work/2024/a.md.md', 'Home/.md.md', 'Home/x.MD'] };
    expect(notesFromPaths(answer)).toEqual([
      { name: 'Plan', path: '/v/Work/Plan.md', section: 'Work' },
      { name: 'a', path: '/v/Work/2024/a.md.md', section: 'Work' },
      { name: '', path: '/v/Home/.md.md', section: 'Home' },
      { name: 'x.MD', path: '/v/Home/x.MD', section: 'Home' },
    ]);
    expect(notesFromPaths(null)).toEqual([]);
  });

  it('takes the first 10 matches by name or section, in list order', () => {
    const items = Array.from({ length: 15 }, (_, i) => ({ name: `note ${i}`, path: `/v/s/${i}.md`, section: 's' }));
    items.push({ name: 'zzz', path: '/v/Work/z.md', section: 'Work' });
    expect(fuzzyFilter(items, 'no').map((i) => i.name)).toEqual(items.slice(0, 10).map((i) => i.name));
    expect(fuzzyFilter(items, 'wrk').map((i) => i.name)).toEqual(['zzz']);
    expect(fuzzyFilter(items, '')).toEqual([]);
  });

  it('ranks exact names first, then names that start with the text, then the rest', () => {
    const note = (name, section = 's') => ({ name, path: `/v/${section}/${name}.md`, section });
    // Partial matches come first in list order, more of them than are shown.
    const items = [
      ...Array.from({ length: 12 }, (_, i) => note(`guitar ${i}`)),
      note('Tarot'),
      note('star'),
      note('TAR'),
      note('tar', 'Archive'),
      note('Target'),
      note('notes', 'Tar pits'),
    ];
    expect(fuzzyFilter(items, 'tar').map((i) => i.name)).toEqual([
      'TAR',
      'tar',
      'Tarot',
      'Target',
      'guitar 0',
      'guitar 1',
      'guitar 2',
      'guitar 3',
      'guitar 4',
      'guitar 5',
    ]);
    // More exact names than are shown: the first ten of them.
    const same = Array.from({ length: 12 }, (_, i) => note('plan', `s${i}`));
    expect(fuzzyFilter([note('planning'), ...same], 'plan').map((i) => i.section)).toEqual(same.slice(0, 10).map((i) => i.section));
  });

  it.each([
    ['ab', false],
    ['abc', true],
    ['é', false],
    ['文件', true],
    ['目录', true],
    ['파일', true],
    ['ディ', true],
    ['文a', true],
    ['文', false],
    ['😀', true],
    ['©', false],
    ['a®', false],
    ['', false],
  ])('%j is searched: %s', (text, expected) => {
    expect(isSearchable(text)).toBe(expected);
  });

  it('drops hits already among the files and the note being shown', () => {
    const files = [{ name: 'a', path: '/v/s/a.md', section: 's' }];
    const hits = ['/v/s/a.md', '/v/s/b.md', '/v/s/c.md'].map((path) => ({ path, filename: path, section: 's', snippet: 'x', match_line: 0 }));
    expect(mergeResults(files, hits, '/v/s/c.md').map((r) => r.path)).toEqual(['/v/s/a.md', '/v/s/b.md']);
    expect(mergeResults([], hits, null)).toHaveLength(3);
  });

  it('tells a hit that carries a snippet', () => {
    expect(hasSnippet({ path: 'p', filename: 'f', snippet: null, match_line: null })).toBe(false);
    expect(hasSnippet({ path: 'p', filename: 'f', snippet: '', match_line: null })).toBe(false);
    expect(hasSnippet({ path: 'p', filename: 'f', snippet: 'text', match_line: 1 })).toBe(true);
    expect(hasSnippet({ name: 'n', path: 'p', section: 's' })).toBe(false);
  });
});

describe('labels and highlighting', () => {
  it.each([
    ['Work', 'Work'],
    ['twelve chars', 'twelve chars'],
    ['thirteen char', 'thirteen ch…'],
    ['😀😀😀😀😀😀😀😀😀😀😀😀😀', '😀😀😀😀😀😀😀😀😀😀😀…'],
  ])('%j -> %j', (text, expected) => {
    expect(truncateLabel(text)).toBe(expected);
  });

  it.each([
    ['The Budget and budget', 'budget', 'The <mark>Budget</mark> and <mark>budget</mark>'],
    ['a.b a+b', 'a.b', '<mark>a.b</mark> a+b'],
    ['x [1] (y) [1]', '[1]', 'x <mark>[1]</mark> (y) <mark>[1]</mark>'],
    ['<b>bold</b>', 'bold', '&lt;b&gt;<mark>bold</mark>&lt;/b&gt;'],
    ['<i>ab</i>', 'ab', '&lt;i&gt;ab&lt;/i&gt;'], // under three characters: escaped only
    ['a&b <c&d>', '&d>', 'a&amp;b &lt;c<mark>&amp;d&gt;</mark>'],
    ['nothing here', 'zzz', 'nothing here'],
    // the words and phrases of a query, not its syntax or what it leaves out
    ['the budget review is due', 'review budget', 'the <mark>budget</mark> <mark>review</mark> is due'],
    ['the budget review is due', '"budget review"', 'the <mark>budget review</mark> is due'],
    ['the budget review, the draft', '+budget -draft', 'the <mark>budget</mark> review, the draft'],
    ['budget AND draft OR not', 'budget AND NOT draft', '<mark>budget</mark> AND draft OR not'],
    ['see the plan', 'content:plan', 'see the <mark>plan</mark>'],
    ['如何安装文件', '文件', '如何安装<mark>文件</mark>'],
  ])('%j with %j', (text, query, expected) => {
    expect(highlightQuery(text, query)).toBe(expected);
  });

  it.each([
    ['budget', ['budget']],
    ['Budget  review', ['Budget', 'review']],
    ['"quarterly budget" draft', ['quarterly budget', 'draft']],
    ['"open quote', ['open quote']],
    ['+budget -draft NOT plan', ['budget']],
    ['(plan OR budget) AND 2024', ['plan', 'budget', '2024']],
    ['section:Work content:"a b" filename:(x y)', ['Work', 'a b', 'x', 'y']],
  ])('%j looks for %j', (query, expected) => {
    expect(queryTerms(query)).toEqual(expected);
  });
});

describe('recent lists', () => {
  it('moves an entry to the front and keeps at most the limit', () => {
    let list = [];
    for (const q of ['one', 'two', 'three', 'four', 'five', 'six']) list = pushRecent(list, q, 5);
    expect(list).toEqual(['six', 'five', 'four', 'three', 'two']);
    expect(pushRecent(list, 'three', 5)).toEqual(['three', 'six', 'five', 'four', 'two']);
  });

  it.each([
    ['["a","b"]', ['a', 'b']],
    ['["a",3,null]', ['a']],
    ['{"a":1}', []],
    ['not json', []],
    [null, []],
  ])('stored %j reads as %j', (raw, expected) => {
    expect(parseStoredList(raw)).toEqual(expected);
  });
});
