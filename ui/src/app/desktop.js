// The page's side of the desktop: files and links opened from outside, the session kept
// on blur, close and quit, and the window's end. Installed at the end of the start-up.
import { invoke, invokePlugin, listen } from '../host/api.js';
import { getCursorPosition, getScrollTop } from '../editor/editor.js';
import { showMessageBox, showStatus } from '../common/notice.js';

// The host holds the window's close back while the page listens for this event.
export const CLOSE_REQUESTED_EVENT = 'window://close-requested';
export const DEEP_LINK_EVENT = 'deep-link://new-url';

// The note's section: the name of its parent folder ('' when the path has no parent).
export function parentFolderName(path) {
  const parts = String(path).split('/');
  return parts.length >= 2 ? parts[parts.length - 2] : '';
}

// saveSessionState for the note that `getCurrentNotePath` names (nothing without one).
export function createSaveSessionState(getCurrentNotePath) {
  return async function saveSessionState() {
    const note = getCurrentNotePath();
    if (!note) return;
    try {
      await invoke('save_session_state', {
        section: parentFolderName(note),
        note,
        cursorPos: getCursorPosition(),
        scrollTop: getScrollTop(),
      });
    } catch (err) {
      console.error('saveSessionState failed:', err);
    }
  };
}

async function destroyWindow() {
  try {
    await invokePlugin('window', 'destroy');
  } catch (err) {
    console.error('Failed to close the window:', err);
  }
}

// True when `path` lies inside the folder `base` (whole components only).
export function isInsideFolder(path, base) {
  if (!base) return false;
  const folder = String(base).replace(/\/+$/, '');
  const text = String(path);
  if (!text.startsWith(`${folder}/`)) return false;
  return !text.slice(folder.length + 1).split('/').some((part) => part === '..' || part === '.');
}

// What a file opened from the desktop outside every brain gets: where it is, and how its folder
// becomes a brain.
export function inNoBrainMessage(path) {
  const slash = String(path).lastIndexOf('/');
  const folder = slash > 0 ? String(path).slice(0, slash) : '/';
  return `${path} is in no brain, so Quillery cannot open it.\n\nTo open it, add its folder as a brain: Settings, Brains, "+ Add Brain", "Add Local Folder", then choose ${folder}.`;
}

async function isInSomeBrain(path) {
  try {
    const settings = await invoke('get_settings');
    return (settings?.vaults ?? []).some((vault) => isInsideFolder(path, vault.path));
  } catch {
    return false;
  }
}

// Quit from the menu (and the close button): `closing` saves what there is to save and
// resolves false when the user chose to stay; then the window ends, which ends the app.
// Installed as soon as the page can be left, so no state of the page ignores Quit.
export async function listenForQuit(closing) {
  const close = async () => {
    if (await closing()) await destroyWindow();
  };
  await listen(CLOSE_REQUESTED_EVENT, close);
  await listen('quit-requested', close);
}

// Installs, in this order: "open-file", the file that arrived before the page listened,
// deep links, blur and focus, the close request and "quit-requested". A failure of
// get_pending_open rejects, which ends the caller's start-up like any other step.
// deps: openNoteByPath(path, section), handleDeepLink(url), refreshGitIndicator(),
// saveSessionState(), closing() (see listenForQuit), getVaultPath().
export async function initDesktopListeners({
  openNoteByPath,
  handleDeepLink,
  refreshGitIndicator,
  saveSessionState,
  closing,
  getVaultPath,
}) {
  const openNoteFile = async (path) => {
    // The host hands over every file the desktop opens; only one inside the active brain can
    // be shown with its lists.
    if (!isInsideFolder(path, getVaultPath())) {
      console.error('Failed to open file:', path);
      if (await isInSomeBrain(path)) showStatus(`Cannot open ${path}: it is not in this brain's folder`);
      // Not awaited: the box must not hold up the rest of the start-up.
      else showMessageBox(inNoBrainMessage(path));
      return false;
    }
    return openNoteByPath(path, parentFolderName(path));
  };

  await listen('open-file', (event) => {
    Promise.resolve(openNoteFile(event.payload)).catch((err) => console.error('Failed to open file:', err));
  });

  const pending = await invoke('get_pending_open');
  if (pending) await openNoteFile(pending);

  try {
    await listen(DEEP_LINK_EVENT, (event) => {
      const urls = event.payload;
      if (Array.isArray(urls) && urls.length > 0) handleDeepLink(urls[0]);
    });
  } catch {
    // Deep links are a convenience; the page works without them.
  }

  window.addEventListener('blur', () => {
    saveSessionState();
  });
  window.addEventListener('focus', () => {
    refreshGitIndicator();
  });

  await listenForQuit(closing);

  return { openNoteFile };
}
