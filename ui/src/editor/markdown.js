// Markdown text <-> editor document: the reader, the writer, and what the editor hands out.
import { editorSchema } from './schema.js';
import { serializeMarkdown } from './mdwriter.js';

export { markdownParser, parseMarkdown, normalizeEmptyParagraphs } from './mdreader.js';
export { serializeMarkdown, serializeCellInline, alignmentMarker } from './mdwriter.js';
export { noteEdit, changedRange } from './mdedits.js';

export const markdownSerializer = { serialize: serializeMarkdown };

// Serialises a fragment (a whole document's content or a selection's) as Markdown.
export function fragmentToMarkdown(fragment) {
  let content = fragment;
  const first = content.firstChild;
  // A cell selection copies bare rows; they are only meaningful inside a table.
  if (first && first.type === editorSchema.nodes.table_row) {
    content = editorSchema.nodes.table.create(null, content);
  }
  return serializeMarkdown(editorSchema.topNodeType.create(null, content));
}
