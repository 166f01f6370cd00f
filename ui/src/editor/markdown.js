// Markdown text <-> editor document.
import MarkdownIt from 'markdown-it';
import {
  MarkdownParser,
  MarkdownSerializer,
  defaultMarkdownParser,
  defaultMarkdownSerializer,
} from 'prosemirror-markdown';
import { editorSchema } from './schema.js';

const NBSP = '\u00a0';

// CommonMark caps block nesting at 20 and silently drops everything after the cap; the
// general preset's 100 keeps real notes whole, and a note deeper than that is refused rather
// than truncated (see parseMarkdown).
const MAX_NESTING = 100;

function createTokenizer() {
  const md = MarkdownIt('commonmark', { html: false }).enable('table');
  md.set({ maxNesting: MAX_NESTING });
  const tokenize = md.block.tokenize;
  md.block.tokenize = function (state, startLine, endLine) {
    if (state.level >= MAX_NESTING && startLine < endLine) state.env.truncated = true;
    return tokenize.call(this, state, startLine, endLine);
  };
  return md;
}

function cellAlign(token) {
  const match = /text-align:\s*(\w+)/.exec(token.attrGet('style') || '');
  return match ? match[1] : null;
}

// The alt text is the label's whole text, not only its first piece (which stops at the first mark).
function plainText(tokens) {
  return (tokens || []).map((t) => (t.children ? plainText(t.children) : t.content)).join('');
}

export const markdownParser = new MarkdownParser(editorSchema, createTokenizer(), {
  ...defaultMarkdownParser.tokens,
  image: {
    node: 'image',
    getAttrs: (tok) => ({
      src: tok.attrGet('src'),
      title: tok.attrGet('title') || null,
      alt: plainText(tok.children) || null,
    }),
  },
  table: { block: 'table' },
  thead: { ignore: true },
  tbody: { ignore: true },
  tr: { block: 'table_row' },
  th: { block: 'table_header', getAttrs: (tok) => ({ textAlign: cellAlign(tok) }) },
  td: { block: 'table_cell', getAttrs: (tok) => ({ textAlign: cellAlign(tok) }) },
});

// A setext heading may hold a hard break, which the heading node cannot; the toolkit would drop
// the whole heading, so the break becomes a space and the heading's text is kept.
const addHardBreak = markdownParser.tokenHandlers.hardbreak;
markdownParser.tokenHandlers.hardbreak = (state, tok, tokens, i) => {
  if (state.top().type.name === 'heading') state.addText(' ');
  else addHardBreak(state, tok, tokens, i);
};

// Parses a note body; null when it cannot be read faithfully (the caller must then not offer
// the document for saving, or the note would be overwritten with what was lost).
export function parseMarkdown(text) {
  const env = {};
  try {
    const doc = markdownParser.parse(text, env);
    if (!doc || env.truncated) return null;
    doc.check();
    return normalizeEmptyParagraphs(doc);
  } catch (err) {
    console.error('Markdown parse failed:', err);
    return null;
  }
}

export function normalizeEmptyParagraphs(doc) {
  const paragraph = editorSchema.nodes.paragraph;
  let changed = false;
  const children = [];
  doc.forEach((node) => {
    if (node.type === paragraph && node.childCount === 1 && node.firstChild.isText &&
        node.firstChild.text === NBSP) {
      children.push(paragraph.create());
      changed = true;
    } else {
      children.push(node);
    }
  });
  return changed ? doc.copy(doc.content.constructor.fromArray(children)) : doc;
}

export function alignmentMarker(align) {
  switch (align) {
    case 'left': return ':---';
    case 'center': return ':---:';
    case 'right': return '---:';
    default: return '---';
  }
}

export function serializeCellInline(cell) {
  let out = '';
  cell.forEach((node) => {
    if (node.isText) {
      let text = node.text.replace(/\|/g, '\\|');
      if (node.marks.some((m) => m.type.name === 'code')) {
        out += '`' + text + '`';
        return;
      }
      // Marks are kept in schema order (em, strong, link), each wrapping what came before.
      for (const mark of node.marks) {
        if (mark.type.name === 'em') text = `*${text}*`;
        else if (mark.type.name === 'strong') text = `**${text}**`;
        else if (mark.type.name === 'link') text = `[${text}](${mark.attrs.href})`;
      }
      out += text;
    } else if (node.type.name === 'hard_break') {
      out += '<br>';
    }
  });
  return out;
}

function tableLine(cells) {
  return '| ' + cells.join(' | ') + ' |';
}

export const markdownSerializer = new MarkdownSerializer(
  {
    ...defaultMarkdownSerializer.nodes,
    paragraph(state, node) {
      if (node.content.size === 0) state.write(NBSP);
      else state.renderInline(node);
      state.closeBlock(node);
    },
    table(state, node) {
      if (node.childCount === 0) return;
      node.forEach((row, _, index) => {
        const cells = [];
        row.forEach((cell) => cells.push(serializeCellInline(cell)));
        state.write(tableLine(cells));
        state.ensureNewLine();
        if (index === 0) {
          const markers = [];
          row.forEach((cell) => markers.push(alignmentMarker(cell.attrs.textAlign)));
          state.write(tableLine(markers));
          state.ensureNewLine();
        }
      });
      state.closeBlock(node);
    },
    table_row() {},
    table_header(state, node) {
      state.renderInline(node);
    },
    table_cell(state, node) {
      state.renderInline(node);
    },
  },
  defaultMarkdownSerializer.marks,
);

// Serialises a fragment (a whole document's content or a selection's) as Markdown.
export function fragmentToMarkdown(fragment) {
  let content = fragment;
  const first = content.firstChild;
  // A cell selection copies bare rows; they are only meaningful inside a table.
  if (first && first.type === editorSchema.nodes.table_row) {
    content = editorSchema.nodes.table.create(null, content);
  }
  return markdownSerializer.serialize(editorSchema.topNodeType.create(null, content));
}
