// The lists worked from the keyboard. Each list is one stop of the Tab order; while it has the
// focus one of its rows carries the cursor (class "key-cursor"): the current row when the list
// is entered, then moved by the arrows, Home and End. Enter and Space act on it as a click does.
// The rows stay plain elements, found afresh at every key, so a list may redraw its rows freely:
// the cursor follows its row's path.

export const KEYED_LISTS = [
  { id: 'sections-list', row: '.section-item', current: '.active' },
  { id: 'pages-list', row: '.note-item', current: '.active' },
  { id: 'git-file-list', row: '.git-file-row', current: '.selected' },
  { id: 'settings-nav', row: '.settings-tab', current: '.active' },
];

export const CURSOR_CLASS = 'key-cursor';

const shown = (row) => !row.classList.contains('hidden') && row.style.display !== 'none';

function rowsOf(list, spec) {
  return [...list.querySelectorAll(spec.row)].filter(shown);
}

// The row under the cursor: the one marked, else the one with the remembered path, else the
// list's current row, else its first.
function cursorRow(list, spec) {
  const rows = rowsOf(list, spec);
  return (
    rows.find((row) => row.classList.contains(CURSOR_CLASS)) ??
    rows.find((row) => list.dataset.cursorPath && row.dataset.path === list.dataset.cursorPath) ??
    rows.find((row) => row.matches(spec.current)) ??
    rows[0] ??
    null
  );
}

// Only a cursor moved by a key scrolls the list: scrolling on a mouse click's focus, or on a
// redraw, would move the rows under the pointer (and a drawn-on-demand list would drop the
// row being clicked).
function placeCursor(list, spec, row, scroll = true) {
  for (const other of list.querySelectorAll(`.${CURSOR_CLASS}`)) if (other !== row) other.classList.remove(CURSOR_CLASS);
  if (!row) return;
  row.classList.add(CURSOR_CLASS);
  if (row.dataset.path !== undefined) list.dataset.cursorPath = row.dataset.path;
  if (scroll) row.scrollIntoView?.({ block: 'nearest' });
}

const MOVES = {
  ArrowDown: (rows, at) => Math.min(at + 1, rows.length - 1),
  ArrowUp: (rows, at) => Math.max(at - 1, 0),
  Home: () => 0,
  End: (rows) => rows.length - 1,
};

function onKey(list, spec, event) {
  // Keys typed into a field inside the list (a rename) are the field's.
  if (event.target !== list || event.ctrlKey || event.metaKey || event.altKey) return;
  const rows = rowsOf(list, spec);
  if (rows.length === 0) return;
  const row = cursorRow(list, spec);
  if (event.key in MOVES) {
    event.preventDefault();
    placeCursor(list, spec, rows[MOVES[event.key](rows, rows.indexOf(row))]);
  } else if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    row?.click();
    // The click may have redrawn the list; the cursor stays on the row's path.
    placeCursor(list, spec, cursorRow(list, spec));
  }
}

// Puts the focus on a list, its cursor on its current row.
export function focusList(id) {
  const spec = KEYED_LISTS.find((s) => s.id === id);
  const list = document.getElementById(id);
  if (!spec || !list) return;
  list.focus();
}

let bound = false;

export function bindListKeys() {
  if (bound) return;
  bound = true;
  for (const spec of KEYED_LISTS) {
    const list = document.getElementById(spec.id);
    if (!list) continue;
    list.tabIndex = 0;
    list.addEventListener('keydown', (event) => onKey(list, spec, event));
    list.addEventListener('focus', () => {
      delete list.dataset.cursorPath;
      placeCursor(list, spec, cursorRow(list, spec), list.matches(':focus-visible'));
    });
    // The cursor shows only while the list has the focus; a redraw meanwhile keeps it.
    list.addEventListener('blur', () => placeCursor(list, spec, null));
    // A list that draws its rows again, or gives a row another note, keeps the cursor on its path.
    // A row not drawn at the moment (scrolled far away) keeps the cursor until it is drawn again.
    new MutationObserver(() => {
      if (document.activeElement !== list) return;
      const marked = list.querySelector(`.${CURSOR_CLASS}`);
      if (marked && marked.dataset.path === list.dataset.cursorPath) return;
      const path = list.dataset.cursorPath;
      if (path !== undefined && !rowsOf(list, spec).some((row) => row.dataset.path === path)) {
        marked?.classList.remove(CURSOR_CLASS);
        return;
      }
      placeCursor(list, spec, cursorRow(list, spec), false);
    }).observe(list, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-path'] });
  }
}
