// What a save writes after real key presses in the page: only what the user changed. Escaped
// text stays escaped when a table cell is edited, a letter typed next to a code span changes only
// its line, and a note keeps its byte-order mark, front matter, line ends and final line feed.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileBecomes, noteShown, openBrains } from './brains.mjs';

const HEAD = '---\ncreated: 2024-01-02T03:04:05\n---\n\n';
const NOTES = {
  escaped: `${HEAD}| cell | other |\n|---|:-:|\n| a &lt;script&gt; \\<i> [r][r] | b |\n\n[r]: /u\n`,
  spans: `${HEAD}See \`b\` code\nsecond line\n\n- dash item\n- other item\n`,
  bom: '\ufeff---\ntitle: Bom\n---\n\nBody\n',
  crlf: '---\r\ntitle: Crlf\r\n---\r\n\r\nBody\r\n\r\nline two\r\n\r\n+ plus item\r\n',
  joins: `${HEAD}See [guide] and\n  more lines\n\nThe next one\n\n[guide]: /g\n`,
};
const row = (name) => `#pages-list .note-item:has(.note-name:text-is("${name}"))`;
// The file without the block the store writes in front (its times change on every save).
const body = (text) => text.replace(/^\ufeff?---\r?\n[\s\S]*?\r?\n---\r?\n/, '');

let app;
const file = (name) => path.join(app.home.folder('b'), 'Notes', `${name}.md`);

// Opens the note and puts the cursor at the end of the first element holding the text.
async function open(name, selector, text) {
  await app.page.click(row(name));
  await noteShown(app.page, name);
  await app.page.click(`#editor .ProseMirror ${selector}:has-text("${text}")`);
  await app.page.keyboard.press('End');
}

before(async () => {
  const notes = Object.fromEntries(Object.entries(NOTES).map(([name, text]) => [`Notes/${name}.md`, text]));
  app = await openBrains({ brains: [{ id: 'b', name: 'Brain', notes }] });
});

after(async () => {
  if (app) await app.close();
});

describe('a save after real key presses', () => {
  it('keeps escapes, entities and reference links when a table cell is edited', async () => {
    await open('escaped', 'td', 'a <script>');
    await app.page.keyboard.type(' more');
    const text = await fileBecomes(file('escaped'), (t) => t.includes('more'));
    assert.equal(body(text), NOTES.escaped.replace(HEAD, '\n').replace('[r][r] |', '[r][r] more |'));
  });

  it('changes only the line typed on next to a code span, and keeps the list markers', async () => {
    await open('spans', 'p', 'See b code');
    for (let i = 0; i < 'b code second line'.length; i++) await app.page.keyboard.press('ArrowLeft');
    await app.page.keyboard.type('b');
    const text = await fileBecomes(file('spans'), (t) => t.includes('See b`'));
    assert.equal(body(text), NOTES.spans.replace(HEAD, '\n').replace('See `b`', 'See b`b`'));
  });

  it('keeps a byte-order mark before the front matter, and the final line feed', async () => {
    await open('bom', 'p', 'Body');
    await app.page.keyboard.type('x');
    const text = await fileBecomes(file('bom'), (t) => t.includes('Bodyx'));
    assert.ok(text.startsWith('\ufeff---\n'), JSON.stringify(text));
    assert.match(text, /\ntitle: Bom\n/);
    assert.equal(text.slice(1).match(/^---$/gm).length, 2, text);
    assert.ok(text.endsWith('---\n\nBodyx\n'), JSON.stringify(text));
  });

  it('keeps CRLF line ends throughout, front matter included', async () => {
    await open('crlf', 'p', 'Body');
    await app.page.keyboard.type('x');
    const text = await fileBecomes(file('crlf'), (t) => t.includes('Bodyx'));
    assert.match(text, /\r\ntitle: Crlf\r\n/);
    assert.equal(text.replace(/\r\n/g, '').includes('\n'), false, JSON.stringify(text));
    assert.ok(text.endsWith('---\r\n\r\nBodyx\r\n\r\nline two\r\n\r\n+ plus item\r\n'), JSON.stringify(text));
    assert.deepEqual(app.logs.filter((line) => line.startsWith('pageerror')), []);
  });

  it('joins two paragraphs with Backspace, and takes Enter back with Backspace, keeping both texts as written', async () => {
    await open('joins', 'p', 'The next one');
    await app.page.keyboard.press('Home');
    await app.page.keyboard.press('Backspace');
    let text = await fileBecomes(file('joins'), (t) => t.includes('linesThe'));
    const joined = NOTES.joins.replace(HEAD, '\n').replace('lines\n\nThe', 'linesThe');
    assert.equal(body(text), joined);
    await app.page.keyboard.press('Enter');
    await app.page.keyboard.press('Backspace');
    await app.page.keyboard.type('x');
    text = await fileBecomes(file('joins'), (t) => t.includes('linesxThe'));
    assert.equal(body(text), joined.replace('linesThe', 'linesxThe'));
  });
});
