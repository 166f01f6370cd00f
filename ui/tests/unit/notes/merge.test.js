import { describe, expect, it } from 'vitest';
import { mergeEdits } from '../../../src/notes/merge.js';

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
