// The notes list of the current section: rows, filter, sort menu, inline rename and delete.
import { invoke } from '../host/api.js';
import { focusEditor } from '../editor/editor.js';
import { changeNoteFiles, emptyNoteState, openNote, showMovedNote } from './session.js';
import { reportFailure } from '../common/notice.js';
import { sidebarState } from '../common/state.js';
import { showContextMenu } from '../common/menus.js';
import {
  ALL_ROWS,
  contactSubtitle,
  filterKindOf,
  isContactSection,
  isUntitledName,
  nextSort,
  noteMatchesFilter,
  parseSortValue,
  rowWindow,
  sectionTypeOf,
  sortValue,
} from './list-logic.js';

const byId = (id) => document.getElementById(id);
const notesList = () => byId('pages-list');
const filterInput = () => byId('notes-filter-input');
const filterHeader = () => document.querySelector('#pages .sidebar-header');

// Every row carries its own record, so filtering and moving rows never mixes them up.
const noteOfRow = new WeakMap();

// What the list shows: the records that pass the filter, of which only the rows near the
// view are drawn (a section of thousands of notes costs the rows seen, not the section).
const shown = { notes: [], first: 0, last: 0, activePath: null, pitch: 28, above: null, below: null, scrollBound: false };

export function noteRowFor(path) {
  for (const row of notesList()?.children ?? []) {
    if (noteOfRow.get(row)?.path === path) return row;
  }
  return null;
}

// Marks the row of `path` active and every other row inactive.
export function markActiveNote(path) {
  shown.activePath = path;
  for (const row of notesList()?.children ?? []) {
    row.classList.toggle('active', noteOfRow.get(row)?.path === path);
  }
}

// Brings the row of `path` into view, when the list has it; answers the row.
export function scrollToNoteRow(path) {
  const list = notesList();
  const index = shown.notes.findIndex((n) => n.path === path);
  if (!list || index < 0) return null;
  if (!noteRowFor(path) && shown.pitch > 0) {
    list.scrollTop = Math.max(0, index * shown.pitch - list.clientHeight / 2);
    drawRows(list);
  }
  const row = noteRowFor(path);
  row?.scrollIntoView({ block: 'nearest' });
  return row;
}

// The room of the rows not drawn, above and below those drawn: empty boxes that take no
// part in the list's look or its clicks.
function gap() {
  const box = document.createElement('div');
  box.className = 'rows-gap';
  box.setAttribute('aria-hidden', 'true');
  box.style.cssText = 'margin:0;padding:0;border:0;background:none;pointer-events:none;';
  return box;
}

// Draws the rows of the window around the view, keeping the rows already drawn (a rename
// field or a drag in one stays as it is).
function drawRows(list, fresh = false) {
  const count = shown.notes.length;
  const { first, last } = rowWindow(count, list.scrollTop, list.clientHeight || window.innerHeight, shown.pitch);
  if (!fresh && first === shown.first && last === shown.last) return;
  const kept = new Map();
  if (!fresh) for (const row of list.children) if (noteOfRow.has(row)) kept.set(noteOfRow.get(row), row);
  const rows = shown.notes.slice(first, last).map((note) => kept.get(note) ?? noteRow(note));
  shown.first = first;
  shown.last = last;
  if (count > ALL_ROWS) {
    shown.above ??= gap();
    shown.below ??= gap();
    shown.above.style.height = `${first * shown.pitch}px`;
    shown.below.style.height = `${(count - last) * shown.pitch}px`;
    rows.unshift(shown.above);
    rows.push(shown.below);
  }
  const same = rows.length === list.children.length && rows.every((row, i) => list.children[i] === row);
  if (!same) list.replaceChildren(...rows);
}

// The height of one row with the gap to the next, from the rows drawn.
function measurePitch(list) {
  const rows = [...list.children].filter((row) => noteOfRow.has(row));
  if (rows.length < 2) return;
  const pitch = (rows[rows.length - 1].offsetTop - rows[0].offsetTop) / (rows.length - 1);
  if (pitch > 0) shown.pitch = pitch;
}

function showRows(notes) {
  const list = notesList();
  if (!list) return;
  shown.notes = notes;
  if (!shown.scrollBound) {
    shown.scrollBound = true;
    list.addEventListener('scroll', () => drawRows(list), { passive: true });
  }
  const guessed = shown.pitch;
  drawRows(list, true);
  if (notes.length > ALL_ROWS) {
    measurePitch(list);
    if (shown.pitch !== guessed) drawRows(list, true);
  }
}

function openFromList(note) {
  return Promise.resolve(openNote(note)).catch((err) => console.error('Error loading note:', err));
}


function noteRowContent(row, note) {
  row.replaceChildren();
  if (isContactSection(sidebarState.currentSection) && note.contact_title) {
    row.classList.add('rolodex-item');
    const title = document.createElement('span');
    title.className = 'note-name';
    title.textContent = note.contact_title;
    row.appendChild(title);
    const subtitle = contactSubtitle(note);
    if (subtitle) {
      const line = document.createElement('span');
      line.className = 'contact-subtitle';
      line.textContent = subtitle;
      row.appendChild(line);
    }
    return;
  }
  const name = document.createElement('span');
  name.className = 'note-name';
  name.textContent = note.name;
  row.appendChild(name);
  if (note.subfolder) {
    const last = String(note.subfolder).split('/').filter(Boolean).pop() ?? '';
    const badge = document.createElement('span');
    badge.className = 'subfolder-badge';
    badge.textContent = Array.from(last).slice(0, 3).join('');
    badge.title = note.subfolder;
    row.appendChild(badge);
  }
}

function noteRow(note) {
  const row = document.createElement('div');
  row.className = 'note-item';
  row.dataset.path = note.path;
  row.draggable = true;
  if (note.path === shown.activePath) row.classList.add('active');
  noteOfRow.set(row, note);
  noteRowContent(row, note);

  row.addEventListener('dragstart', (event) => {
    event.dataTransfer.setData('text/plain', note.path);
    event.dataTransfer.effectAllowed = 'move';
    row.classList.add('dragging');
  });
  row.addEventListener('dragend', () => row.classList.remove('dragging'));
  row.addEventListener('click', () => {
    if (row.querySelector('.inline-rename')) return; // clicks inside the rename field stay there
    openFromList(note);
  });
  row.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    showContextMenu(event.clientX, event.clientY, [
      {
        label: 'Show in Files',
        action: () => invoke('reveal_in_finder', { path: note.path }).catch((err) => console.error('Reveal failed:', err)),
      },
      { label: 'Copy Note Content', action: () => copyNoteContent(note) },
      { label: 'Rename', action: () => startNoteRename(note, row) },
      { label: 'Delete', action: () => deleteNote(note) },
    ]);
  });
  return row;
}

async function copyNoteContent(note) {
  try {
    const text = await invoke('read_note', { path: note.path });
    await navigator.clipboard.writeText(text);
  } catch (err) {
    reportFailure('Failed to copy note content:', 'Could not copy the note', err);
  }
}

// Resolves once the list as rendered is on screen (or soon, in a window that is not shown and
// draws no frames), so what is fetched next does not hold up its paint.
export function notesPainted(most = 100) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, most);
    requestAnimationFrame(() => setTimeout(() => {
      clearTimeout(timer);
      resolve();
    }, 0));
  });
}

export function renderNotes(notes) {
  follow.renders++;
  sidebarState.notes = Array.isArray(notes) ? notes : [];
  filterNotes(filterInput()?.value ?? '');
}

// ---- following the files ----

// Other programs add, rename and delete notes at any time, and the back end tells the page
// nothing of it: while the window is shown the list of the shown section is fetched again
// every few seconds (and at once when the window comes back) and drawn when it differs. A
// large section is fetched less often, so following it costs a few per cent of one core.
const FOLLOW_MS = 2000;
const FOLLOW_SHARE = 20;
const follow = { timer: null, busy: false, listedAt: 0, cost: 0, renders: 0 };

const listingKey = (notes) => JSON.stringify(notes);

async function relistIfChanged() {
  const section = sidebarState.currentSection;
  const list = notesList();
  if (!section || !list || follow.busy || document.hidden) return;
  if (performance.now() - follow.listedAt < follow.cost * FOLLOW_SHARE) return;
  // A row being renamed or dragged stays as it is; the next round looks again.
  if (list.querySelector('.inline-rename, .dragging')) return;
  follow.busy = true;
  const renders = follow.renders;
  const start = performance.now();
  try {
    const notes = await invoke('list_notes', { sectionPath: section.path });
    follow.cost = performance.now() - start;
    follow.listedAt = performance.now();
    // The page listed it itself meanwhile, or moved to another section.
    if (renders !== follow.renders || section !== sidebarState.currentSection) return;
    if (list.querySelector('.inline-rename, .dragging')) return;
    if (listingKey(notes) !== listingKey(sidebarState.notes)) renderNotes(notes);
  } catch (err) {
    console.error('Refresh notes error:', err);
  } finally {
    follow.busy = false;
  }
}

export function followShownSection() {
  if (follow.timer !== null) return;
  follow.timer = setInterval(relistIfChanged, FOLLOW_MS);
  window.addEventListener('focus', () => {
    follow.listedAt = 0;
    relistIfChanged();
  });
}

// The shown section's notes, drawn. Listings of different sections answer in any order: when
// another section was shown meanwhile, its own listing draws the list, and this answers null.
async function listCurrentNotes() {
  const section = sidebarState.currentSection;
  const notes = await invoke('list_notes', { sectionPath: section.path });
  if (section.path !== sidebarState.currentSection?.path) return null;
  renderNotes(notes);
  return notes;
}

// After a note left the list: list it again and open its first note, or show no note.
export async function relistAndOpenFirst() {
  if (!sidebarState.currentSection) return;
  const notes = await listCurrentNotes();
  if (!notes) return;
  if (notes.length) await openNote(notes[0]);
  else await emptyNoteState();
}

export async function refreshNotes() {
  if (sidebarState.currentSection) await listCurrentNotes();
}

// "+ Add note"
export async function addNote() {
  const section = sidebarState.currentSection;
  if (!section) return;
  try {
    const created = await invoke('create_note_smart', { sectionPath: section.path });
    await listCurrentNotes();
    // A new note shows where the user looks for it: at the end the names grow towards.
    const listed = sidebarState.notes.find((n) => n.path === created.path);
    if (listed && sidebarState.sort.type === 'alpha') {
      const others = sidebarState.notes.filter((n) => n !== listed);
      renderNotes(sidebarState.sort.direction === 'desc' ? [listed, ...others] : [...others, listed]);
    }
    await openNote(created);
    if (isUntitledName(created.name)) {
      const current = scrollToNoteRow(created.path);
      if (current && !current.querySelector('.inline-rename')) startNoteRename(created, current);
    }
  } catch (err) {
    reportFailure('Create note error:', 'Could not create a note', err);
  }
}

// Replaces a row's content by a text field; `onEnd(text)` gets the trimmed text when the edit ends.
export function inlineRenameField(row, initial, onEnd) {
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'inline-rename';
  input.value = initial;
  row.replaceChildren(input);
  let ended = false;
  input.addEventListener('keydown', (event) => {
    event.stopPropagation();
    if (event.key === 'Enter') {
      event.preventDefault();
      input.blur();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      input.value = initial;
      input.blur();
    }
  });
  input.addEventListener('click', (event) => event.stopPropagation());
  input.addEventListener('mousedown', (event) => event.stopPropagation());
  input.addEventListener('blur', () => {
    if (ended) return;
    ended = true;
    onEnd(input.value.trim());
  });
  input.focus();
  input.select();
  return input;
}

export function startNoteRename(note, row) {
  sidebarState.inlineRenameOffered = true;
  row.draggable = false;
  const input = inlineRenameField(row, note.name, (text) => finishNoteRename(note, text));
  input.autocomplete = 'off';
  input.spellcheck = false;
  input.setAttribute('autocorrect', 'off');
  input.setAttribute('autocapitalize', 'off');
  return input;
}

async function finishNoteRename(note, text) {
  let record = null;
  if (text && text !== note.name) {
    try {
      const change = await changeNoteFiles(async () => {
        const renamed = await invoke('rename_note', { oldPath: note.path, newName: text });
        return { from: note.path, to: renamed.path, record: renamed };
      });
      if (!change) {
        renderNotes(sidebarState.notes);
        return;
      }
      record = change.record;
    } catch (err) {
      reportFailure('Rename error:', 'Could not rename the note', err);
      // The field comes back with the refused name, so a new note is not left behind under
      // its first name without the user knowing.
      const row = noteRowFor(note.path);
      if (row) {
        noteRowContent(row, note);
        const field = startNoteRename(note, row);
        field.value = text;
        field.select();
        return;
      }
    }
  }
  if (!sidebarState.currentSection) {
    renderNotes(sidebarState.notes); // puts the row back
    return;
  }
  try {
    await listCurrentNotes();
    await (record ? showMovedNote(record) : openNote(note));
    focusEditor();
  } catch (err) {
    console.error('Rename error:', err);
  }
}

export async function deleteNote(note) {
  try {
    const change = await changeNoteFiles(async () => {
      await invoke('delete_note', { path: note.path });
      return { from: note.path, to: null };
    });
    if (!change) return;
    await relistAndOpenFirst();
  } catch (err) {
    reportFailure('Delete error:', 'Could not delete the note', err);
  }
}

// Step 6 of opening a note: an untitled note offers its rename once, unless its row already has one.
export function offerInlineRename(note) {
  if (sidebarState.inlineRenameOffered || !isUntitledName(note?.name)) return;
  const row = scrollToNoteRow(note.path);
  if (row && !row.querySelector('.inline-rename')) startNoteRename(note, row);
}

// ---- filter ----

const isFilterOpen = () => !!filterHeader()?.classList.contains('filter-active');

export function toggleFilter(force) {
  const open = force === true || (force === undefined && !isFilterOpen());
  const header = filterHeader();
  const button = byId('notes-filter-btn');
  const input = filterInput();
  if (open) {
    header?.classList.add('filter-active');
    button?.classList.add('active');
    input?.focus();
    return;
  }
  header?.classList.remove('filter-active');
  button?.classList.remove('active');
  if (input) input.value = '';
  filterNotes('');
}

// Only the notes that match the text are listed (every note for an empty text).
export function filterNotes(text) {
  const kind = filterKindOf(sidebarState.currentSection);
  const notes = sidebarState.notes ?? [];
  showRows(String(text ?? '').trim() ? notes.filter((note) => noteMatchesFilter(note, text, kind)) : notes);
}

// ---- sort menu ----

const sortContainer = () => byId('sort-container');

function markSortOptions() {
  const { type, direction } = sidebarState.sort;
  for (const option of document.querySelectorAll('#sort-menu .sort-option')) {
    const active = option.dataset.sort === type;
    option.classList.toggle('active', active);
    const arrow = option.querySelector('.sort-arrow');
    if (arrow) arrow.textContent = active ? (direction === 'asc' ? '↑' : '↓') : '';
  }
}

export function toggleMenu() {
  sortContainer()?.classList.toggle('active');
}

export function closeSortMenu() {
  sortContainer()?.classList.remove('active');
}

let sortMenuBound = false;

export function initSortMenu(callback) {
  sidebarState.sort.callback = callback;
  if (sortMenuBound) return;
  sortMenuBound = true;
  byId('sort-btn')?.addEventListener('click', async (event) => {
    event.stopPropagation();
    // A note opened from the search box or a link can switch the section without its sort
    // mode; the menu must show and store the mode of the notes it lists.
    const current = sidebarState.currentSection;
    if (current && current.path !== sidebarState.sort.sectionPath && !sortContainer()?.classList.contains('active')) {
      await loadSortMenu(current.path, sectionTypeOf(current));
    }
    toggleMenu();
  });
  for (const option of document.querySelectorAll('#sort-menu .sort-option')) {
    option.addEventListener('click', (event) => {
      event.stopPropagation();
      chooseSort(option.dataset.sort);
    });
  }
  document.addEventListener('click', (event) => {
    if (!sortContainer()?.contains(event.target)) closeSortMenu();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') closeSortMenu();
  });
}

export async function loadSortMenu(sectionPath, sectionType) {
  sidebarState.sort.sectionPath = sectionPath;
  for (const option of document.querySelectorAll('#sort-menu .rolodex-sort')) {
    option.classList.toggle('hidden', sectionType !== 'rolodex');
  }
  let parsed;
  try {
    parsed = parseSortValue(await invoke('get_sort_preference', { sectionPath }));
  } catch (err) {
    console.error('Error loading sort preference:', err);
    parsed = { type: 'alpha', direction: 'asc' };
  }
  // A later section switch owns the menu now.
  if (sidebarState.sort.sectionPath !== sectionPath) return;
  sidebarState.sort.type = parsed.type;
  sidebarState.sort.direction = parsed.direction;
  markSortOptions();
}

export async function chooseSort(type) {
  const sort = sidebarState.sort;
  if (!sort.sectionPath) return;
  const next = nextSort(sort, type);
  try {
    await invoke('set_sort_preference', { sectionPath: sort.sectionPath, sort: sortValue(next) });
  } catch (err) {
    // Nothing changed on disk, so the menu keeps showing the old mode.
    console.error('Save sort preference error:', err);
    return;
  }
  sort.type = next.type;
  sort.direction = next.direction;
  markSortOptions();
  closeSortMenu();
  try {
    await sort.callback?.();
  } catch (err) {
    console.error('Refresh notes error:', err);
  }
}
