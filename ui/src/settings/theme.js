// Puts the stored appearance into effect on the page. Nothing here stores a setting; the
// theme is only remembered for the first paint of the next load (index.html).

// Where the desktop host names its interface font, "System" is that font; else system-ui.
export const SYSTEM_FONT_FAMILY = 'system-ui, sans-serif';

export function systemFontFamily() {
  const font = window.__QUILLERY__?.info?.interfaceFont;
  if (typeof font !== 'string' || !font) return SYSTEM_FONT_FAMILY;
  return `"${font.replace(/["\\]/g, '\\$&')}", ${SYSTEM_FONT_FAMILY}`;
}

export const FONT_FAMILIES = new Map([
  ['system', SYSTEM_FONT_FAMILY],
  ['mono', 'ui-monospace, "SF Mono", Menlo, Monaco, monospace'],
  ['serif', '"Iowan Old Style", "Palatino Linotype", Palatino, Georgia, serif'],
  ['literata', '"Literata", Georgia, serif'],
  ['charter', 'Charter, "Bitstream Charter", "Sitka Text", Cambria, serif'],
]);

// "system" means no attribute: the style sheet then follows the OS light/dark preference.
// Any other name is set as given; an unknown one simply matches no theme rule.
export const THEME_MEMORY_KEY = 'quillery_theme';

export function applyTheme(theme) {
  const root = document.documentElement;
  if (theme === 'system') {
    root.removeAttribute('data-theme');
  } else {
    root.setAttribute('data-theme', String(theme));
  }
  try {
    localStorage.setItem(THEME_MEMORY_KEY, String(theme));
  } catch {
    // Without storage the next load starts from the back end's theme.
  }
}

// A Map rather than an object so that names like "constructor" fall back to the system font.
export function fontFamilyFor(key) {
  if (key === 'system') return systemFontFamily();
  return FONT_FAMILIES.get(key) ?? systemFontFamily();
}

// Every rem size of the page follows --base-font-size, so one variable rescales the whole UI.
// The editor learns about the rest (wrapping, tabs, cursor) through the window event.
export function applyEditorSettings(settings) {
  const root = document.documentElement;
  root.style.setProperty('--base-font-size', `${settings.font_size}px`);
  root.style.setProperty('--font-family-base', fontFamilyFor(settings.font_family));
  // The "System" option's preview shows that font too.
  root.style.setProperty('--font-family-system', systemFontFamily());
  window.dispatchEvent(new CustomEvent('editor-settings-changed', { detail: settings }));
}
