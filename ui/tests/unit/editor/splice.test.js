// A long paragraph is saved as the stretch that changed spliced into the text it had: every save
// gives exactly the note as it was with that stretch changed, one save after another.
import { describe, expect, it } from 'vitest';
import { readNoteText, writeNoteText } from '../../../src/editor/notetext.js';
import { KeySession } from './corpus.js';

// A paragraph of many lines with markup here and there: emphasis, escapes, an entity, an
// autolink and a link, so that the text stands in its source at shifting places.
function longParagraph(lines, wrapped = true) {
  const out = [];
  for (let i = 0; i < lines; i++) {
    const extra = ['', ' *marked*', ' a\\_b', ' &amp;', ' <https://example.org/a%20b>', ' [link](/to/x)'][i % 6];
    out.push(`line${i} with some words${extra} w${i}`);
  }
  return out.join(wrapped ? '\n' : ' ');
}

// A note that is read, then edited and saved in turn: `replace` types over a word and answers
// the text the save writes.
function session(text) {
  const read = readNoteText(text);
  const keys = new KeySession(read.doc);
  // The long paragraph is the first block of its size.
  const posOf = (needle) => {
    let found = null;
    keys.state.doc.forEach((block, offset) => {
      if (found !== null || block.content.size < 1000) return;
      const at = block.textBetween(0, block.content.size, null, '\ufffc').indexOf(needle);
      if (at >= 0) found = offset + 1 + at;
    });
    if (found === null) throw new Error(`no ${needle}`);
    return found;
  };
  return {
    replace(word, by) {
      const from = posOf(word);
      keys.select(from, from + word.length);
      keys.type(by);
      return writeNoteText(read.frontmatter, read.layout, keys.state.doc);
    },
  };
}

describe('a long paragraph saved after edits', () => {
  const note = `# Title\n\n${longParagraph(3000)}\n\nafter\n`;

  it('writes one changed word, and each later one, into the text exactly', () => {
    const edits = [
      ['line1500 ', 'LINE1500 '], // the middle
      ['w1501', 'changed'], // just after the last edit, before markup
      ['line3 ', 'first '], // near the block's start
      ['w2999', 'last'], // at its end
      ['line1506 ', 'again '], // by the first edit once more
      ['line1504 with', 'x with'], // right after an entity's line
      ['line1505 with', 'y with'], // after an autolink
    ];
    const user = session(note);
    let expected = note;
    for (const [word, by] of edits) {
      expected = expected.replace(word, by);
      expect(user.replace(word, by)).toBe(expected);
    }
  });

  it('writes a changed word into a paragraph of a single line', () => {
    const text = `${longParagraph(3000, false)}\n`;
    const user = session(text);
    expect(user.replace('line2000 ', 'middle ')).toBe(text.replace('line2000 ', 'middle '));
    expect(user.replace('line2001 ', 'next ')).toBe(text.replace('line2000 ', 'middle ').replace('line2001 ', 'next '));
  });
});
