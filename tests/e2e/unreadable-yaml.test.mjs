// Start-up and the notes commands with YAML files the reader refuses: each counts as unreadable,
// as a missing config.yml, a section without metadata or a note without front matter would.
import assert from 'node:assert/strict';
import path from 'node:path';
import { it } from 'node:test';
import { openBrains } from './brains.mjs';

// Each of these once crashed or hung a YAML library.
const REFUSED = ['? d:\t:', `%${'a'.repeat(1 << 20)}`, 'a: b\0c', 'a: >\n  b\0'];

it('starts with such a config.yml, section file and notes, and lists and saves them', async () => {
  const notes = {
    'Work/.section.md': `---\ntitle: "Work"\n${REFUSED[0]}\n---`,
    'Work/ok.md': '---\ncreated: 2025-01-02T10:00:00\n---\nfine\n',
  };
  REFUSED.forEach((text, i) => {
    notes[`Work/n${i}.md`] = `---\n${text}\n---\nbody ${i}\n`;
  });
  const app = await openBrains({
    brains: [{ id: 'brain', name: 'Brain', notes }],
    companionConfig: REFUSED[0],
    lastSession: ([vault]) => ({ section: 'Work', note: path.join(vault.path, 'Work/ok.md'), cursor_pos: 0, scroll_top: 0 }),
  });
  try {
    const { host, page } = app;
    const work = path.join(app.home.folder('brain'), 'Work');
    // The brains of settings.json, as without a config.yml.
    assert.deepEqual((await host.call('get_settings')).vaults.map((v) => v.id), ['brain']);
    assert.deepEqual((await host.call('list_sections')).map((s) => [s.name, s.title]), [['Work', null]]);
    const listed = await host.call('list_notes', { sectionPath: work });
    assert.deepEqual(listed.map((n) => n.name).sort(), ['n0', 'n1', 'n2', 'n3', 'ok']);
    // A block that cannot be read stays part of the body, under a new block.
    const sent = `---\n${REFUSED[0]}\n---\nedited\n`;
    await host.call('write_note', { path: path.join(work, 'n0.md'), content: sent });
    const written = await host.call('read_note', { path: path.join(work, 'n0.md') });
    assert.match(written, /^---\ncreated: \S+\nmodified: \S+\n---\n\n/);
    assert.ok(written.endsWith(`\n---\n\n${sent}`), written);
    await page.waitForSelector('#sections-list > .section-item');
    assert.equal(await page.textContent('#sections-list > .section-item .section-name'), 'Work');
  } catch (err) {
    err.message += `\npage console:\n${app.logs.join('\n')}\nhost stderr:\n${app.host.stderr()}`;
    throw err;
  } finally {
    await app.close();
  }
});
