// Saves of a large note, in Chromium through the test host on the real file system: the page
// sends the stretch that changed against the text it last read or wrote, and the back end
// writes it only over exactly that text; another program's change or rename since is met as
// with a small note.
import assert from 'node:assert/strict';
import { appendFile, readFile, rename } from 'node:fs/promises';
import path from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import { fileBecomes, noteShown, openBrains } from './brains.mjs';

const CREATED = '---\ncreated: 2024-01-02T03:04:05\n---\n';
// About 200 KB in paragraphs; characters of two UTF-16 units before the typing, so that the
// offsets the page sends are not the file's byte offsets.
const paragraphs = (name) =>
  Array.from({ length: 2000 }, (_, i) => `Paragraph ${i} of ${name} \u{1F600} caf\u00e9 with some words in it to fill the line.`);
const body = (name) => `First line of ${name}\n\n${paragraphs(name).join('\n\n')}\n`;
const NAMES = ['one', 'two', 'three'];

let app;
const folder = () => path.join(app.home.folder('b'), 'Notes');
const note = (name) => path.join(folder(), `${name}.md`);
const row = (name) => `#pages-list .note-item:has(.note-name:text-is("${name}"))`;
let sent;

before(async () => {
  app = await openBrains({
    brains: [{ id: 'b', name: 'Brain', notes: Object.fromEntries(NAMES.map((n) => [`Notes/${n}.md`, `${CREATED}${body(n)}`])) }],
  });
  app.page.on('request', (req) => {
    const call = (req.postData() ?? '').includes('"write_note"') ? JSON.parse(req.postData()) : null;
    if (call?.cmd === 'write_note') sent.push(Object.keys(call.args).sort().join(','));
  });
});

after(async () => {
  if (app) await app.close();
});

beforeEach(() => {
  sent = [];
});

// Opens the note with the cursor at the end of its first line.
async function show(name) {
  await app.page.click(row(name));
  await noteShown(app.page, name);
  await app.page.click('#editor .ProseMirror p');
  await app.page.keyboard.press('End');
}

// Runs `meanwhile` when the page's next write_note reaches the bridge, then lets it go on.
async function beforeNextWrite(meanwhile) {
  let taken = false;
  const handler = async (route) => {
    if (taken || !(route.request().postData() ?? '').includes('"write_note"')) return route.fallback();
    taken = true;
    await meanwhile();
    await app.page.unroute('**/ipc', handler);
    return route.fallback();
  };
  await app.page.route('**/ipc', handler);
}

const withoutTimes = (text) => text.replace(/^---\n[\s\S]*?\n---\n\n?/, '');

describe('a large note', () => {
  it('is saved as the stretch typed, and the file is the note with the typing in it', async () => {
    await show('one');
    await app.page.keyboard.type(' mine');
    const text = await fileBecomes(note('one'), (t) => t.includes('First line of one mine\n'));
    assert.equal(withoutTimes(text), body('one').replace('First line of one\n', 'First line of one mine\n'));
    assert.match(text, /^---\ncreated: 2024-01-02T03:04:05\nmodified: \S+\n---\n/);
    assert.deepEqual([...new Set(sent)], ['edit,path']);
    // The page knows the file exactly as written: the next save is an edit of it again.
    await app.page.keyboard.type(' more');
    await fileBecomes(note('one'), (t) => t.includes('First line of one mine more\n'));
    assert.deepEqual([...new Set(sent)], ['edit,path']);
  });

  it('changed by another program while its save was on the way: both changes are kept', async () => {
    await show('two');
    await beforeNextWrite(() => appendFile(note('two'), '\nAPPENDED MEANWHILE\n'));
    await app.page.keyboard.type(' mine');
    const text = await fileBecomes(note('two'), (t) => t.includes('First line of two mine\n') && t.includes('APPENDED MEANWHILE'));
    assert.ok(withoutTimes(text).startsWith('First line of two mine\n\nParagraph 0 of two'), text.slice(0, 200));
    assert.ok(text.endsWith(`${paragraphs('two').at(-1)}\n\nAPPENDED MEANWHILE\n`), text.slice(-200));
    // The edit was refused and the whole text sent, over the file as it was then.
    assert.deepEqual(sent.slice(0, 2), ['edit,path', 'content,expected,path']);
  });

  it('renamed by another program: the save follows it', async () => {
    await show('three');
    await rename(note('three'), note('three renamed'));
    await app.page.keyboard.type(' mine');
    const text = await fileBecomes(note('three renamed'), (t) => t.includes('First line of three mine\n'));
    assert.equal(withoutTimes(text), body('three').replace('First line of three\n', 'First line of three mine\n'));
    await assert.rejects(readFile(note('three')), /ENOENT/);
  });
});
