// The open note under fire: for 40 s the user types with no pause longer than 300 ms while
// another program appends to the note, rewrites it sed -i style and renames it, every 50 to
// 500 ms. In Chromium through the test host on the real file system. At the end every key
// typed and every line the program wrote is in a file of the brain, and the typing reached a
// file every few seconds along the way.
import assert from 'node:assert/strict';
import { appendFile, readFile, readdir, rename, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { noteShown, openBrains } from './brains.mjs';

const RUN_MS = 40_000;
const SETTLE_MS = 20_000;
// The longest a word typed may stay out of every file.
const MOST_UNSAVED_MS = 6_000;

let app;

before(async () => {
  app = await openBrains({
    brains: [{ id: 'b', name: 'Brain', notes: { 'Notes/busy.md': '---\ncreated: 2024-01-02T03:04:05\n---\nTyped:\n\nWritten by the program:\n' } }],
  });
  await noteShown(app.page, 'busy');
});

after(async () => {
  if (app) await app.close();
});

const random = (low, high) => low + Math.floor(Math.random() * (high - low));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every file of the folder (and its sub-folders), read as text.
async function brainText(folder) {
  const out = [];
  for (const entry of await readdir(folder, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile() || !entry.name.endsWith('.md')) continue;
    out.push(await readFile(path.join(entry.parentPath ?? entry.path, entry.name), 'utf8').catch(() => ''));
  }
  return out;
}

it('keeps every key and every outside line, and saves while the typing goes on', async () => {
  const folder = path.join(app.home.folder('b'), 'Notes');
  let current = path.join(folder, 'busy.md');
  const written = [];
  const dialogs = [];
  app.page.on('request', (req) => {
    const body = req.postData() ?? '';
    if (!body.includes('"plugin:dialog|')) return;
    dialogs.push(JSON.parse(body).args.message);
    // A box would hold everything up: its default answer keeps both texts.
    app.host.control({ action: 'dialog', answer: true }).catch(() => {});
  });

  const end = Date.now() + RUN_MS;
  let stopped = false;

  // The other program: appends a line, rewrites the last line in a new file renamed over the
  // note, or renames the note.
  const program = (async () => {
    let n = 0;
    let renames = 0;
    while (!stopped) {
      await sleep(random(50, 500));
      if (stopped) break;
      const what = random(0, 3);
      try {
        if (what === 0 || written.length === 0) {
          const line = `program line ${n++}`;
          await appendFile(current, `${line}\n`);
          written.push(line);
        } else if (what === 1) {
          const text = await readFile(current, 'utf8');
          const last = written[written.length - 1];
          const temp = path.join(folder, `.sed${n}`);
          await writeFile(temp, text.replace(`${last}\n`, `${last} (edited)\n`));
          await rename(temp, current);
        } else {
          const to = path.join(folder, `busy ${++renames}.md`);
          await rename(current, to);
          current = to;
        }
      } catch (err) {
        // The note is being replaced by the page's own save at that instant: try again.
        if (err.code !== 'ENOENT') throw err;
      }
    }
  })();

  // Progress: the highest word of the typing found in a file, sampled while it goes on.
  const typed = [];
  const typedAt = [];
  const reached = [];
  const sampler = (async () => {
    let best = -1;
    while (!stopped) {
      await sleep(250);
      const texts = await brainText(folder);
      while (best + 1 < typed.length && texts.some((t) => t.includes(` ${typed[best + 1]} `) || t.includes(` ${typed[best + 1]}\n`))) best++;
      reached.push({ at: Date.now(), best });
    }
  })();

  await app.page.click('#editor .ProseMirror p');
  await app.page.keyboard.press('End');
  for (let i = 0; Date.now() < end; i++) {
    const word = `k${i}`;
    typed.push(word);
    await app.page.keyboard.type(` ${word}`, { delay: random(20, 120) });
    typedAt.push(Date.now());
  }
  const typingEnded = Date.now();
  stopped = true;
  await Promise.all([program, sampler]);

  // Once all is quiet, every word typed (in order) and every line written is in a file.
  const want = ` ${typed.join(' ')}`;
  const settleEnd = Date.now() + SETTLE_MS;
  let texts = [];
  while (Date.now() < settleEnd) {
    texts = await brainText(folder);
    if (texts.some((t) => t.includes(want)) && written.every((line) => texts.some((t) => t.includes(line)))) break;
    await sleep(250);
  }
  const names = (await readdir(folder)).join(', ');
  assert.ok(texts.some((t) => t.includes(want)), `the typing is not whole in any file (${names})`);
  for (const line of written) assert.ok(texts.some((t) => t.includes(line)), `"${line}" is in no file (${names})`);
  // A rename is followed with no question. Rarely, a rename lands inside the very instant a
  // save puts its file in place, and the note is not found again: then the one box there is asks
  // to save it again (its default, taken here), and nothing is lost either way.
  assert.ok(dialogs.every((d) => / was deleted or renamed outside the app\./.test(d)), dialogs.join('\n'));
  assert.ok(dialogs.length <= 1, `${dialogs.length} boxes came up`);

  // Along the way: the longest a word typed was in no file (a machine so loaded that the
  // typing itself stalls does not count against the saves).
  let longest = 0;
  for (let i = 0; i < typed.length; i++) {
    const seen = reached.find((sample) => sample.best >= i);
    if (seen) longest = Math.max(longest, seen.at - typedAt[i]);
    else longest = Math.max(longest, typingEnded - typedAt[i]);
  }
  console.log(`${typed.length} words, ${written.length} outside lines; the typing was out of every file for at most ${longest} ms`);
  assert.ok(longest <= MOST_UNSAVED_MS, `the typing reached no file for ${longest} ms`);
});
