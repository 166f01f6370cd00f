// Races between the typing, the save and other programs, driven step by step in Chromium
// through the test host on the real file system: a call of the page is held at the bridge
// while another program writes, and let go after.
import assert from 'node:assert/strict';
import { appendFile, readFile, readdir, rename, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileBecomes, nextDialog, noteShown, openBrains, watchDialogs as watchPage } from './brains.mjs';

const CREATED = '---\ncreated: 2024-01-02T03:04:05\n---\n';
const NAMES = ['one', 'two', 'three', 'four', 'five', 'six'];
const BRAIN = {
  id: 'b',
  name: 'Brain',
  notes: Object.fromEntries(NAMES.map((n) => [`Notes/${n}.md`, `${CREATED}First line of ${n}\n\nSecond line of ${n}\n`])),
};

let app;
const folder = () => path.join(app.home.folder('b'), 'Notes');
const note = (name) => path.join(folder(), `${name}.md`);
const row = (name) => `#pages-list .note-item:has(.note-name:text-is("${name}"))`;
const editorShows = (text) => app.page.waitForFunction((t) => document.getElementById('editor').textContent.includes(t), text);
const answer = (yes) => app.host.control({ action: 'dialog', answer: yes });

async function show(name) {
  await app.page.click(row(name));
  await noteShown(app.page, name);
  await app.page.click('#editor .ProseMirror p');
  await app.page.keyboard.press('End');
}

// Holds the page's next call of `cmd` (for `path`, when given) at the bridge: resolves
// {held, release}; `held` resolves once the call is waiting.
async function holdNext(cmd, file) {
  let release;
  let heldNow;
  const held = new Promise((resolve) => {
    heldNow = resolve;
  });
  const gate = new Promise((resolve) => {
    release = resolve;
  });
  let taken = false;
  const handler = async (route) => {
    const body = route.request().postData() ?? '';
    let call = null;
    try {
      call = JSON.parse(body);
    } catch {
      call = null;
    }
    if (taken || call?.cmd !== cmd || (file && call.args?.path !== file)) return route.fallback();
    taken = true;
    heldNow(call.args);
    await gate;
    await app.page.unroute('**/ipc', handler);
    return route.fallback();
  };
  await app.page.route('**/ipc', handler);
  return { held, release };
}

const watchDialogs = () => watchPage(app.page);

before(async () => {
  app = await openBrains({ brains: [BRAIN] });
  // The first note of the list ("five") opens first.
  await noteShown(app.page, 'five');
});

after(async () => {
  if (app) await app.close();
});

describe('typing without a pause', () => {
  it('reaches the file while the typing goes on, not only once it stops', async () => {
    await show('one');
    // Keys 100 ms apart never leave the 500 ms after the last change quiet; the file still
    // gets the first word while they are coming.
    let saved = false;
    for (let i = 0; i < 80 && !saved; i++) {
      await app.page.keyboard.type(i === 0 ? ' first' : ` w${i}`, { delay: 100 });
      saved = (await readFile(note('one'), 'utf8')).includes('one first');
    }
    assert.ok(saved, 'nothing reached the file while typing went on');
  });
});

describe('a write of another program inside a save', () => {
  it('lands between the check and the write: the save keeps it, with no question', async () => {
    await show('two');
    const dialogs = watchDialogs();
    try {
      const write = await holdNext('write_note', note('two'));
      await app.page.keyboard.type(' mine');
      await write.held;
      // The page has decided to write; another program appends before the write runs.
      await appendFile(note('two'), '\nAPPENDED MEANWHILE\n');
      write.release();
      const text = await fileBecomes(note('two'), (t) => t.includes('mine') && t.includes('APPENDED MEANWHILE'));
      assert.match(text, /First line of two mine\n\nSecond line of two\n\nAPPENDED MEANWHILE\n$/);
      await editorShows('APPENDED MEANWHILE');
      // The next keys keep it too: the page knows the file as written, with no read of its own.
      await app.page.keyboard.type(' more');
      const later = await fileBecomes(note('two'), (t) => t.includes('mine more'));
      assert.match(later, /APPENDED MEANWHILE/);
    } finally {
      dialogs.stop();
    }
    assert.deepEqual(dialogs.seen, []);
  });

  it('lands right after the write: the next save keeps it', async () => {
    await show('three');
    const written = app.page.waitForResponse((res) => (res.request().postData() ?? '').includes('"write_note"'));
    await app.page.keyboard.type(' mine');
    await written;
    await appendFile(note('three'), '\nAPPENDED AFTER\n');
    await app.page.keyboard.type(' more');
    const text = await fileBecomes(note('three'), (t) => t.includes('mine more'));
    assert.match(text, /APPENDED AFTER/);
  });
});

describe('a file that cannot be read as text', () => {
  it('is never written over: the typing goes to a copy beside it, and the user is told', async () => {
    await show('four');
    const latin1 = Buffer.from(`${CREATED}First line of four, caf\xe9\n`, 'latin1');
    const box = nextDialog(app.page, 'message');
    const write = await holdNext('write_note', note('four'));
    await app.page.keyboard.type(' mine');
    await write.held;
    await writeFile(note('four'), latin1);
    write.release();
    const told = await box;
    await answer(true);
    assert.match(told.message, /^"four" can no longer be read as text \(stream did not contain valid UTF-8\)/);
    assert.match(told.message, /Your text was saved as "four \(my copy\)" beside it, which is open now\.$/);
    const copy = await fileBecomes(path.join(folder(), 'four (my copy).md'), (t) => t.includes('mine'));
    assert.match(copy, /First line of four mine\n\nSecond line of four\n$/);
    assert.deepEqual(await readFile(note('four')), latin1);
    // Typing goes on in the copy.
    await noteShown(app.page, 'four (my copy)');
    await app.page.keyboard.type(' on');
    await fileBecomes(path.join(folder(), 'four (my copy).md'), (t) => t.includes('mine on'));
    assert.deepEqual(await readFile(note('four')), latin1);
  });
});

describe('keys typed while a box is up or its answer runs', () => {
  it('"Keep both": keys typed while the copy is written stay in the note', async () => {
    await show('five');
    const box = nextDialog(app.page, 'confirm');
    await app.page.keyboard.type(' mine');
    await writeFile(note('five'), `${CREATED}First line of five, changed outside\n\nSecond line of five\n`);
    await box;
    // In the test host the box takes no keys: these reach the editor while it is up.
    await app.page.keyboard.type(' during');
    const create = await holdNext('create_note');
    await answer(true);
    await create.held;
    await editorShows('changed outside');
    await app.page.keyboard.type(' while');
    create.release();
    const copy = await fileBecomes(path.join(folder(), 'five (my copy).md'), (t) => t.includes('mine'));
    assert.match(copy, /First line of five mine during\n/);
    const text = await fileBecomes(note('five'), (t) => t.includes('while'));
    assert.match(text, /First line of five while, changed outside\n/);
    assert.equal((await readdir(folder())).filter((f) => f.startsWith('five')).length, 2);
  });
});

describe('a program that read the note before a save and wrote it back after', () => {
  // Written whole into a new file put in the note's place, as formatters and sync tools do.
  const replaceNote = async (file, text) => {
    await writeFile(`${file}.new`, text);
    await rename(`${file}.new`, file);
  };

  it('puts back no typing the save had written, changed or unchanged, and asks nothing', async () => {
    await show('six');
    const dialogs = watchDialogs();
    try {
      // Read before the save of ' mine', written back after it with its own change.
      const read = await readFile(note('six'), 'utf8');
      await app.page.keyboard.type(' mine');
      await fileBecomes(note('six'), (t) => t.includes('six mine'));
      await replaceNote(note('six'), read.replace('Second line of six', 'Second line of six, formatted'));
      let text = await fileBecomes(note('six'), (t) => t.includes('six mine') && t.includes('formatted'));
      assert.match(text, /First line of six mine\n\nSecond line of six, formatted\n$/);
      await editorShows('formatted');
      // Written back as it was read, and the next keys go on where the cursor was.
      const again = await readFile(note('six'), 'utf8');
      await app.page.keyboard.type(' more');
      await fileBecomes(note('six'), (t) => t.includes('mine more'));
      await replaceNote(note('six'), again);
      await app.page.keyboard.type(' after');
      text = await fileBecomes(note('six'), (t) => t.includes('mine more after'));
      assert.match(text, /First line of six mine more after\n\nSecond line of six, formatted\n$/);
    } finally {
      dialogs.stop();
    }
    assert.deepEqual(dialogs.seen, []);
  });
});
