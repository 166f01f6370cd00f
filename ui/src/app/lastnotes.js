// The note last viewed in each brain while the application runs. Switching brains reloads the
// page, so the record outlives the page: it is kept in local storage, which the window's web
// view keeps across a reload as every browser does (its session storage it may not), and it is
// dropped when a page starts anew rather than by a reload, so it is gone when the application
// quits; the stored last session covers the next start.
export const LAST_NOTES_KEY = 'brain-last-notes';

function startedByReload() {
  try {
    const [entry] = performance.getEntriesByType('navigation');
    if (entry) return entry.type === 'reload';
    return performance.navigation?.type === 1;
  } catch {
    return false;
  }
}

try {
  if (!startedByReload()) localStorage.removeItem(LAST_NOTES_KEY);
} catch (err) {
  console.error('Clearing the last notes failed:', err);
}

function readAll() {
  try {
    const value = JSON.parse(localStorage.getItem(LAST_NOTES_KEY) ?? '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

// `session`: {section, note, cursor_pos, scroll_top}, as the stored last session has them.
export function rememberBrainNote(vaultPath, session) {
  if (!vaultPath || !session?.note) return;
  const all = readAll();
  all[vaultPath] = session;
  try {
    localStorage.setItem(LAST_NOTES_KEY, JSON.stringify(all));
  } catch (err) {
    console.error('Remembering the last note failed:', err);
  }
}

export function brainNote(vaultPath) {
  const session = vaultPath ? readAll()[vaultPath] : null;
  return session && typeof session.note === 'string' ? session : null;
}
