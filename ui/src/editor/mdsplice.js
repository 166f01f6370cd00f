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

// Where each position of `plain` stands in `source`: `starts` and `ends` per position, or null.
function align(source, plain) {
  const starts = new Int32Array(plain.length);
  const ends = new Int32Array(plain.length);
  let p = 0;
  const take = (k, length) => {
    starts[k] = p;
    p += length;
    ends[k] = p;
  };
  // White space at the block's ends that the text does not hold (it was dropped at a save) stands
  // at the text's start or end, taking no room.
  let missingStart = 0;
  while (missingStart < plain.length && /[ \t]/.test(plain[missingStart]) && source[missingStart] !== plain[missingStart]) missingStart++;
  if (missingStart && missingStart < plain.length && source[0] === plain[0]) missingStart = 0;
  let missingEnd = 0;
  for (let k = missingStart; k < plain.length; k++) {
    // Text that stands in the source as it reads is taken a stretch at a time, not character by
    // character: a long paragraph is mostly such stretches. Its last character goes the usual way.
    const run = sameRun(source, p, plain, k);
    for (let i = 0; i < run - 1; i++) {
      starts[k + i] = p + i;
      ends[k + i] = p + i + 1;
    }
    if (run > 1) {
      k += run - 1;
      p += run - 1;
    }
    const c = plain[k];
    for (;;) {
      if (p >= source.length) {
        if (!/^[ \t]+$/.test(plain.slice(k))) return null;
        missingEnd = plain.length - k;
        starts.fill(p, k);
        ends.fill(p, k);
        return { starts, ends, missingStart, missingEnd };
      }
      const at = source[p];
      if (at === c) {
        take(k, 1);
        break;
      }
      let m;
      if (c === HARD_BREAK && (m = matchAt(BREAK_AT, source, p))) {
        take(k, m.length);
        break;
      }
      if (c === OBJECT && source.startsWith('![', p)) {
        const end = imageEnd(source, p);
        if (end < 0) return null;
        take(k, end - p);
        break;
      }
      if (at === '\\' && source[p + 1] === c && isAsciiPunct(c)) {
        take(k, 2);
        break;
      }
      if (c === ' ' && at === '\n' && (m = matchAt(SOFT_BREAK_AT, source, p))) {
        take(k, m.length);
        break;
      }
      if (at === '&' && (m = matchAt(ENTITY_AT, source, p)) && tokenizer.utils.unescapeAll(m) === c) {
        take(k, m.length);
        break;
      }
      // An autolink's text may differ from its target (%20 shows as a space): it counts as one piece.
      if (at === '<' && (m = matchAt(AUTOLINK_URL_AT, source, p) ?? matchAt(AUTOLINK_EMAIL_AT, source, p))) {
        const shown = tokenizer.normalizeLinkText(m.slice(1, -1));
        if (shown && plain.startsWith(shown, k)) {
          starts.fill(p, k, k + shown.length);
          ends.fill(p + m.length, k, k + shown.length);
          k += shown.length - 1;
          p += m.length;
          break;
        }
      }
      // A link's target is markup, never the text it stands for.
      if (at === ']' && source[p + 1] === '(') {
        const close = linkTargetEnd(source, p + 2);
        if (close < 0) return null;
        p = close + 1;
        continue;
      }
      p += 1;
    }
  }
  return { starts, ends, missingStart, missingEnd };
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

// An edit that leaves a line starting with block markup (`# x` once the word before it is
// deleted) is written with that one character escaped, and the block keeps its lines.
function escapedLineStart(text, at) {
  const start = text.lastIndexOf('\n', at - 1) + 1;
  const stop = text.indexOf('\n', start);
  const line = text.slice(start, stop < 0 ? text.length : stop);
  const indent = /^ {0,3}/.exec(line)[0].length;
  const k = lineStartEscape(line.slice(indent), start === 0);
  const pos = start + indent + k;
  return k < 0 || pos < at ? null : `${text.slice(0, pos)}\\${text.slice(pos)}`;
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

const SPACE_REFERENCE_END = /&#x20;$/;
const SPACE_REFERENCE_START = /^&#x20;/;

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
  const spans = align(rootText, plain);
  if (!spans) return [];
  const edges = (at) => [...new Set([at > 0 ? spans.ends[at - 1] : 0, at < plain.length ? spans.starts[at] : rootText.length])];
  const starts = edges(start);
  const ends = endOld > start ? edges(endOld) : null;
  const out = [];
  const seen = new Set();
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
  for (const insert of new Set(inserts)) {
    const here = [];
    for (const s of starts) {
      for (const e of ends ?? [s]) {
        if (e < s) continue;
        const head = rootText.slice(0, s);
        const tail = rootText.slice(e);
        // A space written as a reference because it ended the block (a save while the text ended
        // in a space), or began it, is a plain space again once text is typed beside it.
        if (insert && (SPACE_REFERENCE_END.test(head) || SPACE_REFERENCE_START.test(tail))) {
          const text = head.replace(SPACE_REFERENCE_END, ' ') + insert + tail.replace(SPACE_REFERENCE_START, ' ');
          if (!seen.has(text)) {
            seen.add(text);
            here.push({ text, s, e, insert, spans: null, edit: [start, endOld] });
          }
        }
        const text = head + insert + tail;
        if (seen.has(text)) continue;
        seen.add(text);
        here.push({ text, s, e, insert, spans, edit: [start, endOld] });
        const escaped = kind === 'paragraph' || kind === 'underlined' ? escapedLineStart(text, s) : null;
        if (escaped && !seen.has(escaped)) {
          seen.add(escaped);
          here.push({ text: escaped, s, e, insert, spans: null, edit: [start, endOld] });
        }
      }
    }
    // Of two splices that read the same, the narrower keeps more of the note as it was (the line
    // break before a retyped word at a line's start).
    out.push(...here.sort((a, b) => a.e - a.s - (b.e - b.s)));
  }
  if (!last) return out;
  // A block left with white space at an end (the first half after Enter behind a space) is written
  // without it, as no reader keeps it; else with that space written as a reference.
  const trimmed = [];
  for (const candidate of out) {
    const text = candidate.text.replace(/^[ \t]+/, '').replace(/[ \t]+$/, '');
    if (text !== candidate.text && text && !seen.has(text)) {
      seen.add(text);
      trimmed.push({ ...candidate, text, spans: null });
    }
    trimmed.push(candidate);
  }
  for (const candidate of [...trimmed]) {
    const text = candidate.text.replace(/^[ \t]/, entity).replace(/[ \t]$/, entity);
    if (text === candidate.text || seen.has(text)) continue;
    seen.add(text);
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
  const firstAt = (offset) => {
    let lo = 0;
    let hi = spans.starts.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (spans.starts[mid] < offset) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  let from = s;
  let to = e;
  for (let n = 0; n < WINDOW_LINES; n++) {
    from = from > 0 ? rootText.lastIndexOf('\n', from - 2) + 1 : 0;
    const next = rootText.indexOf('\n', to + 1);
    to = next < 0 ? rootText.length : next;
  }
  // Widen to line starts where no mark runs across.
  for (let guard = 0; guard < 50; guard++) {
    const a = firstAt(from);
    const b = firstAt(to);
    if (a > edit[0] || b < edit[1]) return null;
    const cleanA = cleanCut(root, a);
    const cleanB = cleanCut(root, b);
    if (cleanA && cleanB) {
      const delta = node.content.size - root.content.size;
      if (!readsAlone(rootText.slice(from, to), root.content.cut(a, b), refs)) return null;
      const grown = candidate.text.length - rootText.length;
      return readsAlone(candidate.text.slice(from, to + grown), node.content.cut(a, b + delta), refs);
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
