// What a note's Markdown can hold of a document: white space at the ends of a paragraph, heading or
// cell is dropped by any reader, a list of one item of one block reads as tight whatever it was,
// and an empty paragraph in a quote beside other blocks has no text.
// The writer compares what it wrote, read back, with the document so reduced.
import { Fragment } from 'prosemirror-model';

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
  if (attrs.tight === false && node.childCount === 1 && node.firstChild.childCount <= 1) {
    attrs = { ...attrs, tight: true };
    changed = true;
  }
  if (!changed) return node;
  const out = node.type.create(attrs, Fragment.fromArray(children), node.marks);
  back.set(out, node);
  return out;
}
