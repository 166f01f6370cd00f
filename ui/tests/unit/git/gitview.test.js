import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fakeBridge } from '../fake-bridge.js';
import {
  statusMarker,
  diffLineClass,
  indicatorParts,
  setGitVaultPath,
  showFileDiff,
  listChangedFiles,
  refreshGitIndicator,
  openGitView,
  isGitViewOpen,
  commitChanges,
} from '../../../src/git/gitview.js';

const PAGE = readFileSync(path.resolve(__dirname, '../../../index.html'), 'utf8');
const BODY = /<body>([\s\S]*)<\/body>/.exec(PAGE)[1];

describe('pure helpers', () => {
  it.each([
    ['added', 'A'],
    ['modified', 'M'],
    ['deleted', 'D'],
    ['renamed', '?'],
    [undefined, '?'],
  ])('status %s is marked %s', (status, marker) => expect(statusMarker(status)).toBe(marker));

  it.each([
    ['+added line', 'addition'],
    ['+++ b/note.md', null],
    ['-removed line', 'deletion'],
    ['--- a/note.md', null],
    ['@@ -1,2 +1,3 @@', 'hunk'],
    [' context', null],
    ['diff --git a/x b/x', null],
    ['', null],
  ])('diff line %j gets %s', (line, cls) => expect(diffLineClass(line)).toBe(cls));

  it.each([
    [{ insertions: 3, deletions: 2 }, ['+3', '-2']],
    [{ insertions: 0, deletions: 4 }, ['-4']],
    [{ insertions: 0, deletions: 0 }, []],
  ])('indicator of %o', (status, texts) => expect(indicatorParts(status).map((p) => p.text)).toEqual(texts));
});

describe('the view', () => {
  beforeEach(() => {
    document.body.innerHTML = BODY;
    sessionStorage.clear();
    setGitVaultPath('/brain');
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
    delete window.__QUILLERY__;
  });

  it('shows diff lines as text with their classes', async () => {
    fakeBridge({ get_git_file_diff: '--- a/n.md\n+++ b/n.md\n@@ -1 +1 @@\n-<b>old</b>\n+new & more' });
    await showFileDiff('n.md');
    const lines = [...document.querySelectorAll('#git-diff-view .diff-line')];
    expect(lines.map((l) => l.className)).toEqual([
      'diff-line',
      'diff-line',
      'diff-line hunk',
      'diff-line deletion',
      'diff-line addition',
    ]);
    expect(lines[3].textContent).toBe('-<b>old</b>');
    expect(lines[3].children).toHaveLength(0);
    expect(document.getElementById('git-diff-header').textContent).toBe('n.md');
  });

  it('keeps the selected file across a refresh, else selects the first', async () => {
    let files = [
      { path: 'a.md', filename: 'a.md', status: 'added' },
      { path: 'sub/b.md', filename: 'b.md', status: 'modified' },
    ];
    const calls = fakeBridge({ get_git_changed_files: () => files, get_git_file_diff: (a) => `+${a.filePath}` });
    await listChangedFiles();
    document.querySelectorAll('.git-file-row')[1].click();
    await Promise.resolve();
    await listChangedFiles();
    const selected = () => document.querySelector('.git-file-row.selected').dataset.path;
    expect(selected()).toBe('sub/b.md');
    expect(document.getElementById('git-diff-view').textContent).toBe('+sub/b.md');

    files = [{ path: 'a.md', filename: 'a.md', status: 'deleted' }];
    await listChangedFiles();
    expect(selected()).toBe('a.md');
    expect(document.querySelector('.git-file-status').textContent).toBe('D');
    expect(calls.filter(([c]) => c === 'get_git_file_diff').at(-1)[1]).toEqual({ vaultPath: '/brain', filePath: 'a.md' });
  });

  it('puts a badge into the active brain tab whose click does not reach the tab', async () => {
    document.getElementById('brain-tabs').innerHTML = '<button class="brain-tab active">One</button>';
    const tabClicks = vi.fn();
    document.querySelector('.brain-tab').addEventListener('click', tabClicks);
    fakeBridge({
      get_git_status: { enabled: true, dirty: true, insertions: 0, deletions: 5 },
      get_git_changed_files: [],
    });
    await refreshGitIndicator();
    const badge = document.querySelector('.brain-tab .git-badge');
    expect(badge.textContent).toBe('-5');
    expect(badge.title).toBe('View git changes');
    badge.click();
    expect(tabClicks).not.toHaveBeenCalled();
    expect(isGitViewOpen()).toBe(true);
  });

  it('closes an open view when the repository turns clean', async () => {
    fakeBridge({ get_git_status: { enabled: true, dirty: false }, get_git_changed_files: [] });
    await openGitView();
    expect(sessionStorage.getItem('git-view-open')).toBe('1');
    await refreshGitIndicator();
    expect(isGitViewOpen()).toBe(false);
    expect(sessionStorage.getItem('git-view-open')).toBeNull();
    expect(document.getElementById('git-view').classList.contains('hidden')).toBe(true);
    expect(document.getElementById('git-indicator').textContent).toBe('');
  });

  it('shows a commit error as text at the top of the form, once', async () => {
    fakeBridge({
      git_commit: () => {
        throw 'git commit failed: <nothing> & more';
      },
    });
    document.getElementById('git-commit-message').value = '   ';
    await commitChanges();
    await commitChanges();
    const boxes = document.querySelectorAll('#git-commit-form .git-commit-error');
    expect(boxes).toHaveLength(1);
    expect(boxes[0].textContent).toBe('git commit failed: <nothing> & more');
    expect(document.getElementById('git-commit-form').firstElementChild).toBe(boxes[0]);
    expect(document.getElementById('git-commit-btn').disabled).toBe(false);
    expect(window.__QUILLERY__.invoke.mock.calls[0]).toEqual(['git_commit', { vaultPath: '/brain', message: 'Update brain' }]);
  });
});
