// The open note and its file in Chromium through the test host, on the real file system:
// changes made by other programs, the page's own rename and delete while a save is pending,
// keys typed right before a click, and each brain's last note.
import assert from 'node:assert/strict';
import { appendFile, mkdir, readFile, readdir, rename, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileBecomes, nextDialog, noteShown, openBrains, watchDialogs as watchPage } from './brains.mjs';

const CREATED = '---\ncreated: 2024-01-02T03:04:05\n---\n';
const NAMES = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel', 'india', 'juliet', 'kilo', 'lima', 'nova', 'oscar', 'papa', 'quebec', 'romeo', 'sierra', 'tango', 'uniform', 'victor', 'whiskey', 'xray', 'yankee', 'zulu'];
const BRAIN = {
  id: 'b',
  name: 'Brain',
  notes: {
    ...Object.fromEntries(NAMES.map((n) => [`Notes/${n}.md`, `${CREATED}First line of ${n}\n\nSecond line of ${n}\n`])),
    // A block the back end cannot read: it writes a new block in front and keeps this one.
    'Notes/mike.md': '---\ntitle: one\ntitle: two\n---\nFirst line of mike\n',
  },
};

let app;
const folder = () => path.join(app.home.folder('b'), 'Notes');
const note = (name) => path.join(folder(), `${name}.md`);
const row = (name) => `#pages-list .note-item:has(.note-name:text-is("${name}"))`;
const tab = (name) => `#brain-tabs .brain-tab:has(.brain-tab-name:text-is("${name}"))`;
const editorText = () => app.page.textContent('#editor');
const editorShows = (text) => app.page.waitForFunction((t) => document.getElementById('editor').textContent.includes(t), text);

async function show(name) {
  const shown = await app.page.evaluate(() => document.querySelector('#note-header.visible h1')?.textContent);
  if (shown === name) return;
  await app.page.click(row(name));
  await noteShown(app.page, name);
}

// Puts the cursor at the end of the note's first line.
async function cursorAfterFirstLine() {
  await app.page.click('#editor .ProseMirror p');
  await app.page.keyboard.press('End');
}

const nextBox = () => nextDialog(app.page, 'confirm');
const answer = (yes) => app.host.control({ action: 'dialog', answer: yes });

const watchDialogs = () => watchPage(app.page);

// What sed -i does: a new file renamed over the old one.
async function replaceLikeSed(file, from, to) {
  const text = await readFile(file, 'utf8');
  const temp = path.join(path.dirname(file), `.sed${Date.now()}`);
  await writeFile(temp, text.replaceAll(from, to));
  await rename(temp, file);
}

before(async () => {
  app = await openBrains({ brains: [BRAIN] });
  await noteShown(app.page, 'alpha');
});

after(async () => {
  if (app) await app.close();
});

describe('a change made outside the app, with nothing typed', () => {
  it('shows an appended line on screen, keeps the cursor, and writes nothing over it', async () => {
    await show('alpha');
    await cursorAfterFirstLine();
    const started = Date.now();
    await appendFile(note('alpha'), '\nEXTERNAL LINE\n');
    await editorShows('EXTERNAL LINE');
    console.log(`alpha: the appended line showed after ${Date.now() - started} ms`);
    // The cursor stayed at the end of the first line: typing lands there, and the save keeps
    // the outside line.
    await app.page.keyboard.type(' typed');
    const text = await fileBecomes(note('alpha'), (t) => t.includes('typed'));
    assert.match(text, /First line of alpha typed\n\nSecond line of alpha\n(\n)?EXTERNAL LINE/);
  });

  it('shows a replace made sed -i style (a new file renamed over the old one)', async () => {
    await show('bravo');
    await cursorAfterFirstLine();
    await replaceLikeSed(note('bravo'), 'Second line', 'Other line');
    await editorShows('Other line of bravo');
    assert.doesNotMatch(await editorText(), /Second line/);
    await app.page.keyboard.type(' typed');
    const text = await fileBecomes(note('bravo'), (t) => t.includes('typed'));
    assert.match(text, /First line of bravo typed\n\nOther line of bravo/);
  });
});

describe('a change made outside the app while typing is unsaved', () => {
  // Typed, then the outside change lands well inside the 500 ms before the save.
  async function typeThenChange(name, change) {
    await show(name);
    await cursorAfterFirstLine();
    await app.page.keyboard.type(' mine');
    await change();
  }

  // Both kept: the note shows and holds the file's version (with `outside` in it), and the
  // typing is in "<name> (my copy)"; resolves that copy's text.
  async function keptBoth(name, outside) {
    await editorShows(outside);
    const kept = await fileBecomes(path.join(folder(), `${name} (my copy).md`), (t) => t.includes('mine'));
    assert.match(kept, new RegExp(`First line of ${name} mine\\n\\nSecond line of ${name}`));
    assert.doesNotMatch(kept, new RegExp(outside));
    const text = await readFile(note(name), 'utf8');
    assert.match(text, new RegExp(outside));
    assert.doesNotMatch(text, /mine/);
    return kept;
  }

  it('keeps both changes with no question when the other program changed other lines', async () => {
    const dialogs = watchDialogs();
    try {
      for (const [name, change, outside] of [
        ['whiskey', () => appendFile(note('whiskey'), '\nEXTERNAL LINE\n'), /Second line of whiskey\n\nEXTERNAL LINE\n$/],
        ['xray', () => replaceLikeSed(note('xray'), 'Second line', 'Other line'), /\n\nOther line of xray\n$/],
      ]) {
        await typeThenChange(name, change);
        const text = await fileBecomes(note(name), (t) => t.includes('mine'));
        assert.match(text, new RegExp(`First line of ${name} mine\\n`));
        assert.match(text, outside);
        await editorShows(name === 'whiskey' ? 'EXTERNAL LINE' : 'Other line of xray');
        assert.match(await editorText(), new RegExp(`First line of ${name} mine`));
      }
    } finally {
      dialogs.stop();
    }
    assert.deepEqual(dialogs.seen, []);
  });

  // The other program changed the very line typed on: only the user can tell which is meant.
  const onTheTypedLine = (name) => () => replaceLikeSed(note(name), `First line of ${name}`, `First line of ${name}, changed outside`);
  const cases = [
    {
      name: 'papa',
      how: "keep the file's version",
      answers: [false, false],
      check: async () => {
        await editorShows(', changed outside');
        assert.doesNotMatch(await editorText(), /mine/);
        const text = await readFile(note('papa'), 'utf8');
        assert.match(text, /changed outside/);
        assert.doesNotMatch(text, /mine/);
      },
    },
    {
      name: 'delta',
      how: "keep mine, the default of the second box: the file's version goes beside it",
      answers: [false, true],
      check: async () => {
        const text = await fileBecomes(note('delta'), (t) => t.includes('mine'));
        assert.match(text, /First line of delta mine\n/);
        assert.doesNotMatch(text, /changed outside/);
        const theirs = await fileBecomes(path.join(folder(), 'delta (their version).md'), (t) => t.includes('changed outside'));
        assert.doesNotMatch(theirs, /mine/);
      },
    },
    {
      name: 'charlie',
      how: 'the second box closed with Escape keeps both',
      answers: [false, null],
      check: () => keptBoth('charlie', 'changed outside'),
    },
    {
      name: 'romeo',
      how: 'the first box closed with Escape keeps both, with no second box',
      answers: [null],
      check: () => keptBoth('romeo', 'changed outside'),
    },
    {
      name: 'echo',
      how: 'keep both',
      answers: [true],
      check: async () => {
        await keptBoth('echo', 'changed outside');
        await app.page.waitForSelector(row('echo (my copy)'));
        // Typing goes on where the dropped text began, not inside the file's new text.
        await app.page.keyboard.type(' after');
        const after = await fileBecomes(note('echo'), (t) => t.includes('after'));
        assert.match(after, /First line of echo after, changed outside\n\nSecond line of echo\n/);
      },
    },
  ];

  for (const c of cases) {
    it(`asks before writing (${c.how})`, async () => {
      const dialogs = watchDialogs();
      const first = nextBox();
      await typeThenChange(c.name, onTheTypedLine(c.name));
      const box = await first;
      assert.match(box.message, new RegExp(`^"${c.name}" was changed outside the app`));
      // Enter, or a space typed into the box as it comes up, takes the button that keeps both.
      assert.deepEqual([box.okLabel, box.cancelLabel], ['Keep both', 'Choose one']);
      // Nothing is written over the outside change while the box is open.
      assert.doesNotMatch(await readFile(note(c.name), 'utf8'), /mine/);
      if (c.answers.length > 1) {
        const second = nextBox();
        await answer(c.answers[0]);
        const box2 = await second;
        assert.deepEqual([box2.okLabel, box2.cancelLabel], ['Keep mine', "Keep the file's version"]);
        await answer(c.answers[1]);
      } else {
        await answer(c.answers[0]);
      }
      try {
        await c.check();
      } finally {
        dialogs.stop();
      }
      assert.equal(dialogs.seen.length, c.answers.length);
    });
  }

  it('waits for a pause in the typing before it asks, and keeps every key typed meanwhile', async () => {
    const dialogs = watchDialogs();
    const box = nextBox();
    await show('uniform');
    await cursorAfterFirstLine();
    await app.page.keyboard.type(' mine');
    await onTheTypedLine('uniform')();
    // Typing goes on for well over a check of the file, with no pause the box could come up in.
    await app.page.keyboard.type(' alpha bravo charlie delta echo foxtrot golf hotel', { delay: 60 });
    assert.deepEqual(dialogs.seen, [], 'the box came up while keys were still coming');
    assert.match((await box).message, /^"uniform" was changed outside the app/);
    await answer(true);
    try {
      await editorShows('changed outside');
      const kept = await fileBecomes(path.join(folder(), 'uniform (my copy).md'), (t) => t.includes('mine'));
      assert.match(kept, /First line of uniform mine alpha bravo charlie delta echo foxtrot golf hotel\n\nSecond line of uniform/);
      assert.doesNotMatch(await readFile(note('uniform'), 'utf8'), /mine/);
    } finally {
      dialogs.stop();
    }
  });
});

describe('an outside change the editor already holds, or a file put back', () => {
  it('asks nothing when the file gets the very text typed in the editor', async () => {
    await show('nova');
    await cursorAfterFirstLine();
    const dialogs = watchDialogs();
    try {
      await app.page.keyboard.type(' same');
      // Another program writes that same text (with a front matter of its own) before the save.
      const seen = app.page.waitForResponse(
        async (res) => (res.request().postData() ?? '').includes('"read_note"') && (await res.text()).includes('synced'),
      );
      await writeFile(note('nova'), '---\ncreated: 2024-01-02T03:04:05\ntags: synced\n---\nFirst line of nova same\n\nSecond line of nova\n');
      await seen;
      await app.page.keyboard.type(' more');
      const text = await fileBecomes(note('nova'), (t) => t.includes('same more'));
      assert.match(text, /tags: synced\n/);
    } finally {
      dialogs.stop();
    }
    assert.deepEqual(dialogs.seen, []);
  });

  it('does not write over a file put back at the path while the box about its going is up', async () => {
    await show('oscar');
    const box = nextBox();
    await rm(note('oscar'));
    await box;
    const back = `${CREATED}Checked out again\n`;
    await writeFile(note('oscar'), back);
    await answer(true); // "Save it again"
    await editorShows('Checked out again');
    // What is typed next lands in the file put back, which kept its text.
    await app.page.click('#editor .ProseMirror p');
    await app.page.keyboard.press('End');
    await app.page.keyboard.type(' x');
    const text = await fileBecomes(note('oscar'), (t) => t.includes('again x'));
    assert.doesNotMatch(text, /line of oscar/);
  });
});

describe('a note in the list deleted outside the app', () => {
  it('says so when it is chosen, and the list drops it', async () => {
    await show('alpha');
    // The list follows its folder by itself and could drop the row before the click reaches
    // it: its relisting waits until the click is made.
    let clicked;
    const made = new Promise((resolve) => {
      clicked = resolve;
    });
    const holdListing = async (route) => {
      let call = null;
      try {
        call = JSON.parse(route.request().postData() ?? '');
      } catch {
        call = null;
      }
      if (call?.cmd === 'list_notes') await made;
      return route.fallback();
    };
    await app.page.route('**/ipc', holdListing);
    await rm(note('victor'));
    await app.page.click(row('victor'));
    clicked();
    await app.page.unroute('**/ipc', holdListing);
    await app.page.waitForFunction(
      () => document.getElementById('status-left').textContent === '"victor" is no longer there: it was deleted or moved outside the app',
    );
    await app.page.waitForSelector(row('victor'), { state: 'detached' });
    assert.ok(await app.page.$(row('alpha')));
  });
});

describe('the open note deleted outside the app', () => {
  // Each case: whether typing is unsaved, and the user's answer (null: the box closed with
  // Escape, which saves again like its default button).
  const cases = [
    { name: 'quebec', typed: true, again: null },
    { name: 'foxtrot', typed: false, again: true },
    { name: 'hotel', typed: true, again: false },
  ];
  for (const c of cases) {
    const chosen = c.again === null ? 'closed with Escape, saved again' : c.again ? 'saved again' : 'let go';
    const title = `${c.typed ? 'with typing unsaved' : 'nothing typed'}: ${chosen}`;
    it(`tells the user and keeps the editor's text until they choose (${title})`, async () => {
      await show(c.name);
      const box = nextBox();
      if (c.typed) {
        await cursorAfterFirstLine();
        await app.page.keyboard.type(' mine');
      }
      await rm(note(c.name));
      const args = await box;
      assert.match(args.message, new RegExp(`^"${c.name}" was deleted or renamed outside the app\\.\\n\\nIts text is still in the editor${c.typed ? ', with what you typed since the last save' : ''}\\.`));
      // Letting it go says what it loses.
      if (c.typed) assert.match(args.message, /let it go \(what you typed is then lost\)\?$/);
      assert.deepEqual([args.okLabel, args.cancelLabel], ['Save it again', 'Let it go']);
      assert.match(await editorText(), new RegExp(`Second line of ${c.name}`));
      await answer(c.again);
      if (c.again !== false) {
        const text = await fileBecomes(note(c.name), (t) => t.includes(`Second line of ${c.name}`));
        assert.match(text, new RegExp(`First line of ${c.name}${c.typed ? ' mine' : ''}\\n\\nSecond line of ${c.name}`));
        await noteShown(app.page, c.name);
      } else {
        await app.page.waitForFunction((n) => document.querySelector('#note-header h1')?.textContent !== n, c.name);
        await app.page.waitForSelector(row(c.name), { state: 'detached' });
        await new Promise((r) => setTimeout(r, 1500));
        assert.equal((await readdir(folder())).includes(`${c.name}.md`), false);
      }
    });
  }
});

describe('the open note renamed or moved by another program', () => {
  // A sync client, `git mv` or a file manager: the note lives at the new path, with no
  // question, and typing is saved there.
  const cases = [
    { name: 'golf', to: () => path.join(folder(), 'golf renamed.md'), typed: true, then: null },
    { name: 'lima', to: () => path.join(folder(), 'sub', 'lima.md'), typed: false, then: null },
    { name: 'yankee', to: () => path.join(folder(), 'yankee renamed.md'), typed: true, then: (file) => appendFile(file, '\nAPPENDED THERE\n') },
  ];
  for (const c of cases) {
    it(`follows it (${c.name}: ${c.typed ? 'typing unsaved' : 'nothing typed'}${c.then ? ', then changed there' : ''})`, async () => {
      await show(c.name);
      const dialogs = watchDialogs();
      try {
        if (c.typed) {
          await cursorAfterFirstLine();
          await app.page.keyboard.type(' mine');
        }
        const to = c.to();
        await mkdir(path.dirname(to), { recursive: true });
        await rename(note(c.name), to);
        if (c.then) await c.then(to);
        const newName = path.basename(to, '.md');
        await noteShown(app.page, newName);
        await app.page.click('#editor .ProseMirror p');
        await app.page.keyboard.press('End');
        await app.page.keyboard.type(' later');
        const text = await fileBecomes(to, (t) => t.includes('later'));
        assert.match(text, new RegExp(`First line of ${c.name}${c.typed ? ' mine' : ''} later\\n\\nSecond line of ${c.name}`));
        if (c.then) assert.match(text, /APPENDED THERE/);
        await new Promise((r) => setTimeout(r, 1500));
        assert.equal((await readdir(folder())).includes(`${c.name}.md`), false, 'the old path came back');
      } finally {
        dialogs.stop();
      }
      assert.deepEqual(dialogs.seen, []);
    });
  }
});

describe("the page's own rename and delete while a save is pending", () => {
  it('rename: keys typed while the rename runs go to the new name, and no note is left under the old one', async () => {
    await show('india');
    await cursorAfterFirstLine();
    await app.page.keyboard.type(' before');
    await app.page.click(row('india'), { button: 'right' });
    await app.page.click('.context-menu-item:text-is("Rename")');
    await app.page.fill('#pages-list .inline-rename', 'india new');
    // Clicking back into the note ends the rename; the user types on at once.
    await app.page.click('#editor .ProseMirror p');
    await app.page.keyboard.press('End');
    await app.page.keyboard.type(' during');
    await noteShown(app.page, 'india new');
    const renamed = path.join(folder(), 'india new.md');
    await fileBecomes(renamed, (t) => /First line of india before.* during/.test(t));
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal((await readdir(folder())).includes('india.md'), false);
  });

  it('delete: the pending text is written before the note goes to the Trash, and keys typed meanwhile do not bring it back', async () => {
    await show('juliet');
    await cursorAfterFirstLine();
    await app.page.keyboard.type(' last words');
    await app.page.click(row('juliet'), { button: 'right' });
    await app.page.click('.context-menu-item:text-is("Delete")');
    // The user types on in the editor while the delete runs.
    await cursorAfterFirstLine();
    await app.page.keyboard.type(' after');
    await app.page.waitForSelector(row('juliet'), { state: 'detached' });
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal((await readdir(folder())).includes('juliet.md'), false);
    const trash = path.join(app.home.env.XDG_DATA_HOME, 'Trash', 'files', 'juliet.md');
    assert.match(await readFile(trash, 'utf8'), /First line of juliet last words/);
  });
});

describe('keys typed right before a click on another note', () => {
  it('belong to the note they were typed in', async () => {
    for (let round = 0; round < 6; round++) {
      const [from, to] = round % 2 ? ['bravo', 'alpha'] : ['alpha', 'bravo'];
      await show(from);
      await app.page.click('#editor .ProseMirror p');
      await app.page.keyboard.press('End');
      await app.page.keyboard.type(`q${round}z`, { delay: 5 });
      await app.page.click(row(to));
      await noteShown(app.page, to);
      assert.match(await readFile(note(from), 'utf8'), new RegExp(`q${round}z`));
      assert.doesNotMatch(await readFile(note(to), 'utf8'), new RegExp(`q${round}`));
      assert.doesNotMatch(await editorText(), new RegExp(`q${round}`));
    }
  });
});

describe('a note opened from the list, with the editor not clicked', () => {
  // The window's web view types into a selection the page holds in the editor even while the
  // editor has no focus, and draws it as a caret; Chromium does neither, so besides the keys
  // the test checks that no such selection is left.
  const strayCaret = () =>
    app.page.evaluate(() => {
      const editor = document.querySelector('#editor .ProseMirror');
      const selection = document.getSelection();
      return document.activeElement !== editor && selection.rangeCount > 0 && editor.contains(selection.anchorNode);
    });

  it('takes no key and shows no caret, also after a change from outside, until the user clicks into it', async () => {
    await show('sierra');
    await cursorAfterFirstLine();
    await app.page.keyboard.type(' typed');
    // Once saved, the click comes long after the last key, so the focus leaves the editor.
    await fileBecomes(note('sierra'), (t) => t.includes('sierra typed'));
    await app.page.click(row('tango'));
    await noteShown(app.page, 'tango');
    assert.equal(await strayCaret(), false, 'a caret is left in the note just opened');
    await app.page.keyboard.type('Hello');
    await appendFile(note('tango'), '\nOUTSIDE\n');
    await editorShows('OUTSIDE');
    assert.equal(await strayCaret(), false, 'a caret is left in the note read again');
    assert.doesNotMatch(await editorText(), /H|ello/);
    await cursorAfterFirstLine();
    await app.page.keyboard.type(' Hi');
    const text = await fileBecomes(note('tango'), (t) => t.includes(' Hi'));
    assert.match(text, /\nFirst line of tango Hi\n\nSecond line of tango\n\nOUTSIDE\n$/);
    assert.match(await readFile(note('sierra'), 'utf8'), /\nFirst line of sierra typed\n\nSecond line of sierra\n$/);
  });
});

describe("the app's own saves", () => {
  it('never raise the message box while typing fast for 10 s', async () => {
    await show('kilo');
    await cursorAfterFirstLine();
    const dialogs = watchDialogs();
    const end = Date.now() + 10_000;
    let typed = '';
    try {
      for (let i = 0; Date.now() < end; i++) {
        const word = ` w${i}`;
        await app.page.keyboard.type(word, { delay: 15 });
        typed += word;
      }
      await fileBecomes(note('kilo'), (t) => t.includes(`First line of kilo${typed}\n`));
    } finally {
      dialogs.stop();
    }
    assert.deepEqual(dialogs.seen, []);
    assert.match(await editorText(), new RegExp(`First line of kilo${typed}`));
  });

  it('never raise it for a note whose front matter the back end cannot read', async () => {
    await show('mike');
    await cursorAfterFirstLine();
    const dialogs = watchDialogs();
    try {
      await app.page.keyboard.type(' one', { delay: 15 });
      await fileBecomes(note('mike'), (t) => t.includes('mike one'));
      // Checks run while typing goes on after that save.
      for (let i = 0; i < 6; i++) await app.page.keyboard.type(` w${i}`, { delay: 60 });
      await fileBecomes(note('mike'), (t) => t.includes('w5'));
    } finally {
      dialogs.stop();
    }
    assert.deepEqual(dialogs.seen, []);
  });
});

describe("each brain's last note", () => {
  it('switching A, B, A returns to the note last viewed in A, and B to its own', async () => {
    const two = await openBrains({
      brains: [
        { id: 'a', name: 'Aaa', notes: { 'Notes/a1.md': 'A one', 'Notes/a2.md': 'A two' } },
        { id: 'z', name: 'Zzz', notes: { 'Notes/z1.md': 'Z one', 'Notes/z2.md': 'Z two' } },
      ],
      // The session stored at the last quit names a1; it must not win over what was viewed since.
      lastSession: ([a]) => ({ section: 'Notes', note: `${a.path}/Notes/a1.md`, cursor_pos: 0, scroll_top: 0 }),
    });
    const { page } = two;
    const clickTab = (name) => page.click(tab(name));
    const visit = async (brain, expected) => {
      await clickTab(brain);
      await page.waitForSelector(`${tab(brain)}.active`);
      await noteShown(page, expected);
    };
    try {
      await noteShown(page, 'a1');
      await page.click('#pages-list .note-item:has(.note-name:text-is("a2"))');
      await noteShown(page, 'a2');
      await visit('Zzz', 'z1');
      await page.click('#pages-list .note-item:has(.note-name:text-is("z2"))');
      await noteShown(page, 'z2');
      await visit('Aaa', 'a2');
      await visit('Zzz', 'z2');
    } finally {
      await two.close();
    }
  });
});

describe('keys typed right before a click on a brain tab, or before Quit', () => {
  let two;
  const aNote = () => path.join(two.home.folder('a'), 'Notes', 'a1.md');
  const zNote = () => path.join(two.home.folder('z'), 'Notes', 'z1.md');

  before(async () => {
    two = await openBrains({
      brains: [
        { id: 'a', name: 'Aaa', notes: { 'Notes/a1.md': `${CREATED}A one\n` } },
        { id: 'z', name: 'Zzz', notes: { 'Notes/z1.md': `${CREATED}Z one\n` } },
      ],
    });
    await noteShown(two.page, 'a1');
  });

  after(async () => {
    if (two) await two.close();
  });

  // Real key presses 5 ms apart; `act` comes while they are still being sent, as the window
  // hands on a click or a quit ahead of keys it has not given the page yet. Resolves once
  // every key was sent.
  async function typeFastThen(words, first, act) {
    const { page } = two;
    await page.click('#editor .ProseMirror p');
    await page.keyboard.press('End');
    const typing = page.keyboard.type(words, { delay: 5 }).catch(() => {});
    await page.waitForFunction((t) => document.getElementById('editor').textContent.includes(t), first);
    await act();
    await typing;
  }

  it('a brain switch writes every key to the note it was typed in, then switches', async () => {
    const { page } = two;
    const words = ' quickb words typed fast';
    await typeFastThen(words, 'quickb', () => page.click(tab('Zzz')));
    await page.waitForSelector(`${tab('Zzz')}.active`);
    await noteShown(page, 'z1');
    assert.match(await readFile(aNote(), 'utf8'), new RegExp(`A one${words}\\n?$`));
    assert.doesNotMatch(await readFile(zNote(), 'utf8'), /quickb|words|fast/);
    assert.doesNotMatch(await page.textContent('#editor'), /quickb|words|fast/);
  });

  it('Quit writes every key typed before it, then the app ends', async () => {
    const { page } = two;
    const words = ' quitting fast now';
    await typeFastThen(words, 'quitting', () => two.host.control({ action: 'menu', id: 'quit' }));
    assert.equal(await two.host.exited, 0);
    assert.match(await readFile(zNote(), 'utf8'), new RegExp(`Z one${words}\\n?$`));
  });
});

describe("the brain's folder removed while the user types", () => {
  let gone;
  const copies = () => path.join(gone.home.root, 'data', 'quillery', 'unsaved');

  before(async () => {
    gone = await openBrains({
      brains: [
        { id: 'g', name: 'Going', notes: { 'Notes/g1.md': `${CREATED}Going one\n` } },
        { id: 'k', name: 'Kept', notes: { 'Notes/k1.md': `${CREATED}Kept one\n` } },
      ],
    });
    await noteShown(gone.page, 'g1');
  });

  after(async () => {
    if (gone) await gone.close();
  });

  it('says so once with no box, keeps every key in the editor and in a copy in the data folder, and shows the brain missing', async () => {
    const { page } = gone;
    const dialogs = watchPage(page);
    const brain = gone.home.folder('g');
    await page.click('#editor .ProseMirror p');
    await page.keyboard.press('End');
    await page.keyboard.type(' saved first');
    await fileBecomes(path.join(brain, 'Notes', 'g1.md'), (t) => t.includes('Going one saved first'));

    const words = ' typed while the folder goes away and after it has gone';
    const typing = page.keyboard.type(words, { delay: 40 });
    await page.waitForFunction(() => document.getElementById('editor').textContent.includes('folder'));
    await rm(brain, { recursive: true, force: true });
    await typing;

    await page.waitForSelector('#editor-container .brain-gone-notice');
    const [name] = await (async () => {
      for (;;) {
        const names = await readdir(copies()).catch(() => []);
        if (names.length) return names;
        await new Promise((r) => setTimeout(r, 100));
      }
    })();
    const copy = path.join(copies(), name);
    assert.match(name, /^g1 \(unsaved \d{4}-\d\d-\d\dT\d{6}\)\.md$/);
    await fileBecomes(copy, (t) => t.includes(`Going one saved first${words}`));
    const notice = await page.textContent('.brain-gone-notice');
    assert.match(notice, /^The folder of this brain, ~\/Going, is gone: it was deleted or moved outside the app\./);
    assert.ok(notice.includes(copy), notice);
    assert.match(await page.textContent('#editor'), new RegExp(`Going one saved first${words}`));
    assert.ok(await page.$(`${tab('Going')}.missing`));
    assert.equal(await page.textContent('#sections-list'), "This brain's folder is missing");

    // Typing goes on into the same copy, Quit writes the last keys there, and nothing was asked.
    await page.keyboard.type(' and the last words');
    await gone.host.control({ action: 'menu', id: 'quit' });
    assert.equal(await gone.host.exited, 0);
    assert.match(await readFile(copy, 'utf8'), /after it has gone and the last words\n?$/);
    assert.deepEqual(await readdir(copies()), [name]);
    assert.deepEqual(dialogs.seen, []);
    assert.equal(await readdir(brain).catch(() => null), null);
  });
});
