// Writes a textblock: the note's own text when it is untouched, else the known text of the block it
// was edited from with the changed stretch written anew, else written anew; every text is checked
// by reading it back.
import { Fragment } from 'prosemirror-model';
import { tokenizer, documentFromTokens, inlineSource } from './mdreader.js';
import { editorSchema } from './schema.js';
import {
  BARE, NEEDED, ALL, ENTITY_AT, AUTOLINK_URL_AT, AUTOLINK_EMAIL_AT,
  matchAt, entity, isAsciiPunct, pieces, escapePieces, applyEscapes, lineStartEscape,
} from './mdinline.js';
import { readsAsContent } from './mdcompare.js';
import { editChain, joins, readFromNote, composeRanges, remembered, remember, changedRange } from './mdedits.js';

// ---- reading back ----

// `strict`: a link without text (what is left of markup cut around an edit) does not count as
// reading back the same, though it shows as nothing.
export function readBack(text, node, kind, refs, strict = false) {
  const env = { references: { ...refs } };
  let tokens;
  if (kind === 'heading') tokens = tokenizer.parse(`${'#'.repeat(node.attrs.level)} ${text}`, env);
  else if (kind === 'underlined') tokens = tokenizer.parse(`${text}\n${node.attrs.level === 1 ? '=' : '-'}`, env);
  else if (kind === 'cell') tokens = tokenizer.parse(`| ${text} |\n| --- |`, env);
  else tokens = tokenizer.parse(text, env);
  let read;
  try {
    const doc = documentFromTokens(tokens);
    if (kind === 'cell') {
      if (tokens.filter((t) => t.type === 'th_open').length !== 1) return false;
      read = doc.firstChild.firstChild.firstChild;
    } else {
      if (tokens.length !== 3 || doc.childCount !== 1) return false;
      read = doc.firstChild;
      if (read.type !== node.type || (read.attrs.level ?? null) !== (node.attrs.level ?? null)) return false;
    }
  } catch {
    return false;
  }
  if (strict && tokens.some((t) => t.children?.some((c, i) => c.type === 'link_open' && t.children[i + 1]?.type === 'link_close'))) return false;
  return readsAsContent(read.content, node);
}

// Drops, one at a time, every escape beyond the bare ones that the text reads back the same without.
// Going from the end keeps the escape of an opening mark (\*a*) rather than of a closing one.
const MAX_TRIED_ESCAPES = 64;
function fewestEscapes(escaped, bare, reads) {
  const extra = [];
  escaped.escape.forEach((e, i) => {
    if (e && !bare.escape[i]) extra.push(i);
  });
  if (extra.length > MAX_TRIED_ESCAPES) return escaped;
  const escape = [...escaped.escape];
  for (const i of extra.reverse()) {
    const kept = escape[i];
    escape[i] = null;
    if (!reads({ full: escaped.full, escape })) escape[i] = kept;
  }
  return { full: escaped.full, escape };
}

// One character per position of a textblock's content: breaks and images stand for themselves.
const HARD_BREAK = '\u2028';
const OBJECT = '\ufffc';

function plainOf(node) {
  let text = '';
  let plain = true;
  node.forEach((child) => {
    if (child.isText) {
      if (child.text.includes(HARD_BREAK) || child.text.includes(OBJECT)) plain = false;
      text += child.text;
    } else if (child.type.name === 'hard_break') text += HARD_BREAK;
    else if (child.type.name === 'image') text += OBJECT;
    else plain = false;
  });
  return plain ? text : null;
}

const BREAK_AT = /(?:\\|[ \t]{2,})\n[ \t]*/y;
const SOFT_BREAK_AT = /\n[ \t]*/y;

// The end of the image syntax that starts at `p` ("![").
function imageEnd(source, p) {
  let depth = 0;
  for (let i = p + 2; i < source.length; i++) {
    if (source[i] === '\\') i++;
    else if (source[i] === '[') depth++;
    else if (source[i] === ']' && depth-- === 0) {
      if (source[i + 1] === '(') {
        const close = linkTargetEnd(source, i + 2);
        return close < 0 ? -1 : close + 1;
      }
      if (source[i + 1] === '[') {
        const close = source.indexOf(']', i + 2);
        return close < 0 ? -1 : close + 1;
      }
      return i + 1;
    }
  }
  return -1;
}

const RUN = 256;

// How many characters from `k` of `plain` stand as they are from `p` of `source`.
function sameRun(source, p, plain, k) {
  let run = 0;
  for (let step = RUN; step >= 1; step >>= 1) {
    while (k + run + step <= plain.length && source.startsWith(plain.slice(k + run, k + run + step), p + run)) run += step;
  }
  return run;
}

// ---- where the text stands in its source ----

// The text of a textblock (`plain`) is found in its Markdown (`source`) by a walk from the start
// whose state is the next position `k` of the text and the place `p` in the source it is read
// from. The walk only looks ahead, so from any of its states it goes on as from the start: states
// kept every CHECKPOINT positions let the place of a position be found by walking from the one
// before it, and a block written by a splice keeps its base's states on both sides of the splice.
const CHECKPOINT = 4096;
// A stretch whose positions each stand alone, one source character each.
const UNIT = -1;

// How far a try for a line break at `p` looks: an optional backslash, spaces, a line feed, spaces.
function breakReach(source, p) {
  let q = p;
  if (source[q] === '\\') q++;
  while (source[q] === ' ' || source[q] === '\t') q++;
  if (source[q] === '\n') q++;
  while (source[q] === ' ' || source[q] === '\t') q++;
  return q + 1;
}

// How far a try for an autolink at `p` looks: neither form runs past white space or angle brackets.
function autolinkReach(source, p) {
  let q = p + 1;
  while (q < source.length && !/[<>\x00-\x20]/.test(source[q])) q++;
  return q + 2;
}

const ENTITY_REACH = 40;

// Walks on from the state `w` ({ k, p }) until the text ends or a callback answers true.
// `visit(kFrom, kTo, pFrom, pTo)` gets each stretch of positions with their place: with pTo UNIT,
// position kFrom + i stands at pFrom + i alone; else every one stands from pFrom to pTo. `state`
// sees each state before it is walked on from. `w.reach` and `w.plainReach` grow to how far into
// the source and the text the walk looked. Answers 'end', 'stop', or 'fail' (the text does not
// stand in the source).
function walk(source, plain, w, visit, state = null) {
  const look = (reach, plainReach) => {
    if (reach > w.reach) w.reach = reach;
    if (plainReach > w.plainReach) w.plainReach = plainReach;
  };
  while (w.k < plain.length) {
    if (state?.(w)) return 'stop';
    let { k, p } = w;
    // Text that stands in the source as it reads is taken a stretch at a time, not character by
    // character: a long paragraph is mostly such stretches. Its last character goes the usual way.
    const run = sameRun(source, p, plain, k);
    look(p + run + RUN, k + run + RUN);
    if (run > 1) {
      if (visit(k, k + run - 1, p, UNIT)) return 'stop';
      k += run - 1;
      p += run - 1;
    }
    const c = plain[k];
    for (;;) {
      look(p + 2, k + 1);
      if (p >= source.length) {
        if (!/^[ \t]+$/.test(plain.slice(k))) return 'fail';
        look(p, plain.length);
        w.missingEnd = plain.length - k;
        visit(k, plain.length, p, p);
        w.k = plain.length;
        w.p = p;
        return 'end';
      }
      const at = source[p];
      let m;
      let to = -1;
      if (at === c) to = p + 1;
      else if (c === HARD_BREAK && (look(breakReach(source, p), 0), (m = matchAt(BREAK_AT, source, p)))) to = p + m.length;
      else if (c === OBJECT && source.startsWith('![', p)) {
        const end = imageEnd(source, p);
        if (end < 0) return 'fail';
        to = end;
      } else if (at === '\\' && source[p + 1] === c && isAsciiPunct(c)) to = p + 2;
      else if (c === ' ' && at === '\n' && (look(breakReach(source, p), 0), (m = matchAt(SOFT_BREAK_AT, source, p)))) to = p + m.length;
      else if (at === '&' && (look(p + ENTITY_REACH, 0), (m = matchAt(ENTITY_AT, source, p))) && tokenizer.utils.unescapeAll(m) === c) {
        to = p + m.length;
      }
      if (to >= 0) {
        look(to + 1, 0);
        if (visit(k, k + 1, p, to)) return 'stop';
        p = to;
        break;
      }
      // An autolink's text may differ from its target (%20 shows as a space): it counts as one piece.
      if (at === '<' && (look(autolinkReach(source, p), 0), (m = matchAt(AUTOLINK_URL_AT, source, p) ?? matchAt(AUTOLINK_EMAIL_AT, source, p)))) {
        const shown = tokenizer.normalizeLinkText(m.slice(1, -1));
        look(0, k + shown.length + 1);
        if (shown && plain.startsWith(shown, k)) {
          if (visit(k, k + shown.length, p, p + m.length)) return 'stop';
          k += shown.length - 1;
          p += m.length;
          break;
        }
      }
      // A link's target is markup, never the text it stands for.
      if (at === ']' && source[p + 1] === '(') {
        const close = linkTargetEnd(source, p + 2);
        if (close < 0) return 'fail';
        look(close + 2, 0);
        p = close + 1;
        continue;
      }
      p += 1;
    }
    w.k = k + 1;
    w.p = p;
  }
  return 'end';
}

// Where each position of a textblock's text stands in its source, found by walking from the
// checkpoint before it. `missingStart` and `missingEnd`: white space at the block's ends that the
// source does not hold (it was dropped at a save); it stands at the source's start or end.
class Alignment {
  constructor(source, plain, checkpoints, missingStart, missingEnd) {
    Object.assign(this, { source, plain, checkpoints, missingStart, missingEnd });
  }

  // The last checkpoint for which `before` holds, or null.
  lastWhere(before) {
    const cps = this.checkpoints;
    let lo = 0;
    let hi = cps.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (before(cps[mid])) lo = mid + 1;
      else hi = mid;
    }
    return lo ? cps[lo - 1] : null;
  }

  walkFrom(cp, visit) {
    walk(this.source, this.plain, { k: cp.k, p: cp.p, reach: 0, plainReach: 0, missingEnd: 0 }, visit);
  }

  // Where position `k` of the text starts and ends in the source.
  place(k) {
    const cp = this.lastWhere((c) => c.k <= k);
    if (!cp) return { start: 0, end: 0 };
    let found = null;
    this.walkFrom(cp, (kFrom, kTo, pFrom, pTo) => {
      if (k >= kTo) return false;
      found = pTo === UNIT ? { start: pFrom + k - kFrom, end: pFrom + k - kFrom + 1 } : { start: pFrom, end: pTo };
      return true;
    });
    return found;
  }

  startOf(k) {
    return this.place(k).start;
  }

  endOf(k) {
    return this.place(k).end;
  }

  // The first position that starts at `offset` of the source or after it.
  firstAt(offset) {
    if (offset <= 0) return 0;
    // Every position before a state that stands before `offset` starts before it too.
    const cp = this.lastWhere((c) => c.p < offset);
    let found = this.plain.length;
    this.walkFrom(cp, (kFrom, kTo, pFrom, pTo) => {
      const k = pTo === UNIT ? Math.max(kFrom, kFrom + offset - pFrom) : pFrom >= offset ? kFrom : kTo;
      if (k >= kTo) return false;
      found = k;
      return true;
    });
    return found;
  }
}

// The checkpoint kept for the walk's state `w`, with how far the steps since the one before looked.
function checkpoint(w) {
  const cp = { k: w.k, p: w.p, reach: w.reach, plainReach: w.plainReach };
  w.reach = 0;
  w.plainReach = 0;
  return cp;
}

// Walks on from `w`, keeping a checkpoint every CHECKPOINT positions after the last of `cps`;
// `stop` may end the walk at a state. Answers as walk.
function walkKeeping(source, plain, w, cps, stop = () => false, visit = () => false) {
  return walk(source, plain, w, visit, (state) => {
    if (stop(state.k, state.p)) return true;
    if (state.k >= cps[cps.length - 1].k + CHECKPOINT) cps.push(checkpoint(state));
    return false;
  });
}

function alignWhole(source, plain) {
  let missingStart = 0;
  while (missingStart < plain.length && /[ \t]/.test(plain[missingStart]) && source[missingStart] !== plain[missingStart]) missingStart++;
  if (missingStart && missingStart < plain.length && source[0] === plain[0]) missingStart = 0;
  const w = { k: missingStart, p: 0, reach: missingStart + 1, plainReach: missingStart + 1, missingEnd: 0 };
  const cps = [checkpoint(w)];
  if (walkKeeping(source, plain, w, cps) === 'fail') return null;
  return new Alignment(source, plain, cps, missingStart, w.missingEnd);
}

// A long block written as a splice of its base keeps how it was made, with the base's alignment,
// until its own alignment is made from them, walking only around the splice.
const splicedFrom = new WeakMap();

function noteSplice(node, candidate) {
  if (candidate.spans && candidate.text.length > LONG_BLOCK) splicedFrom.set(node, candidate);
}

// The states of the base before the splice, that looked at nothing it changed, stay; the walk goes
// on from the last of them until it meets a state of the base after the splice (moved by what the
// splice added), from where on the base's states stay too. The splice is taken as it was made:
// the source is the base's with `insert` in place of s..e, the text the base's with the edit's
// stretch replaced (as the splice itself took it). Undefined when the lengths say otherwise.
function alignAfterSplice(source, plain, { spans: base, s, e, insert, edit: [start, endOld] }) {
  const dp = source.length - base.source.length;
  const dk = plain.length - base.plain.length;
  const endNew = endOld + dk;
  if (s + insert.length !== e + dp || endNew < start) return undefined;
  const old = base.checkpoints;
  let n = 0;
  while (n < old.length && old[n].reach <= s && old[n].plainReach <= start) n++;
  if (!n) return undefined;
  const cps = old.slice(0, n);
  const last = cps[n - 1];
  const w = { k: last.k, p: last.p, reach: 0, plainReach: 0, missingEnd: 0 };
  // The base's states past the splice, in turn, as the one to meet next.
  let j = n;
  while (j < old.length && (old[j].k < endOld || old[j].p < e)) j++;
  const meets = (k, p) => {
    while (j < old.length && old[j].k + dk < k) j++;
    if (j < old.length && old[j].k + dk === k) {
      if (old[j].p + dp === p) return true;
      j++;
    }
    return false;
  };
  let met = null;
  const stop = (k, p) => {
    if (!meets(k, p)) return false;
    met = { k, p };
    return true;
  };
  // Inside a stretch taken as it stands, each position is a state of its own.
  const visit = (kFrom, kTo, pFrom, pTo) => {
    if (pTo !== UNIT) return false;
    for (; j < old.length && old[j].k + dk <= kTo; j++) {
      const k = old[j].k + dk;
      if (k > kFrom && old[j].p + dp === pFrom + k - kFrom) {
        met = { k, p: pFrom + k - kFrom };
        return true;
      }
    }
    return false;
  };
  const walked = walkKeeping(source, plain, w, cps, stop, visit);
  if (walked === 'fail') return null;
  if (!met) return new Alignment(source, plain, cps, base.missingStart, w.missingEnd);
  cps.push(checkpoint({ ...w, ...met }));
  for (const cp of old.slice(j + 1)) {
    cps.push({ k: cp.k + dk, p: cp.p + dp, reach: cp.reach + dp, plainReach: cp.plainReach + dk });
  }
  return new Alignment(source, plain, cps, base.missingStart, base.missingEnd);
}

// Where each position of `plain` stands in `source`, or null when it does not.
function align(node, source, plain) {
  const from = splicedFrom.get(node);
  // Only the latest splice's is kept: a block's alignment holds texts as long as the block.
  splicedFrom.delete(node);
  const made = from && from.text === source ? alignAfterSplice(source, plain, from) : undefined;
  return made === undefined ? alignWhole(source, plain) : made;
}

function linkTargetEnd(source, from) {
  let depth = 0;
  for (let i = from; i < source.length; i++) {
    if (source[i] === '\\') i++;
    else if (source[i] === '(') depth++;
    else if (source[i] === ')' && depth-- === 0) return i;
  }
  return -1;
}

// The new stretch as Markdown, plainest first. Inside a line white space at its ends needs no
// reference; at a line's end (a space typed before a soft break) it does.
// `atEnds`: whether such references may be tried at all (not for a step that the next edit may
// complete, where they would stay in the note).
function insertTexts(content, kind, refs, atEnds) {
  if (!content.size) return [''];
  const list = pieces(editorSchema.nodes.paragraph.create(null, content), kind);
  const texts = (atEnds ? [true, false] : [true]).flatMap((inner) =>
    [BARE, NEEDED, ALL].map((level) => applyEscapes(escapePieces(list, kind, level, refs, inner))));
  return [...new Set(texts)];
}

// A candidate's text is the block's known text `R` with its stretch a..b given way to `mid`:
// candidates are told apart and read by that stretch, never built whole to be compared.
const lengthOf = (R, c) => R.length - (c.b - c.a) + c.mid.length;
const textOf = (R, c) => R.slice(0, c.a) + c.mid + R.slice(c.b);

// Characters i..j of a candidate's text.
function sliceOf(R, c, i, j) {
  const midEnd = c.a + c.mid.length;
  let out = '';
  if (i < c.a) out += R.slice(i, Math.min(j, c.a));
  if (j > c.a && i < midEnd) out += c.mid.slice(Math.max(i, c.a) - c.a, Math.min(j, midEnd) - c.a);
  if (j > midEnd) out += R.slice(Math.max(i, midEnd) - midEnd + c.b, j - midEnd + c.b);
  return out;
}

function indexOfIn(R, c, ch, from) {
  const midEnd = c.a + c.mid.length;
  if (from < c.a) {
    const at = R.indexOf(ch, from);
    if (at >= 0 && at < c.a) return at;
  }
  const inMid = c.mid.indexOf(ch, Math.max(from - c.a, 0));
  if (inMid >= 0) return c.a + inMid;
  const after = R.indexOf(ch, Math.max(from - midEnd, 0) + c.b);
  return after < 0 ? -1 : after - c.b + midEnd;
}

function sameText(R, x, y) {
  if (lengthOf(R, x) !== lengthOf(R, y)) return false;
  const lo = Math.min(x.a, y.a);
  const hi = Math.max(x.b, y.b);
  const around = (c) => R.slice(lo, c.a) + c.mid + R.slice(c.b, hi);
  return around(x) === around(y);
}

// Block markup escapes go at most this far into a line: its indent and the digits of a list number.
const LINE_START_ESCAPE_REACH = 3 + 9;

// An edit that leaves a line starting with block markup (`# x` once the word before it is
// deleted) is written with that one character escaped, and the block keeps its lines. `c` is
// the candidate spliced at `at`; answers the escaped one's stretch, or null.
function escapedLineStart(R, c, at) {
  let start;
  if (at > 0) {
    // Only a line that starts near `at` can take the escape: its start is looked for that far back.
    const from = Math.max(0, at - LINE_START_ESCAPE_REACH - 1);
    const near = R.slice(from, at).lastIndexOf('\n');
    if (near < 0 && from > 0) return null;
    start = near < 0 ? 0 : from + near + 1;
  } else start = Number(sliceOf(R, c, 0, 1) === '\n');
  if (start + LINE_START_ESCAPE_REACH < at) return null;
  const stop = indexOfIn(R, c, '\n', start);
  const line = sliceOf(R, c, start, stop < 0 ? lengthOf(R, c) : stop);
  const indent = /^ {0,3}/.exec(line)[0].length;
  const k = lineStartEscape(line.slice(indent), start === 0);
  const pos = start + indent + k;
  if (k < 0 || pos < at) return null;
  const midEnd = c.a + c.mid.length;
  if (pos <= midEnd) return { a: c.a, mid: `${c.mid.slice(0, pos - c.a)}\\${c.mid.slice(pos - c.a)}`, b: c.b };
  const b = pos - midEnd + c.b;
  return { a: c.a, mid: `${c.mid}${R.slice(c.b, b)}\\`, b };
}

// Text typed inside a marked span, or at the end of one, carries the span's marks: written inside
// the span's delimiters it needs none of its own (`_made._` typed on is `_made.Z_`, not `_made.*Z*_`).
// Text typed over a whole marked span likewise (`**word**` retyped is `**new**`).
function withoutMarksAround(node, start, end, content) {
  const around = [...(start > 0 ? marksAt(node, start - 1) : []), ...(end < node.content.size ? marksAt(node, end) : [])];
  return withoutMarks(content, around);
}

function marksThroughout(content) {
  let marks = null;
  content.forEach((child) => {
    marks = marks === null ? child.marks : marks.filter((m) => m.isInSet(child.marks));
  });
  return marks ?? [];
}

function withoutMarks(content, drop) {
  if (!drop.length) return null;
  let changed = false;
  const children = [];
  content.forEach((child) => {
    const marks = child.marks.filter((mark) => !mark.isInSet(drop));
    changed ||= marks.length !== child.marks.length;
    children.push(child.mark(marks));
  });
  return changed ? Fragment.fromArray(children) : null;
}

const SPACE_REFERENCE = '&#x20;';
const isBlankAt = (R, c, i) => /[ \t]/.test(sliceOf(R, c, i, i + 1));

// Texts to try for `node`: the known text of the block it was made from, with the stretch that
// differs between the two written anew. The stretch's ends may lie on either side of markup next
// to them (typing before `code` goes outside it), so both are tried.
// `range`: the stretch as the edits made it, when known; else the one where the blocks differ
// (which cannot tell a typed space from the line break next to it).
function splices(root, rootText, node, kind, refs, last, range, known = []) {
  // Edits that cancel out (Enter, then Backspace) leave the text as it was.
  if (root.content.eq(node.content)) return [{ text: rootText }];
  let start;
  let endOld;
  let endNew;
  if (range) ({ from: start, toOld: endOld, toNew: endNew } = range);
  else {
    const diff = changedRange(root, node);
    if (!diff) return [{ text: rootText }];
    ({ start, endA: endOld, endB: endNew } = diff);
  }
  const plain = plainOf(root);
  if (plain === null) return [];
  const spans = align(root, rootText, plain);
  if (!spans) return [];
  const edges = (at) => [...new Set([at > 0 ? spans.endOf(at - 1) : 0, at < plain.length ? spans.startOf(at) : rootText.length])];
  const starts = edges(start);
  const ends = endOld > start ? edges(endOld) : null;
  const out = [];
  const content = node.content.cut(start, endNew);
  // Text typed over a stretch goes inside the delimiters of the marks that stretch had throughout
  // before it takes those of the text around (`_some_` at a link's end retyped is `_new_`).
  const bare = [endOld > start ? withoutMarks(content, marksThroughout(root.content.cut(start, endOld))) : null,
    withoutMarksAround(node, start, endNew, content)].filter(Boolean);
  let inserts = [...known, ...bare.flatMap((b) => insertTexts(b, kind, refs, last)), ...insertTexts(content, kind, refs, last)];
  // White space of the block's ends that its text no longer holds comes back beside the edit.
  const before = start > plain.length - spans.missingEnd ? plain.slice(plain.length - spans.missingEnd, start) : '';
  const after = endOld < spans.missingStart ? plain.slice(endOld, spans.missingStart) : '';
  if (before || after) inserts = [...inserts.map((insert) => before + insert + after), ...inserts];
  // Texts seen so far, by length.
  const seen = new Map();
  const isNew = (c) => {
    const length = lengthOf(rootText, c);
    const same = seen.get(length) ?? [];
    if (same.some((other) => sameText(rootText, other, c))) return false;
    same.push(c);
    seen.set(length, same);
    return true;
  };
  // Only a plain splice keeps the alignment, for reading it back around the splice and for the
  // next save; the others (and the copies below with another text) are read back whole.
  const candidate = (c, fields, spliced) => ({ text: textOf(rootText, c), ...c, ...fields, spans: spliced ? spans : null });
  for (const insert of new Set(inserts)) {
    const here = [];
    for (const s of starts) {
      for (const e of ends ?? [s]) {
        if (e < s) continue;
        const fields = { s, e, insert, edit: [start, endOld] };
        // A space written as a reference because it ended the block (a save while the text ended
        // in a space), or began it, is a plain space again once text is typed beside it.
        const refBefore = s >= SPACE_REFERENCE.length && rootText.startsWith(SPACE_REFERENCE, s - SPACE_REFERENCE.length);
        const refAfter = rootText.startsWith(SPACE_REFERENCE, e);
        if (insert && (refBefore || refAfter)) {
          const c = {
            a: refBefore ? s - SPACE_REFERENCE.length : s,
            mid: (refBefore ? ' ' : '') + insert + (refAfter ? ' ' : ''),
            b: refAfter ? e + SPACE_REFERENCE.length : e,
          };
          if (isNew(c)) here.push(candidate(c, fields, false));
        }
        const c = { a: s, mid: insert, b: e };
        if (!isNew(c)) continue;
        here.push(candidate(c, fields, true));
        const escaped = kind === 'paragraph' || kind === 'underlined' ? escapedLineStart(rootText, c, s) : null;
        if (escaped && isNew(escaped)) here.push(candidate(escaped, fields, false));
      }
    }
    // Of two splices that read the same, the narrower keeps more of the note as it was (the line
    // break before a retyped word at a line's start).
    out.push(...here.sort((a, b) => a.e - a.s - (b.e - b.s)));
  }
  if (!last) return out;
  // A block left with white space at an end (the first half after Enter behind a space) is written
  // without it, as no reader keeps it; else with that space written as a reference. Only then are
  // the texts built whole.
  if (!out.some((c) => isBlankAt(rootText, c, 0) || isBlankAt(rootText, c, lengthOf(rootText, c) - 1))) return out;
  const seenTexts = new Set(out.map((c) => c.text));
  const trimmed = [];
  for (const candidate of out) {
    const text = candidate.text.replace(/^[ \t]+/, '').replace(/[ \t]+$/, '');
    if (text !== candidate.text && text && !seenTexts.has(text)) {
      seenTexts.add(text);
      trimmed.push({ ...candidate, text, spans: null });
    }
    trimmed.push(candidate);
  }
  for (const candidate of [...trimmed]) {
    const text = candidate.text.replace(/^[ \t]/, entity).replace(/[ \t]$/, entity);
    if (text === candidate.text || seenTexts.has(text)) continue;
    seenTexts.add(text);
    trimmed.push({ ...candidate, text, spans: null });
  }
  return trimmed;
}

// Reading a long paragraph back whole for every edit would cost time in proportion to its length
// for each keystroke; such a splice is checked on the lines around it instead, from line starts
// where no mark runs across, as long as those lines read the same on their own before the edit.
const LONG_BLOCK = 20000;
const WINDOW_LINES = 3;

function marksAt(node, pos) {
  return node.childAfter(pos).node?.marks ?? [];
}

function cleanCut(node, pos) {
  if (pos <= 0 || pos >= node.content.size) return true;
  const after = marksAt(node, pos);
  return !marksAt(node, pos - 1).some((m) => m.isInSet(after));
}

function readsAlone(text, content, refs) {
  try {
    const tokens = tokenizer.parse(text, { references: { ...refs } });
    if (tokens.length !== 3 || tokens[0].type !== 'paragraph_open') return false;
    return documentFromTokens(tokens).firstChild.content.eq(content);
  } catch {
    return false;
  }
}

// True or false when the lines around the splice decide it; null when they cannot.
function readsBackAround(root, rootText, node, candidate, refs) {
  const { s, e, spans, edit } = candidate;
  let from = s;
  let to = e;
  for (let n = 0; n < WINDOW_LINES; n++) {
    from = from > 0 ? rootText.lastIndexOf('\n', from - 2) + 1 : 0;
    const next = rootText.indexOf('\n', to + 1);
    to = next < 0 ? rootText.length : next;
  }
  // Widen to line starts where no mark runs across.
  for (let guard = 0; guard < 50; guard++) {
    const a = spans.firstAt(from);
    const b = spans.firstAt(to);
    if (a > edit[0] || b < edit[1]) return null;
    const cleanA = cleanCut(root, a);
    const cleanB = cleanCut(root, b);
    if (cleanA && cleanB) {
      const delta = node.content.size - root.content.size;
      if (!readsAlone(rootText.slice(from, to), root.content.cut(a, b), refs)) return null;
      const grown = candidate.text.length - rootText.length;
      return readsAlone(sliceOf(rootText, candidate, from, to + grown), node.content.cut(a, b + delta), refs);
    }
    if (!cleanA) from = from > 0 ? rootText.lastIndexOf('\n', from - 2) + 1 : 0;
    if (!cleanB) {
      const next = rootText.indexOf('\n', to + 1);
      to = next < 0 ? rootText.length : next;
    }
  }
  return null;
}

function readsBackSpliced(root, rootText, node, candidate, kind, refs) {
  if (kind === 'paragraph' && rootText.length > LONG_BLOCK && candidate.spans) {
    const around = readsBackAround(root, rootText, node, candidate, refs);
    if (around !== null) return around;
  }
  return readBack(candidate.text, node, kind, refs, true);
}

// How much of `a` stands unchanged in `b`: the longest common run of their words and of the
// white space between them (so a line break that became a space counts).
const MAX_TOKEN_PAIRS = 4000000;
function keptTokens(a, b) {
  const x = a.split(/([ \t]*\n[ \t]*|[ \t]+)/);
  const y = b.split(/([ \t]*\n[ \t]*|[ \t]+)/);
  if (x.length * y.length > MAX_TOKEN_PAIRS) return -1;
  let row = new Int32Array(y.length + 1);
  for (const token of x) {
    const next = new Int32Array(y.length + 1);
    for (let j = 0; j < y.length; j++) next[j + 1] = token === y[j] ? row[j] + 1 : Math.max(row[j + 1], next[j]);
    row = next;
  }
  return row[y.length];
}

// Splices each edit into the text so far, so that edits in several places each rewrite only their
// own stretch. A step whose text cannot be written as it stands (a space typed at the end, about to
// be followed by a word) is passed over: the next step splices over both stretches. A long block
// takes all its edits in one step.
// A step that can only be written by changing markup around it (deleting the word after a line
// break joins the lines) would keep that change for every later step, and every later save, though
// the edits as a whole may not need it (the word typed again): the edits since the block was read
// from the note are also spliced as one, and that text wins when it keeps more of the note's text.
function splicedText(node, kind, refs, refsKey, trust) {
  const chain = editChain(node);
  if (!chain) return undefined;
  // The text a join appended, as the block it came from is written; emphasis that ended the first
  // block in punctuation cannot close right before a letter, so that letter may need a reference.
  const joinedText = (step) => {
    const second = joins.get(step);
    if (!second) return [];
    const text = writeTextblock(second, kind, refs, refsKey, trust);
    const [first] = text;
    return /^[\p{L}\p{N}]/u.test(text) ? [text, entity(first) + text.slice(first.length)] : [text];
  };
  const stepped = steppedText(chain, writeTextblock(chain.root, kind, refs, refsKey, trust), node, kind, refs, joinedText);
  const read = editChain(node, readFromNote);
  if (!read || read.steps.length < 2) return stepped;
  const readText = writeTextblock(read.root, kind, refs, refsKey, trust);
  if (readText.length > LONG_BLOCK) return stepped;
  const range = read.steps.slice(1).reduce((r, step) => composeRanges(r, step.range), read.steps[0].range);
  const whole = splices(read.root, readText, node, kind, refs, true, range)
    .find((c) => readsBackSpliced(read.root, readText, node, c, kind, refs));
  if (!whole || whole.text === stepped) return stepped;
  if (stepped === undefined || keptTokens(readText, whole.text) > keptTokens(readText, stepped)) return whole.text;
  return stepped;
}

function steppedText(chain, rootText, node, kind, refs, joinedText) {
  let base = chain.root;
  let baseText = rootText;
  const long = baseText.length > LONG_BLOCK;
  // The stretch from `base` to the step at hand, over the steps passed over.
  let range = null;
  chain.steps.forEach((step, n) => {
    const own = n === 0 || base === chain.steps[n - 1].node;
    range = own ? step.range : composeRanges(range, step.range);
    if (long && step.node !== node) return;
    const found = splices(base, baseText, step.node, kind, refs, step.node === node, range, own ? joinedText(step.node) : [])
      .find((c) => readsBackSpliced(base, baseText, step.node, c, kind, refs));
    if (found !== undefined) {
      noteSplice(step.node, found);
      base = step.node;
      baseText = found.text;
    }
  });
  return base === node ? baseText : undefined;
}

// `trust`: a known text is taken as it stands (the caller checks the whole note once instead).
export function writeTextblock(node, kind, refs, refsKey, trust = false) {
  const known = remembered(node);
  if (known && known.refsKey === refsKey && known.kind === kind) return known.text;
  const source = kind === 'heading' && inlineSource(node)?.includes('\n') ? undefined : inlineSource(node);
  if (source !== undefined) {
    const kept = kind === 'cell' ? source.replace(/\|/g, '\\|') : source;
    if (trust) return kept;
    if (readBack(kept, node, kind, refs)) return remember(node, kind, refsKey, kept);
  }
  let text = splicedText(node, kind, refs, refsKey, trust);
  if (text === undefined) {
    const list = pieces(node, kind);
    const reads = (escaped) => readBack(applyEscapes(escaped), node, kind, refs);
    const [bare, needed, all] = [BARE, NEEDED, ALL].map((level) => escapePieces(list, kind, level, refs));
    const found = [bare, needed, all].find(reads);
    // When none reads back the same (emphasis that Markdown cannot express), the needed escapes win.
    text = applyEscapes(found && found !== bare ? fewestEscapes(found, bare, reads) : found ?? needed);
  }
  return remember(node, kind, refsKey, text);
}
