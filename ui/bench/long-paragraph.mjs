// The cost of a long note in the writer: `node bench/long-paragraph.mjs [MB] [paragraphs]` reads a
// note of about that size (5 MB by default; one paragraph of lines of words with a few marked
// spans, or with `paragraphs` the same lines as paragraphs of their own), types seven letters into
// its middle through editor transactions (one step each, then two steps each as input rules make),
// and prints the reading time, the toolkit's own time per key beside the writer's record of each
// edit, and the save. The floor beside each: the same in a note of one line.
import { EditorState, TextSelection } from 'prosemirror-state';
import { editorSchema } from '../src/editor/schema.js';
import { noteEdit, parseMarkdown, serializeMarkdown } from '../src/editor/markdown.js';

const megabytes = Number(process.argv[2]) || 5;
const separate = process.argv[3] === 'paragraphs';
const line = 'Some words of a long paragraph, with *a mark* and `code` and a [link](https://example.org) in it.';

function run(size) {
  const lines = [];
  for (let n = 0; n === 0 || n < size; n += line.length + 1) lines.push(line);
  const text = lines.join(separate ? '\n\n' : '\n');
  let started = performance.now();
  let state = EditorState.create({ doc: parseMarkdown(text), schema: editorSchema });
  const readMs = performance.now() - started;
  // Inside a line in the middle of the note, before a word.
  const middle = 1 + state.doc.textBetween(0, state.doc.content.size, '\n').indexOf('paragraph,', state.doc.content.size / 2);
  state = state.apply(state.tr.setSelection(TextSelection.near(state.doc.resolve(Math.min(middle, state.doc.content.size - 1)))));
  let applyMs = 0;
  let recordMs = 0;
  let keys = 0;
  for (const steps of [1, 2]) {
    for (const ch of 'typing ') {
      let t = performance.now();
      const tr = state.tr.insertText(ch);
      if (steps === 2) tr.insertText('');
      const next = state.apply(tr);
      applyMs += performance.now() - t;
      t = performance.now();
      noteEdit(state.doc, next.doc, tr);
      recordMs += performance.now() - t;
      state = next;
      keys += 1;
    }
  }
  started = performance.now();
  const saved = serializeMarkdown(state.doc);
  const saveMs = performance.now() - started;
  const before = text.split('\n');
  const changed = saved.split('\n').filter((l, i) => l !== before[i]).length;
  return { text, lines, readMs, applyMs: applyMs / keys, recordMs: recordMs / keys, saveMs, changed };
}

const floor = run(0);
const big = run(megabytes * 1e6);
const f = (ms) => `${ms.toFixed(ms < 10 ? 2 : 0)} ms`;
console.log(`${separate ? 'paragraphs' : 'one paragraph'} ${(big.text.length / 1e6).toFixed(1)} MB, ${big.lines.length} lines:`);
console.log(`  read ${f(big.readMs)}`);
console.log(`  per key: toolkit ${f(big.applyMs)} (floor ${f(floor.applyMs)}), writer's record ${f(big.recordMs)} (floor ${f(floor.recordMs)})`);
console.log(`  save after 14 keys ${f(big.saveMs)} (floor ${f(floor.saveMs)}), lines changed ${big.changed}`);
