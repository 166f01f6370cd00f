import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyTheme, applyEditorSettings } from '../../../src/settings/theme.js';

const root = document.documentElement;

const SYSTEM = 'system-ui, sans-serif';
const FAMILIES = {
  system: SYSTEM,
  mono: 'ui-monospace, "SF Mono", Menlo, Monaco, monospace',
  serif: '"Iowan Old Style", "Palatino Linotype", Palatino, Georgia, serif',
  literata: '"Literata", Georgia, serif',
  charter: 'Charter, "Bitstream Charter", "Sitka Text", Cambria, serif',
};

function settings(overrides = {}) {
  return {
    font_size: 16,
    font_family: 'system',
    line_wrapping: true,
    tab_size: 2,
    use_tabs: false,
    cursor_style: 'native',
    cursor_blink: true,
    ...overrides,
  };
}

afterEach(() => {
  root.removeAttribute('data-theme');
  root.removeAttribute('style');
});

describe('applyTheme', () => {
  it.each([
    ['true-dark'],
    ['yellow-pad'],
    ['antropique'],
    // Unchecked: an unknown name is set as given and simply matches no theme rule.
    ['no-such-theme'],
    // An empty stored theme is a theme attribute too, not "system".
    [''],
  ])('sets data-theme to %j', (theme) => {
    applyTheme(theme);
    expect(root.getAttribute('data-theme')).toBe(theme);
  });

  it('removes the attribute for "system", also after another theme', () => {
    applyTheme('true-dark');
    applyTheme('system');
    expect(root.hasAttribute('data-theme')).toBe(false);
    applyTheme('system');
    expect(root.hasAttribute('data-theme')).toBe(false);
  });

  it('replaces one theme by the next', () => {
    applyTheme('original');
    applyTheme('classic-light');
    expect(root.getAttribute('data-theme')).toBe('classic-light');
  });
});

describe('applyEditorSettings', () => {
  it('sets size and mono families and tells the editor with the whole object', () => {
    const seen = vi.fn();
    window.addEventListener('editor-settings-changed', seen);
    const s = settings({ font_size: 20, font_family: 'mono', use_tabs: true, cursor_style: 'block' });

    applyEditorSettings(s);

    window.removeEventListener('editor-settings-changed', seen);
    expect(root.style.getPropertyValue('--base-font-size')).toBe('20px');
    expect(root.style.getPropertyValue('--font-family-base')).toBe(FAMILIES.mono);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(seen.mock.calls[0][0].detail).toBe(s);
  });

  it.each([0, 13, 16, 255])('writes font size %i as pixels', (size) => {
    applyEditorSettings(settings({ font_size: size }));
    expect(root.style.getPropertyValue('--base-font-size')).toBe(`${size}px`);
  });

  it.each(Object.entries(FAMILIES))('maps font family %s', (key, families) => {
    applyEditorSettings(settings({ font_family: key }));
    expect(root.style.getPropertyValue('--font-family-base')).toBe(families);
  });

  // Names of Object.prototype members must not be taken for table entries.
  it.each(['comic', '', 'Mono', undefined, null, 'constructor', '__proto__', 'toString', 'hasOwnProperty'])(
    'falls back to the system families for %j',
    (key) => {
      applyEditorSettings(settings({ font_family: 'mono' }));
      applyEditorSettings(settings({ font_family: key }));
      expect(root.style.getPropertyValue('--font-family-base')).toBe(SYSTEM);
    },
  );

  // The desktop host names the toolkit's interface font; the test host names none.
  it.each([
    ['Cantarell', '"Cantarell", system-ui, sans-serif'],
    ['Noto Sans', '"Noto Sans", system-ui, sans-serif'],
    ['Odd "Quoted" \\ Face', '"Odd \\"Quoted\\" \\\\ Face", system-ui, sans-serif'],
    ['', SYSTEM],
    [42, SYSTEM],
  ])('"System" is the desktop\'s interface font %j where the host names one', (font, families) => {
    window.__QUILLERY__ = { info: { interfaceFont: font } };
    try {
      applyEditorSettings(settings({ font_family: 'system' }));
      expect(root.style.getPropertyValue('--font-family-base')).toBe(families);
      expect(root.style.getPropertyValue('--font-family-system')).toBe(families);
      applyEditorSettings(settings({ font_family: 'serif' }));
      expect(root.style.getPropertyValue('--font-family-base')).toBe(FAMILIES.serif);
    } finally {
      delete window.__QUILLERY__;
    }
  });

  it('leaves the theme alone', () => {
    applyTheme('classic-dark');
    applyEditorSettings(settings());
    expect(root.getAttribute('data-theme')).toBe('classic-dark');
  });
});
