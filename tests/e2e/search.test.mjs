// The search box, in Chromium against a real brain and the index built from it at start.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openBrains } from './brains.mjs';
import { until } from './helpers.mjs';

const FILES = {
  'Work/Alpha.md': 'alpha notes\n',
  'Work/Meeting.md': 'Meeting agenda\n\nThe quarterly budget review is due.\n',
  'Work/Plan.md': '# Plan\n\nbudget budget\n\nmore budget here\n',
  'Personal/Groceries.md': 'Buy milk. Review it later, quarterly maybe.\n',
  'Personal/Patterns.md': 'Use a.b and [x] patterns, not axb.\n',
  'Personal/说明.md': '如何打开文件和目录\n',
  'Personal/목록.md': '모든 파일 목록\n',
  'Personal/Party.md': 'Tonight 🎉 at eight\n',
  // Names that hold "tar" in list order before the one named so.
  'Archive/Guitar.md': 'strings\n',
  'Archive/Startup.md': 'first steps\n',
  'Archive/Tarot cards.md': 'a deck\n',
  'Personal/tar.md': 'archive tool\n',
  // The back end counts this file's lines from its front matter on; blocks come after the hit.
  'Archive/Zoo.md': `---\ncreated: 2024-01-01T00:00:00\ntags:\n  - a\n  - b\n---\n\nZoo opening words\n\nThe okapi lives here.\n\n${Array.from({ length: 10 }, (_, i) => `Filler ${i}`).join('\n\n')}\n`,
  ...Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`Archive/Note ${String(i).padStart(2, '0')}.md`, `archived ${i}\n`])),
};

// The brain's files and settings exist before the host starts, so its start-up indexes them.
async function openBrain() {
  const app = await openBrains({
    brains: [{ id: 'brain', name: 'Brain', notes: { ...FILES, '.quillery': JSON.stringify({ sectionOrder: ['Work', 'Personal', 'Archive'] }) } }],
  });
  return { app, home: { root: app.home.root, vault: app.home.folder('brain') } };
}

// The results list as lines: group headers as "# Name", rows as their text.
const resultLines = (page) =>
  page.$$eval('#search-results-list > *', (els) =>
    els.map((e) => (e.classList.contains('results-group-header') ? `# ${e.textContent}` : e.textContent)),
  );

describe('search box', () => {
  let app;
  let home;
  let page;
  const searches = [];

  before(async () => {
    ({ app, home } = await openBrain());
    page = app.page;
    page.on('request', (req) => {
      const body = req.postData();
      if (body && body.includes('"search_notes"')) searches.push({ query: JSON.parse(body).args.query });
    });
    await until(() => page.$('#pages-list > .active'), 'the first note');
  });

  after(async () => {
    await app?.close();
  });

  async function typeQuery(text) {
    await page.fill('#search-input', '');
    await page.click('#search-input');
    await page.keyboard.type(text);
  }

  it('offers the recent files when empty', async () => {
    await page.click('#search-input');
    assert.equal(await page.$eval('#search-container', (e) => e.classList.contains('active')), true);
    assert.equal(await page.isVisible('#recent-files-section'), true);
    assert.equal(await page.isVisible('#recent-searches-section'), false);
    assert.equal(await page.isVisible('#search-results-section'), false);
    assert.deepEqual(
      await page.$$eval('#recent-files-list > *', (els) => els.map((e) => [e.querySelector('.result-section').textContent, e.querySelector('.result-filename').textContent])),
      [['Work', 'Alpha']],
    );
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#search-container', (e) => e.classList.contains('active')), false);
  });

  it('matches note names at once below three characters, and searches content from three on', async () => {
    searches.length = 0;
    // The page's calls in the order it makes them, and its timers under the test's control.
    const calls = [];
    const record = (req) => {
      const body = req.postData();
      if (body && req.url().endsWith('/ipc')) calls.push(JSON.parse(body).cmd);
    };
    page.on('request', record);
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    try {
      await typeQuery('no');
      const lines = await resultLines(page);
      assert.equal(lines[0], '# Files');
      assert.equal(lines.length, 11); // at most 10 file matches
      assert.ok(lines.slice(1).every((l) => l.startsWith('Archive')), lines.join('|'));
      await page.clock.runFor(1000);

      await page.keyboard.type('t');
      await page.clock.runFor(149);
      // A call of our own marks that moment among the page's calls.
      await page.evaluate(() => window.__QUILLERY__.invoke('get_app_version'));
      await page.clock.runFor(1);
      await until(() => searches.length > 0, 'a content search');
    } finally {
      page.off('request', record);
      await page.clock.resume();
    }
    assert.deepEqual(searches.map((s) => s.query), ['not']);
    assert.deepEqual(calls.filter((c) => c === 'get_app_version' || c === 'search_notes'), ['get_app_version', 'search_notes']);

    // Subsequence matching on names: mtg finds Meeting.
    await typeQuery('mtg');
    await until(async () => (await resultLines(page)).some((l) => l.includes('Meeting')), 'Meeting');
    assert.deepEqual((await resultLines(page)).slice(0, 2), ['# Files', 'WorkMeeting']);
    await page.keyboard.press('Escape');
  });

  it('lists content hits with highlighted snippets, leaving out file matches and the open note', async () => {
    await page.click('#pages-list > [data-path$="Plan.md"]');
    await until(async () => /more budget here/.test(await page.textContent('#editor')), 'Plan open');
    await typeQuery('budget');
    await until(async () => (await resultLines(page)).includes('# In Content'), 'content hits');
    const lines = await resultLines(page);
    assert.deepEqual(lines.slice(0, 4), ['# In This Note', 'line 2budget budget', 'line 2budget budget', 'line 3more budget here']);
    const content = lines.slice(lines.indexOf('# In Content') + 1);
    assert.equal(content.length, 1, lines.join('|'));
    assert.match(content[0], /Meeting/);
    assert.match(content[0], /The quarterly budget review is due\./);
    assert.ok(!lines.some((l) => l.includes('Plan') && !l.startsWith('line')), 'the open note is not a content hit');
    assert.deepEqual(
      await page.$$eval('#search-results-list .search-result .result-snippet mark', (els) => els.map((e) => e.textContent)),
      ['budget'],
    );
  });

  it('highlights pattern characters literally', async () => {
    await typeQuery('a.b');
    await until(async () => (await page.$$('#search-results-list mark')).length > 0, 'highlights');
    const marks = await page.$$eval('#search-results-list .search-result mark', (els) => els.map((e) => e.textContent));
    assert.ok(marks.length >= 1 && marks.every((m) => m === 'a.b'), JSON.stringify(marks));
    await typeQuery('[x]');
    await until(async () => (await resultLines(page)).some((l) => l.includes('[x]')), 'bracket hit');
    assert.deepEqual(await page.$$eval('#search-results-list .search-result mark', (els) => els.map((e) => e.textContent)), ['[x]']);
  });

  it('lists hits of several words and of phrases under In Content, with the first word found', async () => {
    await typeQuery('review quarterly');
    const groceries = 'PersonalGroceriesBuy milk. Review it later, quarterly maybe.';
    await until(async () => (await resultLines(page)).includes(groceries), 'Groceries');
    let lines = await resultLines(page);
    assert.ok(!lines.includes('# Files'), lines.join('|'));
    assert.ok(lines.includes('WorkMeetingThe quarterly budget review is due.'), lines.join('|'));
    assert.deepEqual(
      (await page.$$eval('#search-results-list .search-result .result-snippet mark', (els) => els.map((e) => e.textContent))).sort(),
      ['Review', 'quarterly', 'quarterly', 'review'],
    );
    await typeQuery('"budget review"');
    await until(async () => (await resultLines(page)).includes('# In Content'), 'phrase hit');
    lines = await resultLines(page);
    assert.deepEqual(lines, ['# In Content', 'WorkMeetingThe quarterly budget review is due.']);
    await page.keyboard.press('Escape');
  });

  it('searches two-character Chinese and Korean words, and an emoji alone', async () => {
    for (const [word, line] of [
      ['文件', 'Personal说明如何打开文件和目录'],
      ['目录', 'Personal说明如何打开文件和目录'],
      ['파일', 'Personal목록모든 파일 목록'],
      ['🎉', 'PersonalPartyTonight 🎉 at eight'],
    ]) {
      await typeQuery(word);
      await until(async () => (await resultLines(page)).includes(line), `${word} found`);
      assert.deepEqual(await page.$$eval('#search-results-list .result-snippet mark', (els) => els.map((e) => e.textContent)), [word]);
    }
    await page.keyboard.press('Escape');
  });

  it('ranks the note named as typed first, then names that start with it', async () => {
    await typeQuery('tar');
    // Drawn with the content hits of the whole text, once they are there.
    await until(() => searches.some((s) => s.query === 'tar'), 'searched');
    const want = ['# Files', 'Personaltar', 'ArchiveTarot cards', 'ArchiveGuitar'];
    await until(async () => (await resultLines(page)).slice(0, 4).join('|') === want.join('|'), `the order ${want.join('|')}`);
    await page.keyboard.press('Escape');
  });

  it('closes the drop-down when Tab takes the focus away', async () => {
    await typeQuery('budget');
    await until(async () => (await resultLines(page)).length > 0, 'results');
    await page.keyboard.press('Tab');
    await until(async () => !(await page.$eval('#search-container', (e) => e.classList.contains('active'))), 'closed');
    assert.equal(await page.evaluate(() => document.getElementById('search-container').contains(document.activeElement)), false);
  });

  it('keeps the selected result in view, stepping down and as new results come', async () => {
    const selectedInView = () =>
      page.$eval('#search-results', (box) => {
        const row = box.querySelector('#search-results-list .selected');
        const r = row.getBoundingClientRect();
        const b = box.getBoundingClientRect();
        return { scrolls: box.scrollHeight > box.clientHeight, inView: r.top >= b.top && r.bottom <= b.bottom + 1 };
      });
    await typeQuery('archived');
    await until(async () => (await page.$$('#search-results-list .content-result')).length === 12, 'twelve hits');
    for (let i = 0; i < 11; i++) await page.keyboard.press('ArrowDown');
    assert.deepEqual(await selectedInView(), { scrolls: true, inView: true });
    assert.equal(await page.$eval('#search-results-list .selected', (e) => e.dataset.index), '11');
    // More text: the list is drawn again with its first row selected, which is shown.
    await page.keyboard.type(' 1');
    await until(async () => searches.some((s) => s.query === 'archived 1'), 'searched again');
    await until(async () => (await page.$eval('#search-results-list .selected', (e) => e.dataset.index)) === '0', 'first selected');
    assert.deepEqual(await selectedInView(), { scrolls: true, inView: true });
    await page.keyboard.press('Escape');
  });

  it('shows no results for a text found nowhere', async () => {
    await typeQuery('zzqqxx');
    await until(async () => searches.some((s) => s.query === 'zzqqxx'), 'search sent');
    await until(async () => (await resultLines(page)).join() === 'No results found', 'no results');
  });

  it('opens a chosen content hit at its line and remembers the search', async () => {
    await typeQuery('quarterly budget');
    await until(async () => (await resultLines(page)).some((l) => l.includes('Meeting')), 'Meeting hit');
    await page.click('#search-results-list .content-result');
    await until(async () => /Meeting agenda/.test(await page.textContent('#editor')), 'Meeting open');
    assert.equal(await page.$eval('#search-container', (e) => e.classList.contains('active')), false);
    assert.equal(await page.inputValue('#search-input'), '');
    assert.equal(await page.evaluate(() => window.getSelection().toString()), 'quarterly budget');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quillery_recent_searches')));
    assert.equal(stored[0], 'quarterly budget');
    assert.equal(await page.$eval('#sections-list > .active', (e) => e.textContent), 'Work');
  });

  it('steps into find-in-note from an in-note match and Escape ends it', async () => {
    await page.click('#pages-list > [data-path$="Plan.md"]');
    await until(async () => /more budget here/.test(await page.textContent('#editor')), 'Plan open');
    await typeQuery('budget');
    await until(async () => (await page.$$('#search-results-list .in-note-match')).length === 3, 'in-note matches');
    await page.click('#search-results-list .in-note-match >> nth=0');
    assert.equal(await page.inputValue('#search-input'), 'budget');
    await until(async () => (await page.textContent('#find-info')) === '1/3 matches · Ctrl+G next', 'find info');
    assert.equal(await page.$eval('#search-container', (e) => e.classList.contains('active')), false);
    await page.keyboard.press('Escape');
    await until(async () => (await page.textContent('#find-info')) === '', 'find cleared');
    assert.equal(await page.inputValue('#search-input'), '');

    // Back in the box, the kept text shows its own results, not the recent files.
    await typeQuery('budget');
    await until(async () => (await page.$$('#search-results-list .in-note-match')).length === 3, 'in-note matches');
    await page.click('#search-results-list .in-note-match >> nth=1');
    await until(async () => (await page.textContent('#find-info')) === '2/3 matches · Ctrl+G next', 'second match');
    await page.click('#search-input');
    await until(async () => (await resultLines(page)).includes('# In Content'), 'results again');
    const lines = await resultLines(page);
    assert.ok(!lines.some((l) => l.includes('Alpha')), lines.join('|'));
    await page.keyboard.press('Escape');
  });

  it('keeps recent searches of three or more characters, five at most, and drops vanished files', async () => {
    await page.evaluate(
      ({ vault }) => {
        localStorage.setItem('quillery_recent_searches', JSON.stringify(['one', 'two', 'three', 'four', 'five']));
        localStorage.setItem('quillery_recent_files', JSON.stringify([`${vault}/Gone/x.md`, `${vault}/Personal/Groceries.md`]));
      },
      { vault: home.vault },
    );
    // The all-notes list comes late in the start-up; recent files are shown through it.
    const allNotes = page.waitForResponse((res) => (res.request().postData() ?? '').includes('"list_all_notes"'));
    await page.reload({ waitUntil: 'domcontentloaded' });
    await allNotes;
    await until(() => page.$('#pages-list > .active'), 'the first note');
    await page.click('#search-input');
    const files = await page.$$eval('#recent-files-list > *', (els) => els.map((e) => e.querySelector('.result-filename').textContent));
    // The note opened at start comes first; the vanished file is not shown.
    assert.equal(files.length, 2, files.join('|'));
    assert.equal(files[1], 'Groceries');
    // A recent search fills the box and searches it; choosing a result stores it first.
    await page.click('#recent-searches-list .recent-search-item >> text=three');
    assert.equal(await page.inputValue('#search-input'), 'three');
    await page.fill('#search-input', 'ab');
    await until(async () => (await resultLines(page)).length > 0, 'results');
    await page.keyboard.press('Enter');
    await page.fill('#search-input', '');
    await typeQuery('milk');
    await until(async () => (await resultLines(page)).some((l) => l.includes('Groceries')), 'milk');
    await page.keyboard.press('Enter');
    await until(async () => /Buy milk/.test(await page.textContent('#editor')), 'Groceries open');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quillery_recent_searches')));
    assert.deepEqual(stored, ['milk', 'one', 'two', 'three', 'four']);
  });

  it('lets the sort menu of a section reached from a result store that section\'s mode', async () => {
    // The last result opened Groceries in Personal, coming from Work.
    assert.equal(await page.$eval('#sections-list > .active', (e) => e.textContent), 'Personal');
    const personal = path.join(home.vault, 'Personal');
    await app.host.call('set_sort_preference', { sectionPath: personal, sort: 'created-asc' });
    await page.click('#sort-btn');
    await until(async () => (await page.$eval('#sort-menu .sort-option.active', (e) => e.dataset.sort).catch(() => null)) === 'created', 'Personal mode shown');
    await page.click('#sort-menu .sort-option[data-sort="modified"]');
    await until(async () => (await app.host.call('get_sort_preference', { sectionPath: personal })) === 'modified-desc', 'stored');
    assert.equal(await app.host.call('get_sort_preference', { sectionPath: path.join(home.vault, 'Work') }), 'alpha-asc');
    assert.ok(!app.logs.some((l) => l.startsWith('pageerror')), app.logs.join('\n'));
  });

  it('opens a hit in a note with front matter at the matched text and selects it', async () => {
    await typeQuery('okapi');
    await until(async () => (await resultLines(page)).some((l) => l.includes('Zoo')), 'Zoo hit');
    await page.click('#search-results-list .content-result');
    await until(async () => /Zoo opening words/.test(await page.textContent('#editor')), 'Zoo open');
    await until(async () => (await page.evaluate(() => window.getSelection().toString())) === 'okapi', 'okapi selected');
    assert.equal(await page.$$eval('#editor .find-highlight-active', (els) => els.map((e) => e.textContent).join()), 'okapi');
  });
});

describe('a chosen hit far down both lists', () => {
  it('scrolls the sections list and the notes list to the note', async () => {
    const two = (i) => String(i).padStart(2, '0');
    const notes = {};
    for (let i = 0; i < 30; i++) notes[`Section ${two(i)}/Note.md`] = `text ${i}\n`;
    for (let i = 0; i < 40; i++) notes[`Section 29/Entry ${two(i)}.md`] = `entry ${i}\n`;
    notes['Section 29/Entry 38.md'] = 'the wandering albatross\n';
    const app = await openBrains({ brains: [{ id: 'long', name: 'Long', notes }] });
    try {
      const { page } = app;
      await page.setViewportSize({ width: 1000, height: 500 });
      await until(() => page.$('#pages-list > .active'), 'the first note');
      await page.click('#search-input');
      await page.keyboard.type('albatross');
      await until(() => page.$('#search-results-list .content-result'), 'the hit');
      await page.click('#search-results-list .content-result');
      await until(async () => /wandering albatross/.test(await page.textContent('#editor')), 'the note open');
      // Each active row lies inside the visible part of a list that scrolls.
      const shown = (list) =>
        page.$eval(`${list} > .active`, (row) => {
          let box = row.parentElement;
          while (box && !/(auto|scroll)/.test(getComputedStyle(box).overflowY)) box = box.parentElement;
          const r = row.getBoundingClientRect();
          const b = box.getBoundingClientRect();
          return { scrolls: box.scrollHeight > box.clientHeight, inView: r.top >= b.top && r.bottom <= b.bottom, text: row.textContent };
        });
      assert.deepEqual(await shown('#sections-list'), { scrolls: true, inView: true, text: 'Section 29' });
      assert.deepEqual(await shown('#pages-list'), { scrolls: true, inView: true, text: 'Entry 38' });
    } finally {
      await app.close();
    }
  });
});
