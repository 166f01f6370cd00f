// The document model of a note body: the CommonMark model plus pipe tables whose cells hold
// inline content directly.
import { Schema } from 'prosemirror-model';
import { schema as markdownSchema } from 'prosemirror-markdown';
import { tableNodes } from 'prosemirror-tables';
import { isOpenableUrl, hasForeignScheme } from './links.js';

const ALIGNMENTS = ['left', 'center', 'right'];

function readTextAlign(dom) {
  const value = dom.style && dom.style.textAlign;
  return ALIGNMENTS.includes(value) ? value : null;
}

const tables = tableNodes({
  tableGroup: 'block',
  cellContent: 'inline*',
  cellAttributes: {
    textAlign: {
      default: null,
      getFromDOM: readTextAlign,
      setDOMAttr(value, attrs) {
        if (value) attrs.style = (attrs.style || '') + `text-align: ${value};`;
      },
    },
  },
});

// Cells hold inline content directly, so the gap cursor would take the end of a row for a place
// to type, and typing there makes a new column.
tables.table_row.allowGapCursor = false;

const base = markdownSchema.spec;

// Links keep their target in the document (so the note file keeps it), but only targets that the
// system opener accepts are rendered with an href; clicks are handled by the view, never by the page.
const link = {
  attrs: { href: {}, title: { default: null } },
  inclusive: false,
  parseDOM: [
    {
      tag: 'a[href]',
      getAttrs(dom) {
        const href = dom.getAttribute('href');
        if (hasForeignScheme(href)) return false;
        return { href, title: dom.getAttribute('title') };
      },
    },
  ],
  toDOM(mark) {
    const { href, title } = mark.attrs;
    const attrs = { title };
    if (isOpenableUrl(href)) {
      attrs.href = href;
      attrs.rel = 'noopener noreferrer';
    }
    return ['a', attrs, 0];
  },
};

// A link reference definition has no place in the rich-text model; it is kept as the text the
// note holds, shown as that text and not editable, so the links that use it keep their target.
const linkDefinition = {
  group: 'block',
  atom: true,
  selectable: true,
  attrs: { source: { default: '' } },
  parseDOM: [{ tag: 'div.md-definition', getAttrs: (dom) => ({ source: dom.textContent }) }],
  toDOM: (node) => ['div', { class: 'md-definition', contenteditable: 'false' }, node.attrs.source],
};

export const editorSchema = new Schema({
  nodes: base.nodes.append(tables).addToEnd('link_definition', linkDefinition),
  marks: base.marks.update('link', link),
});
