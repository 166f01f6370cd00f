import { describe, expect, it } from 'vitest';
import { parseFrontmatter, buildNoteContent, frontmatterValue } from '../../../src/editor/frontmatter.js';

const RICH_BLOCK = [
  'title: Ada',
  'tags:',
  '  - person',
  '  - math',
  'emails:',
  '  - label: work',
  '    value: ada@example.org',
  'note: "time: 10:30"',
  'summary: |',
  '  line one',
  '  line two',
  "quote: 'single'",
  'created:',
].join('\n');

describe('parseFrontmatter', () => {
  it('splits the block and reads its single-line pairs', () => {
    const { frontmatter, body } = parseFrontmatter(`---\n${RICH_BLOCK}\n---\n# Body\n`);
    expect(frontmatter.blockText).toBe(RICH_BLOCK);
    expect(body).toBe('# Body\n');
    // Lists and maps give odd pairs (or none); they matter only for reading, the block is kept whole.
    expect([...frontmatter.pairs]).toEqual([
      ['title', 'Ada'],
      ['- label', 'work'],
      ['value', 'ada@example.org'],
      ['note', 'time: 10:30'],
      ['summary', '|'],
      ['quote', 'single'],
    ]);
    expect(frontmatter.added.size).toBe(0);
  });

  it.each([
    ['no block', 'just text', null, 'just text'],
    ['no closing marker', '---\ntitle: x\nbody', null, '---\ntitle: x\nbody'],
    ['block not at the start', 'x\n---\na: b\n---\n', null, 'x\n---\na: b\n---\n'],
    ['carriage returns', '---\r\na: b\r\n---\r\nbody', 'a: b', 'body'],
    ['closing marker at the very end', '---\na: b\n---', 'a: b', ''],
    ['empty-looking block', '---\n\n---\nbody', '', 'body'],
  ])('%s', (_name, text, blockText, body) => {
    const parsed = parseFrontmatter(text);
    expect(parsed.frontmatter.blockText).toBe(blockText);
    expect(parsed.body).toBe(body);
  });

  it('keeps the first position of a repeated key with the last value', () => {
    const { frontmatter } = parseFrontmatter('---\na: 1\nb: 2\na: 3\n---\n');
    expect([...frontmatter.pairs]).toEqual([['a', '3'], ['b', '2']]);
  });
});

describe('buildNoteContent', () => {
  it('writes a rich block back unchanged after an edit of the body, keeping every key', () => {
    const text = `---\n${RICH_BLOCK}\n---\nold body`;
    const { frontmatter } = parseFrontmatter(text);
    expect(buildNoteContent(frontmatter, 'old body')).toBe(text);
    expect(buildNoteContent(frontmatter, 'new body')).toBe(`---\n${RICH_BLOCK}\n---\nnew body`);
  });

  it('round-trips through parse and build for every shape of note', () => {
    for (const text of ['plain', '', '---\na: "x: y"\n---\n\nbody', '---\nlist:\n  - 1\n---\n']) {
      const { frontmatter, body } = parseFrontmatter(text);
      expect(buildNoteContent(frontmatter, body)).toBe(text);
    }
  });

  it('adds a created line to a note without a block', () => {
    const { frontmatter, body } = parseFrontmatter('body');
    frontmatter.added.set('created', '2024-01-02T03:04:05');
    expect(buildNoteContent(frontmatter, body)).toBe('---\ncreated: 2024-01-02T03:04:05\n---\nbody');
  });

  it('replaces an empty created line instead of adding a second one', () => {
    const { frontmatter, body } = parseFrontmatter(`---\n${RICH_BLOCK}\n---\nbody`);
    expect(frontmatterValue(frontmatter, 'created')).toBeUndefined();
    frontmatter.added.set('created', '2024-01-02T03:04:05');
    frontmatter.added.set('zeta', 'last');
    const written = buildNoteContent(frontmatter, body);
    expect(written.match(/^created:/gm)).toHaveLength(1);
    expect(written).toBe(`---\n${RICH_BLOCK.replace(/created:$/, 'created: 2024-01-02T03:04:05')}\nzeta: last\n---\nbody`);
    expect(frontmatterValue(parseFrontmatter(written).frontmatter, 'created')).toBe('2024-01-02T03:04:05');
  });

  it('reads added pairs before the block', () => {
    const { frontmatter } = parseFrontmatter('---\ncreated: old\n---\n');
    frontmatter.added.set('created', 'new');
    expect(frontmatterValue(frontmatter, 'created')).toBe('new');
  });
});
