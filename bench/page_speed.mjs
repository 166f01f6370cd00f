#!/usr/bin/env node
// What a user waits for in the page, in Chromium over the test host, each figure beside its
// floor measured in the same run:
//   a key in a 5 MB note of paragraphs, and in a 5 MB note of one paragraph, until painted,
//     beside the same key in a small note;
//   keys typed 0.25 s apart in the one-paragraph note: the last one until painted, and until
//     the file holds it, beside the page's save delay;
//   opening each 5 MB note (click to its text shown), beside the Markdown reader's own time
//     on its body (the page's reader, run here in node), and that reader at 0.5, 1, 2 and 5 MB;
//   clicking a section of 5,000 notes until its list is painted, beside `list_notes` of it
//     answered in the page.
//
//   node bench/page_speed.mjs [--host BIN] [--before BIN] [--runs N]
//
// With --before, an earlier build's test host is measured too, after this one, on a copy of
// the same brain. Each figure is printed as soon as it is measured.
import { mkdtemp, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const opt = (name, fallback) => {
  const at = argv.indexOf(name);
  return at >= 0 ? argv[at + 1] : fallback;
};
const HOST = path.resolve(opt('--host', path.join(HERE, '..', 'build', 'quillery-test-host')));
const BEFORE = opt('--before', null);
const RUNS = Number(opt('--runs', 5));
// helpers.mjs takes the test host's path from the environment when it is loaded: one copy per build.
const helpersFor = (bin) => {
  process.env.QUILLERY_TEST_HOST = bin;
  return import(`${pathToFileURL(path.join(HERE, '..', 'tests', 'e2e', 'helpers.mjs')).href}?${encodeURIComponent(bin)}`);
};

const SAVE_DELAY_MS = 500;
const FILE_WAIT_MS = 300_000;
const BIG = 5 * 1024 * 1024;
const MANY = 5000;

const words = 'the quick brown fox jumps over a lazy dog while notes grow longer every day'.split(' ');
function prose(n, seed) {
  let out = '';
  for (let i = 0; i < n; i++) out += (i ? ' ' : '') + words[(i * 7 + seed) % words.length];
  return out;
}
// Paragraphs of about 400 characters, some with emphasis and a link, separated by blank lines.
function paragraphsNote(size) {
  const parts = [];
  let total = 0;
  for (let i = 0; total < size; i++) {
    const p = `${prose(60, i)} *some* **marks** and [a link](https://example.org/${i}).`;
    parts.push(i % 20 === 0 ? `## Heading ${i}` : p);
    total += p.length + 2;
  }
  return `${parts.join('\n\n')}\n`;
}
// One paragraph: lines of about 100 characters with no blank line between them.
function oneParagraphNote(size) {
  const lines = [];
  let total = 0;
  for (let i = 0; total < size; i++) {
    const line = prose(18, i);
    lines.push(line);
    total += line.length + 1;
  }
  return `${lines.join('\n')}\n`;
}
const note = (body) => `---\ncreated: 2025-01-02T10:00:00\n---\n${body}`;

async function makeHome(brainFiles) {
  const root = await mkdtemp(path.join(os.tmpdir(), 'quillery-pagebench-'));
  const home = path.join(root, 'home');
  const data = path.join(root, 'data');
  const brain = path.join(home, 'Brain');
  await mkdir(path.join(data, 'quillery'), { recursive: true });
  for (const [rel, text] of brainFiles) {
    await mkdir(path.dirname(path.join(brain, rel)), { recursive: true });
    await writeFile(path.join(brain, rel), text);
  }
  await writeFile(path.join(brain, '.quillery'), JSON.stringify({ sectionOrder: ['Alone', 'Big', 'Many'] }));
  await writeFile(
    path.join(data, 'quillery', 'settings.json'),
    JSON.stringify({
      vaults: [{ id: 'bench', name: 'Brain', path: brain }],
      active_vault: 'bench',
      appearance: { theme: 'original' },
      editor: { font_size: 16, font_family: 'system', line_wrapping: true, tab_size: 2, cursor_style: 'native', cursor_blink: true },
      last_session: { section: 'Alone', note: path.join(brain, 'Alone', 'small.md'), cursor_pos: 0, scroll_top: 0 },
      onboarding_completed: true,
      engine_install_pending: false,
    }),
  );
  return { root, brain, env: { HOME: home, XDG_DATA_HOME: data, MNEMORA_HOME: path.join(root, 'mnemora'), XDG_CACHE_HOME: path.join(home, '.cache') } };
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const now = () => performance.now();
const painted = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));

async function openSession(home, { startHost, openPage }) {
  const host = await startHost({ env: home.env });
  const { browser, page, listens, logs } = await openPage(host);
  await listens('quit-requested');
  page.setDefaultTimeout(600_000);
  return { host, browser, page, logs, async close() { await browser.close().catch(() => {}); await host.stop(); } };
}

async function clickSection(page, name) {
  await page.locator('#sections-list > .section-item', { hasText: name }).click();
}

// Opens a note from the list of its section; the time from the click until its text is shown.
async function openNoteTimed(page, section, file, firstText) {
  // A section opens its last note once its list is read: a note clicked before that would be
  // replaced by it, so the click waits until the section shows its note.
  const current = await page.evaluate(() => document.querySelector('#sections-list > .section-item.active')?.textContent.trim());
  if (current !== section) {
    await clickSection(page, section);
    await page.waitForFunction((s) => document.querySelector('#pages-list > .active')?.dataset.path?.includes(`/${s}/`), section);
  }
  await page.waitForFunction((f) => [...document.querySelectorAll('#pages-list > *')].some((r) => r.dataset.path?.endsWith(f)), file);
  // Another note first, so the click below really opens this one.
  const row = page.locator(`#pages-list > [data-path$="/${file}"]`);
  const start = now();
  await row.click();
  // In the first text drawn: the whole text of a long first block would cost the wait itself.
  await page.waitForFunction(
    (t) => {
      const editor = document.querySelector('#editor .ProseMirror');
      return !!editor && (document.createTreeWalker(editor, NodeFilter.SHOW_TEXT).nextNode()?.data ?? '').includes(t);
    },
    firstText,
    { polling: 'raf' },
  );
  await painted(page);
  return now() - start;
}

async function caretIntoText(page) {
  // A note opened again replaces its blocks a moment after it shows: the box of the new ones.
  let box = null;
  while (!box) {
    await painted(page);
    box = await page.locator('#editor .ProseMirror > :first-child').boundingBox();
  }
  // Near the top left: a block of one long paragraph reaches far below the view.
  await page.mouse.click(box.x + Math.min(40, box.width / 2), box.y + Math.min(10, box.height / 2));
  await painted(page);
}

// One key at a time, each until painted; the median.
async function keyTimes(page, count) {
  const times = [];
  for (let i = 0; i < count; i++) {
    const start = now();
    await page.keyboard.press('x');
    await painted(page);
    times.push(now() - start);
  }
  return median(times);
}

// Keys on a fixed rhythm; the last until painted and until the file holds the typed text.
async function burst(page, file, text, gap) {
  const start = now();
  for (let i = 0; i < text.length; i++) {
    const due = start + i * gap;
    if (now() < due) await new Promise((r) => setTimeout(r, due - now()));
    await page.keyboard.type(text[i]);
  }
  const last = start + (text.length - 1) * gap;
  await painted(page);
  const shown = now() - last;
  // Typing that never reaches the file is told, not waited for without end.
  while (!(await readFile(file, 'utf8')).includes(text)) {
    if (now() - last > FILE_WAIT_MS) return { shown, saved: Infinity };
    await new Promise((r) => setTimeout(r, 20));
  }
  return { shown, saved: now() - last };
}

async function sectionTimes(page, brain) {
  const clicks = [];
  const lists = [];
  for (let i = 0; i < RUNS; i++) {
    await clickSection(page, 'Alone');
    await page.waitForFunction(() => document.querySelector('#pages-list > .note-item')?.dataset.path?.includes('/Alone/'));
    await painted(page);
    const start = now();
    await clickSection(page, 'Many');
    await page.waitForFunction(() => document.querySelector('#pages-list > .note-item')?.dataset.path?.includes('/Many/'), null, { polling: 'raf' });
    await painted(page);
    clicks.push(now() - start);
    lists.push(
      await page.evaluate(async (sectionPath) => {
        const t = performance.now();
        await window.__QUILLERY__.invoke('list_notes', { sectionPath });
        return performance.now() - t;
      }, path.join(brain, 'Many')),
    );
  }
  return { click: median(clicks), list: median(lists) };
}

async function readerTime(body) {
  const { parseMarkdown } = await import(pathToFileURL(path.join(HERE, '..', 'ui', 'src', 'editor', 'mdreader.js')).href);
  const times = [];
  for (let i = 0; i < 3; i++) {
    const start = now();
    parseMarkdown(body);
    times.push(now() - start);
  }
  return median(times);
}

const ms = (v) => `${v.toFixed(0)} ms`;
const row = (what, value, floorWhat, floor, goal) =>
  console.log(`  ${what.padEnd(46)} ${ms(value).padStart(9)}   ${floorWhat.padEnd(30)} ${ms(floor).padStart(9)}   ${(value / floor).toFixed(2)}x (goal ${goal})`);

async function measure(label, helpers, home, bodies, reader) {
  const s = await openSession(home, helpers);
  const { page } = s;
  console.log(`${label}:`);
  try {
    // The keys go in near the start of its first line: the text after them tells the note.
    await openNoteTimed(page, 'Alone', 'small.md', 'note with a few words');
    await caretIntoText(page);
    const small = await keyTimes(page, RUNS * 2);
    console.log(`  a key in a small note: ${ms(small)}`);
    row('open the 5 MB note of paragraphs', await openNoteTimed(page, 'Big', 'paras.md', bodies.parasFirst), 'its Markdown read (node)', reader.paras, '1.5x');
    await caretIntoText(page);
    row('key in the 5 MB note of paragraphs', await keyTimes(page, RUNS), 'the same key in a small note', small, '2x');
    row('open the 5 MB note of one paragraph', await openNoteTimed(page, 'Big', 'one.md', bodies.oneFirst), 'its Markdown read (node)', reader.one, '1.5x');
    await caretIntoText(page);
    row('key in the 5 MB note of one paragraph', await keyTimes(page, RUNS), 'the same key in a small note', small, '2x');
    const keys = await burst(page, path.join(home.brain, 'Big', 'one.md'), 'benchmark', 250);
    row('last of keys 0.25 s apart there, to painted', keys.shown, 'the same key in a small note', small, '2x');
    row('last of keys 0.25 s apart there, to the file', keys.saved, 'the save delay', SAVE_DELAY_MS, '2x');
    // Leaving a large note leaves nothing behind: the small note's keys again.
    await openNoteTimed(page, 'Alone', 'small.md', 'note with a few words');
    await caretIntoText(page);
    row('key in the small note after the large ones', await keyTimes(page, RUNS * 2), 'before the large ones', small, '1x');
    const section = await sectionTimes(page, home.brain);
    row('click a section of 5,000 notes, to painted', section.click, 'list_notes of it (in the page)', section.list, '2x');
  } catch (err) {
    console.log(`  stopped: ${err.message.split('\n')[0]}\n  the page said:\n    ${s.logs.slice(-15).join('\n    ')}`);
  } finally {
    await s.close();
  }
}

const paras = paragraphsNote(BIG);
const one = oneParagraphNote(BIG);
const files = [
  ['Alone/small.md', note('A small note with a few words.\n\nAnd a second paragraph.\n')],
  ['Big/paras.md', note(paras)],
  ['Big/one.md', note(one)],
];
for (let i = 0; i < MANY; i++) files.push([`Many/note ${String(i).padStart(5, '0')}.md`, note(`Note ${i}\n`)]);
const bodies = { parasFirst: 'Heading 0', oneFirst: one.slice(0, 20) };
const reader = { paras: await readerTime(paras), one: await readerTime(one) };

const builds = [['this build', HOST], ...(BEFORE ? [['before', path.resolve(BEFORE)]] : [])];
console.log(`machine: ${os.cpus().length} cores, load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} (shared with other developers)`);
console.log(`the Markdown reader alone: paragraphs ${ms(reader.paras)}, one paragraph ${ms(reader.one)}`);
// The reader's time grows with the note's size alone: the time per MB at each size.
for (const [what, make] of [['paragraphs', paragraphsNote], ['one paragraph', oneParagraphNote]]) {
  const sizes = [];
  for (const mb of [0.5, 1, 2, 5]) sizes.push(`${mb} MB ${ms(await readerTime(make(mb * 1024 * 1024)))}`);
  console.log(`  the reader on ${what}: ${sizes.join(', ')}`);
}
for (const [label, bin] of builds) {
  const home = await makeHome(files);
  try {
    await measure(label, await helpersFor(bin), home, bodies, reader);
  } finally {
    await rm(home.root, { recursive: true, force: true });
  }
}
console.log(`load after: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
