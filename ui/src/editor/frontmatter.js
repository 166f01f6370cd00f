// Splits a note into its front-matter block and its Markdown body, and joins them again. The
// block travels as the exact text that was read, so keys the page does not understand (lists,
// maps, multi-line values) reach the back end unchanged.

const BLOCK = /^---(\r?\n)([\s\S]*?)\r?\n---\r?\n?/;
// A byte-order mark before the block is read past and written back.
const BOM = '\ufeff';

function lineKey(line) {
  const colon = line.indexOf(':');
  return colon < 0 ? null : line.slice(0, colon).trim();
}

function unquote(value) {
  if (value.length >= 2 &&
      ((value.startsWith('"') && value.endsWith('"')) || (value.startsWith("'") && value.endsWith("'")))) {
    return value.slice(1, -1);
  }
  return value;
}

export function parseFrontmatter(note) {
  const bom = note.startsWith(BOM);
  const text = bom ? note.slice(1) : note;
  // `eol`: how the block's lines end, so it is written back alike.
  const frontmatter = { blockText: null, pairs: new Map(), added: new Map(), bom, eol: '\n' };
  const match = BLOCK.exec(text);
  if (!match) {
    // A block added on a save takes the body's line ends.
    if (text.includes('\r\n') && !/(?:^|[^\r])\n/.test(text)) frontmatter.eol = '\r\n';
    return { frontmatter, body: text };
  }
  frontmatter.eol = match[1];
  frontmatter.blockText = match[1] === '\r\n' ? match[2].replace(/\r\n/g, '\n') : match[2];
  for (const line of frontmatter.blockText.split('\n')) {
    const key = lineKey(line);
    if (key === null) continue;
    const value = unquote(line.slice(line.indexOf(':') + 1).trim());
    // Map.set on an existing key keeps its first position, as wanted.
    if (key && value) frontmatter.pairs.set(key, value);
  }
  return { frontmatter, body: text.slice(match[0].length) };
}

// The value of a key as the note will be written: pairs set after reading win.
export function frontmatterValue(frontmatter, key) {
  if (frontmatter.added.has(key)) return frontmatter.added.get(key);
  return frontmatter.pairs.get(key);
}

export function buildNoteContent(frontmatter, body) {
  const added = frontmatter ? frontmatter.added : new Map();
  const blockText = frontmatter ? frontmatter.blockText : null;
  const bom = frontmatter?.bom ? BOM : '';
  if (blockText === null && added.size === 0) return bom + body;
  const lines = [];
  const written = new Set();
  if (blockText !== null) {
    for (const line of blockText.split('\n')) {
      const key = lineKey(line);
      if (key !== null && added.has(key)) {
        lines.push(`${key}: ${added.get(key)}`);
        written.add(key);
      } else {
        lines.push(line);
      }
    }
  }
  for (const [key, value] of added) {
    if (!written.has(key)) lines.push(`${key}: ${value}`);
  }
  const eol = frontmatter?.eol ?? '\n';
  return `${bom}---${eol}${lines.join(eol)}${eol}---${eol}${body}`;
}
