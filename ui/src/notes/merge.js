// Two changes of one text, each made without the other: the user's typing in the editor and
// another program's write to the file. Each side's change is the stretch of lines between what
// it shares with the text both started from at the start and at the end; stretches that do not
// meet are both kept.

function changedLines(base, other) {
  let start = 0;
  while (start < base.length && start < other.length && base[start] === other[start]) start++;
  let tail = 0;
  while (tail < base.length - start && tail < other.length - start && base[base.length - 1 - tail] === other[other.length - 1 - tail]) {
    tail++;
  }
  return { start, end: base.length - tail, lines: other.slice(start, other.length - tail) };
}

// How far `other` is from `base`: the characters of its changed stretch, taken out and put in.
// One pass over the texts, without splitting them: it is asked of several texts per outside
// change, of a large note too.
export function changedStretch(base, other) {
  if (base === other) return 0;
  const n = Math.min(base.length, other.length);
  let start = 0;
  while (start < n && base.charCodeAt(start) === other.charCodeAt(start)) start++;
  let tail = 0;
  while (tail < n - start && base.charCodeAt(base.length - 1 - tail) === other.charCodeAt(other.length - 1 - tail)) tail++;
  return base.length + other.length - 2 * (start + tail);
}

// The text with both changes, or null when they touch the same lines (or insert at the same
// place), so that only the user can tell which is meant.
export function mergeEdits(base, theirs, mine) {
  if (theirs === base || theirs === mine) return mine;
  if (mine === base) return theirs;
  const b = base.split('\n');
  const t = changedLines(b, theirs.split('\n'));
  const m = changedLines(b, mine.split('\n'));
  const [first, second] = t.start <= m.start ? [t, m] : [m, t];
  // Lines shared by both stretches, or two insertions at one place, cannot be told apart.
  if (second.start < first.end || second.start === first.start) return null;
  return [...b.slice(0, first.start), ...first.lines, ...b.slice(first.end, second.start), ...second.lines, ...b.slice(second.end)].join('\n');
}
