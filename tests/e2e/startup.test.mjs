// The page's start-up, deep links, files opened from the desktop and quitting, in Chromium
// through the test host.
import assert from 'node:assert/strict';
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { describe, it } from 'node:test';
import { fileBecomes, nextDialog, noteShown, openBrains } from './brains.mjs';
import { openApp, until } from './helpers.mjs';

const WORK = {
  id: 'work-id',
  name: 'Work',
  notes: {
    'Notes/alpha.md': '---\ncreated: 2024-01-02T03:04:05\n---\nAlpha text\n',
    'Notes/beta.md': '---\ncreated: 2024-01-02T03:04:05\n---\nBeta has a needle inside\n',
    'Projects/plan.md': '---\ncreated: 2024-01-02T03:04:05\n---\nThe plan\n',
  },
};

const selectedText = (page) => page.evaluate(() => window.getSelection().toString());
const activeRow = (page) => page.evaluate(() => document.querySelector('#pages-list .active .note-name')?.textContent ?? null);

async function withApp(spec, body) {
  const app = await openBrains(spec);
  try {
    await body(app);
  } catch (err) {
    err.message += `\npage console:\n${app.logs.join('\n')}\nhost stderr:\n${app.host.stderr()}`;
    throw err;
  } finally {
    await app.close();
  }
}

describe('start-up', () => {
  it('restores the last session: its section, its note and the cursor', async () => {
    const lastSession = ([work]) => ({ section: 'Notes', note: `${work.path}/Notes/beta.md`, cursor_pos: 5, scroll_top: 0 });
    await withApp({ brains: [WORK], lastSession }, async ({ page }) => {
      await noteShown(page, 'beta');
      assert.equal(await activeRow(page), 'beta');
      assert.equal(await page.textContent('#sections-list .active'), 'Notes');
      assert.match(await page.textContent('#editor'), /Beta has a needle inside/);
      // Position 5 is after "Beta" in the first paragraph; focusing the editor keeps it.
      await page.focus('#editor .ProseMirror');
      await page.keyboard.type('X');
      assert.match(await page.textContent('#editor'), /BetaX has a needle/);
    });
  });

  it('without a session opens this week\'s journal note, creating it', async () => {
    const brain = { id: 'j', name: 'Journal', folders: ['1-weeks'], notes: { 'Notes/a.md': 'a' } };
    await withApp({ brains: [brain] }, async ({ page, home }) => {
      const weeks = path.join(home.folder('j'), '1-weeks');
      const name = await page.waitForFunction(() => {
        const title = document.querySelector('#note-header.visible h1')?.textContent;
        return /^\d{4}-\d{2}$/.test(title ?? '') ? title : null;
      }).then((h) => h.jsonValue());
      assert.deepEqual((await readdir(weeks)).filter((f) => !f.startsWith('.')), [`${name}.md`]);
      assert.equal(await page.textContent('#sections-list .active'), '1-weeks');
    });
  });
});

const HOME = {
  id: 'home-id',
  name: 'Home',
  notes: { 'Ideas/garden.md': '---\ncreated: 2024-01-02T03:04:05\n---\nPlant tomatoes\n' },
};
const statusText = (page) => page.textContent('#status-left');

describe('start-up in another brain', () => {
  it('does not restore the session of the brain switched away from', async () => {
    const lastSession = ([work]) => ({ section: 'Notes', note: `${work.path}/Notes/beta.md`, cursor_pos: 5, scroll_top: 0 });
    await withApp({ brains: [WORK, HOME], lastSession }, async ({ page, home }) => {
      await noteShown(page, 'beta');
      await page.locator('.brain-tab', { hasText: 'Home' }).click();
      await noteShown(page, 'garden');
      assert.equal(await page.textContent('#sections-list .active'), 'Ideas');
      await page.click('#editor .ProseMirror p');
      await page.keyboard.press('End');
      await page.keyboard.type(' and beans');
      await fileBecomes(path.join(home.folder('home-id'), 'Ideas', 'garden.md'), (t) => t.includes('Plant tomatoes and beans'));
      assert.doesNotMatch(await readFile(path.join(home.folder('work-id'), 'Notes', 'beta.md'), 'utf8'), /beans/);
    });
  });

  it('names a missing brain folder and leads to the settings; Quit still ends the app', async () => {
    const gone = { id: 'gone-id', name: 'Gone', missing: true };
    await withApp({ brains: [gone, WORK] }, async ({ page, host, home }) => {
      const box = page.locator('.brain-trouble');
      await box.waitFor();
      assert.ok((await box.textContent()).includes(home.folder('gone-id')), await box.textContent());
      await page.click('#brain-trouble-settings');
      await page.waitForSelector('#settings-view:not(.hidden)');
      await host.control({ action: 'menu', id: 'quit' });
      assert.equal(await host.exited, 0);
    });
  });
});

describe('no note open', () => {
  it('takes no typing, and a link to a missing note leaves it so and records no last note', async () => {
    await withApp({ brains: [{ ...WORK, folders: ['Empty'] }] }, async ({ page, host, home }) => {
      const notes = path.join(home.folder('work-id'), 'Notes');
      const typeInto = async (text) => {
        await page.click('#editor');
        await page.keyboard.type(text);
        await new Promise((r) => setTimeout(r, 700)); // past the save delay
      };

      // The first section by name is the empty one.
      assert.equal(await page.textContent('#sections-list .active'), 'Empty');
      await page.waitForSelector('#editor-container.no-note');
      assert.equal(await page.isVisible('#note-header'), false);
      await typeInto('lost words');
      assert.equal((await page.textContent('#editor .ProseMirror')).includes('lost'), false);
      assert.deepEqual(await readdir(path.join(home.folder('work-id'), 'Empty')), []);

      await page.locator('#sections-list .section-item', { hasText: 'Notes' }).click();
      await noteShown(page, 'alpha');
      await host.control({ action: 'open-urls', urls: ['quillery://open/Work/Notes/missing.md'] });
      await page.waitForSelector('#editor-container.no-note');
      await page.waitForFunction(() => document.getElementById('status-left').textContent.includes('Cannot follow the link'));
      assert.match(await statusText(page), /missing\.md/);
      await typeInto('more lost words');
      assert.equal((await page.textContent('#editor .ProseMirror')).includes('lost'), false);
      assert.equal(await host.call('get_last_note', { sectionPath: notes }), path.join(notes, 'alpha.md'));
      assert.deepEqual((await readdir(notes)).filter((f) => !f.startsWith('.')).sort(), ['alpha.md', 'beta.md']);
    });
  });
});

describe('deep links', () => {
  it('opens the note of a link handed over by the desktop and selects the text', async () => {
    await withApp({ brains: [WORK] }, async ({ page, host }) => {
      await noteShown(page, 'alpha');
      // The brain's name matches without regard to case; the note lies in another section.
      await host.control({ action: 'open-urls', urls: ['quillery://open/work/Projects/plan.md?select=PLAN'] });
      await noteShown(page, 'plan');
      assert.equal(await page.textContent('#sections-list .active'), 'Projects');
      await page.waitForFunction(() => window.getSelection().toString() === 'plan');
      assert.match(await page.textContent('#find-info'), /^1\/1 match ·/);

      await host.control({ action: 'open-urls', urls: ['quillery://open/Work/Notes/beta.md?select=needle'] });
      await noteShown(page, 'beta');
      await page.waitForFunction(() => window.getSelection().toString() === 'needle');
    });
  });

  it('refuses a link that climbs out of the brain, and one to an unknown brain', async () => {
    await withApp({ brains: [WORK] }, async ({ page, host, logs }) => {
      await noteShown(page, 'alpha');
      await host.control({ action: 'open-urls', urls: ['quillery://open/Work/Notes/%2e%2e/Projects/plan.md'] });
      await host.control({ action: 'open-urls', urls: ['quillery://open/Elsewhere/Notes/beta.md'] });
      await until(() => logs.some((l) => l.includes('Deep link: vault not found: Elsewhere')), 'the refusal logged');
      assert.equal(await page.textContent('#note-header h1'), 'alpha');
    });
  });

  it('a link into the inactive brain switches to it with one reload and opens the note', async () => {
    const other = { id: 'home-id', name: 'Home', notes: { 'Ideas/garden.md': 'Plant tomatoes\n' } };
    await withApp({ brains: [WORK, other] }, async ({ page, host, home }) => {
      await noteShown(page, 'alpha');
      let loads = 0;
      page.on('load', () => loads++);
      await host.control({ action: 'open-urls', urls: ['quillery://open/HOME/Ideas/garden.md?select=tomatoes'] });
      await noteShown(page, 'garden');
      await page.waitForFunction(() => window.getSelection().toString() === 'tomatoes');
      assert.equal(loads, 1);
      assert.equal((await home.settings()).active_vault, 'home-id');
      assert.equal(await page.evaluate(() => sessionStorage.getItem('pending-deep-link')), null);
    });
  });
});

describe('deep links and brain switching', () => {
  it('a link delivered while running does not pull a later brain switch back', async () => {
    const other = { id: 'home-id', name: 'Home', notes: { 'Ideas/garden.md': 'Plant tomatoes\n' } };
    await withApp({ brains: [WORK, other] }, async ({ page, host, home }) => {
      await noteShown(page, 'alpha');
      await host.control({ action: 'open-urls', urls: ['quillery://open/Work/Projects/plan.md'] });
      await noteShown(page, 'plan');
      let loads = 0;
      page.on('load', () => loads++);
      await page.click('#brain-tabs .brain-tab:not(.active)');
      await noteShown(page, 'garden');
      // A reload that followed the old link again would switch back to Work.
      await new Promise((r) => setTimeout(r, 1500));
      assert.equal(loads, 1);
      assert.equal((await home.settings()).active_vault, 'home-id');
      assert.equal(await page.textContent('#brain-tabs .brain-tab.active .brain-tab-name'), 'Home');
      assert.equal(await page.textContent('#note-header h1'), 'garden');
    });
  });
});

describe('the desktop', () => {
  it('shows a file opened from the desktop', async () => {
    await withApp({ brains: [WORK] }, async ({ page, host, home }) => {
      await noteShown(page, 'alpha');
      const file = path.join(home.folder('work-id'), 'Projects', 'plan.md');
      await host.control({ action: 'open-urls', urls: [pathToFileURL(file).href] });
      await noteShown(page, 'plan');
      assert.equal(await page.textContent('#sections-list .active'), 'Projects');
    });
  });

  it('says of a file in no brain that it is in none, and how to add its folder as one', async () => {
    await withApp({ brains: [WORK] }, async ({ page, host, home }) => {
      await noteShown(page, 'alpha');
      // "Work2" starts with the brain folder's name; it is not inside it. The other file lies
      // far from every brain.
      const near = `${home.folder('work-id')}2/Notes/stray.md`;
      const far = path.join(home.root, 'elsewhere', 'loose.md');
      for (const file of [near, far]) {
        await mkdir(path.dirname(file), { recursive: true });
        await writeFile(file, 'Stray text\n');
        await host.control({ action: 'dialog', answer: true });
        const box = nextDialog(page, 'message');
        await host.control({ action: 'open-urls', urls: [pathToFileURL(file).href] });
        const { message } = await box;
        assert.ok(message.startsWith(`${file} is in no brain`), message);
        assert.ok(message.includes('"Add Local Folder"'), message);
        assert.ok(message.endsWith(`choose ${path.dirname(file)}.`), message);
        assert.equal(await page.textContent('#note-header h1'), 'alpha');
      }
    });
  });

  it('tells a file of another brain apart: it is not in this brain', async () => {
    await withApp({ brains: [WORK, HOME] }, async ({ page, host, home }) => {
      await noteShown(page, 'alpha');
      const file = path.join(home.folder('home-id'), 'Ideas', 'garden.md');
      await host.control({ action: 'open-urls', urls: [pathToFileURL(file).href] });
      await page.waitForFunction(() => document.getElementById('status-left').textContent.startsWith('Cannot open'));
      assert.equal(await statusText(page), `Cannot open ${file}: it is not in this brain's folder`);
      assert.equal(await page.textContent('#note-header h1'), 'alpha');
    });
  });

  it('quitting writes the pending text and the session, then the window closes and the host exits 0', async () => {
    await withApp({ brains: [WORK] }, async ({ page, host, home }) => {
      await noteShown(page, 'alpha');
      await page.click('#editor .ProseMirror p');
      await page.keyboard.press('End');
      await page.keyboard.type(' quit now');
      await host.control({ action: 'menu', id: 'quit' });
      assert.equal(await host.exited, 0);
      const note = path.join(home.folder('work-id'), 'Notes', 'alpha.md');
      await fileBecomes(note, (t) => t.includes('Alpha text quit now'), 1000);
      const { last_session: session } = await home.settings();
      assert.equal(session.note, note);
      assert.equal(session.section, 'Notes');
      assert.ok(session.cursor_pos > 0);
    });
  });

  it('the close button stores the session before the window closes', async () => {
    await withApp({ brains: [WORK] }, async ({ page, host, home }) => {
      await noteShown(page, 'alpha');
      await page.click('#pages-list .note-item:nth-child(2)');
      await noteShown(page, 'beta');
      // Another client reading the page takes nothing from the page that is open.
      assert.equal((await fetch(host.pageUrl)).status, 200);
      await host.control({ action: 'close-request' });
      assert.equal(await host.exited, 0);
      const { last_session: session } = await home.settings();
      assert.equal(session.note, path.join(home.folder('work-id'), 'Notes', 'beta.md'));
    });
  });
});

describe('the onboarding wizard', () => {
  for (const [how, control] of [
    ['Quit from the menu (Ctrl+Q)', { action: 'menu', id: 'quit' }],
    ['the close button', { action: 'close-request' }],
  ]) {
    it(`${how} ends the application while the wizard is shown`, async () => {
      const app = await openApp();
      try {
        await app.page.waitForSelector('#onboarding-overlay:not(.hidden)');
        // The page listens for Quit right after showing the wizard; a request before that is ignored.
        await app.listens('quit-requested');
        await app.host.control(control);
        assert.equal(await app.host.exited, 0);
      } finally {
        await app.close();
      }
    });
  }
});
