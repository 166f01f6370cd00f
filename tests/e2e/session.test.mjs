// The note session in Chromium through the test host: saving after typing, saving before
// another note is shown, and nothing written while a whisper is shown.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmod, readFile, stat } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileBecomes, nextDialog, noteShown, openBrains } from './brains.mjs';

const CREATED = '---\ncreated: 2024-01-02T03:04:05\n---\n';
const BRAIN = {
  id: 'b',
  name: 'Brain',
  notes: {
    'Notes/alpha.md': `${CREATED}Alpha text`,
    'Notes/beta.md': `${CREATED}Beta text`,
    'Notes/gamma.md': `---\ntags:\n  - one\n  - two\ncreated: 2024-01-02T03:04:05\n---\nGamma text`,
    'Notes/.whispers/gamma.sage.md': '---\ngenerated: 2024-02-03T04:05:06\n---\nSage thinks about gamma',
  },
};

let app;
const note = (name) => path.join(app.home.folder('b'), 'Notes', `${name}.md`);
const row = (name) => `#pages-list .note-item:has(.note-name:text-is("${name}"))`;

async function typeAtEnd(text) {
  await app.page.click('#editor .ProseMirror p');
  await app.page.keyboard.press('End');
  await app.page.keyboard.type(text);
}

async function show(name) {
  // Clicking the note already shown loads it again; typing could then race that load.
  const shown = await app.page.evaluate(() => document.querySelector('#note-header.visible h1')?.textContent);
  if (shown === name) return;
  await app.page.click(row(name));
  await noteShown(app.page, name);
}

before(async () => {
  app = await openBrains({ brains: [BRAIN] });
  await noteShown(app.page, 'alpha');
});

after(async () => {
  if (app) await app.close();
});

describe('saving', () => {
  it('writes the note 500 ms after the last keystroke', async () => {
    await show('alpha');
    const started = Date.now();
    await typeAtEnd(' more');
    const text = await fileBecomes(note('alpha'), (t) => t.includes('Alpha text more'));
    assert.ok(Date.now() - started >= 500, 'written before the debounce ran out');
    // The back end renders the block itself (it renews `modified`); the body and created stay.
    assert.match(text, /^---\n(.*\n)*created: 2024-01-02T03:04:05\n(.*\n)*---\n\n?Alpha text more$/);
  });

  it('writes the typed text to the first note before the second is shown', async () => {
    await show('alpha');
    await typeAtEnd(' switched');
    await app.page.click(row('beta'));
    await noteShown(app.page, 'beta');
    // The write was awaited before beta was read, so it is on disk already.
    assert.match(await readFile(note('alpha'), 'utf8'), /Alpha text more switched$/);
    assert.match(await app.page.textContent('#editor'), /Beta text/);
  });

  it('writes the typed text before a deep link is followed', async () => {
    await show('beta');
    await typeAtEnd(' linked');
    await app.host.control({ action: 'open-urls', urls: ['quillery://open/Brain/Notes/alpha.md'] });
    await noteShown(app.page, 'alpha');
    assert.match(await readFile(note('beta'), 'utf8'), /Beta text linked$/);
  });

  it('keeps a block it cannot show, such as a list of tags, through an edit', async () => {
    await show('gamma');
    await typeAtEnd(' edited');
    const text = await fileBecomes(note('gamma'), (t) => t.includes('Gamma text edited'));
    assert.match(text, /\ntags:\n {2}- one\n {2}- two\n/);
    assert.match(text, /\ncreated: 2024-01-02T03:04:05\n/);
    assert.match(text, /\n---\n\n?Gamma text edited$/);
  });
});

describe('whispers', () => {
  it('shows a whisper read-only and writes nothing while it is shown, even on Ctrl+S', async () => {
    await show('gamma');
    const before = await stat(note('gamma'));
    const pills = '#note-header .whisper-pill';
    assert.deepEqual(await app.page.$$eval(pills, (els) => els.map((e) => e.textContent)), ['Note', 'Sage']);

    await app.page.click(`${pills}:nth-child(2)`);
    await app.page.waitForFunction(() => document.getElementById('editor').textContent.includes('Sage thinks'));
    assert.match(await app.page.textContent('#note-header .meta'), /^Generated .+ · by Sage$/);
    assert.ok(await app.page.$eval('#editor-container', (el) => el.classList.contains('whisper-mode')));

    await app.page.click('#editor .ProseMirror p');
    await app.page.keyboard.type('typed into a whisper');
    await app.page.keyboard.press('Control+s');
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal((await stat(note('gamma'))).mtimeMs, before.mtimeMs);
    assert.doesNotMatch(await app.page.textContent('#editor'), /typed into a whisper/);

    await app.page.click(`${pills}:nth-child(1)`);
    await app.page.waitForFunction(() => document.getElementById('editor').textContent.includes('Gamma text'));
    assert.ok(await app.page.$eval('#editor-container', (el) => !el.classList.contains('whisper-mode')));
    await typeAtEnd(' again');
    await fileBecomes(note('gamma'), (t) => t.endsWith('Gamma text edited again'));
  });
});

// A note the system refuses to change: immutable for root (who may write any mode), else
// read-only. Returns the function that undoes it.
async function lockFile(file) {
  if (process.getuid?.() === 0) {
    execFileSync('chattr', ['+i', file]);
    return async () => execFileSync('chattr', ['-i', file]);
  }
  await chmod(file, 0o444);
  return () => chmod(file, 0o644);
}

describe('a note that cannot be written', () => {
  it('tells the failed save at once, claims no edit, and keeps the text until the user leaves it', async () => {
    const locked = { id: 'l', name: 'Locked', notes: { 'Notes/locked.md': `${CREATED}Locked text`, 'Notes/other.md': `${CREATED}Other text` } };
    const lockedApp = await openBrains({ brains: [locked] });
    const file = path.join(lockedApp.home.folder('l'), 'Notes', 'locked.md');
    let unlock = null;
    try {
      const { page, host } = lockedApp;
      await noteShown(page, 'locked');
      unlock = await lockFile(file);
      const told = nextDialog(page, 'message');
      await page.click('#editor .ProseMirror p');
      await page.keyboard.press('End');
      await page.keyboard.type(' extra');
      const box = await told;
      assert.match(box.message, /could not be saved: .+ \(os error \d+\)/);
      assert.equal(box.kind, 'error');
      await host.control({ action: 'dialog', answer: true });
      assert.match(await page.textContent('#status-left'), /^Not saved: .+ \(os error \d+\)$/);
      assert.match(await page.textContent('#note-header .meta'), /Not saved$/);
      assert.doesNotMatch(await page.textContent('#note-header'), /Edited/);

      // Another note: the user is asked; staying keeps the note and its text.
      let asked = nextDialog(page, 'confirm');
      await page.click(row('other'));
      const stay = await asked;
      assert.match(stay.message, /could not be saved: .+ \(os error \d+\)/);
      // Staying is the default button: Enter loses nothing.
      assert.deepEqual([stay.okLabel, stay.cancelLabel], ['Stay', 'Leave without saving']);
      await host.control({ action: 'dialog', answer: true });
      await page.waitForFunction(() => !document.querySelector('#pages-list .active')?.textContent.includes('other'));
      assert.equal(await page.textContent('#note-header h1'), 'locked');
      assert.match(await page.textContent('#editor'), /Locked text extra/);

      asked = nextDialog(page, 'confirm');
      await page.click(row('other'));
      await asked;
      await host.control({ action: 'dialog', answer: false });
      await noteShown(page, 'other');
      assert.equal(await page.textContent('#status-left'), '');
      assert.doesNotMatch(await readFile(file, 'utf8'), /extra/);
    } finally {
      if (unlock) await unlock();
      await lockedApp.close();
    }
  });
});
