import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EDIT_FORM_FROM, stretchBetween, textDigest, writeNote } from '../../../src/notes/notewrite.js';

const apply = (before, { from, to, text }) => before.slice(0, from) + text + before.slice(to);

describe('textDigest', () => {
  // The back end's text_digest gives the same for these (see note_commands_test.cpp).
  it('is the back end\'s digest over UTF-16 code units', () => {
    expect(textDigest('')).toBe('0:811c9dc59747b28c');
    expect(textDigest('Body caf\u00e9 \u20ac \u{1F600}\n')).toBe('15:61bc02e3b3b6c963');
    expect(textDigest('ab')).not.toBe(textDigest('ba'));
  });
});

describe('stretchBetween', () => {
  const long = 'word '.repeat(10000);
  it.each([
    ['a letter typed in the middle', 'abcdef', 'abcXdef', { from: 3, to: 3, text: 'X' }],
    ['a stretch deleted', 'abcdef', 'af', { from: 1, to: 5, text: '' }],
    ['typed at the start', 'abc', 'Xabc', { from: 0, to: 0, text: 'X' }],
    ['typed at the end', 'abc', 'abcX', { from: 3, to: 3, text: 'X' }],
    ['the same text', 'abc', 'abc', { from: 3, to: 3, text: '' }],
    ['a letter beside the same letter', 'aaa', 'aaaa', { from: 3, to: 3, text: 'a' }],
    // The two halves of an emoji that shares its first half with another one stay together.
    ['one emoji for another', 'x\u{1F600}y', 'x\u{1F601}y', { from: 1, to: 3, text: '\u{1F601}' }],
    ['an emoji typed after one', 'x\u{1F600}y', 'x\u{1F600}\u{1F600}y', { from: 3, to: 3, text: '\u{1F600}' }],
    ['far into a long text', `${long}tail`, `${long}Xtail`, { from: long.length, to: long.length, text: 'X' }],
  ])('%s', (_, before, after, want) => {
    const got = stretchBetween(before, after);
    expect(got).toEqual(want);
    expect(apply(before, got)).toBe(after);
  });

  it('gives back the text after for edits anywhere in a long text with emoji', () => {
    const base = Array.from({ length: 3000 }, (_, i) => (i % 7 ? `w${i}` : '\u{1F600}')).join(' ');
    for (let n = 0; n < 200; n++) {
      // Edits between characters, never between the halves of one.
      const between = (i) => (/[\udc00-\udfff]/.test(base[i] ?? '') ? i + 1 : i);
      const at = between((n * 7919) % base.length);
      const end = between(Math.min(base.length, at + ((n * 31) % 40)));
      const after = base.slice(0, at) + ['', 'X', '\u{1F601}', '\n\n'][n % 4] + base.slice(end);
      const got = stretchBetween(base, after);
      expect(apply(base, got)).toBe(after);
      expect(/^[\udc00-\udfff]/.test(got.text) || /[\ud800-\udbff]$/.test(got.text)).toBe(false);
    }
  });
});

describe('writeNote', () => {
  let file;
  let calls;
  let refuseEdit;
  beforeEach(() => {
    calls = [];
    refuseEdit = null;
    // The back end as far as the two forms go: the edit form answers the file as an edit of the
    // content asked for (here a front-matter line it adds), the whole form the file's text.
    const stamp = (text) => `modified: now\n${text}`;
    window.__QUILLERY__ = {
      invoke: vi.fn(async (cmd, args) => {
        calls.push([cmd, Object.keys(args).sort().join(',')]);
        if (cmd === 'read_note') return file;
        if (args.edit) {
          if (refuseEdit) throw refuseEdit;
          if (textDigest(file) !== args.edit.base) throw "The note's file was changed outside the app since it was last read; nothing was written";
          const content = apply(file, args.edit);
          file = stamp(content);
          return { from: 0, to: 0, text: 'modified: now\n', digest: textDigest(file) };
        }
        if (args.expected !== undefined && file !== args.expected) throw "The note's file was changed outside the app since it was last read; nothing was written";
        file = stamp(args.content);
        return args.expected !== undefined ? file : null;
      }),
      listen: vi.fn(async () => () => {}),
    };
  });
  afterEach(() => {
    delete window.__QUILLERY__;
  });

  const large = 'x'.repeat(EDIT_FORM_FROM);

  it('sends a large note as an edit of the text last seen and knows the file after', async () => {
    file = `${large}\n`;
    const answer = await writeNote('/n.md', `${large} typed\n`, file);
    expect(calls).toEqual([['write_note', 'edit,path']]);
    expect(answer).toBe(`modified: now\n${large} typed\n`);
    expect(file).toBe(answer);
  });

  it('keeps the whole form for small notes and for a file not seen', async () => {
    file = 'small\n';
    expect(await writeNote('/n.md', 'small typed\n', file)).toBe('modified: now\nsmall typed\n');
    expect(await writeNote('/n.md', `${large}\n`, null)).toBe(null);
    expect(calls).toEqual([['write_note', 'content,expected,path'], ['write_note', 'content,path']]);
  });

  it.each([
    ['changed outside', "The note's file was changed outside the app since it was last read; nothing was written"],
    ['an edit the file cannot take', 'Invalid edit'],
  ])('asks the whole form when the edit is refused as %s', async (_, refusal) => {
    file = `${large}\n`;
    refuseEdit = refusal;
    await expect(writeNote('/n.md', `${large} typed\n`, `${large}\n`)).resolves.toBe(`modified: now\n${large} typed\n`);
    expect(calls).toEqual([['write_note', 'edit,path'], ['write_note', 'content,expected,path']]);
  });

  it('refuses as the whole form does when another program wrote the file', async () => {
    file = `${large}\nappended outside\n`;
    await expect(writeNote('/n.md', `${large} typed\n`, `${large}\n`)).rejects.toMatch(/^The note's file was changed outside the app/);
    expect(file).toBe(`${large}\nappended outside\n`);
  });

  it('passes other failures on', async () => {
    file = `${large}\n`;
    refuseEdit = 'No space left on device (os error 28)';
    await expect(writeNote('/n.md', `${large} typed\n`, file)).rejects.toBe('No space left on device (os error 28)');
    expect(calls).toEqual([['write_note', 'edit,path']]);
  });
});
