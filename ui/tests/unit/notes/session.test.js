import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TextSelection } from 'prosemirror-state';
import * as editor from '../../../src/editor/editor.js';
import * as session from '../../../src/notes/session.js';
import { LARGE_NOTE_CHECK_MS } from '../../../src/notes/notefile.js';

// A small brain held in memory behind the page's bridge; every call is recorded in order.
let files;
let times;
let calls;
let failures;
let confirmAnswer;
let boxes;
// Whether the brain's folder is there, as validate_active_vault answers it (a list: in turn).
let brainThere;

function installBridge() {
  const handlers = {
    read_note: ({ path }) => {
      if (!(path in files)) throw 'No such file or directory (os error 2)';
      return files[path];
    },
    // As the back end: given the text last seen, it writes only over that text (a body equal
    // but for white space at its ends is no change), and answers the file's text.
    write_note: ({ path, content, expected }) => {
      if (expected !== undefined) {
        const body = (text) => text.replace(/^---\n[\s\S]*?\n---\n/, '').trim();
        if (path in files && body(files[path]) === body(content)) return files[path];
        if (files[path] !== expected) throw "The note's file was changed outside the app since it was last read; nothing was written";
      }
      files[path] = content;
      return expected !== undefined ? content : null;
    },
    get_file_metadata: ({ path }) => times[path] ?? { created: null, modified: null },
    validate_active_vault: () => {
      const there = Array.isArray(brainThere) ? brainThere.shift() ?? false : brainThere;
      return { has_vaults: true, active_vault_valid: there, invalid_vault_id: there ? null : 'b', invalid_vault_path: there ? null : '/b' };
    },
    keep_note_copy: ({ name, content }) => {
      files[`/data/quillery/unsaved/${name}`] = content;
      return `/data/quillery/unsaved/${name}`;
    },
    get_contact_data: () => null,
    list_whispers: ({ notePath }) => (notePath === '/b/Notes/one.md'
      ? [{ character: 'sage', path: '/b/Notes/.whispers/one.sage.md', generated: null }]
      : []),
    set_last_note: () => null,
    get_git_status: () => ({ enabled: false, dirty: false }),
    'plugin:dialog|message': () => null,
    // One answer for every box, or a list answered in turn.
    'plugin:dialog|confirm': (args) => {
      boxes.push(args.message);
      const answer = Array.isArray(confirmAnswer) ? confirmAnswer.shift() : confirmAnswer;
      if (answer === 'fail') throw 'Message boxes are not available';
      return typeof answer === 'function' ? answer() : answer;
    },
    create_note: ({ sectionPath, name }) => {
      const path = `${sectionPath}/${name}.md`;
      if (path in files) throw 'Note already exists';
      files[path] = '';
      return { name, path, filename: `${name}.md` };
    },
  };
  window.__QUILLERY__ = {
    invoke: vi.fn(async (cmd, args) => {
      calls.push([cmd, args]);
      if (failures[cmd]) throw failures[cmd];
      if (!handlers[cmd]) throw `unexpected command ${cmd}`;
      return handlers[cmd](args);
    }),
    listen: vi.fn(async () => () => {}),
  };
}

// What was sent to be written (the text last seen, sent beside it, is left out).
const writes = () => calls.filter(([cmd]) => cmd === 'write_note').map(([, { path, content }]) => ({ path, content }));
const commands = () => calls.map(([cmd, a]) => `${cmd} ${a?.path ?? a?.notePath ?? ''}`.trim());

// A check of the open note's file, with the time it takes to wait for a pause in the typing.
async function check() {
  const done = session.checkSoon();
  await vi.advanceTimersByTimeAsync(3000);
  await done;
}

function type(text) {
  const view = editor.getEditorView();
  const end = view.state.doc.content.size - 1;
  view.dispatch(view.state.tr.insertText(text, end));
}

beforeEach(() => {
  document.body.innerHTML = `
    <div id="pages-list"></div>
    <div id="editor-container"><div id="note-header"></div><div id="contact-card"></div><div id="editor"></div></div>
    <span id="status-left"></span><span id="word-count"></span><div id="git-indicator"></div>`;
  files = {
    '/b/Notes/one.md': '---\ncreated: 2024-03-01T10:00:00\n---\nFirst note\n',
    '/b/Notes/two.md': 'Second note\n',
    '/b/Notes/.whispers/one.sage.md': 'A whisper about one\n',
  };
  times = {
    '/b/Notes/one.md': { created: '2024-03-01T10:00:00', modified: '2024-03-02T10:00:00' },
    '/b/Notes/two.md': { created: '2024-05-06T07:08:09', modified: '2024-05-06T07:08:09' },
  };
  calls = [];
  failures = {};
  confirmAnswer = true;
  boxes = [];
  brainThere = true;
  installBridge();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(new Date('2024-06-01T12:00:00Z'));
  vi.spyOn(console, 'error').mockImplementation(() => {});
  editor.initEditor();
  editor.onContentChanged(session.scheduleSave);
  session.setVaultPath('/b');
});

afterEach(async () => {
  confirmAnswer = true;
  delete failures.write_note;
  await session.emptyNoteState();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__QUILLERY__;
});

describe('note session saving', () => {
  it('keeps the text and the cursor being typed at when the note shown is opened again', async () => {
    await session.openNote(session.noteFromPath('/b/Notes/one.md'));
    let view = editor.getEditorView();
    view.dispatch(view.state.tr.insertText(' mid', 6));
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 8)));
    const { doc, selection } = view.state;
    calls = [];
    expect(await session.openNote(session.noteFromPath('/b/Notes/one.md'))).toBe(true);
    // The typing was saved, the note read again, and the editor left as it was.
    expect(commands()).toEqual(expect.arrayContaining(['write_note /b/Notes/one.md', 'read_note /b/Notes/one.md']));
    view = editor.getEditorView();
    expect(view.state.doc.eq(doc)).toBe(true);
    expect(view.state.selection.eq(selection)).toBe(true);
  });

  it('writes 500 ms after the last change, with the file creation time added as created', async () => {
    expect(await session.openNote(session.noteFromPath('/b/Notes/two.md'))).toBe(true);
    expect(writes()).toEqual([]); // loading alone writes nothing

    type(' typed');
    await vi.advanceTimersByTimeAsync(400);
    type('!');
    await vi.advanceTimersByTimeAsync(400);
    expect(writes()).toEqual([]); // the second change restarted the timer
    await vi.advanceTimersByTimeAsync(200);

    expect(writes()).toEqual([{ path: '/b/Notes/two.md', content: '---\ncreated: 2024-05-06T07:08:09\n---\nSecond note typed!\n' }]);
    expect(document.getElementById('word-count').textContent).toBe('2 words');
  });

  it('takes the load time as created when the file reports none', async () => {
    files['/b/Notes/new.md'] = 'Fresh';
    await session.openNote(session.noteFromPath('/b/Notes/new.md'));
    type('!');
    await vi.advanceTimersByTimeAsync(500);
    expect(writes()[0].content).toBe('---\ncreated: 2024-06-01T12:00:00\n---\nFresh!');
  });

  it('writes the typed text to the first note before the second one is read', async () => {
    await session.openNote(session.noteFromPath('/b/Notes/one.md'));
    type(' edited');
    calls = [];
    await session.openNote(session.noteFromPath('/b/Notes/two.md'));

    const order = commands();
    expect(order.indexOf('write_note /b/Notes/one.md')).toBeGreaterThanOrEqual(0);
    expect(order.indexOf('write_note /b/Notes/one.md')).toBeLessThan(order.indexOf('read_note /b/Notes/two.md'));
    expect(files['/b/Notes/one.md']).toBe('---\ncreated: 2024-03-01T10:00:00\n---\nFirst note edited\n');
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes()).toHaveLength(1); // the flushed save does not fire again
  });

  it('does not open the next note when the flush fails and the user stays', async () => {
    await session.openNote(session.noteFromPath('/b/Notes/one.md'));
    type(' edited');
    failures.write_note = 'Permission denied (os error 13)';
    confirmAnswer = true; // "Stay", the default
    expect(await session.openNote(session.noteFromPath('/b/Notes/two.md'))).toBe(false);
    expect(session.getCurrentNote().path).toBe('/b/Notes/one.md');
    expect(console.error).toHaveBeenCalledWith('Save error:', 'Permission denied (os error 13)');
  });

  it('tells a failed save at once, claims no edit, and keeps the text until the user leaves it', async () => {
    const dialogs = () => calls.filter(([cmd]) => cmd.startsWith('plugin:dialog|'));
    await session.openNote(session.noteFromPath('/b/Notes/one.md'));
    const header = document.querySelector('#note-header .meta').textContent;
    failures.write_note = 'Permission denied (os error 13)';
    calls = [];
    type(' lost?');
    await vi.advanceTimersByTimeAsync(500);
    // The box waits for a pause in the typing, which it would take as its own.
    for (const key of 'abc') {
      expect(dialogs()).toEqual([]);
      type(key);
      await vi.advanceTimersByTimeAsync(400);
    }
    await vi.advanceTimersByTimeAsync(2000);
    expect(dialogs()).toEqual([['plugin:dialog|message', expect.objectContaining({
      message: expect.stringContaining('Permission denied (os error 13)'), kind: 'error' })]]);
    expect(document.getElementById('status-left').textContent).toBe('Not saved: Permission denied (os error 13)');
    expect(commands()).not.toContain('get_file_metadata /b/Notes/one.md');
    expect(header).toContain('Edited');
    expect(document.querySelector('#note-header .meta').textContent).toMatch(/ · Not saved$/);

    // The same failure on the next keystroke keeps the status line and asks nothing again.
    type(' again');
    await vi.advanceTimersByTimeAsync(500);
    expect(dialogs()).toHaveLength(1);

    // Leaving is asked; staying (the default) keeps note and text, leaving drops the text.
    confirmAnswer = true;
    expect(await session.openNote(session.noteFromPath('/b/Notes/two.md'))).toBe(false);
    expect(dialogs()[1]).toEqual(['plugin:dialog|confirm', expect.objectContaining({
      message: expect.stringContaining('Permission denied (os error 13)'), okLabel: 'Stay', cancelLabel: 'Leave without saving' })]);
    expect(editor.getContent()).toContain('First note lost?abc again');
    confirmAnswer = false;
    expect(await session.openNote(session.noteFromPath('/b/Notes/two.md'))).toBe(true);
    expect(session.typingNotInFile()).toBe(false);
    expect(document.getElementById('status-left').textContent).toBe('');
    expect(files['/b/Notes/one.md']).not.toContain('lost?');
  });

  it('writes the text after a failed save once saving works again', async () => {
    await session.openNote(session.noteFromPath('/b/Notes/one.md'));
    failures.write_note = 'No space left on device (os error 28)';
    type(' kept');
    await vi.advanceTimersByTimeAsync(500);
    delete failures.write_note;
    expect(await session.openNote(session.noteFromPath('/b/Notes/two.md'))).toBe(true);
    expect(files['/b/Notes/one.md']).toContain('First note kept');
    expect(document.getElementById('status-left').textContent).toBe('');
  });

  it('keeps a body that starts with a rule whole when the note has no block', async () => {
    // Back from a whisper the note is read again without a created fallback: no block at all.
    files['/b/Notes/one.md'] = 'plain';
    await session.openNote(session.noteFromPath('/b/Notes/one.md'));
    document.querySelectorAll('#note-header .whisper-pill')[1].click();
    await vi.advanceTimersByTimeAsync(0);
    document.querySelectorAll('#note-header .whisper-pill')[0].click();
    await vi.advanceTimersByTimeAsync(0);

    const view = editor.getEditorView();
    const { schema } = view.state;
    const { horizontal_rule: hr, paragraph } = schema.nodes;
    view.dispatch(view.state.tr.replaceWith(0, view.state.doc.content.size, [
      hr.create(), paragraph.create(null, schema.text('between')), hr.create(), paragraph.create(null, schema.text('after')),
    ]));
    await vi.advanceTimersByTimeAsync(500);
    expect(writes()).toEqual([{ path: '/b/Notes/one.md', content: '---\n\nbetween\n\n---\n\nafter' }]);
  });
});

describe('note session guards', () => {
  it('writes nothing while a whisper is shown, and shows the note again from its file', async () => {
    await session.openNote(session.noteFromPath('/b/Notes/one.md'));
    const pill = () => [...document.querySelectorAll('#note-header .whisper-pill')];
    expect(pill().map((p) => p.textContent)).toEqual(['Note', 'Sage']);

    pill()[1].click();
    await vi.advanceTimersByTimeAsync(0);
    expect(session.getActiveWhisper()).toBe('sage');
    expect(editor.getContent()).toContain('A whisper about one');
    expect(document.querySelector('#note-header .meta').textContent).toBe('by Sage');

    session.scheduleSave();
    await session.flushSave();
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes()).toEqual([]);

    pill()[0].click();
    await vi.advanceTimersByTimeAsync(0);
    expect(session.getActiveWhisper()).toBe(null);
    expect(editor.getContent()).toContain('First note');
    expect(editor.getEditorView().editable).toBe(true);
  });

  it('shows no note after a failed read and writes nothing to either path afterwards', async () => {
    await session.openNote(session.noteFromPath('/b/Notes/one.md'));
    const before = files['/b/Notes/one.md'];
    expect(await session.openNote(session.noteFromPath('/b/Notes/missing.md'))).toBe(false);

    expect(session.getCurrentNote()).toBe(null);
    expect(document.getElementById('note-header').classList.contains('visible')).toBe(false);
    expect(console.error).toHaveBeenCalledWith('Error loading note:', 'No such file or directory (os error 2)');
    type('x');
    session.scheduleSave();
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes()).toEqual([]);
    expect(files['/b/Notes/one.md']).toBe(before);
    expect('/b/Notes/missing.md' in files).toBe(false);
  });

  it('never writes back a note the editor could not read', async () => {
    files['/b/Notes/deep.md'] = `${'>'.repeat(150)} deep\n\nafter`;
    await session.openNote(session.noteFromPath('/b/Notes/deep.md'));
    expect(editor.getEditorView().editable).toBe(false);
    session.scheduleSave(); // as Command+S would
    await vi.advanceTimersByTimeAsync(1000);
    await session.flushSave();
    expect(writes()).toEqual([]);
  });

  it('keeps the later of two overlapping opens', async () => {
    const first = session.openNote(session.noteFromPath('/b/Notes/one.md'));
    const second = session.openNote(session.noteFromPath('/b/Notes/two.md'));
    await Promise.all([first, second]);
    expect(session.getCurrentNote().path).toBe('/b/Notes/two.md');
    expect(editor.getContent()).toContain('Second note');
  });
});

describe('the open note and its file', () => {
  const ONE = '/b/Notes/one.md';
  const editorText = () => editor.getEditorView().state.doc.textContent;

  it('shows an outside change when nothing is typed, keeping the cursor, and writes nothing', async () => {
    await session.openNote(session.noteFromPath(ONE));
    editor.setCursorPosition(6); // inside "First note"
    files[ONE] = '---\ncreated: 2024-03-01T10:00:00\n---\nFirst note\n\nAdded outside\n';
    await check();
    expect(editorText()).toBe('First noteAdded outside');
    expect(editor.getCursorPosition()).toBe(6);
    // Bytes equal to what the page read are no change: nothing is shown again or asked.
    await check();
    expect(boxes).toEqual([]);
    expect(writes()).toEqual([]);
    type('!');
    await vi.advanceTimersByTimeAsync(500);
    expect(files[ONE]).toMatch(/First note\n\nAdded outside!\n$/);
  });

  it('reads a large note again only one check interval after opening it', async () => {
    const BIG = '/b/Notes/big.md';
    files[BIG] = `${'word '.repeat(250_000)}\n`;
    const reads = () => calls.filter(([cmd, a]) => cmd === 'read_note' && a.path === BIG).length;
    // Long after any check an earlier case made.
    vi.setSystemTime(new Date('2030-01-01T00:00:00Z'));
    await session.openNote(session.noteFromPath(BIG));
    files[BIG] = `${files[BIG]}\nAdded outside\n`;
    await check();
    expect(reads()).toBe(1);
    await vi.advanceTimersByTimeAsync(LARGE_NOTE_CHECK_MS);
    await check();
    expect(reads()).toBe(2);
    expect(editorText().endsWith('Added outside')).toBe(true);
  });

  it('never takes its own saves for an outside change', async () => {
    await session.openNote(session.noteFromPath(ONE));
    for (let i = 0; i < 5; i++) {
      type(` w${i}`);
      await vi.advanceTimersByTimeAsync(500);
      await check();
    }
    expect(boxes).toEqual([]);
    expect(writes()).toHaveLength(5);
    expect(editorText()).toBe('First note w0 w1 w2 w3 w4');
  });

  // Another program's change on the line the user types on: only the user can tell which is meant.
  const outside = '---\ncreated: 2024-03-01T10:00:00\n---\nFirst note, changed outside\n';
  it.each([
    // The default button (what Enter or a space typed into the box chooses) keeps both.
    ['keep both', [true], { file: outside, copy: /First note mine/, theirs: null, editor: 'First note, changed outside' }],
    ["keep the file's version", [false, false], { file: outside, copy: null, theirs: null, editor: 'First note, changed outside' }],
    // The second box's default keeps mine in the note and the file's version beside it.
    ['keep mine', [false, true], { file: /First note mine\n$/, copy: null, theirs: outside, editor: 'First note mine' }],
    ['a box that cannot be shown keeps both', ['fail'], { file: outside, copy: /First note mine/, theirs: null, editor: 'First note, changed outside' }],
  ])('asks before a save writes over an outside change: %s', async (_, answers, want) => {
    await session.openNote(session.noteFromPath(ONE));
    type(' mine');
    files[ONE] = outside;
    confirmAnswer = [...answers];
    await vi.advanceTimersByTimeAsync(3000);
    expect(boxes[0]).toMatch(/^"one" was changed outside the app/);
    expect(boxes).toHaveLength(answers.length);
    if (typeof want.file === 'string') expect(files[ONE]).toBe(want.file);
    else expect(files[ONE]).toMatch(want.file);
    const copy = files['/b/Notes/one (my copy).md'];
    if (want.copy) expect(copy).toMatch(want.copy);
    else expect(copy).toBeUndefined();
    expect(files['/b/Notes/one (their version).md']).toBe(want.theirs ?? undefined);
    expect(editorText()).toBe(want.editor);
    expect(session.typingNotInFile()).toBe(false);
  });

  it('keeps both changes with no question when another program changed other lines than the typing', async () => {
    await session.openNote(session.noteFromPath(ONE));
    type(' mine');
    files[ONE] = '---\ncreated: 2024-03-01T10:00:00\n---\nFirst note\n\nAdded outside\n';
    await vi.advanceTimersByTimeAsync(500);
    expect(boxes).toEqual([]);
    expect(files[ONE]).toMatch(/\nFirst note mine\n\nAdded outside\n$/);
    expect(editorText()).toBe('First note mineAdded outside');
    expect(session.typingNotInFile()).toBe(false);
  });

  it('tells a note deleted outside and saves it again when asked; letting it go writes nothing', async () => {
    await session.openNote(session.noteFromPath(ONE));
    delete files[ONE];
    confirmAnswer = true;
    await check();
    expect(boxes[0]).toMatch(/^"one" was deleted or renamed outside the app/);
    expect(files[ONE]).toMatch(/First note/);

    delete files[ONE];
    confirmAnswer = false;
    type(' typed');
    await check();
    expect(boxes[1]).toMatch(/with what you typed since the last save/);
    expect(session.getCurrentNote()).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    expect(files[ONE]).toBeUndefined();
  });

  it('takes a file that holds what the editor holds as saved: no box, no write, its front matter kept', async () => {
    await session.openNote(session.noteFromPath(ONE));
    type(' mine');
    files[ONE] = '---\ncreated: 2024-03-01T10:00:00\ntags: x\n---\nFirst note mine\n';
    const theirs = files[ONE];
    await check();
    await vi.advanceTimersByTimeAsync(1000);
    expect(boxes).toEqual([]);
    expect(files[ONE]).toBe(theirs);
    expect(session.typingNotInFile()).toBe(false);
    type('!');
    await vi.advanceTimersByTimeAsync(500);
    expect(files[ONE]).toMatch(/tags: x\n[^]*First note mine!\n$/);
  });

  it('keeps both when the box cannot be shown for a deleted note, and never writes over a file put back meanwhile', async () => {
    await session.openNote(session.noteFromPath(ONE));
    delete files[ONE];
    confirmAnswer = 'fail';
    await check();
    expect(files[ONE]).toMatch(/First note/);

    // Gone while the box is up, and back (a checkout) before the user answers.
    const back = '---\ncreated: 2024-03-01T10:00:00\n---\nChecked out\n';
    delete files[ONE];
    confirmAnswer = () => {
      files[ONE] = back;
      return true;
    };
    await check();
    expect(files[ONE]).toBe(back);
    expect(editorText()).toBe('Checked out');
  });

  it('puts the cursor back where the dropped typing began when the file is kept', async () => {
    await session.openNote(session.noteFromPath(ONE));
    const begin = editor.getEditorView().state.doc.content.size - 1;
    editor.setCursorPosition(begin);
    type(' mine');
    expect(editor.getCursorPosition()).toBe(begin + 5);
    files[ONE] = '---\ncreated: 2024-03-01T10:00:00\n---\nFirst note, changed outside\n';
    confirmAnswer = [false, false];
    await vi.advanceTimersByTimeAsync(3000);
    expect(editorText()).toBe('First note, changed outside');
    expect(editor.getCursorPosition()).toBe(begin);
  });

  it("orders the page's own rename and delete after the pending save; keys typed meanwhile follow the note", async () => {
    await session.openNote(session.noteFromPath(ONE));
    type(' before');
    const NEW = '/b/Notes/renamed.md';
    await session.changeNoteFiles(async () => {
      expect(files[ONE]).toMatch(/First note before\n$/); // written before the rename
      files[NEW] = files[ONE];
      delete files[ONE];
      type(' during');
      await vi.advanceTimersByTimeAsync(600); // the save timer fires while the rename runs
      return { from: ONE, to: NEW, record: { name: 'renamed', path: NEW, filename: 'renamed.md' } };
    });
    await vi.advanceTimersByTimeAsync(600);
    expect(files[NEW]).toMatch(/First note before during\n$/);
    expect(files[ONE]).toBeUndefined();
    expect(session.getCurrentNote().name).toBe('renamed');

    type(' gone');
    await session.changeNoteFiles(async () => {
      delete files[NEW];
      type(' after');
      return { from: NEW, to: null };
    });
    await vi.advanceTimersByTimeAsync(1000);
    expect(files[NEW]).toBeUndefined();
    expect(writes().at(-1).content).toMatch(/before during gone\n$/);
    expect(boxes).toEqual([]);
  });
});

describe("the brain's folder removed while the app runs", () => {
  const ONE = '/b/Notes/one.md';
  const gone = [];
  session.onNoteSession('brain-gone', (what) => gone.push(what));
  const copies = () => Object.keys(files).filter((p) => p.startsWith('/data/'));
  const dialogs = () => calls.filter(([cmd]) => cmd.startsWith('plugin:dialog|'));
  function removeBrain() {
    for (const path of Object.keys(files)) if (path.startsWith('/b/')) delete files[path];
    brainThere = false;
  }
  beforeEach(() => {
    gone.length = 0;
  });

  it('is said once, with no box; every key stays in the editor and goes on into one copy in the data folder', async () => {
    await session.openNote(session.noteFromPath(ONE));
    type(' before');
    await vi.advanceTimersByTimeAsync(500);
    removeBrain();
    type(' gone');
    await vi.advanceTimersByTimeAsync(500);

    expect(gone).toHaveLength(1);
    expect(gone[0]).toMatchObject({ note: { path: ONE }, brain: '/b', error: null });
    expect(copies()).toEqual([expect.stringMatching(/^\/data\/quillery\/unsaved\/one \(unsaved 2024-06-01T1200\d\d\)\.md$/)]);
    expect(gone[0].copy).toBe(copies()[0]);
    expect(files[copies()[0]]).toMatch(/^---\ncreated: 2024-03-01T10:00:00\n---\nFirst note before gone\n?$/);
    expect(session.typingNotInFile()).toBe(false);

    // Typing, checks, a flush: the same copy follows; nothing is written to the brain, asked or told again.
    const notesWritten = writes().length;
    for (const word of [' one', ' two']) {
      type(word);
      await vi.advanceTimersByTimeAsync(500);
      await check();
    }
    type(' three');
    await session.flushSave();
    expect(files[copies()[0]]).toMatch(/First note before gone one two three\n?$/);
    expect(copies()).toHaveLength(1);
    expect(editor.getEditorView().state.doc.textContent).toBe('First note before gone one two three');
    expect(writes()).toHaveLength(notesWritten);
    expect(gone).toHaveLength(1);
    expect(dialogs()).toEqual([]);
    expect(Object.keys(files).filter((p) => p.startsWith('/b/'))).toEqual([]);
  });

  it('is told so, and not taken for a deleted note, when the note went before its folder did', async () => {
    await session.openNote(session.noteFromPath(ONE));
    type(' typed');
    delete files[ONE];
    // rm -r: the files go first; the folder is still there at the first look, gone at the next.
    brainThere = [true, false];
    await vi.advanceTimersByTimeAsync(3000);
    expect(boxes).toEqual([]);
    expect(gone).toHaveLength(1);
    expect(files[gone[0].copy]).toMatch(/First note typed/);
  });

  it('keeps the text in the editor when no copy can be written, and leaving then is asked, staying the default', async () => {
    await session.openNote(session.noteFromPath(ONE));
    failures.keep_note_copy = 'Permission denied (os error 13)';
    removeBrain();
    type(' only here');
    await vi.advanceTimersByTimeAsync(500);
    expect(gone).toEqual([expect.objectContaining({ copy: null, error: 'Permission denied (os error 13)' })]);
    expect(dialogs()).toEqual([]);
    type(' still');
    await vi.advanceTimersByTimeAsync(500);
    expect(dialogs()).toEqual([]); // the same failure is not boxed after the announcement
    expect(session.typingNotInFile()).toBe(true);

    confirmAnswer = true; // "Stay"
    expect(await session.openNote(session.noteFromPath('/b/Notes/two.md'))).toBe(false);
    expect(boxes).toHaveLength(1);
    expect(editor.getEditorView().state.doc.textContent).toBe('First note only here still');
    delete failures.keep_note_copy;
  });
});

describe('note session texts', () => {
  const now = Date.parse('2024-06-01T12:00:00Z');

  it.each([
    ['2024-06-01T11:59:30', 'just now'],
    ['2024-06-01T12:05:00', 'just now'], // the future
    ['2024-06-01T11:58:30', '1m ago'],
    ['2024-06-01T09:00:00', '3h ago'],
    ['2024-05-29T12:00:00', '3d ago'],
    ['2024-05-11T12:00:00', '3w ago'],
    ['2024-02-01T12:00:00', '4mo ago'],
    ['2021-05-01T12:00:00', '3y ago'],
    ['2024-06-01T11:00:00+02:00', '3h ago'], // an offset given is kept
    ['not a time', null],
  ])('formatRelativeTime(%s) is %s', (time, text) => {
    expect(session.formatRelativeTime(time, now)).toBe(text);
  });

  it('gives edited info only when the note changed on another day than it was made', () => {
    expect(session.formatEditedInfo('2024-06-01T01:00:00', '2024-06-01T11:58:00', now)).toBe(null);
    expect(session.formatEditedInfo('2024-05-20T10:00:00', '2024-06-01T11:58:30', now)).toBe('Edited 1m ago');
    expect(session.formatEditedInfo(null, '2024-06-01T11:58:30', now)).toBe('Edited 1m ago');
    expect(session.formatEditedInfo('2024-05-20T10:00:00', null, now)).toBe(null);
  });

  it('builds records and relative paths from paths', () => {
    expect(session.noteFromPath('/b/Notes/data.mdx.md')).toEqual({ name: 'data.mdx', path: '/b/Notes/data.mdx.md', filename: 'data.mdx.md' });
    expect(session.noteFromPath('/b/Notes/readme')).toEqual({ name: 'readme', path: '/b/Notes/readme', filename: 'readme' });
    expect(session.relativeNotePath('/b/Notes/x.md', '/b')).toBe('Notes/x.md');
    expect(session.relativeNotePath('/b2/Notes/x.md', '/b')).toBe('/b2/Notes/x.md');
    expect(session.relativeNotePath('/c/x.md', '/b')).toBe('/c/x.md');
    expect(session.wordCountText(1)).toBe('1 word');
    expect(session.wordCountText(0)).toBe('0 words');
  });
});
