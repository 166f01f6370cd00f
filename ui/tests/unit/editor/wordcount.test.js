import { describe, expect, it } from 'vitest';
import { EditorState, TextSelection } from 'prosemirror-state';
import { liftListItem, splitListItem, wrapInList } from 'prosemirror-schema-list';
import { joinBackward, setBlockType, splitBlock } from 'prosemirror-commands';
import { editorSchema } from '../../../src/editor/schema.js';
import { parseMarkdown } from '../../../src/editor/markdown.js';
import { countWords, wordCountOf, wordCountPlugin } from '../../../src/editor/wordcount.js';

const NOTE = '# Title here\n\nsome *marked* words and a [link](https://x.org) here\nsoft line\n\n* one two\n* three\n\n> quoted text\n\nend a\\\nb';

// A small deterministic generator, so a failing sequence can be replayed.
function random(seed) {
  let s = seed;
  return (n) => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return s % n;
  };
}

const PIECES = ['x', ' ', 'ab', ' c ', '  ', 'word', '\u00a0', 'é'];

// Each edit a user can make with a key or a command, at a random place.
function randomEdit(state, pick) {
  const size = state.doc.content.size;
  const at = pick(size + 1);
  const $at = state.doc.resolve(at);
  const inText = $at.parent.inlineContent;
  let tr = state.tr;
  const withCursor = () => state.apply(state.tr.setSelection(TextSelection.near(state.doc.resolve(at))));
  const command = (cmd) => {
    const s = withCursor();
    let out = null;
    cmd(s, (t) => {
      out = t;
    });
    return out;
  };
  switch (pick(7)) {
    case 0:
    case 1:
      if (inText) return tr.insertText(PIECES[pick(PIECES.length)], at);
      return null;
    case 2: {
      const to = Math.min(size, at + 1 + pick(12));
      return tr.delete(at, to).docChanged ? tr : null;
    }
    case 3:
      if (inText) return tr.insert(at, editorSchema.nodes.hard_break.create());
      return null;
    case 4:
      return command(pick(2) ? splitBlock : joinBackward);
    case 5:
      return command(pick(2) ? wrapInList(editorSchema.nodes.bullet_list) : liftListItem(editorSchema.nodes.list_item));
    default:
      return command(pick(2) ? setBlockType(editorSchema.nodes.heading, { level: 2 }) : splitListItem(editorSchema.nodes.list_item));
  }
}

describe('word count', () => {
  it('follows every kind of edit as a full count would', () => {
    for (let seed = 1; seed <= 30; seed++) {
      const pick = random(seed);
      let state = EditorState.create({ doc: parseMarkdown(NOTE), plugins: [wordCountPlugin()] });
      for (let step = 0; step < 60; step++) {
        const tr = randomEdit(state, pick);
        if (!tr) continue;
        state = state.apply(tr);
        const full = countWords(state.doc);
        if (wordCountOf(state) !== full) {
          throw new Error(`seed ${seed} step ${step}: kept ${wordCountOf(state)}, counted ${full}, doc ${state.doc}`);
        }
      }
    }
  });

  it('keeps the count of a change that joins or parts words', () => {
    const doc = parseMarkdown('ab cd\n\nef');
    let state = EditorState.create({ doc, plugins: [wordCountPlugin()] });
    expect(wordCountOf(state)).toBe(3);
    state = state.apply(state.tr.delete(3, 4)); // "abcd"
    expect(wordCountOf(state)).toBe(2);
    state = state.apply(state.tr.insertText(' ', 2)); // "ab cd"
    expect(wordCountOf(state)).toBe(3);
    state = state.apply(state.tr.delete(6, 8)); // the paragraphs joined: "ab cdef"
    expect(state.doc.childCount).toBe(1);
    expect(wordCountOf(state)).toBe(2);
  });
});

describe('countWords', () => {
  it('counts as the text of the note split at white space', () => {
    const full = (doc) => {
      const text = doc.textBetween(0, doc.content.size, ' ', ' ').trim();
      return text ? text.split(/\s+/).length : 0;
    };
    for (const text of [NOTE, '', ' ', 'a**b**c d', 'x\\\ny', '* one\n* two **three**\n\n| h | i |\n|---|---|\n| j | k |', '\u00a0\n\n\u00a0', 'a ![img](p.png)b', '`co de`x']) {
      const doc = parseMarkdown(text);
      expect(countWords(doc), text).toBe(full(doc));
    }
  });

  it('takes every code unit for white space as the split does', () => {
    const units = Array.from({ length: 0x10000 }, (_, c) => String.fromCharCode(c)).filter((ch) => !/[\ud800-\udfff]/.test(ch));
    const text = units.map((ch) => `a${ch}b`).join('\u3000');
    const doc = editorSchema.node('doc', null, [editorSchema.node('paragraph', null, [editorSchema.text(text)])]);
    expect(countWords(doc)).toBe(text.split(/\s+/).length);
  });
});
