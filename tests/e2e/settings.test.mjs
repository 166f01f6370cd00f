// The settings view and the brain tabs, in Chromium through the test host.
import assert from 'node:assert/strict';
import { chmod, mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openPage, openSettingsFromMenu, startHost, startedUp, until } from './helpers.mjs';

// Nothing here may leave the machine: update checks go to a closed loopback port.
const OFFLINE = { QUILLERY_MAKER_DOWNLOAD_HOST: '127.0.0.1:9', QUILLERY_COMPANION_HOST: '127.0.0.1:9' };

// A host whose brains exist before the page first loads (no onboarding), and a page on it.
async function openWithBrains(names, { env = {}, prepare } = {}) {
  const host = await startHost({ env: { ...OFFLINE, ...env } });
  const brains = [];
  for (const name of names) {
    const dir = path.join(host.dirs.home, 'brains', name);
    brains.push(await host.call('create_vault', { path: dir, name }));
  }
  if (prepare) await prepare(host);
  const { browser, page, logs, listens } = await openPage(host);
  return {
    host,
    page,
    brains,
    logs,
    openSettings: () => openSettingsFromMenu({ page, host, listens }),
    // A reload the page does itself (switching brains): wait for the fresh start-up.
    async afterSelfReload(action) {
      await Promise.all([page.waitForEvent('load'), action()]);
      await startedUp(page);
    },
    async close() {
      await browser.close().catch(() => {});
      await host.stop();
    },
  };
}

// Present in the page, shown or not (a panel in the background counts).
const present = (page, sel) => page.waitForSelector(sel, { state: 'attached' });
const isHidden = (page, sel) => page.$eval(sel, (el) => el.classList.contains('hidden'));
const activeData = (page, sel, key) =>
  page.$$eval(sel, (els, k) => els.filter((e) => e.classList.contains('active')).map((e) => e.dataset[k]), key);

describe('editor, theme and font panels', () => {
  let app;
  before(async () => {
    app = await openWithBrains(['alpha']);
  });
  after(() => app?.close());

  it('opens from the menu, hides the notes mode, and closes with Escape', async () => {
    const { page } = app;
    await app.openSettings();
    assert.equal(await isHidden(page, '#notes-mode'), true);
    assert.equal(await isHidden(page, '#top-bar'), true);
    assert.equal(await page.$eval('body', (b) => b.classList.contains('settings-active')), true);
    // The stored theme is marked once the view has loaded it.
    await present(page, '.theme-option.active[data-theme="original"]');
    await page.keyboard.press('Escape');
    await present(page, '#settings-view.hidden');
    assert.equal(await isHidden(page, '#notes-mode'), false);
    assert.equal(await isHidden(page, '#top-bar'), false);
  });

  it('works the tabs from the keyboard: one Tab stop, the arrows, Enter and Space, visibly', async () => {
    const { page } = app;
    await app.openSettings();
    await page.click('.settings-tab[data-tab="brains"]');
    const cursor = () => page.evaluate(() => document.querySelector('#settings-nav .key-cursor')?.textContent ?? null);
    const shownPanel = () => page.$eval('.settings-panel.active', (p) => p.id);
    await page.focus('#settings-back');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'settings-nav');
    assert.equal(await cursor(), 'Brains');
    const drawn = await page.$eval('#settings-nav .key-cursor', (el) => getComputedStyle(el).boxShadow !== 'none');
    assert.equal(drawn, true);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await cursor(), 'Theme');
    await page.keyboard.press('Enter');
    assert.equal(await shownPanel(), 'panel-theme');
    await page.keyboard.press('End');
    await page.keyboard.press(' ');
    assert.equal(await shownPanel(), 'panel-mnemora');
    await page.keyboard.press('Home');
    assert.equal(await cursor(), 'Brains');
    // The next stop lies past the tabs, in the panel.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.closest('#settings-nav')), null);
    await page.keyboard.press('Escape');
    await present(page, '#settings-view.hidden');
  });

  it('stores every editor change, keeps the tab size across spaces and tabs, and shows it after a reload', async () => {
    const { page, host } = app;
    await app.openSettings();
    await page.click('.settings-tab[data-tab="editor"]');
    assert.equal(await page.$eval('#panel-editor', (p) => p.classList.contains('active')), true);
    assert.equal(await page.$eval('#panel-brains', (p) => p.classList.contains('active')), false);
    await page.click('#text-size-options .option-card[data-size="20"]');
    await page.click('#tab-size-cards .tab-card[data-size="3"]');
    await page.click('#use-tabs-btn');
    // No tab-width card carries 3: none is marked, and the number is kept.
    assert.deepEqual(await activeData(page, '#tab-width-cards .tab-card', 'size'), []);
    assert.equal(await isHidden(page, '#tab-width-cards'), false);
    assert.equal(await isHidden(page, '#tab-size-cards'), true);
    await page.click('#cursor-style-options .cursor-option[data-cursor="block"]');
    await page.click('label.toggle-row:has(#line-wrapping-toggle) .toggle-label');
    await page.click('.settings-tab[data-tab="font"]');
    await page.click('.font-option[data-font="literata"]');

    const expected = {
      font_size: 20,
      font_family: 'literata',
      line_wrapping: false,
      tab_size: 3,
      use_tabs: true,
      cursor_style: 'block',
      cursor_blink: true,
    };
    await page.waitForFunction(() => document.documentElement.style.getPropertyValue('--font-family-base').includes('Literata'));
    // The last store may still be on its way.
    const stored = await until(async () => {
      const now = await host.call('get_editor_settings');
      return now.font_family === 'literata' && now;
    }, 'the font stored');
    assert.deepEqual(stored, expected);
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--base-font-size')), '20px');

    await page.reload({ waitUntil: 'domcontentloaded' });
    await startedUp(page);
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--base-font-size')), '20px');
    await app.openSettings();
    await present(page, '#text-size-options .option-card.active[data-size="20"]');
    assert.deepEqual(await activeData(page, '#cursor-style-options .cursor-option', 'cursor'), ['block']);
    assert.deepEqual(await activeData(page, '.font-option', 'font'), ['literata']);
    assert.equal(await page.$eval('#use-tabs-btn', (b) => b.classList.contains('active')), true);
    assert.equal(await page.$eval('#line-wrapping-toggle', (i) => i.checked), false);

    // Back to spaces: the 3 is still there and marked.
    await page.click('.settings-tab[data-tab="editor"]');
    await page.click('#use-spaces-btn');
    assert.deepEqual(await activeData(page, '#tab-size-cards .tab-card', 'size'), ['3']);
  });

  it('opens each panel at its title and fits the widest tab preview in its card', async () => {
    const { page } = app;
    await app.openSettings();
    await page.click('.settings-tab[data-tab="editor"]');
    await page.$eval('#settings-content', (c) => { c.scrollTop = c.scrollHeight; });
    await page.click('.settings-tab[data-tab="theme"]');
    await page.click('.settings-tab[data-tab="editor"]');
    assert.equal(await page.$eval('#settings-content', (c) => c.scrollTop), 0);

    await page.click('#use-tabs-btn');
    const clipped = await page.$$eval('#tab-width-cards .tab-preview', (els) =>
      els.filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.closest('[data-size]').dataset.size));
    assert.deepEqual(clipped, []);
    assert.deepEqual(await page.$$eval('#tab-width-cards > *', (els) => els.map((e) => e.getBoundingClientRect().width)), [170, 170, 170]);
    await page.click('#use-spaces-btn');
  });

  it('stores a theme, links Antropique to the serif font, and keeps both after a reload', async () => {
    const { page, host } = app;
    await page.click('.settings-tab[data-tab="theme"]');
    await page.click('.theme-option[data-theme="antropique"]');
    await present(page, '.font-option.active[data-font="serif"]');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'antropique');
    assert.equal(await host.call('get_theme'), 'antropique');
    await until(async () => (await host.call('get_editor_settings')).font_family === 'serif', 'the serif font stored');

    await page.click('.theme-option[data-theme="system"]');
    await page.waitForFunction(() => !document.documentElement.hasAttribute('data-theme'));
    await page.click('.theme-option[data-theme="true-dark"]');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'true-dark');
    // Closed and opened again, the view shows the panel it was left on.
    await page.click('#settings-back');
    await app.openSettings();
    assert.equal(await page.$eval('#panel-theme', (p) => p.classList.contains('active')), true);
    assert.equal(await page.$eval('#panel-brains', (p) => p.classList.contains('active')), false);

    await page.reload({ waitUntil: 'domcontentloaded' });
    await startedUp(page);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'true-dark');
    assert.match(await page.evaluate(() => document.documentElement.style.getPropertyValue('--font-family-base')), /Iowan/);
    await app.openSettings();
    await present(page, '.theme-option.active[data-theme="true-dark"]');
    assert.deepEqual(await activeData(page, '.theme-option', 'theme'), ['true-dark']);
  });
});

describe('the brain card counts sections as the sections list does', () => {
  let app;
  // Two sections, each with folders of its own inside (years, months, pictures), a hidden folder
  // and a note at the brain's top: only the two sections count as sections.
  const layout = ['Work/2024/01', 'Work/2024/02', 'Work/2025/01', 'Home/photos/trips', '.git/objects'];
  before(async () => {
    app = await openWithBrains(['deep'], {
      async prepare(host) {
        const brain = path.join(host.dirs.home, 'brains', 'deep');
        for (const folder of layout) await mkdir(path.join(brain, folder), { recursive: true });
        for (const note of ['Work/2024/01/a.md', 'Work/b.md', 'Home/photos/c.md', 'top.md'])
          await writeFile(path.join(brain, note), '# Note\n');
      },
    });
  });
  after(() => app?.close());

  it('shows the folders directly in the brain, not the folders inside them', async () => {
    const { page } = app;
    await page.waitForFunction(() => document.querySelectorAll('#sections-list .section-item').length > 0);
    const rows = await page.$$eval('#sections-list .section-item', (els) => els.length);
    await app.openSettings();
    await page.waitForSelector('.brain-card-stats');
    assert.equal(rows, 2);
    assert.match(await page.$eval('.brain-card-stats', (s) => s.textContent), /^2 sections · 4 notes/);
  });
});

describe('brains panel and tabs', () => {
  let app;
  before(async () => {
    app = await openWithBrains(['alpha']);
  });
  after(() => app?.close());

  const cardNames = (page) => page.$$eval('.brain-settings-card .brain-card-name', (els) => els.map((e) => e.textContent));
  const tabNames = (page) => page.$$eval('#brain-tabs .brain-tab', (els) => els.map((e) => e.textContent));

  it('shows one brain without tabs and without a usable Remove', async () => {
    const { page } = app;
    assert.equal(await isHidden(page, '#brain-tabs'), true);
    await app.openSettings();
    await page.waitForSelector('.brain-settings-card');
    assert.deepEqual(await cardNames(page), ['alpha']);
    assert.equal(await page.$eval('.brain-settings-card', (c) => c.classList.contains('active')), true);
    assert.equal(await page.$eval('.brain-remove-btn', (b) => b.disabled), true);
    assert.equal(await page.$('.brain-activate-btn'), null);
    assert.equal(await page.$eval('.brain-card-stats', (s) => s.textContent), '0 sections · 0 notes');
  });

  it('adds a local folder through the picker, and a cancelled picker changes nothing', async () => {
    const { page, host } = app;
    await host.control({ action: 'picker', answer: null });
    await page.click('#add-brain-btn');
    assert.equal(await page.$eval('#add-brain-dropdown', (d) => d.classList.contains('active')), true);
    await page.click('#add-brain-menu .dropdown-item[data-action="local"]');
    assert.equal(await isHidden(page, '#add-brain-menu'), true);
    // Give a cancelled answer time to do something wrong.
    await page.waitForTimeout(500);
    assert.deepEqual(await cardNames(page), ['alpha']);

    const folder = path.join(host.dirs.home, 'Existing <i> Notes');
    await mkdir(path.join(folder, 'ideas'), { recursive: true });
    await writeFile(path.join(folder, 'ideas', 'one.md'), '# One\n');
    await host.control({ action: 'picker', answer: folder });
    await page.click('#add-brain-btn');
    await page.click('#add-brain-menu .dropdown-item[data-action="local"]');
    await page.waitForFunction(() => document.querySelectorAll('.brain-settings-card').length === 2);
    // The name is the folder's, shown as text; the tabs are not redrawn by an addition.
    assert.deepEqual(await cardNames(page), ['alpha', 'Existing <i> Notes']);
    assert.equal(await page.$('.brain-settings-card i'), null);
    assert.equal(await page.$$eval('.brain-card-stats', (s) => s[1].textContent.startsWith('1 section · 1 note')), true);
    assert.equal(await isHidden(page, '#brain-tabs'), true);
    assert.equal(await page.$eval('.brain-remove-btn', (b) => b.disabled), false);
  });

  it('closes the add menu with a click outside and with Escape, before the view', async () => {
    const { page } = app;
    await page.click('#add-brain-btn');
    await page.click('.panel-title');
    assert.equal(await isHidden(page, '#add-brain-menu'), true);
    await page.click('#add-brain-btn');
    await page.keyboard.press('Escape');
    assert.equal(await isHidden(page, '#add-brain-menu'), true);
    assert.equal(await isHidden(page, '#settings-view'), false);
  });

  it('creates a brain in the dialog and draws the tabs with the opening brain first', async () => {
    const { page, host } = app;
    await page.click('#add-brain-btn');
    await page.click('#add-brain-menu .dropdown-item[data-action="create"]');
    await page.waitForSelector('#create-overlay:not(.hidden)');
    assert.equal(await page.$eval('#create-vault-btn', (b) => b.disabled), true);
    await page.type('#create-vault-name', 'Work Notes');
    // The location arrives 300 ms after typing, and "Create" becomes usable without another key.
    const expected = path.join(host.dirs.home, 'Documents/brains/Work Notes');
    await page.waitForFunction((p) => document.getElementById('create-vault-path').value === p, expected);
    await page.waitForFunction(() => !document.getElementById('create-vault-btn').disabled);

    // Escape closes only the dialog, which empties it.
    await page.keyboard.press('Escape');
    assert.equal(await isHidden(page, '#create-overlay'), true);
    assert.equal(await isHidden(page, '#settings-view'), false);

    await page.click('#add-brain-btn');
    await page.click('#add-brain-menu .dropdown-item[data-action="create"]');
    assert.equal(await page.$eval('#create-vault-name', (i) => i.value), '');
    const chosen = path.join(host.dirs.home, 'picked');
    await host.control({ action: 'picker', answer: chosen });
    await page.type('#create-vault-name', 'Picked');
    await page.click('#create-browse-btn');
    await page.waitForFunction((p) => document.getElementById('create-vault-path').value === p, chosen);
    // A late name look-up must not replace the folder that was chosen.
    await page.waitForTimeout(500);
    assert.equal(await page.$eval('#create-vault-path', (i) => i.value), chosen);
    await page.click('#create-vault-btn');
    await present(page, '#create-overlay.hidden');
    await page.waitForFunction(() => document.querySelectorAll('.brain-settings-card').length === 3);
    assert.deepEqual(await cardNames(page), ['alpha', 'Existing <i> Notes', 'Picked']);
    assert.equal(await isHidden(page, '#brain-tabs'), false);
    assert.deepEqual(await tabNames(page), ['alpha', 'Existing <i> Notes', 'Picked']);
    assert.equal(await page.$eval('.brain-tab', (t) => t.classList.contains('active')), true);
    const settings = await host.call('get_settings');
    assert.equal(settings.vaults.find((v) => v.name === 'Picked').path, chosen);
  });

  it('removes a brain that is not active and redraws cards and tabs', async () => {
    const { page } = app;
    await page.click('.brain-settings-card:nth-child(2) .brain-remove-btn');
    await page.waitForFunction(() => document.querySelectorAll('.brain-settings-card').length === 2);
    assert.deepEqual(await cardNames(page), ['alpha', 'Picked']);
    assert.deepEqual(await tabNames(page), ['alpha', 'Picked']);
  });

  it('activates another brain and reloads into it', async () => {
    const { page, host } = app;
    const picked = (await host.call('get_settings')).vaults.find((v) => v.name === 'Picked');
    await app.afterSelfReload(() => page.click(`.brain-settings-card[data-vault-id="${picked.id}"] .brain-activate-btn`));
    assert.equal((await host.call('get_settings')).active_vault, picked.id);
    await page.waitForSelector('.brain-tab');
    assert.deepEqual(await tabNames(page), ['Picked', 'alpha']);
    assert.equal(await page.$eval('.brain-tab.active', (t) => t.textContent), 'Picked');
    assert.equal(await host.call('get_vault_path'), picked.path);
  });

  it('switches brains with a tab, and removing the active brain reloads', async () => {
    const { page, host } = app;
    await app.afterSelfReload(() => page.click('.brain-tab:not(.active)'));
    await page.waitForSelector('.brain-tab.active');
    assert.equal(await page.$eval('.brain-tab.active', (t) => t.textContent), 'alpha');

    await app.openSettings();
    await page.click('.settings-tab[data-tab="brains"]');
    await page.waitForSelector('.brain-settings-card.active');
    await app.afterSelfReload(() => page.click('.brain-settings-card.active .brain-remove-btn'));
    const settings = await host.call('get_settings');
    assert.deepEqual(settings.vaults.map((v) => v.name), ['Picked']);
    assert.equal(settings.active_vault, settings.vaults[0].id);
    // The reloaded page draws its tabs a few steps after it counts as started.
    await page.waitForFunction(() => document.getElementById('brain-tabs').classList.contains('hidden'));
  });
});

const FAKE_ENGINE = `#!/bin/sh
case "$1" in
  --version) echo "mnemora 1.4.2" ;;
  doctor) echo '{"checks":[{"status":"ok","label":"Config"},{"status":"warn","label":"Skills <outdated> & old"},{"status":"fail","label":"No brain"}]}' ;;
  *) exit 1 ;;
esac
`;

const TRAY_PLIST = `<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleShortVersionString</key><string>0.9.1</string>
</dict></plist>
`;

describe('about panel', () => {
  let app;
  before(async () => {
    app = await openWithBrains(['alpha'], {
      prepare: async (host) => {
        const bin = path.join(host.dirs.home, '.local/bin');
        await mkdir(bin, { recursive: true });
        await writeFile(path.join(bin, 'mnemora'), FAKE_ENGINE);
        await chmod(path.join(bin, 'mnemora'), 0o755);
      },
    });
  });
  after(() => app?.close());

  it('offers to complete the ecosystem when the tray is missing, and reports a failed install', async () => {
    const { page } = app;
    await app.openSettings();
    await page.click('.settings-tab[data-tab="mnemora"]');
    await page.waitForSelector('.about-setup');
    assert.equal(await page.$eval('.about-setup h3', (h) => h.textContent), 'Complete your Mnemora ecosystem');
    const rows = await page.$$eval('.setup-row', (els) => els.map((e) => e.textContent));
    assert.deepEqual(rows, [
      "✓QuilleryYou're using it",
      '✓Mnemora CLIEngine for captures and AI skills',
      '✗Mnemora TrayQuick capture from the panel or system tray with Ctrl+Shift+G',
    ]);
    assert.equal(await page.$('.ecosystem-update-status'), null);
    assert.equal(await page.$eval('#about-update-section', (s) => s.textContent), '');

    await page.click('.setup-install-btn');
    await page.waitForFunction(() => document.querySelector('.setup-install-btn').textContent === 'Retry');
    assert.match(await page.$eval('.setup-status', (s) => s.textContent), /^Install failed: ./);
    assert.equal(await page.$eval('.setup-install-btn', (b) => b.disabled), false);
  });

  it('shows versions, the tray state and the failing health checks once everything is installed', async () => {
    const { page, host } = app;
    const contents = path.join(host.dirs.home, 'Applications/MnemoraTray.app/Contents');
    await mkdir(contents, { recursive: true });
    await writeFile(path.join(contents, 'Info.plist'), TRAY_PLIST);
    await page.click('.settings-tab[data-tab="mnemora"]');
    await page.waitForSelector('.about-app');
    const version = await host.call('get_app_version');
    assert.equal(await page.$eval('.about-version', (p) => p.textContent), `Version ${version}`);
    const rows = await page.$$eval('.about-row', (els) => els.map((e) => [...e.children].map((c) => c.textContent)));
    assert.deepEqual(rows, [
      ['Mnemora CLI', '1.4.2'],
      ['Mnemora Tray', '0.9.1 · Stopped'],
    ]);
    const checks = await page.$$eval('.mnemora-status-row', (els) => els.map((e) => [e.className, e.textContent]));
    assert.deepEqual(checks, [
      ['mnemora-status-row warn', '⚠Skills <outdated> & old'],
      ['mnemora-status-row fail', '✗No brain'],
    ]);
    // The update check cannot reach the maker from here.
    await page.waitForFunction(
      () => document.querySelector('.ecosystem-update-status').textContent === 'Could not check for updates',
    );
  });
});
