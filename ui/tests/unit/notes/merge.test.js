import { describe, expect, it } from 'vitest';
import { changedStretch, mergeEdits } from '../../../src/notes/merge.js';

const base = 'First line\n\nSecond line\n';

describe('mergeEdits', () => {
  it.each([
    ['an append after typing on the first line', `${base}\nAdded\n`, 'First line mine\n\nSecond line\n', 'First line mine\n\nSecond line\n\nAdded\n'],
    ['a rewritten last line', 'First line\n\nOther line\n', 'First line mine\n\nSecond line\n', 'First line mine\n\nOther line\n'],
    ['changes on neighbouring lines', 'First line\nnew\n\nSecond line\n', 'First line\n\nSecond line mine\n', 'First line\nnew\n\nSecond line mine\n'],
    ['only one side changed', base, 'First line mine\n\nSecond line\n', 'First line mine\n\nSecond line\n'],
    ['both wrote the same', 'First line x\n\nSecond line\n', 'First line x\n\nSecond line\n', 'First line x\n\nSecond line\n'],
    ['the same line changed on both sides', 'First line, theirs\n\nSecond line\n', 'First line mine\n\nSecond line\n', null],
    ['two insertions at one place', 'First line\n\nSecond line\ntheirs\n', 'First line\n\nSecond line\nmine\n', null],
  ])('%s', (_, theirs, mine, want) => {
    expect(mergeEdits(base, theirs, mine)).toBe(want);
  });
});

describe('changedStretch', () => {
  it.each([
    ['the same text', base, base, 0],
    ['an append', base, `${base}Added\n`, 6],
    ['a word typed inside', base, 'First line mine\n\nSecond line\n', 5],
    ['a character replaced', base, 'First line\n\nSecond lime\n', 2],
    ['changes at both ends: all between them counts', 'abcdef', 'Xbcdef!', 13],
    ['a text emptied', base, '', base.length],
    ['a repeated letter typed into a run of it', 'aaa', 'aaaa', 1],
  ])('%s', (_, from, to, want) => {
    expect(changedStretch(from, to)).toBe(want);
    expect(changedStretch(to, from)).toBe(want);
  });
});
