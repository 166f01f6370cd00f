// The cost of a save after typing in one long paragraph: `node bench/long-paragraph.mjs [MB]`
// reads a paragraph of about that size (5 MB by default; lines of words, a few marked spans),
// types seven letters into its middle through editor transactions, and times the save.
import { EditorState, TextSelection } from 'prosemirror-state';
import { editorSchema } from '../src/editor/schema.js';
import { noteEdit, parseMarkdown, serializeMarkdown } from '../src/editor/markdown.js';

const megabytes = Number(process.argv[2]) || 5;
const line = 'Some words of a long paragraph, with *a mark* and `code` and a [link](https://example.org) in it.';
const lines = [];
for (let size = 0; size < megabytes * 1e6; size += line.length + 1) lines.push(line);
const text = lines.join('\n');

let started = performance.now();
let state = EditorState.create({ doc: parseMarkdown(text), schema: editorSchema });
const readMs = performance.now() - started;
// Inside a line in the middle of the paragraph, before a word.
const middle = 1 + state.doc.firstChild.textContent.indexOf('paragraph,', state.doc.content.size / 2);
state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, middle)));
for (const ch of 'typing ') {
  const tr = state.tr.insertText(ch);
  const next = state.apply(tr);
  noteEdit(state.doc, next.doc, tr);
  state = next;
}
started = performance.now();
const saved = serializeMarkdown(state.doc);
const saveMs = performance.now() - started;
const changed = saved.split('\n').filter((l, i) => l !== lines[i]).length;
console.log(`paragraph ${(text.length / 1e6).toFixed(1)} MB, ${lines.length} lines: read ${readMs.toFixed(0)} ms, ` +
  `save after 7 keystrokes ${saveMs.toFixed(0)} ms, lines changed ${changed}`);
