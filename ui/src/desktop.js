// The page's side of the desktop: files and links opened from outside, the session kept
// on blur, close and quit, and the window's end. Installed at the end of the start-up.
import { invoke, invokePlugin, listen } from './api.js';
import { getCursorPosition, getScrollTop } from './editor/editor.js';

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

// Installs, in this order: "open-file", the file that arrived before the page listened,
// deep links, blur and focus, the close request and "quit-requested". A failure of
// get_pending_open rejects, which ends the caller's start-up like any other step.
// deps: openNoteByPath(path, section), handleDeepLink(url), refreshGitIndicator(),
// saveSessionState().
export async function initDesktopListeners({ openNoteByPath, handleDeepLink, refreshGitIndicator, saveSessionState }) {
  const openNoteFile = (path) => openNoteByPath(path, parentFolderName(path));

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

  const saveAndClose = async () => {
    await saveSessionState();
    await destroyWindow();
  };
  await listen(CLOSE_REQUESTED_EVENT, saveAndClose);
  await listen('quit-requested', saveAndClose);

  return { openNoteFile };
}
