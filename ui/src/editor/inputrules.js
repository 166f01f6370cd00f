// Typed patterns that become typography or structure.
import {
  InputRule,
  inputRules,
  wrappingInputRule,
  textblockTypeInputRule,
} from 'prosemirror-inputrules';
import { TextSelection } from 'prosemirror-state';

const OPENING = `(?:^|[\\s{[(<'"\\u2018\\u201C])`;

// Typography is left alone inside inline code.
function textRule(pattern, replacement) {
  return new InputRule(pattern, replacement, { inCodeMark: false });
}

export function tableInputRule(schema) {
  const { table, table_row: row, table_header: header, table_cell: cell } = schema.nodes;
  return new InputRule(/^\|\|\|$/, (state, match, start, end) => {
    const $start = state.doc.resolve(start);
    const block = $start.parent;
    if (block.type !== schema.nodes.paragraph) return null;
    const grid = table.create(null, [
      row.create(null, [header.create(), header.create()]),
      row.create(null, [cell.create(), cell.create()]),
    ]);
    const before = $start.before();
    const tr = state.tr.delete(start, end);
    if (tr.doc.resolve(before).nodeAfter.content.size === 0) {
      tr.replaceWith(before, before + tr.doc.resolve(before).nodeAfter.nodeSize, grid);
    } else {
      tr.insert(before, grid);
    }
    if (!tr.doc.resolve(before).nodeAfter || tr.doc.resolve(before).nodeAfter.type !== table) return null;
    // table > row > first header cell
    return tr.setSelection(TextSelection.create(tr.doc, before + 3)).scrollIntoView();
  });
}

// Typing over a stretch of link text keeps the link: the typed text takes the marks of what it
// replaces, and the keys that follow it keep them too, up to the first move of the cursor (a link
// is otherwise not extended by typing at its end).
function linkTyping(view, from, to, text) {
  const { state } = view;
  let marks = null;
  if (from < to) {
    const first = state.doc.nodeAt(from);
    const link = first?.marks.find((m) => m.type.name === 'link');
    if (!link || !first.isText) return false;
    let whole = true;
    state.doc.nodesBetween(from, to, (node) => {
      if (node.isInline && !link.isInSet(node.marks)) whole = false;
    });
    if (!whole || !state.doc.resolve(from).sameParent(state.doc.resolve(to))) return false;
    marks = first.marks;
  } else if (state.storedMarks?.some((m) => m.type.name === 'link')) {
    marks = state.storedMarks;
  } else {
    return false;
  }
  view.dispatch(state.tr.setStoredMarks(marks).insertText(text, from, to).setStoredMarks(marks));
  return true;
}

export function buildInputRules(schema) {
  const nodes = schema.nodes;
  const plugin = inputRules({
    rules: [
      textRule(new RegExp(OPENING + '(")$'), '\u201C'),
      textRule(/"$/, '\u201D'),
      textRule(new RegExp(OPENING + "(')$"), '\u2018'),
      textRule(/'$/, '\u2019'),
      textRule(/--$/, '\u2014'),
      textRule(/\.\.\.$/, '\u2026'),
      textblockTypeInputRule(/^(#{1,6})\s$/, nodes.heading, (match) => ({ level: match[1].length })),
      wrappingInputRule(/^\s*([-*])\s$/, nodes.bullet_list),
      wrappingInputRule(
        /^\s*(\d+)\.\s$/,
        nodes.ordered_list,
        (match) => ({ order: +match[1] }),
        (match, node) => node.childCount + node.attrs.order === +match[1],
      ),
      wrappingInputRule(/^\s*>\s$/, nodes.blockquote),
      textblockTypeInputRule(/^```$/, nodes.code_block),
      tableInputRule(schema),
    ],
  });
  const rules = plugin.props.handleTextInput;
  plugin.props.handleTextInput = (view, from, to, text) => rules(view, from, to, text) || linkTyping(view, from, to, text);
  return plugin;
}
