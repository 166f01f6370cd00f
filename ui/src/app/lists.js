// The one place where the sections list and the notes list are tied to the note session:
// they follow what the session announces, and opening a note by its path goes through the
// sections list first.
import { emptyNoteState, getActiveWhisper, getCurrentNote, noteFromPath, onNoteSession, openNote } from '../notes/session.js';
import { getCurrentSection, sidebarState } from '../common/state.js';
import { markActiveNote, offerInlineRename, refreshNotes, relistAndOpenFirst, scrollToNoteRow } from '../notes/list.js';
import { scrollToCurrentSection, showSectionByName } from '../sidebar/sections.js';
import { showStatus } from '../common/notice.js';
import { showBrainGone } from './braingone.js';

let wired = false;

export function wireNoteLists() {
  if (wired) return;
  wired = true;
  onNoteSession('opening', (note) => markActiveNote(note.path));
  onNoteSession('opened', (note) => offerInlineRename(note));
  // The folder changed under the list: a note beside the open one was written (a kept copy, a
  // re-created file), or one the user chose had gone. The list shows what is there.
  onNoteSession('files', () => {
    refreshNotes()
      .then(() => markActiveNote(getCurrentNote()?.path ?? null))
      .catch((err) => console.error('Refresh notes error:', err));
  });
  onNoteSession('brain-gone', showBrainGone);
  // The open note's file went away outside the app and the user let it go.
  onNoteSession('closed', () => {
    (getCurrentSection() ? relistAndOpenFirst() : emptyNoteState()).catch((err) => console.error('Error loading note:', err));
  });
}

// A section's settings file is named like a note but is never opened as one: what was typed
// into it would go into the settings and be dropped when they are next written.
const SECTION_SETTINGS_FILE = '.section.md';

// Opens a note by its path, first making the section with that folder name current. The note
// came from outside the lists (a search hit, a link, a file), so both lists scroll to it.
export async function openNoteByPath(path, sectionName, line, term) {
  if (String(path).split('/').pop() === SECTION_SETTINGS_FILE) {
    showStatus(`${path} is a section's settings file, not a note`);
    return false;
  }
  await showSectionByName(sectionName);
  // The note already shown (a file or link handed over again, often while the page starts) is
  // not read again: the editor keeps its text, and the cursor the user may be typing at.
  const shown = getCurrentNote()?.path === path && getActiveWhisper() === null && (line === undefined || line === null);
  const opened = shown || (await openNote(noteFromPath(path), line, term));
  if (opened) {
    // A file another program made since the list was drawn (opened from the file manager or a
    // link) gets its row.
    const section = getCurrentSection();
    if (section && path.startsWith(`${section.path}/`) && !sidebarState.notes.some((n) => n.path === path)) {
      await refreshNotes();
    }
    scrollToCurrentSection();
    scrollToNoteRow(path);
  }
  return opened;
}
