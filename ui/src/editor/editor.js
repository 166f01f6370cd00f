// The page's one editor view, and every operation the rest of the page uses on it.
import './editor.css';
import { EditorState, Plugin, Selection, TextSelection } from 'prosemirror-state';
import { EditorView, DecorationSet } from 'prosemirror-view';
import { Fragment, Slice } from 'prosemirror-model';
import { keymap } from 'prosemirror-keymap';
import { history } from 'prosemirror-history';
import { dropCursor } from 'prosemirror-dropcursor';
import { gapCursor } from 'prosemirror-gapcursor';
import {
  columnResizing,
  tableEditing,
  goToNextCell,
  addRowAfter,
  addRowBefore,
  addColumnAfter,
  deleteRow,
  isInTable,
} from 'prosemirror-tables';
import { invoke } from '../host/api.js';
import { editorSchema } from './schema.js';
import { parseMarkdown, fragmentToMarkdown, noteEdit, changedRange } from './markdown.js';
import { buildEditorKeymap, caseInsensitiveShift } from './keymap.js';
import { buildInputRules } from './inputrules.js';
import { customCursorPlugin, applyCursorStyle } from './cursor.js';
import { tableMenuPlugin, closeTableMenu } from './tablemenu.js';
import { scanDocForMatches as scanMatches, buildHighlights, findHighlightPlugin, findHighlightKey, foldCase } from './find.js';
import { parseFrontmatter, buildNoteContent } from './frontmatter.js';
import { bodyLayout, writeNoteText } from './notetext.js';
import { wordCountPlugin, wordCountOf } from './wordcount.js';
import { longBlocksPlugin } from './longblocks.js';
import { isOpenableUrl, openLink } from './links.js';

export { updateHeaderData, escapeHtml, escapeAttribute, shortenPath } from './header.js';
export { renderContactCard, formatBirthday } from './contactcard.js';
export { parseFrontmatter, buildNoteContent } from './frontmatter.js';

const SCROLL_MARGIN = 40;
const LINE_TERM_WINDOW = 500;
const MAC = typeof navigator !== 'undefined' && /Mac|iP(hone|[oa]d)/.test(navigator.platform);

let view = null;
let plugins = null;
let keptFrontmatter = parseFrontmatter('').frontmatter;
let findState = null;
let findCallback = null;
let contentCallback = null;
let editable = true;
// The body of a note that could not be read into the editor: it is shown as plain text,
// read-only, and handed back unchanged so nothing of it is ever overwritten.
let unreadableBody = null;
// Counts document replacements, so a late clipboard answer never lands in another note.
let loadCount = 0;
let settingsListening = false;
let replacing = false;
// No note is open: the empty document takes no input, so nothing can be typed that has
// nowhere to go.
let noNote = false;
// The body last loaded, as Markdown: the back end's line numbers count its lines.
let loadedBody = '';
// Its line ends and the blank lines at its ends, which a save keeps.
let loadedLayout = bodyLayout('');

function emptyDoc() {
  return editorSchema.node('doc', null, [editorSchema.node('paragraph')]);
}

// One paragraph without marks per line; an empty line gives an empty paragraph.
function lineParagraphs(text) {
  const { paragraph } = editorSchema.nodes;
  return String(text).split(/\r?\n/).map((line) => paragraph.create(null, line ? editorSchema.text(line) : null));
}

function changeWatcherPlugin() {
  return new Plugin({
    // Lets the save rewrite only the edited stretch of a paragraph; the transaction tells which.
    state: {
      init: () => null,
      apply(tr, value, oldState, newState) {
        if (tr.docChanged) noteEdit(oldState.doc, newState.doc, tr);
        return null;
      },
    },
    view: () => ({
      update(v, prevState) {
        // A changed document is a new object; comparing contents would cost the note's size per key.
        if (replacing || v.state.doc === prevState.doc) return;
        if (contentCallback) contentCallback();
        clearFindState();
      },
    }),
  });
}

function pastePlainText(state, dispatch, target) {
  const pastingInto = target || view;
  const load = loadCount;
  invoke('read_clipboard_text')
    .then((text) => {
      if (!text || pastingInto !== view || load !== loadCount || !view.editable) return;
      // Open on both sides: the first line joins the text before the selection, the last the text after.
      const slice = new Slice(Fragment.fromArray(lineParagraphs(text)), 1, 1);
      view.dispatch(view.state.tr.replaceSelection(slice));
    })
    .catch((err) => console.error('Clipboard read failed:', err));
  return true;
}

function inTable(command) {
  return (state, dispatch, v) => isInTable(state) && command(state, dispatch, v);
}

function buildPlugins() {
  return [
    history(),
    buildEditorKeymap(),
    buildInputRules(editorSchema),
    customCursorPlugin(),
    dropCursor(),
    gapCursor(),
    columnResizing(),
    tableEditing(),
    tableMenuPlugin(),
    keymap(caseInsensitiveShift({
      Tab: goToNextCell(1),
      'Shift-Tab': goToNextCell(-1),
      'Mod-Enter': inTable(addRowAfter),
      'Mod-Shift-Enter': inTable(addRowBefore),
      'Mod-Shift-\\': inTable(addColumnAfter),
      'Mod-Backspace': inTable(deleteRow),
      'Mod-Shift-v': pastePlainText,
    })),
    changeWatcherPlugin(),
    findHighlightPlugin(),
    wordCountPlugin(),
    longBlocksPlugin(),
  ];
}

// A click on a link never navigates the page; a live target opens through the system opener,
// with a plain click while read-only and with Ctrl (Cmd on macOS) held while editing.
function handleLinkClick(v, event) {
  const link = event.target instanceof Element ? event.target.closest('a') : null;
  if (!link || !v.dom.contains(link)) return false;
  event.preventDefault();
  const href = link.getAttribute('href');
  const modifier = MAC ? event.metaKey : event.ctrlKey;
  if (event.type === 'click' && href && isOpenableUrl(href) && (!v.editable || modifier)) openLink(href);
  return false;
}

function applyEditable() {
  if (!view) return;
  const container = document.getElementById('editor-container');
  const readOnly = !editable || unreadableBody !== null;
  if (container) {
    container.classList.toggle('whisper-mode', readOnly && !noNote);
    container.classList.toggle('no-note', noNote);
  }
  view.setProps({ editable: () => !readOnly && !noNote });
}

export function initEditor() {
  const mount = document.getElementById('editor');
  if (!mount) return;
  if (view) view.destroy();
  closeTableMenu();
  plugins = buildPlugins();
  unreadableBody = null;
  editable = true;
  noNote = false;
  view = new EditorView(mount, {
    state: EditorState.create({ doc: emptyDoc(), plugins }),
    attributes: { spellcheck: 'false', autocomplete: 'off', autocorrect: 'off', autocapitalize: 'off' },
    clipboardTextSerializer: (slice) => fragmentToMarkdown(slice.content),
    // The module scrolls only through scrollSelectionIntoView.
    handleScrollToSelection: () => true,
    handleDOMEvents: { click: handleLinkClick, auxclick: handleLinkClick },
  });
  applyEditable();
  if (!settingsListening) {
    settingsListening = true;
    window.addEventListener('editor-settings-changed', (event) => reconfigureEditor(event.detail || {}));
    document.addEventListener('keydown', noteKeyArrival, true);
    document.addEventListener('mousedown', keepFocusForKeysInFlight, true);
  }
}

// The window hands keys to the page one at a time, each after the page has taken the one before,
// while a click goes ahead at once: with the page busy, keys typed before a click on another note
// reach the page after it, tens of milliseconds each. `typingSettled` waits until they have come,
// so they go into the note they were typed in.
const KEYS_QUIET_MS = 250;
const KEYS_WAIT_MOST_MS = 1500;
let lastKeyAt = -Infinity;

function noteKeyArrival(event) {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  // Keys that arrive after the click has moved the focus land on the page itself.
  if (event.target === document.body || view?.dom.contains(event.target)) lastKeyAt = performance.now();
}

// A click outside the editor right after typing keeps the focus in it, so keys still on their way
// are typed where the cursor is rather than wherever the editor's selection was left.
function keepFocusForKeysInFlight(event) {
  if (view?.hasFocus() && !view.dom.contains(event.target) && performance.now() - lastKeyAt < KEYS_QUIET_MS) {
    event.preventDefault();
  }
}

// `most`: how long to wait at most for typing that goes on.
export async function typingSettled(most = KEYS_WAIT_MOST_MS) {
  const start = performance.now();
  for (;;) {
    const now = performance.now();
    const wait = Math.min(lastKeyAt + KEYS_QUIET_MS, start + most) - now;
    if (wait <= 0) return;
    await new Promise((resolve) => setTimeout(resolve, wait));
  }
}

export function reconfigureEditor(settings) {
  if (!view || !settings) return;
  view.dom.style.whiteSpace = settings.line_wrapping === false ? 'pre' : '';
  if (settings.tab_size !== undefined && settings.tab_size !== null) view.dom.style.tabSize = String(settings.tab_size);
  applyCursorStyle(settings.cursor_style || 'native', settings.cursor_blink !== false);
}

function replaceDocument(body) {
  // Typing still waiting to be read belongs to the document shown now, not to the next one.
  takeTypedInput();
  let doc = parseMarkdown(body);
  unreadableBody = null;
  noNote = false;
  loadedBody = body;
  loadedLayout = bodyLayout(body);
  if (!doc) {
    unreadableBody = body;
    doc = editorSchema.node('doc', null, lineParagraphs(body));
  }
  loadCount++;
  if (!view.hasFocus()) releasePageSelection();
  replacing = true;
  try {
    view.updateState(EditorState.create({ doc, plugins }));
  } finally {
    replacing = false;
  }
  applyEditable();
}

// A click on a list row takes the focus from the editor but leaves the page's selection in it.
// Once the document is replaced that selection sits between its blocks, drawn as a caret where
// the cursor is not, and the window's web view types into it even without the focus (the first
// key there, the rest at the cursor once the editor has taken the focus). Without the focus the
// editor keeps no selection on the page: keys go nowhere until the user clicks into the note.
function releasePageSelection() {
  const selection = document.getSelection();
  if (selection?.rangeCount && view.dom.contains(selection.anchorNode)) selection.removeAllRanges();
}

export function loadContent(text, options = {}) {
  if (!view) return;
  const { frontmatter, body } = parseFrontmatter(text ?? '');
  keptFrontmatter = frontmatter;
  replaceDocument(body);
  if (options.cursorToStart) setCursorPosition(1);
}

// Where a position of `before` lands in `after` when only one stretch differs: before the
// stretch it stays, after it it moves with the text, inside it it goes no further than the
// stretch's new end.
function nearPosition(before, after, pos) {
  const range = changedRange(before, after);
  if (!range || pos <= range.start) return pos;
  const { endA: a, endB: b } = range;
  return pos >= a ? pos - a + b : Math.min(pos, b);
}

// The open note's text as another program left it: the document is replaced (not counted as a
// change), the cursor stays near where it was and the scroll position is kept.
// The Markdown drops white space at a paragraph's end, so a text taken from the editor just
// after a space was typed there lacks it: that paragraph keeps the space, and the cursor stays
// after it instead of falling into the next block, where the next keys would go.
export function replaceContent(text) {
  if (!view) return;
  takeTypedInput();
  const { selection } = view.state;
  const space = selection.empty ? spaceTypedAtEnd(selection.$head) : '';
  const head = selection.head - space.length;
  const before = space ? view.state.tr.delete(head, selection.head).doc : view.state.doc;
  const top = getScrollTop();
  const { frontmatter, body } = parseFrontmatter(text ?? '');
  keptFrontmatter = frontmatter;
  replaceDocument(body);
  setCursorPosition(nearPosition(before, view.state.doc, head));
  if (space) {
    const { $head } = view.state.selection;
    if ($head.parent.isTextblock && $head.parentOffset === $head.parent.content.size && !spaceTypedAtEnd($head)) {
      view.dispatch(view.state.tr.insertText(space));
    }
  }
  setScrollTop(top);
}

// The white space that ends the cursor's paragraph when the cursor stands at its end (code
// keeps its own).
function spaceTypedAtEnd($pos) {
  const block = $pos.parent;
  if (!block.isTextblock || block.type.spec.code || $pos.parentOffset !== block.content.size) return '';
  return /[ \t]*$/.exec(block.textContent)[0];
}

// Reads into the document what was typed but not yet taken from the page (the toolkit reads
// typing a moment after the browser shows it, and leaving the editor defers that further), so
// a save or a note switch right after a keystroke has every key.
export function takeTypedInput() {
  try {
    view?.domObserver?.flush();
  } catch (err) {
    console.error('Reading typed input failed:', err);
  }
}

export function loadWhisperContent(text) {
  if (!view) return;
  replaceDocument(parseFrontmatter(text ?? '').body);
  setEditable(false);
}

// The editor with no note in it: empty and closed to input until the next load.
export function showNoNote() {
  if (!view) return;
  keptFrontmatter = parseFrontmatter('').frontmatter;
  replaceDocument('');
  noNote = true;
  applyEditable();
}

export function setEditable(flag) {
  if (!view) return;
  editable = !!flag;
  applyEditable();
}

export function getContent() {
  if (!view) return '';
  if (unreadableBody !== null) return buildNoteContent(keptFrontmatter, unreadableBody);
  return writeNoteText(keptFrontmatter, loadedLayout, view.state.doc);
}

export function getSelectionAsMarkdown() {
  if (!view || view.state.selection.empty) return null;
  return fragmentToMarkdown(view.state.selection.content().content);
}

export { countWords } from './wordcount.js';

export function getWordCount() {
  return view ? wordCountOf(view.state) : 0;
}

export function focusEditor() {
  if (view) view.focus();
}

export function getCursorPosition() {
  return view ? view.state.selection.head : 0;
}

export function setCursorPosition(pos) {
  if (!view) return;
  const wanted = Math.floor(Number(pos));
  if (!Number.isFinite(wanted)) return;
  try {
    const { doc } = view.state;
    const clamped = Math.max(0, Math.min(wanted, doc.content.size));
    view.dispatch(view.state.tr.setSelection(Selection.near(doc.resolve(clamped))));
  } catch {
    // A position the document cannot take is ignored.
  }
}

export function setCursorToEnd() {
  if (!view) return;
  view.dispatch(view.state.tr.setSelection(Selection.atEnd(view.state.doc)));
  view.focus();
}

function scrollContainer() {
  return document.getElementById('editor');
}

export function getScrollTop() {
  const container = scrollContainer();
  return view && container ? container.scrollTop : 0;
}

export function setScrollTop(top) {
  const container = scrollContainer();
  if (view && container) container.scrollTop = Number(top) || 0;
}

function scrollSelectionIntoView() {
  const container = scrollContainer();
  if (!view || !container) return;
  let coords;
  try {
    coords = view.coordsAtPos(view.state.selection.from);
  } catch {
    return;
  }
  const box = container.getBoundingClientRect();
  if (coords.top < box.top + SCROLL_MARGIN) {
    container.scrollTop -= box.top + SCROLL_MARGIN - coords.top;
  } else if (coords.bottom > box.bottom - SCROLL_MARGIN) {
    container.scrollTop += coords.bottom - (box.bottom - SCROLL_MARGIN);
  }
}

function blockStart(doc, index) {
  let count = 0;
  let found = null;
  let last = null;
  doc.descendants((node, pos) => {
    if (found !== null) return false;
    if (!node.isBlock) return false;
    if (count === index) {
      found = pos;
      return false;
    }
    count++;
    last = pos;
    return true;
  });
  return found ?? last;
}

export function scrollToLine(index, term) {
  if (!view) return;
  const { doc } = view.state;
  const start = blockStart(doc, Math.max(0, Math.floor(Number(index)) || 0));
  if (start === null) return;
  let selection = Selection.near(doc.resolve(start));
  if (term) {
    const text = foldCase(doc.textBetween(start, Math.min(start + LINE_TERM_WINDOW, doc.content.size), ''));
    const at = text.indexOf(foldCase(term));
    if (at >= 0) {
      const from = Math.min(start + 1 + at, doc.content.size);
      const to = Math.min(from + term.length, doc.content.size);
      selection = TextSelection.between(doc.resolve(from), doc.resolve(to));
    }
  }
  view.dispatch(view.state.tr.setSelection(selection));
  scrollSelectionIntoView();
  view.focus();
}

// Occurrences of the term in the loaded body's lines before `line` (0-based).
function occurrencesBefore(line, term) {
  const needle = foldCase(term);
  const text = foldCase(loadedBody.split('\n').slice(0, Math.max(0, line)).join('\n'));
  let count = 0;
  for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) count++;
  return count;
}

// A full-text hit: `line` counts lines of the loaded body (0-based). The hit is the match of
// the term that many occurrences into the text, which selects and highlights it as a match in
// the open note does. Without a match only the block nearest the line is reached.
export function selectTermNearLine(line, term) {
  if (!view) return;
  const matches = term ? scanMatches(view.state.doc, term) : [];
  if (!matches.length) {
    scrollToLine(Math.max(0, line), term);
    return;
  }
  setFindState(term, matches, Math.min(occurrencesBefore(line, term), matches.length - 1));
}

// ---- find in note ----

export function scanDocForMatches(term) {
  return view ? scanMatches(view.state.doc, term) : [];
}

function notifyFind() {
  if (findCallback) findCallback(findState);
}

function setHighlights(tr) {
  const set = findState ? buildHighlights(tr.doc, findState.matches, findState.currentIndex) : DecorationSet.empty;
  return tr.setMeta(findHighlightKey, set);
}

// The match is selected one frame later, once the page has settled after the find box's own update.
function selectCurrentMatch() {
  const target = view;
  const state = findState;
  requestAnimationFrame(() => {
    if (view !== target || findState !== state) return;
    const match = state.matches[state.currentIndex];
    const { doc } = view.state;
    const tr = setHighlights(view.state.tr);
    if (match && match.from >= 0 && match.to <= doc.content.size) {
      tr.setSelection(TextSelection.create(doc, match.from, match.to));
    }
    view.dispatch(tr);
    scrollSelectionIntoView();
  });
}

export function setFindState(term, matches, index = 0) {
  if (!view) return;
  findState = { term, matches: matches || [], currentIndex: index };
  if (findState.matches.length && index >= 0 && index < findState.matches.length) {
    view.focus();
    selectCurrentMatch();
  } else {
    view.dispatch(setHighlights(view.state.tr));
  }
  notifyFind();
}

export function clearFindState() {
  if (!view || !findState) return;
  findState = null;
  view.dispatch(setHighlights(view.state.tr));
  notifyFind();
}

export function getFindState() {
  return view ? findState : null;
}

export function onFindStateChanged(callback) {
  findCallback = typeof callback === 'function' ? callback : null;
}

function stepFind(delta) {
  if (!view || !findState || !findState.matches.length) return;
  const count = findState.matches.length;
  findState = { ...findState, currentIndex: (findState.currentIndex + delta + count) % count };
  selectCurrentMatch();
  notifyFind();
}

export function findNext() {
  stepFind(1);
}

export function findPrev() {
  stepFind(-1);
}

// The note session registers its save scheduler here; it runs after every change of the text
// (never for loading a note or moving the cursor).
export function onContentChanged(callback) {
  contentCallback = typeof callback === 'function' ? callback : null;
}

// The live view, for page tests that drive the toolkit directly.
export function getEditorView() {
  return view;
}
