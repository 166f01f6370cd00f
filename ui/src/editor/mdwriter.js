// Editor document -> Markdown text. A textblock the user has not touched is written as the note
// held it; any other is written with as little escaping as this editor's own reader needs to read
// it back the same, and every textblock is checked by reading it back before it is used.
import { tokenizer, documentFromTokens, inlineSource, blockSource, cellSource, normalizeEmptyParagraphs, NBSP } from './mdreader.js';
import { Fragment } from 'prosemirror-model';
import { editorSchema } from './schema.js';

const { isWhiteSpace, isPunctChar, isMdAsciiPunct } = tokenizer.utils;

const isAsciiPunct = (ch) => ch !== undefined && isMdAsciiPunct(ch.charCodeAt(0));
// Start and end of the text count as white space, as in the emphasis rules.
const isSpaceAt = (ch) => ch === undefined || ch === '\n' || isWhiteSpace(ch.charCodeAt(0));
const isPunctAt = (ch) => ch !== undefined && (isAsciiPunct(ch) || isPunctChar(ch));

const AUTOLINK_URL = /^<[A-Za-z][A-Za-z0-9.+-]{1,31}:[^<>\x00-\x20]*>/;
const AUTOLINK_EMAIL = /^<[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*>/;
const ENTITY = /^&(?:#[xX][0-9a-fA-F]{1,6}|#[0-9]{1,7}|[A-Za-z][A-Za-z0-9]{1,31});/;
// The same, matched at a given offset of a long text without copying the rest of it.
const sticky = (re) => new RegExp(re.source.slice(1), 'y');
const AUTOLINK_URL_AT = sticky(AUTOLINK_URL);
const AUTOLINK_EMAIL_AT = sticky(AUTOLINK_EMAIL);
const ENTITY_AT = sticky(ENTITY);
const HTML_START = /[A-Za-z/!?]/;

function matchAt(re, source, p) {
  re.lastIndex = p;
  const m = re.exec(source);
  return m ? m[0] : null;
}

// Escaping levels, tried in this order until the text reads back as the same content.
const BARE = 0;
const NEEDED = 1;
const ALL = 2;

function entity(ch) {
  return `&#x${ch.codePointAt(0).toString(16).toUpperCase()};`;
}

// ---- inline content -> pieces of text (escapable) and markup ----

function codeSpan(text) {
  const longest = (text.match(/`+/g) || []).reduce((n, run) => Math.max(n, run.length), 0);
  const fence = '`'.repeat(longest + 1);
  const pad = /^`|`$/.test(text) || (/^ .*[^ ].* $/s.test(text)) ? ' ' : '';
  return fence + pad + text + pad + fence;
}

function escapeEntities(text) {
  return text.replace(/&/g, (amp, at) => (matchAt(ENTITY_AT, text, at) !== null ? '\\&' : amp));
}

function destination(href) {
  if (/[\s<>\x00-\x1f]/.test(href)) return `<${escapeEntities(href.replace(/[\\<>]/g, '\\$&')).replace(/\n/g, '%0A')}>`;
  return escapeEntities(href.replace(/[\\()]/g, '\\$&'));
}

function titlePart(title) {
  if (!title) return '';
  return ` "${escapeEntities(title.replace(/[\\"]/g, '\\$&')).replace(/\n/g, '&#10;').replace(/\r/g, '&#13;')}"`;
}

// A link written as an autolink, <text> or <target> (whose text shows %20 as a space), when
// reading that back gives the same text and target; else null.
function autolink(text, href, title) {
  if (title) return null;
  if (!/[<>\s]/.test(text)) {
    if (AUTOLINK_URL.test(`<${text}>`) && tokenizer.normalizeLink(text) === href) return `<${text}>`;
    if (AUTOLINK_EMAIL.test(`<${text}>`) && tokenizer.normalizeLink(`mailto:${text}`) === href) return `<${text}>`;
  }
  const target = `<${href}>`;
  return AUTOLINK_URL.test(target) && !/[<>\s]/.test(href) && tokenizer.normalizeLink(href) === href
    && tokenizer.normalizeLinkText(href) === text ? target : null;
}

const MOVES_SPACE = new Set(['em', 'strong']);
const DELIMITER = { em: '*', strong: '**' };

// The inline content as pieces of literal text (to be escaped) and of markup. Marks that last
// longer are opened first, so they enclose the shorter ones; on a tie paragraphs put emphasis
// outside a link and table cells the link outside the emphasis.
function pieces(node, kind) {
  const out = [];
  const add = (s, text, inLink = false, delim = null) => {
    if (s) out.push({ s, text, inLink, delim });
  };
  const items = [];
  node.forEach((child) => items.push(child));
  const stack = [];
  const tieRank = kind === 'cell' ? { link: 0, strong: 1, em: 2 } : { em: 0, strong: 1, link: 2 };
  const marksOf = (child) => child.marks.filter((m) => m.type.name !== 'code');
  const end = (mark, from) => {
    let i = from;
    while (i < items.length && mark.isInSet(items[i].marks)) i++;
    return i;
  };
  const insideLink = () => stack.some((e) => e.mark.type.name === 'link' && !e.auto);

  function close(level) {
    while (stack.length > level) {
      const entry = stack.pop();
      const name = entry.mark.type.name;
      if (entry.auto) continue;
      if (out.length === entry.at + 1) {
        // Nothing inside: an empty pair of delimiters would be text, so write neither.
        out.pop();
        continue;
      }
      let space = '';
      const last = out[out.length - 1];
      if (MOVES_SPACE.has(name) && last.text) {
        space = /\s*$/.exec(last.s)[0];
        last.s = last.s.slice(0, last.s.length - space.length);
        if (!last.s) out.pop();
      }
      if (name === 'link') add(`](${destination(entry.mark.attrs.href)}${titlePart(entry.mark.attrs.title)})`, false);
      else add(DELIMITER[name], false, false, 'close');
      add(space, true, insideLink());
    }
  }

  items.forEach((child, i) => {
    const want = marksOf(child);
    let keep = 0;
    while (keep < stack.length && stack[keep].mark.isInSet(want)) keep++;
    // A mark that outlasts one already open cannot sit inside it: close that one and reopen it.
    let opening;
    for (;;) {
      const kept = stack.slice(0, keep).map((e) => e.mark);
      opening = want.filter((m) => !m.isInSet(kept));
      const inner = stack[keep - 1];
      if (inner && opening.some((m) => end(m, i) > end(inner.mark, i))) keep--;
      else break;
    }
    close(keep);
    opening.sort((a, b) => end(b, i) - end(a, i) || tieRank[a.type.name] - tieRank[b.type.name]);
    let text = child.isText ? child.text : null;
    const isCode = child.isText && child.marks.some((m) => m.type.name === 'code');
    if (text !== null && !isCode && opening.some((m) => MOVES_SPACE.has(m.type.name))) {
      const lead = /^\s*/.exec(text)[0];
      add(lead, true, insideLink());
      text = text.slice(lead.length);
    }
    opening.forEach((mark, n) => {
      const name = mark.type.name;
      const auto = name === 'link' && n === opening.length - 1 && end(mark, i) === i + 1 && child.isText &&
        !isCode && autolink(text, mark.attrs.href, mark.attrs.title);
      stack.push({ mark, auto: !!auto, at: out.length });
      if (auto) add(auto, false);
      else if (name === 'link') add('[', false);
      else add(DELIMITER[name], false, false, 'open');
    });
    if (stack.some((e) => e.auto)) return;
    if (child.isText) {
      if (isCode) add(codeSpan(kind === 'cell' ? text.replace(/\|/g, '\\|') : text), false);
      else add(text, true, insideLink());
    } else if (child.type.name === 'hard_break') {
      if (kind === 'cell') add('<br>', false);
      else if (items.slice(i + 1).some((n) => n.type.name !== 'hard_break')) add('\\\n', false);
    } else if (child.type.name === 'image' && kind !== 'cell') {
      const { src, alt, title } = child.attrs;
      const altText = (alt || '').replace(/[\\[\]*_`<&]/g, '\\$&').replace(/\n/g, '&#10;');
      add(`![${altText}](${destination(src || '')}${titlePart(title)})`, false);
    }
  });
  close(0);
  return out;
}

// ---- escaping ----

function runAround(full, i) {
  let a = i;
  let b = i;
  while (a > 0 && full[a - 1] === full[i]) a--;
  while (b + 1 < full.length && full[b + 1] === full[i]) b++;
  return [a, b];
}

// Could this run of * or _ open or close emphasis?
function delimiterMatters(full, i) {
  const [a, b] = runAround(full, i);
  const before = full[a - 1];
  const after = full[b + 1];
  const left = !isSpaceAt(after) && (!isPunctAt(after) || isSpaceAt(before) || isPunctAt(before));
  const right = !isSpaceAt(before) && (!isPunctAt(before) || isSpaceAt(after) || isPunctAt(after));
  if (full[i] !== '_') return left || right;
  return (left && (!right || isPunctAt(before))) || (right && (!left || isPunctAt(after)));
}

function definedLabel(full, close, refs) {
  const open = full.lastIndexOf('[', close);
  if (open < 0) return false;
  const label = tokenizer.utils.normalizeReference(full.slice(open + 1, close));
  return !!label && label in refs;
}

const THEMATIC = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const SETEXT = /^(?:=+|-+)[ \t]*$/;
const DELIMITER_ROW = /^[|: \t-]*-[|: \t-]*$/;

// Escapes a block start at `line` (the text from a line start to its end) when it would be read
// as structure; returns the offset of the character to escape, or -1.
function lineStartEscape(line, first) {
  let m;
  if (/^#{1,6}(?:[ \t]|$)/.test(line)) return 0;
  if (/^>/.test(line)) return 0;
  if (/^[-+*](?:[ \t]|$)/.test(line)) return 0;
  if ((m = /^(\d{1,9})[.)](?:[ \t]|$)/.exec(line))) return m[1].length;
  if (THEMATIC.test(line) || /^(?:`{3,}|~{3,})/.test(line)) return 0;
  if (!first && (SETEXT.test(line) || (DELIMITER_ROW.test(line) && /[|:]/.test(line)))) return 0;
  if (first && /^\[(?:[^\]\\]|\\.)*\]:/.test(line)) return 0;
  return -1;
}

// The escapes (or references) to write in place of characters of the pieces' text, by offset.
// `inner`: the pieces go inside a line, so white space at their ends stays as it is.
function escapePieces(list, kind, level, refs, inner = false) {
  let full = '';
  const textAt = [];
  const linkAt = [];
  const delimAt = [];
  for (const piece of list) {
    full += piece.s;
    for (let k = 0; k < piece.s.length; k++) {
      textAt.push(piece.text);
      linkAt.push(piece.inLink);
      delimAt.push(piece.delim);
    }
  }
  const escape = new Array(full.length).fill(null);
  const literal = (i) => textAt[i];
  // White space that the reader would drop or take for indentation is written as a reference.
  for (let i = 0; i < full.length; i++) {
    if (!literal(i)) continue;
    const ch = full[i];
    if (ch === '\n' || ch === '\r') escape[i] = entity(ch);
    else if (kind === 'cell' && ch === '|') escape[i] = '\\|';
  }
  const lineStarts = [0];
  for (let i = 0; i < full.length; i++) if (full[i] === '\n' && !literal(i)) lineStarts.push(i + 1);
  lineStarts.forEach((start, n) => {
    if (inner && n === 0) return;
    if (start < full.length && literal(start) && (n === 0 ? isSpaceAt(full[start]) : /[ \t]/.test(full[start]))) {
      escape[start] = entity(full[start]);
    }
  });
  const last = full.length - 1;
  if (!inner && last >= 0 && literal(last) && isSpaceAt(full[last]) && !escape[last]) escape[last] = entity(full[last]);
  if (level === NEEDED) {
    for (let i = 0; i < full.length; i++) {
      if (!literal(i) || escape[i]) continue;
      const ch = full[i];
      const next = full[i + 1];
      let needed = false;
      switch (ch) {
        // What follows may itself have been written as a reference (&#x9;), which starts with &.
        case '\\': needed = isAsciiPunct(escape[i + 1]?.[0] ?? next); break;
        case '`': needed = true; break;
        case '*': case '_': needed = delimiterMatters(full, i); break;
        case '[': needed = linkAt[i]; break;
        case ']': needed = linkAt[i] || next === '(' || next === '[' || next === ':' || definedLabel(full, i, refs); break;
        case '!': needed = next === '['; break;
        // Other readers take a tag for HTML, and GitHub's reader tildes for strikethrough.
        case '<': needed = HTML_START.test(full[i + 1] ?? '') || matchAt(AUTOLINK_URL_AT, full, i) !== null ||
          matchAt(AUTOLINK_EMAIL_AT, full, i) !== null; break;
        case '&': needed = matchAt(ENTITY_AT, full, i) !== null; break;
        case '~': needed = delimiterMatters(full, i); break;
        default: break;
      }
      if (needed) escape[i] = '\\' + ch;
    }
    if (kind === 'paragraph' || kind === 'underlined') {
      lineStarts.forEach((start, n) => {
        const stop = full.indexOf('\n', start);
        const line = full.slice(start, stop < 0 ? full.length : stop);
        if (inner && n === 0) return;
        const at = lineStartEscape(line, n === 0);
        if (at >= 0 && literal(start + at) && !escape[start + at]) escape[start + at] = '\\' + full[start + at];
      });
    }
    if (kind === 'heading') {
      // A closing run of # would be taken for the heading's closing sequence.
      const m = /(^|[ \t])(#+)[ \t]*$/.exec(full);
      if (m) {
        const at = m.index + m[1].length;
        if (literal(at) && !escape[at]) escape[at] = '\\#';
      }
    }
  } else if (level === ALL) {
    for (let i = 0; i < full.length; i++) {
      if (literal(i) && !escape[i] && isAsciiPunct(full[i])) escape[i] = '\\' + full[i];
    }
  }
  // Emphasis that ends in punctuation right before a letter (or starts with punctuation right
  // after one) would not be read as emphasis; that letter is written as a reference instead.
  for (let i = 0; i < full.length; i++) {
    if (!delimAt[i] || (i > 0 && delimAt[i - 1] && full[i - 1] === '*')) continue;
    const [a, b] = runAround(full, i);
    const before = full[a - 1];
    const after = full[b + 1];
    const kinds = new Set(delimAt.slice(a, b + 1).filter(Boolean));
    const fix = (at) => {
      if (literal(at) && !escape[at] && !isSpaceAt(full[at]) && !isPunctAt(full[at])) escape[at] = entity(full[at]);
    };
    if (kinds.has('close') && isPunctAt(before) && after !== undefined) fix(b + 1);
    if (kinds.has('open') && isPunctAt(after) && before !== undefined) fix(a - 1);
  }
  return { full, escape };
}

function applyEscapes({ full, escape }) {
  let out = '';
  for (let i = 0; i < full.length; i++) out += escape[i] ?? full[i];
  return out;
}

// ---- reading back ----

function readBack(text, node, kind, refs) {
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
  return read.content.eq(node.content);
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

const written = new WeakMap();

// ---- edits: a textblock the user changed is written as the text it was made from, with only the
// changed stretch written anew ----

// The textblock each edited one was made from, and how many edits lead back from it to one whose
// text is known (read from the note or written by a save). A long chain is cut short to the block
// it started from.
const origins = new WeakMap();
const MAX_CHAIN = 50;
// A textblock made by joining two (Backspace at a block's start): the second of them, whose text
// is what the join appended to the first.
const joins = new WeakMap();

function hasKnownText(node) {
  return inlineSource(node) !== undefined || written.has(node);
}

// The stretch one transaction changed, from its step: where the two documents differ cannot
// tell a typed space from the line break next to it.
function steppedRange(tr) {
  const step = tr?.steps.length === 1 ? tr.steps[0] : null;
  if (!step) return null;
  const { stepType, structure } = step.toJSON();
  if (stepType === 'replace' && !structure) return [step.from, step.to, step.from + step.slice.size];
  if (stepType === 'addMark' || stepType === 'removeMark') return [step.from, step.to, step.to];
  return null;
}

// Records that the change from `before` to `after` (two documents, made by the transaction `tr`
// when it is given) edited one textblock, or split one in two.
export function noteEdit(before, after, tr = null) {
  if (noteSplit(before, after, tr) || noteJoin(before, after, tr)) return;
  let start;
  let endBefore;
  let endAfter;
  const stepped = steppedRange(tr);
  if (stepped) [start, endBefore, endAfter] = stepped;
  else {
    start = before.content.findDiffStart(after.content);
    if (start === null) return;
    ({ a: endBefore, b: endAfter } = before.content.findDiffEnd(after.content));
    const overlap = start - Math.min(endBefore, endAfter);
    if (overlap > 0) {
      endBefore += overlap;
      endAfter += overlap;
    }
  }
  const $old = before.resolve(start);
  const $new = after.resolve(start);
  if (!$old.parent.isTextblock || !$new.parent.isTextblock) return;
  if (!$old.sameParent(before.resolve(endBefore)) || !$new.sameParent(after.resolve(endAfter))) return;
  // The stretch that changed, as offsets into the two blocks' content.
  recordOrigin($old.parent, $new.parent, { from: start - $old.start(), toOld: endBefore - $old.start(), toNew: endAfter - $new.start() });
}

// Enter inside a textblock (or a list item): each half is the block it was split from with the
// other half cut away, so each keeps the note's text of its part. A split inserts only the ends
// and starts of the blocks around the cut; Enter at the start of a heading also makes the empty
// half before it a paragraph, a change of markup that moves nothing.
function noteSplit(before, after, tr) {
  const step = tr?.steps[0];
  const slice = step?.slice;
  if (!slice || step.toJSON().stepType !== 'replace' || !slice.openStart) return false;
  if (tr.steps.slice(1).some((other) => other.toJSON().stepType !== 'replaceAround')) return false;
  if (slice.openStart !== slice.openEnd || slice.size !== 2 * slice.openStart) return false;
  const $from = before.resolve(step.from);
  if (!$from.parent.isTextblock || !$from.sameParent(before.resolve(step.to))) return false;
  const old = $from.parent;
  const cut = step.from - $from.start();
  const later = tr.mapping.slice(1);
  const first = after.resolve(later.map(step.from)).parent;
  const second = after.resolve(later.map(step.from + slice.size)).parent;
  recordOrigin(old, first, { from: cut, toOld: old.content.size, toNew: cut });
  recordOrigin(old, second, { from: 0, toOld: step.to - $from.start(), toNew: 0 });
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

function recordOrigin(old, node, range) {
  if (old.type !== node.type || !node.isTextblock) return;
  // Undo brings back a block that already has its own history; it must not become its own origin.
  if (origins.has(node) || hasKnownText(node)) return;
  // (A code block has no inline text, but its place in the note is known.)
  if (hasKnownText(old) || blockSource(old)) {
    origins.set(node, { node: old, depth: 1, range });
    return;
  }
  const back = origins.get(old);
  if (!back) return;
  if (back.depth < MAX_CHAIN) origins.set(node, { node: old, depth: back.depth + 1, range });
  else origins.set(node, { ...back, range: null });
}

// One stretch covering two edits made one after the other.
function composeRanges(first, second) {
  if (!first || !second) return null;
  const from = Math.min(first.from, second.from);
  const end = Math.max(first.toNew, second.toOld);
  return { from, toOld: end - (first.toNew - first.toOld), toNew: end + (second.toNew - second.toOld) };
}

// The block a textblock was edited from that was read from the note, for where it stood there
// (`has` tells which kind of place).
function readFrom(node, has = blockSource) {
  let at = node;
  for (let n = 0; at && n <= MAX_CHAIN; n++) {
    if (has(at)) return at;
    at = origins.get(at)?.node;
  }
  return null;
}

// The block read from the note that a textblock was edited from (or null), and the blocks joined
// to it on the way.
function editedFrom(node) {
  const joined = [];
  let at = node;
  for (let n = 0; at && n <= MAX_CHAIN && !blockSource(at); n++) {
    if (joins.has(at)) joined.push(joins.get(at));
    at = origins.get(at)?.node;
  }
  return { read: at && blockSource(at) ? at : null, joined };
}

// The note's lines of the block a textblock was edited from, reaching on over the lines of every
// block joined to it on the way.
function joinedSource(node) {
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
function editChain(node, known = hasKnownText) {
  const chain = [];
  let at = node;
  while (at && !known(at) && chain.length <= MAX_CHAIN) {
    chain.push(at);
    at = origins.get(at)?.node;
  }
  return at && known(at) && chain.length
    ? { root: at, steps: chain.reverse().map((step) => ({ node: step, range: origins.get(step).range })) }
    : null;
}

const readFromNote = (node) => inlineSource(node) !== undefined;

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
  for (let k = 0; k < plain.length; k++) {
    const c = plain[k];
    for (;;) {
      if (p >= source.length) return null;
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
  return { starts, ends };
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
function withoutMarksAround(node, start, end, content) {
  const around = [...(start > 0 ? marksAt(node, start - 1) : []), ...(end < node.content.size ? marksAt(node, end) : [])];
  let changed = false;
  const children = [];
  content.forEach((child) => {
    const marks = child.marks.filter((mark) => !mark.isInSet(around));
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
    start = root.content.findDiffStart(node.content);
    if (start === null) return [{ text: rootText }];
    ({ a: endOld, b: endNew } = root.content.findDiffEnd(node.content));
    const overlap = start - Math.min(endOld, endNew);
    if (overlap > 0) {
      endOld += overlap;
      endNew += overlap;
    }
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
  const bare = withoutMarksAround(node, start, endNew, content);
  const inserts = [...known, ...(bare ? insertTexts(bare, kind, refs, last) : []), ...insertTexts(content, kind, refs, last)];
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
  // A block left with white space at an end (the first half after Enter behind a space) reads
  // back only with that space written as a reference; the rest stays as the note held it.
  for (const candidate of last ? [...out] : []) {
    const text = candidate.text.replace(/^[ \t]/, entity).replace(/[ \t]$/, entity);
    if (text === candidate.text || seen.has(text)) continue;
    seen.add(text);
    out.push({ ...candidate, text, spans: null });
  }
  return out;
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
  return readBack(candidate.text, node, kind, refs);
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
function writeTextblock(node, kind, refs, refsKey, trust = false) {
  const known = written.get(node);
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

function remember(node, kind, refsKey, text) {
  written.set(node, { refsKey, kind, text });
  return text;
}

// ---- blocks ----

function collectReferences(fragment) {
  const env = {};
  const sources = [];
  fragment.descendants((node) => {
    if (node.type.name === 'link_definition') sources.push(node.attrs.source);
    return !node.isTextblock;
  });
  for (const source of sources) tokenizer.parse(source, env);
  return env.references || {};
}

function isEmptyParagraph(node) {
  return node.type.name === 'paragraph' && node.content.size === 0 && !inlineSource(node);
}

// A container holding only an empty paragraph is written empty; the reader fills it again.
function soleEmptyParagraph(node) {
  return node.childCount === 1 && isEmptyParagraph(node.firstChild);
}

function canInterruptParagraph(node) {
  switch (node.type.name) {
    case 'code_block': case 'heading': case 'blockquote': case 'horizontal_rule': case 'table':
      return true;
    case 'bullet_list':
      return !soleEmptyParagraph(node.firstChild);
    case 'ordered_list':
      return node.attrs.order === 1 && !soleEmptyParagraph(node.firstChild);
    default:
      return false;
  }
}

// In a tight list an item's blocks follow each other without a blank line, where that reads back.
function joinsTight(prev, next) {
  switch (prev.type.name) {
    case 'heading': case 'code_block': case 'horizontal_rule':
      return true;
    case 'paragraph':
      return !isEmptyParagraph(prev) && canInterruptParagraph(next);
    // What follows a quote or a list without a blank line would be read as its lazy continuation
    // unless it starts a block of its own (of another kind, or the two would merge).
    case 'blockquote': case 'bullet_list': case 'ordered_list':
      return next.type !== prev.type && canInterruptParagraph(next);
    default:
      return false;
  }
}

// Lines written as the note held them carry their container prefixes already; containers prefix
// only the lines they write themselves.
const raw = (line) => ({ raw: line });
const isRaw = (line) => typeof line !== 'string';
const blankish = (lines, inContainer) => lines.every((line) => (inContainer ? /^[ \t>\r]*$/ : /^[ \t\r]*$/).test(line));

// An edited paragraph that kept its number of lines is written where its lines stood: each line
// keeps what came before its text in the note (container prefixes, a list marker, indentation)
// and the line end it had; its last line the white space it ended with.
function inPlace(out, source, oldText) {
  const oldLines = oldText === undefined ? [] : oldText.split('\n');
  if (source.end - source.start !== out.length || oldLines.length !== out.length) return out;
  return out.map((line, i) => {
    if (isRaw(line)) return line;
    let note = source.lines[source.start + i];
    const cr = note.endsWith('\r') ? '\r' : '';
    if (cr) note = note.slice(0, -1);
    const trailing = /[ \t]*$/.exec(note)[0];
    const body = note.slice(0, note.length - trailing.length);
    const old = oldLines[i].replace(/[ \t]+$/, '');
    if (!body.endsWith(old)) return line;
    const end = i === out.length - 1 && !/[ \t]$/.test(line) ? trailing : '';
    return raw(body.slice(0, body.length - old.length) + line + end + cr);
  });
}

// A paragraph joined from two that the note held, as one block the note could have held: the
// first one's lines with the second one's appended to its last line, so that each line keeps what
// came before its text in the note and the last one its trailing white space.
function joinedLines(node) {
  const { read, joined } = editedFrom(node);
  if (!read || joined.length !== 1) return null;
  const from = readFrom(joined[0]);
  const a = blockSource(read);
  const b = from && blockSource(from);
  const oldA = inlineSource(read);
  const oldB = from && inlineSource(from);
  if (!b || oldA === undefined || oldB === undefined || a.lines !== b.lines || b.start < a.end) return null;
  const aLines = a.lines.slice(a.start, a.end);
  const bLines = b.lines.slice(b.start, b.end);
  const bText = oldB.split('\n')[0].trimEnd();
  const bBody = bLines[0].replace(/\r$/, '').trimEnd();
  if (!bBody.endsWith(bText)) return null;
  const junction = aLines[aLines.length - 1].replace(/\r$/, '').trimEnd() + bLines[0].slice(bBody.length - bText.length);
  const lines = [...aLines.slice(0, -1), junction, ...bLines.slice(1)];
  return { source: { lines, start: 0, end: lines.length }, oldText: oldA + oldB };
}

class Writer {
  // `trust`: blocks the user has not touched are written as the note held them, and known texts
  // are not read back one by one (the whole note is checked once).
  constructor(refs, trust) {
    this.refs = refs;
    this.refsKey = JSON.stringify(refs);
    this.trust = trust;
  }

  textblock(node, kind) {
    return writeTextblock(node, kind, this.refs, this.refsKey, this.trust);
  }

  // The note's lines of an untouched block, when it still sits where it was read.
  kept(node, path) {
    const source = this.trust ? blockSource(node) : undefined;
    return source && source.path === path ? source : null;
  }

  // Where a block (or the block it was edited from) stood in the note, for the lines around it.
  placeOf(node, path) {
    if (!this.trust) return null;
    const kept = this.kept(node, path);
    if (kept) return { source: kept, exact: true };
    if (node.isTextblock) {
      const source = joinedSource(node);
      return source && source.path === path ? { source, exact: false } : null;
    }
    // A container the user changed inside spans from its first block's place to its last one's.
    if (!node.childCount) return null;
    const inner = `${path}>${node.type.name}`;
    const first = this.placeOf(node.firstChild, inner);
    const last = this.placeOf(node.lastChild, inner);
    if (!first || !last || first.source.lines !== last.source.lines) return null;
    return { source: { lines: first.source.lines, start: first.source.start, end: last.source.end }, exact: false };
  }

  // The note's own lines between two blocks that followed each other there.
  gapBetween(before, after, path) {
    if (!before || !after || before.source.lines !== after.source.lines) return null;
    if (before.source.end > after.source.start) return null;
    const lines = before.source.lines.slice(before.source.end, after.source.start);
    // (Whether the blocks still read as they did is checked on the whole note.)
    if (!blankish(lines, path !== 'doc')) return null;
    return lines.map(raw);
  }

  // Markdown that reads as nothing the model holds (a link without text) is kept as written.
  emptyParagraph(node) {
    const source = inlineSource(node);
    return source && readBack(source, node, 'paragraph', this.refs) ? source.split('\n') : [NBSP];
  }

  blocks(fragment, tight = false, path = 'doc') {
    const lines = [];
    let prev = null;
    let prevPlace = null;
    let alternate = false;
    fragment.forEach((node) => {
      const isList = node.type.name === 'bullet_list' || node.type.name === 'ordered_list';
      // Two lists of one kind in a row stay two lists only with different markers.
      alternate = isList && prev && prev.type === node.type ? !alternate : false;
      const kept = this.kept(node, path);
      const place = this.placeOf(node, path);
      let out = kept ? kept.lines.slice(kept.start, kept.end).map(raw) : this.block(node, alternate, path);
      if (!out.length) return;
      if (!kept && place && node.type.name === 'paragraph') {
        const joined = joinedLines(node);
        out = joined ? inPlace(out, joined.source, joined.oldText) : inPlace(out, place.source, inlineSource(readFrom(node)));
      }
      if (prev) {
        const gap = this.gapBetween(prevPlace, place, path);
        if (gap) lines.push(...gap);
        else {
          const joined = tight && joinsTight(prev, node);
          if (!joined) lines.push('');
          else if (node.type.name === 'horizontal_rule' && prev.type.name === 'paragraph' && !kept) out = ['***'];
          if (isList && prev.type === node.type) lines.push('');
        }
      }
      lines.push(...out);
      prev = node;
      prevPlace = place;
    });
    return lines;
  }

  block(node, alternate, path) {
    const inner = `${path}>${node.type.name}`;
    switch (node.type.name) {
      case 'paragraph':
        if (node.content.size === 0) return this.emptyParagraph(node);
        return (this.textblock(node, 'paragraph') || NBSP).split('\n');
      case 'heading': {
        const underline = this.underline(node, path);
        if (underline) {
          // Its text as the note's lines held it, when it reads back under that underline.
          const text = this.textblock(node, 'underlined');
          if (text && readBack(text, node, 'underlined', this.refs)) return [...text.split('\n'), underline];
        }
        const text = this.textblock(node, 'heading');
        return [this.headingInPlace(node, path, text) ?? '#'.repeat(node.attrs.level) + (text ? ` ${text}` : '')];
      }
      case 'blockquote': {
        const lines = soleEmptyParagraph(node) ? [] : this.blocks(node.content, false, inner);
        return lines.length ? lines.map((line) => (isRaw(line) ? line : line ? `> ${line}` : '>')) : ['>'];
      }
      case 'code_block':
        return this.codeInPlace(node, path) ?? codeBlock(node);
      case 'horizontal_rule':
        return ['---'];
      case 'bullet_list':
      case 'ordered_list':
        return this.list(node, alternate, inner);
      case 'table':
        return this.table(node, inner);
      case 'link_definition':
        return node.attrs.source.split('\n');
      default:
        return [];
    }
  }

  // The note's row an edited row was read as: each of its cells is one of that row's, or edited
  // from one, in the same column.
  rowOrigin(row, path) {
    if (!this.trust) return null;
    let source = null;
    const cells = [];
    let whole = true;
    row.forEach((cell, _, column) => {
      const from = readFrom(cell, cellSource);
      const place = from && cellSource(from);
      if (!place || place.column !== column || (source && place.row !== source)) whole = false;
      else {
        source = place.row;
        cells.push({ from, cell });
      }
    });
    return whole && source && source.path === path ? { row: source, cells } : null;
  }

  // An edited heading on the note's own line: its indentation, the spaces after its hashes and a
  // closing sequence stay.
  headingInPlace(node, path, text) {
    const source = this.placeOf(node, path)?.source;
    const hashes = '#'.repeat(node.attrs.level);
    const old = inlineSource(readFrom(node));
    if (!source || source.markup !== hashes || old === undefined || !text) return null;
    let line = source.lines[source.start];
    const cr = line.endsWith('\r') ? '\r' : '';
    if (cr) line = line.slice(0, -1);
    const m = new RegExp(`^(.*?${hashes}[ \\t]+)(.*?)((?:[ \\t]+#+)?[ \\t]*)$`).exec(line);
    return m && m[2] === old ? raw(m[1] + text + m[3] + cr) : null;
  }

  // An edited code block keeps the fence, or the indentation, the note wrote it with, and the lines
  // before and after the edited ones as the note held them.
  codeInPlace(node, path) {
    const source = this.placeOf(node, path)?.source;
    const was = readFrom(node);
    if (!source || !was || was.attrs.params !== node.attrs.params) return null;
    const oldLines = was.textContent ? was.textContent.split('\n') : [];
    const lines = node.textContent ? node.textContent.split('\n') : [];
    const { markup } = source;
    const fenced = markup !== '';
    // A fence the note left open, or a block whose lines do not add up, is written anew.
    if (source.end - source.start !== oldLines.length + (fenced ? 2 : 0)) return null;
    if (fenced) {
      const closing = new RegExp(`^ {0,3}\\${markup[0]}{${markup.length},}[ \\t]*$`);
      if (lines.some((line) => closing.test(line))) return null;
    } else if (!lines.length || /^[ \t]*$/.test(lines[0]) || /^[ \t]*$/.test(lines[lines.length - 1])) return null;
    const first = source.start + (fenced ? 1 : 0);
    let head = 0;
    while (head < lines.length && head < oldLines.length && lines[head] === oldLines[head]) head++;
    let tail = 0;
    while (tail < lines.length - head && tail < oldLines.length - head
      && lines[lines.length - 1 - tail] === oldLines[oldLines.length - 1 - tail]) tail++;
    const noteLine = (i) => raw(source.lines[first + i]);
    const out = [];
    if (fenced) out.push(raw(source.lines[source.start]));
    for (let i = 0; i < head; i++) out.push(noteLine(i));
    for (const line of lines.slice(head, lines.length - tail)) out.push(fenced || !line ? line : `    ${line}`);
    for (let i = oldLines.length - tail; i < oldLines.length; i++) out.push(noteLine(i));
    if (fenced) out.push(raw(source.lines[source.end - 1]));
    return out;
  }

  // The line under an edited heading that the note underlined, as the note held it.
  underline(node, path) {
    const source = this.placeOf(node, path)?.source;
    if (!source || source.markup !== (node.attrs.level === 1 ? '=' : '-')) return null;
    return raw(source.lines[source.end - 1]);
  }

  // The marker the note used for a list, from an item the user has not touched, else from the
  // line an edited item's first block was read from.
  listMarkup(node) {
    if (!this.trust) return null;
    const fits = node.type.name === 'ordered_list' ? /^[.)]$/ : /^[-+*]$/;
    const items = [];
    node.forEach((item) => items.push(item));
    const firstLine = (item) => {
      const first = item.firstChild;
      const source = first && (blockSource(first) ?? (first.isTextblock ? blockSource(readFrom(first)) : undefined));
      return source?.parentMarkup;
    };
    const markup = items.map((item) => blockSource(item)?.markup).find((m) => fits.test(m ?? ''))
      ?? items.map(firstLine).find((m) => fits.test(m ?? ''));
    return markup ?? null;
  }

  list(node, alternate, path) {
    const ordered = node.type.name === 'ordered_list';
    const start = ordered ? node.attrs.order : 0;
    const width = String(start + node.childCount - 1).length;
    const markup = alternate ? null : this.listMarkup(node);
    const lines = [];
    let prevPlace = null;
    node.forEach((item, _, i) => {
      let marker;
      if (ordered) {
        const number = String(start + i);
        marker = ' '.repeat(Math.max(0, width - number.length)) + number + (markup ?? (alternate ? ')' : '.'));
      } else {
        marker = markup ?? (alternate ? '-' : '*');
      }
      const place = this.placeOf(item, path);
      if (i > 0) {
        const gap = this.gapBetween(prevPlace, place, path);
        if (gap) lines.push(...gap);
        else if (!node.attrs.tight) lines.push('');
      }
      prevPlace = place;
      if (place?.exact) {
        lines.push(...place.source.lines.slice(place.source.start, place.source.end).map(raw));
        return;
      }
      const indent = ' '.repeat(marker.length + 1);
      const itemPath = `${path}>list_item`;
      const inner = soleEmptyParagraph(item) ? [] : this.blocks(item.content, node.attrs.tight, itemPath);
      const first = item.firstChild && this.placeOf(item.firstChild, itemPath);
      // A block written where it stood in the note, from the item's own line, holds the marker.
      if (inner.length && isRaw(inner[0]) && first?.source.onParentLine) lines.push(inner[0]);
      else if (inner.length && isRaw(inner[0])) lines.push(marker, inner[0]);
      else lines.push(inner.length ? `${marker} ${inner[0]}` : marker);
      for (const line of inner.slice(1)) lines.push(isRaw(line) ? line : line ? indent + line : '');
    });
    return lines;
  }

  table(node, path) {
    if (node.childCount === 0) return [];
    const lines = [];
    node.forEach((row, _, index) => {
      let kept = this.kept(row, path);
      const cells = [];
      if (kept) lines.push(raw(kept.lines[kept.start]));
      else row.forEach((cell) => cells.push(this.textblock(cell, 'cell')));
      const origin = kept ? null : this.rowOrigin(row, path);
      if (origin) {
        const line = rowInPlace(origin, cells);
        if (line !== null) {
          lines.push(raw(line));
          // The delimiter row stays when every column keeps its alignment.
          if (origin.cells.every(({ from, cell }) => from.attrs.textAlign === cell.attrs.textAlign)) kept = origin.row;
        } else lines.push(tableLine(cells));
      } else if (!kept) lines.push(tableLine(cells));
      if (index === 0) {
        // The delimiter row follows the header row in the note.
        if (kept && kept.end === kept.start + 1 && kept.lines[kept.end] !== undefined) lines.push(raw(kept.lines[kept.end]));
        else {
          const markers = [];
          row.forEach((cell) => markers.push(alignmentMarker(cell.attrs.textAlign)));
          lines.push(tableLine(markers));
        }
      }
    });
    return lines;
  }
}

function codeBlock(node) {
  const content = node.textContent;
  const params = node.attrs.params || '';
  // A backtick fence cannot carry an info text holding a backtick.
  const mark = params.includes('`') ? '~' : '`';
  const runs = content.match(mark === '~' ? /~{3,}/g : /`{3,}/g) || [];
  const fence = mark.repeat(runs.reduce((n, run) => Math.max(n, run.length + 1), 3));
  return [fence + params, ...(content ? content.split('\n') : []), fence];
}

export function alignmentMarker(align) {
  switch (align) {
    case 'left': return ':---';
    case 'center': return ':---:';
    case 'right': return '---:';
    default: return '---';
  }
}

// An edited row written on its line in the note: the untouched cells as they were, each edited one
// in its place, padded to the width the old text had (when it fits) so the column stays aligned.
// Null when the line cannot be cut into the cells the row was read as.
function rowInPlace({ row, cells: olds }, texts) {
  let line = row.lines[row.start];
  const cr = line.endsWith('\r') ? '\r' : '';
  if (cr) line = line.slice(0, -1);
  // As the table reader cuts a row: at every bar not right after a backslash.
  const parts = [];
  let from = 0;
  for (let i = 0; i < line.length; i++) {
    if (line[i] === '|' && line[i - 1] !== '\\') {
      parts.push(line.slice(from, i));
      from = i + 1;
    }
  }
  parts.push(line.slice(from));
  const n = olds.length;
  const blank = (part) => /^[ \t]*$/.test(part);
  let first;
  if (parts.length === n + 2) first = 1;
  else if (parts.length === n + 1) first = blank(parts[n]) ? 0 : 1;
  else if (parts.length === n) first = 0;
  else return null;
  for (let i = 0; i < n; i++) {
    const { from: was, cell } = olds[i];
    const old = (inlineSource(was) ?? '').replace(/\|/g, '\\|');
    const part = parts[first + i];
    const body = part.replace(/[ \t]+$/, '');
    if (!body.endsWith(old)) return null;
    if (was === cell) continue;
    let lead = part.slice(0, body.length - old.length);
    let trail = part.slice(body.length);
    if (!old && !lead && trail) [lead, trail] = [trail.slice(0, 1), trail.slice(1)];
    const text = texts[i];
    const room = old.length + trail.length - text.length;
    parts[first + i] = lead + text + (trail ? ' '.repeat(Math.max(1, room)) : '');
  }
  return parts.join('|') + cr;
}

function tableLine(cells) {
  return '| ' + cells.join(' | ') + ' |';
}

function endsWithTable(node) {
  let last = node.lastChild;
  while (last && !last.isTextblock && last.type.name !== 'table' && last.lastChild) last = last.lastChild;
  return !!last && last.type.name === 'table' && last.childCount > 0;
}

// Writes a document (or any node whose content is blocks) as Markdown. What the user has not
// touched is written as the note held it; when the whole does not read back as the document (a
// block moved into another container, say), every block is written from the document instead.
export function serializeMarkdown(doc) {
  const refs = collectReferences(doc.content);
  const write = (trust) => {
    const lines = new Writer(refs, trust).blocks(doc.content);
    const text = lines.map((line) => (isRaw(line) ? line.raw : line)).join('\n');
    // A table the writer wrote ends the note with a line feed; one kept from the note is as it was.
    return endsWithTable(doc) && !isRaw(lines[lines.length - 1]) ? `${text}\n` : text;
  };
  const text = write(true);
  // Reading a very long note back costs more than the save may take; there the checks of the
  // edited blocks, and of where each kept block sits, have to do.
  if (text.length > WHOLE_CHECK_LIMIT) return text;
  return readsAs(text, doc) ? text : write(false);
}

const WHOLE_CHECK_LIMIT = 1000000;

function readsAs(text, doc) {
  try {
    const read = documentFromTokens(tokenizer.parse(text, {}));
    return !!read && normalizeEmptyParagraphs(read).eq(doc);
  } catch {
    return false;
  }
}

export function serializeCellInline(cell) {
  return writeTextblock(cell, 'cell', {}, '{}');
}
