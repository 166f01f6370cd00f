// Real Markdown nobody here wrote, edited the way a user edits through the editor's own
// transactions, saved with the editor's own writer, and checked against a reference
// GitHub-flavoured renderer. Shared by the unit test (a sample) and bench/corpus.mjs (all of it).
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { EditorState, TextSelection } from 'prosemirror-state';
import { chainCommands, joinBackward, splitBlock, toggleMark } from 'prosemirror-commands';
import { splitListItem } from 'prosemirror-schema-list';
import { micromark } from 'micromark';
import { gfm, gfmHtml } from 'micromark-extension-gfm';
import { editorSchema } from '../../../src/editor/schema.js';
import { noteEdit } from '../../../src/editor/markdown.js';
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

export const render = (text) =>
  micromark(text, { extensions: [gfm()], htmlExtensions: [gfmHtml()], allowDangerousHtml: true });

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

export function runCorpus(files) {
  const counts = { files: files.length, passed: 0, failed: 0, unreadable: 0, 'no word': 0 };
  const causes = {};
  const failures = [];
  for (const file of files) {
    const outcome = checkFile(readCorpusFile(file), file);
    if (outcome.result === 'failed') {
      counts.failed += 1;
      const key = `${outcome.cause} (${outcome.edit})`;
      causes[key] = (causes[key] || 0) + 1;
      failures.push({ file, ...outcome });
    } else {
      counts[outcome.result] += 1;
    }
  }
  return { counts, causes, failures };
}
