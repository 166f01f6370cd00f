// What a note's Markdown can hold of a document: white space at the ends of a paragraph, heading or
// cell is dropped by any reader, a list of one item of one paragraph reads as tight whatever it was,
// a list whose items hold no paragraph of their own as loose, a list with an item of blocks that
// need a blank line between them as loose, and an empty paragraph in a quote beside other blocks
// has no text.
// The writer compares what it wrote, read back, with the document so reduced.
import { Fragment } from 'prosemirror-model';
import { inlineSource } from './mdreader.js';

const TRIMMED = new Set(['paragraph', 'heading', 'table_cell', 'table_header']);

// A textblock's inline content without white space at its ends (the same fragment when it has none).
export function trimmedContent(node) {
  let content = node.content;
  if (!TRIMMED.has(node.type.name) || !content.size) return content;
  const first = content.firstChild;
  if (first.isText && /^[ \t]/.test(first.text)) {
    const text = first.text.replace(/^[ \t]+/, '');
    content = text ? content.replaceChild(0, first.withText(text)) : content.cut(first.nodeSize);
  }
  const last = content.lastChild;
  if (last?.isText && /[ \t]$/.test(last.text)) {
    const text = last.text.replace(/[ \t]+$/, '');
    content = text ? content.replaceChild(content.childCount - 1, last.withText(text)) : content.cut(0, content.size - last.nodeSize);
  }
  return content;
}

export function isEmptyParagraph(node) {
  return node.type.name === 'paragraph' && node.content.size === 0 && !inlineSource(node);
}

// A container holding only an empty paragraph is written empty; the reader fills it again.
export function soleEmptyParagraph(node) {
  return node.childCount === 1 && isEmptyParagraph(node.firstChild);
}

function canInterruptParagraph(node) {
  switch (node.type.name) {
    case 'code_block': case 'heading': case 'blockquote': case 'horizontal_rule': case 'table':
      return true;
    case 'bullet_list':
      return !soleEmptyParagraph(node.firstChild);
    case 'ordered_list':
      return node.attrs.order === 1 && !soleEmptyParagraph(node.firstChild);
    default:
      return false;
  }
}

// In a tight list an item's blocks follow each other without a blank line, where that reads back.
export function joinsTight(prev, next) {
  switch (prev.type.name) {
    case 'heading': case 'code_block': case 'horizontal_rule':
      return true;
    case 'paragraph':
      return !isEmptyParagraph(prev) && canInterruptParagraph(next);
    // What follows a quote or a list without a blank line would be read as its lazy continuation
    // unless it starts a block of its own (of another kind, or the two would merge).
    case 'blockquote': case 'bullet_list': case 'ordered_list':
      return next.type !== prev.type && canInterruptParagraph(next);
    default:
      return false;
  }
}

// An item whose blocks cannot follow each other without a blank line (two paragraphs, once two
// items are joined) makes its list loose. (Two lists of one kind follow each other with different
// markers.)
function needsBlankLine(item) {
  for (let i = 1; i < item.childCount; i++) {
    const [a, b] = [item.child(i - 1), item.child(i)];
    if (!joinsTight(a, b) && !(a.type === b.type && /_list$/.test(a.type.name))) return true;
  }
  return false;
}

// True when `read` (inline content read back) is what Markdown can hold of `node`'s content.
export function readsAsContent(read, node) {
  return read.eq(node.content) || read.eq(trimmedContent(node));
}

// The document as Markdown can hold it; `back` maps each node made anew to the one it stands for.
export function expressible(node, back) {
  if (node.isTextblock) {
    const content = trimmedContent(node);
    if (content === node.content) return node;
    const out = node.copy(content);
    back.set(out, node);
    return out;
  }
  if (node.isLeaf) return node;
  let changed = false;
  const children = [];
  node.forEach((child) => {
    // (An empty paragraph among other blocks of a quote is left out.)
    if (node.type.name === 'blockquote' && node.childCount > 1 && child.type.name === 'paragraph' && !child.content.size) {
      changed = true;
      return;
    }
    const made = expressible(child, back);
    changed ||= made !== child;
    children.push(made);
  });
  let attrs = node.attrs;
  // A list's tightness is read from its items' own paragraphs: without one it reads as loose.
  const paragraphs = typeof attrs.tight === 'boolean' && children.some((item) => item.content.content.some((b) => b.type.name === 'paragraph'));
  if (attrs.tight === false && paragraphs && node.childCount === 1 && node.firstChild.childCount <= 1) {
    attrs = { ...attrs, tight: true };
    changed = true;
  } else if (attrs.tight === true && (!paragraphs || children.some(needsBlankLine))) {
    attrs = { ...attrs, tight: false };
    changed = true;
  }
  if (!changed) return node;
  const out = node.type.create(attrs, Fragment.fromArray(children), node.marks);
  back.set(out, node);
  return out;
}
