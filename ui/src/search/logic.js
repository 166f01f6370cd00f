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

export function fuzzyFilter(items, query) {
  if (!query) return [];
  const out = [];
  for (const item of items) {
    if (fuzzyMatch(query, item.name) || fuzzyMatch(query, item.section)) {
      out.push(item);
      if (out.length === MAX_FILE_MATCHES) break;
    }
  }
  return out;
}

export function truncateLabel(text) {
  const chars = Array.from(String(text ?? ''));
  return chars.length <= LABEL_LIMIT ? chars.join('') : chars.slice(0, LABEL_LIMIT - 1).join('') + '…';
}

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Markup: the text escaped, with every literal, case-insensitive occurrence of the query in <mark>.
export function highlightQuery(text, query) {
  const source = String(text ?? '');
  const q = String(query ?? '');
  if (Array.from(q).length < MIN_QUERY) return escapeHtml(source);
  const pattern = new RegExp(escapeRegExp(q), 'gi');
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

export const isContentHit = (item) => !!item && Object.hasOwn(item, 'filename');
export const hasSnippet = (item) => isContentHit(item) && typeof item.snippet === 'string' && item.snippet !== '';

// File matches first, then the content hits that are neither among them nor the note being shown.
export function mergeResults(files, hits, shownPath) {
  const taken = new Set(files.map((f) => f.path));
  return [...files, ...hits.filter((h) => !taken.has(h.path) && h.path !== shownPath)];
}
