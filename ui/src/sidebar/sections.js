// The sections sidebar: listing, selecting, creating, renaming, colouring, reordering and
// deleting sections, and dropping notes onto them. The notes list lives in notes/list.js.
import { invoke } from '../host/api.js';
import { changeNoteFiles, openNote, opensAskedCount, emptyNoteState } from '../notes/session.js';
import { reportFailure } from '../common/notice.js';
import { sidebarState, setSections } from '../common/state.js';
import { showContextMenu, showColorPicker } from '../common/menus.js';
import { lineIcon } from '../common/icons.js';
import { dropIndexFor, firstFreeName, reorderForDrop, HOLD_MS, CANCEL_DISTANCE_PX } from './logic.js';
import { isContactSection, isJournalSection, isProtectedSection, sectionTypeOf } from '../notes/list-logic.js';
import {
  addNote,
  filterNotes,
  initSortMenu,
  inlineRenameField,
  loadSortMenu,
  refreshNotes,
  relistAndOpenFirst,
  notesPainted,
  renderNotes,
  toggleFilter,
} from '../notes/list.js';

const byId = (id) => document.getElementById(id);
const sectionsList = () => byId('sections-list');

// The rows of the list, in order, without the drop indicator.
const sectionRows = () => Array.from(sectionsList()?.children ?? []).filter((el) => !el.classList.contains('drop-indicator'));

export function sectionRowFor(path) {
  return sectionRows().find((row) => row.dataset.path === path) ?? null;
}

// Brings the current section's row into view.
export function scrollToCurrentSection() {
  const current = sidebarState.currentSection;
  if (current) sectionRowFor(current.path)?.scrollIntoView({ block: 'nearest' });
}

async function reloadSections() {
  setSections(await invoke('list_sections'));
  renderSections();
}

// ---- start ----

let bound = false;

export async function initSidebars(sectionName) {
  initSortMenu(refreshNotes);
  // Bound before the first listing: when that fails (the brain's folder is gone), the buttons
  // still answer, with the error.
  bindOnce();
  setSections(await invoke('list_sections'));
  renderSections();
  const { sections } = sidebarState;
  if (sections.length) {
    await selectSection(sections.find((s) => s.name === sectionName) ?? sections[0]);
  }
}

function bindOnce() {
  if (bound) return;
  bound = true;
  byId('add-page-btn')?.addEventListener('click', () => addNote());
  byId('add-section-btn')?.addEventListener('click', () => addSection());
  byId('notes-filter-btn')?.addEventListener('click', () => toggleFilter());
  const input = byId('notes-filter-input');
  input?.addEventListener('input', () => filterNotes(input.value));
  input?.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') toggleFilter(false);
  });
  // The click that ends a drag is swallowed; the next press on the list ends that.
  sectionsList()?.addEventListener('mousedown', () => {
    sidebarState.suppressSectionClick = false;
  });
}

const SECTION_NAME_TRIES = 20;

// Creates the first free "Untitled" section. A name taken by something the list does not
// show (a file, a hidden entry) is skipped too.
async function createUntitledSection() {
  const taken = sidebarState.sections.map((s) => s.name);
  for (let i = 0; ; i++) {
    const name = firstFreeName(taken);
    try {
      await invoke('create_section', { name });
      return name;
    } catch (err) {
      if (String(err?.message ?? err) !== 'Section already exists' || i >= SECTION_NAME_TRIES) throw err;
      taken.push(name);
    }
  }
}

export async function addSection() {
  try {
    setSections(await invoke('list_sections'));
    const name = await createUntitledSection();
    setSections(await invoke('list_sections'));
    const section = sidebarState.sections.find((s) => s.name === name);
    if (!section) {
      renderSections();
      return;
    }
    await selectSection(section);
    const row = sectionRowFor(section.path);
    if (row) startSectionRename(section, row);
  } catch (err) {
    reportFailure('Create section error:', 'Could not add a section', err);
  }
}

const isCurrent = (section) => sidebarState.currentSection?.path === section.path;

// Failures of list_notes and get_last_note go to the caller.
export async function selectSection(section) {
  toggleFilter(false);
  sidebarState.currentSection = section;
  renderSections();
  await loadSortMenu(section.path, sectionTypeOf(section));
  const notes = await invoke('list_notes', { sectionPath: section.path });
  // A later selection owns the lists now.
  if (!isCurrent(section)) return;
  renderNotes(notes);
  // From here the user can click a note of the list; the one they chose stays open.
  const asked = opensAskedCount();
  const userChose = () => opensAskedCount() !== asked;
  await notesPainted();
  if (!isCurrent(section) || userChose()) return;
  if (!notes.length) {
    await emptyNoteState();
    return;
  }
  const last = await invoke('get_last_note', { sectionPath: section.path });
  if (!isCurrent(section) || userChose()) return;
  await openNote(notes.find((n) => n.path === last) ?? notes[0]);
}

function selectFromClick(section) {
  selectSection(section).catch((err) => reportFailure('Select section error:', 'Could not open the section', err));
}

// The part of opening a note by its path that belongs to the lists: make the section with that
// folder name current (without its sort preference or last note) and show its notes.
export async function showSectionByName(name) {
  const section = sidebarState.sections.find((s) => s.name === name);
  if (!section || section.path === sidebarState.currentSection?.path) return;
  sidebarState.currentSection = section;
  renderSections();
  const notes = await invoke('list_notes', { sectionPath: section.path });
  if (isCurrent(section)) renderNotes(notes);
}

// ---- the list ----

export function renderSections() {
  const list = sectionsList();
  if (!list) return;
  const current = sidebarState.currentSection;
  list.replaceChildren(...sidebarState.sections.map((section, index) => sectionRow(section, index, current)));
}

function sectionRowContent(row, section) {
  const name = document.createElement('span');
  name.className = 'section-name';
  name.textContent = section.title || section.name;
  row.replaceChildren(name);
  if (isJournalSection(section)) row.appendChild(lineIcon('book', 16, 'section-icon'));
  else if (isContactSection(section)) row.appendChild(lineIcon('people', 16, 'section-icon'));
}

function sectionRow(section, index, current) {
  const row = document.createElement('div');
  row.className = 'section-item';
  row.dataset.path = section.path;
  if (current && current.path === section.path) row.classList.add('active');
  if (section.color) {
    row.style.setProperty('--section-color', section.color);
    row.dataset.color = section.color;
  }
  sectionRowContent(row, section);

  row.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || sidebarState.sections.length < 2) return;
    if (row.querySelector('.inline-rename')) return;
    startSectionDrag(event, row, index);
  });
  row.addEventListener('dragover', (event) => {
    event.preventDefault();
    row.classList.add('drop-target');
  });
  row.addEventListener('dragleave', () => row.classList.remove('drop-target'));
  row.addEventListener('drop', (event) => {
    event.preventDefault();
    row.classList.remove('drop-target');
    dropNote(section, event.dataTransfer.getData('text/plain'));
  });
  row.addEventListener('click', () => {
    if (sidebarState.suppressSectionClick) {
      sidebarState.suppressSectionClick = false;
      return;
    }
    if (row.querySelector('.inline-rename')) return;
    selectFromClick(section);
  });
  row.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    const { clientX: x, clientY: y } = event;
    const locked = isProtectedSection(section);
    showContextMenu(x, y, [
      {
        label: 'Show in Files',
        action: () => invoke('reveal_in_finder', { path: section.path }).catch((err) => console.error('Reveal failed:', err)),
      },
      { label: 'Rename', disabled: locked, action: () => startSectionRename(section, row) },
      { label: 'Set Color', action: () => showColorPicker(x, y, section.color, (color) => setSectionColor(section, color)) },
      { label: 'Delete', disabled: locked, action: () => deleteSection(section) },
    ]);
  });
  return row;
}

async function setSectionColor(section, color) {
  try {
    await invoke('set_section_metadata', { sectionPath: section.path, title: section.title ?? null, color: color ?? null });
    await reloadSections();
  } catch (err) {
    reportFailure('Set color error:', 'Could not set the colour', err);
  }
}

// Only a note of the list shown may be dropped: the drag text could come from anywhere
// (another program, the editor), and it names the file that would be moved.
async function dropNote(section, path) {
  const current = sidebarState.currentSection;
  if (!path || (current && current.path === section.path)) return;
  if (!sidebarState.notes.some((n) => n.path === path)) return;
  try {
    const change = await changeNoteFiles(async () => {
      const moved = await invoke('move_note', { path, newSectionPath: section.path });
      return { from: path, to: moved.path, record: moved };
    });
    if (!change) return;
    await relistAndOpenFirst();
  } catch (err) {
    reportFailure('Move error:', 'Could not move the note', err);
  }
}

export function startSectionRename(section, row) {
  const old = section.title || section.name;
  return inlineRenameField(row, old, async (text) => {
    try {
      if (text && text !== old) {
        try {
          await invoke('set_section_metadata', { sectionPath: section.path, title: text, color: section.color ?? null });
        } catch (err) {
          reportFailure('Rename error:', 'Could not rename the section', err);
        }
      }
      await reloadSections();
    } catch (err) {
      console.error('Rename error:', err);
      renderSections();
    }
  });
}

export async function deleteSection(section) {
  try {
    const change = await changeNoteFiles(async () => {
      await invoke('delete_section', { path: section.path });
      return { from: section.path, to: null, folder: true };
    });
    if (!change) return;
    await reloadSections();
    const [first] = sidebarState.sections;
    if (first) {
      await selectSection(first);
    } else {
      // Nothing is left to show; the note that was open went with its folder.
      sidebarState.currentSection = null;
      renderNotes([]);
      await emptyNoteState();
    }
  } catch (err) {
    reportFailure('Delete section error:', 'Could not delete the section', err);
  }
}

// ---- section drag ----

function removeIndicator() {
  sectionsList()?.querySelector('.drop-indicator')?.remove();
}

function dropIndexAt(y) {
  return dropIndexFor(sectionRows().map((row) => row.getBoundingClientRect()), y);
}

function showIndicator(event) {
  const list = sectionsList();
  const box = list.getBoundingClientRect();
  if (event.clientX < box.left || event.clientX > box.right) {
    removeIndicator();
    return;
  }
  const rows = sectionRows();
  const index = dropIndexAt(event.clientY);
  let indicator = list.querySelector('.drop-indicator');
  if (!indicator) {
    indicator = document.createElement('div');
    indicator.className = 'drop-indicator';
  }
  const before = rows[index];
  if (before) list.insertBefore(indicator, before);
  else list.appendChild(indicator);
}

function startSectionDrag(event, row, index) {
  event.preventDefault();
  row.classList.add('drag-pending');
  const drag = { active: false, sectionIndex: index, startY: event.clientY, holdTimer: null, row };
  sidebarState.drag = drag;

  const cancel = () => {
    clearTimeout(drag.holdTimer);
    row.classList.remove('drag-pending');
    document.removeEventListener('mousemove', onPendingMove);
    document.removeEventListener('mouseup', cancel);
    if (sidebarState.drag === drag) sidebarState.drag = null;
  };
  const onPendingMove = (move) => {
    if (Math.abs(move.clientY - drag.startY) > CANCEL_DISTANCE_PX) cancel();
  };
  const onMove = (move) => showIndicator(move);
  const onUp = (up) => {
    document.removeEventListener('mousemove', onMove);
    document.removeEventListener('mouseup', onUp);
    removeIndicator();
    row.classList.remove('dragging');
    if (sidebarState.drag === drag) sidebarState.drag = null;
    sidebarState.suppressSectionClick = true;
    finishSectionDrag(drag.sectionIndex, dropIndexAt(up.clientY));
  };

  document.addEventListener('mousemove', onPendingMove);
  document.addEventListener('mouseup', cancel);
  drag.holdTimer = setTimeout(() => {
    document.removeEventListener('mousemove', onPendingMove);
    document.removeEventListener('mouseup', cancel);
    row.classList.remove('drag-pending');
    row.classList.add('dragging');
    drag.active = true;
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
  }, HOLD_MS);
}

async function finishSectionDrag(from, drop) {
  const next = reorderForDrop(sidebarState.sections, from, drop);
  if (!next) return;
  try {
    await invoke('save_section_order', { order: next.map((s) => s.name) });
  } catch (err) {
    reportFailure('Save section order error:', 'Could not save the section order', err);
    return;
  }
  sidebarState.sections = next;
  renderSections();
}
