// Pure rules of the search box: matching, labels, highlighting and the recent lists.
import { escapeHtml } from '../editor/header.js';

export const MIN_QUERY = 3;
export const MAX_FILE_MATCHES = 10;
export const MAX_RECENT_FILES = 7;
export const MAX_RECENT_SEARCHES = 5;
export const LABEL_LIMIT = 12;

// Every character of the query occurs in the text in the same order, not necessarily adjacent.
export function fuzzyMatch(query, text) {
  const q = Array.from(String(query ?? '').toLowerCase());
  const t = String(text ?? '').toLowerCase();
  let at = 0;
  for (const ch of q) {
    const found = t.indexOf(ch, at);
    if (found < 0) return false;
    at = found + ch.length;
  }
  return true;
}

// Chinese, Japanese and Korean write a word in one or two characters: a text holding them is
// searched from two characters on. An emoji is a word of its own, searched alone (© and ®
// are not indexed).
const DENSE_SCRIPT = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]/u;
const PICTOGRAPH = /(?![©®])\p{Extended_Pictographic}/u;

// Long enough for the content search, the recent searches, in-note matches and highlighting.
export function isSearchable(text) {
  const t = String(text ?? '');
  const length = Array.from(t).length;
  return length >= MIN_QUERY || (length === 2 && DENSE_SCRIPT.test(t)) || PICTOGRAPH.test(t);
}

// The all-notes list from its lighter form (the notes folder and each note's path below it):
// the section is the path's first folder, the name the file name less every trailing ".md".
export function notesFromPaths(answer) {
  const folder = String(answer?.folder ?? '');
  const paths = Array.isArray(answer?.paths) ? answer.paths : [];
  return paths.map((rel) => {
    let name = rel.slice(rel.lastIndexOf('/') + 1);
    while (name.endsWith('.md')) name = name.slice(0, -3);
    return { name, path: folder + rel, section: rel.slice(0, rel.indexOf('/')) };
  });
}

// The first matches by name or section: names equal to the query, then names that start with
// it, then the rest, each group in list order.
export function fuzzyFilter(items, query) {
  if (!query) return [];
  const q = String(query).toLowerCase();
  const groups = [[], [], []];
  for (const item of items) {
    if (!fuzzyMatch(query, item.name) && !fuzzyMatch(query, item.section)) continue;
    const name = String(item.name ?? '').toLowerCase();
    groups[name === q ? 0 : name.startsWith(q) ? 1 : 2].push(item);
    if (groups[0].length === MAX_FILE_MATCHES) break;
  }
  return groups.flat().slice(0, MAX_FILE_MATCHES);
}

export function truncateLabel(text) {
  const chars = Array.from(String(text ?? ''));
  return chars.length <= LABEL_LIMIT ? chars.join('') : chars.slice(0, LABEL_LIMIT - 1).join('') + '…';
}

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

const FIELD = /^(?:path|filename|section|content):/;

// The words and phrases a query looks for, as the back end reads it: quotes, parentheses and
// white space set them apart; AND, OR, field names and a leading + are syntax; a word after
// NOT or with a leading - is left out.
export function queryTerms(query) {
  const terms = [];
  let excluded = false;
  for (const [, phrase, word] of String(query ?? '').matchAll(/"([^"]*)"?|([^\s()"]+)/g)) {
    let term = phrase ?? word.replace(FIELD, '');
    if (word === 'NOT') {
      excluded = true;
      continue;
    }
    if (word === 'AND' || word === 'OR') continue;
    const minus = word?.startsWith('-') && word.length > 1;
    if (word && /^[+-]./.test(word)) term = term.slice(1);
    if (!excluded && !minus && term) terms.push(term);
    excluded = false;
  }
  return terms;
}

// Markup: the text escaped, with every literal, case-insensitive occurrence of the query, or
// of one of its words and phrases, in <mark>.
export function highlightQuery(text, query) {
  const source = String(text ?? '');
  const q = String(query ?? '');
  if (!isSearchable(q)) return escapeHtml(source);
  const terms = [...new Set([q, ...queryTerms(q)])].filter(isSearchable).sort((a, b) => b.length - a.length);
  const pattern = new RegExp(terms.map(escapeRegExp).join('|'), 'gi');
  let out = '';
  let last = 0;
  for (const m of source.matchAll(pattern)) {
    out += escapeHtml(source.slice(last, m.index)) + '<mark>' + escapeHtml(m[0]) + '</mark>';
    last = m.index + m[0].length;
  }
  return out + escapeHtml(source.slice(last));
}

// Moves `item` to the front, keeping at most `max` entries.
export function pushRecent(list, item, max) {
  return [item, ...list.filter((x) => x !== item)].slice(0, max);
}

// A stored recent list: a JSON array of texts; anything else reads as empty.
export function parseStoredList(raw) {
  try {
    const value = JSON.parse(raw);
    return Array.isArray(value) ? value.filter((x) => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

// A hit of the back end's search (it has a `filename`), as opposed to a name match.
export const isContentHit = (item) => !!item && Object.hasOwn(item, 'filename');
export const hasSnippet = (item) => isContentHit(item) && typeof item.snippet === 'string' && item.snippet !== '';

// File matches first, then the content hits that are neither among them nor the note being shown.
export function mergeResults(files, hits, shownPath) {
  const taken = new Set(files.map((f) => f.path));
  return [...files, ...hits.filter((h) => !taken.has(h.path) && h.path !== shownPath)];
}
