// The context menu of tables.
import { Plugin } from 'prosemirror-state';
import {
  CellSelection,
  addRowBefore,
  addRowAfter,
  addColumnBefore,
  addColumnAfter,
  deleteRow,
  deleteColumn,
  deleteTable,
} from 'prosemirror-tables';

export const tableMenuEntries = [
  { label: 'Insert Row Above', command: addRowBefore },
  { label: 'Insert Row Below', command: addRowAfter },
  { label: 'Insert Column Left', command: addColumnBefore },
  { label: 'Insert Column Right', command: addColumnAfter },
  { label: 'Delete Row', command: deleteRow, separator: true },
  { label: 'Delete Column', command: deleteColumn },
  { label: 'Delete Table', command: deleteTable, separator: true },
];

const EDGE_GAP = 4;

let openMenu = null;

// The table commands answer "can apply" without looking at the selection's extent (deleting the
// only row claims to work), so the check runs the command on a throw-away dispatch.
function canApply(command, state) {
  let applied = false;
  try {
    command(state, () => { applied = true; });
  } catch {
    applied = false;
  }
  return applied;
}

export function closeTableMenu() {
  if (!openMenu) return;
  const { element, onMouseDown, onKeyDown, timer } = openMenu;
  clearTimeout(timer);
  document.removeEventListener('mousedown', onMouseDown);
  document.removeEventListener('keydown', onKeyDown);
  element.remove();
  openMenu = null;
}

export function selectionInTable(state) {
  if (state.selection instanceof CellSelection) return true;
  const { $from } = state.selection;
  for (let d = $from.depth; d > 0; d--) {
    if ($from.node(d).type.spec.tableRole === 'table') return true;
  }
  return false;
}

export function showTableMenu(view, x, y) {
  closeTableMenu();
  const element = document.createElement('div');
  element.className = 'pm-table-menu';
  element.style.left = `${x}px`;
  element.style.top = `${y}px`;
  for (const entry of tableMenuEntries) {
    if (entry.separator) {
      const separator = document.createElement('div');
      separator.className = 'pm-table-menu-separator';
      element.appendChild(separator);
    }
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'pm-table-menu-item';
    button.textContent = entry.label;
    button.disabled = !canApply(entry.command, view.state);
    button.addEventListener('mousedown', (event) => {
      event.preventDefault();
      if (button.disabled) return;
      entry.command(view.state, view.dispatch, view);
      closeTableMenu();
      view.focus();
    });
    element.appendChild(button);
  }
  document.body.appendChild(element);

  const rect = element.getBoundingClientRect();
  if (rect.right > window.innerWidth) {
    element.style.left = `${Math.max(0, window.innerWidth - rect.width - EDGE_GAP)}px`;
  }
  if (rect.bottom > window.innerHeight) {
    element.style.top = `${Math.max(0, window.innerHeight - rect.height - EDGE_GAP)}px`;
  }

  const onMouseDown = () => closeTableMenu();
  const onKeyDown = (event) => {
    if (event.key === 'Escape') closeTableMenu();
  };
  // From the next turn on, so the click that opened the menu does not close it.
  const timer = setTimeout(() => {
    document.addEventListener('mousedown', onMouseDown);
    document.addEventListener('keydown', onKeyDown);
  }, 0);
  openMenu = { element, onMouseDown, onKeyDown, timer };
  return element;
}

export function tableMenuPlugin() {
  return new Plugin({
    props: {
      handleDOMEvents: {
        contextmenu(view, event) {
          if (!selectionInTable(view.state)) return false;
          event.preventDefault();
          showTableMenu(view, event.clientX, event.clientY);
          return true;
        },
      },
    },
  });
}
