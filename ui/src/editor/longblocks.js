// Drawing of long notes. The browser lays out a block's whole text again when one character of
// it changes, and re-reads the whole editable text on every key; both cost the note's size.
// A long paragraph is therefore drawn in pieces of a few thousand characters, each its own
// block element, which the browser skips while it is out of view (editor.css). A piece starts
// and ends where a line may break (at a line end when there is one near, else after a space),
// so a long paragraph's lines fall as before except that a line may end early where a piece
// ends. The document and the written note are not touched: the pieces are decorations, kept per
// change near what changed.
import { Plugin, PluginKey } from 'prosemirror-state';
import { Decoration, DecorationSet } from 'prosemirror-view';
import { editorSchema } from './schema.js';
import { findHighlightKey } from './find.js';

// A textblock of this many characters or more is drawn in pieces of about PIECE characters.
export const LONG_BLOCK = 32 * 1024;
export const PIECE = 16 * 1024;
// Characters in a line of the editor at its usual width, for a piece's height before it is drawn.
const USUAL_LINE = 90;
// A line end this close after a piece's length is taken rather than a space.
const LINE_END_REACH = 512;
// A note of this size and this many blocks lays out only the blocks near the view.
const LARGE_NOTE = 256 * 1024;
const LARGE_NOTE_BLOCKS = 64;

// The toolkit makes a private copy of every text it cuts (so that a small piece never keeps a
// large text alive). Drawing a long text in pieces cuts it once per piece on every update, each
// cut copying the whole rest: the pieces of a long text share it instead. The view lets go of
// them on its next update, and the text itself is alive as the document.
const TextNode = editorSchema.text('-').constructor;
const copyingCut = TextNode.prototype.cut;
TextNode.prototype.cut = function cut(from = 0, to = this.text.length) {
  if (this.text.length < LONG_BLOCK || (from === 0 && to === this.text.length)) return copyingCut.call(this, from, to);
  return this.withText(this.text.slice(from, to));
};

export const longBlocksKey = new PluginKey('longBlocks');

export const isLargeNote = (doc) => doc.content.size >= LARGE_NOTE && doc.childCount >= LARGE_NOTE_BLOCKS;

const isLong = (node) => node.isTextblock && node.type.name === 'paragraph' && node.content.size >= LONG_BLOCK;

function piece(from, to, text) {
  // Its height before it is first drawn: a line per line end or per line of a usual width.
  let lines = 1;
  for (let at = text.indexOf('\n'); at >= 0 && at < text.length - 1; at = text.indexOf('\n', at + 1)) lines++;
  lines = Math.max(lines, Math.ceil(text.length / USUAL_LINE));
  return Decoration.inline(
    from,
    to,
    { nodeName: 'div', class: 'pm-piece', style: `contain-intrinsic-block-size: auto ${lines * 1.5}em` },
    { inclusiveStart: true, piece: true },
  );
}

const breaksAfter = (ch) => ch === '\n' || ch === ' ';

// Where a piece from `at` should stop: after the first line end or space once it is PIECE long,
// a line end rather than a space when one comes soon after.
function pieceEnd(text, at) {
  const from = at + PIECE - 1;
  const nl = text.indexOf('\n', from);
  if (nl >= 0 && nl < from + LINE_END_REACH) return nl + 1;
  const sp = text.indexOf(' ', from);
  if (sp >= 0) return sp + 1;
  return nl >= 0 ? nl + 1 : -1;
}

// Pieces of the textblock at `pos` between `lo` and `hi` (positions inside it; `hi` a piece's
// start or its end): only in text without marks, each from where a line may break (the block's
// start, after a line end or a space) to the next such place or the block's end.
function fill(block, pos, lo, hi, out) {
  const end = pos + 1 + block.content.size;
  let breakBefore = true;
  block.forEach((child, offset) => {
    const from = pos + 1 + offset;
    const mayStart = breakBefore;
    breakBefore = child.isText ? breaksAfter(child.text[child.text.length - 1]) : child.type.name === 'hard_break';
    if (!child.isText || child.marks.length || from + child.nodeSize <= lo || from >= hi) return;
    const { text } = child;
    const limit = Math.min(from + child.nodeSize, hi) - from;
    const endsClean = from + limit === end || breaksAfter(text[limit - 1]);
    let at = Math.max(lo, from) - from;
    if (!(at === 0 ? mayStart : breaksAfter(text[at - 1]))) {
      const next = pieceEndAfter(text, at);
      at = next < 0 ? limit : next;
    }
    while (at < limit) {
      const found = pieceEnd(text, at);
      const stop = found >= 0 && found < limit ? found : endsClean ? limit : -1;
      if (stop < 0) break;
      out.push(piece(from + at, from + stop, text.slice(at, stop)));
      at = stop;
    }
  });
}

// The first place after `at` where a line may break.
function pieceEndAfter(text, at) {
  const nl = text.indexOf('\n', at);
  const sp = text.indexOf(' ', at);
  const first = nl < 0 ? sp : sp < 0 ? nl : Math.min(nl, sp);
  return first < 0 ? -1 : first + 1;
}

function allPieces(doc) {
  const out = [];
  doc.descendants((node, pos) => {
    if (isLong(node)) fill(node, pos, pos + 1, pos + 1 + node.content.size, out);
    return !node.isTextblock;
  });
  return out;
}

// The stretches of the new document a transaction changed (marks and attributes included).
function changedRanges(tr) {
  const ranges = [];
  tr.steps.forEach((step, i) => {
    const rest = tr.mapping.slice(i + 1);
    const add = (from, to) => ranges.push([rest.map(from, -1), rest.map(to, 1)]);
    let mapped = false;
    step.getMap().forEach((oldStart, oldEnd, newStart, newEnd) => {
      mapped = true;
      add(newStart, newEnd);
    });
    if (!mapped && typeof (step.from ?? step.pos) === 'number') {
      const from = step.from ?? step.pos;
      add(from, step.to ?? from + 1);
    }
  });
  return ranges;
}

// The pieces mapped through a change, mended around it: pieces it spoilt are dropped, and the
// stretch between the pieces left on either side is cut again.
function mend(set, tr) {
  const { doc } = tr;
  let next = set.map(tr.mapping, doc);
  for (const [a, b] of changedRanges(tr)) {
    const from = Math.max(0, Math.min(a, doc.content.size));
    const to = Math.max(from, Math.min(b, doc.content.size));
    doc.nodesBetween(from, to, (node, pos) => {
      if (!node.isTextblock) return true;
      const start = pos + 1;
      const end = start + node.content.size;
      const inside = next.find(start, end, (spec) => spec.piece);
      if (!isLong(node)) {
        if (inside.length) next = next.remove(inside);
        return false;
      }
      // Pieces away from the change keep their text, its line ends and its marks.
      const spoilt = inside.filter((d) => d.to >= from - 1 && d.from <= to + 1);
      next = next.remove(spoilt);
      const kept = inside.filter((d) => !spoilt.includes(d));
      const lo = kept.filter((d) => d.to <= from).reduce((m, d) => Math.max(m, d.to), start);
      const hi = kept.filter((d) => d.from >= to).reduce((m, d) => Math.min(m, d.from), end);
      const fresh = [];
      fill(node, pos, lo, hi, fresh);
      if (fresh.length) next = next.add(doc, fresh);
      return false;
    });
  }
  return next;
}

// A piece is one element only while no other decoration cuts its text: the pieces holding the
// cursor (where the drawn cursor sits) or a find highlight are left to the paragraph itself.
function drawnPieces(state) {
  const set = longBlocksKey.getState(state);
  if (set === DecorationSet.empty) return set;
  const { head } = state.selection;
  let cut = set.find(head, head);
  const highlights = findHighlightKey.getState(state);
  if (highlights && highlights !== DecorationSet.empty) {
    for (const mark of highlights.find()) cut = cut.concat(set.find(mark.from, mark.to));
  }
  return cut.length ? set.remove(cut) : set;
}

export function longBlocksPlugin() {
  return new Plugin({
    key: longBlocksKey,
    state: {
      init: (config, state) => DecorationSet.create(state.doc, allPieces(state.doc)),
      apply: (tr, set) => (tr.docChanged ? mend(set, tr) : set),
    },
    props: {
      decorations: drawnPieces,
      attributes: (state) => (isLargeNote(state.doc) ? { class: 'large-note' } : {}),
    },
  });
}

// The pieces of a state, for tests: [from, to] in document order.
export function piecesOf(state) {
  return longBlocksKey.getState(state).find().map((d) => [d.from, d.to]).sort((x, y) => x[0] - y[0]);
}
