import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { eventually } from '../fake-bridge.js';
import { DOMParser as PMDOMParser } from 'prosemirror-model';
import { TextSelection } from 'prosemirror-state';
import * as editor from '../../../src/editor/editor.js';
import { editorSchema } from '../../../src/editor/schema.js';
import { markdownParser } from '../../../src/editor/markdown.js';
import { scanDocForMatches } from '../../../src/editor/find.js';
import { cursorCss, applyCursorStyle } from '../../../src/editor/cursor.js';

let bridge;
let answers;

const pageView = () => editor.getEditorView();

function frame() {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

function key(target, init) {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

function typeText(view, text) {
  for (const ch of text) {
    const { from, to } = view.state.selection;
    const handled = view.someProp('handleTextInput', (f) => f(view, from, to, ch, () => view.state.tr.insertText(ch, from, to)));
    if (!handled) view.dispatch(view.state.tr.insertText(ch, from, to));
  }
}

function cursorAt(view, text) {
  // Puts the cursor just after the first occurrence of text.
  let pos = null;
  view.state.doc.descendants((node, at) => {
    if (pos === null && node.isText && node.text.includes(text)) pos = at + node.text.indexOf(text) + text.length;
  });
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));
}

beforeEach(() => {
  document.body.innerHTML = `
    <div id="editor-container"><div id="note-header"></div>
    <div id="contact-card" class="hidden"></div><div id="editor"></div></div>`;
  answers = {};
  bridge = {
    invoke: vi.fn(async (cmd, args) => {
      const answer = answers[cmd];
      if (typeof answer === 'function') return answer(args);
      return answer;
    }),
    listen: vi.fn(async () => () => {}),
  };
  window.__QUILLERY__ = bridge;
  editor.initEditor();
});

afterEach(() => {
  vi.restoreAllMocks();
  editor.onContentChanged(null);
  editor.onFindStateChanged(null);
  delete window.__QUILLERY__;
});

describe('loading and saving', () => {
  it('joins the kept front matter back and schedules a save only for real changes', () => {
    const changed = vi.fn();
    editor.onContentChanged(changed);
    editor.loadContent('---\ntags:\n  - a\n---\nHello *there*', { cursorToStart: true });
    expect(changed).not.toHaveBeenCalled();
    const view = pageView();
    expect(editor.getCursorPosition()).toBe(1);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 3)));
    expect(changed).not.toHaveBeenCalled();
    typeText(view, 'X');
    expect(changed).toHaveBeenCalledTimes(1);
    expect(editor.getContent()).toBe('---\ntags:\n  - a\n---\nHeXllo *there*');
  });

  it('keeps a space just typed at a paragraph\'s end, and the cursor after it, when another program\'s text replaces the note', () => {
    // Taken from the editor right after the space, the Markdown lacks it; a merge shows that text.
    const cases = [
      { typed: ' k0 ', theirs: 'Typed: k0\n\nWritten:\n\nline 1\n', want: ['Typed: k0 k1', 'Written:', 'line 1'] },
      { typed: ' k0', theirs: 'Typed: k0\n\nWritten:\n\nline 1\n', want: ['Typed: k0k1', 'Written:', 'line 1'] },
      { typed: ' k0 ', theirs: 'Before\n\nTyped: k0\n\nWritten:\n', want: ['Before', 'Typed: k0 k1', 'Written:'] },
    ];
    for (const { typed, theirs, want } of cases) {
      editor.loadContent('Typed:\n\nWritten:\n');
      const view = pageView();
      cursorAt(view, 'Typed:');
      typeText(view, typed);
      editor.replaceContent(theirs);
      typeText(view, 'k1');
      const blocks = [];
      view.state.doc.forEach((block) => blocks.push(block.textContent));
      expect(blocks).toEqual(want);
    }
  });

  it('whisper text is read-only and leaves the note\'s front matter in place', () => {
    editor.loadContent('---\na: b\n---\nnote');
    editor.loadWhisperContent('---\nw: 1\n---\nwhisper');
    expect(pageView().editable).toBe(false);
    expect(document.getElementById('editor-container').classList.contains('whisper-mode')).toBe(true);
    expect(editor.getContent()).toBe('---\na: b\n---\nwhisper');
    editor.setEditable(true);
    expect(pageView().editable).toBe(true);
    expect(document.getElementById('editor-container').classList.contains('whisper-mode')).toBe(false);
  });

  it('shows a body it cannot read as plain read-only text and hands it back unchanged', () => {
    const text = '---\na: b\n---\nfirst *line*\n\nthird';
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(markdownParser, 'parse').mockImplementation(() => {
      throw new Error('cannot read');
    });
    const changed = vi.fn();
    editor.onContentChanged(changed);
    editor.loadContent(text);
    const view = pageView();
    expect(view.state.doc.childCount).toBe(3);
    expect(view.state.doc.firstChild.textContent).toBe('first *line*');
    editor.setEditable(true); // the note session does this after every load
    expect(view.editable).toBe(false);
    expect(document.getElementById('editor-container').classList.contains('whisper-mode')).toBe(true);
    expect(editor.getContent()).toBe(text);
    expect(changed).not.toHaveBeenCalled();
    // The next readable note is editable again.
    markdownParser.parse.mockRestore();
    editor.loadContent('fine');
    expect(view.editable).toBe(true);
    expect(editor.getContent()).toBe('fine');
  });

  it('shows a link reference definition as its text, not editable, and keeps it through an edit', () => {
    editor.loadContent('Read [the guide][g].\n\n[g]: https://x.org/guide "Guide"\n\nend');
    const shown = document.querySelector('#editor .md-definition');
    expect(shown.textContent).toBe('[g]: https://x.org/guide "Guide"');
    expect(shown.getAttribute('contenteditable')).toBe('false');
    const view = pageView();
    cursorAt(view, 'end');
    typeText(view, '!');
    expect(editor.getContent()).toBe('Read [the guide][g].\n\n[g]: https://x.org/guide "Guide"\n\nend!');
    // Once the definition is deleted, the link that used it is written with its own target.
    let at = null;
    view.state.doc.forEach((node, offset) => {
      if (node.type.name === 'link_definition') at = offset;
    });
    view.dispatch(view.state.tr.delete(at, at + 1));
    expect(editor.getContent()).toBe('Read [the guide](https://x.org/guide "Guide").\n\nend!');
  });

  it('counts words across blocks, breaks and marks', () => {
    for (const [text, count] of [
      ['two words\n\none', 3],
      ['', 0],
      ['a\\\nb', 2],
      ['* one\n* two **three**\n\n| h | i |\n|---|---|\n| j | k |', 7],
      ['\u00a0\n\n\u00a0', 0],
    ]) {
      editor.loadContent(text);
      expect(editor.getWordCount()).toBe(count);
    }
  });

  it('copies the selection as Markdown', () => {
    editor.loadContent('a **bold** word\n\n* item');
    const view = pageView();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1, view.state.doc.content.size - 1)));
    const expected = 'a **bold** word\n\n* item';
    expect(editor.getSelectionAsMarkdown()).toBe(expected);
    expect(view.someProp('clipboardTextSerializer', (f) => f(view.state.selection.content(), view))).toBe(expected);
    editor.setCursorPosition(2);
    expect(editor.getSelectionAsMarkdown()).toBeNull();
  });

  it('clamps cursor positions and ignores nonsense', () => {
    editor.loadContent('abc');
    editor.setCursorPosition(1000);
    expect(editor.getCursorPosition()).toBe(4);
    editor.setCursorPosition(-5);
    expect(editor.getCursorPosition()).toBe(1);
    editor.setCursorPosition(3);
    editor.setCursorPosition('x');
    expect(editor.getCursorPosition()).toBe(3);
  });
});

describe('keys', () => {
  it('Enter inside a code block adds a line; Mod-Enter leaves the block', () => {
    editor.loadContent('```\nlet a\n```');
    const view = pageView();
    cursorAt(view, 'let a');
    key(view.dom, { key: 'Enter' });
    typeText(view, 'b');
    expect(view.state.doc.childCount).toBe(1);
    expect(view.state.doc.firstChild.textContent).toBe('let a\nb');
    key(view.dom, { key: 'Enter', ctrlKey: true });
    expect(view.state.doc.childCount).toBe(2);
    expect(editor.getContent()).toBe('```\nlet a\nb\n```\n\n\u00a0');
  });

  it('Tab nests a list item, and inside a list never leaves the editor', () => {
    editor.loadContent('* a\n* b');
    const view = pageView();
    cursorAt(view, 'b');
    expect(key(view.dom, { key: 'Tab' }).defaultPrevented).toBe(true);
    expect(editor.getContent()).toBe('* a\n  * b');
    // The first item cannot sink: the key is still consumed.
    cursorAt(view, 'a');
    expect(key(view.dom, { key: 'Tab' }).defaultPrevented).toBe(true);
    expect(editor.getContent()).toBe('* a\n  * b');
    cursorAt(view, 'b');
    key(view.dom, { key: 'Tab', shiftKey: true });
    expect(editor.getContent()).toBe('* a\n* b');
  });

  it('Shift shortcuts match whatever case the browser reports', () => {
    editor.loadContent('a');
    const view = pageView();
    cursorAt(view, 'a');
    typeText(view, 'b');
    key(view.dom, { key: 'z', ctrlKey: true });
    expect(view.state.doc.textContent).toBe('a');
    for (const name of ['Z', 'z']) {
      key(view.dom, { key: name, ctrlKey: true, shiftKey: true });
      expect(view.state.doc.textContent).toBe('ab');
      key(view.dom, { key: 'z', ctrlKey: true });
    }
  });

  it('Mod-Shift-v pastes plain lines into the selection as an open slice', async () => {
    answers.read_clipboard_text = 'a\nb';
    editor.loadContent('XY');
    const view = pageView();
    cursorAt(view, 'X');
    expect(key(view.dom, { key: 'V', ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(true);
    await eventually(() => expect(editor.getContent()).toBe('Xa\n\nbY'));
    expect(bridge.invoke).toHaveBeenCalledWith('read_clipboard_text', {});
  });

  it('drops a clipboard answer that arrives after another note was loaded', async () => {
    let release;
    answers.read_clipboard_text = () => new Promise((resolve) => { release = resolve; });
    editor.loadContent('first');
    key(pageView().dom, { key: 'v', ctrlKey: true, shiftKey: true });
    editor.loadContent('second');
    release('pasted');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(editor.getContent()).toBe('second');
  });

  it('logs a failed clipboard read and changes nothing', async () => {
    answers.read_clipboard_text = () => Promise.reject('no clipboard');
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    editor.loadContent('text');
    key(pageView().dom, { key: 'v', ctrlKey: true, shiftKey: true });
    await eventually(() => expect(log).toHaveBeenCalledWith('Clipboard read failed:', 'no clipboard'));
    expect(editor.getContent()).toBe('text');
  });
});

describe('input rules', () => {
  it.each([
    ['"a"', '“a”'],
    ["it's 'x'", 'it’s ‘x’'],
    ['(\'a', '(‘a'],
    ['a--b...', 'a—b…'],
    ['## Title', '## Title'],
    ['- item', '* item'],
    ['  * item', '* item'],
    ['4. item', '4. item'],
    ['> quote', '> quote'],
    ['```code', '```\ncode\n```'],
  ])('typing %j gives %j', (typed, written) => {
    editor.loadContent('');
    typeText(pageView(), typed);
    expect(editor.getContent()).toBe(written);
  });

  it('leaves typography alone in code', () => {
    editor.loadContent('`x`');
    const view = pageView();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 2)));
    typeText(view, '--"');
    expect(view.state.doc.textContent).toBe('x--"');
    editor.loadContent('```\n\n```');
    typeText(pageView(), '# "a" --');
    expect(pageView().state.doc.firstChild.textContent).toBe('# "a" --');
  });

  it('joins a typed number to the list above only when it continues it', () => {
    editor.loadContent('1. a\n2. b\n\nx');
    let view = pageView();
    view.dispatch(view.state.tr.delete(view.state.doc.content.size - 2, view.state.doc.content.size - 1));
    editor.setCursorPosition(view.state.doc.content.size);
    typeText(view, '1. ');
    expect(view.state.doc.childCount).toBe(2);
    editor.loadContent('1. a\n2. b\n\nx');
    view = pageView();
    view.dispatch(view.state.tr.delete(view.state.doc.content.size - 2, view.state.doc.content.size - 1));
    editor.setCursorPosition(view.state.doc.content.size);
    typeText(view, '3. ');
    expect(view.state.doc.childCount).toBe(1);
    expect(view.state.doc.firstChild.childCount).toBe(3);
  });

  it('three bars make a table only at the start of a paragraph', () => {
    editor.loadContent('');
    const view = pageView();
    typeText(view, '|||');
    const table = view.state.doc.firstChild;
    expect(table.type.name).toBe('table');
    expect(table.child(0).child(0).type.name).toBe('table_header');
    expect(table.child(1).childCount).toBe(2);
    typeText(view, 'h');
    expect(editor.getContent()).toBe('| h |  |\n| --- | --- |\n|  |  |\n');
    editor.loadContent('text');
    cursorAt(pageView(), 'text');
    typeText(pageView(), '|||');
    expect(editor.getContent()).toBe('text|||');
  });
});

describe('find in note', () => {
  it('scans overlapping, case-folded matches with line numbers and snippets', () => {
    const doc = markdownParser.parse('aaa\n\nSecond AA\n\n* x\n* find me');
    const matches = scanDocForMatches(doc, 'aA');
    expect(matches.map((m) => [m.from, m.to, m.lineNumber])).toEqual([[1, 3, 1], [2, 4, 1], [13, 15, 2]]);
    const [inList] = scanDocForMatches(doc, 'find');
    expect(inList.lineNumber).toBe(7); // two paragraphs, the list, two items and the first item's paragraph
    expect(scanDocForMatches(doc, '')).toEqual([]);
    const long = markdownParser.parse(`${'x'.repeat(40)}needle${'y'.repeat(40)}`);
    expect(scanDocForMatches(long, 'needle')[0].snippet).toBe(`...${'x'.repeat(30)}needle${'y'.repeat(30)}...`);
    const short = markdownParser.parse('a needle b');
    expect(scanDocForMatches(short, 'NEEDLE')[0].snippet).toBe('a needle b');
  });

  it('steps through matches with wrap-around and highlights the current one', async () => {
    const seen = [];
    editor.onFindStateChanged((state) => seen.push(state && state.currentIndex));
    editor.loadContent('one two one\n\none');
    const matches = editor.scanDocForMatches('one');
    expect(matches).toHaveLength(3);
    editor.setFindState('one', matches, 2);
    await frame();
    const view = pageView();
    expect([view.state.selection.from, view.state.selection.to]).toEqual([matches[2].from, matches[2].to]);
    editor.findNext();
    await frame();
    expect(view.state.selection.from).toBe(matches[0].from);
    expect(view.dom.querySelectorAll('.find-highlight-active')).toHaveLength(1);
    expect(view.dom.querySelectorAll('.find-highlight')).toHaveLength(2);
    expect(view.dom.querySelector('.find-highlight-active').textContent).toBe('one');
    editor.findPrev();
    await frame();
    expect(view.state.selection.from).toBe(matches[2].from);
    expect(seen).toEqual([2, 0, 2]);
    expect(editor.getFindState().term).toBe('one');

    // A change of the text ends the find.
    typeText(view, 'x');
    expect(editor.getFindState()).toBeNull();
    expect(seen.at(-1)).toBeNull();
    expect(view.dom.querySelectorAll('.find-highlight, .find-highlight-active')).toHaveLength(0);
  });

  it('scrollToLine selects the term near a block, or puts the cursor at the block', () => {
    editor.loadContent('first\n\n* item\n* Target here\n\nlast');
    const view = pageView();
    editor.scrollToLine(5, 'target');
    expect(view.state.doc.textBetween(view.state.selection.from, view.state.selection.to)).toBe('Target');
    editor.scrollToLine(99);
    expect(view.state.selection.$from.parent.textContent).toBe('last');
    editor.scrollToLine(0, 'missing');
    expect(editor.getCursorPosition()).toBe(1);
  });
});

describe('links', () => {
  const html = (markup) => {
    const div = document.createElement('div');
    div.innerHTML = markup;
    return PMDOMParser.fromSchema(editorSchema).parse(div);
  };

  it('renders only openable targets as live links', () => {
    editor.loadContent('[w](https://example.org) [m](mailto:a@b.org) [r](notes/x.md) [f](ftp://x.org/f)');
    const anchors = [...pageView().dom.querySelectorAll('a')];
    expect(anchors.map((a) => a.getAttribute('href'))).toEqual(['https://example.org', 'mailto:a@b.org', null, null]);
    // The note keeps every target.
    expect(editor.getContent()).toBe('[w](https://example.org) [m](mailto:a@b.org) [r](notes/x.md) [f](ftp://x.org/f)');
  });

  it('never turns pasted script or foreign-scheme targets into links', () => {
    const doc = html('<p><a href="javascript:alert(1)">a</a> <a href="java\tscript:x">b</a> ' +
      '<a href="data:text/html,x">c</a> <a href="//evil.org">d</a> <a href="https://ok.org">e</a> <a href="other.md">f</a></p>');
    const hrefs = [];
    doc.descendants((node) => {
      for (const mark of node.marks) if (mark.type.name === 'link') hrefs.push(mark.attrs.href);
    });
    expect(hrefs).toEqual(['https://ok.org', 'other.md']);
    expect(doc.textContent).toBe('a b c d e f');
  });

  it('opens through the shell plugin, never by navigating', async () => {
    editor.loadContent('[w](https://example.org)');
    const view = pageView();
    const click = (init = {}) => {
      const event = new MouseEvent('click', { bubbles: true, cancelable: true, ...init });
      view.dom.querySelector('a').dispatchEvent(event);
      return event;
    };
    expect(click().defaultPrevented).toBe(true);
    expect(bridge.invoke).not.toHaveBeenCalled();
    expect(click({ ctrlKey: true }).defaultPrevented).toBe(true);
    await eventually(() => expect(bridge.invoke).toHaveBeenCalledWith('plugin:shell|open', { path: 'https://example.org' }));
    bridge.invoke.mockClear();
    editor.setEditable(false);
    click();
    await eventually(() => expect(bridge.invoke).toHaveBeenCalledWith('plugin:shell|open', { path: 'https://example.org' }));
  });
});

describe('drawn cursor', () => {
  it('writes one style element per change', () => {
    applyCursorStyle('dot', false);
    applyCursorStyle('block', true);
    const sheets = document.querySelectorAll('#pm-cursor-style');
    expect(sheets).toHaveLength(1);
    expect(sheets[0].textContent).toBe(cursorCss('block', true));
    expect(cursorCss('dot', false)).toContain('content: "\\b0 "');
    expect(cursorCss('dot', false)).toContain('bottom: -1.1em; left: -0.1em; font-size: 1em;');
    expect(cursorCss('dot', false)).not.toContain('animation:');
    expect(cursorCss('block', true)).toContain('animation: cursor-blink 1s step-end infinite;');
    for (const name of ['native', 'bogus', 'toString']) {
      expect(cursorCss(name, true)).toContain('.pm-cursor { display: none; }');
      expect(cursorCss(name, true)).toContain('caret-color: var(--accent-color)');
    }
  });

  it('follows the editor-settings-changed event', () => {
    window.dispatchEvent(new CustomEvent('editor-settings-changed', {
      detail: { line_wrapping: false, tab_size: 4, cursor_style: 'caret', cursor_blink: false },
    }));
    const view = pageView();
    expect(view.dom.style.whiteSpace).toBe('pre');
    expect(view.dom.style.tabSize).toBe('4');
    expect(document.getElementById('pm-cursor-style').textContent).toBe(cursorCss('caret', false));
    window.dispatchEvent(new CustomEvent('editor-settings-changed', { detail: { line_wrapping: true, cursor_style: '' } }));
    expect(view.dom.style.whiteSpace).toBe('');
    expect(document.getElementById('pm-cursor-style').textContent).toBe(cursorCss('native', true));
  });

  it('draws its widget at an empty selection and marks the focused view', () => {
    editor.loadContent('ab');
    const view = pageView();
    expect(view.dom.querySelectorAll('.pm-cursor')).toHaveLength(1);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1, 3)));
    expect(view.dom.querySelectorAll('.pm-cursor')).toHaveLength(0);
    view.dom.dispatchEvent(new FocusEvent('focus'));
    expect(view.dom.classList.contains('focused')).toBe(true);
    view.dom.dispatchEvent(new FocusEvent('blur'));
    expect(view.dom.classList.contains('focused')).toBe(false);
  });
});

describe('table menu', () => {
  it('disables what the selection cannot do and runs the rest', () => {
    editor.loadContent('| a | b |\n|---|---|');
    const view = pageView();
    cursorAt(view, 'a');
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 20 });
    view.dom.querySelector('th').dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    const items = [...document.querySelectorAll('.pm-table-menu .pm-table-menu-item')];
    expect(items.map((b) => b.textContent)).toEqual(['Insert Row Above', 'Insert Row Below', 'Insert Column Left',
      'Insert Column Right', 'Delete Row', 'Delete Column', 'Delete Table']);
    expect(items.filter((b) => b.disabled).map((b) => b.textContent)).toEqual(['Delete Row']);
    expect(document.querySelectorAll('.pm-table-menu-separator')).toHaveLength(2);
    items[1].dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
    expect(document.querySelector('.pm-table-menu')).toBeNull();
    // The rows the user did not touch stay as the note held them.
    expect(editor.getContent()).toBe('| a | b |\n|---|---|\n|  |  |\n');
  });

  it('leaves right-clicks outside tables alone', () => {
    editor.loadContent('text');
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    pageView().dom.querySelector('p').dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(document.querySelector('.pm-table-menu')).toBeNull();
  });
});
