// The git view: the change indicator in the top bar, the list of changed files, the
// selected file's diff and the commit form. All git work is the back end's.
import { invoke } from '../host/api.js';

const OPEN_KEY = 'git-view-open';
const DEFAULT_COMMIT_MESSAGE = 'Update brain';

let vaultPath = null;
let open = false;
let commitBound = false;
let committing = false;

const byId = (id) => document.getElementById(id);

export function statusMarker(status) {
  switch (status) {
    case 'added':
      return 'A';
    case 'modified':
      return 'M';
    case 'deleted':
      return 'D';
    default:
      return '?';
  }
}

// The second class of a diff line; file headers ("+++", "---") and context get none.
export function diffLineClass(line) {
  if (line.startsWith('@@')) return 'hunk';
  if (line.startsWith('+') && !line.startsWith('+++')) return 'addition';
  if (line.startsWith('-') && !line.startsWith('---')) return 'deletion';
  return null;
}

// The indicator's parts: "+N" and "-N", each only when above 0.
export function indicatorParts(status) {
  const parts = [];
  if (status.insertions > 0) parts.push({ cls: 'git-additions', text: `+${status.insertions}` });
  if (status.deletions > 0) parts.push({ cls: 'git-deletions', text: `-${status.deletions}` });
  return parts;
}

export function setGitVaultPath(path) {
  vaultPath = path || null;
}

export function isGitViewOpen() {
  return open;
}

function fillParts(target, parts) {
  target.replaceChildren();
  parts.forEach((part, i) => {
    if (i > 0) target.append(' ');
    const span = document.createElement('span');
    span.className = part.cls;
    span.textContent = part.text;
    target.append(span);
  });
}

function activeBrainTab() {
  return document.querySelector('.brain-tab.active');
}

export function hideGitIndicator() {
  document.querySelectorAll('.brain-tab .git-badge').forEach((badge) => {
    // The space put before the badge goes with it.
    const prev = badge.previousSibling;
    if (prev && prev.nodeType === Node.TEXT_NODE && prev.textContent === ' ') prev.remove();
    badge.remove();
  });
  const indicator = byId('git-indicator');
  if (indicator) indicator.replaceChildren();
}

function showIndicator(parts) {
  const indicator = byId('git-indicator');
  const tab = activeBrainTab();
  if (tab) {
    let badge = tab.querySelector('.git-badge');
    if (!badge) {
      badge = document.createElement('span');
      badge.className = 'git-badge';
      badge.title = 'View git changes';
      // The badge lives inside the tab: its click must not switch brains.
      badge.addEventListener('click', (event) => {
        event.stopPropagation();
        toggleGitView();
      });
      tab.append(' ', badge);
    }
    fillParts(badge, parts);
    if (indicator) indicator.replaceChildren();
  } else if (indicator) {
    const button = document.createElement('button');
    button.className = 'git-status-btn';
    button.title = 'View git changes';
    fillParts(button, parts);
    button.addEventListener('click', () => toggleGitView());
    indicator.replaceChildren(button);
  }
}

export async function refreshGitIndicator() {
  if (!vaultPath) {
    hideGitIndicator();
    return;
  }
  try {
    const status = await invoke('get_git_status', { vaultPath });
    if (!status.enabled || !status.dirty) {
      hideGitIndicator();
      if (open) closeGitView();
      return;
    }
    showIndicator(indicatorParts(status));
    if (open) await listChangedFiles();
  } catch (err) {
    console.error('git status check failed:', err);
    hideGitIndicator();
  }
}

// After a reload the view reopens only while the repository still has changes.
export async function restoreGitView() {
  if (!sessionStorage.getItem(OPEN_KEY)) return;
  if (!vaultPath) {
    sessionStorage.removeItem(OPEN_KEY);
    return;
  }
  try {
    const status = await invoke('get_git_status', { vaultPath });
    if (status.enabled && status.dirty) {
      await openGitView();
      return;
    }
  } catch {
    // Treated as "nothing to show".
  }
  sessionStorage.removeItem(OPEN_KEY);
}

export function toggleGitView() {
  return open ? closeGitView() : openGitView();
}

function bindCommitControls() {
  if (commitBound) return;
  commitBound = true;
  byId('git-commit-btn')?.addEventListener('click', () => commitChanges());
  byId('git-commit-message')?.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    commitChanges();
  });
}

export async function openGitView() {
  open = true;
  sessionStorage.setItem(OPEN_KEY, '1');
  byId('notes-mode')?.classList.add('hidden');
  byId('git-view')?.classList.remove('hidden');
  bindCommitControls();
  await listChangedFiles();
}

export function closeGitView() {
  open = false;
  sessionStorage.removeItem(OPEN_KEY);
  byId('git-view')?.classList.add('hidden');
  byId('notes-mode')?.classList.remove('hidden');
  byId('git-file-list')?.replaceChildren();
  byId('git-diff-view')?.replaceChildren();
  byId('git-diff-header')?.replaceChildren();
  byId('git-commit-form')?.querySelector('.git-commit-error')?.remove();
}

function emptyNote(text) {
  const p = document.createElement('p');
  p.className = 'git-empty';
  p.textContent = text;
  return p;
}

function selectRow(list, row) {
  list.querySelectorAll('.git-file-row.selected').forEach((r) => r.classList.remove('selected'));
  row.classList.add('selected');
}

export async function listChangedFiles() {
  const list = byId('git-file-list');
  if (!list || !vaultPath) return;
  const files = await invoke('get_git_changed_files', { vaultPath });
  if (!files || files.length === 0) {
    list.replaceChildren(emptyNote('No changes'));
    return;
  }
  const previous = list.querySelector('.git-file-row.selected')?.dataset.path ?? null;

  const rows = files.map((file) => {
    const row = document.createElement('div');
    row.className = 'git-file-row';
    row.dataset.path = file.path;
    const marker = document.createElement('span');
    marker.className = 'git-file-status';
    if (file.status) marker.classList.add(file.status);
    marker.textContent = statusMarker(file.status);
    const name = document.createElement('span');
    name.className = 'git-file-name';
    name.textContent = file.filename;
    name.title = file.path;
    row.append(marker, name);
    row.addEventListener('click', () => {
      selectRow(list, row);
      showFileDiff(file.path);
    });
    return row;
  });
  list.replaceChildren(...rows);

  const chosen = rows.find((row) => row.dataset.path === previous) ?? rows[0];
  selectRow(list, chosen);
  await showFileDiff(chosen.dataset.path);
}

export async function showFileDiff(path) {
  const header = byId('git-diff-header');
  const view = byId('git-diff-view');
  if (header) header.textContent = path;
  const diff = await invoke('get_git_file_diff', { vaultPath, filePath: path });
  if (!view) return;
  if (!diff) {
    view.replaceChildren(emptyNote('No diff available'));
    return;
  }
  const lines = diff.split('\n').map((line) => {
    const el = document.createElement('div');
    el.className = 'diff-line';
    const extra = diffLineClass(line);
    if (extra) el.classList.add(extra);
    el.textContent = line;
    return el;
  });
  view.replaceChildren(...lines);
}

// The back end's errors arrive as texts; anything else (a lost bridge) as an Error.
const errorText = (err) => String(err?.message ?? err);

export async function commitChanges() {
  // Enter pressed again while a commit runs would commit twice.
  if (!vaultPath || committing) return;
  committing = true;
  const field = byId('git-commit-message');
  const button = byId('git-commit-btn');
  const message = (field?.value ?? '').trim() || DEFAULT_COMMIT_MESSAGE;
  if (button) button.disabled = true;
  try {
    await invoke('git_commit', { vaultPath, message });
    if (field) field.value = '';
    closeGitView();
    await refreshGitIndicator();
  } catch (err) {
    console.error('Commit failed:', err);
    const form = byId('git-commit-form');
    if (form) {
      form.querySelector('.git-commit-error')?.remove();
      const box = document.createElement('div');
      box.className = 'git-commit-error';
      box.textContent = errorText(err);
      form.prepend(box);
    }
  } finally {
    committing = false;
    if (button) button.disabled = false;
  }
}
