// The search box: recent files and searches, note names as the user types, the back end's
// full-text hits, and the matches inside the note being shown (which start find-in-note).
import '../styles/sidebar.css';
import { invoke } from '../host/api.js';
import { getFindState, scanDocForMatches, setFindState } from '../editor/editor.js';
import { lineIcon } from '../common/icons.js';
import {
  MAX_RECENT_FILES,
  MAX_RECENT_SEARCHES,
  fuzzyFilter,
  hasSnippet,
  highlightQuery,
  isContentHit,
  isSearchable,
  mergeResults,
  notesFromPaths,
  parseStoredList,
  pushRecent,
  truncateLabel,
} from './logic.js';

export const RECENT_FILES_KEY = 'quillery_recent_files';
export const RECENT_SEARCHES_KEY = 'quillery_recent_searches';
const DEBOUNCE_MS = 150;
// While the index is being built, the search is asked again this often, so that the count
// moves and the hits come as soon as the index is there.
const INDEXING_RECHECK_MS = 1000;

const state = {
  open: false,
  selected: 0,
  results: [],
  allNotes: [],
  recentFiles: [],
  recentSearches: [],
  notePath: null,
  inNoteMatches: [],
  onOpen: null,
  debounce: null,
  // Why the back end's search gave no hits ("Indexing 12,000 of 38,365 notes", or why
  // search is unavailable); null when it answered.
  notice: null,
  recheck: null,
};

const byId = (id) => document.getElementById(id);
const input = () => byId('search-input');
const container = () => byId('search-container');

// ---- recents ----

function readStored(key) {
  try {
    return parseStoredList(localStorage.getItem(key));
  } catch {
    return [];
  }
}

function store(key, list) {
  try {
    localStorage.setItem(key, JSON.stringify(list));
  } catch (err) {
    // A full or refused storage only loses the recent list.
    console.error('Failed to store recent list:', err);
  }
}

export function loadRecents() {
  state.recentFiles = readStored(RECENT_FILES_KEY).slice(0, MAX_RECENT_FILES);
  state.recentSearches = readStored(RECENT_SEARCHES_KEY).slice(0, MAX_RECENT_SEARCHES);
}

export function addRecentFile(path) {
  state.recentFiles = pushRecent(state.recentFiles, path, MAX_RECENT_FILES);
  store(RECENT_FILES_KEY, state.recentFiles);
}

export function addRecentSearch(text) {
  if (!isSearchable(text)) return;
  state.recentSearches = pushRecent(state.recentSearches, text, MAX_RECENT_SEARCHES);
  store(RECENT_SEARCHES_KEY, state.recentSearches);
}

export function recentFileItems() {
  const byPath = new Map(state.allNotes.map((item) => [item.path, item]));
  return state.recentFiles.map((path) => byPath.get(path)).filter(Boolean);
}

// ---- sources ----

// Asked in its lighter form: a large brain's list is a third of the text.
export async function loadAllNotes() {
  state.allNotes = notesFromPaths(await invoke('list_all_notes', { form: 'paths' }));
}

export function fuzzyFiles(query) {
  return fuzzyFilter(state.allNotes, query);
}

export async function searchContent(query) {
  state.notice = null;
  if (!isSearchable(query)) return [];
  try {
    const hits = await invoke('search_notes', { query });
    return Array.isArray(hits) ? hits : [];
  } catch (err) {
    console.error('Search error:', err);
    state.notice = String(err instanceof Error ? err.message : err);
    return [];
  }
}

const isIndexing = (notice) => typeof notice === 'string' && notice.startsWith('Indexing');

export function setSearchNotePath(path) {
  state.notePath = path ?? null;
}

export const isSearchOpen = () => state.open;

// ---- open and close ----

function stopTimers() {
  clearTimeout(state.debounce);
  state.debounce = null;
  clearTimeout(state.recheck);
  state.recheck = null;
}

function runQuery(text) {
  state.selected = 0;
  stopTimers();
  if (!isSearchable(text)) {
    state.notice = null;
    state.results = fuzzyFiles(text);
    renderSearchResults(text);
    return;
  }
  state.debounce = setTimeout(async () => {
    state.debounce = null;
    const files = fuzzyFiles(text);
    const hits = await searchContent(text);
    state.results = mergeResults(files, hits, state.notePath);
    renderSearchResults(text);
    if (isIndexing(state.notice) && state.open) {
      state.recheck = setTimeout(() => {
        state.recheck = null;
        if (state.open && input()?.value.trim() === text) runQuery(text);
      }, INDEXING_RECHECK_MS);
    }
  }, DEBOUNCE_MS);
}

export function openSearch() {
  state.open = true;
  state.selected = 0;
  state.results = recentFileItems();
  container()?.classList.add('active');
  const field = input();
  field?.focus();
  const text = field ? field.value.trim() : '';
  // Text kept in the box (after an in-note match was chosen) is searched again, so its results
  // are shown rather than the recent files under its header.
  if (text) runQuery(text);
  else renderSearchResults(text);
}

function close(keepText) {
  state.open = false;
  stopTimers();
  container()?.classList.remove('active');
  const field = input();
  if (!field) return;
  if (!keepText) field.value = '';
  field.blur();
}

export function closeSearch() {
  close(false);
}

export function hideSearch() {
  close(true);
}

// ---- rendering ----

function div(className, text) {
  const el = document.createElement('div');
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function span(className, text) {
  const el = document.createElement('span');
  el.className = className;
  el.textContent = text;
  return el;
}

function markup(className, html) {
  const el = document.createElement('span');
  el.className = className;
  el.innerHTML = html; // only <mark> is markup; every text in it is escaped
  return el;
}

function resultRow(item, index) {
  const row = div('search-result');
  if (index === state.selected) row.classList.add('selected');
  row.dataset.index = String(index);
  row.addEventListener('click', (event) => {
    event.stopPropagation();
    chooseResult(index);
  });
  return row;
}

function fileRow(item, index) {
  const row = resultRow(item, index);
  row.append(
    span('result-section', truncateLabel(item.section ?? '')),
    span('result-filename', isContentHit(item) ? item.filename : item.name),
  );
  return row;
}

function contentRow(item, index, text) {
  const row = resultRow(item, index);
  row.classList.add('content-result');
  const head = div('result-head');
  head.append(span('result-section', truncateLabel(item.section ?? '')), span('result-filename', item.filename));
  row.append(head);
  if (hasSnippet(item)) row.append(markup('result-snippet', highlightQuery(item.snippet, text)));
  return row;
}

function renderRecent() {
  const recentFiles = byId('recent-files-list');
  const recentSearches = byId('recent-searches-list');
  state.results = recentFileItems();
  byId('recent-files-section')?.classList.toggle('hidden', state.recentFiles.length === 0);
  byId('recent-searches-section')?.classList.toggle('hidden', state.recentSearches.length === 0);
  byId('search-results-section')?.classList.add('hidden');
  recentFiles?.replaceChildren(...state.results.map(fileRow));
  recentSearches?.replaceChildren(
    ...state.recentSearches.map((query) => {
      const row = div('recent-search-item');
      row.append(lineIcon('search', 12), span('recent-search-text', query));
      row.addEventListener('click', (event) => {
        event.stopPropagation();
        const field = input();
        if (!field) return;
        field.value = query;
        field.focus();
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
      return row;
    }),
  );
}

function renderInNote(list, text) {
  state.inNoteMatches = state.notePath && isSearchable(text) ? scanDocForMatches(text) : [];
  if (!state.inNoteMatches.length) return;
  list.appendChild(div('results-group-header', 'In This Note'));
  state.inNoteMatches.forEach((match, index) => {
    const row = div('in-note-match');
    row.append(span('result-line-number', `line ${match.lineNumber}`), markup('result-snippet', highlightQuery(match.snippet, text)));
    row.addEventListener('click', (event) => {
      event.stopPropagation();
      const matches = state.inNoteMatches;
      addRecentSearch(text);
      hideSearch();
      setFindState(text, matches, index);
    });
    list.appendChild(row);
  });
}

export function renderSearchResults(text) {
  if (!text) {
    renderRecent();
    scrollSelectedIntoView();
    return;
  }
  byId('recent-files-section')?.classList.add('hidden');
  byId('recent-searches-section')?.classList.add('hidden');
  byId('search-results-section')?.classList.remove('hidden');
  const list = byId('search-results-list');
  if (!list) return;
  list.replaceChildren();
  renderInNote(list, text);
  if (state.notice) list.appendChild(div('search-notice', state.notice));

  const files = [];
  const content = [];
  // Every hit of the full-text search is a content hit, with its snippet when the note's
  // text shows one of the query's words; "Files" are the name matches.
  state.results.forEach((item, index) => (isContentHit(item) ? content : files).push([item, index]));
  if (files.length) {
    list.appendChild(div('results-group-header', 'Files'));
    for (const [item, index] of files) list.appendChild(fileRow(item, index));
  }
  if (content.length) {
    list.appendChild(div('results-group-header', 'In Content'));
    for (const [item, index] of content) list.appendChild(contentRow(item, index, text));
  }
  if (!state.results.length && !state.inNoteMatches.length && !state.notice) {
    list.appendChild(div('no-results', 'No results found'));
  }
  scrollSelectedIntoView();
}

// The list is drawn anew at every step and every answer: the selected row is kept in sight.
// Only the shown section's: the hidden one keeps the rows it had.
function scrollSelectedIntoView() {
  byId('search-results')
    ?.querySelector('.search-section:not(.hidden) .selected')
    ?.scrollIntoView?.({ block: 'nearest' });
}

export function chooseResult(index) {
  const item = state.results[index];
  if (!item) return;
  const text = input()?.value.trim() ?? '';
  addRecentSearch(text);
  closeSearch();
  if (!state.onOpen) return;
  const done = isContentHit(item)
    ? state.onOpen(item, item.match_line ?? undefined, text || undefined)
    : state.onOpen(item);
  Promise.resolve(done).catch((err) => console.error('Error opening search result:', err));
}

// Installed as the editor's find-state callback.
export function updateFindInfo(findState = getFindState()) {
  const info = byId('find-info');
  if (findState && findState.matches && findState.matches.length) {
    const total = findState.matches.length;
    if (info) info.textContent = `${findState.currentIndex + 1}/${total} ${total === 1 ? 'match' : 'matches'} · Ctrl+G next`;
    return;
  }
  if (info) info.textContent = '';
  const field = input();
  if (!state.open && field && field.value) field.value = '';
}

// ---- start ----

let bound = false;

export function initSearch(onOpen) {
  state.onOpen = onOpen;
  loadRecents();
  if (bound) return;
  bound = true;
  const field = input();
  if (!field) return;
  field.addEventListener('input', () => runQuery(field.value.trim()));
  const openIfClosed = () => {
    if (!state.open) openSearch();
  };
  field.addEventListener('focus', openIfClosed);
  field.addEventListener('click', openIfClosed);
  field.addEventListener('keydown', (event) => {
    if (!state.open) return;
    const text = field.value.trim();
    switch (event.key) {
      case 'ArrowDown':
        state.selected = Math.max(0, Math.min(state.selected + 1, state.results.length - 1));
        renderSearchResults(text);
        break;
      case 'ArrowUp':
        state.selected = Math.max(0, state.selected - 1);
        renderSearchResults(text);
        break;
      case 'Enter':
        chooseResult(state.selected);
        break;
      case 'Escape':
        // Closing the box is all this key does here; the page's own Escape must not also act.
        event.stopPropagation();
        closeSearch();
        break;
      default:
        return;
    }
    event.preventDefault();
  });
  document.addEventListener('click', (event) => {
    if (state.open && !container()?.contains(event.target)) closeSearch();
  });
  // Focus moved elsewhere (Tab, a shortcut) closes the box, which would hide what lies under
  // it; focus that only leaves with the window does not.
  container()?.addEventListener('focusout', (event) => {
    if (state.open && event.relatedTarget && !container().contains(event.relatedTarget)) closeSearch();
  });
}
