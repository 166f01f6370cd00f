// The notes list in Chromium against a real brain: a section of a thousand notes, and a list
// that follows what other programs do to the files of the shown section.
import assert from 'node:assert/strict';
import { readFile, rename, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { noteShown, openBrains } from './brains.mjs';
import { until } from './helpers.mjs';

const note = (body) => `---\ncreated: 2025-01-02T10:00:00\n---\n${body}\n`;
const names = (page) => page.$$eval('#pages-list > .note-item .note-name', (els) => els.map((e) => e.textContent));
const activeName = (page) => page.evaluate(() => document.querySelector('#pages-list > .active .note-name')?.textContent ?? null);

// The active row of the notes list lies inside the list's visible part.
const activeInView = (page) =>
  page.$eval('#pages-list', (list) => {
    const row = list.querySelector(':scope > .active');
    if (!row) return false;
    const r = row.getBoundingClientRect();
    const b = list.getBoundingClientRect();
    return r.top >= b.top && r.bottom <= b.bottom;
  });

describe('a section of a thousand notes', () => {
  const COUNT = 1000;
  const four = (i) => String(i).padStart(4, '0');
  let app;
  let page;
  before(async () => {
    const notes = { 'Other/Lone.md': note('lone') };
    for (let i = 0; i < COUNT; i++) notes[`Long/Note ${four(i)}.md`] = note(`body ${i}`);
    notes['Long/Note 0777.md'] = note('the wandering albatross');
    app = await openBrains({
      brains: [{ id: 'b', name: 'Brain', notes: { ...notes, '.quillery': JSON.stringify({ sectionOrder: ['Long', 'Other'] }) } }],
      lastSession: ([v]) => ({ section: 'Long', note: path.join(v.path, 'Long/Note 0000.md'), cursor_pos: 0, scroll_top: 0 }),
    });
    page = app.page;
    await noteShown(page, 'Note 0000');
  });
  after(() => app?.close());

  it('draws only the rows around the view, and the rest as the list scrolls', async () => {
    const drawn = await names(page);
    assert.equal(drawn[0], 'Note 0000');
    assert.ok(drawn.length < 200, `${drawn.length} rows drawn`);
    // The list is as tall as all its rows.
    const { scrollHeight, clientHeight } = await page.$eval('#pages-list', (l) => ({ scrollHeight: l.scrollHeight, clientHeight: l.clientHeight }));
    assert.ok(scrollHeight > 20 * clientHeight, `list of ${scrollHeight} px in a view of ${clientHeight} px`);
    await page.$eval('#pages-list', (l) => {
      l.scrollTop = l.scrollHeight;
    });
    await until(async () => (await names(page)).includes(`Note ${four(COUNT - 1)}`), 'the last row drawn');
    const last = await page.$eval('#pages-list', (l) => {
      const rows = l.querySelectorAll(':scope > .note-item');
      const r = rows[rows.length - 1].getBoundingClientRect();
      const b = l.getBoundingClientRect();
      return { text: rows[rows.length - 1].textContent, inView: r.bottom <= b.bottom + 1 && r.top >= b.top };
    });
    assert.deepEqual(last, { text: `Note ${four(COUNT - 1)}`, inView: true });

    // A row drawn after scrolling works as any other: its menu and its click.
    await page.locator('#pages-list > *', { hasText: 'Note 0990' }).click({ button: 'right' });
    assert.deepEqual(await page.$$eval('.context-menu .context-menu-item', (els) => els.map((e) => e.textContent)), [
      'Show in Files',
      'Copy Note Content',
      'Rename',
      'Delete',
    ]);
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    await page.locator('#pages-list > *', { hasText: 'Note 0990' }).click();
    await noteShown(page, 'Note 0990');
    assert.equal(await activeName(page), 'Note 0990');
  });

  it('filters over every note, drawn or not', async () => {
    await page.click('#notes-filter-btn');
    await page.fill('#notes-filter-input', '0999');
    await until(async () => JSON.stringify(await names(page)) === '["Note 0999"]', 'only the matching note');
    await page.fill('#notes-filter-input', '');
    await until(async () => (await names(page)).length > 10, 'every note again');
    await page.keyboard.press('Escape');
  });

  it('scrolls to a note far down opened from the search box', async () => {
    await page.$eval('#pages-list', (l) => {
      l.scrollTop = 0;
    });
    await page.click('#search-input');
    await page.keyboard.type('albatross');
    await until(() => page.$('#search-results-list .content-result'), 'the hit');
    await page.click('#search-results-list .content-result');
    await noteShown(page, 'Note 0777');
    await until(async () => (await activeName(page)) === 'Note 0777', 'its row active');
    assert.equal(await activeInView(page), true);
  });

  it('puts a new note at the end of the list, in view, with its name to type', async () => {
    await page.click('#add-page-btn');
    await page.waitForSelector('#pages-list .inline-rename');
    const at = await page.$eval('#pages-list .inline-rename', (input) => {
      const row = input.parentElement;
      const list = row.parentElement;
      const r = row.getBoundingClientRect();
      const b = list.getBoundingClientRect();
      return { last: [...list.querySelectorAll(':scope > .note-item')].pop() === row, inView: r.top >= b.top && r.bottom <= b.bottom + 1, value: input.value };
    });
    assert.deepEqual(at, { last: true, inView: true, value: 'Untitled' });
    await page.keyboard.press('Escape');
  });
});

describe('the notes list follows the files of the shown section', () => {
  let app;
  let page;
  let vault;
  before(async () => {
    app = await openBrains({
      brains: [
        {
          id: 'b',
          name: 'Brain',
          notes: {
            'Work/alpha.md': note('alpha'),
            'Work/beta.md': note('beta'),
            'Other/gamma.md': note('gamma'),
            '.quillery': JSON.stringify({ sectionOrder: ['Work', 'Other'] }),
          },
        },
      ],
      lastSession: ([v]) => ({ section: 'Work', note: path.join(v.path, 'Work/alpha.md'), cursor_pos: 0, scroll_top: 0 }),
    });
    page = app.page;
    vault = app.home.folder('b');
    await noteShown(page, 'alpha');
  });
  after(() => app?.close());

  it('shows notes that another program creates, renames and deletes there', async () => {
    await writeFile(path.join(vault, 'Work', 'delta.md'), note('delta'));
    await until(async () => (await names(page)).includes('delta'), 'the created note listed');
    await rename(path.join(vault, 'Work', 'beta.md'), path.join(vault, 'Work', 'bravo.md'));
    await until(async () => {
      const now = await names(page);
      return now.includes('bravo') && !now.includes('beta');
    }, 'the renamed note listed under its new name');
    await rm(path.join(vault, 'Work', 'delta.md'));
    await until(async () => !(await names(page)).includes('delta'), 'the deleted note gone');
    assert.deepEqual(await names(page), ['alpha', 'bravo']);
    // The open note keeps its row marked.
    assert.equal(await activeName(page), 'alpha');
    // A note of another section is not the shown section's.
    await writeFile(path.join(vault, 'Other', 'omega.md'), note('omega'));
    await writeFile(path.join(vault, 'Work', 'echo.md'), note('echo'));
    await until(async () => (await names(page)).includes('echo'), 'the next created note listed');
    assert.deepEqual(await names(page), ['alpha', 'bravo', 'echo']);
  });

  it('gives a row to a note of the section opened from the file manager', async () => {
    const file = path.join(vault, 'Work', 'foxtrot.md');
    await writeFile(file, note('foxtrot text'));
    await app.host.control({ action: 'open-urls', urls: [pathToFileURL(file).href] });
    await noteShown(page, 'foxtrot');
    await until(async () => (await activeName(page)) === 'foxtrot', 'its row active');
  });

  it('never opens a section\'s settings file, from the file manager or a link', async () => {
    const file = path.join(vault, 'Work', '.section.md');
    const settings = '---\ntitle: Work\n---\n';
    await writeFile(file, settings);
    const shown = await activeName(page);
    const status = () => page.$eval('#status-left', (el) => el.textContent);
    const ways = [
      { url: pathToFileURL(file).href, says: `${file} is a section's settings file, not a note` },
      { url: 'quillery://open/Brain/Work/.section.md', says: `Cannot follow the link: no note ${file}` },
    ];
    for (const { url, says } of ways) {
      await app.host.control({ action: 'open-urls', urls: [url] });
      await until(async () => (await status()) === says, `"${says}" for ${url}`);
      assert.equal(await activeName(page), shown, url);
      assert.ok(!(await names(page)).some((n) => n.startsWith('.')), url);
    }
    assert.equal(await readFile(file, 'utf8'), settings);
  });
});

// Listings of different sections answer in any order (a large one does not hold a small one):
// a section's answer that comes after another section was chosen leaves that one's list.
describe('a listing that answers after another section was chosen', () => {
  let app;
  let page;
  let vault;
  before(async () => {
    const notes = {
      'First/lima.md': note('lima'),
      'Small/kilo.md': note('kilo'),
      '.quillery': JSON.stringify({ sectionOrder: ['First', 'Small', 'Big'] }),
    };
    for (let i = 0; i < 2000; i++) notes[`Big/big ${i}.md`] = note(`big ${i}`);
    app = await openBrains({
      brains: [{ id: 'b', name: 'Brain', notes }],
      lastSession: ([v]) => ({ section: 'First', note: path.join(v.path, 'First/lima.md'), cursor_pos: 0, scroll_top: 0 }),
    });
    page = app.page;
    vault = app.home.folder('b');
    await noteShown(page, 'lima');
  });
  after(() => app?.close());

  // Holds the page's next listing of `section` on its way to the back end until released, so
  // that its answer comes after what the page asks meanwhile; `answered` resolves once the
  // page has the answer.
  async function holdListing(section) {
    let held;
    let release;
    let answered;
    const seen = new Promise((resolve) => (held = resolve));
    const gate = new Promise((resolve) => (release = resolve));
    const done = new Promise((resolve) => (answered = resolve));
    const handler = async (route) => {
      const call = JSON.parse(route.request().postData() ?? 'null');
      if (call?.cmd !== 'list_notes' || call.args?.sectionPath !== section) return route.fallback();
      await page.unroute('**/ipc', handler);
      held();
      await gate;
      await route.fallback();
      answered(await route.request().response());
    };
    await page.route('**/ipc', handler);
    return { seen, release, answered: done };
  }

  it('keeps the chosen section\'s notes', async () => {
    const big = path.join(vault, 'Big');
    const late = await holdListing(big);
    await page.click(`.section-item[data-path="${big}"]`);
    await late.seen;
    await page.click(`.section-item[data-path="${path.join(vault, 'Small')}"]`);
    await noteShown(page, 'kilo');
    await until(async () => (await names(page)).join() === 'kilo', 'the small section listed');
    late.release();
    await late.answered;
    // The page has taken the answer once a call made after it has come back, and drawn what
    // it does with it by the next frame.
    await page.evaluate(async () => {
      await window.__QUILLERY__.invoke('get_app_version');
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    });
    assert.deepEqual(await names(page), ['kilo']);
    assert.equal(await page.$eval('#sections-list .section-item.active', (row) => row.dataset.path), path.join(vault, 'Small'));
    assert.equal(await activeName(page), 'kilo');
  });
});
