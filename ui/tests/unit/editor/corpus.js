// Real Markdown nobody here wrote, edited the way a user edits through the editor's own
// transactions, saved with the editor's own writer, and checked against a reference
// GitHub-flavoured renderer. Shared by the unit test (a sample) and bench/corpus.mjs (all of it).
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { EditorState, TextSelection } from 'prosemirror-state';
import { Fragment, Slice } from 'prosemirror-model';
import { history, undoDepth } from 'prosemirror-history';
import { chainCommands, joinBackward, splitBlock, toggleMark } from 'prosemirror-commands';
import { splitListItem } from 'prosemirror-schema-list';
import { micromark } from 'micromark';
import { gfm, gfmHtml } from 'micromark-extension-gfm';
import { editorSchema } from '../../../src/editor/schema.js';
import { noteEdit } from '../../../src/editor/markdown.js';
import { blockSource, inlineSource } from '../../../src/editor/mdreader.js';
import { buildEditorKeymap } from '../../../src/editor/keymap.js';
import { buildInputRules } from '../../../src/editor/inputrules.js';
import { readNoteText, writeNoteText } from '../../../src/editor/notetext.js';

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const DOC_ROOT = '/usr/share/doc';

function walk(dir, keep, out) {
  let entries;
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return out;
  }
  for (const entry of entries) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) walk(full, keep, out);
    else if (entry.isFile() && keep(entry.name)) out.push(full);
  }
  return out;
}

// Every .md file (or .md.gz) under a folder, in a fixed order.
export const markdownUnder = (dir) => walk(dir, (name) => /\.md(\.gz)?$/i.test(name), []).sort();

// Every .md file of the page's packages and of the system's documentation.
export const corpusFiles = () => [...markdownUnder(path.join(UI, 'node_modules')), ...markdownUnder(DOC_ROOT)];

export function readCorpusFile(file) {
  const bytes = fs.readFileSync(file);
  return (file.endsWith('.gz') ? zlib.gunzipSync(bytes) : bytes).toString('utf8');
}

// Every n-th file, so a sample spreads over all the sources.
export function sample(files, size) {
  if (files.length <= size) return files;
  const step = files.length / size;
  return Array.from({ length: size }, (_, i) => files[Math.floor(i * step)]);
}

// Line ends in the HTML as a browser reads it: its parser takes CR LF and a lone CR for LF, so a
// new line that took its neighbour's CR LF in a note of mixed line ends shows the same.
export const render = (text) =>
  micromark(text, { extensions: [gfm()], htmlExtensions: [gfmHtml()], allowDangerousHtml: true }).replace(/\r\n?/g, '\n');

const NEW_WORD = 'Zqxwvk';

const WORD_BLOCKS = new Set(['paragraph', 'heading', 'table_header', 'table_cell']);

// A plain word of a paragraph, heading or table cell that occurs once in the whole note, so its
// edit is unambiguous in the file and in the rendered page. The editor reads raw HTML as text, so
// a word of an HTML comment is a paragraph's word to it, but no reader shows it: such words are
// not picked.
function pickWord(doc, text, seed, html) {
  const shown = html.replace(/<!--[\s\S]*?-->/g, '');
  const found = [];
  doc.descendants((node, pos) => {
    if (!WORD_BLOCKS.has(node.type.name)) return true;
    node.forEach((child, offset) => {
      // Text of raw HTML renders as nothing another reader shows.
      if (!child.isText || child.marks.length || /[<>]/.test(node.textContent)) return;
      // A word between spaces, so that deleting it with one of them leaves the words around.
      for (const m of child.text.matchAll(/(?<=^|\s)[A-Za-z]{4,}(?= )/g)) {
        if (text.split(m[0]).length !== 2 || !text.includes(`${m[0]} `) || !shown.includes(m[0])) continue;
        const from = pos + 1 + offset + m.index;
        found.push({ word: m[0], from, to: from + m[0].length, end: pos + node.nodeSize - 1, block: node.type.name });
      }
    });
    return false;
  });
  return found.length ? found[seed % found.length] : null;
}

function hash(text) {
  let h = 0;
  for (const ch of text) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  return h;
}

// Applies transactions as the view does, telling the writer what each one changed.
class Session {
  constructor(doc) {
    this.state = EditorState.create({ doc, schema: editorSchema });
  }

  run(make) {
    const tr = make(this.state);
    const next = this.state.apply(tr);
    if (!next.doc.eq(this.state.doc)) noteEdit(this.state.doc, next.doc, tr);
    this.state = next;
  }

  // Typed without the marks around (typing on after code would continue the code).
  type(text, at) {
    this.run((s) => s.tr.setSelection(TextSelection.create(s.doc, at)));
    for (const ch of text) this.run((s) => s.tr.setStoredMarks([]).insertText(ch));
  }
}

// The word as the page shows it: a whole word of the text, never of a tag (`code` in <code>).
function replaceShown(html, word, by, after = '\\b') {
  const re = new RegExp(`\\b${word}${after}`);
  const parts = html.split(/(<[^>]*>)/);
  const at = parts.findIndex((part, i) => i % 2 === 0 && re.test(part));
  if (at >= 0) parts[at] = parts[at].replace(re, by);
  return parts.join('');
}

// Each edit: what it does, and how the original's rendering becomes the expected one.
const EDITS = {
  retype: {
    apply: (s, w) => {
      s.run((st) => st.tr.delete(w.from, w.to));
      s.type(w.word, w.from);
    },
    expect: (html) => html,
  },
  replace: {
    apply: (s, w) => s.run((st) => st.tr.insertText(NEW_WORD, w.from, w.to)),
    expect: (html, w) => replaceShown(html, w.word, NEW_WORD),
  },
  append: {
    apply: (s, w) => s.type(` ${NEW_WORD}`, w.end),
    expect: null,
  },
  delete: {
    // The word and the space after it.
    apply: (s, w) => s.run((st) => st.tr.delete(w.from, w.to + 1)),
    expect: (html, w) => replaceShown(html, w.word, '', ' '),
  },
  // Enter before the word, then Backspace (twice in a list item: out of the new item, then into
  // the paragraph), as a user takes a line break back.
  rejoin: {
    apply: (s, w) => {
      if (w.block.startsWith('table')) return;
      const original = s.state.doc;
      const act = (command) => command(s.state, (tr) => s.run(() => tr));
      s.run((st) => st.tr.setSelection(TextSelection.create(st.doc, w.from)));
      act(chainCommands(splitListItem(editorSchema.nodes.list_item), splitBlock));
      for (let n = 0; n < 3 && !s.state.doc.eq(original); n++) act(joinBackward);
    },
    expect: (html) => html,
  },
  bold: {
    // Mod-b over the selected word.
    apply: (s, w) => {
      s.run((st) => st.tr.setSelection(TextSelection.create(st.doc, w.from, w.to)));
      toggleMark(editorSchema.marks.strong)(s.state, (tr) => s.run(() => tr));
    },
    expect: (html, w) => replaceShown(html, w.word, `<strong>${w.word}</strong>`),
  },
};

function changedLines(before, after) {
  const a = before.split('\n');
  const b = after.split('\n');
  if (a.length !== b.length) return Infinity;
  return a.reduce((n, line, i) => n + (line !== b[i]), 0);
}

// ---- edits made the way key presses make them: the editor's keymap, input rules and history ----

// What the keymap and the input rules need of a view.
export class KeySession {
  constructor(doc) {
    this.state = EditorState.create({ doc, schema: editorSchema, plugins: [history(), buildEditorKeymap(), buildInputRules(editorSchema)] });
    const session = this;
    this.view = {
      get state() {
        return session.state;
      },
      dispatch: (tr) => session.apply(tr),
      composing: false,
      // At a textblock's start or end, as the view tells it for a collapsed selection.
      endOfTextblock(dir, state = session.state) {
        const { $head, empty } = state.selection;
        if (!empty) return false;
        const back = dir === 'backward' || dir === 'left' || dir === 'up';
        return back ? $head.parentOffset === 0 : $head.parentOffset === $head.parent.content.size;
      },
      someProp: (name, f) => {
        for (const plugin of session.state.plugins) {
          const prop = plugin.props[name];
          const result = prop && (f ? f(prop.bind(plugin)) : prop);
          if (result) return result;
        }
        return undefined;
      },
    };
  }

  apply(tr) {
    const next = this.state.apply(tr);
    if (!next.doc.eq(this.state.doc)) noteEdit(this.state.doc, next.doc, tr);
    this.state = next;
  }

  select(from, to = from) {
    this.apply(this.state.tr.setSelection(TextSelection.create(this.state.doc, from, to)));
  }

  key(name, mods = {}) {
    const event = { key: name, keyCode: KEY_CODES[name] ?? 0, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods };
    return this.view.someProp('handleKeyDown', (f) => f(this.view, event)) ?? false;
  }

  // Each character as a key press: the input rules first, else the view's own insertion.
  type(text) {
    for (const ch of text) {
      const { from, to } = this.state.selection;
      const deflt = () => this.state.tr.insertText(ch, from, to);
      if (!this.view.someProp('handleTextInput', (f) => f(this.view, from, to, ch, deflt))) this.apply(deflt());
    }
  }

  // Mod-Shift-v: each line a paragraph, open on both sides.
  paste(text) {
    const { paragraph } = editorSchema.nodes;
    const lines = text.split(/\r?\n/).map((line) => paragraph.create(null, line ? editorSchema.text(line) : null));
    this.apply(this.state.tr.replaceSelection(new Slice(Fragment.fromArray(lines), 1, 1)));
  }

  undoAll() {
    for (let n = 0; n < 100 && undoDepth(this.state); n++) this.key('z', { ctrlKey: true });
  }
}

const KEY_CODES = { Enter: 13, Backspace: 8, Tab: 9, z: 90 };
const TYPED_WORD = 'Zqxwvk';
const TYPED_PARAGRAPH = 'Zqxwvk words typed here.';

// Where each block of the note stands: its lines, its path of containers.
function blocksOf(doc) {
  const out = [];
  const walk = (node, pos, ancestors) => {
    node.forEach((child, offset) => {
      const at = pos + offset;
      const entry = { node: child, pos: at, parent: node, ancestors, source: blockSource(child), index: out.length };
      out.push(entry);
      if (!child.isTextblock && !child.isAtom && child.type.name !== 'table') walk(child, at + 1, [...ancestors, entry]);
      else if (child.type.name === 'table') {
        child.forEach((row, rowOffset) => row.forEach((cell, cellOffset) => {
          out.push({ node: cell, pos: at + 1 + rowOffset + 1 + cellOffset, parent: row, ancestors: [...ancestors, entry], source: null, cell: true, index: out.length });
        }));
      }
    });
  };
  walk(doc, 0, []);
  return out;
}

const WORD = /(?<![\p{L}\p{N}_])[A-Za-z]{3,}(?![\p{L}\p{N}_])/gu;

// The plain words of textblocks that occur once in the note, with what surrounds them.
function wordsOf(blocks, text, shown) {
  const out = [];
  for (const block of blocks) {
    const { node } = block;
    if (!node.isTextblock || node.type.name === 'code_block' || /[<>]/.test(node.textContent)) continue;
    const source = inlineSource(node) ?? '';
    const children = [];
    node.forEach((child, offset) => children.push({ child, offset }));
    children.forEach(({ child, offset }, i) => {
      if (!child.isText || child.marks.some((m) => m.type.name === 'code')) return;
      const link = child.marks.find((m) => m.type.name === 'link');
      // The whole link text, over pieces of other marks.
      let linkText = null;
      let linkStart = 0;
      if (link) {
        let a = i;
        while (a > 0 && link.isInSet(children[a - 1].child.marks)) a--;
        let b = i;
        while (b + 1 < children.length && link.isInSet(children[b + 1].child.marks)) b++;
        if (children.slice(a, b + 1).some((c) => !c.child.isText)) return;
        linkText = children.slice(a, b + 1).map((c) => c.child.text).join('');
        // A shortcut or collapsed reference takes its target from its text: another text is
        // another link, which the original with the word replaced cannot show.
        const label = linkText.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
        if (new RegExp(`\\[${label}\\](?:\\[\\]|(?![([]))`).test(source)) return;
        linkStart = children.slice(a, i).reduce((n, c) => n + c.child.text.length, 0);
      }
      for (const m of child.text.matchAll(WORD)) {
        const word = m[0];
        if (text.split(word).length !== 2 || !shown.includes(word)) continue;
        const from = block.pos + 1 + offset + m.index;
        let where = null;
        if (link) {
          const words = [...linkText.matchAll(/\S+/g)];
          const at = words.findIndex((w) => w.index <= linkStart + m.index && linkStart + m.index < w.index + w[0].length);
          if (words[at]?.[0] !== word) continue;
          where = words.length === 1 ? 'whole' : at === 0 ? 'first' : at === words.length - 1 ? 'last' : 'middle';
        }
        const marked = child.marks.some((mk) => mk.type.name === 'em' || mk.type.name === 'strong') && child.text === word &&
          !(children[i - 1]?.child.marks.some((mk) => mk.isInSet(child.marks) && mk.type.name !== 'link')) &&
          !(children[i + 1]?.child.marks.some((mk) => mk.isInSet(child.marks) && mk.type.name !== 'link'));
        out.push({
          word, from, to: from + word.length, block, link: where, marked, plain: !child.marks.length,
          footnote: source.includes('[^'),
        });
      }
    });
  }
  return out;
}

// The words of code blocks inside list items that occur once in the note.
function codeWordsOf(blocks, text) {
  const out = [];
  for (const block of blocks) {
    if (block.node.type.name !== 'code_block' || !block.ancestors.some(isItem)) continue;
    for (const m of block.node.textContent.matchAll(WORD)) {
      if (text.split(m[0]).length !== 2) continue;
      const from = block.pos + 1 + m.index;
      out.push({ word: m[0], from, to: from + m[0].length, block });
    }
  }
  return out;
}

const names = (block) => block.ancestors.map((a) => a.node.type.name);
const isItem = (entry) => entry?.node.type.name === 'list_item';

// The line of the body a text offset falls on.
const lineOf = (text, at) => text.slice(0, at).split('\n').length - 1;

// Each kind: which target it edits in a note (or none), the keys, and how the saved file is judged:
// the lines outside [lo, hi) of the original stay, and it renders as `expected` does (the original
// with the edit made) or reads back as the edited document.
const KINDS = {
  'new paragraph': {
    pick: (c) => c.pickOf(c.blocks.filter((b) => b.node.type.name === 'paragraph' && !b.ancestors.length && b.source && b.node.content.size)),
    apply: (s, b) => {
      s.select(b.pos + b.node.nodeSize - 1);
      s.key('Enter');
      s.type(TYPED_PARAGRAPH);
    },
    judge: (c, b) => ({ lo: b.source.end, hi: b.source.end, expected: c.splice(b.source.end, b.source.end, ['', TYPED_PARAGRAPH]) }),
  },
  'paste paragraph': {
    pick: (c) => c.pickOf(c.blocks.filter((b) => b.node.type.name === 'paragraph' && !b.ancestors.length && b.source && b.node.content.size)),
    apply: (s, b) => {
      s.select(b.pos + b.node.nodeSize - 1);
      s.paste(`\n${TYPED_PARAGRAPH}`);
    },
    judge: (c, b) => ({ lo: b.source.end, hi: b.source.end, expected: c.splice(b.source.end, b.source.end, ['', TYPED_PARAGRAPH]) }),
  },
  'delete paragraph by selection': {
    pick: (c) => c.pickOf(c.paragraphPairs()),
    apply: (s, [prev, b]) => {
      s.select(prev.pos + prev.node.nodeSize - 1, b.pos + b.node.nodeSize - 1);
      s.key('Backspace');
    },
    judge: (c, [prev, b]) => ({ lo: prev.source.end, hi: b.source.end, expected: c.splice(prev.source.end, b.source.end, []) }),
  },
  'delete paragraph by Backspace': {
    pick: (c) => c.pickOf(c.paragraphPairs()),
    apply: (s, [, b]) => {
      s.select(b.pos + 1, b.pos + b.node.nodeSize - 1);
      s.key('Backspace');
      s.key('Backspace');
    },
    judge: (c, [prev, b]) => ({ lo: prev.source.end, hi: b.source.end, expected: c.splice(prev.source.end, b.source.end, []) }),
  },
  'delete list item by selection': {
    pick: (c) => c.pickOf(c.itemPairs()),
    apply: (s, [prev, item]) => {
      const end = (e) => e.pos + e.node.nodeSize - 2;
      s.select(end(prev), end(item));
      s.key('Backspace');
    },
    judge: (c, [prev, item]) => ({ lo: c.endOf(prev), hi: c.endOf(item), expected: c.splice(c.endOf(prev), c.endOf(item), []) }),
  },
  'delete list item by Backspace': {
    pick: (c) => c.pickOf(c.itemPairs()),
    apply: (s, [, item]) => {
      s.select(item.pos + 2, item.pos + item.node.nodeSize - 2);
      const items = (doc) => {
        let n = 0;
        doc.descendants((node) => {
          if (node.type.name === 'list_item') n++;
        });
        return n;
      };
      const count = items(s.state.doc);
      s.key('Backspace');
      for (let n = 0; n < 3 && items(s.state.doc) === count; n++) s.key('Backspace');
      if (s.state.selection.$from.parent.content.size === 0) s.key('Backspace');
    },
    judge: (c, [prev, item]) => ({ lo: c.endOf(prev), hi: c.endOf(item), expected: c.splice(c.endOf(prev), c.endOf(item), []) }),
  },
  'Enter in a list item, then typing': {
    pick: (c) => c.pickOf(c.words.filter((w) => w.plain && isItem(w.block.ancestors.at(-1)) && w.block.source?.onParentLine &&
      w.block.node.type.name === 'paragraph' && w.block.node.firstChild !== null &&
      lineOf(c.body, c.bodyOffsetOf(w)) === w.block.source.start && w.from > w.block.pos + 1)),
    apply: (s, w) => {
      s.select(w.from);
      s.key('Enter');
      s.type('Typed ');
    },
    judge: (c, w) => {
      const n = w.block.source.start;
      const line = c.lines[n].replace(/\r$/, '');
      const cr = c.lines[n].endsWith('\r') ? '\r' : '';
      // (Markdown trims spaces and tabs only: a no-break space before the cut stays the note's.)
      const trim = (text) => text.replace(/[ \t]+$/, '');
      const first = trim((inlineSource(w.block.node) ?? '').split('\n')[0]);
      const body = trim(line);
      // The marker and what comes before it on the item's line.
      const prefix = body.slice(0, body.length - first.length).replace(/\S+(?=\s*$)/, (m) => m.replace(/\d+/, (d) => String(Number(d) + 1)));
      const at = line.indexOf(w.word);
      const list = w.block.ancestors.at(-2).node;
      // (A blank line in a quote holds its markers.)
      const blank = trim(/^[ \t>]*/.exec(line)[0]);
      const split = [trim(line.slice(0, at)) + cr, ...(list.attrs.tight ? [] : [blank]), prefix + 'Typed ' + line.slice(at) + cr];
      return { lo: n, hi: n + 1, expected: c.splice(n, n + 1, split) };
    },
  },
  'Backspace at the start of an item': {
    pick: (c) => c.pickOf(c.itemPairs(true)),
    apply: (s, [, item]) => {
      s.select(item.pos + 2);
      s.key('Backspace');
    },
    judge: (c, [prev, item]) => ({ lo: prev.source.start, hi: item.source.end, readsBack: true }),
  },
  Tab: {
    pick: (c) => c.pickOf(c.itemPairs(true)),
    apply: (s, [, item]) => {
      s.select(item.pos + 2);
      s.key('Tab');
    },
    judge: (c, [prev, item]) => ({ lo: prev.source.start, hi: item.source.end, readsBack: true }),
  },
  'Shift+Tab': {
    pick: (c) => c.pickOf(c.blocks.filter((b) => isItem(b) && b.source && b.node.firstChild?.type.name === 'paragraph' &&
      isItem(b.ancestors.at(-2)) && b.ancestors.at(-2).source)),
    apply: (s, item) => {
      s.select(item.pos + 2);
      s.key('Tab', { shiftKey: true });
    },
    judge: (c, item) => ({ lo: item.source.start, hi: item.ancestors.at(-2).source.end, readsBack: true }),
  },
  'word of a nested list': { pick: (c) => c.pickOf(c.words.filter((w) => w.plain && names(w.block).filter((n) => n === 'list_item').length >= 2)), ...retype() },
  'word of code in a list': { pick: (c) => c.pickOf(codeWordsOf(c.blocks, c.text)), ...retype() },
  'first word of link text': { pick: (c) => c.pickOf(c.words.filter((w) => w.link === 'first')), ...retype() },
  'middle word of link text': { pick: (c) => c.pickOf(c.words.filter((w) => w.link === 'middle')), ...retype() },
  'last word of link text': { pick: (c) => c.pickOf(c.words.filter((w) => w.link === 'last')), ...retype() },
  'whole link text': { pick: (c) => c.pickOf(c.words.filter((w) => w.link === 'whole')), ...retype() },
  'word of a table cell': { pick: (c) => c.pickOf(c.words.filter((w) => w.plain && w.block.cell)), ...retype() },
  'word of a quote': { pick: (c) => c.pickOf(c.words.filter((w) => w.plain && names(w.block).includes('blockquote'))), ...retype() },
  'word beside a footnote': { pick: (c) => c.pickOf(c.words.filter((w) => w.plain && w.footnote)), ...retype() },
  'marked word retyped': { pick: (c) => c.pickOf(c.words.filter((w) => w.marked && !w.link)), ...retype() },
  'task toggled': {
    pick: (c) => c.pickOf(c.blocks.filter((b) => b.node.type.name === 'paragraph' && isItem(b.ancestors.at(-1)) &&
      b.node.firstChild?.isText && !b.node.firstChild.marks.length && /^\[ \] \S/.test(b.node.firstChild.text) &&
      b.source?.onParentLine && /^\[ \] /.test(inlineSource(b.node) ?? ''))),
    apply: (s, b) => {
      s.select(b.pos + 2, b.pos + 3);
      s.type('x');
    },
    judge: (c, b) => {
      const n = b.source.start;
      return { lo: n, hi: n + 1, expected: c.splice(n, n + 1, [c.lines[n].replace('[ ]', '[x]')]) };
    },
  },
};

// Select the word and type another over it, key by key.
function retype() {
  return {
    apply: (s, w) => {
      s.select(w.from, w.to);
      s.type(TYPED_WORD);
    },
    judge: (c, w) => {
      const n = lineOf(c.body, c.bodyOffsetOf(w));
      return { lo: n, hi: n + 1, expected: c.splice(n, n + 1, [c.lines[n].replace(w.word, TYPED_WORD)]) };
    },
  };
}

// What the kinds pick from in one note.
class NoteContext {
  constructor(text, name, read) {
    this.text = text;
    this.body = read.body;
    this.head = text.slice(0, text.length - read.body.length);
    this.lines = read.body.split('\n');
    this.seed = hash(name);
    this.blocks = blocksOf(read.doc);
    this.words = wordsOf(this.blocks, text, render(text).replace(/<!--[\s\S]*?-->/g, ''));
  }

  pickOf(list) {
    return list.length ? list[this.seed % list.length] : null;
  }

  bodyOffsetOf(w) {
    return this.body.indexOf(w.word);
  }

  // The end of a block's lines without the blank lines of a quote that the reader counts to it
  // (an item followed by ">" ends before it).
  endOf(entry) {
    let { start, end } = entry.source;
    while (end > start + 1 && /^[ \t>]*\r?$/.test(this.lines[end - 1])) end--;
    return end;
  }

  // The note with body lines [lo, hi) replaced (new lines end as the note's lines do).
  splice(lo, hi, lines) {
    const cr = this.body.includes('\r\n') && !/(?:^|[^\r])\n/.test(this.body) ? '\r' : '';
    const added = lines.map((line) => (cr && !line.endsWith('\r') ? line + cr : line));
    return this.head + [...this.lines.slice(0, lo), ...added, ...this.lines.slice(hi)].join('\n');
  }

  // Two top-level paragraphs in a row, the second to be deleted.
  paragraphPairs() {
    const top = this.blocks.filter((b) => !b.ancestors.length);
    return top.slice(1).map((b, i) => [top[i], b]).filter(([a, b]) => a.node.type.name === 'paragraph' &&
      b.node.type.name === 'paragraph' && a.source && b.source && a.node.content.size && b.node.content.size);
  }

  // Two items in a row of one list, each a single paragraph (the second also as the first block of more).
  itemPairs(firstBlock = false) {
    const out = [];
    const single = (e) => e.node.childCount === 1 && e.node.firstChild.type.name === 'paragraph' && e.node.firstChild.content.size;
    const last = new Map();
    for (const b of this.blocks) {
      if (!isItem(b)) continue;
      const prev = last.get(b.parent);
      last.set(b.parent, b);
      if (!prev || !b.source || !prev.source || !single(prev)) continue;
      if (firstBlock ? b.node.firstChild?.type.name === 'paragraph' : single(b)) out.push([prev, b]);
    }
    return out;
  }
}

// Lists compare without their tightness: the keys make tight lists whose items hold two
// paragraphs, which Markdown cannot write (it reads them as loose).
function comparable(doc) {
  const json = doc.toJSON();
  const walk = (node) => {
    // (The JSON shares the node's attributes: they are copied, never changed in place.)
    if (node.attrs && 'tight' in node.attrs) node.attrs = { ...node.attrs, tight: true };
    (node.content || []).forEach(walk);
  };
  walk(json);
  return JSON.stringify(json);
}

function judgeKind(c, saved, spec, doc) {
  const a = c.text.split('\n');
  const b = saved.split('\n');
  const head = c.head.split('\n').length - 1;
  const lo = spec.lo + head;
  const hi = spec.hi + head;
  const tail = a.length - hi;
  const keeps = b.length >= lo + tail && a.slice(0, lo).every((line, i) => line === b[i]) &&
    a.slice(hi).every((line, i) => line === b[b.length - tail + i]);
  if (!keeps) return 'other lines changed';
  if (spec.expected !== undefined && render(saved) !== render(spec.expected)) return 'renders differently';
  if (spec.readsBack) {
    const back = readNoteText(saved).doc;
    if (!back || comparable(back) !== comparable(doc)) return 'reads back differently';
  }
  return null;
}

// The key-press kinds of one note: for each that applies, null when it passed, else its cause.
function checkKinds(text, name, only = null) {
  const out = {};
  const read = readNoteText(text);
  if (!read.doc) return out;
  const c = new NoteContext(text, name, read);
  for (const [kind, { pick, apply, judge }] of Object.entries(KINDS)) {
    if (only && !only.includes(kind)) continue;
    const target = pick(c);
    if (!target) continue;
    let session;
    let saved;
    let spec;
    try {
      const again = readNoteText(text);
      // The targets were found in the first reading; the same positions hold in the second.
      session = new KeySession(again.doc);
      const before = session.state.doc;
      apply(session, retarget(target, c, again.doc));
      if (session.state.doc.eq(before)) continue;
      saved = writeNoteText(again.frontmatter, again.layout, session.state.doc);
      spec = judge(c, target);
      const cause = judgeKind(c, saved, spec, session.state.doc);
      if (cause) {
        out[kind] = { cause, saved, target: target.word ?? null };
        continue;
      }
      session.undoAll();
      const undone = writeNoteText(again.frontmatter, again.layout, session.state.doc);
      out[kind] = undone === text ? null : { cause: 'undo leaves the file changed', saved: undone };
    } catch (err) {
      out[kind] = { cause: 'error', detail: String(err?.stack || err) };
    }
  }
  return out;
}

// A target found in one reading of the note, as the nodes of another reading of the same text.
function retarget(target, c, doc) {
  const blocks = blocksOf(doc);
  const map = (entry) => {
    const other = blocks[entry.index];
    return { ...entry, node: other.node, parent: other.parent, ancestors: other.ancestors, source: other.source, pos: other.pos };
  };
  if (Array.isArray(target)) return target.map(map);
  if (target.block) return { ...target, block: map(target.block) };
  return map(target);
}

// The edits of one file; the first failing one gives the file's cause.
export function checkFile(text, name) {
  const read = readNoteText(text);
  if (!read.doc) return { result: 'unreadable' };
  const original = render(text);
  const word = pickWord(read.doc, text, hash(name), original);
  if (!word) return { result: 'no word' };
  for (const [edit, { apply, expect }] of Object.entries(EDITS)) {
    let saved;
    let session;
    try {
      const again = readNoteText(text);
      session = new Session(again.doc);
      apply(session, word);
      saved = writeNoteText(again.frontmatter, again.layout, session.state.doc);
    } catch (err) {
      return { result: 'failed', cause: 'error', edit, detail: String(err?.stack || err) };
    }
    const lines = changedLines(text, saved);
    if (lines > (edit === 'retype' || edit === 'rejoin' ? 0 : 1)) return { result: 'failed', cause: 'other lines changed', edit, saved, word };
    const html = render(saved);
    const wanted = expect ? expect(original, word, session) : original;
    const got = expect ? html : html.replace(` ${NEW_WORD}`, '');
    if (got !== wanted) return { result: 'failed', cause: 'renders differently', edit, saved, word };
  }
  return { result: 'passed' };
}

// `kinds`: the key-press kinds to run as well (all of them by default, none with an empty list);
// `edits`: whether the six edits are made too.
export function runCorpus(files, { kinds = null, edits = true } = {}) {
  const counts = { files: files.length, passed: 0, failed: 0, unreadable: 0, 'no word': 0 };
  const causes = {};
  const failures = [];
  const perKind = {};
  for (const file of files) {
    const text = readCorpusFile(file);
    const outcome = edits ? checkFile(text, file) : { result: 'skipped' };
    if (outcome.result === 'failed') {
      counts.failed += 1;
      const key = `${outcome.cause} (${outcome.edit})`;
      causes[key] = (causes[key] || 0) + 1;
      failures.push({ file, ...outcome });
    } else if (outcome.result !== 'skipped') {
      counts[outcome.result] += 1;
    }
    if (kinds && !kinds.length) continue;
    for (const [kind, result] of Object.entries(checkKinds(text, file, kinds))) {
      const k = (perKind[kind] ??= { applies: 0, passed: 0, causes: {} });
      k.applies += 1;
      if (!result) k.passed += 1;
      else {
        k.causes[result.cause] = (k.causes[result.cause] || 0) + 1;
        failures.push({ file, edit: kind, ...result, word: result.target ? { word: result.target } : undefined });
      }
    }
  }
  return { counts, causes, failures, perKind };
}
