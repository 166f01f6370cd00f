// A note's whole text <-> its front matter, its body as a document, and the way the body is laid
// out (line ends, final line feed), so that a save writes the note back as the file held it.
import { parseFrontmatter, buildNoteContent } from './frontmatter.js';
import { parseMarkdown, serializeMarkdown } from './markdown.js';

// CRLF only when every line ends so: a file of mixed endings keeps what the reader makes of it.
export function bodyLayout(body) {
  return {
    crlf: body.includes('\r\n') && !/(?:^|[^\r])\n/.test(body),
    finalNewline: body.endsWith('\n'),
  };
}

// The written body (line feeds only) in the loaded body's layout.
export function laidOut(text, layout) {
  let out = text;
  if (layout?.finalNewline && out && !out.endsWith('\n')) out += '\n';
  if (layout?.crlf) out = out.replace(/\n/g, '\r\n');
  return out;
}

// Reads a note: `doc` is null when the body cannot be read faithfully.
export function readNoteText(text) {
  const { frontmatter, body } = parseFrontmatter(text ?? '');
  return { frontmatter, body, layout: bodyLayout(body), doc: parseMarkdown(body) };
}

export function writeNoteText(frontmatter, layout, doc) {
  return buildNoteContent(frontmatter, laidOut(serializeMarkdown(doc), layout));
}
