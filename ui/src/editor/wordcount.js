// The words of the document, kept up to date per change: a key costs the size of what it
// changed, not the size of the note. A word is a run of characters other than white space;
// block boundaries, hard breaks and images separate words.
import { Plugin, PluginKey } from 'prosemirror-state';

const SEPARATOR = ' ';
const wordCountKey = new PluginKey('wordCount');
const isSpace = (ch) => /\s/.test(ch);

// The white space of /\s/, by code unit: counting a long text must not cut it into strings.
function isSpaceCode(c) {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
  if (c < 0xa0) return false;
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

// Text node by text node, without joining the note into one string.
export function countWords(doc) {
  let count = 0;
  // Whether the character before ends a word that the next text may go on with.
  let inWord = false;
  doc.descendants((node) => {
    if (!node.isText) {
      // A block boundary or an inline leaf (a break, an image) ends a word.
      inWord = false;
      return true;
    }
    const { text } = node;
    for (let i = 0; i < text.length; i++) {
      const space = isSpaceCode(text.charCodeAt(i));
      if (!space && !inWord) count++;
      inWord = !space;
    }
    return false;
  });
  return count;
}

// The character an inline neighbour of `pos` gives, or a separator at a block boundary.
function charBefore(doc, $pos) {
  return $pos.nodeBefore?.isInline ? doc.textBetween($pos.pos - 1, $pos.pos, SEPARATOR, SEPARATOR) : SEPARATOR;
}

function charAfter(doc, $pos) {
  return $pos.nodeAfter?.isInline ? doc.textBetween($pos.pos, $pos.pos + 1, SEPARATOR, SEPARATOR) : '';
}

// Words that start inside [from, to] or at the character right after it: the only starts a
// change of that stretch can make or take away (the rest of the document is the same around it).
function startsAround(doc, from, to) {
  const $from = doc.resolve(from);
  const $to = to === from ? $from : doc.resolve(to);
  const text = charBefore(doc, $from) + doc.textBetween(from, to, SEPARATOR, SEPARATOR) + charAfter(doc, $to);
  let starts = 0;
  for (let i = 1; i < text.length; i++) {
    if (!isSpace(text[i]) && isSpace(text[i - 1])) starts++;
  }
  return starts;
}

// How many words a transaction added (negative when it took words away).
export function wordDelta(tr) {
  let delta = 0;
  tr.steps.forEach((step, i) => {
    const before = tr.docs[i];
    const after = i + 1 < tr.docs.length ? tr.docs[i + 1] : tr.doc;
    step.getMap().forEach((oldStart, oldEnd, newStart, newEnd) => {
      delta += startsAround(after, newStart, newEnd) - startsAround(before, oldStart, oldEnd);
    });
  });
  return delta;
}

export function wordCountPlugin() {
  return new Plugin({
    key: wordCountKey,
    state: {
      init: (config, state) => countWords(state.doc),
      apply: (tr, count) => (tr.docChanged ? count + wordDelta(tr) : count),
    },
  });
}

export function wordCountOf(state) {
  return wordCountKey.getState(state) ?? countWords(state.doc);
}
