// Telling the user what went wrong: a short line in the status bar, or the host's message box
// where the user must see it and may have to choose.
import { invokePlugin } from '../host/api.js';

export const STATUS_MS = 8000;

// The back end's errors arrive as texts; anything else (a lost bridge) as an Error.
export const errorText = (err) => String(err?.message ?? err);

let statusTimer = null;
// A lasting line (an unsaved note) comes back when a passing one has gone.
let lastingText = null;

function setStatusLine(text, isError) {
  const el = document.getElementById('status-left');
  if (!el) return;
  el.textContent = text ?? '';
  el.classList.toggle('status-error', !!text && isError);
}

// A passing message in the status bar; it goes after a few seconds.
export function showStatus(text, { error = true } = {}) {
  clearTimeout(statusTimer);
  setStatusLine(text, error);
  statusTimer = setTimeout(() => {
    statusTimer = null;
    setStatusLine(lastingText, true);
  }, STATUS_MS);
}

// A message that stays until it is cleared (null clears it).
export function setLastingStatus(text) {
  lastingText = text ?? null;
  if (statusTimer === null) setStatusLine(lastingText, true);
}

// The console line as before, and the same failure told to the user with its error text.
export function reportFailure(consoleLabel, shownLabel, err) {
  console.error(consoleLabel, err);
  showStatus(`${shownLabel}: ${errorText(err)}`);
}

export async function showMessageBox(message) {
  try {
    await invokePlugin('dialog', 'message', { message, title: 'Quillery', kind: 'error' });
  } catch (err) {
    console.error('Message box failed:', err);
  }
}

// Resolves true when the user chose the OK button; a box that cannot be shown counts as No,
// or as `whenNotShown` where the OK button is the answer that loses nothing.
export async function askUser(message, okLabel, cancelLabel, whenNotShown = false) {
  return (await askUserOrClosed(message, okLabel, cancelLabel, whenNotShown)) === true;
}

// As askUser, but null when the box was closed without a button (Escape, its close button).
export async function askUserOrClosed(message, okLabel, cancelLabel, whenNotShown = false) {
  try {
    const answer = await invokePlugin('dialog', 'confirm', { message, title: 'Quillery', kind: 'warning', okLabel, cancelLabel });
    return answer === null ? null : answer === true;
  } catch (err) {
    console.error('Message box failed:', err);
    return whenNotShown;
  }
}
