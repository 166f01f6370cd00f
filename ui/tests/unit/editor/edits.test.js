// Edits made through the editor's own transactions change only what the user changed: the rest
// of the note, its escapes, markers, line ends and final line feed stay as the file held them.
import { describe, expect, it } from 'vitest';
import { EditorState, TextSelection } from 'prosemirror-state';
import { toggleMark } from 'prosemirror-commands';
import { editorSchema } from '../../../src/editor/schema.js';
import { noteEdit, parseMarkdown, serializeMarkdown } from '../../../src/editor/markdown.js';
import { readNoteText, writeNoteText } from '../../../src/editor/notetext.js';
import { render, KeySession } from './corpus.js';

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

// Key presses through the editor's own keymap, input rules and history, as a user makes them.
function pressed(text, keys) {
  const read = readNoteText(text);
  const s = new KeySession(read.doc);
  const find = (needle) => posOf(s.state.doc, needle);
  keys({
    s,
    select: (word) => s.select(find(word), find(word) + word.length),
    caret: (before) => s.select(find(before) + before.length),
    caretBefore: (word) => s.select(find(word)),
    range: (fromAfter, toAfter) => s.select(find(fromAfter) + fromAfter.length, find(toAfter) + toAfter.length),
  });
  return { saved: writeNoteText(read.frontmatter, read.layout, s.state.doc), undone: () => {
    s.undoAll();
    return writeNoteText(read.frontmatter, read.layout, s.state.doc);
  } };
}

const SETEXT_AND_TABLE = 'Title\n=====\n\n| a  | b |\n|----|---|\n| x  | y |\n\n1) one\n2) two\n\n';

const KEY_CASES = [
  ['typing over the whole text of a link keeps the link', 'See [Python](https://python.org) now.',
    (k) => { k.select('Python'); k.s.type('changed'); }, 'See [changed](https://python.org) now.'],
  ['typing over the last word of a link keeps the link', 'Read [this post](https://x.org/p) today.',
    (k) => { k.select('post'); k.s.type('changed'); }, 'Read [this changed](https://x.org/p) today.'],
  ['Enter inside a list item, then typing', '- one two\n- three',
    (k) => { k.caretBefore('two'); k.s.key('Enter'); k.s.type('Typed '); }, '- one\n- Typed two\n- three'],
  ['Enter inside an ordered item numbers the new one next', '3) third fourth\n4) fifth',
    (k) => { k.caretBefore('fourth'); k.s.key('Enter'); }, '3) third\n4) fourth\n4) fifth'],
  ['Enter inside a nested item of two lines keeps the list\'s indentation',
    '* notes\n    * `log` gives the list of\n      commits since\n    * pick\n* next',
    (k) => { k.caretBefore('list of'); k.s.key('Enter'); k.s.type('Typed '); },
    '* notes\n    * `log` gives the\n    * Typed list of\n      commits since\n    * pick\n* next'],
  ['retyping a bold word', 'A **word** here.', (k) => { k.select('word'); k.s.type('changed'); }, 'A **changed** here.'],
  ['retyping an emphasised word that ends a link\'s text', 'See [text by _some_](https://x.org) now.',
    (k) => { k.select('some'); k.s.type('changed'); }, 'See [text by _changed_](https://x.org) now.'],
  ['retyping an underscored bold word', 'A __word__ here.', (k) => { k.select('word'); k.s.type('changed'); }, 'A __changed__ here.'],
  ['Enter in an item of a quoted list indented deeper than the quote, the numbers growing a digit',
    '>    8. a\n>\n>    9. legal theory\n', (k) => { k.caretBefore('theory'); k.s.key('Enter'); k.s.type('Typed '); },
    '>    8. a\n>\n>    9. legal\n>\n>    10. Typed theory\n'],
  ['Enter at the end of a reference link\'s text', '[Repository][ref]\n\n[ref]: https://r.org',
    (k) => { k.caret('Repository'); k.s.key('Enter'); k.s.type('Fresh words'); }, '[Repository][ref]\n\nFresh words\n\n[ref]: https://r.org'],
  ['a selection deleted across paragraphs', 'line one\nline two\n\nDelete me\n\n    code\n\n````\nfence\n````',
    (k) => { k.range('line two', 'Delete me'); k.s.key('Backspace'); }, 'line one\nline two\n\n    code\n\n````\nfence\n````'],
  ['a selection deleted across list items', '- a &rlm;\n- b\n- c\n\nafter',
    (k) => { k.range('b', 'c'); k.s.key('Backspace'); }, '- a &rlm;\n- b\n\nafter'],
  ['Backspace at the start of a list item keeps the other blocks', `${SETEXT_AND_TABLE}- a\n- b`,
    (k) => { k.caretBefore('b'); k.s.key('Backspace'); }, null],
  ['Tab in a list item keeps the other blocks', `${SETEXT_AND_TABLE}- a\n- b`,
    (k) => { k.caretBefore('b'); k.s.key('Tab'); }, null],
  ['Shift+Tab in a nested item keeps the other blocks', `${SETEXT_AND_TABLE}- a\n  - b`,
    (k) => { k.caretBefore('b'); k.s.key('Tab', { shiftKey: true }); }, null],
  ['a letter typed in a table cell keeps its image', '| h | i |\n|---|---|\n| `c` ![i](p.png) _em_ text | b |\n',
    (k) => { k.caret('text'); k.s.type('s'); }, '| h | i |\n|---|---|\n| `c` ![i](p.png) _em_ texts | b |\n'],
  ['a row edited keeps the cells beyond the header\'s count', '| a | b |\n|---|---|\n| x | y | extra text |\n',
    (k) => { k.caret('x'); k.s.type('s'); }, '| a | b |\n|---|---|\n| xs | y | extra text |\n'],
  ['a typed table cell keeps the two blank lines after its table', 'p\n\n| a | b |\n|---|---|\n| x | y |\n\n\n# H\n',
    (k) => { k.caret('x'); k.s.type('s'); }, 'p\n\n| a | b |\n|---|---|\n| xs | y |\n\n\n# H\n'],
  ['a code line retyped keeps the indentation of a fence deeper than its item\'s text',
    '1. step:\n\n    ```sh\n    npm run it\n    ```\n', (k) => { k.select('run'); k.s.type('go'); },
    '1. step:\n\n    ```sh\n    npm go it\n    ```\n'],
  // Items that start with a quote or a list keep their markers, edited alone or all of them.
  ['an edit in the one item of a list, which starts with a quote', 'p\n\n+ > quoted words\n',
    (k) => { k.caret('quoted words'); k.s.type('s'); }, 'p\n\n+ > quoted wordss\n'],
  ['an edit in an item that starts with a list', '- - nested words\n\n1) one\n',
    (k) => { k.caret('nested words'); k.s.type('s'); }, '- - nested wordss\n\n1) one\n'],
  ['edits in every item of a list of quotes', '+ > quoted words\n+ > other words\n',
    (k) => { k.caret('quoted words'); k.s.type('s'); k.caret('other words'); k.s.type('s'); }, '+ > quoted wordss\n+ > other wordss\n'],
  ['an edit in an item whose list starts on the line after its marker', '-\n  - nested words\n',
    (k) => { k.caret('nested words'); k.s.type('s'); }, '-\n  - nested wordss\n'],
  ['an edit in an item whose quote starts on the line after its marker', '1)\n   > quoted words\n',
    (k) => { k.caret('quoted words'); k.s.type('s'); }, '1)\n   > quoted wordss\n'],
  // Odd but real files.
  ['a fence left open before blank lines', 'text\n\n```\ncode\n\n\n', (k) => { k.caret('text'); k.s.type('s'); },
    'texts\n\n```\ncode\n\n\n'],
  ['a blank first line', '\nFirst line\n\nsecond', (k) => { k.caret('First'); k.s.type('s'); }, '\nFirsts line\n\nsecond'],
  ['lone carriage returns', 'Line one word\rLine two\r', (k) => { k.caret('word'); k.s.type('s'); }, 'Line one words\rLine two\r'],
  ['a note emptied', 'Some text\n\nmore', (k) => { k.range('', 'more'); k.s.key('Backspace'); }, ''],
  ['an empty paragraph made in a quote', '> quoted\n\nafter', (k) => { k.caret('quoted'); k.s.key('Enter'); }, '> quoted\n\nafter'],
];

describe('key presses change only what they change', () => {
  it.each(KEY_CASES)('%s', (_name, text, keys, expected) => {
    const { saved, undone } = pressed(text, keys);
    if (expected !== null) expect(saved).toBe(expected);
    else expect(saved.startsWith(SETEXT_AND_TABLE)).toBe(true);
    expect(undone()).toBe(text);
  });
});

// Items joined, sunk or lifted: every other item keeps its marker, number, indentation and blank
// lines; the item that moved takes its new list's marker and its neighbours' indentation.
const tab = (k, word) => { k.caretBefore(word); k.s.key('Tab'); };
const untab = (k, word) => { k.caretBefore(word); k.s.key('Tab', { shiftKey: true }); };
const backspace = (k, word) => { k.caretBefore(word); k.s.key('Backspace'); };

const LIST_CASES = [
  // Backspace at an item's start: its text stays on its own line, without its marker.
  ['Backspace joins a tight item, its sublist kept', '1) a\n2) b\n   - x\n3) c\n', (k) => backspace(k, 'b'),
    '1) a\n\n   b\n   - x\n3) c\n'],
  ['Backspace joins an item of a loose list', '* a\n\n* b\n\n* c\n', (k) => backspace(k, 'b'), '* a\n\n  b\n\n* c\n'],
  ['Backspace before a list of the same kind with another marker', '- x\n  - a\n  - b\n  * c\n', (k) => backspace(k, 'b'),
    '- x\n  - a\n\n    b\n  * c\n'],
  ['Backspace joins an item in a quote', '> - a\n> - b\n', (k) => backspace(k, 'b'), '> - a\n>\n>   b\n'],
  // Tab: the item moves into a new list at its item's text, or into the sublist before it.
  ['Tab under a wide marker', '-   a\n-   b\n-   c\n', (k) => tab(k, 'b'), '-   a\n    -   b\n-   c\n'],
  ['Tab into an ordered list', '1. a\n2. b\n3. c\n', (k) => tab(k, 'b'), '1. a\n   1. b\n3. c\n'],
  ['Tab takes the sublist\'s indentation and marker', '- a\n    + x\n- b\n- c\n', (k) => tab(k, 'b'),
    '- a\n    + x\n    + b\n- c\n'],
  ['Tab moves an item with its own sublist', '- a\n- b\n  - x\n  - y\n- c\n', (k) => tab(k, 'b'),
    '- a\n  - b\n    - x\n    - y\n- c\n'],
  ['Tab in a loose list', '- a\n\n- b\n\n  more\n\n- c\n', (k) => tab(k, 'b'), '- a\n\n  - b\n\n    more\n\n- c\n'],
  ['Tab in a quote', '> * a\n> * b\n>   * x\n', (k) => tab(k, 'b'), '> * a\n>   * b\n>     * x\n'],
  // Shift+Tab: the item takes the outer list's marker and number.
  ['Shift+Tab out of a sublist', '1. a\n   - b\n2. c\n', (k) => untab(k, 'b'), '1. a\n2. b\n2. c\n'],
  ['Shift+Tab of the last nested item', '- a\n    - b\n    - c\n- d\n', (k) => untab(k, 'c'), '- a\n    - b\n- c\n- d\n'],
  ['Shift+Tab in a list after one of the same kind with another marker', '- a\n\n* b\n  * c\n  * d\n* e\n',
    (k) => untab(k, 'c'), '- a\n\n* b\n* c\n  * d\n* e\n'],
  ['Shift+Tab with items after it', '- a\n  - b\n  - c\n- d\n', (k) => untab(k, 'b'), '- a\n- b\n  - c\n- d\n'],
  // The items after it stay its own sublist under its wider number.
  ['Shift+Tab to a number wider than the item\'s', '8. a\n9. b\n   * x\n   * y\n   * z\n10. c\n', (k) => untab(k, 'y'),
    '8. a\n9. b\n   * x\n10. y\n    * z\n10. c\n'],
];

describe('list keys keep every other item as written', () => {
  it.each(LIST_CASES)('%s', (_name, text, keys, expected) => {
    const { saved, undone } = pressed(text, keys);
    expect(saved).toBe(expected);
    expect(render(saved)).toBe(render(expected));
    expect(undone()).toBe(text);
  });
});
