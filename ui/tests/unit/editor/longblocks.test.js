import { describe, expect, it } from 'vitest';
import { EditorState, TextSelection } from 'prosemirror-state';
import { joinBackward, splitBlock, toggleMark } from 'prosemirror-commands';
import { editorSchema } from '../../../src/editor/schema.js';
import { parseMarkdown, serializeMarkdown } from '../../../src/editor/markdown.js';
import { LONG_BLOCK, PIECE, longBlocksPlugin, piecesOf } from '../../../src/editor/longblocks.js';

function random(seed) {
  let s = seed;
  return (n) => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return s % n;
  };
}

const words = 'some words of a long paragraph that goes on and on'.split(' ');
// A paragraph of `lines` source lines (read as one wrapped paragraph), with a marked word now and then.
function longParagraph(lines, pick, marks = true) {
  const out = [];
  for (let i = 0; i < lines; i++) {
    let line = '';
    for (let w = 0; w < 14; w++) line += (w ? ' ' : '') + words[pick(words.length)];
    out.push(marks && i % 97 === 5 ? `${line} *marked* end` : line);
  }
  return out.join('\n');
}

const stateOf = (text) => EditorState.create({ doc: parseMarkdown(text), plugins: [longBlocksPlugin()] });

// Every piece lies in one text without marks of a long paragraph, starts where a line may break
// (its block's start, after a space or a line end) and ends after one or at its block's end;
// pieces do not overlap, and a long run of plain text leaves no long stretch undrawn in pieces.
function checkPieces(state) {
  const { doc } = state;
  const pieces = piecesOf(state);
  let last = 0;
  for (const [from, to] of pieces) {
    expect(from).toBeGreaterThanOrEqual(last);
    last = to;
    const $from = doc.resolve(from);
    const block = $from.parent;
    expect(block.type.name).toBe('paragraph');
    expect(block.content.size).toBeGreaterThanOrEqual(LONG_BLOCK);
    const { node, offset } = block.childAfter($from.parentOffset);
    expect(node.isText && node.marks.length === 0).toBe(true);
    expect(to).toBeLessThanOrEqual($from.start() + offset + node.nodeSize);
    const before = from === $from.start() ? ' ' : doc.textBetween(from - 1, from);
    expect(/[ \n]/.test(before)).toBe(true);
    expect(to === $from.end() || /[ \n]/.test(doc.textBetween(to - 1, to))).toBe(true);
  }
  doc.descendants((node, pos) => {
    if (node.type.name !== 'paragraph') return true;
    const inside = pieces.filter(([from]) => from > pos && from < pos + node.nodeSize);
    if (node.content.size < LONG_BLOCK) expect(inside).toEqual([]);
    else {
      // Marked words cut the text, so a stretch between pieces stays short.
      let drawnTo = pos + 1;
      for (const [from, to] of inside) {
        expect(from - drawnTo).toBeLessThan(3 * PIECE);
        drawnTo = to;
      }
      expect(pos + 1 + node.content.size - drawnTo).toBeLessThan(3 * PIECE);
    }
    return false;
  });
  return pieces;
}

function edit(state, pick) {
  const size = state.doc.content.size;
  const at = 1 + pick(size - 1);
  const sel = (from, to = from) => state.apply(state.tr.setSelection(TextSelection.create(state.doc, from, to)));
  const run = (command, s) => {
    let out = null;
    command(s, (tr) => {
      out = tr;
    });
    return out;
  };
  const $at = state.doc.resolve(at);
  if (!$at.parent.inlineContent) return null;
  const end = Math.min($at.end(), at + pick(200));
  switch (pick(6)) {
    case 0:
      return state.tr.insertText(['x', ' ', '\n', 'a few words '][pick(4)], at);
    case 1:
      return end > at ? state.tr.delete(at, end) : null;
    case 2:
      return end > at ? run(toggleMark(editorSchema.marks.strong), sel(at, end)) : null;
    case 3:
      return run(splitBlock, sel(at));
    case 4:
      return run(joinBackward, sel($at.start()));
    default:
      return state.tr.insertText('y'.repeat(pick(3 * PIECE)), at);
  }
}

describe('long paragraphs drawn in pieces', () => {
  it('draws only long paragraphs, in pieces that fall where a line may break', () => {
    const pick = random(7);
    const state = stateOf(`short one\n\n${longParagraph(2000, pick)}\n\nshort two\n\n${longParagraph(20, pick)}`);
    const pieces = checkPieces(state);
    expect(pieces.length).toBeGreaterThan(2);
    expect(piecesOf(stateOf('a small note\n\nof two paragraphs'))).toEqual([]);
  });

  it('keeps its pieces sound through every kind of edit, changing only those near it', () => {
    for (const seed of [1, 2, 3]) {
      const pick = random(seed);
      let state = stateOf(`${longParagraph(1500, pick)}\n\nshort\n\n${longParagraph(900, pick)}`);
      for (let i = 0; i < 60; i++) {
        const tr = edit(state, pick);
        if (!tr || !tr.docChanged) continue;
        const before = piecesOf(state);
        state = state.apply(tr);
        const after = checkPieces(state);
        // Away from the change the pieces stay where they were, so their drawing is kept.
        const mapped = new Set(before.map(([f, t]) => `${tr.mapping.map(f, 1)},${tr.mapping.map(t, -1)}`));
        const moved = after.filter(([f, t]) => !mapped.has(`${f},${t}`));
        if (tr.steps.length === 1 && tr.doc.content.size - tr.before.content.size < PIECE) expect(moved.length).toBeLessThanOrEqual(4);
      }
    }
  });

  it('leaves the document and what is written alone', () => {
    const pick = random(11);
    const text = longParagraph(1200, pick);
    let state = stateOf(text);
    expect(serializeMarkdown(state.doc)).toBe(serializeMarkdown(parseMarkdown(text)));
    const at = Math.floor(state.doc.content.size / 2);
    state = state.apply(state.tr.insertText('typed', at));
    const plain = EditorState.create({ doc: parseMarkdown(text) });
    const typed = plain.apply(plain.tr.insertText('typed', at));
    expect(state.doc.eq(typed.doc)).toBe(true);
    expect(serializeMarkdown(state.doc)).toBe(serializeMarkdown(typed.doc));
  });
});
