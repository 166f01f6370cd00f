// Editor document -> Markdown text. A block the user has not touched is written as the note held
// it; an edited one is spliced into the note's own text of it where that reads back the same, and
// any other block is written anew (see mdsplice.js for textblocks).
import { Fragment } from 'prosemirror-model';
import { tokenizer, documentFromTokens, inlineSource, blockSource, cellSource, normalizeEmptyParagraphs, readingOf, NBSP } from './mdreader.js';
import { expressible, isEmptyParagraph, soleEmptyParagraph, joinsTight } from './mdcompare.js';
import { readBack, writeTextblock } from './mdsplice.js';
import { readFrom, editedFrom, joinedSource, changedRange } from './mdedits.js';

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

// Lines written as the note held them carry their container prefixes already; containers prefix
// only the lines they write themselves.
const raw = (line) => ({ raw: line });
const isRaw = (line) => typeof line !== 'string';
const blankish = (lines, inContainer) => lines.every((line) => (inContainer ? /^[ \t>\r]*$/ : /^[ \t\r]*$/).test(line));

// An edited paragraph that kept its number of lines is written where its lines stood: each line
// keeps what came before its text in the note (container prefixes, a list marker, indentation)
// and the line end it had; its last line the white space it ended with.
// `head`: the block is the first half of one split in two, which stands on the first of the lines.
function inPlace(out, source, oldText, head = false) {
  const oldLines = oldText === undefined ? [] : oldText.split('\n');
  const count = source.end - source.start;
  if (count !== oldLines.length || (head ? out.length > count : count !== out.length)) return out;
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
    const prefix = body.slice(0, body.length - old.length);
    return { raw: prefix + line + end + cr, text: line, prefix, end: end + cr };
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
  // `distrust`: blocks to be written anew, whole, though the rest is trusted.
  constructor(refs, trust, distrust = null) {
    this.refs = refs;
    this.refsKey = JSON.stringify(refs);
    this.trust = trust;
    this.distrust = distrust;
  }

  // A block written anew, for one the note's own text of which does not read back as it.
  anew(node, follows, path) {
    return new Writer(this.refs, false).block(node, follows, path);
  }

  distrusted(node) {
    return !!this.distrust?.has(node);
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
  // `moved`: also the place of a block that now sits in other containers (for the blank lines
  // around the block holding it).
  placeOf(node, path, moved = false) {
    if (!this.trust) return null;
    const kept = this.kept(node, path);
    if (kept) return { source: kept, exact: true };
    if (node.isTextblock) {
      const source = joinedSource(node);
      return source && (moved || source.path === path) ? { source, exact: false } : null;
    }
    const own = moved && blockSource(node);
    if (own) return { source: own, exact: false };
    // An edited row stands on the note's row its cells were read from (cells have no lines of
    // their own).
    if (node.type.name === 'table_row') {
      const origin = this.rowOrigin(node, path);
      return origin && { source: origin.row, exact: false };
    }
    // A container the user changed inside spans from its first block's place to its last one's.
    if (!node.childCount) return null;
    const inner = `${path}>${node.type.name}`;
    const first = this.placeOf(node.firstChild, inner, moved);
    const last = this.placeOf(node.lastChild, inner, moved);
    if (!first || !last || first.source.lines !== last.source.lines) return null;
    return { source: { lines: first.source.lines, start: first.source.start, end: last.source.end }, exact: false };
  }

  // The note's own lines between two blocks that followed each other there.
  gapBetween(before, after, path) {
    if (!before || !after || before.source.lines !== after.source.lines) return null;
    if (before.source.end > after.source.start) return null;
    const lines = before.source.lines.slice(before.source.end, after.source.start);
    // (Whether the blocks still read as they did is checked on the whole note.)
    if (blankish(lines, path !== 'doc')) return lines.map(raw);
    // Blocks deleted between the two: the blank lines that stood before the second.
    let from = lines.length;
    while (from > 0 && blankish([lines[from - 1]], path !== 'doc')) from--;
    return from < lines.length ? lines.slice(from).map(raw) : null;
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
    // The marker of the list before, when it is of the same kind.
    let follows = null;
    let prevMarkup = null;
    fragment.forEach((node) => {
      // An empty paragraph among other blocks of a quote has no text that reads back: it is left
      // out (a no-break space would come back as a character the user never typed).
      if (path.endsWith('>blockquote') && isEmptyParagraph(node) && fragment.childCount > 1) return;
      const isList = node.type.name === 'bullet_list' || node.type.name === 'ordered_list';
      // Two lists of one kind in a row stay two lists only with different markers.
      follows = isList && prev && prev.type === node.type ? prevMarkup : null;
      const anew = this.distrusted(node);
      const kept = anew ? null : this.kept(node, path);
      // (Its place in the note still gives the blank lines around it.)
      const place = this.placeOf(node, path);
      // A container whose blocks moved inside it still stands where they stood.
      const span = place ?? (node.isTextblock ? null : this.placeOf(node, path, true));
      let out = kept ? kept.lines.slice(kept.start, kept.end).map(raw)
        : anew ? this.anew(node, follows, path) : this.block(node, follows, path);
      if (!out.length) return;
      if (!kept && !anew && place && node.type.name === 'paragraph') {
        const joined = joinedLines(node);
        out = joined ? inPlace(out, joined.source, joined.oldText)
          : inPlace(out, place.source, inlineSource(readFrom(node)), editedFrom(node).head);
      }
      // A block that began an item of the note and now follows another in an item (the two items
      // joined) leaves its marker behind, and a blank line before it where its list was tight.
      const joinedItem = prev && isRaw(out[0]) && beganItem(place, path);
      if (joinedItem) {
        const cut = cutMarkerLine(out[0], node);
        if (cut) out = [cut.rest, ...out.slice(1)];
      }
      if (prev) {
        let gap = this.gapBetween(prevPlace, span, path);
        if (joinedItem && gap && !gap.length && !(tight && joinsTight(prev, node))) gap = null;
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
      prevPlace = span;
      prevMarkup = isList ? (kept ? kept.markup : this.markupOf(node, follows, `${path}>${node.type.name}`)) : null;
    });
    return lines;
  }

  block(node, follows, path) {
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
        return this.list(node, follows, inner);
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
    // A line edited in place keeps what stood before its text in the note (the indentation of a
    // fence deeper than its item's text, say).
    const same = lines.length === oldLines.length;
    lines.slice(head, lines.length - tail).forEach((line, j) => {
      out.push((same && lineInPlace(source.lines[first + head + j], oldLines[head + j], line)) ?? (fenced || !line ? line : `    ${line}`));
    });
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

  // The marker the note used for a list: from an item the user has not touched, else from the line
  // an edited item's first block was read from, else from an item moved into the list.
  listMarkup(node, path) {
    const fits = node.type.name === 'ordered_list' ? /^[.)]$/ : /^[-+*]$/;
    const items = [];
    node.forEach((item) => items.push(item));
    const firstLine = (item) => {
      const first = item.firstChild;
      const source = first && (blockSource(first) ?? (first.isTextblock ? blockSource(readFrom(first)) : undefined));
      return source?.parentMarkup;
    };
    const own = (item) => blockSource(item)?.path === path ? blockSource(item).markup : undefined;
    const found = (pick) => items.map(pick).find((m) => fits.test(m ?? ''));
    // An edited item that starts with a quote or a list: the first fitting marker on its first
    // line, or the marker alone on the line before it.
    const onLine = (item) => {
      const source = this.placeOf(item, path, true)?.source;
      if (!source) return undefined;
      const lead = LEADING_MARKERS.exec(source.lines[source.start])[0];
      const alone = !lead && MARKER_ALONE.exec(source.lines[source.start - 1] ?? '');
      const markers = lead ? lead.match(/\d{1,9}[.)]|[-+*]/g) : alone ? [alone[1]] : [];
      return markers.map((m) => m.slice(-1)).find((m) => fits.test(m));
    };
    return found(own) ?? found(firstLine) ?? found((item) => blockSource(item)?.markup) ?? found(onLine) ?? null;
  }

  // A list's marker: the note's, unless the list before (of the same kind) has it.
  markupOf(node, follows, path) {
    const own = this.listMarkup(node, path);
    if (follows === null || (own && own !== follows)) return own ?? (node.type.name === 'ordered_list' ? '.' : '*');
    return (node.type.name === 'ordered_list' ? ['.', ')'] : ['*', '-']).find((m) => m !== follows);
  }

  list(node, follows, path) {
    const ordered = node.type.name === 'ordered_list';
    const start = ordered ? node.attrs.order : 0;
    const width = String(start + node.childCount - 1).length;
    const markup = this.markupOf(node, follows, path);
    const itemPath = `${path}>list_item`;
    const items = [];
    node.forEach((item) => {
      const anew = this.distrusted(item);
      const place = this.placeOf(item, path);
      items.push({ item, anew, place, kept: !!place?.exact && !anew });
    });
    // What stands before the markers of the items the note holds as they are: a new or moved item
    // takes the indentation of its neighbours.
    const befores = items.map(({ item, place, kept }) => {
      const line = kept ? place.source.lines[place.source.start] : this.leadLine(item, itemPath);
      return line && cutMarkerLine(line, item.firstChild)?.before;
    });
    const lines = [];
    let prevPlace = null;
    items.forEach(({ item, anew, place, kept }, i) => {
      let marker;
      if (ordered) {
        const number = String(start + i);
        marker = ' '.repeat(Math.max(0, width - number.length)) + number + markup;
      } else {
        marker = markup;
      }
      const span = place ?? this.placeOf(item, path, true);
      if (i > 0) {
        const gap = this.gapBetween(prevPlace, span, path);
        if (gap) lines.push(...gap);
        else if (!node.attrs.tight) lines.push('');
      }
      prevPlace = span;
      if (kept) {
        lines.push(...place.source.lines.slice(place.source.start, place.source.end).map(raw));
        return;
      }
      const out = (anew ? null : this.movedItem(item, marker.trimStart())) ?? this.item(item, marker, anew, node.attrs.tight, itemPath);
      const before = befores.slice(0, i).reverse().find((b) => b != null) ?? befores.slice(i + 1).find((b) => b != null);
      const under = reachText(out, (before ?? '').length + marker.length + 1, before);
      lines.push(...(before == null ? under : under.map((line) => (isRaw(line) ? line : prefixed(before, line)))));
    });
    return lines;
  }

  // The line of the note that holds an item's marker, when its first block is written as it stood
  // there (from that line).
  leadLine(item, itemPath) {
    const first = item.firstChild;
    const kept = first && this.kept(first, itemPath);
    return kept?.onParentLine && LIST_MARKUP.test(kept.parentMarkup ?? '') ? kept.lines[kept.start] : null;
  }

  // An item the user did not change that now sits in another list (Tab, Shift+Tab): the note's
  // lines of it, cut from what stood before its marker, with the marker of its new list and its
  // other lines moved by as much as the marker grew. Null when a line does not start as the marker
  // line did (a lazy continuation).
  movedItem(item, marker) {
    const source = this.trust && blockSource(item);
    if (!source) return null;
    const lines = source.lines.slice(source.start, source.end);
    const cut = cutMarkerLine(lines[0], item.firstChild);
    if (!cut) return null;
    const column = asIndent(cut.before);
    const shift = marker.length - cut.marker.length;
    const out = [marker + cut.gap + cut.rest];
    for (const line of lines.slice(1)) {
      if (/^[ \t>]*\r?$/.test(line)) out.push('');
      else if (!line.startsWith(column)) return null;
      else {
        const rest = line.slice(column.length);
        if (shift >= 0) out.push(' '.repeat(shift) + rest);
        else if (rest.startsWith(' '.repeat(-shift))) out.push(rest.slice(-shift));
        else return null;
      }
    }
    return out;
  }

  // An item's lines: its first block's from the line with its marker, the others indented to its
  // text, as the note indents it when that line is the note's.
  item(item, marker, anew, tight, itemPath) {
    const lines = [];
    const indent = ' '.repeat(marker.length + 1);
    const writer = anew ? new Writer(this.refs, false) : this;
    const inner = soleEmptyParagraph(item) ? [] : writer.blocks(item.content, tight, itemPath);
    const first = !anew && item.firstChild && this.placeOf(item.firstChild, itemPath);
    // The second half of an item split in two starts a line of its own, with a marker of its own.
    const split = first && item.firstChild.isTextblock && editedFrom(item.firstChild).split;
    let lead = null;
    // A block written where it stood in the note, from the item's own line, holds the marker.
    if (inner.length && isRaw(inner[0]) && (first?.source.onParentLine || (first && holdsMarker(item, inner[0]))) && !split) lead = inner[0];
    else if (inner.length && isRaw(inner[0]) && split && inner[0].text !== undefined) lead = splitLine(inner[0], marker);
    else if (inner.length && isRaw(inner[0])) lines.push(marker, inner[0]);
    else lines.push(inner.length ? `${marker} ${inner[0]}` : marker);
    const cut = lead && isRaw(lead) && cutMarkerLine(lead, first ? readFrom(item.firstChild) : null);
    if (lead) lines.push(lead);
    const inside = cut ? asIndent(cut.before) + ' '.repeat(cut.marker.length) + contentGap(cut) : null;
    for (const line of inner.slice(1)) {
      if (isRaw(line)) lines.push(line);
      else if (inside !== null) lines.push(prefixed(inside, line));
      else lines.push(line ? indent + line : '');
    }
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

const LIST_MARKUP = /^(?:[-+*]|[.)])$/;
const MARKER_BEFORE_TEXT = /^((?:[ \t>]|\d{1,9}[.)]|[-+*])*?)(\d{1,9}[.)]|[-+*])([ \t]+)$/;
const LEADING_MARKERS = /^(?:[ \t>]*(?:\d{1,9}[.)]|[-+*])(?=[ \t]|\r?$))*/;
const MARKER_ALONE = /^[ \t>]*(\d{1,9}[.)]|[-+*])[ \t]*\r?$/;
const MARKER_AT_START = /^([ \t>]*?)(\d{1,9}[.)]|[-+*])([ \t]+|(?=\r?$))/;

// A line holding a list item's marker, cut into what stands before the marker (the prefixes of the
// containers around its list), the marker, the white space after it and the rest. `block`: the
// item's first block as read, whose text tells which marker is the item's on a line of several.
function cutMarkerLine(line, block) {
  const text = typeof line === 'string' ? line : line.raw;
  // (A line of an edited paragraph written in place knows what stood before its text.)
  let at = typeof line === 'string' || line.prefix === undefined ? -1 : line.prefix.length;
  const first = block?.type.name === 'paragraph' ? inlineSource(block)?.split('\n')[0].replace(/[ \t]+$/, '') : '';
  const body = text.replace(/[ \t\r]+$/, '');
  if (at < 0 && first && body.endsWith(first)) at = body.length - first.length;
  const m = at > 0 ? MARKER_BEFORE_TEXT.exec(text.slice(0, at)) : MARKER_AT_START.exec(text);
  return m && { before: m[1], marker: m[2], gap: m[3], rest: text.slice(m[0].length) };
}

// The white space between an item's marker and its text as it counts for the item's other lines:
// more than four spaces start indented code, of which the first belongs to the marker.
function contentGap({ gap, rest }) {
  if (!gap || /^\r?$/.test(rest) || (gap.length > 4 && !gap.includes('\t'))) return ' ';
  return gap;
}

// Container prefixes as they continue on the lines after the first: markers count as indentation.
const asIndent = (before) => before.replace(/\d{1,9}[.)]|[-+*]/g, (m) => ' '.repeat(m.length));

// A line written inside containers whose prefix on the note's lines is `before`.
function prefixed(before, line) {
  return raw(line ? before + line : before.replace(/[ \t]+$/, ''));
}

// An item whose marker line is written anew, under a marker wider than the one its other blocks
// stood under in the note (a sublist lifted with its item to "10."), would leave the lines it keeps
// from the note short of its text, outside the item: they move right, together, by as much as the
// first of them falls short. Lines in a quote or indented with tabs are left as they are.
function reachText(out, column, before) {
  if (isRaw(out[0]) || before?.includes('>')) return out;
  const kept = (line, i) => i > 0 && isRaw(line) && !/^[ \t>]*\r?$/.test(line.raw);
  const first = out.find(kept);
  const short = first ? column - /^ */.exec(first.raw)[0].length : 0;
  if (short <= 0 || out.some((line, i) => kept(line, i) && /^ *\t/.test(line.raw))) return out;
  const pad = ' '.repeat(short);
  return out.map((line, i) => (kept(line, i) ? raw(pad + line.raw) : line));
}

// Whether the first line of an item that starts with a quote or a list, written as the note held
// it, holds the item's marker: what stands there before the text, less the markup of the
// containers inside the item, ends with a marker.
function holdsMarker(item, line) {
  const containers = [];
  let block = item.firstChild;
  for (; block && !block.isTextblock; block = block.firstChild) containers.push(block.type.name);
  const first = block && inlineSource(readFrom(block) ?? block)?.split('\n')[0].replace(/[ \t]+$/, '');
  const body = line.raw.replace(/[ \t\r]+$/, '');
  let before = line.prefix ?? (first && body.endsWith(first) ? body.slice(0, body.length - first.length) : null);
  if (!containers.length || before == null) return false;
  for (const name of containers.reverse()) {
    const markup = name === 'blockquote' ? />[ \t]*$/ : name === 'list_item' ? /(?:\d{1,9}[.)]|[-+*])[ \t]*$/ : /(?:)/;
    if (!markup.test(before)) return false;
    before = before.replace(markup, '');
  }
  return /(?:\d{1,9}[.)]|[-+*])[ \t]+$/.test(before);
}

// Whether a block began a list item's line in the note (its first line holds the marker).
function beganItem(place, path) {
  const source = place?.source;
  return !!source && path.endsWith('>list_item') && source.onParentLine && LIST_MARKUP.test(source.parentMarkup ?? '');
}

// The line of an item split from another, on the note's line of that one: what stood before the
// marker there (indentation, container prefixes), this item's own marker, its text.
function splitLine({ prefix, text, end }, marker) {
  const at = /(?:\d{1,9}[.)]|[-+*])([ \t]*)$/.exec(prefix);
  if (!at) return `${marker} ${text}`;
  // (What stood before the split item's number stands before this one's: it is not padded again.)
  return raw(`${prefix.slice(0, at.index)}${marker.trimStart()}${at[1] || ' '}${text}${end}`);
}

// A code line written on the note's line `note`, which held `old`: what stood before `old` there,
// then `line`; null when the note's line does not end with `old`.
function lineInPlace(note, old, line) {
  const cr = note.endsWith('\r') ? '\r' : '';
  const body = cr ? note.slice(0, -1) : note;
  if (!old || !body.endsWith(old)) return null;
  const prefix = body.slice(0, body.length - old.length);
  return raw((line ? prefix + line : prefix.replace(/[ \t]+$/, '')) + cr);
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
  // Cells beyond the header's count are no part of the table, but the note's text all the same.
  else if (parts.length > n + 2) first = blank(parts[0]) ? 1 : 0;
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
export function serializeMarkdown(edited) {
  // A note emptied of everything is an empty file.
  if (edited.childCount === 1 && isEmptyParagraph(edited.firstChild)) return '';
  const doc = withBlocksAsRead(edited);
  const refs = collectReferences(doc.content);
  const write = (trust, distrust = null) => {
    const lines = new Writer(refs, trust, distrust).blocks(doc.content);
    const text = lines.map((line) => (isRaw(line) ? line.raw : line)).join('\n');
    // A table the writer wrote ends the note with a line feed; one kept from the note is as it was.
    return endsWithTable(doc) && !isRaw(lines[lines.length - 1]) ? `${text}\n` : text;
  };
  let text = write(true);
  // Reading a very long note back costs more than the save may take; there the checks of the
  // edited blocks, and of where each kept block sits, have to do.
  if (text.length > WHOLE_CHECK_LIMIT) return text;
  // Where the note does not read back as the document, the blocks around the first difference are
  // written anew, then the blocks around those, until it does or the top level is reached; the
  // rest keep the note's text.
  const back = new Map();
  const wanted = expressible(doc, back);
  const distrust = new Set();
  for (let round = 0; round < MAX_ROUNDS; round++) {
    const read = readDocument(text);
    if (!read) break;
    const range = changedRange(wanted, read);
    if (!range) return text;
    const before = distrust.size;
    for (let up = 0; distrust.size === before; up++) {
      const blocks = blocksAround(wanted, range, up);
      if (!blocks) break;
      for (const block of blocks) distrust.add(back.get(block) ?? block);
    }
    // What the note's Markdown cannot hold (two paragraphs in an item of a tight list) is left
    // written anew, alone.
    if (distrust.size === before) return text;
    text = write(true, distrust);
  }
  return write(false);
}

const WHOLE_CHECK_LIMIT = 1000000;
const MAX_ROUNDS = 8;

function readDocument(text) {
  try {
    // The note's last line ends in a line feed once saved (a fence left open holds it).
    const read = documentFromTokens(tokenizer.parse(`${text}\n`, {}));
    return read && normalizeEmptyParagraphs(read);
  } catch {
    return null;
  }
}

// The blocks of `doc` that hold the stretch `range`: the children of the deepest block holding
// all of it (a textblock itself), or of the block `up` levels above that; null above the document.
function blocksAround(doc, { start, endA }, up) {
  const $start = doc.resolve(start);
  let depth = $start.sharedDepth(endA) - up;
  if (depth < 0) return null;
  // Rows and cells are written with their table.
  while (depth > 0 && /^table_/.test($start.node(depth).type.name)) depth--;
  const parent = $start.node(depth);
  if (parent.isTextblock || parent.type.name === 'table') return [parent];
  const out = [];
  const base = depth > 0 ? $start.start(depth) : 0;
  parent.forEach((child, offset) => {
    const from = base + offset;
    const to = from + child.nodeSize;
    // (A stretch between two blocks touches both.)
    if (start === endA ? to >= start && from <= endA : to > start && from < endA) out.push(child);
  });
  return out.length ? out : [parent];
}

// An undo brings back blocks equal to those read from the note, but not the same: they are
// written as the ones read, which hold the note's text.
function withBlocksAsRead(doc) {
  const read = readingOf(doc);
  return read && read !== doc ? twin(doc, read) : doc;
}

function twin(node, old) {
  if (node === old || node.eq(old)) return old;
  if (node.type !== old.type || node.isTextblock || node.isLeaf || !node.sameMarkup(old)) return node;
  const a = [];
  const b = [];
  node.forEach((child) => a.push(child));
  old.forEach((child) => b.push(child));
  let head = 0;
  while (head < a.length && head < b.length && (a[head] === b[head] || a[head].eq(b[head]))) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head &&
    (a[a.length - 1 - tail] === b[b.length - 1 - tail] || a[a.length - 1 - tail].eq(b[b.length - 1 - tail]))) tail++;
  const children = a.map((child, i) => {
    if (i < head) return b[i];
    if (i >= a.length - tail) return b[b.length - (a.length - i)];
    // A block changed in place (the same count on both sides) may hold blocks that came back.
    return a.length === b.length ? twin(child, b[i]) : child;
  });
  return children.every((child, i) => child === a[i]) ? node : node.copy(Fragment.fromArray(children));
}

export function serializeCellInline(cell) {
  return writeTextblock(cell, 'cell', {}, '{}');
}
