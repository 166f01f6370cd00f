// The notes mode worked from the keyboard alone, in Chromium against a real brain: Tab reaches
// the sections list, the notes list and the editor; the lists move with the arrows and act on
// Enter and Space; the focus is always visible.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { noteShown, openBrains } from './brains.mjs';

const note = (body) => `---\ncreated: 2025-01-02T10:00:00\n---\n${body}\n`;

describe('keyboard only', () => {
  let app;
  before(async () => {
    app = await openBrains({
      brains: [
        {
          id: 'k',
          name: 'Keys',
          notes: {
            'Work/Alpha.md': note('Alpha body'),
            'Work/Beta.md': note('Beta body'),
            'Work/Gamma.md': note('Gamma body'),
            'Personal/Diary.md': note('Dear diary'),
            '.quillery': JSON.stringify({ sectionOrder: ['Work', 'Personal'] }),
          },
        },
      ],
      lastSession: ([vault]) => ({ section: 'Work', note: path.join(vault.path, 'Work/Alpha.md'), cursor_pos: 0, scroll_top: 0 }),
    });
    await noteShown(app.page, 'Alpha');
  });
  after(() => app?.close());

  // What has the focus: a list's id, the editor, or the element's id or class.
  const focused = (page) =>
    page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return 'body';
      if (el.closest('.ProseMirror')) return 'editor';
      return el.id || el.className || el.tagName;
    });
  const cursor = (page, list) =>
    page.evaluate((id) => document.querySelector(`#${id} .key-cursor`)?.textContent ?? null, list);
  const activeSection = (page) => page.textContent('#sections-list .active');
  // The focus ring or the cursor's mark, as the style sheet draws it.
  const drawnFocus = (page, selector) =>
    page.$eval(selector, (el) => {
      const s = getComputedStyle(el);
      return (s.outlineStyle !== 'none' && s.outlineWidth !== '0px') || s.boxShadow !== 'none';
    });

  it('reaches the sections list, the notes list and the editor with Tab, in that order, each visibly', async () => {
    const { page } = app;
    await page.focus('#search-input');
    const stops = [];
    for (let i = 0; i < 30 && !stops.includes('editor'); i++) {
      await page.keyboard.press('Tab');
      const stop = await focused(page);
      stops.push(stop);
      if (stop === 'sections-list') {
        assert.equal(await cursor(page, 'sections-list'), 'Work');
        assert.equal(await drawnFocus(page, '#sections-list .key-cursor'), true);
      } else if (stop === 'pages-list') {
        assert.equal(await cursor(page, 'pages-list'), 'Alpha');
        assert.equal(await drawnFocus(page, '#pages-list .key-cursor'), true);
      } else if (stop !== 'editor') {
        assert.equal(await drawnFocus(page, ':focus'), true, `no visible focus on ${stop}`);
      }
    }
    const order = ['sections-list', 'pages-list', 'editor'].map((stop) => stops.indexOf(stop));
    assert.ok(order.every((at, i) => at >= 0 && (i === 0 || at > order[i - 1])), stops.join(' > '));
  });

  it('works a section focused with Ctrl+2 with the arrows, Enter and Space', async () => {
    const { page } = app;
    await page.focus('#editor .ProseMirror');
    await page.keyboard.press('Control+2');
    assert.equal(await focused(page), 'sections-list');
    assert.equal(await cursor(page, 'sections-list'), 'Work');
    await page.keyboard.press('ArrowDown');
    assert.equal(await cursor(page, 'sections-list'), 'Personal');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#sections-list .active')?.textContent === 'Personal');
    await noteShown(page, 'Diary');
    // The list was drawn again; the focus and the cursor stay where they were.
    assert.equal(await focused(page), 'sections-list');
    assert.equal(await cursor(page, 'sections-list'), 'Personal');
    await page.keyboard.press('Home');
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.querySelector('#sections-list .active')?.textContent === 'Work');
    assert.equal(await activeSection(page), 'Work');
  });

  it('opens a note chosen with the arrows and Enter in the notes list', async () => {
    const { page } = app;
    await noteShown(page, 'Alpha');
    await page.focus('#pages-list');
    assert.equal(await cursor(page, 'pages-list'), 'Alpha');
    await page.keyboard.press('End');
    assert.equal(await cursor(page, 'pages-list'), 'Gamma');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await noteShown(page, 'Beta');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await cursor(page, 'pages-list'), 'Alpha');
  });
});
