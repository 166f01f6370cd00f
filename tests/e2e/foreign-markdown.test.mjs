// A note written in another editor, edited in the real page: after one word is typed into one
// paragraph, every construct this editor has no structure for is still in the file byte for byte,
// and a word typed into a paragraph holding such constructs changes only that stretch of it.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileBecomes, noteShown, openBrains } from './brains.mjs';
import { BEFORE, FOREIGN_CONSTRUCTS, TYPED } from '../../ui/tests/unit/editor/foreign.js';

const HEAD = '---\ncreated: 2024-01-02T03:04:05\n---\n';
const body = (constructs) => `${BEFORE}\n\n${constructs.join('\n\n')}\n\nLast line`;
const ORIGINAL = body(FOREIGN_CONSTRUCTS.map((c) => c.construct));

let app;

before(async () => {
  app = await openBrains({ brains: [{ id: 'b', name: 'Brain', notes: { 'Notes/imported.md': HEAD + ORIGINAL } }] });
  await noteShown(app.page, 'imported');
});

after(async () => {
  if (app) await app.close();
});

describe('a note from another editor', () => {
  it('keeps every construct it cannot show as structure through an edit elsewhere', async () => {
    const file = path.join(app.home.folder('b'), 'Notes', 'imported.md');
    await app.page.click('#editor .ProseMirror > p:first-child');
    await app.page.keyboard.press('End');
    await app.page.keyboard.type(TYPED);
    const text = await fileBecomes(file, (t) => t.includes(BEFORE + TYPED));
    const saved = text.replace(/^---\n[\s\S]*?\n---\n\n?/, '');
    for (const { name, construct, saved: normalised } of FOREIGN_CONSTRUCTS) {
      assert.ok(saved.includes(`\n\n${normalised ?? construct}\n\n`), `${name} changed:\n${saved}`);
    }
    const expected = body(FOREIGN_CONSTRUCTS.map((c) => c.saved ?? c.construct)).replace(BEFORE, BEFORE + TYPED);
    assert.equal(saved, expected);
    assert.deepEqual(app.logs.filter((line) => line.startsWith('pageerror')), []);
  });

  it('rewrites only the typed stretch of a paragraph with such constructs', async () => {
    const file = path.join(app.home.folder('b'), 'Notes', 'imported.md');
    const paragraph = 'Read [the guide][guide] or [guide].';
    await app.page.click('#editor .ProseMirror > p:has-text("Read the guide or guide.")');
    await app.page.keyboard.press('End');
    await app.page.keyboard.type(TYPED);
    const text = await fileBecomes(file, (t) => t.includes(paragraph + TYPED));
    const expected = body(FOREIGN_CONSTRUCTS.map((c) => c.saved ?? c.construct))
      .replace(BEFORE, BEFORE + TYPED).replace(paragraph, paragraph + TYPED);
    assert.equal(text.replace(/^---\n[\s\S]*?\n---\n\n?/, ''), expected);
  });
});
