// A note's whole text <-> its front matter, its body as a document, and the way the body is laid
// out (line ends, final line feed), so that a save writes the note back as the file held it.
import { parseFrontmatter, buildNoteContent } from './frontmatter.js';
import { parseMarkdown, serializeMarkdown } from './markdown.js';

// CRLF only when every line ends so: in a file of mixed endings each kept line keeps its own.
// The blank lines before the first block and after the last are the note's too.
// A note of lone carriage returns (no line feed at all) keeps them.
export function bodyLayout(body) {
  const cr = /\r(?!\n)/.test(body) && !body.includes('\n');
  const lf = cr ? body.replace(/\r/g, '\n') : body.replace(/\r\n/g, '\n');
  return {
    cr,
    crlf: body.includes('\r\n') && !/(?:^|[^\r])\n/.test(body),
    leading: /^(?:[ \t]*\n)*/.exec(lf)[0],
    ending: /\n[ \t\n]*$/.exec(lf)?.[0] ?? '',
  };
}

// The written body (line feeds only) in the loaded body's layout.
export function laidOut(text, layout) {
  if (!layout || !text) return text;
  const own = /\n*$/.exec(text)[0];
  const out = layout.leading + text.slice(0, text.length - own.length) + (layout.ending || own);
  if (layout.cr) return out.replace(/\n/g, '\r');
  return layout.crlf ? out.replace(/\r?\n/g, '\r\n') : out;
}

// Reads a note: `doc` is null when the body cannot be read faithfully.
export function readNoteText(text) {
  const { frontmatter, body } = parseFrontmatter(text ?? '');
  return { frontmatter, body, layout: bodyLayout(body), doc: parseMarkdown(body) };
}

export function writeNoteText(frontmatter, layout, doc) {
  return buildNoteContent(frontmatter, laidOut(serializeMarkdown(doc), layout));
}
