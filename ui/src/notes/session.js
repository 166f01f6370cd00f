// The note the editor shows: opening and loading it with its header, and its whispers shown
// read-only beside it. Keeping its file in agreement with the editor (the save, the checks,
// the boxes) is notefile.js's; the header's time texts are times.js's.
import { invoke } from '../host/api.js';
import {
  buildNoteContent,
  clearFindState,
  getWordCount,
  loadContent,
  loadWhisperContent,
  parseFrontmatter,
  renderContactCard,
  selectTermNearLine,
  setEditable,
  showNoNote,
  takeTypedInput,
  typingSettled,
  updateHeaderData,
} from '../editor/editor.js';
import { capitalize } from '../editor/header.js';
import { frontmatterValue } from '../editor/frontmatter.js';
import { refreshGitIndicator } from '../git/gitview.js';
import { addRecentFile, setSearchNotePath } from '../search/search.js';
import { clearInlineRenameOffered, getCurrentSection } from '../common/state.js';
import { errorText, reportFailure, showStatus } from '../common/notice.js';
import { formatEditedInfo, formatShortDate, nowUtcText } from './times.js';
import {
  CHECK_MS,
  checkSoon,
  flushSave,
  forgetFile,
  isSaveFailing,
  isKeptText,
  keepFile,
  keptFrontmatter,
  keptHeadLines,
  keptNote,
  noteEdited,
  noteFromPath,
  saveOrAskToLeave,
  setFileHooks,
  typingNotInFile,
  writeCount,
} from './notefile.js';

export { formatEditedInfo, formatRelativeTime, formatShortDate, isSameDay, nowUtcText, parseTime } from './times.js';
export { CHECK_MS, changeNoteFiles, checkSoon, flushSave, noteFromPath, saveOrAskToLeave, typingNotInFile } from './notefile.js';

// The session announces what it did; the lists beside the note follow it (app/lists.js wires
// them). "opening": a note record is about to be shown; "opened": it is shown; "files": notes
// beside it were added or re-created, or it moved; "closed": its file went away outside the
// app and the user let it go; "brain-gone": the brain's folder went away ({note, brain, copy:
// the path the typing is kept at, or null and the error why not}).
const listeners = { opening: [], opened: [], files: [], closed: [], 'brain-gone': [] };
export function onNoteSession(event, handler) {
  listeners[event].push(handler);
}
function announce(event, note) {
  for (const handler of listeners[event]) handler(note);
}

let vaultPath = null;
let noteModified = null;
let noteWhispers = [];
let activeWhisper = null;
// Counts note loads: a load overtaken by a later one drops its result.
let loadCount = 0;
// Counts the notes asked to open, from their first step on (the wait for the previous note's
// save included): what opens a note on its own after a wait gives way to a note asked for since.
let opensAsked = 0;
export const opensAskedCount = () => opensAsked;

export const setVaultPath = (path) => {
  vaultPath = path ?? null;
};
export const getVaultPath = () => vaultPath;
export const getCurrentNote = () => keptNote();
export const getActiveWhisper = () => activeWhisper;

export function relativeNotePath(path, base = vaultPath) {
  const text = String(path);
  if (!base || !text.startsWith(base)) return text;
  const rest = text.slice(base.length);
  // Only a whole folder is a prefix: "/a/Notes" does not lead "/a/Notes2/x.md".
  if (rest === '') return rest;
  if (base.endsWith('/')) return rest;
  return rest.startsWith('/') ? rest.slice(1) : text;
}

export function wordCountText(n) {
  return n === 1 ? '1 word' : `${n} words`;
}

// ---- header and status bar ----

export function updateWordCount() {
  const el = document.getElementById('word-count');
  if (el) el.textContent = wordCountText(getWordCount());
}

function headerData(modified) {
  const note = keptNote();
  const created = frontmatterValue(keptFrontmatter(), 'created') ?? null;
  return {
    title: note.name,
    createdDate: formatShortDate(created),
    modifiedInfo: isSaveFailing() ? 'Not saved' : formatEditedInfo(created, modified ?? null),
    relativePath: relativeNotePath(note.path),
    notePath: note.path,
    whispers: noteWhispers,
    activeWhisper,
  };
}

export async function refreshHeader() {
  const note = keptNote();
  if (!note) return;
  const meta = await invoke('get_file_metadata', { path: note.path });
  if (keptNote() !== note) return;
  noteModified = meta?.modified ?? null;
  updateHeaderData(headerData(noteModified));
  bindWhisperPills();
}

function renderNoteHeader() {
  if (!keptNote() || activeWhisper !== null) return;
  updateHeaderData(headerData(noteModified));
  bindWhisperPills();
}

export function showWhisperHeader() {
  if (!keptNote() || activeWhisper === null) {
    refreshHeader().catch((err) => console.error('Error loading note:', err));
    return;
  }
  const entry = noteWhispers.find((w) => w.character === activeWhisper);
  const name = capitalize(activeWhisper);
  const generated = entry?.generated ? formatShortDate(entry.generated) : null;
  updateHeaderData({
    ...headerData(null),
    createdDate: null,
    modifiedInfo: generated ? `Generated ${generated} \u00b7 by ${name}` : `by ${name}`,
  });
  bindWhisperPills();
}

export function bindWhisperPills() {
  for (const pill of document.querySelectorAll('#note-header .whisper-pill')) {
    const character = pill.dataset.character ?? '';
    pill.addEventListener('click', () => {
      if (character) showWhisper(character, pill.dataset.path);
      else showNoteItself();
    });
  }
}

// ---- whispers ----

async function showWhisper(character, path) {
  if (!(await saveOrAskToLeave())) return;
  const note = keptNote();
  const previous = activeWhisper;
  // Set before the wait, so nothing typed meanwhile is scheduled into the note.
  activeWhisper = character;
  try {
    const text = await invoke('read_note', { path });
    if (keptNote() !== note || activeWhisper !== character) return;
    loadWhisperContent(text);
    showWhisperHeader();
  } catch (err) {
    if (activeWhisper === character) activeWhisper = previous;
    console.error('Error loading whisper:', err);
  }
}

async function showNoteItself() {
  const note = keptNote();
  if (!note) {
    activeWhisper = null;
    showWhisperHeader();
    return;
  }
  try {
    const text = await invoke('read_note', { path: note.path });
    const parts = parseFrontmatter(text);
    if (keptNote() !== note) return;
    // The whisper stays marked until the note's own text is back in the editor: a save
    // before that would write the whisper into the note.
    keepFile(note, text, parts);
    activeWhisper = null;
    loadContent(buildNoteContent(parts.frontmatter, parts.body));
    setEditable(true);
    showWhisperHeader();
  } catch (err) {
    console.error('Error loading note:', err);
  }
}

// ---- opening ----

// The page with no note shown. The open note's pending save is written first.
export async function emptyNoteState() {
  if (!(await saveOrAskToLeave())) return;
  loadCount++;
  forgetFile();
  activeWhisper = null;
  noteWhispers = [];
  setEditable(true);
  showNoNote();
  renderContactCard(null);
  updateHeaderData({ title: '' });
}

// Keys typed before the click that opened a note can reach the page after it (the window may
// hand on a click ahead of keys still queued); they are written to the note they were typed
// in before the editor changes, at most this many times over.
const LATE_KEY_ROUNDS = 3;

// Reads and shows a note. Resolves false when a later load overtook this one (or the user
// chose to stay with a note that could not be saved); rejects when the note could not be read
// (the page then shows no note).
export async function loadNote(note, round = 0) {
  const load = ++loadCount;
  clearFindState();
  setSearchNotePath(note.path);
  let card = null;
  let meta;
  let parts;
  let text;
  const writesBefore = writeCount();
  try {
    text = await invoke('read_note', { path: note.path });
    parts = parseFrontmatter(text);
    if (!frontmatterValue(parts.frontmatter, 'created')) {
      const times = await invoke('get_file_metadata', { path: note.path });
      parts.frontmatter.added.set('created', times?.created ?? nowUtcText());
    }
    meta = await invoke('get_file_metadata', { path: note.path });
    try {
      card = await invoke('get_contact_data', { notePath: note.path });
    } catch {
      card = null;
    }
  } catch (err) {
    if (load === loadCount) await emptyNoteState();
    throw err;
  }
  if (load !== loadCount) return false;
  await keysArrived();
  if (load !== loadCount) return false;
  takeTypedInput();
  if (typingNotInFile() && round < LATE_KEY_ROUNDS) {
    if (!(await saveOrAskToLeave()) || load !== loadCount) return false;
  }
  // The same note read before the page wrote it (those keys, or a save that was under way)
  // is read again.
  if (writeCount() !== writesBefore && keptNote()?.path === note.path && round < LATE_KEY_ROUNDS) {
    return loadNote(note, round + 1);
  }
  // The note shown already, read just as the page holds it (a second open of it that waited
  // behind the first, or the read after a save): the editor keeps its text, its cursor and
  // the keys being typed there.
  if (keptNote()?.path === note.path && isKeptText(text)) return true;

  // The note, its parts and the editor's document change together.
  renderContactCard(card ?? null);
  keepFile(note, text, parts);
  activeWhisper = null;
  noteWhispers = [];
  setEditable(true);
  loadContent(buildNoteContent(parts.frontmatter, parts.body), { cursorToStart: !!card });
  updateWordCount();

  try {
    const whispers = await invoke('list_whispers', { notePath: note.path });
    if (keptNote() === note) noteWhispers = Array.isArray(whispers) ? whispers : [];
  } catch (err) {
    console.error('Error loading note:', err);
  }
  if (keptNote() !== note) return false;
  noteModified = meta?.modified ?? null;
  updateHeaderData(headerData(noteModified));
  bindWhisperPills();
  addRecentFile(note.path);
  return true;
}

// Shows a note record; `line` is the file line (0-based, front matter included) of a
// full-text hit, `term` the text to select near it. Resolves true when the note is shown.
export async function openNote(note, line, term) {
  opensAsked++;
  if (!(await saveOrAskToLeave())) return false;
  if (keptNote() && keptNote().path !== note.path) clearInlineRenameOffered();
  const section = getCurrentSection();
  announce('opening', note);
  try {
    if (!(await loadNote(note))) return false;
    // Only a note that opened is the section's last one: a link to nothing records nothing.
    if (section) invoke('set_last_note', { sectionPath: section.path, notePath: note.path }).catch(() => {});
    if (line !== null && line !== undefined) selectTermNearLine(Number(line) - keptHeadLines(), term);
    announce('opened', note);
    return true;
  } catch (err) {
    if (/\(os error 2\)$/.test(errorText(err))) {
      // Another program deleted or moved it since the list was read: the list shows what is there.
      console.error('Error loading note:', err);
      showStatus(`"${note.name}" is no longer there: it was deleted or moved outside the app`);
      announce('files', note);
    } else {
      reportFailure('Error loading note:', 'Could not open the note', err);
    }
    return false;
  }
}

// After the page renamed or moved the open note, the editor keeps its text as it is (with keys
// typed meanwhile); only the record, the header and the lists follow the new path. Any other
// note is opened.
export async function showMovedNote(record) {
  const note = keptNote();
  if (!note || note.path !== record.path) return openNote(record);
  announce('opening', note);
  await followPath(note);
  announce('opened', note);
  return true;
}

// The open note lives at a new path (renamed or moved by the page, or by another program):
// the search box, the recent files, the section's last note and the header follow it.
async function followPath(note) {
  setSearchNotePath(note.path);
  addRecentFile(note.path);
  const section = getCurrentSection();
  if (section) invoke('set_last_note', { sectionPath: section.path, notePath: note.path }).catch(() => {});
  try {
    await refreshHeader();
  } catch (err) {
    console.error('Error loading note:', err);
  }
}

// Keys typed before a click can reach the page after it: the window hands keys on one at a
// time and may let the click go first. Where the window counts the keys it handed on, the page
// waits until it has had them all; elsewhere until keys have been quiet for a moment.
export async function keysArrived() {
  const delivered = globalThis.__QUILLERY_KEYS__?.delivered;
  if (typeof delivered === 'function') {
    try {
      await delivered();
      return;
    } catch (err) {
      console.error('Counting keys failed:', err);
    }
  }
  await typingSettled();
}

// Before the page itself goes (a brain switch reloads it, a quit ends it): the keys typed
// before the click or the quit are waited for and written with the rest to the note they were
// typed in. As saveOrAskToLeave otherwise.
export async function saveOrAskToLeavePage() {
  await keysArrived();
  return saveOrAskToLeave();
}

// Ctrl+S and every change of the editor's text.
export const scheduleSave = noteEdited;

// What the file's keeping tells the session, and asks of it.
setFileHooks({
  whisperShown: () => activeWhisper !== null,
  headerChanged: renderNoteHeader,
  // `replaced`: the editor's text changed too.
  fileShown: (replaced) => {
    if (replaced) updateWordCount();
    refreshHeader()
      .then(() => refreshGitIndicator())
      .catch((err) => console.error('Error loading note:', err));
  },
  moved: (note) => {
    announce('files', note);
    followPath(note);
  },
  announce,
  brainFolder: () => vaultPath,
});

// The editor reports every real change of the text here.
export function initNoteSession(onContentChanged) {
  // The count follows the text as it is typed, not only when a note loads.
  onContentChanged(() => {
    updateWordCount();
    noteEdited();
  });
  // A reload (brain switch, end of onboarding) must not drop the last keystrokes.
  window.addEventListener('pagehide', () => {
    flushSave().catch((err) => console.error('Save error:', err));
  });
  // Other programs write into the brain at any time: the open note is compared with its file
  // while the page is shown, and at once when the window comes back.
  setInterval(() => {
    if (!document.hidden) checkSoon();
  }, CHECK_MS);
  window.addEventListener('focus', () => checkSoon());
}
