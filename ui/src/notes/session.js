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
  replaceContent,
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
import { askUser, askUserOrClosed, errorText, reportFailure, setLastingStatus, showMessageBox, showStatus } from '../common/notice.js';

export const SAVE_DELAY_MS = 500;
// How often the open note's file is compared with what the page knows of it; a large note
// is read less often (and always before a save and when the window gets the focus).
export const CHECK_MS = 700;
export const LARGE_NOTE_CHECK_MS = 5000;
const BOX_WAITS_FOR_TYPING_MS = 60000;
const LARGE_NOTE = 1 << 20;

// The session announces what it did; the lists beside the note follow it (app/lists.js wires
// them). "opening": a note record is about to be shown; "opened": it is shown; "files": notes
// beside it were added or re-created; "closed": its file went away outside the app and the
// user let it go.
const listeners = { opening: [], opened: [], files: [], closed: [] };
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
// What the open note's file held when the page last read it, or read it back after its own
// write; null when that is not known. A file that still holds exactly this text has not been
// changed by anyone else, whatever its time stamps say.
let diskText = null;
let lastCheck = 0;
let checkQueued = false;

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
    const text = await invoke('read_note', { path: note.path });
    const { frontmatter, body } = parseFrontmatter(text);
    if (currentNote !== note) return;
    diskText = text;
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

// Lines of the note file before its body.
function headLines(text, body) {
  return String(text).slice(0, String(text).length - body.length).split('\n').length - 1;
}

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

// Drops what was typed since the last save (the user chose so, or the note's file is gone by
// the page's own delete).
function dropTyping() {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
  savedAll();
}

const hasTyping = () => unsaved || saveTimer !== null;

// Every read, compare and write of the open note's file runs in this one queue, so a check, a
// save and the page's own rename, move or delete of the note never interleave.
let diskQueue = Promise.resolve();
function exclusive(task) {
  const run = diskQueue.then(task);
  diskQueue = run.catch(() => {});
  return run;
}

const MISSING = /\(os error 2\)$/;

// The file as it is now: {text}, {gone} when nothing is at the path, or {failed} with the error.
async function readFile(path) {
  try {
    return { text: await invoke('read_note', { path }) };
  } catch (err) {
    return MISSING.test(errorText(err)) ? { gone: true } : { failed: err };
  }
}

const changedOutside = (disk) => !!disk.gone || (disk.text !== undefined && disk.text !== diskText);

// The file's new text in the editor; the front matter follows it, keeping the creation time
// the page gave a note that had none. A file whose body is what the editor holds already
// (someone wrote the same text, or only the front matter changed) leaves the document as it
// is, with what was typed counted as saved.
function showFileText(text) {
  const parts = parseFrontmatter(text);
  const created = frontmatterValue(noteFrontmatter, 'created');
  if (created && !frontmatterValue(parts.frontmatter, 'created')) parts.frontmatter.added.set('created', created);
  const same = editorHoldsBody(parts.body);
  noteFrontmatter = parts.frontmatter;
  noteBody = parts.body;
  noteHeadLines = headLines(text, parts.body);
  diskText = text;
  if (same) {
    dropTyping();
  } else {
    replaceContent(buildNoteContent(noteFrontmatter, noteBody));
    updateWordCount();
  }
  refreshHeader().catch((err) => console.error('Error loading note:', err));
  // Whatever wrote the file (a pull, a sync) changed what git has to say about the brain.
  refreshGitIndicator();
}

// The back end's own rule for an unchanged note: bodies equal but for white space at their ends.
const editorHoldsBody = (body) => editorBody().trim() === String(body).trim();

// Whether a file the page has not seen takes a box: it is gone, or holds other text than the
// typing in the editor.
const wouldAsk = (disk) => hasTyping() && (!!disk.gone || !editorHoldsBody(parseFrontmatter(disk.text).body));

// The open note's file holds text the page has not seen: shown at once when it is what the
// editor holds or nothing typed is waiting, else the user chooses. Resolves true when the
// editor's text is in the file afterwards.
async function answerChange(note, disk) {
  if (wouldAsk(disk)) return askAboutChange(note, disk);
  showFileText(disk.text);
  return true;
}

// The file's text in place of what was typed since the last save. The typing is taken out
// first, so the cursor goes back to where it began instead of into the file's new text.
function showFileInstead(text) {
  dropTyping();
  replaceContent(buildNoteContent(noteFrontmatter, noteBody));
  showFileText(text);
}

// Writes the editor's text as a new note beside `note`, under the first free name.
async function saveCopy(note) {
  const folder = note.path.slice(0, note.path.lastIndexOf('/'));
  const content = buildNoteContent(noteFrontmatter, editorBody());
  for (let n = 1; ; n++) {
    const name = n === 1 ? `${note.name} (my copy)` : `${note.name} (my copy ${n})`;
    let entry;
    try {
      entry = await invoke('create_note', { sectionPath: folder, name });
    } catch (err) {
      if (errorText(err) === 'Note already exists') continue;
      throw err;
    }
    await invoke('write_note', { path: entry.path, content });
    return entry;
  }
}

// The open note's file changed outside the app while the editor holds typing that is not in
// it. Nothing is written over the file until the user has chosen. Resolves true when the
// editor's text was written to the note.
async function askAboutChange(note, disk) {
  // The box can come up while the user types: a key that reaches it (Enter, the space bar on
  // its focused button, Escape) takes its default button, which keeps both, as does a box that
  // cannot be shown or is closed without a button, so nothing is lost that way.
  const both = await askUserOrClosed(
    `"${note.name}" was changed outside the app, and what you typed since the last save is not in the file.\n\n` +
      'Keep both: your text is saved as a new note beside it, and this note shows the file\'s version. ' +
      'Or choose one of the two.',
    'Keep both',
    'Choose one',
    true,
  );
  if (currentNote !== note) return false;
  const keepBoth = async () => {
    const copy = await saveCopy(note);
    showFileInstead(disk.text);
    announce('files', note);
    showStatus(`Your text was saved as "${copy.name}"`, { error: false });
    return false;
  };
  if (both !== false) return keepBoth();
  // Closed without a choice (Escape), this one keeps both too.
  const theirs = await askUserOrClosed(
    `Keep the file's version of "${note.name}" (what you typed since the last save is dropped), ` +
      'or keep yours (it is written over the file)?',
    "Keep the file's version",
    'Keep mine',
    null,
  );
  if (currentNote !== note) return false;
  if (theirs === null) return keepBoth();
  if (theirs) {
    showFileInstead(disk.text);
    return false;
  }
  // The user has seen that change; a newer one is asked about again.
  diskText = disk.text;
  return writeCurrentNote();
}

// The open note's file is gone (deleted, or renamed or moved away) outside the app. Its text
// stays in the editor until the user chooses. Resolves true when it was written again.
async function askAboutGone(note) {
  const typed = hasTyping() ? ', with what you typed since the last save' : '';
  // A key typed into the box as it comes up takes its default button, which saves the text
  // again (so does a box that cannot be shown, or one closed without a button): it is never
  // dropped by a keystroke meant for the note.
  const answer = await askUserOrClosed(
    `"${note.name}" was deleted or renamed outside the app.\n\n` +
      `Its text is still in the editor${typed}. Save it again as ${note.filename}, or let it go?`,
    'Save it again',
    'Let it go',
    true,
  );
  if (currentNote !== note) return false;
  if (answer !== false) {
    // A file put back at the path meanwhile (a checkout, an undo of the rename) is not
    // written over unseen.
    const disk = await readFile(note.path);
    if (currentNote !== note) return false;
    if (disk.failed) throw disk.failed;
    if (!disk.gone && changedOutside(disk)) return answerChange(note, disk);
    await writeNow(note);
    announce('files', note);
    return true;
  }
  dropTyping();
  currentNote = null;
  diskText = null;
  announce('closed', note);
  return false;
}

// Writes the editor's text to the note, unless its file changed since the page last saw it:
// then the user chooses first. Runs inside the queue.
async function writeCurrentNote() {
  if (!currentNote || activeWhisper !== null || editorKeepsNoteReadOnly()) {
    savedAll();
    return false;
  }
  const note = currentNote;
  const disk = await readFile(note.path);
  if (currentNote !== note) return false;
  if (disk.gone) return askAboutGone(note);
  if (changedOutside(disk)) return answerChange(note, disk);
  return writeNow(note);
}

async function writeNow(note) {
  const path = note.path;
  const change = changeCount;
  const body = editorBody();
  try {
    await invoke('write_note', { path, content: buildNoteContent(noteFrontmatter, body) });
  } catch (err) {
    if (currentNote === note) {
      setLastingStatus(`Not saved: ${errorText(err)}`);
      if (!saveFailing) {
        saveFailing = true;
        renderNoteHeader();
      }
    }
    throw err;
  }
  noteBody = body;
  // The file as the back end wrote it (it renews the front matter, and may keep a block it
  // cannot read) is what the page knows now. Nothing of the page writes in between; another
  // program writing within these milliseconds is not told apart.
  const back = await readFile(path);
  if (currentNote === note) diskText = back.text ?? null;
  // Typing during the write leaves newer text for the next save.
  if (change === changeCount && currentNote === note) savedAll();
  return true;
}

// Compares the open note's file with what the page knows of it: a change shows at once when
// nothing typed is waiting, else the user is asked. Runs inside the queue.
async function checkOpenNote() {
  const note = currentNote;
  if (!note || activeWhisper !== null) return;
  lastCheck = Date.now();
  let disk = await readFile(note.path);
  if (currentNote !== note || activeWhisper !== null) return;
  if (disk.failed) {
    console.error('Error checking note:', disk.failed);
    return;
  }
  if (!changedOutside(disk)) return;
  if (wouldAsk(disk)) {
    // A box that came up while the user types would take the next keys as its answer, and they
    // would be lost to the note: it waits for a pause in the typing (which is not written over
    // the file meanwhile), and the file is read again then.
    await typingSettled(BOX_WAITS_FOR_TYPING_MS);
    if (currentNote !== note) return;
    disk = await readFile(note.path);
    if (currentNote !== note || activeWhisper !== null || disk.failed || !changedOutside(disk)) return;
  }
  takeTypedInput();
  if (disk.gone) {
    // Written again here, not by a save: the header tells the new time.
    if ((await askAboutGone(note)) && currentNote === note) await refreshHeader();
  } else {
    await answerChange(note, disk);
  }
}

// One check at a time; a large note is read less often.
export function checkSoon() {
  if (!currentNote || checkQueued) return Promise.resolve();
  if (diskText !== null && diskText.length > LARGE_NOTE && Date.now() - lastCheck < LARGE_NOTE_CHECK_MS) {
    return Promise.resolve();
  }
  checkQueued = true;
  return exclusive(async () => {
    checkQueued = false;
    await checkOpenNote();
  }).catch((err) => reportFailure('Error checking note:', 'Could not check the note', err));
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
  saveTimer = setTimeout(() => {
    saveTimer = null;
    exclusive(async () => {
      // A flush may have written it meanwhile.
      if (!unsaved) return;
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
    });
  }, SAVE_DELAY_MS);
}

async function flushNow() {
  if (saveTimer !== null) {
    clearTimeout(saveTimer);
    saveTimer = null;
  } else if (!unsaved) {
    return;
  }
  await writeCurrentNote();
}

async function flushOrAskToLeave() {
  try {
    await flushNow();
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

// Writes what the editor holds unsaved now and waits for it; a failure goes back to the caller.
export function flushSave() {
  takeTypedInput();
  return exclusive(flushNow);
}

// Before the note shown changes (or the window ends): writes what is unsaved. When that
// fails the user is told why and chooses: stay with the text (false) or leave it (true).
// Every key typed until now belongs to the note shown now.
export function saveOrAskToLeave() {
  takeTypedInput();
  return exclusive(flushOrAskToLeave);
}

// Before the page itself goes (a brain switch reloads it, a quit ends it). Keys typed before the
// click or the quit may still be on their way, as before a click on another note: they are
// waited for (within typingSettled's bound) and written with the rest to the note they were
// typed in. As saveOrAskToLeave otherwise.
export async function saveOrAskToLeavePage() {
  await typingSettled();
  return saveOrAskToLeave();
}

// The page's own rename, move or delete of note files. The open note's pending text is
// written first, and nothing is saved or checked while the files change; `operation`
// resolves {from, to, record}: the path it changed and the new path (null when the file is
// gone; `folder` set when `from` is a folder). The open note follows: text typed meanwhile
// goes to the new path, or is dropped with a deleted note. Resolves the operation's answer, or
// undefined when the user chose to stay with a note that could not be saved.
export function changeNoteFiles(operation) {
  takeTypedInput();
  return exclusive(async () => {
    if (!(await flushOrAskToLeave())) return undefined;
    const change = await operation();
    const note = currentNote;
    if (!change || !note) return change;
    const affected = change.folder ? note.path.startsWith(`${change.from}/`) : note.path === change.from;
    if (!affected) return change;
    if (change.to) {
      currentNote = { ...note, ...(change.record ?? noteFromPath(change.to)), path: change.to };
    } else {
      dropTyping();
      currentNote = null;
      diskText = null;
    }
    return change;
  });
}

// ---- opening ----

// The page with no note shown. The open note's pending save is written first.
export async function emptyNoteState() {
  if (!(await saveOrAskToLeave())) return;
  loadCount++;
  currentNote = null;
  diskText = null;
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
  await typingSettled();
  if (load !== loadCount) return false;
  takeTypedInput();
  if (hasTyping() && round < LATE_KEY_ROUNDS) {
    const shown = currentNote;
    if (!(await saveOrAskToLeave()) || load !== loadCount) return false;
    // The same note read before those keys were written is read again.
    if (shown?.path === note.path) return loadNote(note, round + 1);
  }

  // The note, its parts and the editor's document change together.
  renderContactCard(card ?? null);
  currentNote = note;
  noteFrontmatter = parts.frontmatter;
  noteBody = parts.body;
  noteHeadLines = headLines(text, parts.body);
  diskText = String(text);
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
    if (MISSING.test(errorText(err))) {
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
  if (!currentNote || currentNote.path !== record.path) return openNote(record);
  const note = currentNote;
  announce('opening', note);
  setSearchNotePath(note.path);
  addRecentFile(note.path);
  const section = getCurrentSection();
  if (section) invoke('set_last_note', { sectionPath: section.path, notePath: note.path }).catch(() => {});
  try {
    await refreshHeader();
  } catch (err) {
    console.error('Error loading note:', err);
  }
  announce('opened', note);
  return true;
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
  // Other programs write into the brain at any time: the open note is compared with its file
  // while the page is shown, and at once when the window comes back.
  setInterval(() => {
    if (!document.hidden) checkSoon();
  }, CHECK_MS);
  window.addEventListener('focus', () => checkSoon());
}
