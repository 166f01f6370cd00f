// The editing keys of a note body.
import { keymap } from 'prosemirror-keymap';
import {
  baseKeymap,
  chainCommands,
  newlineInCode,
  createParagraphNear,
  liftEmptyBlock,
  splitBlock,
} from 'prosemirror-commands';
import { undo, redo } from 'prosemirror-history';
import { splitListItem, sinkListItem, liftListItem } from 'prosemirror-schema-list';
import { editorSchema } from './schema.js';

// With Shift held the browser reports a letter in upper case ("Z" for Shift-z), and not every
// event carries the key code the toolkit falls back on; binding both cases makes a Shift
// shortcut independent of the reported case.
export function caseInsensitiveShift(bindings) {
  const out = {};
  for (const [name, command] of Object.entries(bindings)) {
    out[name] = command;
    const match = /^(.*\bShift-(?:.*-)?)([a-z])$/i.exec(name);
    if (match) {
      out[match[1] + match[2].toLowerCase()] ??= command;
      out[match[1] + match[2].toUpperCase()] ??= command;
    }
  }
  return out;
}

function insideListItem(state) {
  const { $from } = state.selection;
  for (let d = $from.depth; d > 0; d--) {
    if ($from.node(d).type === editorSchema.nodes.list_item) return true;
  }
  return false;
}

// Inside a list the key is always consumed, so Tab never leaves the editor from a list item;
// elsewhere it is left to the table keys.
function listKey(command) {
  return (state, dispatch, view) => command(state, dispatch, view) || insideListItem(state);
}

// Tab makes a new list for an item that has none before it to join; that list is as tight as the
// list the item came from, so the note can keep the item's lines as they are.
function sinkItem(item) {
  const sink = sinkListItem(item);
  return (state, dispatch) => sink(state, dispatch && ((tr) => {
    const { $from } = tr.selection;
    for (let d = $from.depth; d >= 4; d--) {
      if ($from.node(d).type !== item) continue;
      const list = $from.node(d - 1);
      const outer = $from.node(d - 3);
      if (list.childCount === 1 && 'tight' in outer.attrs && list.attrs.tight !== outer.attrs.tight) {
        tr.setNodeMarkup($from.before(d - 1), null, { ...list.attrs, tight: outer.attrs.tight });
      }
      break;
    }
    dispatch(tr);
  }));
}

export function buildEditorKeymap() {
  const item = editorSchema.nodes.list_item;
  return keymap(caseInsensitiveShift({
    ...baseKeymap,
    'Mod-z': undo,
    'Mod-Shift-z': redo,
    'Mod-y': redo,
    Tab: listKey(sinkItem(item)),
    'Shift-Tab': listKey(liftListItem(item)),
    // A line break comes first so that code blocks can hold several lines; Mod-Enter leaves them.
    Enter: chainCommands(newlineInCode, splitListItem(item), createParagraphNear, liftEmptyBlock, splitBlock),
  }));
}
