// The note editor in Chromium: typing, keys, tables, paste, cursors and find highlights.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { launchBrowser, startHost } from './helpers.mjs';
import { startTestbed } from './editor-testbed.mjs';

let host;
let testbed;
let browser;
let page;
const logs = [];

const content = () => page.evaluate(() => window.quilleryEditor.getContent());

async function load(text) {
  await page.evaluate((t) => {
    window.quilleryEditor.loadContent(t);
    window.quilleryEditor.setEditable(true);
    window.quilleryEditor.clearFindState();
  }, text);
}

async function cursorAfter(text) {
  await page.evaluate((needle) => {
    const view = window.quilleryEditor.getEditorView();
    let pos = null;
    view.state.doc.descendants((node, at) => {
      if (pos === null && node.isText && node.text.includes(needle)) pos = at + node.text.indexOf(needle) + needle.length;
    });
    window.quilleryEditor.setCursorPosition(pos);
    window.quilleryEditor.focusEditor();
  }, text);
}

async function settings(overrides) {
  await page.evaluate((detail) => {
    window.dispatchEvent(new CustomEvent('editor-settings-changed', { detail }));
  }, { font_size: 16, font_family: 'system', line_wrapping: true, tab_size: 2, use_tabs: false,
    cursor_style: 'native', cursor_blink: true, ...overrides });
}

before(async () => {
  host = await startHost();
  testbed = await startTestbed(host);
  browser = await launchBrowser();
  page = browser.context.pages()[0] ?? (await browser.context.newPage());
  page.on('console', (msg) => logs.push(`${msg.type()}: ${msg.text()}`));
  page.on('pageerror', (err) => logs.push(`pageerror: ${err.message}`));
  await browser.context.addInitScript(testbed.bridge);
  await page.goto(testbed.url);
  await page.waitForFunction(() => document.body.dataset.ready === 'true', null, { timeout: 30_000 })
    .catch((err) => { throw new Error(`${err.message}\n${logs.join('\n')}`); });
});

after(async () => {
  await browser?.close().catch(() => {});
  await testbed?.close().catch(() => {});
  await host?.stop();
});

beforeEach(async () => {
  await load('');
  await page.click('#editor .ProseMirror');
});

describe('typing', () => {
  it('turns typed patterns into structure and typography', async () => {
    await page.keyboard.type('# Title');
    await page.keyboard.press('Enter');
    await page.keyboard.type('- one');
    await page.keyboard.press('Enter');
    await page.keyboard.type('two');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.keyboard.type('> "Quoted" -- it\'s so...');
    assert.equal(await page.locator('#editor h1').textContent(), 'Title');
    assert.equal(await page.locator('#editor ul > li').count(), 2);
    // A typed list is a loose one (the list node's default), so its items are written apart.
    assert.equal(await content(), '# Title\n\n* one\n\n* two\n\n> “Quoted” — it’s so…');
    // A rule's change is undone like typing.
    await page.waitForTimeout(600);
    await page.keyboard.type(' --');
    await page.keyboard.press('Control+z');
    assert.equal(await content(), '# Title\n\n* one\n\n* two\n\n> “Quoted” — it’s so…');
  });

  it('types several lines into a code block; Ctrl+Enter leaves it', async () => {
    await page.keyboard.type('```');
    await page.keyboard.type('let a = 1;');
    await page.keyboard.press('Enter');
    await page.keyboard.type('a -- "b"');
    await page.keyboard.press('Control+Enter');
    await page.keyboard.type('after');
    assert.equal(await page.locator('#editor pre').count(), 1);
    assert.equal(await content(), '```\nlet a = 1;\na -- "b"\n```\n\nafter');
  });

  it('numbers typed below a list join it only when they continue it', async () => {
    await load('1. a\n2. b\n\n\u00a0');
    await page.evaluate(() => window.quilleryEditor.setCursorToEnd());
    await page.keyboard.type('1. c');
    assert.equal(await page.locator('#editor ol').count(), 2);
    await load('1. a\n2. b\n\n\u00a0');
    await page.evaluate(() => window.quilleryEditor.setCursorToEnd());
    await page.keyboard.type('3. c');
    assert.equal(await page.locator('#editor ol').count(), 1);
    assert.equal(await content(), '1. a\n2. b\n3. c');
  });
});

describe('a long paragraph', () => {
  it('is drawn in pieces of whole words, and keys typed in one piece or across two keep the note', async () => {
    const lines = [];
    for (let i = 0; i < 1500; i++) lines.push(`line ${i} of a paragraph that goes on and on`);
    const text = lines.join('\n');
    await load(text);
    const pieces = page.locator('#editor .ProseMirror > p > .pm-piece');
    assert.ok((await pieces.count()) > 2);
    // The pieces together draw the paragraph's text, each starting at a word.
    const drawn = await page.evaluate(() => {
      const p = document.querySelector('#editor .ProseMirror > p');
      return { text: p.textContent, starts: [...p.querySelectorAll('.pm-piece')].map((e) => e.textContent.slice(0, 5)) };
    });
    const model = await page.evaluate(() => window.quilleryEditor.getEditorView().state.doc.firstChild.textContent);
    assert.equal(drawn.text, model);
    for (const start of drawn.starts) assert.match(start, /^(line|[0-9]|of|a|para|that|goes|on|and)/);
    // Typed in the middle of a piece, and over a selection across the boundary of two.
    await cursorAfter('line 700 of');
    await page.keyboard.type(' typed');
    const boundary = await page.evaluate(() => {
      const view = window.quilleryEditor.getEditorView();
      const piece = document.querySelectorAll('#editor .ProseMirror > p > .pm-piece')[1];
      return view.posAtDOM(piece.firstChild, 0);
    });
    await page.evaluate((at) => {
      const view = window.quilleryEditor.getEditorView();
      view.dispatch(view.state.tr.setSelection(view.state.selection.constructor.create(view.state.doc, at - 3, at + 2)));
      view.focus();
    }, boundary);
    await page.keyboard.type('X');
    const expected = await page.evaluate(() => window.quilleryEditor.getEditorView().state.doc.firstChild.textContent);
    assert.ok(expected.includes('line 700 of typed a paragraph'));
    assert.equal(expected.length, model.length + ' typed'.length - 5 + 1);
    assert.equal(await page.evaluate(() => document.querySelector('#editor .ProseMirror > p').textContent), expected);
    // What is written reads back as what was typed.
    const written = await content();
    assert.ok(written.includes('line 700 of typed a paragraph'));
    await load(written);
    assert.equal(await page.evaluate(() => window.quilleryEditor.getEditorView().state.doc.firstChild.textContent), expected);
  });
});

describe('a body the editor cannot read', () => {
  it('is shown read-only and typing changes nothing', async () => {
    const body = `${'>'.repeat(150)} too deep\n\nafter`;
    await page.evaluate((t) => window.quilleryEditor.loadContent(t), `---\na: b\n---\n${body}`);
    await page.evaluate(() => window.quilleryEditor.setEditable(true));
    await page.click('#editor .ProseMirror');
    await page.keyboard.type('x');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Backspace');
    assert.equal(await content(), `---\na: b\n---\n${body}`);
    assert.equal(await page.locator('#editor .ProseMirror').getAttribute('contenteditable'), 'false');
    assert.equal(await page.locator('#editor .ProseMirror p >> nth=0').textContent(), `${'>'.repeat(150)} too deep`);
  });
});

describe('lists and tables', () => {
  it('Enter splits items, Tab and Shift+Tab nest them, an empty item leaves the list', async () => {
    await page.keyboard.type('* a');
    await page.keyboard.press('Enter');
    await page.keyboard.type('b');
    await page.keyboard.press('Tab');
    assert.equal(await content(), '* a\n\n  * b');
    await page.keyboard.press('Enter');
    await page.keyboard.type('c');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.keyboard.type('out');
    assert.equal(await content(), '* a\n\n  * b\n\n* c\n\nout');
    // Tab on an item that cannot nest stays in the editor.
    await cursorAfter('a');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('ProseMirror')), true);
  });

  it('three bars make a table; Tab walks the cells and Ctrl+Enter adds a row', async () => {
    await page.keyboard.type('|||');
    assert.equal(await page.locator('#editor table th').count(), 2);
    await page.keyboard.type('Name');
    await page.keyboard.press('Tab');
    await page.keyboard.type('Age');
    await page.keyboard.press('Tab');
    await page.keyboard.type('Ada');
    // Going back to a cell selects its text.
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.type('!');
    await cursorAfter('Ada');
    await page.keyboard.press('Control+Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.type('Bob');
    assert.equal(await content(), '| Name | Age! |\n| --- | --- |\n| Ada |  |\n| Bob |  |\n');
    // Enter in a cell does not break the table.
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#editor table tr').count(), 3);
  });

  it('the table menu offers what the selection allows and runs it', async () => {
    await load('| a | b |\n| --- | --- |');
    await cursorAfter('a');
    await page.click('#editor th >> nth=0', { button: 'right' });
    const menu = page.locator('.pm-table-menu');
    assert.equal(await menu.count(), 1);
    assert.deepEqual(await menu.locator('.pm-table-menu-item').allTextContents(), ['Insert Row Above',
      'Insert Row Below', 'Insert Column Left', 'Insert Column Right', 'Delete Row', 'Delete Column', 'Delete Table']);
    assert.equal(await menu.locator('.pm-table-menu-item:disabled').allTextContents().then((t) => t.join()), 'Delete Row');
    await menu.locator('text=Insert Column Right').click();
    assert.equal(await menu.count(), 0);
    assert.equal(await content(), '| a |  | b |\n| --- | --- | --- |\n');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('ProseMirror')), true);

    // Near the window's corner the menu is moved inside; Escape closes it.
    await page.evaluate(() => {
      const th = document.querySelector('#editor th');
      th.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true,
        clientX: window.innerWidth - 2, clientY: window.innerHeight - 2 }));
    });
    const box = await menu.boundingBox();
    const size = page.viewportSize();
    assert.ok(box.x + box.width <= size.width - 3 && box.y + box.height <= size.height - 3, JSON.stringify(box));
    // The menu takes keys from the page's next turn on: a timer set now runs after its own.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    await page.keyboard.press('Escape');
    assert.equal(await menu.count(), 0);

    // Outside a table the browser's own menu is left alone.
    await load('plain');
    await page.click('#editor p', { button: 'right' });
    assert.equal(await menu.count(), 0);
  });
});

describe('paste', () => {
  it('Ctrl+Shift+V pastes the system clipboard as plain paragraphs', async () => {
    await host.control({ action: 'clipboard', text: 'a\r\nb' });
    await load('XY');
    await cursorAfter('X');
    await page.keyboard.press('Control+Shift+V');
    await page.waitForFunction(() => window.quilleryEditor.getContent() !== 'XY');
    assert.equal(await content(), 'Xa\n\nbY');
  });

  it('pasted markup keeps text but never script or foreign-scheme links', async () => {
    await load('');
    await page.click('#editor .ProseMirror');
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData('text/html', '<p><a href="javascript:alert(1)">bad</a> <a href="https://ok.example/x">good</a>' +
        ' <img src=x onerror="window.__pwned=1"></p>');
      data.setData('text/plain', 'bad good');
      document.querySelector('#editor .ProseMirror').dispatchEvent(
        new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    assert.deepEqual(await page.locator('#editor a').evaluateAll((as) => as.map((a) => a.getAttribute('href'))),
      ['https://ok.example/x']);
    assert.match(await content(), /^bad \[good\]\(https:\/\/ok\.example\/x\)/);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  it('a click on a link never navigates the page', async () => {
    await load('[site](https://example.org) and [local](other.md)');
    const url = page.url();
    await page.evaluate(() => window.quilleryEditor.setEditable(false));
    await page.click('#editor a[href]');
    await page.click('#editor a:not([href])');
    // The link's open goes through the host; the click without a target must add nothing after it.
    await page.waitForFunction(() => window.__shellOpens.length > 0, null, { timeout: 30000 });
    await page.waitForTimeout(50);
    assert.equal(page.url(), url);
    assert.deepEqual(await page.evaluate(() => window.__shellOpens.splice(0)), [{ path: 'https://example.org' }]);
  });
});

describe('drawn cursor', () => {
  const glyph = () => page.evaluate(() => {
    const el = document.querySelector('#editor .pm-cursor');
    if (!el) return null;
    const after = getComputedStyle(el, '::after');
    return { display: getComputedStyle(el).display, content: after.content, afterDisplay: after.display,
      animation: after.animationName, caret: getComputedStyle(document.querySelector('#editor .ProseMirror')).caretColor };
  });

  it('draws the chosen glyph while focused and follows the settings', async () => {
    await load('text');
    await cursorAfter('te');
    await settings({ cursor_style: 'dot', cursor_blink: false });
    let g = await glyph();
    assert.equal(g.content, '"°"');
    assert.equal(g.animation, 'none');
    assert.equal(g.caret, 'rgba(0, 0, 0, 0)');
    assert.notEqual(g.afterDisplay, 'none');

    await settings({ cursor_style: 'block', cursor_blink: true });
    g = await glyph();
    assert.equal(g.content, '"⌐"');
    assert.equal(g.animation, 'cursor-blink');

    // Typing keeps one glyph at the cursor.
    await page.keyboard.type('x');
    assert.equal(await page.locator('#editor .pm-cursor').count(), 1);
    assert.equal(await content(), 'texxt');

    // Without the focus the glyph is hidden.
    await page.evaluate(() => document.activeElement.blur());
    assert.equal((await glyph()).afterDisplay, 'none');

    await settings({ cursor_style: 'native' });
    g = await glyph();
    assert.equal(g.display, 'none');
    assert.equal(g.caret, 'rgb(0, 102, 204)');
  });
});

describe('find in note', () => {
  it('highlights every match, the current one apart, and steps with wrap-around', async () => {
    await load('apple pie\n\nan Apple a day\n\n* apple tree');
    await page.evaluate(() => {
      const e = window.quilleryEditor;
      e.setFindState('apple', e.scanDocForMatches('apple'), 0);
    });
    const active = page.locator('#editor .find-highlight-active');
    await active.waitFor();
    assert.equal(await page.locator('#editor .find-highlight').count(), 2);
    assert.equal(await active.textContent(), 'apple');
    const colours = await active.evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color]);
    assert.deepEqual(colours, ['rgb(0, 102, 204)', 'rgb(255, 255, 255)']);

    const selected = () => page.evaluate(() => window.getSelection().toString());
    await page.evaluate(() => window.quilleryEditor.findPrev());
    await page.waitForFunction(() => document.querySelector('#editor li .find-highlight-active'));
    assert.equal(await selected(), 'apple');
    await page.evaluate(() => window.quilleryEditor.findNext());
    await page.waitForFunction(() => document.querySelector('#editor p:first-child .find-highlight-active'));

    // Typing ends the find and its highlights.
    await page.keyboard.press('ArrowRight');
    await page.keyboard.type('s');
    assert.equal(await page.locator('#editor .find-highlight, #editor .find-highlight-active').count(), 0);
    assert.equal(await page.evaluate(() => window.quilleryEditor.getFindState()), null);
  });
});
