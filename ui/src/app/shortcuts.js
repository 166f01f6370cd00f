// The page-wide keyboard shortcuts, and copying the selection as a quote of its note.
import { invoke } from '../host/api.js';
import { abbreviateHome } from '../common/home.js';
import { clearFindState, findNext, findPrev, focusEditor, getFindState, getSelectionAsMarkdown } from '../editor/editor.js';
import { closeGitView, isGitViewOpen } from '../git/gitview.js';
import { closeSearch, isSearchOpen, openSearch } from '../search/search.js';
import { closeOpenPopup } from '../common/menus.js';
import { closeSettingsView, isSettingsOpen } from '../settings/settings.js';
import { getCurrentNote, scheduleSave } from '../notes/session.js';
import { bindListKeys, focusList } from './listkeys.js';

const MAC = typeof navigator !== 'undefined' && /Mac|iP(hone|[oa]d)/.test(navigator.platform);

// "Command" is the meta key on macOS and Ctrl elsewhere, as in the editor's "Mod" bindings.
export const hasCommand = (event) => (MAC ? event.metaKey : event.ctrlKey);

// A path under the home folder is quoted from "~".
export const quotePath = (path) => abbreviateHome(path);

export function quoteText(path, markdown) {
  return `> From: ${quotePath(path)}\n\n${markdown}`;
}

export async function copySelectionAsQuote() {
  const note = getCurrentNote();
  if (!note) return;
  const markdown = getSelectionAsMarkdown();
  if (!markdown) return;
  try {
    await navigator.clipboard.writeText(quoteText(note.path, markdown));
  } catch (err) {
    console.error('Copy failed:', err);
  }
}

function focusSearchInput() {
  const input = document.getElementById('search-input');
  if (!input) return;
  input.focus();
  input.select();
}

// The sections list takes the focus, its cursor on the current section.
const focusSections = () => focusList('sections-list');

function revealCurrentNote() {
  const note = getCurrentNote();
  if (!note) return;
  invoke('reveal_in_finder', { path: note.path }).catch((err) => console.error('Reveal failed:', err));
}

function escape() {
  if (closeOpenPopup()) return;
  if (isSettingsOpen()) closeSettingsView();
  else if (isGitViewOpen()) closeGitView();
  else if (isSearchOpen()) closeSearch();
  else if (getFindState()) clearFindState();
}

// The action for a key-down, or null. Letters are matched whatever their case: with Shift
// held most hosts report the capital.
export function shortcutFor(event) {
  if (event.key === 'Escape') return escape;
  if (!hasCommand(event)) return null;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const shift = event.shiftKey;
  switch (key) {
    case 's':
      return scheduleSave;
    case 'f':
      if (shift) return revealCurrentNote;
      return () => (isSearchOpen() ? focusSearchInput() : openSearch());
    case 'p':
      return shift ? null : () => (isSearchOpen() ? undefined : openSearch());
    case 'c':
      return shift ? copySelectionAsQuote : null;
    case 'g':
      return shift ? findPrev : findNext;
    case '1':
      return focusEditor;
    case '2':
      return focusSections;
    default:
      return null;
  }
}

let bound = false;

export function bindShortcuts() {
  if (bound) return;
  bound = true;
  bindListKeys();
  document.addEventListener('keydown', (event) => {
    const action = shortcutFor(event);
    if (!action) return;
    if (event.key !== 'Escape') event.preventDefault();
    action();
  });
}
