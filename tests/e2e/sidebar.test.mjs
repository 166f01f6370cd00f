// The sections sidebar and the notes list, in Chromium against a real brain.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openBrains } from './brains.mjs';
import { until } from './helpers.mjs';

// One brain made of plain files with its saved section order, reopened at `lastNote`
// (a last session keeps the start-up from creating this week's journal note).
async function openBrain(files, order, lastNote = 'Work/Alpha.md') {
  const app = await openBrains({
    brains: [{ id: 'brain', name: 'Brain', notes: { ...files, '.quillery': JSON.stringify({ sectionOrder: order }) } }],
    lastSession: ([vault]) => ({ section: path.dirname(lastNote), note: path.join(vault.path, lastNote), cursor_pos: 0, scroll_top: 0 }),
  });
  return { app, home: { root: app.home.root, vault: app.home.folder('brain') } };
}

const note = (body, fm = {}) => {
  const lines = Object.entries(fm).map(([k, v]) => `${k}: ${v}`);
  return `---\ncreated: 2025-01-02T10:00:00\n${lines.join('\n')}\n---\n${body}\n`.replace('\n\n---', '\n---');
};

const FILES = {
  'Work/.section.md': '---\ntitle: Work Stuff\ncolor: "#845ec2"\n---\n',
  'Work/Alpha.md': note('Alpha body'),
  'Work/beta.md': note('Beta body'),
  'Work/Meeting.md': note('Meeting body'),
  'Work/archive/2024/Old plan.md': note('Old plan body'),
  'Personal/Diary.md': note('Dear diary'),
  '1-weeks/2025-01.md': note('week one'),
  '1-weeks/2025-05.md': note('week five'),
  '1-weeks/2025-20.md': note('week twenty'),
  'rolodex/jane.md': note('Jane notes', { title: 'Jane Doe', company: 'Acme', role: 'CTO' }),
  'rolodex/bob.md': note('Bob notes', { title: 'Bob Roe', emails: '[{value: bob@example.org}]' }),
  '1-Todo/Inbox.md': note('todo'),
};
const ORDER = ['Work', '1-weeks', 'Personal', 'rolodex', '1-Todo'];

const sectionNames = (page) => page.$$eval('#sections-list > .section-item .section-name', (els) => els.map((e) => e.textContent));
const activeSection = (page) => page.$eval('#sections-list > .active .section-name', (e) => e.textContent).catch(() => null);
const noteNames = (page) =>
  page.$$eval('#pages-list > :not(.hidden) .note-name', (els) => els.map((e) => e.textContent));
const sectionRow = (page, text) => page.locator('#sections-list > .section-item', { hasText: text });
const noteRow = (page, text) => page.locator('#pages-list > *', { hasText: text });

async function selectSection(page, text, firstNote) {
  await sectionRow(page, text).click();
  await until(async () => (await activeSection(page)) === text, `section ${text}`);
  if (firstNote) await until(async () => (await noteNames(page)).includes(firstNote), `notes of ${text}`);
}

async function contextMenu(locator) {
  await locator.click({ button: 'right' });
  const page = locator.page();
  await page.waitForSelector('.context-menu');
  return page.$$eval('.context-menu .context-menu-item', (els) =>
    els.map((e) => ({ label: e.textContent, disabled: e.classList.contains('disabled') })),
  );
}

const menuItem = (page, label) => page.locator('.context-menu .context-menu-item', { hasText: label });

describe('sections sidebar and notes list', () => {
  let app;
  let home;
  let page;

  before(async () => {
    ({ app, home } = await openBrain(FILES, ORDER));
    page = app.page;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.host.base });
    await until(async () => (await noteNames(page)).length > 0, 'the first section');
  });

  after(async () => {
    await app?.close();
  });

  it('lists the sections in the saved order with their titles, kinds and colours', async () => {
    assert.deepEqual(await sectionNames(page), ['Work Stuff', '1-weeks', 'Personal', 'rolodex', '1-Todo']);
    assert.equal(await activeSection(page), 'Work Stuff');
    const rows = await page.$$eval('#sections-list > .section-item', (els) =>
      els.map((e) => ({
        color: e.dataset.color ?? null,
        variable: e.style.getPropertyValue('--section-color') || null,
        icon: !!e.querySelector('svg.section-icon'),
        path: e.dataset.path,
      })),
    );
    assert.deepEqual(rows[0], { color: '#845ec2', variable: '#845ec2', icon: false, path: path.join(home.vault, 'Work') });
    assert.deepEqual(rows.map((r) => r.icon), [false, true, false, true, false]);
    assert.equal(rows[2].color, null);
    // The first note of the first section is open, and its row is marked.
    await until(async () => (await page.$eval('#pages-list > .active .note-name', (e) => e.textContent).catch(() => null)) === 'Alpha', 'Alpha open');
    assert.match(await page.textContent('#editor'), /Alpha body/);
  });

  it('shows sub-folder badges and contact rows', async () => {
    assert.deepEqual(await noteNames(page), ['Alpha', 'beta', 'Meeting', 'Old plan']);
    const badge = await page.$eval('#pages-list .subfolder-badge', (e) => ({ text: e.textContent, title: e.title }));
    assert.deepEqual(badge, { text: '202', title: 'archive/2024' });

    await selectSection(page, 'rolodex', 'Bob Roe');
    const rows = await page.$$eval('#pages-list > *', (els) =>
      els.map((e) => ({
        contact: e.classList.contains('rolodex-item'),
        name: e.querySelector('.note-name')?.textContent,
        sub: e.querySelector('.contact-subtitle')?.textContent ?? null,
      })),
    );
    assert.deepEqual(rows, [
      { contact: true, name: 'Bob Roe', sub: 'bob@example.org' },
      { contact: true, name: 'Jane Doe', sub: 'Acme · CTO' },
    ]);
    // The contact sort modes show only here.
    assert.equal(await page.$eval('#sort-menu .sort-option[data-sort="lastcall"]', (e) => e.classList.contains('hidden')), false);
    await page.click('#notes-filter-btn');
    await page.keyboard.type('acme');
    assert.deepEqual(await noteNames(page), ['Jane Doe']);
    await page.keyboard.press('Escape');
    assert.deepEqual(await noteNames(page), ['Bob Roe', 'Jane Doe']);
    assert.equal(await page.$eval('#pages .sidebar-header', (e) => e.classList.contains('filter-active')), false);
  });

  it('filters a journal by quarter, month and year of the week', async () => {
    await selectSection(page, '1-weeks', '2025-01');
    assert.equal(await page.$eval('#sort-menu .sort-option[data-sort="lastcall"]', (e) => e.classList.contains('hidden')), true);
    await page.click('#notes-filter-btn');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'notes-filter-input');
    const cases = [
      ['q1 2025', ['2025-05']],
      ['dec 2024', ['2025-01']],
      ['2024', []],
      ['may', ['2025-20']],
      ['sept', []],
      ['dec week', []],
      ['', ['2025-01', '2025-05', '2025-20']],
    ];
    for (const [text, expected] of cases) {
      await page.fill('#notes-filter-input', text);
      assert.deepEqual(await noteNames(page), expected, text);
    }
    await page.fill('#notes-filter-input', 'may');
    // Selecting a section closes the filter.
    await selectSection(page, 'Personal', 'Diary');
    assert.equal(await page.inputValue('#notes-filter-input'), '');
    assert.equal(await page.$eval('#notes-filter-btn', (e) => e.classList.contains('active')), false);
  });

  it('keeps Rename and Delete off the protected folders whatever their case', async () => {
    for (const [text, locked] of [['1-Todo', true], ['1-weeks', true], ['Personal', false]]) {
      const items = await contextMenu(sectionRow(page, text));
      assert.deepEqual(items, [
        { label: 'Show in Files', disabled: false },
        { label: 'Rename', disabled: locked },
        { label: 'Set Color', disabled: false },
        { label: 'Delete', disabled: locked },
      ]);
      await page.mouse.click(5, 790);
      await page.waitForSelector('.context-menu', { state: 'detached' });
    }
    // Escape closes the menu too, and only the menu.
    await contextMenu(noteRow(page, 'Diary'));
    await page.keyboard.press('Escape');
    await page.waitForSelector('.context-menu', { state: 'detached' });
    assert.equal(await activeSection(page), 'Personal');
  });

  it('stores the sort mode the menu chooses and lists the notes again', async () => {
    await selectSection(page, 'Work Stuff', 'Alpha');
    const preference = () => app.host.call('get_sort_preference', { sectionPath: path.join(home.vault, 'Work') });
    await page.click('#sort-btn');
    assert.equal(await page.$eval('#sort-container', (e) => e.classList.contains('active')), true);
    const marks = () =>
      page.$$eval('#sort-menu .sort-option', (els) =>
        els.filter((e) => e.classList.contains('active')).map((e) => `${e.dataset.sort}${e.querySelector('.sort-arrow').textContent}`),
      );
    assert.deepEqual(await marks(), ['alpha↑']);
    await page.click('#sort-menu .sort-option[data-sort="created"]');
    await until(async () => (await preference()) === 'created-desc', 'created-desc');
    assert.deepEqual(await marks(), ['created↓']);
    assert.equal(await page.$eval('#sort-container', (e) => e.classList.contains('active')), false);
    await page.click('#sort-btn');
    await page.click('#sort-menu .sort-option[data-sort="created"]');
    await until(async () => (await preference()) === 'created-asc', 'created-asc');
    await page.click('#sort-btn');
    await page.click('#sort-menu .sort-option[data-sort="alpha"]');
    await until(async () => (await preference()) === 'alpha-asc', 'alpha-asc');
    // Escape and clicks elsewhere close the menu.
    await page.click('#sort-btn');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#sort-container', (e) => e.classList.contains('active')), false);
  });

  it('creates an untitled note at the end of the list and renames it inline', async () => {
    await page.click('#add-page-btn');
    const field = page.locator('#pages-list .inline-rename');
    await field.waitFor();
    const names = await page.$$eval('#pages-list > *', (els) => els.map((e) => e.querySelector('.note-name')?.textContent ?? e.querySelector('input')?.value));
    assert.equal(names.at(-1), 'Untitled');
    assert.equal(await page.evaluate(() => {
      const el = document.activeElement;
      return el.classList.contains('inline-rename') && el.selectionStart === 0 && el.selectionEnd === el.value.length;
    }), true);
    assert.equal(existsSync(path.join(home.vault, 'Work', 'Untitled.md')), true);
    // The filter still matches each row with its own note.
    await page.keyboard.type('Zeta Plan');
    await page.keyboard.press('Enter');
    await until(async () => (await noteNames(page)).includes('Zeta Plan'), 'renamed row');
    assert.equal(existsSync(path.join(home.vault, 'Work', 'Zeta Plan.md')), true);
    assert.equal(existsSync(path.join(home.vault, 'Work', 'Untitled.md')), false);
    await page.click('#notes-filter-btn');
    await page.fill('#notes-filter-input', 'zeta');
    assert.deepEqual(await noteNames(page), ['Zeta Plan']);
    await page.keyboard.press('Escape');
  });

  it('refuses a 300-byte name with its error and keeps the new note\'s rename open', async () => {
    await page.click('#add-page-btn');
    const field = page.locator('#pages-list .inline-rename');
    await field.waitFor();
    const long = 'é'.repeat(150); // 300 bytes in UTF-8
    await page.keyboard.type(long);
    await page.keyboard.press('Enter');
    await until(async () => /File name too long/.test(await page.textContent('#status-left')), 'the error shown');
    assert.match(await page.textContent('#status-left'), /^Could not rename the note: File name too long \(os error 36\)$/);
    assert.ok(app.logs.some((l) => l.includes('Rename error:')), app.logs.join('\n'));
    await until(async () => (await field.inputValue().catch(() => null)) === long, 'the field back with the name');
    await page.keyboard.type('Short name');
    await page.keyboard.press('Enter');
    await until(async () => (await noteNames(page)).includes('Short name'), 'renamed');
    assert.equal(existsSync(path.join(home.vault, 'Work', 'Untitled.md')), false);
    assert.equal(existsSync(path.join(home.vault, 'Work', 'Short name.md')), true);
  });

  it('renames, copies and deletes a note from its menu', async () => {
    const items = await contextMenu(noteRow(page, 'beta'));
    assert.deepEqual(items.map((i) => i.label), ['Show in Files', 'Copy Note Content', 'Rename', 'Delete']);
    await menuItem(page, 'Copy Note Content').click();
    await until(async () => /Beta body/.test(await page.evaluate(() => navigator.clipboard.readText())), 'clipboard');

    await contextMenu(noteRow(page, 'beta'));
    await menuItem(page, 'Rename').click();
    const field = page.locator('#pages-list .inline-rename');
    await field.waitFor();
    assert.equal(await field.inputValue(), 'beta');
    // Escape puts the old name back and changes nothing.
    await page.keyboard.type('gamma');
    await page.keyboard.press('Escape');
    await until(async () => (await noteNames(page)).includes('beta'), 'row back');
    assert.equal(existsSync(path.join(home.vault, 'Work', 'beta.md')), true);

    await contextMenu(noteRow(page, 'beta'));
    await menuItem(page, 'Rename').click();
    await field.waitFor();
    await page.keyboard.type('Gamma');
    await page.keyboard.press('Enter');
    await until(async () => (await noteNames(page)).includes('Gamma'), 'renamed');
    assert.equal(existsSync(path.join(home.vault, 'Work', 'Gamma.md')), true);
    assert.match(await page.textContent('#editor'), /Beta body/);

    await contextMenu(noteRow(page, 'Gamma'));
    await menuItem(page, 'Delete').click();
    await until(async () => !(await noteNames(page)).includes('Gamma'), 'deleted');
    assert.equal(existsSync(path.join(home.vault, 'Work', 'Gamma.md')), false);
  });

  it('moves a note dropped on another section, and ignores drops on the current one', async () => {
    await noteRow(page, 'Meeting').dragTo(sectionRow(page, 'Work Stuff'));
    assert.equal(existsSync(path.join(home.vault, 'Work', 'Meeting.md')), true);
    await noteRow(page, 'Meeting').dragTo(sectionRow(page, 'Personal'));
    await until(async () => !(await noteNames(page)).includes('Meeting'), 'moved away');
    assert.equal(existsSync(path.join(home.vault, 'Personal', 'Meeting.md')), true);
    assert.equal(existsSync(path.join(home.vault, 'Work', 'Meeting.md')), false);
    // A text that is not a note of the list moves nothing.
    const outside = path.join(home.root, 'outside.md');
    await writeFile(outside, 'outside');
    await page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData('text/plain', text);
      const row = [...document.querySelectorAll('#sections-list > .section-item')].find((r) => r.textContent === 'Personal');
      row.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, outside);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(existsSync(outside), true);
    assert.equal(existsSync(path.join(home.vault, 'Personal', 'outside.md')), false);
  });

  it('reorders sections by holding and dragging, and swallows only the click that ends it', async () => {
    const order = async () => JSON.parse(await readFile(path.join(home.vault, '.quillery'), 'utf8')).sectionOrder;
    const box = async (text) => sectionRow(page, text).boundingBox();
    const work = await box('Work Stuff');
    const personal = await box('Personal');

    // Moving 6 px before the hold time cancels.
    await page.mouse.move(work.x + 20, work.y + work.height / 2);
    await page.mouse.down();
    await page.mouse.move(work.x + 20, work.y + work.height / 2 + 6);
    await page.mouse.up();
    assert.equal(await page.$$eval('#sections-list > .drag-pending, #sections-list > .dragging', (e) => e.length), 0);

    // Dropped directly below its own place: nothing is stored.
    const before = await readFile(path.join(home.vault, '.quillery'), 'utf8');
    const weeks = await box('1-weeks');
    await page.mouse.move(work.x + 20, work.y + work.height / 2);
    await page.mouse.down();
    await page.waitForSelector('#sections-list > .dragging'); // the hold time has passed
    await page.mouse.move(work.x + 20, weeks.y + 2, { steps: 4 });
    await page.mouse.up();
    assert.equal(await readFile(path.join(home.vault, '.quillery'), 'utf8'), before);

    // Two places down lands one place down: on the line above Personal's row's middle.
    await page.mouse.move(work.x + 20, work.y + work.height / 2);
    await page.mouse.down();
    await page.waitForSelector('#sections-list > .dragging'); // the hold time has passed
    await page.mouse.move(work.x + 20, personal.y + 2, { steps: 4 });
    assert.equal(await page.$$eval('#sections-list > .drop-indicator', (e) => e.length), 1);
    await page.mouse.up();
    await until(async () => (await order())[1] === 'Work', 'saved order');
    assert.deepEqual(await order(), ['1-weeks', 'Work', 'Personal', 'rolodex', '1-Todo']);
    // The file is in place (and its folder synced) a little before the page has the answer.
    await until(async () => (await sectionNames(page))[1] === 'Work Stuff', 'list redrawn');
    assert.deepEqual(await sectionNames(page), ['1-weeks', 'Work Stuff', 'Personal', 'rolodex', '1-Todo']);
    assert.equal(await page.$$eval('#sections-list > .drop-indicator', (e) => e.length), 0);

    // A drag that ends where it began stores nothing, and its click does not select; the next one does.
    const middle = personal.y + personal.height / 2;
    const saved = await readFile(path.join(home.vault, '.quillery'), 'utf8');
    await page.mouse.move(personal.x + 20, middle);
    await page.mouse.down();
    await page.waitForSelector('#sections-list > .dragging'); // the hold time has passed
    // The click that ends the drag comes with the mouse-up, and a click selects at once.
    await page.mouse.up();
    assert.equal(await activeSection(page), 'Work Stuff');
    assert.equal(await readFile(path.join(home.vault, '.quillery'), 'utf8'), saved);
    await page.mouse.click(personal.x + 20, middle);
    await until(async () => (await activeSection(page)) === 'Personal', 'click after drag');
  });

  it('adds a section, retitles it and colours it without renaming its folder', async () => {
    await page.click('#add-section-btn');
    const field = page.locator('#sections-list .inline-rename');
    await field.waitFor();
    assert.equal(await field.inputValue(), 'Untitled');
    assert.equal(existsSync(path.join(home.vault, 'Untitled')), true);
    await page.keyboard.type('Projects');
    await page.keyboard.press('Enter');
    await until(async () => (await sectionNames(page)).includes('Projects'), 'retitled');
    assert.match(await readFile(path.join(home.vault, 'Untitled', '.section.md'), 'utf8'), /title: "?Projects/);
    assert.equal(await activeSection(page), 'Projects');
    assert.deepEqual(await noteNames(page), []);

    // The next ones take the first free name, each offered for its title at once.
    for (const name of ['Untitled 2', 'Untitled 3']) {
      await page.click('#add-section-btn');
      await until(async () => (await field.inputValue().catch(() => null)) === name, `field of ${name}`);
      assert.equal(existsSync(path.join(home.vault, name)), true);
      await page.keyboard.press('Escape');
      await until(async () => (await sectionNames(page)).includes(name), `${name} listed`);
    }
    assert.equal((await sectionNames(page)).filter((n) => n === 'Projects').length, 1);
    assert.ok(!app.logs.some((l) => l.includes('Create section error:')), app.logs.join('\n'));

    await contextMenu(sectionRow(page, 'Projects'));
    await menuItem(page, 'Set Color').click();
    await page.waitForSelector('.color-picker');
    assert.equal(await page.$$eval('.color-picker .color-swatch', (e) => e.length), 8);
    await page.click('.color-picker .color-swatch[data-color="#4a9f4a"]');
    await until(async () => (await sectionRow(page, 'Projects').getAttribute('data-color')) === '#4a9f4a', 'coloured');
    assert.match(await readFile(path.join(home.vault, 'Untitled', '.section.md'), 'utf8'), /color: ['"]?#4a9f4a/);

    await contextMenu(sectionRow(page, 'Projects'));
    await menuItem(page, 'Set Color').click();
    await page.click('.color-picker .color-clear-btn');
    await until(async () => (await sectionRow(page, 'Projects').getAttribute('data-color')) === null, 'colour cleared');
    assert.match(await readFile(path.join(home.vault, 'Untitled', '.section.md'), 'utf8'), /title: "?Projects/);
  });

  it('deletes a section and selects the first one', async () => {
    await contextMenu(sectionRow(page, 'Projects'));
    await menuItem(page, 'Delete').click();
    await until(async () => !(await sectionNames(page)).includes('Projects'), 'deleted');
    assert.equal(existsSync(path.join(home.vault, 'Untitled')), false);
    await until(async () => (await activeSection(page)) === '1-weeks', 'first section selected');
    assert.ok(!app.logs.some((l) => l.startsWith('pageerror')), app.logs.join('\n'));
  });
});

describe('deleting the last section', () => {
  let app;
  let home;

  before(async () => {
    ({ app, home } = await openBrain({ 'Solo/Only.md': note('only body') }, ['Solo'], 'Solo/Only.md'));
    await until(async () => (await noteNames(app.page)).includes('Only'), 'the only note');
  });

  after(async () => {
    await app?.close();
  });

  it('leaves no section current and no note open', async () => {
    const { page } = app;
    await until(async () => /only body/.test(await page.textContent('#editor')), 'note open');
    await contextMenu(sectionRow(page, 'Solo'));
    await menuItem(page, 'Delete').click();
    await until(async () => (await sectionNames(page)).length === 0, 'no sections');
    assert.equal(existsSync(path.join(home.vault, 'Solo')), false);
    assert.deepEqual(await noteNames(page), []);
    await until(async () => !/only body/.test(await page.textContent('#editor')), 'editor emptied');
    // "+ Add note" has no section to add to.
    await page.click('#add-page-btn');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(existsSync(path.join(home.vault, 'Solo')), false);
    assert.ok(!app.logs.some((l) => l.startsWith('pageerror') || l.includes('Create note error:')), app.logs.join('\n'));
  });
});
