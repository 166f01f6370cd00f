// The git view on a brain that is a real git repository, in Chromium through the test host.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, rm, unlink, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { openPage, openSettingsFromMenu, startHost, startedUp } from './helpers.mjs';

const run = promisify(execFile);

describe('git view', () => {
  let gitHome;
  let gitEnv;
  let host;
  let browser;
  let page;
  let listens;
  let repo;
  const git = async (...args) => (await run('git', args, { cwd: repo, env: { ...process.env, ...gitEnv } })).stdout;

  before(async () => {
    // Commits must work without the machine's own git configuration.
    gitHome = await mkdtemp(path.join(os.tmpdir(), 'quillery-git-'));
    const config = path.join(gitHome, 'gitconfig');
    await writeFile(config, '[user]\n\tname = Test Writer\n\temail = writer@example.invalid\n[init]\n\tdefaultBranch = main\n');
    gitEnv = {
      GIT_CONFIG_GLOBAL: config,
      GIT_CONFIG_NOSYSTEM: '1',
      GIT_AUTHOR_NAME: 'Test Writer',
      GIT_AUTHOR_EMAIL: 'writer@example.invalid',
      GIT_COMMITTER_NAME: 'Test Writer',
      GIT_COMMITTER_EMAIL: 'writer@example.invalid',
    };
    host = await startHost({ env: gitEnv });

    repo = path.join(host.dirs.home, 'brain');
    await mkdir(path.join(repo, 'ideas'), { recursive: true });
    await writeFile(path.join(repo, 'ideas', 'first.md'), '# First\n\nline one\nline two\n');
    await writeFile(path.join(repo, 'ideas', 'gone.md'), '# Gone\n');
    await git('init', '-q');
    await git('add', '-A');
    await git('commit', '-q', '-m', 'start');
    await host.call('create_vault', { path: repo, name: 'brain' });

    // Changes: one edit, one deletion, one new note.
    await writeFile(path.join(repo, 'ideas', 'first.md'), '# First\n\nline one\nline <2> & more\nline three\n');
    await unlink(path.join(repo, 'ideas', 'gone.md'));
    await writeFile(path.join(repo, 'ideas', 'new.md'), '# New\n');

    ({ browser, page, listens } = await openPage(host));
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await host?.stop();
    if (gitHome) await rm(gitHome, { recursive: true, force: true });
  });

  const rows = () =>
    page.$$eval('.git-file-row', (els) =>
      els.map((e) => [e.querySelector('.git-file-status').textContent, e.querySelector('.git-file-name').textContent]),
    );
  const selectedPath = () => page.$eval('.git-file-row.selected', (e) => e.dataset.path);

  it('shows the change counts in the top bar', async () => {
    // One brain: no tabs, so the indicator is the button in #git-indicator.
    await page.waitForSelector('#git-indicator .git-status-btn');
    const parts = await page.$$eval('#git-indicator .git-status-btn span', (els) => els.map((e) => [e.className, e.textContent]));
    // The page's own section files may add lines while it starts, so only the form is fixed.
    assert.equal(parts.length, 2);
    assert.equal(parts[0][0], 'git-additions');
    assert.match(parts[0][1], /^\+[1-9]\d*$/);
    assert.deepEqual(parts[1], ['git-deletions', '-2']);
    assert.equal(await page.$eval('#git-indicator .git-status-btn', (b) => b.title), 'View git changes');
  });

  it('lists the changed files and shows the diff of the one clicked', async () => {
    await page.click('#git-indicator .git-status-btn');
    await page.waitForSelector('#git-view:not(.hidden)');
    assert.equal(await page.$eval('#notes-mode', (e) => e.classList.contains('hidden')), true);
    await page.waitForSelector('.git-file-row');
    // The page may have written section files of its own; only the notes matter here.
    const listed = (await rows()).filter(([, name]) => name.endsWith('.md') && !name.startsWith('.'));
    assert.deepEqual(
      [...listed].sort((a, b) => a[1].localeCompare(b[1])),
      [
        ['M', 'first.md'],
        ['D', 'gone.md'],
        ['A', 'new.md'],
      ],
    );
    const first = await page.$eval('.git-file-row', (e) => e.dataset.path);
    assert.equal(await selectedPath(), first);

    await page.click('.git-file-row[data-path="ideas/first.md"]');
    await page.waitForFunction(() => document.getElementById('git-diff-header').textContent === 'ideas/first.md');
    await page.waitForSelector('.diff-line.addition');
    const lines = await page.$$eval('#git-diff-view .diff-line', (els) => els.map((e) => [e.className, e.textContent]));
    assert.ok(lines.some(([c, t]) => c === 'diff-line addition' && t === '+line <2> & more'));
    assert.ok(lines.some(([c, t]) => c === 'diff-line deletion' && t === '-line two'));
    assert.ok(lines.some(([c, t]) => c === 'diff-line hunk' && t.startsWith('@@')));
    assert.ok(lines.some(([c, t]) => c === 'diff-line' && t.startsWith('+++')));
    assert.equal(await page.$('#git-diff-view b, #git-diff-view i'), null);
    assert.equal(await selectedPath(), 'ideas/first.md');
  });

  it('reopens after a reload while the repository is dirty', async () => {
    await page.reload({ waitUntil: 'domcontentloaded' });
    await startedUp(page);
    await page.waitForSelector('#git-view:not(.hidden) .git-file-row');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('git-view-open')), '1');
  });

  it('commits with "Update brain" when the message is empty, then closes and hides the indicator', async () => {
    await page.fill('#git-commit-message', '   ');
    await page.click('#git-commit-btn');
    await page.waitForSelector('#git-view.hidden', { state: 'attached' });
    assert.equal(await page.$eval('#notes-mode', (e) => e.classList.contains('hidden')), false);
    await page.waitForFunction(() => document.getElementById('git-indicator').childElementCount === 0);
    assert.equal((await git('log', '-1', '--format=%s')).trim(), 'Update brain');
    assert.equal((await git('status', '--porcelain')).trim(), '');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('git-view-open')), null);
  });

  it('commits with Enter and the typed message; a clean reload forgets the open view', async () => {
    await writeFile(path.join(repo, 'ideas', 'new.md'), '# New\n\nmore\n');
    await page.reload({ waitUntil: 'domcontentloaded' });
    await startedUp(page);
    await page.waitForSelector('#git-indicator .git-status-btn');
    assert.deepEqual(await page.$$eval('#git-indicator .git-status-btn span', (els) => els.map((e) => e.textContent)), ['+2']);
    await page.click('#git-indicator .git-status-btn');
    await page.waitForSelector('.git-file-row');
    assert.deepEqual(await rows(), [['M', 'new.md']]);
    assert.equal(await page.$eval('.git-file-name', (e) => e.title), 'ideas/new.md');
    await page.fill('#git-commit-message', 'Note about more');
    await page.press('#git-commit-message', 'Enter');
    await page.waitForSelector('#git-view.hidden', { state: 'attached' });
    assert.equal((await git('log', '-1', '--format=%s')).trim(), 'Note about more');
    assert.equal(await page.$eval('#git-commit-message', (e) => e.value), '');

    // A stale key in session storage does not reopen the view over a clean repository.
    await page.evaluate(() => sessionStorage.setItem('git-view-open', '1'));
    await page.reload({ waitUntil: 'domcontentloaded' });
    await startedUp(page);
    await page.waitForFunction(() => sessionStorage.getItem('git-view-open') === null);
    assert.equal(await page.$eval('#git-view', (e) => e.classList.contains('hidden')), true);
  });
  it('shows the change in the top bar once another program writes the open note', async () => {
    assert.equal(await page.$eval('#git-indicator', (e) => e.childElementCount), 0);
    // The last note opens once the notes list is painted, after start-up's own end.
    const name = await (await page.waitForSelector('#note-header.visible h1')).textContent();
    await writeFile(path.join(repo, 'ideas', `${name}.md`), `# ${name}\n\nwritten by a sync\n`);
    await page.waitForFunction(() => document.getElementById('editor').textContent.includes('written by a sync'));
    await page.waitForSelector('#git-indicator .git-status-btn');
    await git('commit', '-q', '-am', 'sync');
  });

  it('offers to seed .gitignore on the brain card, and the seeded brain shows a badge in its tab', async () => {
    await openSettingsFromMenu({ page, host, listens });
    await page.waitForSelector('.brain-settings-card .brain-seed-btn');
    assert.ok(await page.$('.brain-settings-card svg.brain-icon-git'));
    await page.click('.brain-seed-btn');
    await page.waitForFunction(() => !document.querySelector('.brain-seed-btn'));
    assert.ok((await git('status', '--porcelain')).includes('.gitignore'));

    // With a second brain the indicator moves into the active tab.
    await host.call('create_vault', { path: path.join(host.dirs.home, 'other'), name: 'other' });
    await host.call('set_active_vault', { vaultId: (await host.call('get_settings')).vaults.find((v) => v.name === 'brain').id });
    await page.reload({ waitUntil: 'domcontentloaded' });
    await startedUp(page);
    await page.waitForSelector('.brain-tab.active .git-badge');
    assert.equal(await page.$eval('.brain-tab.active', (t) => t.firstChild.textContent), 'brain');
    assert.equal(await page.$eval('#git-indicator', (e) => e.childElementCount), 0);
    await page.click('.brain-tab.active .git-badge');
    await page.waitForSelector('#git-view:not(.hidden) .git-file-row');
    assert.ok((await page.$$eval('.git-file-name', (els) => els.map((e) => e.textContent))).includes('.gitignore'));
    // The click opened the view without switching brains.
    assert.equal(await host.call('get_vault_path'), repo);
  });
});
