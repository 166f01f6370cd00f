// Find in the open note: matches of a term, and their highlights.
import { Plugin, PluginKey } from 'prosemirror-state';
import { Decoration, DecorationSet } from 'prosemirror-view';

export const findHighlightKey = new PluginKey('findHighlight');

const SNIPPET_CONTEXT = 30;

// Lower-cases code unit by code unit, so that offsets in the result are offsets in the input
// (whole-string lower-casing changes the length of texts such as "İ").
export function foldCase(text) {
  let out = '';
  for (const ch of text) {
    const lower = ch.toLowerCase();
    out += lower.length === ch.length ? lower : ch;
  }
  return out;
}

function snippetAround(text, offset, length) {
  const start = Math.max(0, offset - SNIPPET_CONTEXT);
  const end = Math.min(text.length, offset + length + SNIPPET_CONTEXT);
  return (start > 0 ? '...' : '') + text.slice(start, end) + (end < text.length ? '...' : '');
}

export function scanDocForMatches(doc, term) {
  if (!term) return [];
  const needle = foldCase(term);
  const matches = [];
  let blocksBefore = 0;
  // Parents come before their children, so when a text node is reached every block that starts
  // before it has been counted.
  doc.descendants((node, pos) => {
    if (node.isBlock) {
      blocksBefore++;
      return true;
    }
    if (!node.isText) return false;
    const haystack = foldCase(node.text);
    for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
      matches.push({
        from: pos + at,
        to: pos + at + needle.length,
        lineNumber: blocksBefore,
        snippet: snippetAround(node.text, at, needle.length),
      });
    }
    return false;
  });
  return matches;
}

export function buildHighlights(doc, matches, currentIndex) {
  const size = doc.content.size;
  const decorations = [];
  matches.forEach((match, index) => {
    if (match.from < 0 || match.to > size || match.from >= match.to) return;
    const cls = index === currentIndex ? 'find-highlight-active' : 'find-highlight';
    decorations.push(Decoration.inline(match.from, match.to, { class: cls }));
  });
  return DecorationSet.create(doc, decorations);
}

export function findHighlightPlugin() {
  return new Plugin({
    key: findHighlightKey,
    state: {
      init: () => DecorationSet.empty,
      apply(tr, set) {
        const fresh = tr.getMeta(findHighlightKey);
        if (fresh) return fresh;
        return set.map(tr.mapping, tr.doc);
      },
    },
    props: {
      decorations: (state) => findHighlightKey.getState(state),
    },
  });
}
