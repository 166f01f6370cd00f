// The note last viewed in each brain while the application runs. Switching brains reloads the
// page, so the record lives in session storage (gone when the application quits; the stored
// last session covers the next start).
export const LAST_NOTES_KEY = 'brain-last-notes';

function readAll() {
  try {
    const value = JSON.parse(sessionStorage.getItem(LAST_NOTES_KEY) ?? '{}');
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
    sessionStorage.setItem(LAST_NOTES_KEY, JSON.stringify(all));
  } catch (err) {
    console.error('Remembering the last note failed:', err);
  }
}

export function brainNote(vaultPath) {
  const session = vaultPath ? readAll()[vaultPath] : null;
  return session && typeof session.note === 'string' ? session : null;
}
