// The edits people make all day, made with real key presses in the page, keep the note: link text
// retyped keeps its link, Enter in a list item starts a clean item, a retyped bold word keeps one
// pair of delimiters, Enter after a reference link adds no empty link, a selection deleted across
// blocks leaves the blocks around it as they were, list keys change no line but the moved item's, a
// typed table cell keeps its image and the cells beyond the header's count, and an edit in an item
// that starts with a quote or a list changes no marker.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileBecomes, noteShown, openBrains } from './brains.mjs';

const HEAD = '---\ncreated: 2024-01-02T03:04:05\n---\n\n';
const AROUND = 'Title\n=====\n\n| a  | b |\n|----|---|\n| x  | y |\n\n1) one\n2) two\n';
const NOTES = {
  link: 'See [Python](https://python.org) now.\n\nRead [this post](https://x.org/p) today.\n',
  item: '- one two\n- three\n\n3) third fourth\n4) fifth\n',
  bold: 'A **word** here.\n\nAn __other__ one.\n',
  reference: '[Repository][ref]\n\n[ref]: https://r.org\n',
  blocks: 'line one\nline two\n\nDelete me\n\n    code\n\n````\nfence\n````\n\n- a &rlm;\n- b\n- c\n\nafter\n',
  keys: `${AROUND}\n- first\n- second\n- third\n  - nested\n`,
  ordered: '1) one\n2) two\n   * sub\n3) three\n\nafter\n',
  table: '| h | i |\n|---|---|\n| `c` ![i](p.png) _em_ text | b |\n\n| a | b |\n|---|---|\n| x | y | extra text |\n',
  linkwords: 'Go [to the docs](https://d.org) soon.\n',
  containers: `- > quoted words\n- - nested words\n\n${AROUND}`,
};
const row = (name) => `#pages-list .note-item:has(.note-name:text-is("${name}"))`;
// The file without the block the store writes in front (its times change on every save).
const body = (text) => text.replace(/^\ufeff?---\r?\n[\s\S]*?\r?\n---\r?\n\n?/, '');

let app;
const file = (name) => path.join(app.home.folder('b'), 'Notes', `${name}.md`);
const keys = () => app.page.keyboard;

async function press(key, times = 1) {
  for (let i = 0; i < times; i++) await keys().press(key);
}

// Opens the note and puts the cursor at the end of the first element holding the text.
async function open(name, selector, text) {
  await app.page.click(row(name));
  await noteShown(app.page, name);
  await endOf(selector, text);
}

async function endOf(selector, text) {
  await app.page.click(`#editor .ProseMirror ${selector}:has-text("${text}")`);
  await press('End');
}

// Waits until the file holds `wanted` (the body as typed), then checks it whole.
async function saved(name, wanted) {
  const text = await fileBecomes(file(name), (t) => body(t) === wanted);
  assert.equal(body(text), wanted);
}

before(async () => {
  const notes = Object.fromEntries(Object.entries(NOTES).map(([name, text]) => [`Notes/${name}.md`, HEAD + text]));
  app = await openBrains({ brains: [{ id: 'b', name: 'Brain', notes }] });
});

after(async () => {
  if (app) await app.close();
});

// One word typed over, or a letter typed at the end of a block: [what, note, element and its
// text, keys before typing, typed, the note's text before and after].
const TYPED = [
  ['the first word of link text', 'linkwords', 'p', 'Go to', ['ArrowLeft', ' the docs soon.'.length, 'Shift+ArrowLeft', 2],
    'into', '[to the', '[into the'],
  ['the middle word of link text', 'linkwords', 'p', 'Go into', ['ArrowLeft', ' docs soon.'.length, 'Shift+ArrowLeft', 3],
    'our', '[into the docs', '[into our docs'],
  ['an item that starts with a quote', 'containers', 'li', 'quoted words', [], 's', 'quoted words\n', 'quoted wordss\n'],
  ['an item that starts with a list', 'containers', 'li li', 'nested words', [], 's', 'nested words\n', 'nested wordss\n'],
];

describe('real key presses keep the note', () => {
  it('changes only the typed word, in link text or in items that start with a quote or a list', async () => {
    const wanted = { ...NOTES };
    for (const [what, name, selector, text, moves, typed, from, to] of TYPED) {
      await app.page.click(row(name));
      await noteShown(app.page, name);
      await endOf(selector, text);
      for (let i = 0; i < moves.length; i += 2) await press(moves[i], moves[i + 1]);
      await keys().type(typed);
      wanted[name] = wanted[name].replace(from, to);
      await saved(name, wanted[name]).catch((err) => assert.fail(`${what}: ${err.message}`));
    }
  });

  it('keeps a link and its target when its text is typed over, whole or its last word', async () => {
    await open('link', 'p', 'See Python');
    await press('ArrowLeft', ' now.'.length);
    await press('Shift+ArrowLeft', 'Python'.length);
    await keys().type('changed');
    let wanted = NOTES.link.replace('[Python]', '[changed]');
    await saved('link', wanted);
    await endOf('p', 'Read this');
    await press('ArrowLeft', ' today.'.length);
    await press('Shift+ArrowLeft', 'post'.length);
    await keys().type('words');
    wanted = wanted.replace('[this post]', '[this words]');
    await saved('link', wanted);
  });

  it('splits a list item without a trailing space, and numbers an ordered one next', async () => {
    await open('item', 'li', 'one two');
    await press('ArrowLeft', 'two'.length);
    await press('Enter');
    await keys().type('Typed ');
    let wanted = NOTES.item.replace('- one two\n', '- one\n- Typed two\n');
    await saved('item', wanted);
    await endOf('li', 'third fourth');
    await press('ArrowLeft', 'fourth'.length);
    await press('Enter');
    wanted = wanted.replace('3) third fourth\n', '3) third\n4) fourth\n');
    await saved('item', wanted);
  });

  it('keeps one pair of delimiters around a retyped bold word', async () => {
    await open('bold', 'p', 'A word');
    await press('ArrowLeft', ' here.'.length);
    await press('Shift+ArrowLeft', 'word'.length);
    await keys().type('changed');
    let wanted = NOTES.bold.replace('**word**', '**changed**');
    await saved('bold', wanted);
    await endOf('p', 'An other');
    await press('ArrowLeft', ' one.'.length);
    await press('Shift+ArrowLeft', 'other'.length);
    await keys().type('new');
    wanted = wanted.replace('__other__', '__new__');
    await saved('bold', wanted);
  });

  it('adds no empty link after Enter at the end of a reference link', async () => {
    await open('reference', 'p', 'Repository');
    await press('Enter');
    await keys().type('Fresh words');
    await saved('reference', NOTES.reference.replace('[ref]\n\n', '[ref]\n\nFresh words\n\n'));
  });

  it('leaves the blocks around a selection deleted across paragraphs or list items as they were', async () => {
    await open('blocks', 'p', 'Delete me');
    await press('Shift+ArrowLeft', 'Delete me'.length + 1);
    await press('Backspace');
    let wanted = NOTES.blocks.replace('Delete me\n\n', '');
    await saved('blocks', wanted);
    await endOf('li', 'c');
    await press('Shift+ArrowLeft', 2);
    await press('Backspace');
    wanted = wanted.replace('- b\n- c\n', '- b\n');
    await saved('blocks', wanted);
  });

  it('keeps every other line for Backspace at an item\'s start, Tab or Shift+Tab', async () => {
    await open('keys', 'li', 'second');
    await press('Home');
    await press('Tab');
    await saved('keys', `${AROUND}\n- first\n  - second\n- third\n  - nested\n`);
    await press('Shift+Tab');
    await saved('keys', NOTES.keys);
    await endOf('li', 'nested');
    await press('Home');
    await press('Shift+Tab');
    await saved('keys', `${AROUND}\n- first\n- second\n- third\n- nested\n`);
    await endOf('li', 'third');
    await press('Home');
    await press('Backspace');
    await saved('keys', `${AROUND}\n- first\n- second\n\n  third\n- nested\n`);
  });

  it('moves an ordered item with its sublist under the item before it, and back', async () => {
    await open('ordered', 'p', 'two');
    await press('Home');
    await press('Tab');
    await saved('ordered', NOTES.ordered.replace('2) two\n   * sub\n', '   1) two\n      * sub\n'));
    await press('Shift+Tab');
    await saved('ordered', NOTES.ordered);
  });

  it('keeps an image in a typed table cell, and the cells beyond the header\'s count', async () => {
    await open('table', 'td', 'em text');
    await keys().type('s');
    let wanted = NOTES.table.replace('_em_ text |', '_em_ texts |');
    await saved('table', wanted);
    await app.page.click('#editor .ProseMirror td:text-is("x")');
    await press('End');
    await keys().type('s');
    wanted = wanted.replace('| x | y |', '| xs | y |');
    await saved('table', wanted);
    assert.deepEqual(app.logs.filter((line) => line.startsWith('pageerror')), []);
  });
});
