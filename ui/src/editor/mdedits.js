// The record of edits: for each textblock the user changed, the block it was made from and the
// stretch that changed, so that a save can start from the note's own text of that block. Also the
// texts the writer last gave each block (a later edit starts from those).
import { inlineSource, blockSource, carryReading } from './mdreader.js';

// The stretch where two documents (or fragments) differ: `start`, and its ends `endA` in the first
// and `endB` in the second; null when they are the same. Where a run of equal content lies on
// both sides of the change (a letter typed beside the same letter), the ends are moved so that the
// stretch never ends before it starts.
export function changedRange(a, b) {
  const fa = a.content ?? a;
  const fb = b.content ?? b;
  const start = fa.findDiffStart(fb);
  if (start === null) return null;
  let { a: endA, b: endB } = fa.findDiffEnd(fb);
  const overlap = start - Math.min(endA, endB);
  if (overlap > 0) {
    endA += overlap;
    endB += overlap;
  }
  return { start, endA, endB };
}

// The text last written for a block, by kind and reference definitions.
const written = new WeakMap();

export function remembered(node) {
  return written.get(node);
}

export function remember(node, kind, refsKey, text) {
  written.set(node, { refsKey, kind, text });
  return text;
}

// The textblock each edited one was made from, and how many edits lead back from it to one whose
// text is known (read from the note or written by a save). A long chain is cut short to the block
// it started from.
const origins = new WeakMap();
const MAX_CHAIN = 50;
// A textblock made by joining two (Backspace at a block's start): the second of them, whose text
// is what the join appended to the first.
export const joins = new WeakMap();

export function hasKnownText(node) {
  return inlineSource(node) !== undefined || written.has(node);
}

export const readFromNote = (node) => inlineSource(node) !== undefined;

// The stretch one transaction changed, from its steps, in the documents before and after it: where
// the two documents differ cannot tell a typed space from the line break next to it. Null when the
// steps do not tell (the caller then compares the documents).
function steppedRange(tr) {
  const step = tr?.steps.length === 1 ? tr.steps[0] : null;
  if (!step) return null;
  const { stepType, structure } = step.toJSON();
  if (stepType === 'replace' && !structure) return { start: step.from, endA: step.to, endB: step.from + step.slice.size };
  if (stepType === 'addMark' || stepType === 'removeMark') return { start: step.from, endA: step.to, endB: step.to };
  return null;
}

// The stretch a transaction of several steps changed, from the steps' own ranges (comparing the
// documents would cost time in proportion to the note for each key). Null for a step it cannot
// place.
function rangeOfSteps(tr, before, after) {
  if (!tr?.steps.length) return null;
  let start = null;
  let end = null;
  for (let i = 0; i < tr.steps.length; i++) {
    const step = tr.steps[i];
    const map = tr.mapping.maps[i];
    if (start !== null) {
      start = map.map(start, -1);
      end = map.map(end, 1);
    }
    const add = (from, to) => {
      start = start === null ? from : Math.min(start, from);
      end = end === null ? to : Math.max(end, to);
    };
    let placed = false;
    map.forEach((_a, _b, from, to) => {
      add(from, to);
      placed = true;
    });
    // A change of marks or attributes moves nothing.
    if (!placed && typeof step.from === 'number') add(step.from, step.to);
    else if (!placed && typeof step.pos === 'number') add(step.pos, step.pos + 1);
    else if (!placed) return null;
  }
  const endA = end - (after.content.size - before.content.size);
  return endA < start ? null : { start, endA, endB: end };
}

// Records that the change from `before` to `after` (two documents, made by the transaction `tr`
// when it is given) edited one textblock, or split one in two, or joined two.
export function noteEdit(before, after, tr = null) {
  carryReading(before, after);
  if (noteSplit(before, after, tr) || noteJoin(before, after, tr)) return;
  const range = steppedRange(tr) ?? rangeOfSteps(tr, before, after) ?? changedRange(before, after);
  if (!range) return;
  const { start, endA, endB } = range;
  const $old = before.resolve(start);
  const $new = after.resolve(start);
  if (!$old.parent.isTextblock || !$new.parent.isTextblock) return;
  if (!$old.sameParent(before.resolve(endA)) || !$new.sameParent(after.resolve(endB))) return;
  // The stretch that changed, as offsets into the two blocks' content.
  recordOrigin($old.parent, $new.parent, { from: start - $old.start(), toOld: endA - $old.start(), toNew: endB - $new.start() });
}

// Enter inside a textblock (or a list item), or lines pasted into one: the first block is the one
// it was split from with its tail replaced, the last one that block with its head replaced, so each
// keeps the note's text of its part. Enter inserts only the ends and starts of the blocks around
// the cut; Enter at the start of a heading also makes the empty half before it a paragraph, a
// change of markup that moves nothing.
function noteSplit(before, after, tr) {
  const step = tr?.steps[0];
  const slice = step?.slice;
  if (!slice || step.toJSON().stepType !== 'replace' || !slice.openStart || slice.openStart !== slice.openEnd) return false;
  if (tr.steps.slice(1).some((other) => other.toJSON().stepType !== 'replaceAround')) return false;
  const $from = before.resolve(step.from);
  if (!$from.parent.isTextblock || !$from.sameParent(before.resolve(step.to))) return false;
  const old = $from.parent;
  const cut = step.from - $from.start();
  const toOld = step.to - $from.start();
  const later = tr.mapping.slice(1);
  const first = after.resolve(later.map(step.from)).parent;
  const second = after.resolve(later.map(step.from + slice.size)).parent;
  if (first === second || !first.isTextblock || !second.isTextblock) return false;
  recordOrigin(old, first, { from: cut, toOld: old.content.size, toNew: first.content.size }, 'head');
  recordOrigin(old, second, { from: 0, toOld, toNew: second.content.size - (old.content.size - toOld) }, 'tail');
  return true;
}

// Backspace at the start of a textblock (or Delete at the end of one) joins it to the one before:
// the joined block is the first with the second's content appended, and keeps the note's text of
// both.
function noteJoin(before, after, tr) {
  const step = tr?.steps.length === 1 ? tr.steps[0] : null;
  if (!step || step.toJSON().stepType !== 'replace' || step.slice.size) return false;
  const $from = before.resolve(step.from);
  const $to = before.resolve(step.to);
  if (!$from.parent.isTextblock || !$to.parent.isTextblock || $from.parent === $to.parent) return false;
  if ($from.parentOffset !== $from.parent.content.size || $to.parentOffset !== 0) return false;
  const first = $from.parent;
  const joined = after.resolve(step.from).parent;
  if (joined.type !== first.type || joined.content.size !== first.content.size + $to.parent.content.size) return false;
  recordOrigin(first, joined, { from: first.content.size, toOld: first.content.size, toNew: joined.content.size });
  if (origins.get(joined)?.node === first) joins.set(joined, $to.parent);
  return true;
}

// `split`: the block is the first ('head') or second ('tail') half of a split; the second starts
// a line of its own in the note.
function recordOrigin(old, node, range, split = null) {
  if (old.type !== node.type || !node.isTextblock) return;
  // Undo brings back a block that already has its own history; it must not become its own origin.
  if (origins.has(node) || hasKnownText(node)) return;
  // (A code block has no inline text, but its place in the note is known.)
  if (hasKnownText(old) || blockSource(old)) {
    origins.set(node, { node: old, depth: 1, range, split });
    return;
  }
  const back = origins.get(old);
  if (!back) return;
  if (back.depth < MAX_CHAIN) origins.set(node, { node: old, depth: back.depth + 1, range, split });
  else origins.set(node, { ...back, range: null });
}

// One stretch covering two edits made one after the other.
export function composeRanges(first, second) {
  if (!first || !second) return null;
  const from = Math.min(first.from, second.from);
  const end = Math.max(first.toNew, second.toOld);
  return { from, toOld: end - (first.toNew - first.toOld), toNew: end + (second.toNew - second.toOld) };
}

// The blocks a textblock was edited from, itself first, back to the first one for which `stop`
// holds: `found` is that one (or null), `steps` the blocks before it.
function walkOrigins(node, stop) {
  const steps = [];
  let at = node;
  while (at && steps.length <= MAX_CHAIN) {
    if (stop(at)) return { found: at, steps };
    steps.push(at);
    at = origins.get(at)?.node;
  }
  return { found: null, steps };
}

// The block read from the note that a textblock was edited from, for where it stood there (`has`
// tells which kind of place).
export function readFrom(node, has = blockSource) {
  return node ? walkOrigins(node, has).found : null;
}

// The block read from the note that a textblock was edited from (or null), the blocks joined to it
// on the way, and whether it is the second half of a split (its text then starts a line of its
// own) or only ever a first half.
export function editedFrom(node) {
  const { found, steps } = walkOrigins(node, blockSource);
  const splits = steps.map((at) => origins.get(at)?.split).filter(Boolean);
  return {
    read: found,
    joined: steps.filter((at) => joins.has(at)).map((at) => joins.get(at)),
    split: splits.includes('tail'),
    head: splits.length > 0 && splits.every((half) => half === 'head'),
  };
}

// The note's lines of the block a textblock was edited from, reaching on over the lines of every
// block joined to it on the way.
export function joinedSource(node) {
  const { read, joined } = editedFrom(node);
  const source = blockSource(read);
  if (!source) return source;
  let end = source.end;
  for (const second of joined) {
    const other = joinedSource(second);
    if (other && other.lines === source.lines && other.path === source.path) end = Math.max(end, other.end);
  }
  return end === source.end ? source : { ...source, end };
}

// The edits from the last block whose text is `known` to this one, oldest first, or null.
export function editChain(node, known = hasKnownText) {
  const { found, steps } = walkOrigins(node, known);
  return found && steps.length
    ? { root: found, steps: steps.reverse().map((step) => ({ node: step, range: origins.get(step).range })) }
    : null;
}
