// Editor document -> Markdown text. A textblock the user has not touched is written as the note
// held it; any other is written with as little escaping as this editor's own reader needs to read
// it back the same, and every textblock is checked by reading it back before it is used.
import { tokenizer, documentFromTokens, inlineSource, NBSP } from './mdreader.js';

const { isWhiteSpace, isPunctChar, isMdAsciiPunct } = tokenizer.utils;

const isAsciiPunct = (ch) => ch !== undefined && isMdAsciiPunct(ch.charCodeAt(0));
// Start and end of the text count as white space, as in the emphasis rules.
const isSpaceAt = (ch) => ch === undefined || ch === '\n' || isWhiteSpace(ch.charCodeAt(0));
const isPunctAt = (ch) => ch !== undefined && (isAsciiPunct(ch) || isPunctChar(ch));

const AUTOLINK_URL = /^<[A-Za-z][A-Za-z0-9.+-]{1,31}:[^<>\x00-\x20]*>/;
const AUTOLINK_EMAIL = /^<[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*>/;
const ENTITY = /^&(?:#[xX][0-9a-fA-F]{1,6}|#[0-9]{1,7}|[A-Za-z][A-Za-z0-9]{1,31});/;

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
  return text.replace(/&/g, (amp, at) => (ENTITY.test(text.slice(at)) ? '\\&' : amp));
}

function destination(href) {
  if (/[\s<>\x00-\x1f]/.test(href)) return `<${escapeEntities(href.replace(/[\\<>]/g, '\\$&')).replace(/\n/g, '%0A')}>`;
  return escapeEntities(href.replace(/[\\()]/g, '\\$&'));
}

function titlePart(title) {
  if (!title) return '';
  return ` "${escapeEntities(title.replace(/[\\"]/g, '\\$&')).replace(/\n/g, '&#10;').replace(/\r/g, '&#13;')}"`;
}

// A link can be written as <text> when reading that back gives the same text and target.
function autolinkText(text, href, title) {
  if (title || /[<>\s]/.test(text)) return false;
  if (AUTOLINK_URL.test(`<${text}>`)) return tokenizer.normalizeLink(text) === href;
  return AUTOLINK_EMAIL.test(`<${text}>`) && tokenizer.normalizeLink(`mailto:${text}`) === href;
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
        !isCode && autolinkText(text, mark.attrs.href, mark.attrs.title);
      stack.push({ mark, auto, at: out.length });
      if (auto) add(`<${text}>`, false);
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
  if (full[i] === '*') return left || right;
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
function escapePieces(list, kind, level, refs) {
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
    if (start < full.length && literal(start) && (n === 0 ? isSpaceAt(full[start]) : /[ \t]/.test(full[start]))) {
      escape[start] = entity(full[start]);
    }
  });
  const last = full.length - 1;
  if (last >= 0 && literal(last) && isSpaceAt(full[last]) && !escape[last]) escape[last] = entity(full[last]);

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
        case '<': needed = AUTOLINK_URL.test(full.slice(i)) || AUTOLINK_EMAIL.test(full.slice(i)); break;
        case '&': needed = ENTITY.test(full.slice(i)); break;
        default: break;
      }
      if (needed) escape[i] = '\\' + ch;
    }
    if (kind === 'paragraph') {
      lineStarts.forEach((start, n) => {
        const stop = full.indexOf('\n', start);
        const line = full.slice(start, stop < 0 ? full.length : stop);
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
      if (read.type !== node.type || (kind === 'heading' && read.attrs.level !== node.attrs.level)) return false;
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

// ---- edits: a textblock the user changed is written as its old text with the change spliced in ----

// The textblock each edited one was made from, and how many edits lead back from it to one whose
// text is known (read from the note or written by a save). Each edit is one stretch of the block,
// so only that stretch is rewritten; a long chain is cut short to the block it started from.
const origins = new WeakMap();
const MAX_CHAIN = 50;

function hasKnownText(node) {
  return inlineSource(node) !== undefined || written.has(node);
}

// Records that the change from `before` to `after` (two documents) edited one textblock.
export function noteEdit(before, after) {
  const start = before.content.findDiffStart(after.content);
  if (start === null) return;
  const end = before.content.findDiffEnd(after.content);
  let { a: endBefore, b: endAfter } = end;
  const overlap = start - Math.min(endBefore, endAfter);
  if (overlap > 0) {
    endBefore += overlap;
    endAfter += overlap;
  }
  const $old = before.resolve(start);
  const $new = after.resolve(start);
  if (!$old.parent.isTextblock || !$new.parent.isTextblock || $old.parent.type !== $new.parent.type) return;
  if (!$old.sameParent(before.resolve(endBefore)) || !$new.sameParent(after.resolve(endAfter))) return;
  const old = $old.parent;
  // Undo brings back a block that already has its own history; it must not become its own origin.
  if (origins.has($new.parent) || hasKnownText($new.parent)) return;
  if (hasKnownText(old)) {
    origins.set($new.parent, { node: old, depth: 1 });
    return;
  }
  const back = origins.get(old);
  if (!back) return;
  if (back.depth < MAX_CHAIN) origins.set($new.parent, { node: old, depth: back.depth + 1 });
  else origins.set($new.parent, back);
}

// Stands for a hard break in a block's plain text; a block whose text holds it is not spliced.
const HARD_BREAK = '\u2028';

// The block's text with its breaks, or null when it holds anything else (an image).
function plainOf(node) {
  let text = '';
  let plain = true;
  node.forEach((child) => {
    if (child.isText && !child.text.includes(HARD_BREAK)) text += child.text;
    else if (child.type.name === 'hard_break') text += HARD_BREAK;
    else plain = false;
  });
  return plain ? text : null;
}

// Where each character of `plain` stands in `source`: [start, end) per character, or null.
function align(source, plain) {
  const spans = [];
  let p = 0;
  for (const c of plain) {
    for (;;) {
      if (p >= source.length) return null;
      let m;
      if (c === HARD_BREAK && (m = /^(?:\\|[ \t]{2,})\n[ \t]*/.exec(source.slice(p)))) {
        spans.push([p, p + m[0].length]);
        p += m[0].length;
        break;
      }
      if (source[p] === '\\' && source[p + 1] === c && isAsciiPunct(c)) {
        spans.push([p, p + 2]);
        p += 2;
        break;
      }
      if (source[p] === c) {
        spans.push([p, p + 1]);
        p += 1;
        break;
      }
      if (c === ' ' && (m = /^\n[ \t]*/.exec(source.slice(p)))) {
        spans.push([p, p + m[0].length]);
        p += m[0].length;
        break;
      }
      if (source[p] === '&' && (m = ENTITY.exec(source.slice(p))) && tokenizer.utils.unescapeAll(m[0]) === c) {
        spans.push([p, p + m[0].length]);
        p += m[0].length;
        break;
      }
      // A link's target is markup, never the text it stands for.
      if (source.startsWith('](', p)) {
        const close = linkTargetEnd(source, p + 2);
        if (close < 0) return null;
        p = close + 1;
        continue;
      }
      p += 1;
    }
  }
  return spans;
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

// Texts to try for `node`, made from the known text of the node it was edited from.
function splices(root, rootText, node) {
  const before = plainOf(root);
  const after = plainOf(node);
  if (before === null || after === null) return [];
  let a = 0;
  while (a < before.length && a < after.length && before[a] === after[a]) a++;
  let b = 0;
  while (b < before.length - a && b < after.length - a &&
    before[before.length - 1 - b] === after[after.length - 1 - b]) b++;
  const inserted = after.slice(a, after.length - b);
  if (inserted.includes(HARD_BREAK)) return [];
  const spans = align(rootText, before);
  if (!spans) return [];
  const removedEnd = before.length - b;
  const starts = new Set([a > 0 ? spans[a - 1][1] : 0, a < before.length ? spans[a][0] : rootText.length]);
  const ends = new Set(removedEnd > a
    ? [spans[removedEnd - 1][1], removedEnd < before.length ? spans[removedEnd][0] : rootText.length]
    : [...starts]);
  const texts = [inserted, inserted.replace(/[!-/:-@[-`{-~]/g, '\\$&')];
  const out = [];
  for (const insert of texts) {
    for (const s of starts) {
      for (const e of ends) {
        if (e >= s && (removedEnd > a || e === s)) out.push(rootText.slice(0, s) + insert + rootText.slice(e));
      }
    }
  }
  return [...new Set(out)];
}

// Follows the edits from the last block whose text is known to this one, splicing each into the
// text so far. A step whose text cannot be written as it stands (a space typed at the end, about
// to be followed by a word) is passed over: the next step splices over both stretches.
function splicedText(node, kind, refs, refsKey) {
  const chain = [];
  let at = node;
  while (at && !hasKnownText(at) && chain.length <= MAX_CHAIN) {
    chain.push(at);
    at = origins.get(at)?.node;
  }
  if (!at || !hasKnownText(at) || !chain.length) return undefined;
  let base = at;
  let baseText = writeTextblock(at, kind, refs, refsKey);
  for (const step of chain.reverse()) {
    const text = splices(base, baseText, step).find((t) => readBack(t, step, kind, refs));
    if (text !== undefined) {
      base = step;
      baseText = text;
    }
  }
  return base === node ? baseText : undefined;
}

function writeTextblock(node, kind, refs, refsKey) {
  const known = written.get(node);
  if (known && known.refsKey === refsKey && known.kind === kind) return known.text;
  let text;
  const source = inlineSource(node);
  if (source !== undefined) {
    const kept = kind === 'cell' ? source.replace(/\|/g, '\\|') : source;
    if (readBack(kept, node, kind, refs)) text = kept;
  }
  if (text === undefined && kind !== 'cell') text = splicedText(node, kind, refs, refsKey);
  if (text === undefined) {
    const list = pieces(node, kind);
    const reads = (escaped) => readBack(applyEscapes(escaped), node, kind, refs);
    const [bare, needed, all] = [BARE, NEEDED, ALL].map((level) => escapePieces(list, kind, level, refs));
    const found = [bare, needed, all].find(reads);
    // When none reads back the same (emphasis that Markdown cannot express), the needed escapes win.
    text = applyEscapes(found && found !== bare ? fewestEscapes(found, bare, reads) : found ?? needed);
  }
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

class Writer {
  constructor(refs) {
    this.refs = refs;
    this.refsKey = JSON.stringify(refs);
  }

  textblock(node, kind) {
    return writeTextblock(node, kind, this.refs, this.refsKey);
  }

  // Markdown that reads as nothing the model holds (a link without text) is kept as written.
  emptyParagraph(node) {
    const source = inlineSource(node);
    return source && readBack(source, node, 'paragraph', this.refs) ? source.split('\n') : [NBSP];
  }

  blocks(fragment, tight = false) {
    const lines = [];
    let prev = null;
    let alternate = false;
    fragment.forEach((node) => {
      const isList = node.type.name === 'bullet_list' || node.type.name === 'ordered_list';
      // Two lists of one kind in a row stay two lists only with different markers.
      alternate = isList && prev && prev.type === node.type ? !alternate : false;
      let out = this.block(node, alternate);
      if (!out.length) return;
      if (prev) {
        const joined = tight && joinsTight(prev, node);
        if (!joined) lines.push('');
        else if (node.type.name === 'horizontal_rule' && prev.type.name === 'paragraph') out = ['***'];
        if (isList && prev.type === node.type) lines.push('');
      }
      lines.push(...out);
      prev = node;
    });
    return lines;
  }

  block(node, alternate) {
    switch (node.type.name) {
      case 'paragraph':
        if (node.content.size === 0) return this.emptyParagraph(node);
        return (this.textblock(node, 'paragraph') || NBSP).split('\n');
      case 'heading': {
        const text = this.textblock(node, 'heading');
        return ['#'.repeat(node.attrs.level) + (text ? ` ${text}` : '')];
      }
      case 'blockquote': {
        const inner = soleEmptyParagraph(node) ? [] : this.blocks(node.content);
        return inner.length ? inner.map((line) => (line ? `> ${line}` : '>')) : ['>'];
      }
      case 'code_block':
        return codeBlock(node);
      case 'horizontal_rule':
        return ['---'];
      case 'bullet_list':
      case 'ordered_list':
        return this.list(node, alternate);
      case 'table':
        return this.table(node);
      case 'link_definition':
        return node.attrs.source.split('\n');
      default:
        return [];
    }
  }

  list(node, alternate) {
    const ordered = node.type.name === 'ordered_list';
    const start = ordered ? node.attrs.order : 0;
    const width = String(start + node.childCount - 1).length;
    const lines = [];
    node.forEach((item, _, i) => {
      let marker;
      if (ordered) {
        const number = String(start + i);
        marker = ' '.repeat(Math.max(0, width - number.length)) + number + (alternate ? ')' : '.');
      } else {
        marker = alternate ? '-' : '*';
      }
      const indent = ' '.repeat(marker.length + 1);
      const inner = soleEmptyParagraph(item) ? [] : this.blocks(item.content, node.attrs.tight);
      if (i > 0 && !node.attrs.tight) lines.push('');
      lines.push(inner.length ? `${marker} ${inner[0]}` : marker);
      for (const line of inner.slice(1)) lines.push(line ? indent + line : '');
    });
    return lines;
  }

  table(node) {
    if (node.childCount === 0) return [];
    const lines = [];
    node.forEach((row, _, index) => {
      const cells = [];
      row.forEach((cell) => cells.push(this.textblock(cell, 'cell')));
      lines.push(tableLine(cells));
      if (index === 0) {
        const markers = [];
        row.forEach((cell) => markers.push(alignmentMarker(cell.attrs.textAlign)));
        lines.push(tableLine(markers));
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

function tableLine(cells) {
  return '| ' + cells.join(' | ') + ' |';
}

function endsWithTable(node) {
  let last = node.lastChild;
  while (last && !last.isTextblock && last.type.name !== 'table' && last.lastChild) last = last.lastChild;
  return !!last && last.type.name === 'table' && last.childCount > 0;
}

// Writes a document (or any node whose content is blocks) as Markdown.
export function serializeMarkdown(doc) {
  const writer = new Writer(collectReferences(doc.content));
  const text = writer.blocks(doc.content).join('\n');
  return endsWithTable(doc) ? `${text}\n` : text;
}

export function serializeCellInline(cell) {
  return writeTextblock(cell, 'cell', {}, '{}');
}
