// Edits made through the editor's own transactions change only what the user changed: the rest
// of the note, its escapes, markers, line ends and final line feed stay as the file held them.
import { describe, expect, it } from 'vitest';
import { EditorState, TextSelection } from 'prosemirror-state';
import { toggleMark } from 'prosemirror-commands';
import { editorSchema } from '../../../src/editor/schema.js';
import { noteEdit, parseMarkdown, serializeMarkdown } from '../../../src/editor/markdown.js';
import { readNoteText, writeNoteText } from '../../../src/editor/notetext.js';
import { render } from './corpus.js';

// The document position where `needle` starts in the text of the first textblock holding it.
function posOf(doc, needle) {
  let found = null;
  doc.descendants((node, pos) => {
    if (found !== null) return false;
    if (!node.isTextblock) return true;
    const at = node.textBetween(0, node.content.size, null, '\ufffc').indexOf(needle);
    if (at >= 0) found = pos + 1 + at;
    return false;
  });
  if (found === null) throw new Error(`no ${needle}`);
  return found;
}

// Runs `steps` against the note as the view would, and saves it.
function edited(text, steps) {
  const read = readNoteText(text);
  let state = EditorState.create({ doc: read.doc, schema: editorSchema });
  const run = (tr) => {
    const next = state.apply(tr);
    noteEdit(state.doc, next.doc, tr);
    state = next;
  };
  const user = {
    type(before, chars) {
      run(state.tr.setSelection(TextSelection.create(state.doc, posOf(state.doc, before) + before.length)));
      for (const ch of chars) run(state.tr.insertText(ch));
    },
    remove(needle) {
      const from = posOf(state.doc, needle);
      run(state.tr.delete(from, from + needle.length));
    },
    bold(word) {
      const from = posOf(state.doc, word);
      run(state.tr.setSelection(TextSelection.create(state.doc, from, from + word.length)));
      toggleMark(editorSchema.marks.strong)(state, run);
    },
  };
  steps(user);
  return writeNoteText(read.frontmatter, read.layout, state.doc);
}

const CASES = [
  // A block written anew keeps its escapes, entities, autolinks and reference links.
  ['bold next to escaped HTML', 'Intro word &lt;script&gt;alert(1)&lt;/script&gt;', (u) => u.bold('Intro'),
    '**Intro** word &lt;script&gt;alert(1)&lt;/script&gt;'],
  ['bold next to escapes', 'Intro \\<i> and \\~\\~x\\~\\~ and [r][r]\n\n[r]: /u', (u) => u.bold('and'),
    'Intro \\<i> **and** \\~\\~x\\~\\~ and [r][r]\n\n[r]: /u'],
  ['autolink with an escaped space', 'Read <https://example.org/Quick%20Start.html> now', (u) => u.bold('Read'),
    '**Read** <https://example.org/Quick%20Start.html> now'],
  ['footnote reference whose definition is a URL', 'Claim[^1] here.\n\n[^1]: https://example.org', (u) => u.bold('here'),
    'Claim[^1] **here**.\n\n[^1]: https://example.org'],
  ['edit in a table cell', '| a | b |\n|:--|--:|\n| x &amp; y | [r][r] |\n\n[r]: /u', (u) => u.type('x', 'z'),
    '| a | b |\n|:--|--:|\n| xz &amp; y | [r][r] |\n\n[r]: /u'],
  ['paragraph with an image', 'See ![i](a.png) and \\*this\\*', (u) => u.bold('See'),
    '**See** ![i](a.png) and \\*this\\*'],
  // Typing next to a marked span changes only its line.
  ['typing before a code span', 'See `b` code\nsecond line', (u) => u.type('See ', 'b'), 'See b`b` code\nsecond line'],
  ['deleting the word between two code spans', '`a` x `b`\nnext', (u) => u.remove(' x'), '`a` `b`\nnext'],
  ['deleting the first word of a list item', '- first word\n- other', (u) => u.remove('first '), '- word\n- other'],
  ['a space typed at the end of a line, then a word', 'one\ntwo', (u) => u.type('one', ' more'), 'one more\ntwo'],
  // List items the user did not touch keep their markers; the edited one keeps its list's.
  ['lists keep their markers', '- a\n- b\n\n+ c\n\n1) d\n2) e', (u) => u.type('b', 'x'), '- a\n- bx\n\n+ c\n\n1) d\n2) e'],
  ['numbers as written', '1. a\n1. b\n1. c\n10. d', (u) => u.type('c', 'x'), '1. a\n1. b\n1. cx\n10. d'],
  // A footnote's indented second paragraph stays.
  ['footnote with an indented paragraph', 'Text[^n] here.\n\n[^n]: First.\n\n    Second paragraph.',
    (u) => u.type('here', 's'), 'Text[^n] heres.\n\n[^n]: First.\n\n    Second paragraph.'],
  ['blank lines and a thematic break as written', 'a\n\n\n***\n\n\nb\n___', (u) => u.type('a', 'x'), 'ax\n\n\n***\n\n\nb\n___'],
];

describe('an edit changes only what the user changed', () => {
  it.each(CASES)('%s', (_name, text, steps, expected) => {
    expect(edited(text, steps)).toBe(expected);
  });

  it('renders the same for a GitHub-flavoured reader, apart from the edit', () => {
    for (const [, text, steps, expected] of CASES) expect(render(edited(text, steps))).toBe(render(expected));
  });

  it('writes a list the user makes with "* " and "1."', () => {
    const d = parseMarkdown('x');
    const { bullet_list: ul, ordered_list: ol, list_item: li, paragraph: p } = editorSchema.nodes;
    const item = (t) => li.create(null, p.create(null, editorSchema.text(t)));
    const made = d.type.create(null, [d.firstChild, ul.create(null, [item('a')]), ol.create(null, [item('b')])]);
    expect(serializeMarkdown(made)).toBe('x\n\n* a\n\n1. b');
  });
});

describe('a note keeps its byte-order mark, line ends and final line feed', () => {
  it.each([
    ['byte-order mark before front matter', '\ufeff---\ntitle: Bom\n---\n\nBody', '\ufeff---\ntitle: Bom\n---\n\nBodyx'],
    ['byte-order mark before a heading', '\ufeff# Title\n\nBody\n', '\ufeff# Title\n\nBodyx\n'],
    ['final line feed', 'a\n\n- b\n', 'a\n\n- b\n'],
    ['CRLF throughout, front matter included', '---\r\ntitle: C\r\n---\r\nBody\r\nline\r\n\r\n- x\r\n',
      '---\r\ntitle: C\r\n---\r\nBodyx\r\nline\r\n\r\n- x\r\n'],
  ])('%s', (_name, text, expected) => {
    const saved = edited(text, (u) => u.type(text.includes('Body') ? 'Body' : 'a', text.includes('Body') ? 'x' : ''));
    expect(saved).toBe(expected);
  });
});
