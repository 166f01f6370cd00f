// SIGKILL of the real back end (the test host) at random moments during a long run of saves of
// large notes, renames, moves, section settings and settings saves. After every kill the host
// starts again on the same folders, and the files must be whole: each note is its old text or
// its new one, never empty or cut; no temporary file is left in the brain once it has been
// listed; settings.json, config.yml and ".section.md" read back as their old or new contents.
import assert from 'node:assert/strict';
import { mkdtemp, mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { hostDirs, startHost } from '../e2e/helpers.mjs';

const OPERATIONS = Number(process.env.QUILLERY_KILL_OPERATIONS || 400);
const TIME_BUDGET_MS = 100_000; // stops early on a slow machine; every kill so far was checked
const SECTIONS = ['alpha', 'beta'];
const NOTES = 6;
const TEMPORARY = /^\..+\.tmp-[A-Za-z0-9]{6}$/;

// A seeded generator, so that a failing run can be repeated with QUILLERY_KILL_SEED.
const seed = Number(process.env.QUILLERY_KILL_SEED || Date.now() % 1_000_000);
let state = seed;
function random() {
  state = (state * 1_103_515_245 + 12_345) % 2_147_483_648;
  return state / 2_147_483_648;
}
const pick = (list) => list[Math.floor(random() * list.length)];

// The body of version `v` of note `id`: 1 to 2 MB, different all through from every other version.
function body(id, v) {
  const line = `note ${id} version ${v}: the quick brown fox jumps over the lazy dog\n`;
  const size = 1_000_000 + ((id * 7919 + v * 104_729) % 1_000_000);
  return line.repeat(Math.ceil(size / line.length)).slice(0, size);
}
const HEADER = '---\ncreated: 2024-01-01T00:00:00\nmodified: 2024-01-01T00:00:00\n---\n\n';

const clone = (value) => structuredClone(value);

// What the files should hold, as far as the answered commands tell.
function initialModel(brain) {
  const notes = {};
  for (let id = 0; id < NOTES; id++) notes[id] = { section: SECTIONS[id % 2], name: `n${id}`, v: 0 };
  return {
    brain,
    notes,
    sections: Object.fromEntries(SECTIONS.map((s) => [s, { title: null, color: null, sort: '' }])),
    settings: { theme: 'original', font_size: 16, cursor: null },
    active: 'one',
  };
}

const notePath = (m, id) => path.join(m.brain, m.notes[id].section, `${m.notes[id].name}.md`);

let counter = 0;
// One random command and the model it leads to when it takes effect.
function nextOperation(m) {
  const after = clone(m);
  const id = Math.floor(random() * NOTES);
  const n = after.notes[id];
  const section = pick(SECTIONS);
  const roll = random();
  counter++;
  if (roll < 0.45) {
    n.v = m.notes[id].v + 1;
    return { cmd: 'write_note', args: { path: notePath(m, id), content: body(id, n.v) }, after };
  }
  if (roll < 0.55) {
    n.name = `n${id}-${counter}`;
    return { cmd: 'rename_note', args: { oldPath: notePath(m, id), newName: n.name }, after };
  }
  if (roll < 0.65) {
    n.section = SECTIONS.find((s) => s !== m.notes[id].section);
    return { cmd: 'move_note', args: { path: notePath(m, id), newSectionPath: path.join(m.brain, n.section) }, after };
  }
  if (roll < 0.75) {
    Object.assign(after.sections[section], { title: `Title ${counter}`, color: `#${(counter % 4096).toString(16)}` });
    const { title, color } = after.sections[section];
    return { cmd: 'set_section_metadata', args: { sectionPath: path.join(m.brain, section), title, color }, after };
  }
  if (roll < 0.8) {
    after.sections[section].sort = pick(['modified-desc', 'created-asc', 'manual', 'name-desc']);
    const args = { sectionPath: path.join(m.brain, section), sort: after.sections[section].sort };
    return { cmd: 'set_sort_preference', args, after };
  }
  if (roll < 0.87) {
    after.settings.theme = `theme-${counter}`;
    return { cmd: 'set_theme', args: { theme: after.settings.theme }, after };
  }
  if (roll < 0.92) {
    after.settings.font_size = 10 + (counter % 20);
    return { cmd: 'set_editor_settings', args: { settings: { font_size: after.settings.font_size } }, after };
  }
  if (roll < 0.95) {
    after.settings.cursor = counter;
    const args = { section, note: notePath(m, id), cursorPos: counter, scrollTop: 0.5 };
    return { cmd: 'save_session_state', args, after };
  }
  after.active = m.active === 'one' ? 'two' : 'one';
  return { cmd: 'set_active_vault', args: { vaultId: after.active }, after };
}

async function walk(dir, out = []) {
  for (const e of await readdir(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    out.push(p);
    if (e.isDirectory()) await walk(p, out);
  }
  return out;
}

// Reads what the disk holds now, failing on anything cut or duplicated.
async function observe(host, m) {
  const seen = { notes: {}, sections: {}, settings: null, active: null };
  for (const section of SECTIONS) {
    for (const file of await readdir(path.join(m.brain, section))) {
      if (!file.endsWith('.md') || file.startsWith('.')) continue;
      const text = await readFile(path.join(m.brain, section, file), 'utf8');
      const at = text.indexOf('\n---\n\n');
      assert.ok(text.startsWith('---\n') && at > 0, `${section}/${file} lost its header (${text.length} bytes)`);
      const content = text.slice(at + 6);
      const found = /^note (\d+) version (\d+):/.exec(content);
      assert.ok(found, `${section}/${file} holds no note of ours (${content.length} bytes)`);
      const [id, v] = [Number(found[1]), Number(found[2])];
      assert.ok(content === body(id, v), `${section}/${file} is cut: ${content.length} of ${body(id, v).length} bytes`);
      assert.equal(seen.notes[id], undefined, `note ${id} is there twice`);
      seen.notes[id] = { section, name: file.slice(0, -3), v };
    }
    const sectionFile = path.join(m.brain, section, '.section.md');
    const text = await readFile(sectionFile, 'utf8').catch(() => null);
    if (text === null) {
      seen.sections[section] = { title: null, color: null, sort: '' };
      continue;
    }
    assert.ok(text.startsWith('---\n') && text.endsWith('\n---'), `${section}/.section.md is cut: ${JSON.stringify(text)}`);
    seen.sections[section] = {
      title: /^title: "(.*)"$/m.exec(text)?.[1] ?? null,
      color: /^color: "(.*)"$/m.exec(text)?.[1] ?? null,
      sort: /^sort: (.*)$/m.exec(text)?.[1] ?? '', // no line and no file both sort by name
    };
  }
  // The page's own view must agree with the files.
  const listed = await host.call('list_sections');
  for (const s of listed) assert.equal(s.title, seen.sections[s.name]?.title ?? null, `title of ${s.name}`);

  const settingsText = await readFile(path.join(host.dirs.data, 'quillery', 'settings.json'), 'utf8').catch(() => null);
  if (settingsText !== null) {
    let file;
    assert.doesNotThrow(() => (file = JSON.parse(settingsText)), `settings.json is not whole: ${settingsText}`);
    seen.settings = { theme: file.appearance.theme, font_size: file.editor.font_size, cursor: file.last_session?.cursor_pos ?? null };
  } else {
    seen.settings = initialModel(m.brain).settings;
  }
  // Both brains are listed only when config.yml reads whole.
  const settings = await host.call('get_settings');
  assert.deepEqual(settings.vaults.map((v) => v.id), ['one', 'two'], 'config.yml is not whole');
  seen.active = settings.active_vault;
  return seen;
}

// Each part of the disk must be as before the interrupted command or as after it.
function reconcile(before, after, seen) {
  const next = clone(before);
  const choose = (label, get, set) => {
    const value = get(seen);
    const ok = [get(before), get(after)].some((v) => JSON.stringify(v) === JSON.stringify(value));
    assert.ok(ok, `${label}: found ${JSON.stringify(value)}, expected ${JSON.stringify(get(before))} or ${JSON.stringify(get(after))}`);
    set(next, value);
  };
  for (let id = 0; id < NOTES; id++) {
    choose(`note ${id}`, (x) => x.notes[id], (x, v) => (x.notes[id] = v));
  }
  for (const s of SECTIONS) choose(`section ${s}`, (x) => x.sections[s], (x, v) => (x.sections[s] = v));
  choose('settings.json', (x) => x.settings, (x, v) => (x.settings = v));
  choose('config.yml', (x) => x.active, (x, v) => (x.active = v));
  return next;
}

test('kill during save leaves every file whole', { timeout: 300_000 }, async () => {
  const root = await mkdtemp(path.join(os.tmpdir(), 'quillery-kill-'));
  const dirs = hostDirs(root);
  const brain = path.join(root, 'brain');
  let model = initialModel(brain);
  for (const s of SECTIONS) await mkdir(path.join(brain, s), { recursive: true });
  for (let id = 0; id < NOTES; id++) await writeFile(notePath(model, id), HEADER + body(id, 0));
  await mkdir(dirs.mnemora, { recursive: true });
  await writeFile(
    path.join(dirs.mnemora, 'config.yml'),
    `brains:\n  one:\n    name: One\n    path: ${brain}\n  two:\n    name: Two\n    path: ${brain}\nactiveBrain: one\n`,
  );

  const started = Date.now();
  let done = 0;
  let kills = 0;
  let pending = null; // the command that was under way when the host was killed
  let host = await startHost({ root });
  try {
    for (;;) {
      // The restart's own listing, as the page makes at start, sweeps what a killed write left.
      await host.call('list_sections');
      for (const s of SECTIONS) await host.call('list_notes', { sectionPath: path.join(brain, s) });
      const left = (await walk(brain)).filter((p) => TEMPORARY.test(path.basename(p)));
      assert.deepEqual(left, [], 'temporary files left in the brain');
      model = reconcile(model, pending?.after ?? model, await observe(host, model));
      pending = null;
      if (done >= OPERATIONS || Date.now() - started > TIME_BUDGET_MS) break;

      let killed = false;
      const timer = setTimeout(() => {
        killed = true;
        host.kill();
      }, 10 + random() * 400);
      while (done < OPERATIONS && !killed) {
        pending = nextOperation(model);
        try {
          await host.call(pending.cmd, pending.args);
        } catch (err) {
          if (!killed) throw new Error(`${pending.cmd} failed: ${err.message}`);
          break;
        }
        model = pending.after;
        pending = null;
        done++;
      }
      clearTimeout(timer);
      if (killed) kills++;
      await host.kill();
      host = await startHost({ root });
    }
    assert.ok(kills >= 5, `only ${kills} kills in ${done} operations`);
    console.log(`kill during save: ${done} operations, ${kills} kills, seed ${seed}, ${Date.now() - started} ms`);
  } catch (err) {
    err.message += ` (seed ${seed})`;
    throw err;
  } finally {
    await host.kill();
    await rm(root, { recursive: true, force: true });
  }
});
