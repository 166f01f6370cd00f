// Inline content as Markdown: pieces of literal text and of markup, and the escapes the text needs
// to read back as the same content.
import { tokenizer } from './mdreader.js';
const { isWhiteSpace, isPunctChar, isMdAsciiPunct } = tokenizer.utils;

export const isAsciiPunct = (ch) => ch !== undefined && isMdAsciiPunct(ch.charCodeAt(0));
// Start and end of the text count as white space, as in the emphasis rules.
const isSpaceAt = (ch) => ch === undefined || ch === '\n' || isWhiteSpace(ch.charCodeAt(0));
const isPunctAt = (ch) => ch !== undefined && (isAsciiPunct(ch) || isPunctChar(ch));

const AUTOLINK_URL = /^<[A-Za-z][A-Za-z0-9.+-]{1,31}:[^<>\x00-\x20]*>/;
const AUTOLINK_EMAIL = /^<[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*>/;
const ENTITY = /^&(?:#[xX][0-9a-fA-F]{1,6}|#[0-9]{1,7}|[A-Za-z][A-Za-z0-9]{1,31});/;
// The same, matched at a given offset of a long text without copying the rest of it.
const sticky = (re) => new RegExp(re.source.slice(1), 'y');
export const AUTOLINK_URL_AT = sticky(AUTOLINK_URL);
export const AUTOLINK_EMAIL_AT = sticky(AUTOLINK_EMAIL);
export const ENTITY_AT = sticky(ENTITY);
const HTML_START = /[A-Za-z/!?]/;

export function matchAt(re, source, p) {
  re.lastIndex = p;
  const m = re.exec(source);
  return m ? m[0] : null;
}

// Escaping levels, tried in this order until the text reads back as the same content.
export const BARE = 0;
export const NEEDED = 1;
export const ALL = 2;

export function entity(ch) {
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
export function pieces(node, kind) {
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
export function lineStartEscape(line, first) {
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
export function escapePieces(list, kind, level, refs, inner = false) {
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

export function applyEscapes({ full, escape }) {
  let out = '';
  for (let i = 0; i < full.length; i++) out += escape[i] ?? full[i];
  return out;
}
