// The note the editor shows: opening and loading it with its header, saving it 500 ms after
// the last change, and its whispers shown read-only beside it.
import { invoke } from '../host/api.js';
import {
  buildNoteContent,
  clearFindState,
  getContent,
  getEditorView,
  getWordCount,
  loadContent,
  loadWhisperContent,
  parseFrontmatter,
  renderContactCard,
  selectTermNearLine,
  setEditable,
  showNoNote,
  updateHeaderData,
} from '../editor/editor.js';
import { capitalize } from '../editor/header.js';
import { frontmatterValue } from '../editor/frontmatter.js';
import { refreshGitIndicator } from '../git/gitview.js';
import { addRecentFile, setSearchNotePath } from '../search/search.js';
import { clearInlineRenameOffered, getCurrentSection } from '../common/state.js';
import { askUser, errorText, reportFailure, setLastingStatus, showMessageBox } from '../common/notice.js';

export const SAVE_DELAY_MS = 500;

// The session announces what it did; the lists beside the note follow it (app/lists.js wires
// them). "opening": a note record is about to be shown; "opened": it is shown.
const listeners = { opening: [], opened: [] };
export function onNoteSession(event, handler) {
  listeners[event].push(handler);
}
function announce(event, note) {
  for (const handler of listeners[event]) handler(note);
}

let vaultPath = null;
let currentNote = null;
let noteFrontmatter = parseFrontmatter('').frontmatter;
let noteBody = '';
// Lines of the note file before its body: the back end's line numbers count them too.
let noteHeadLines = 0;
let saveTimer = null;
// The editor holds text that is not on disk yet; it stays so while saving fails.
let unsaved = false;
let changeCount = 0;
// The error text of the failing save the user was last told about.
let toldSaveError = null;
// The last save of the shown note failed: the header must not claim an edit.
let saveFailing = false;
let noteModified = null;
let noteWhispers = [];
let activeWhisper = null;
// Counts note loads: a load overtaken by a later one drops its result.
let loadCount = 0;

export const setVaultPath = (path) => {
  vaultPath = path ?? null;
};
export const getVaultPath = () => vaultPath;
export const getCurrentNote = () => currentNote;
export const getActiveWhisper = () => activeWhisper;
export const isSavePending = () => saveTimer !== null;
export const hasUnsavedText = () => unsaved;

// ---- pure helpers ----

// A note record for a path: only the final ".md" leaves the name.
export function noteFromPath(path) {
  const filename = String(path).split('/').pop();
  const name = filename.endsWith('.md') ? filename.slice(0, -3) : filename;
  return { name, path, filename };
}

export function relativeNotePath(path, base = vaultPath) {
  const text = String(path);
  if (!base || !text.startsWith(base)) return text;
  const rest = text.slice(base.length);
  // Only a whole folder is a prefix: "/a/Notes" does not lead "/a/Notes2/x.md".
  if (rest === '') return rest;
  if (base.endsWith('/')) return rest;
  return rest.startsWith('/') ? rest.slice(1) : text;
}

// The back end writes times without an offset, meaning UTC.
const NO_OFFSET = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?$/;

export function parseTime(time) {
  if (time === null || time === undefined || time === '') return null;
  const text = String(time).trim();
  const ms = Date.parse(NO_OFFSET.test(text) ? `${text}Z` : text);
  return Number.isNaN(ms) ? null : new Date(ms);
}

export function formatRelativeTime(time, now = Date.now()) {
  const date = parseTime(time);
  if (!date) return null;
  const s = Math.floor((now - date.getTime()) / 1000);
  if (s < 60) return 'just now';
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 7) return `${d}d ago`;
  const w = Math.floor(d / 7);
  if (w < 4) return `${w}w ago`;
  const months = Math.floor(d / 30);
  if (months < 12) return `${months}mo ago`;
  return `${Math.floor(d / 365)}y ago`;
}

export function isSameDay(a, b) {
  const x = parseTime(a);
  const y = parseTime(b);
  return !!x && !!y && x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
}

export function formatEditedInfo(created, modified, now = Date.now()) {
  if (modified === null || modified === undefined) return null;
  if (created && isSameDay(created, modified)) return null;
  const relative = formatRelativeTime(modified, now);
  return relative ? `Edited ${relative}` : null;
}

export function formatShortDate(time) {
  const date = parseTime(time);
  return date ? date.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' }) : null;
}

export const nowUtcText = (now = new Date()) => now.toISOString().slice(0, 19);

export function wordCountText(n) {
  return n === 1 ? '1 word' : `${n} words`;
}

// ---- header and status bar ----

export function updateWordCount() {
  const el = document.getElementById('word-count');
  if (el) el.textContent = wordCountText(getWordCount());
}

function headerData(modified) {
  const created = frontmatterValue(noteFrontmatter, 'created') ?? null;
  return {
    title: currentNote.name,
    createdDate: formatShortDate(created),
    modifiedInfo: saveFailing ? 'Not saved' : formatEditedInfo(created, modified ?? null),
    relativePath: relativeNotePath(currentNote.path),
    notePath: currentNote.path,
    whispers: noteWhispers,
    activeWhisper,
  };
}

export async function refreshHeader() {
  if (!currentNote) return;
  const note = currentNote;
  const meta = await invoke('get_file_metadata', { path: note.path });
  if (currentNote !== note) return;
  noteModified = meta?.modified ?? null;
  updateHeaderData(headerData(noteModified));
  bindWhisperPills();
}

function renderNoteHeader() {
  if (!currentNote || activeWhisper !== null) return;
  updateHeaderData(headerData(noteModified));
  bindWhisperPills();
}

export function showWhisperHeader() {
  if (!currentNote || activeWhisper === null) {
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
  const note = currentNote;
  const previous = activeWhisper;
  // Set before the wait, so nothing typed meanwhile is scheduled into the note.
  activeWhisper = character;
  try {
    const text = await invoke('read_note', { path });
    if (currentNote !== note || activeWhisper !== character) return;
    loadWhisperContent(text);
    showWhisperHeader();
  } catch (err) {
    if (activeWhisper === character) activeWhisper = previous;
    console.error('Error loading whisper:', err);
  }
}

async function showNoteItself() {
  const note = currentNote;
  if (!note) {
    activeWhisper = null;
    showWhisperHeader();
    return;
  }
  try {
    const { frontmatter, body } = parseFrontmatter(await invoke('read_note', { path: note.path }));
    if (currentNote !== note) return;
    // The whisper stays marked until the note's own text is back in the editor: a save
    // before that would write the whisper into the note.
    noteFrontmatter = frontmatter;
    noteBody = body;
    activeWhisper = null;
    loadContent(buildNoteContent(noteFrontmatter, noteBody));
    setEditable(true);
    showWhisperHeader();
  } catch (err) {
    console.error('Error loading note:', err);
  }
}

// ---- saving ----

// A note whose body the editor could not read is shown read-only and must never be written:
// what would be written is not what the file holds.
function editorKeepsNoteReadOnly() {
  const view = getEditorView();
  return !!view && !view.editable;
}

// The body as the editor holds it. Only the block this session put in front of it is taken
// off again; parsing it a second time could mistake a body that starts with a rule for one.
function editorBody() {
  const content = getContent();
  const head = buildNoteContent(noteFrontmatter, '');
  if (head && content.startsWith(head)) return content.slice(head.length);
  return head ? parseFrontmatter(content).body : content;
}

function savedAll() {
  unsaved = false;
  toldSaveError = null;
  if (saveFailing) {
    saveFailing = false;
    renderNoteHeader();
  }
  setLastingStatus(null);
}

async function writeCurrentNote() {
  if (!currentNote || activeWhisper !== null || editorKeepsNoteReadOnly()) {
    savedAll();
    return false;
  }
  const path = currentNote.path;
  const change = changeCount;
  const body = editorBody();
  try {
    await invoke('write_note', { path, content: buildNoteContent(noteFrontmatter, body) });
  } catch (err) {
    if (currentNote?.path === path) {
      setLastingStatus(`Not saved: ${errorText(err)}`);
      if (!saveFailing) {
        saveFailing = true;
        renderNoteHeader();
      }
    }
    throw err;
  }
  noteBody = body;
  // Typing during the write leaves newer text for the next save.
  if (change === changeCount && currentNote?.path === path) savedAll();
  return true;
}

// A save that failed on its own timer is told at once, with the back end's text; the same
// failure again on the next keystroke only keeps the status line.
function saveFailed(err) {
  console.error('Save error:', err);
  const text = errorText(err);
  if (toldSaveError === text) return;
  toldSaveError = text;
  showMessageBox(`"${currentNote?.name ?? ''}" could not be saved: ${text}\n\nThe text stays in the editor.`);
}

export function scheduleSave() {
  if (activeWhisper !== null) return;
  if (currentNote) {
    unsaved = true;
    changeCount++;
  }
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = setTimeout(async () => {
    saveTimer = null;
    try {
      if (!(await writeCurrentNote())) return;
    } catch (err) {
      saveFailed(err);
      return;
    }
    try {
      await refreshHeader();
      await refreshGitIndicator();
    } catch (err) {
      console.error('Error loading note:', err);
    }
  }, SAVE_DELAY_MS);
}

// Writes what the editor holds unsaved now and waits for it; a failure goes back to the caller.
export async function flushSave() {
  if (saveTimer !== null) {
    clearTimeout(saveTimer);
    saveTimer = null;
  } else if (!unsaved) {
    return;
  }
  await writeCurrentNote();
}

// Before the note shown changes (or the window ends): writes what is unsaved. When that
// fails the user is told why and chooses: stay with the text (false) or leave it (true).
export async function saveOrAskToLeave() {
  try {
    await flushSave();
    return true;
  } catch (err) {
    console.error('Save error:', err);
    const name = currentNote?.name ?? '';
    const leave = await askUser(
      `"${name}" could not be saved: ${errorText(err)}\n\nLeave it and lose the text typed since the last save?`,
      'Leave without saving',
      'Stay',
    );
    if (leave) savedAll();
    return leave;
  }
}

// ---- opening ----

// The page with no note shown. The open note's pending save is written first.
export async function emptyNoteState() {
  if (!(await saveOrAskToLeave())) return;
  loadCount++;
  currentNote = null;
  activeWhisper = null;
  noteWhispers = [];
  setEditable(true);
  showNoNote();
  renderContactCard(null);
  updateHeaderData({ title: '' });
}

// Reads and shows a note. Resolves false when a later load overtook this one; rejects when
// the note could not be read (the page then shows no note).
export async function loadNote(note) {
  const load = ++loadCount;
  clearFindState();
  setSearchNotePath(note.path);
  let card = null;
  let meta;
  let parts;
  let text;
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

  // The note, its parts and the editor's document change together.
  renderContactCard(card ?? null);
  currentNote = note;
  noteFrontmatter = parts.frontmatter;
  noteBody = parts.body;
  noteHeadLines = String(text).slice(0, String(text).length - parts.body.length).split('\n').length - 1;
  activeWhisper = null;
  noteWhispers = [];
  setEditable(true);
  loadContent(buildNoteContent(noteFrontmatter, noteBody), { cursorToStart: !!card });
  updateWordCount();

  try {
    const whispers = await invoke('list_whispers', { notePath: note.path });
    if (currentNote === note) noteWhispers = Array.isArray(whispers) ? whispers : [];
  } catch (err) {
    console.error('Error loading note:', err);
  }
  if (currentNote !== note) return false;
  noteModified = meta?.modified ?? null;
  updateHeaderData(headerData(noteModified));
  bindWhisperPills();
  addRecentFile(note.path);
  return true;
}

// Shows a note record; `line` is the file line (0-based, front matter included) of a
// full-text hit, `term` the text to select near it. Resolves true when the note is shown.
export async function openNote(note, line, term) {
  if (!(await saveOrAskToLeave())) return false;
  if (currentNote && currentNote.path !== note.path) clearInlineRenameOffered();
  const section = getCurrentSection();
  announce('opening', note);
  try {
    if (!(await loadNote(note))) return false;
    // Only a note that opened is the section's last one: a link to nothing records nothing.
    if (section) invoke('set_last_note', { sectionPath: section.path, notePath: note.path }).catch(() => {});
    if (line !== null && line !== undefined) selectTermNearLine(Number(line) - noteHeadLines, term);
    announce('opened', note);
    return true;
  } catch (err) {
    reportFailure('Error loading note:', 'Could not open the note', err);
    return false;
  }
}

// The editor reports every real change of the text here.
export function initNoteSession(onContentChanged) {
  // The count follows the text as it is typed, not only when a note loads.
  onContentChanged(() => {
    updateWordCount();
    scheduleSave();
  });
  // A reload (brain switch, end of onboarding) must not drop the last keystrokes.
  window.addEventListener('pagehide', () => {
    flushSave().catch((err) => console.error('Save error:', err));
  });
}
