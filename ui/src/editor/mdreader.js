// Markdown text -> editor document: CommonMark with pipe tables, raw HTML kept as text.
import MarkdownIt from 'markdown-it';
import { MarkdownParser, defaultMarkdownParser } from 'prosemirror-markdown';
import { editorSchema } from './schema.js';

export const NBSP = '\u00a0';

// CommonMark caps block nesting at 20 and silently drops everything after the cap; the
// general preset's 100 keeps real notes whole, and a note deeper than that is refused rather
// than truncated (see parseMarkdown).
const MAX_NESTING = 100;

// The inline text each textblock was read from, as written in the note. A block the user has not
// touched is still the same node object, so the writer can give back its text byte for byte
// instead of rewriting it. Nodes are immutable, so an entry can never go stale.
const inlineSources = new WeakMap();

export function inlineSource(node) {
  return inlineSources.get(node);
}

// The lines each block was read from, as the note holds them (container prefixes included), with
// the line numbers of the note they span and the kinds of the blocks it sat in. A block the user has
// not touched is written back as these lines, as long as it still sits in blocks of those kinds.
const blockSources = new WeakMap();

export function blockSource(node) {
  return blockSources.get(node);
}

// Each table cell's row (its block source) and column as read: an edited row is written on the
// note's own line, with its spacing and the text of the cells the user did not touch.
const cellSources = new WeakMap();

export function cellSource(cell) {
  return cellSources.get(cell);
}

// The document each one was edited from as it was read from the note: an undo brings back blocks
// equal to those read, which then keep the note's text.
const readings = new WeakMap();

export function readingOf(doc) {
  return readings.get(doc);
}

export function carryReading(before, after) {
  const read = readings.get(before);
  if (read && !readings.has(after)) readings.set(after, read);
}

// The note's lines while it is being read (the reader runs synchronously).
let readingLines = null;

function isBlankLine(line) {
  return /^[ \t\r]*$/.test(line);
}

function closesFence(lines, map, markup) {
  for (let i = map[1] - 1; i > map[0]; i--) {
    if (isBlankLine(lines[i] ?? '')) continue;
    return new RegExp(`^ {0,3}\\${markup[0]}{${markup.length},}[ \\t\\r]*$`).test(lines[i]);
  }
  return false;
}

function recordBlocks(handlers) {
  const maps = [];
  for (const [name, handler] of Object.entries(handlers)) {
    if (name === 'text' || name === 'inline') continue;
    handlers[name] = (state, tok, tokens, i) => {
      if (!readingLines || !tok.block) return handler(state, tok, tokens, i);
      if (tok.nesting === 1) {
        maps.push({ map: tok.map, markup: tok.markup });
        return handler(state, tok, tokens, i);
      }
      // A closing token adds the open node to the one around it.
      const parent = tok.nesting === -1 ? state.stack[state.stack.length - 2] : state.top();
      if (!parent) return handler(state, tok, tokens, i);
      const count = parent.content.length;
      const result = handler(state, tok, tokens, i);
      const opened = tok.nesting === -1 ? maps.pop() : { map: tok.map, markup: tok.markup };
      const map = opened?.map;
      if (map && state.top() === parent && parent.content.length === count + 1) {
        let end = map[1];
        // A fence left open runs to the note's end, blank lines included.
        const open = tok.type === 'fence' && !closesFence(readingLines, map, tok.markup);
        while (!open && end > map[0] + 1 && isBlankLine(readingLines[end - 1] ?? '')) end--;
        const outer = maps[maps.length - 1]?.map;
        const block = parent.content[count];
        const source = {
          lines: readingLines,
          start: map[0],
          end,
          path: state.stack.map((e) => e.type.name).join('>'),
          onParentLine: !!outer && outer[0] === map[0],
          markup: opened.markup,
          // The marker of the list item whose line this block starts on.
          parentMarkup: outer && outer[0] === map[0] ? maps[maps.length - 1].markup : undefined,
        };
        blockSources.set(block, source);
        if (block.type.name === 'table_row') block.forEach((cell, _, column) => cellSources.set(cell, { row: source, column }));
      }
      return result;
    };
  }
}

function createTokenizer() {
  const md = MarkdownIt('commonmark', { html: false }).enable('table');
  md.set({ maxNesting: MAX_NESTING });
  // Link reference definitions become blocks of their own (kept as written) instead of vanishing.
  md.core.ruler.disable('strip_references');
  const rule = md.block.ruler.__rules__.find((r) => r.name === 'reference');
  const readReference = rule.fn;
  md.block.ruler.at('reference', (state, startLine, endLine, silent) => {
    const tokenCount = state.tokens.length;
    if (!readReference(state, startLine, endLine, silent)) return false;
    if (!silent && state.tokens.length > tokenCount) {
      state.tokens[state.tokens.length - 1].content =
        state.getLines(startLine, state.line, state.blkIndent, false).trim();
    }
    return true;
  }, { alt: rule.alt });
  const tokenize = md.block.tokenize;
  md.block.tokenize = function (state, startLine, endLine) {
    if (state.level >= MAX_NESTING && startLine < endLine) state.env.truncated = true;
    return tokenize.call(this, state, startLine, endLine);
  };
  return md;
}

export const tokenizer = createTokenizer();

function cellAlign(token) {
  const match = /text-align:\s*(\w+)/.exec(token.attrGet('style') || '');
  return match ? match[1] : null;
}

// The alt text is the label's whole text, not only its first piece (which stops at the first mark).
function plainText(tokens) {
  return (tokens || [])
    .map((t) => (t.children ? plainText(t.children) : t.type === 'softbreak' ? ' ' : t.content))
    .join('');
}

// A list is tight when markdown-it hid its items' paragraphs; the first token of the first item
// need not be a paragraph (a heading, a quote), so every direct paragraph of an item is looked at.
function listIsTight(tokens, i) {
  const itemLevel = tokens[i].level + 1;
  for (let j = i + 1; j < tokens.length && tokens[j].level > tokens[i].level; j++) {
    if (tokens[j].type === 'paragraph_open' && tokens[j].level === itemLevel + 1) return tokens[j].hidden;
  }
  return false;
}

const TOKENS = {
  ...defaultMarkdownParser.tokens,
  bullet_list: { block: 'bullet_list', getAttrs: (_, tokens, i) => ({ tight: listIsTight(tokens, i) }) },
  ordered_list: {
    block: 'ordered_list',
    getAttrs: (tok, tokens, i) => {
      const start = tok.attrGet('start');
      return { order: start === null ? 1 : Number(start), tight: listIsTight(tokens, i) };
    },
  },
  image: {
    node: 'image',
    getAttrs: (tok) => ({
      src: tok.attrGet('src'),
      title: tok.attrGet('title') || null,
      alt: plainText(tok.children) || null,
    }),
  },
  reference_definition: { node: 'link_definition', getAttrs: (tok) => ({ source: tok.content }) },
  table: { block: 'table' },
  thead: { ignore: true },
  tbody: { ignore: true },
  tr: { block: 'table_row' },
  th: { block: 'table_header', getAttrs: (tok) => ({ textAlign: cellAlign(tok) }) },
  td: { block: 'table_cell', getAttrs: (tok) => ({ textAlign: cellAlign(tok) }) },
};

function adjustHandlers(parser, keepSources) {
  const handlers = parser.tokenHandlers;
  // A setext heading may hold a hard break, which the heading node cannot; the toolkit would drop
  // the whole heading, so the break becomes a space and the heading's text is kept.
  const addHardBreak = handlers.hardbreak;
  handlers.hardbreak = (state, tok, tokens, i) => {
    if (state.top().type.name === 'heading') state.addText(' ');
    else addHardBreak(state, tok, tokens, i);
  };
  // Emphasis inside emphasis of the same kind is one mark in the model; closing the inner one
  // must not end the outer one.
  for (const name of ['em', 'strong']) {
    const type = editorSchema.marks[name];
    handlers[`${name}_open`] = (state) => {
      state.markDepth = state.markDepth || {};
      state.markDepth[name] = (state.markDepth[name] || 0) + 1;
      state.openMark(type.create());
    };
    handlers[`${name}_close`] = (state) => {
      state.markDepth[name] -= 1;
      if (state.markDepth[name] === 0) state.closeMark(type);
    };
  }
  if (!keepSources) return;
  for (const name of ['paragraph', 'heading', 'th', 'td']) {
    handlers[`${name}_close`] = (state, tok, tokens, i) => {
      const node = state.closeNode();
      const inline = tokens[i - 1];
      if (node && inline.type === 'inline') {
        inlineSources.set(node, inline.content);
      }
      return node;
    };
  }
  recordBlocks(handlers);
}

export const markdownParser = new MarkdownParser(editorSchema, tokenizer, TOKENS);
adjustHandlers(markdownParser, true);

// Reads an already tokenized stream (the writer's check of what it wrote); records no sources.
const tokenReader = new MarkdownParser(editorSchema, { parse: (tokens) => tokens }, TOKENS);
adjustHandlers(tokenReader, false);

export function documentFromTokens(tokens) {
  return tokenReader.parse(tokens);
}

// Parses a note body; null when it cannot be read faithfully (the caller must then not offer
// the document for saving, or the note would be overwritten with what was lost).
export function parseMarkdown(text) {
  const env = {};
  // Lines keep a carriage return of their own (a note of mixed line ends); the reader counts a
  // lone one as a line end, so such a note's lines are taken as the reader sees them.
  const lines = /\r(?!\n)/.test(text) ? text.replace(/\r\n?/g, '\n') : text;
  readingLines = lines.replace(/\0/g, '\ufffd').split('\n');
  try {
    const doc = markdownParser.parse(text, env);
    if (!doc || env.truncated) return null;
    doc.check();
    const read = normalizeEmptyParagraphs(doc);
    readings.set(read, read);
    return read;
  } catch (err) {
    console.error('Markdown parse failed:', err);
    return null;
  } finally {
    readingLines = null;
  }
}

export function normalizeEmptyParagraphs(doc) {
  const paragraph = editorSchema.nodes.paragraph;
  let changed = false;
  const children = [];
  doc.forEach((node) => {
    if (node.type === paragraph && node.childCount === 1 && node.firstChild.isText &&
        node.firstChild.text === NBSP) {
      // It keeps the note's lines it was read from, as any untouched block does.
      const empty = paragraph.create();
      const source = blockSources.get(node);
      if (source) blockSources.set(empty, source);
      children.push(empty);
      changed = true;
    } else {
      children.push(node);
    }
  });
  return changed ? doc.copy(doc.content.constructor.fromArray(children)) : doc;
}
