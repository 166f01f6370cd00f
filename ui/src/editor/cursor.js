// The drawn cursor: a glyph under the text position in place of the system caret.
import { Plugin, PluginKey } from 'prosemirror-state';
import { Decoration, DecorationSet } from 'prosemirror-view';

export const customCursorKey = new PluginKey('customCursor');

export const cursorStyles = {
  native: null,
  block: { glyph: '\u2310', fontSize: '1.2em', bottom: '-0.9em', left: '-0.15em' },
  underline: { glyph: '\u00AC', fontSize: '1.2em', bottom: '-0.9em', left: '-0.15em' },
  caret: { glyph: '^', fontSize: '0.9em', bottom: '-1.25em', left: '-0.35em' },
  underscore: { glyph: '_', fontSize: '1em', bottom: '-0.45em', left: '0' },
  dot: { glyph: '\u00B0', fontSize: '1em', bottom: '-1.1em', left: '-0.1em' },
};

const STYLE_ID = 'pm-cursor-style';
// As specific as the page's own editor rule, and later in the document, so this one wins.
const VIEW = '#editor .ProseMirror, .ProseMirror';

function cssString(text) {
  return '"' + [...text].map((ch) => '\\' + ch.codePointAt(0).toString(16) + ' ').join('') + '"';
}

export function cursorCss(styleName, blink) {
  const style = Object.hasOwn(cursorStyles, styleName) ? cursorStyles[styleName] : null;
  if (!style) {
    return `${VIEW} { caret-color: var(--accent-color); }\n.pm-cursor { display: none; }\n`;
  }
  return [
    `${VIEW} { caret-color: transparent; }`,
    '.pm-cursor { position: relative; pointer-events: none; }',
    `.pm-cursor::after { content: ${cssString(style.glyph)}; position: absolute; ` +
      `bottom: ${style.bottom}; left: ${style.left}; font-size: ${style.fontSize}; ` +
      'color: var(--accent-color); pointer-events: none;' +
      (blink ? ' animation: cursor-blink 1s step-end infinite;' : '') + ' }',
    '@keyframes cursor-blink { 0%, 100% { opacity: 1; } 50% { opacity: 0; } }',
    '',
  ].join('\n');
}

export function applyCursorStyle(styleName, blink) {
  let element = document.getElementById(STYLE_ID);
  if (!element) {
    element = document.createElement('style');
    element.id = STYLE_ID;
    document.head.appendChild(element);
  }
  element.textContent = cursorCss(styleName, blink);
}

function cursorWidget() {
  const span = document.createElement('span');
  span.className = 'pm-cursor';
  return span;
}

export function customCursorPlugin() {
  // Focus belongs to the view, not to a document: it must survive a note being loaded.
  let focused = false;
  const refresh = (view, value) => {
    focused = value;
    view.dispatch(view.state.tr.setMeta(customCursorKey, value));
    return false;
  };
  return new Plugin({
    key: customCursorKey,
    props: {
      decorations(state) {
        const { selection } = state;
        if (!selection.empty) return null;
        return DecorationSet.create(state.doc, [
          Decoration.widget(selection.head, cursorWidget, { side: -1, key: 'pm-cursor' }),
        ]);
      },
      attributes: () => (focused ? { class: 'focused' } : {}),
      handleDOMEvents: {
        focus: (view) => refresh(view, true),
        blur: (view) => refresh(view, false),
      },
    },
  });
}
