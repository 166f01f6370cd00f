// The open note's file kept in agreement with the editor: what the page last read or wrote of
// it, the save (500 ms after the last change, and during continuous typing at most 2 s after
// the first change not yet in the file), the checks for other programs' changes, and what is
// done, or asked, when both the file and the editor changed.
import { invoke } from '../host/api.js';
import { buildNoteContent, getContent, getEditorView, parseFrontmatter, replaceContent, takeTypedInput, typingSettled } from '../editor/editor.js';
import { frontmatterValue } from '../editor/frontmatter.js';
import { refreshGitIndicator } from '../git/gitview.js';
import { askUserOrClosed, errorText, setLastingStatus, showMessageBox, showStatus } from '../common/notice.js';
import { changedStretch, mergeEdits } from './merge.js';
import { nowUtcText } from './times.js';
import { writeNote } from './notewrite.js';

export const SAVE_DELAY_MS = 500;
export const SAVE_AT_MOST_MS = 2000;
// How often the open note's file is compared with what the page knows of it; a large note
// is read less often (and always when the window gets the focus).
export const CHECK_MS = 700;
export const LARGE_NOTE_CHECK_MS = 5000;
const LARGE_NOTE = 1 << 20;
const BOX_WAITS_FOR_TYPING_MS = 60000;
// The pause in the typing a box waits for, beyond the keys' own quiet.
const BOX_AFTER_QUIET_MS = 750;
// Saves refused in a row because the file kept changing: a save on its own timer then tries
// again a moment later, a save the user waits for (a note switch, a quit) is told.
const RECONCILE_ROUNDS = 5;
const KEPT_CHANGING = 'The note kept changing outside the app while it was being saved';
// write_note's answer when the file no longer holds the text the page named.
const CHANGED_OUTSIDE = /^The note's file was changed outside the app/;
const MISSING = /\(os error 2\)$/;
const NOT_TEXT = 'stream did not contain valid UTF-8';

// A note record for a path: only the final ".md" leaves the name.
export function noteFromPath(path) {
  const filename = String(path).split('/').pop();
  const name = filename.endsWith('.md') ? filename.slice(0, -3) : filename;
  return { name, path, filename };
}

// The session above tells what it shows, and hears what happened to the file.
let hooks = {
  whisperShown: () => false,
  headerChanged: () => {},
  fileShown: () => {},
  moved: () => {},
  announce: () => {},
  brainFolder: () => null,
};
export function setFileHooks(given) {
  hooks = { ...hooks, ...given };
}

let note = null;
let frontmatter = parseFrontmatter('').frontmatter;
// The body as last loaded or saved, and the lines of the file before it (the back end's line
// numbers count them too).
let body = '';
let headLines = 0;
// The block the editor was given in front of the body, which editorBody takes off again.
let shownHead = '';
// What the file held when the page last read or wrote it; null when that is not known. The
// back end writes only over exactly this text.
let diskText = null;
// The texts the page wrote to the file before the last one, newest first.
const EARLIER_KEPT = 8;
let earlier = [];
// Changes of the editor's text since the note was shown, and how many of them are in the
// file: the one measure of typing not yet saved.
let edits = 0;
let savedEdits = 0;
let saveTimer = null;
let firstUnsavedAt = null;
// The error text of the failing save the user was last told about.
let toldSaveError = null;
let saveFailing = false;
let lastCheck = 0;
let checkQueued = false;
// The last check found the file empty, where the page knew text.
let emptiedBefore = false;
// The note whose going was asked about: it is not asked again.
let askedGone = null;
// The brain folder found gone, and the copy in the data folder that the typing goes to since
// (its name; its path once written).
let toldBrainGone = null;
let copyName = null;
let copyPath = null;

export const keptNote = () => note;
export const keptFrontmatter = () => frontmatter;
export const keptHeadLines = () => headLines;
export const isSaveFailing = () => saveFailing;
export const typingNotInFile = () => edits !== savedEdits;
// Counts the page's writes to note files: a text read before one of them may be out of date.
let writes = 0;
export const writeCount = () => writes;
// The text the page holds as the open note's file, as read or last written.
export const isKeptText = (text) => diskText !== null && text === diskText;

const linesBefore = (text, tail) => String(text).slice(0, String(text).length - tail.length).split('\n').length - 1;

function cancelTimer() {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
}

function savedUpTo(count) {
  savedEdits = count;
  if (count !== edits) return;
  firstUnsavedAt = null;
  toldSaveError = null;
  if (saveFailing) {
    saveFailing = false;
    hooks.headerChanged();
  }
  setLastingStatus(null);
}

// Drops what was typed since the last save (the user chose so, or the page's own delete).
function dropTyping() {
  cancelTimer();
  savedUpTo(edits);
}

// The note the editor now shows, read from its file as `text`.
export function keepFile(record, text, parts) {
  cancelTimer();
  note = record;
  frontmatter = parts.frontmatter;
  body = parts.body;
  headLines = linesBefore(text, parts.body);
  shownHead = buildNoteContent(frontmatter, '');
  diskText = String(text);
  // The file was just read: the next check of it is due one interval from now.
  lastCheck = Date.now();
  earlier = [];
  askedGone = null;
  // Read from its brain: the brain's folder is there (again).
  toldBrainGone = null;
  edits = 0;
  savedUpTo(0);
}

export function forgetFile() {
  dropTyping();
  note = null;
  diskText = null;
}

// After the page's own rename or move: the same file under another path.
function renameKept(record) {
  note = record;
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
  if (shownHead && content.startsWith(shownHead)) return content.slice(shownHead.length);
  return shownHead ? parseFrontmatter(content).body : content;
}

// `text` in the editor in place of its body, with the note's front matter.
function showBody(text) {
  shownHead = buildNoteContent(frontmatter, '');
  replaceContent(buildNoteContent(frontmatter, text));
}

// The file's parts, keeping the creation time the page gave a note that had none.
function fileParts(text) {
  const parts = parseFrontmatter(text);
  const created = frontmatterValue(frontmatter, 'created');
  if (created && !frontmatterValue(parts.frontmatter, 'created')) parts.frontmatter.added.set('created', created);
  return parts;
}

// Every read, compare and write of the open note's file runs in this one queue, so a check, a
// save and the page's own rename, move or delete of the note never interleave.
let diskQueue = Promise.resolve();
function exclusive(task) {
  const run = diskQueue.then(task);
  diskQueue = run.catch(() => {});
  return run;
}

// The file as it is now: {text}, {gone} when nothing is at the path, {unreadable} when it is
// not text, or {failed} with the error.
async function readFile(path) {
  try {
    return { text: await invoke('read_note', { path }) };
  } catch (err) {
    const text = errorText(err);
    if (MISSING.test(text)) return { gone: true };
    return text === NOT_TEXT ? { unreadable: err } : { failed: err };
  }
}

// The file's text in place of what was typed since the last save (the user chose the file's
// version, or the typing went into a copy). The typing is taken out first, so the cursor goes
// back to where it began instead of into the file's new text.
function showFileInstead(text) {
  showBody(body);
  showFileText(text);
}

// The file's text shown in the editor in place of what it held.
function showFileText(text) {
  const parts = fileParts(text);
  frontmatter = parts.frontmatter;
  body = parts.body;
  headLines = linesBefore(text, parts.body);
  diskText = text;
  dropTyping();
  showBody(body);
  hooks.fileShown(true);
  // Whatever wrote the file (a pull, a sync) changed what git has to say about the brain.
  refreshGitIndicator();
}

function markSaveFailing(err) {
  setLastingStatus(`Not saved: ${errorText(err)}`);
  if (!saveFailing) {
    saveFailing = true;
    hooks.headerChanged();
  }
}

// The file as write_note answered it: the page knows it without reading it back.
function wrote(text, sentBody, count) {
  writes++;
  const parts = fileParts(text);
  frontmatter = parts.frontmatter;
  body = sentBody;
  headLines = linesBefore(text, parts.body);
  if (diskText !== null && diskText !== text) earlier = [diskText, ...earlier].slice(0, EARLIER_KEPT);
  diskText = text;
  askedGone = null;
  savedUpTo(count);
}

// Writes the editor's text to the note, only over the text the page last saw there; when the
// file changed meanwhile, the two are brought together first. Resolves true when the
// editor's text is in the file afterwards. Runs inside the queue. `sawGone`: the file was found
// gone from its path just before.
async function writeCurrentNote(round = 0, sawGone = false) {
  if (!note || hooks.whisperShown() || editorKeepsNoteReadOnly()) {
    dropTyping();
    return false;
  }
  const kept = note;
  takeTypedInput();
  const count = edits;
  const sent = editorBody();
  let answer;
  try {
    answer = await writeNote(kept.path, buildNoteContent(frontmatter, sent), diskText);
    // A file the page had not seen (written again after it went) is read once.
    if (answer === null) answer = await invoke('read_note', { path: kept.path });
  } catch (err) {
    if (note !== kept) return false;
    if (CHANGED_OUTSIDE.test(errorText(err))) return reconcile(kept, round, false, sawGone);
    markSaveFailing(err);
    throw err;
  }
  if (note !== kept) return false;
  if (answer && typeof answer === 'object') {
    // Renamed or moved within the brain by another program: the note lives there now. When
    // it changed there too, nothing was written, and the two are brought together.
    note = { ...kept, ...noteFromPath(answer.movedTo) };
    hooks.moved(note, kept);
    if (typeof answer.text !== 'string') return reconcile(note, round + 1, true);
    answer = answer.text;
  }
  wrote(answer, sent, count);
  return true;
}

// The file no longer holds what the page last saw, and the editor holds typing. Runs inside
// the queue.
// `moved`: the note was just found under a new path; gone from there again, it was renamed
// once more, and the back end looks for it again.
async function reconcile(kept, round, moved = false, sawGone = false) {
  if (round >= RECONCILE_ROUNDS) throw new Error(KEPT_CHANGING);
  const disk = await readFile(kept.path);
  if (note !== kept) return false;
  // Renamed since the write was refused: the next write looks for it under its new name. Gone
  // again after that, it is really gone.
  if (disk.gone) {
    if (moved) return writeCurrentNote(round + 1);
    return sawGone ? noteGone(kept) : writeCurrentNote(round + 1, true);
  }
  if (disk.unreadable) return keepBesideUnreadable(kept, disk.unreadable);
  if (disk.failed) throw disk.failed;
  if (disk.text === diskText) return writeCurrentNote(round + 1);
  // Changes on other lines than the typing are both kept, with no question. A program that
  // read the file before one of the page's last saves and wrote it back after (sed -i) started
  // from that earlier text: it is the base then.
  takeTypedInput();
  const theirs = parseFrontmatter(disk.text).body;
  const mine = editorBody();
  let merged = null;
  for (const base of basesOf(disk.text)) {
    merged = mergeEdits(parseFrontmatter(base ?? '').body, theirs, mine);
    if (merged !== null) break;
  }
  if (merged !== null) {
    const parts = fileParts(disk.text);
    frontmatter = parts.frontmatter;
    diskText = disk.text;
    showBody(merged);
    hooks.fileShown(true);
    refreshGitIndicator();
    return writeCurrentNote(round + 1);
  }
  return askAboutChange(kept);
}

// The texts the page last wrote that `text` may have been made from, the nearest first (its
// front matter's times tell them apart too); the last one first among equals.
function basesOf(text) {
  const known = [diskText, ...earlier].filter((t) => t !== null);
  const near = new Map(known.map((t) => [t, changedStretch(t, text)]));
  return known.sort((a, b) => near.get(a) - near.get(b));
}

// A program that read the file before one of the page's saves and wrote it back after (a
// formatter, a sync, sed -i) puts back what the page had written over: made from an older text
// of the page's than the file held, it is not shown in place of the typing since.
const madeFromOlder = (text) => earlier.length > 0 && basesOf(text)[0] !== diskText;

// A box that came up while the user types would take the next keys as its answer, and they
// would be lost to the note: it waits for a pause in the typing.
async function typingPaused() {
  const end = Date.now() + BOX_WAITS_FOR_TYPING_MS;
  for (;;) {
    const before = edits;
    await typingSettled(BOX_WAITS_FOR_TYPING_MS);
    await new Promise((resolve) => setTimeout(resolve, BOX_AFTER_QUIET_MS));
    if (edits === before || Date.now() > end) return;
  }
}

// The file read again after a pause in the typing, for a box about it. Resolves the file as it
// is then, or null when the note changed meanwhile.
async function afterTypingPause(kept) {
  await typingPaused();
  if (note !== kept) return null;
  const disk = await readFile(kept.path);
  return note === kept ? disk : null;
}

// Writes `content` as a new note beside `kept`, under the first free name "<name> (<label>)",
// "<name> (<label> 2)", ...
async function saveCopy(kept, label, content) {
  const folder = kept.path.slice(0, kept.path.lastIndexOf('/'));
  for (let n = 1; ; n++) {
    const name = n === 1 ? `${kept.name} (${label})` : `${kept.name} (${label} ${n})`;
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

// The open note's file changed outside the app on the lines the user typed on. Nothing is
// written over the file until the user has chosen; every box's default button (and Escape, and
// a box that cannot be shown) keeps both texts. Resolves true when the editor's text was
// written to the note.
async function askAboutChange(kept) {
  const disk = await afterTypingPause(kept);
  if (!disk) return false;
  if (!disk.text || disk.text === diskText) return reconcileAgain(kept, disk);
  takeTypedInput();
  const both = await askUserOrClosed(
    `"${kept.name}" was changed outside the app, and what you typed since the last save is not in the file.\n\n` +
      'Keep both: your text is saved as a new note beside it, and this note shows the file\'s version. ' +
      'Or choose one of the two.',
    'Keep both',
    'Choose one',
    true,
  );
  if (note !== kept) return false;
  if (both !== false) return keepBoth(kept, disk.text);
  const mine = await askUserOrClosed(
    `Keep yours in "${kept.name}" (the file's version is saved as a new note beside it), ` +
      'or keep the file\'s version (what you typed since the last save is dropped)?',
    'Keep mine',
    "Keep the file's version",
    null,
  );
  if (note !== kept) return false;
  if (mine === null) return keepBoth(kept, disk.text);
  if (mine === false) {
    showFileInstead(disk.text);
    return false;
  }
  // The file's version goes beside the note, then the typing over it.
  const theirs = await saveCopy(kept, 'their version', disk.text);
  if (note !== kept) return false;
  hooks.announce('files', kept);
  diskText = disk.text;
  showStatus(`The file's version was saved as "${theirs.name}"`, { error: false });
  return writeCurrentNote();
}

// The typing as a new note beside `kept`, and the file's version in the note. The typing is
// taken before anything waits, and the file's version shown at once, so keys typed while the
// copy is written stay in the note.
async function keepBoth(kept, text) {
  takeTypedInput();
  const content = buildNoteContent(frontmatter, editorBody());
  showFileInstead(text);
  const copy = await saveCopy(kept, 'my copy', content);
  hooks.announce('files', kept);
  showStatus(`Your text was saved as "${copy.name}"`, { error: false });
  return false;
}

// The file went away or changed again while waiting: looked at once more.
function reconcileAgain(kept, disk) {
  if (disk.gone) return noteGone(kept);
  if (disk.unreadable) return keepBesideUnreadable(kept, disk.unreadable);
  if (disk.failed) throw disk.failed;
  return writeCurrentNote();
}

// The file cannot be read as text (another editor saved it in another encoding): it is never
// written over. The typing is kept in a new note beside it, which the editor goes on with.
async function keepBesideUnreadable(kept, err) {
  takeTypedInput();
  const content = buildNoteContent(frontmatter, editorBody());
  const copy = await saveCopy(kept, 'my copy', content);
  const text = await invoke('read_note', { path: copy.path });
  if (note !== kept) return false;
  keepFile({ ...kept, ...copy }, text, fileParts(text));
  hooks.moved(note, kept);
  hooks.announce('files', note);
  showMessageBox(
    `"${kept.name}" can no longer be read as text (${errorText(err)}): another program saved it in another form, ` +
      `and it is not written over.\n\nYour text was saved as "${copy.name}" beside it, which is open now.`,
  );
  return true;
}

// Nothing is at the note's path any more, and write_note found no note of the brain holding
// its text (a rename or move it would have followed). Its text stays in the editor. The
// brain's whole folder may be going (rm -r takes the files first): it is looked at again
// after the pause, before any box.
async function noteGone(kept) {
  if (await brainFolderGone()) return brainGone(kept);
  if (askedGone === kept) {
    markSaveFailing(`"${kept.filename}" is gone`);
    return false;
  }
  const disk = await afterTypingPause(kept);
  if (!disk) return false;
  if (!disk.gone) return reconcileAgain(kept, disk);
  if (note !== kept) return false;
  if (await brainFolderGone()) return brainGone(kept);
  askedGone = kept;
  return askAboutGone(kept);
}

async function brainFolderGone() {
  if (!hooks.brainFolder()) return false;
  try {
    const found = await invoke('validate_active_vault');
    return found?.has_vaults === true && found.active_vault_valid === false;
  } catch {
    return false;
  }
}

// The brain's own folder is gone: nothing is written or asked about its notes any more. The
// typing stays in the editor, and goes on into a copy in the app's data folder at every save;
// the session announces it once, with where the copy is (or why it could not be written).
async function brainGone(kept) {
  const brain = hooks.brainFolder();
  if (toldBrainGone === brain) return keepCopy();
  toldBrainGone = brain;
  cancelTimer();
  const stamp = nowUtcText().replace(/:/g, '');
  copyName = `${kept.name.replace(/^\.+/, '') || 'note'} (unsaved ${stamp}).md`;
  copyPath = null;
  let error = null;
  try {
    await keepCopy();
  } catch (err) {
    error = errorText(err);
    // Told with the announcement; the next failed save of the copy is not boxed again.
    toldSaveError = error;
  }
  hooks.announce('brain-gone', { note: kept, brain, copy: copyPath, error });
  return false;
}

// The editor's whole note written to the copy in the data folder; the typing is kept then.
async function keepCopy() {
  if (!note || hooks.whisperShown() || editorKeepsNoteReadOnly()) return false;
  takeTypedInput();
  const count = edits;
  try {
    copyPath = await invoke('keep_note_copy', { name: copyName, content: buildNoteContent(frontmatter, editorBody()) });
  } catch (err) {
    markSaveFailing(err);
    throw err;
  }
  savedUpTo(count);
  setLastingStatus(`The brain's folder is gone: "${note.name}" is kept in ${copyPath}`);
  return false;
}

export const isBrainGone = () => toldBrainGone !== null && toldBrainGone === hooks.brainFolder();

// The save of what was typed: into the note, or into its copy once the brain's folder is gone.
const saveTyping = () => (isBrainGone() ? keepCopy() : writeCurrentNote());

// The open note's file is really gone (deleted, or moved out of the brain). Its text stays in
// the editor until the user chooses; the default (and Escape) saves it again.
async function askAboutGone(kept) {
  takeTypedInput();
  const typed = typingNotInFile();
  const answer = await askUserOrClosed(
    `"${kept.name}" was deleted or renamed outside the app.\n\n` +
      `Its text is still in the editor${typed ? ', with what you typed since the last save' : ''}. ` +
      `Save it again as ${kept.filename}, or let it go${typed ? ' (what you typed is then lost)' : ''}?`,
    'Save it again',
    'Let it go',
    true,
  );
  if (note !== kept) return false;
  if (answer === false) {
    forgetFile();
    hooks.announce('closed', kept);
    return false;
  }
  // A file put back at the path meanwhile (a checkout, an undo of the rename) is not
  // written over unseen.
  const disk = await readFile(kept.path);
  if (note !== kept) return false;
  if (!disk.gone) return reconcileAgain(kept, disk);
  diskText = null;
  if (!(await writeCurrentNote())) return false;
  hooks.announce('files', kept);
  hooks.fileShown();
  return true;
}

// Compares the open note's file with what the page knows of it: a change shows at once when
// nothing typed is waiting, else it is brought together with the typing (or the user is
// asked). Runs inside the queue.
async function checkOpenNote() {
  const kept = note;
  if (!kept || hooks.whisperShown() || isBrainGone()) return;
  lastCheck = Date.now();
  const disk = await readFile(kept.path);
  if (note !== kept || hooks.whisperShown()) return;
  if (disk.failed) {
    console.error('Error checking note:', disk.failed);
    return;
  }
  if (disk.text === diskText) {
    emptiedBefore = false;
    return;
  }
  // A program that writes the file in place empties it first: an empty file where the page
  // knew text is believed when the next check finds it so too.
  const emptiedNow = disk.text === '' && !!diskText;
  if (emptiedNow && !emptiedBefore) {
    emptiedBefore = true;
    return;
  }
  emptiedBefore = false;
  takeTypedInput();
  if (disk.text !== undefined && !typingNotInFile() && !madeFromOlder(disk.text)) {
    showFileText(disk.text);
    return;
  }
  // Gone, unreadable, changed beside typing, or made from an older text: the save names what
  // the page last saw, and write_note follows a rename, keeps the same body, or refuses.
  cancelTimer();
  try {
    if (await writeCurrentNote(0, !!disk.gone)) hooks.fileShown();
  } catch (err) {
    saveFailed(err);
  }
}

// One check at a time; a large note is read less often.
export function checkSoon() {
  if (!note || checkQueued) return Promise.resolve();
  if (diskText !== null && diskText.length > LARGE_NOTE && Date.now() - lastCheck < LARGE_NOTE_CHECK_MS) {
    return Promise.resolve();
  }
  checkQueued = true;
  return exclusive(async () => {
    checkQueued = false;
    await checkOpenNote();
  }).catch((err) => {
    console.error('Error checking note:', err);
    showStatus(`Could not check the note: ${errorText(err)}`);
  });
}

// A save that failed on its own timer is told, with the back end's text, on the status line at
// once and in a box at the next pause in the typing; the same failure again only keeps the
// status line.
function saveFailed(err) {
  console.error('Save error:', err);
  const text = errorText(err);
  if (text === KEPT_CHANGING && note) {
    cancelTimer();
    scheduleWrite(SAVE_DELAY_MS);
    return;
  }
  if (toldSaveError === text) return;
  toldSaveError = text;
  const name = note?.name ?? '';
  // Told after a pause in the typing (the status line says it at once); not at all when a save
  // worked meanwhile.
  typingPaused().then(() => {
    if (toldSaveError === text) showMessageBox(`"${name}" could not be saved: ${text}\n\nThe text stays in the editor.`);
  });
}

// The editor's text changed. Costs the same whatever the note's size: the save it schedules
// comes 500 ms after the last change, and no later than 2 s after the first unsaved one.
export function noteEdited() {
  if (hooks.whisperShown() || !note) return;
  edits++;
  const now = Date.now();
  if (firstUnsavedAt === null) firstUnsavedAt = now;
  cancelTimer();
  const wait = Math.max(0, Math.min(SAVE_DELAY_MS, firstUnsavedAt + SAVE_AT_MOST_MS - now));
  scheduleWrite(wait);
}

// A paragraph that ends in a space at the instant it is saved keeps that space only as a
// character reference, which the next save then keeps too: the save waits for the next key
// after a space (keys come late on a loaded machine), a little while at most.
const AFTER_SPACE_WAIT_MS = 100;
const AFTER_SPACE_ROUNDS = 10;
function typingAfterSpace() {
  const selection = getEditorView()?.state.selection;
  if (!selection?.empty) return false;
  const { $head } = selection;
  return $head.parentOffset === $head.parent.content.size && / $/.test($head.parent.textContent);
}

function scheduleWrite(wait, round = 0) {
  saveTimer = setTimeout(() => {
    saveTimer = null;
    if (round < AFTER_SPACE_ROUNDS && typingAfterSpace()) {
      scheduleWrite(AFTER_SPACE_WAIT_MS, round + 1);
      return;
    }
    // Keys typed from here on start the next 2 s.
    firstUnsavedAt = null;
    exclusive(async () => {
      if (!typingNotInFile()) return;
      try {
        if (await saveTyping()) hooks.fileShown();
      } catch (err) {
        saveFailed(err);
      }
    });
  }, wait);
}

async function flushNow() {
  cancelTimer();
  if (!typingNotInFile()) return;
  await saveTyping();
}

async function flushOrAskToLeave() {
  try {
    await flushNow();
    return true;
  } catch (err) {
    console.error('Save error:', err);
    const name = note?.name ?? '';
    // Staying is the default: Enter, Escape or a box that cannot be shown lose nothing.
    const stay = await askUserOrClosed(
      `"${name}" could not be saved: ${errorText(err)}\n\nStay with the text, or leave and lose what you typed since the last save?`,
      'Stay',
      'Leave without saving',
      true,
    );
    if (stay !== false) return false;
    dropTyping();
    return true;
  }
}

// Writes what the editor holds unsaved now and waits for it; a failure goes back to the caller.
export function flushSave() {
  takeTypedInput();
  return exclusive(flushNow);
}

// Before the note shown changes: writes what is unsaved. When that fails the user is told why
// and chooses: stay with the text (false) or leave it (true).
export function saveOrAskToLeave() {
  takeTypedInput();
  return exclusive(flushOrAskToLeave);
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
    const kept = note;
    if (!change || !kept) return change;
    const affected = change.folder ? kept.path.startsWith(`${change.from}/`) : kept.path === change.from;
    if (!affected) return change;
    if (change.to) renameKept({ ...kept, ...(change.record ?? noteFromPath(change.to)), path: change.to });
    else forgetFile();
    return change;
  });
}

