// The active brain's folder went away while the app runs: the page says so once, in a notice
// above the note (never a box, which would take the keys being typed), with where the typing is
// kept; the brain's tab and the lists show the brain as missing.
import { abbreviateHome } from '../common/home.js';
import { sidebarState } from '../common/state.js';
import { markActiveBrainMissing } from '../settings/tabs.js';

export function brainGoneText({ note, brain, copy, error }) {
  const where = copy
    ? `Your text of "${note.name}" stays in the editor and is saved, as you type, to ${abbreviateHome(copy)}.`
    : `Your text of "${note.name}" stays in the editor only: it could not be saved elsewhere (${error}). Copy it somewhere before you close the app.`;
  return `The folder of this brain, ${abbreviateHome(brain)}, is gone: it was deleted or moved outside the app. ${where}`;
}

function missingRow(text) {
  const row = document.createElement('div');
  row.className = 'brain-missing-row';
  row.textContent = text;
  return row;
}

export function showBrainGone(gone) {
  const container = document.getElementById('editor-container');
  if (container) {
    container.querySelector('.brain-gone-notice')?.remove();
    const notice = document.createElement('div');
    notice.className = 'brain-trouble brain-gone-notice';
    notice.setAttribute('role', 'alert');
    notice.textContent = brainGoneText(gone);
    container.prepend(notice);
  }
  markActiveBrainMissing();
  // Nothing listed is there any more: the lists say why instead of offering it.
  sidebarState.sections = [];
  sidebarState.notes = [];
  document.getElementById('sections-list')?.replaceChildren(missingRow("This brain's folder is missing"));
  document.getElementById('pages-list')?.replaceChildren();
}
