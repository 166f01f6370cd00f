// The page's start-up: appearance, then either the onboarding wizard or the notes mode with
// the last session (or the link the application was opened with), then the desktop listeners.
import { invoke, invokePlugin } from './api.js';
import { applyEditorSettings, applyTheme } from './theme.js';
import {
  focusEditor,
  initEditor,
  onContentChanged,
  onFindStateChanged,
  setCursorPosition,
  setCursorToEnd,
  setScrollTop,
} from './editor/editor.js';
import { createSaveSessionState, initDesktopListeners, parentFolderName } from './desktop.js';
import { handleDeepLink, parseDeepLink, takeStartupLink } from './deeplink.js';
import { refreshGitIndicator, restoreGitView, setGitVaultPath } from './gitview.js';
import { isJournalSection } from './noteslist-logic.js';
import { initOnboarding, needsOnboarding, showOnboarding } from './onboarding.js';
import { initSearch, loadAllNotes, updateFindInfo } from './search.js';
import { flushSave, getCurrentNote, getVaultPath, initNoteSession, openNoteByPath, setVaultPath } from './session.js';
import { initSettingsView } from './settings.js';
import { bindShortcuts } from './shortcuts.js';
import { renderBrainTabs } from './tabs.js';
import { initSidebars } from './sidebar.js';

const WEEK_MS = 7 * 24 * 60 * 60 * 1000;

// The journal's week name on the local clock, counted from the Monday on or before 4 January.
// Around the turn of the year this differs from ISO weeks: 1-3 January may give week 00.
export function weekNoteName(now = new Date()) {
  const year = now.getFullYear();
  const weekday = new Date(year, 0, 4).getDay() || 7;
  const monday = new Date(year, 0, 4 - weekday + 1);
  const week = Math.floor((now.getTime() - monday.getTime()) / WEEK_MS) + 1;
  return `${year}-${String(week).padStart(2, '0')}`;
}

// The section to select first and what to open afterwards, from the start-up link and the
// stored session. A link that does not parse still keeps the session from opening.
export function startupPlan(linkUrl, lastSession) {
  const link = linkUrl ? parseDeepLink(linkUrl) : null;
  const session = lastSession && lastSession.note ? lastSession : null;
  let open = 'week';
  if (linkUrl) open = 'link';
  else if (session) open = 'session';
  return { firstSection: link ? link.section : (lastSession?.section ?? null), open };
}

const storeSessionState = createSaveSessionState(() => getCurrentNote()?.path ?? null);

// Stores where the user is; the note's pending save is written first, so a quit right after
// typing loses nothing.
export async function saveSessionState() {
  try {
    await flushSave();
  } catch (err) {
    console.error('Save error:', err);
  }
  await storeSessionState();
}

// The search box's open callback.
export function openSearchResult(result, line, term) {
  const section = result.section || parentFolderName(result.path);
  return openNoteByPath(result.path, section, line ?? undefined, term ?? undefined);
}

export async function openWeekNote() {
  const sections = await invoke('list_sections');
  const journal = (sections ?? []).find(isJournalSection);
  if (!journal) return false;
  const name = weekNoteName();
  const base = getVaultPath();
  const sectionPath = `${base}/${journal.name}`;
  const path = `${sectionPath}/${name}.md`;
  try {
    await invoke('read_note', { path });
  } catch {
    await invoke('create_note', { sectionPath, name });
  }
  await openNoteByPath(path, journal.name);
  requestAnimationFrame(() => {
    setCursorToEnd();
    focusEditor();
  });
  return true;
}

function restoreSession(lastSession) {
  return openNoteByPath(lastSession.note, lastSession.section).then(() => {
    requestAnimationFrame(() => {
      try {
        setCursorPosition(lastSession.cursor_pos);
        setScrollTop(lastSession.scroll_top);
      } catch {
        // A position from an older text is only a hint.
      }
    });
  });
}

// Each step waits for the one before; the first failure is logged and ends the start-up, so
// the listeners of the later steps are not installed.
export async function initApp() {
  try {
    applyTheme(await invoke('get_theme'));
    applyEditorSettings(await invoke('get_editor_settings'));
    if (await needsOnboarding()) {
      initOnboarding();
      showOnboarding();
      return;
    }
    const settings = await invoke('get_settings');
    renderBrainTabs(settings);
    const vaultPath = await invoke('get_vault_path');
    setVaultPath(vaultPath);
    setGitVaultPath(vaultPath);
    await refreshGitIndicator();
    await restoreGitView();
    initEditor();
    initNoteSession(onContentChanged);
    initSearch(openSearchResult);
    initSettingsView();
    bindShortcuts();
    onFindStateChanged(updateFindInfo);

    const linkUrl = await takeStartupLink(() => invokePlugin('deep-link', 'get_current'));
    const lastSession = settings?.last_session ?? null;
    const plan = startupPlan(linkUrl, lastSession);
    await initSidebars(plan.firstSection);
    await loadAllNotes();
    if (plan.open === 'link') await handleDeepLink(linkUrl);
    else if (plan.open === 'session') await restoreSession(lastSession);
    else await openWeekNote();

    await initDesktopListeners({ openNoteByPath, handleDeepLink, refreshGitIndicator, saveSessionState });
  } catch (err) {
    console.error('Init error:', err);
  }
}
