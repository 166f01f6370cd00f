// The page's start-up: appearance, then either the onboarding wizard or the notes mode with
// the last session (or the link the application was opened with), then the desktop listeners.
import { invoke, invokePlugin } from '../host/api.js';
import { applyEditorSettings, applyTheme } from '../settings/theme.js';
import {
  focusEditor,
  getCursorPosition,
  getScrollTop,
  initEditor,
  onContentChanged,
  onFindStateChanged,
  setCursorPosition,
  setCursorToEnd,
  setScrollTop,
  showNoNote,
} from '../editor/editor.js';
import { createSaveSessionState, initDesktopListeners, isInsideFolder, listenForQuit, parentFolderName } from './desktop.js';
import { errorText } from '../common/notice.js';
import { handleDeepLink, parseDeepLink, takeStartupLink } from './deeplink.js';
import { refreshGitIndicator, restoreGitView, setGitVaultPath } from '../git/gitview.js';
import { isJournalSection } from '../notes/list-logic.js';
import { initOnboarding, needsOnboarding, showOnboarding } from '../onboarding/onboarding.js';
import { initSearch, loadAllNotes, updateFindInfo } from '../search/search.js';
import {
  flushSave,
  getCurrentNote,
  getVaultPath,
  initNoteSession,
  onNoteSession,
  saveOrAskToLeavePage,
  setVaultPath,
} from '../notes/session.js';
import { openNoteByPath, wireNoteLists } from './lists.js';
import { brainNote, rememberBrainNote } from './lastnotes.js';
import { initSettingsView, openSettingsView } from '../settings/settings.js';
import { bindShortcuts } from './shortcuts.js';
import { renderBrainTabs } from '../settings/tabs.js';
import { initSidebars } from '../sidebar/sections.js';
import { followShownSection, scrollToNoteRow } from '../notes/list.js';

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

// The stored session belongs to whichever brain was active then: it is restored only when
// its note lies inside this brain's folder.
export function sessionInBrain(lastSession, vaultPath) {
  return lastSession?.note && isInsideFolder(lastSession.note, vaultPath) ? lastSession : null;
}

const storeSessionState = createSaveSessionState(() => getCurrentNote()?.path ?? null);

// Switching brains reloads the page: each brain's last viewed note (and where the cursor was)
// is kept for its next visit while the application runs.
function rememberShownNote() {
  const note = getCurrentNote();
  if (!note) return;
  rememberBrainNote(getVaultPath(), {
    section: parentFolderName(note.path),
    note: note.path,
    cursor_pos: getCursorPosition(),
    scroll_top: getScrollTop(),
  });
}

// Quit and the close button: what is unsaved is written first, keys still on their way
// included (the user may choose to stay when that fails), then the session.
async function closing() {
  if (!(await saveOrAskToLeavePage())) return false;
  await storeSessionState();
  return true;
}

// A brain folder that is missing or cannot be read leaves the lists empty; instead of a blank
// window the page says which folder and offers the settings, where another brain can be chosen.
export function showBrainFolderTrouble(vaultPath, err) {
  const container = document.getElementById('editor-container');
  if (!container) return;
  container.querySelector('.brain-trouble')?.remove();
  const box = document.createElement('div');
  box.className = 'brain-trouble';
  const title = document.createElement('h2');
  title.textContent = 'This brain cannot be opened';
  const folder = document.createElement('p');
  folder.className = 'brain-trouble-folder';
  folder.textContent = `The folder ${vaultPath ?? ''} is missing or cannot be read.`;
  const reason = document.createElement('p');
  reason.className = 'brain-trouble-reason';
  reason.textContent = errorText(err);
  const button = document.createElement('button');
  button.className = 'btn btn-primary';
  button.id = 'brain-trouble-settings';
  button.textContent = 'Open Settings';
  button.addEventListener('click', () => openSettingsView());
  box.append(title, folder, reason, button);
  container.prepend(box);
  container.classList.add('has-brain-trouble');
}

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
  // Selecting the section has usually opened this very note already; it is not read twice.
  const shown = getCurrentNote()?.path === lastSession.note;
  if (shown) scrollToNoteRow(lastSession.note);
  return (shown ? Promise.resolve() : openNoteByPath(lastSession.note, lastSession.section)).then(() => {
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
// the listeners of the later steps are not installed, except Quit, which always works.
export async function initApp() {
  let quitListening = false;
  wireNoteLists();
  try {
    applyTheme(await invoke('get_theme'));
    applyEditorSettings(await invoke('get_editor_settings'));
    if (await needsOnboarding()) {
      initOnboarding();
      showOnboarding();
      await listenForQuit(closing);
      quitListening = true;
      return;
    }
    const settings = await invoke('get_settings');
    renderBrainTabs(settings);
    const vaultPath = await invoke('get_vault_path');
    setVaultPath(vaultPath);
    setGitVaultPath(vaultPath);
    initEditor();
    showNoNote();
    initNoteSession(onContentChanged);
    initSearch(openSearchResult);
    initSettingsView();
    bindShortcuts();
    onFindStateChanged(updateFindInfo);

    const linkUrl = await takeStartupLink(() => invokePlugin('deep-link', 'get_current'));
    onNoteSession('opened', rememberShownNote);
    window.addEventListener('pagehide', rememberShownNote);
    const lastSession =
      sessionInBrain(brainNote(vaultPath), vaultPath) ?? sessionInBrain(settings?.last_session ?? null, vaultPath);
    const plan = startupPlan(linkUrl, lastSession);
    let brainShown = true;
    try {
      await initSidebars(plan.firstSection);
    } catch (err) {
      console.error('Init error:', err);
      showBrainFolderTrouble(vaultPath, err);
      brainShown = false;
    }
    if (brainShown) {
      followShownSection();
      await loadAllNotes();
      if (plan.open === 'link') await handleDeepLink(linkUrl);
      else if (plan.open === 'session') await restoreSession(lastSession);
      else await openWeekNote();
    }
    // The git badge comes after the lists and the note: git's status of a large repository
    // takes a while, and nothing above needs it.
    await refreshGitIndicator();
    await restoreGitView();

    await initDesktopListeners({
      openNoteByPath,
      handleDeepLink,
      refreshGitIndicator,
      saveSessionState,
      closing,
      getVaultPath,
    });
    quitListening = true;
  } catch (err) {
    console.error('Init error:', err);
    if (!quitListening) await listenForQuit(closing).catch((e) => console.error('Init error:', e));
  }
}
