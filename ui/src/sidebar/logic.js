// Pure rules of the sections list: the drag and the names of new sections.

// The index of the first row whose vertical middle lies below `y`, else the number of rows.
// `rows` are {top, height} boxes in display order.
export function dropIndexFor(rows, y) {
  const index = rows.findIndex((r) => r.top + r.height / 2 > y);
  return index < 0 ? rows.length : index;
}

// The list with the item at `from` put back at the drop line `drop`, or null when that
// line lies directly above or below the item (its place does not change).
export function reorderForDrop(list, from, drop) {
  if (from < 0 || from >= list.length || drop === from || drop === from + 1) return null;
  const next = list.slice();
  const [moved] = next.splice(from, 1);
  next.splice(drop > from ? drop - 1 : drop, 0, moved);
  return next;
}

export const HOLD_MS = 200;
export const CANCEL_DISTANCE_PX = 5;

// The first of "Untitled", "Untitled 2", "Untitled 3", ... that `taken` does not hold.
export function firstFreeName(taken, base = 'Untitled') {
  const names = new Set(taken);
  if (!names.has(base)) return base;
  let n = 2;
  while (names.has(`${base} ${n}`)) n++;
  return `${base} ${n}`;
}
