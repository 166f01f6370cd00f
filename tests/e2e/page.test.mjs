// The page skeleton and its appearance, in Chromium through the test host.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openApp } from './helpers.mjs';
import { makeHome } from './brains.mjs';

const EDITOR_DEFAULTS = {
  font_size: 16,
  font_family: 'system',
  line_wrapping: true,
  tab_size: 2,
  use_tabs: false,
  cursor_style: 'native',
  cursor_blink: true,
};

// Every id the scripts rely on. `text` is the element's text with white space collapsed.
const ELEMENTS = {
  'top-bar': {},
  'top-bar-left': {},
  'brain-tabs': { text: '' },
  'git-indicator': { text: '' },
  'top-bar-right': {},
  'search-container': {},
  'search-input': { placeholder: 'Search notes   Ctrl+F', attrs: { autocomplete: 'off', autocorrect: 'off', autocapitalize: 'off', spellcheck: 'false' } },
  'find-info': { text: '' },
  'search-results': {},
  'recent-files-section': { text: 'Recent Files' },
  'recent-files-list': { text: '' },
  'recent-searches-section': { text: 'Recent Searches' },
  'recent-searches-list': { text: '' },
  'search-results-section': { text: '' },
  'search-results-list': { text: '' },
  app: {},
  'notes-mode': {},
  'sidebar-area': {},
  sidebars: {},
  sections: { text: 'Sections + Add section', classes: ['sidebar'] },
  'sections-list': { text: '' },
  'add-section-btn': { text: '+ Add section' },
  pages: { classes: ['sidebar'] },
  'notes-title': { text: 'Notes' },
  'notes-filter-input': { placeholder: 'Filter notes…', displayed: false },
  'notes-filter-btn': { title: 'Filter notes' },
  'sort-container': {},
  'sort-btn': { title: 'Sort notes' },
  'sort-menu': { text: 'Alphabetical Date Created Date Modified Added Last call', displayed: false },
  'pages-list': { text: '' },
  'add-page-btn': { text: '+ Add note' },
  'editor-container': {},
  'note-header': { text: '', displayed: false },
  'contact-card': { text: '', hidden: true },
  editor: {},
  'status-bar': {},
  'status-left': { text: '' },
  'word-count': { text: '' },
  'git-view': { hidden: true },
  'git-sidebar': { text: 'Changed Files Commit' },
  'git-file-list': { text: '' },
  'git-commit-form': {},
  'git-commit-message': { placeholder: 'Commit message' },
  'git-commit-btn': { text: 'Commit' },
  'git-main': { text: '' },
  'git-diff-header': { text: '' },
  'git-diff-view': { text: '' },
  'settings-view': { hidden: true },
  'settings-sidebar': { classes: ['sidebar'] },
  'settings-back': { text: 'Settings' },
  'settings-nav': { text: 'Brains Editor Theme Font About' },
  'settings-content': {},
  'panel-brains': { classes: ['settings-panel', 'active'] },
  'brains-cards': { text: '' },
  'add-brain-dropdown': {},
  'add-brain-btn': { text: '+ Add Brain' },
  'add-brain-menu': { text: 'Add Local Folder Create Brain', hidden: true },
  'panel-editor': { classes: ['settings-panel'] },
  'text-size-options': {},
  'use-spaces-btn': { text: 'Spaces', classes: ['active'] },
  'use-tabs-btn': { text: 'Tabs', notClasses: ['active'] },
  'tab-size-cards': {},
  'tab-width-cards': { hidden: true },
  'cursor-style-options': {},
  'line-wrapping-toggle': { checked: true },
  'cursor-blink-toggle': { checked: true },
  'panel-theme': { classes: ['settings-panel'] },
  'theme-options': {},
  'panel-font': { classes: ['settings-panel'] },
  'font-family-options': {},
  'panel-mnemora': { text: '', classes: ['settings-panel'] },
  'mnemora-status-content': { text: '' },
  'about-update-section': { text: '' },
  'create-overlay': { classes: ['modal-overlay'], hidden: true },
  'create-modal': {},
  'create-modal-close': { text: '×' },
  'create-vault-name': { placeholder: 'notes' },
  'create-vault-path': { readOnly: true },
  'create-browse-btn': { text: 'Browse' },
  'create-vault-error': { text: '', hidden: true },
  'create-cancel-btn': { text: 'Cancel' },
  'create-vault-btn': { text: 'Create', disabled: true },
  'onboarding-overlay': { classes: ['modal-overlay'], hidden: true },
  'wizard-brain-name': { placeholder: 'My Brain' },
  'wizard-brain-path': { readOnly: true },
  'wizard-browse-btn': { text: 'Browse' },
  'wizard-create-error': { text: '', hidden: true },
  'wizard-create-btn': { text: 'Create' },
  'engine-install-progress': {},
  'engine-status-text': {},
  'engine-install-done': { text: 'Ready to go', hidden: true },
  'engine-install-error': {
    text: "Couldn't download right now. You can continue without it and we'll try again later.",
    hidden: true,
  },
  'engine-continue-btn': { text: 'Continue' },
  'toggle-journal': { checked: false },
  'toggle-contacts': { checked: false },
  'sections-engine-hint': { hidden: true },
  'sections-continue-btn': { text: 'Continue' },
  'done-summary': { text: '' },
  'wizard-open-btn': { text: 'Open your brain' },
};

const COLOR_VARIABLES = ['--bg-primary', '--bg-secondary', '--bg-tertiary', '--text-primary', '--text-secondary', '--border-color', '--accent-color'];

// Columns in the order of COLOR_VARIABLES.
const THEMES = {
  'system-light': ['#ffffff', '#f5f5f5', '#e8e8e8', '#333333', '#666666', '#dddddd', '#0066cc'],
  'system-dark': ['#1a1a1a', '#242424', '#2e2e2e', '#e0e0e0', '#888888', '#333333', '#4a9eff'],
  original: ['#1f1a14', '#2a231a', '#362d21', '#e8dfd4', '#9a8b78', '#362d21', '#e8a849'],
  'yellow-pad': ['#fff9c4', '#fff59d', '#ffee58', '#3d3929', '#5d5540', '#e6d98a', '#c49102'],
  'classic-light': ['#ffffff', '#f5f5f5', '#e8e8e8', '#333333', '#666666', '#dddddd', '#e07020'],
  'classic-dark': ['#1a1a1a', '#242424', '#2e2e2e', '#e0e0e0', '#888888', '#333333', '#f08030'],
  antropique: ['#2b2520', '#231f1b', '#362f28', '#e8e0d8', '#9a8e82', '#3a332b', '#d97757'],
  'true-dark': ['#000000', '#0a0a0a', '#141414', '#e0e0e0', '#777777', '#222222', '#f08030'],
};

function rgb(hex) {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
}

function expectedColors(theme) {
  return Object.fromEntries(COLOR_VARIABLES.map((v, i) => [v, rgb(THEMES[theme][i])]));
}

// Resolves each variable through a real property, so minified or differently written values compare equal.
function colorsOnPage(page) {
  return page.evaluate((vars) => {
    const probe = document.createElement('div');
    document.body.append(probe);
    const out = {};
    for (const v of vars) {
      probe.style.color = `var(${v})`;
      out[v] = getComputedStyle(probe).color;
    }
    probe.remove();
    return out;
  }, COLOR_VARIABLES);
}

const themeAttribute = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));

describe('page in Chromium', () => {
  let app;
  let page;

  let home;

  // An empty brain that has been set up already: a first start would open the onboarding wizard
  // over the page whose static structure these tests read.
  before(async () => {
    home = await makeHome({ brains: [{ id: 'notes', name: 'Notes' }] });
    app = await openApp({ env: home.env });
    page = app.page;
  });

  after(async () => {
    await app?.close();
    await home?.remove();
  });

  it('has its head and every element id with its static text and state', async () => {
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      viewport: document.querySelector('meta[name="viewport"]')?.content,
      scripts: [...document.querySelectorAll('script[type="module"][src]')].map((s) => new URL(s.src).pathname),
      styles: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => new URL(l.href).pathname),
    }));
    assert.equal(head.lang, 'en');
    assert.equal(head.title, 'Quillery');
    assert.equal(head.viewport, 'width=device-width, initial-scale=1.0');
    assert.equal(head.scripts.length, 1);
    assert.match(head.scripts[0], /^\/assets\/index-[\w-]+\.js$/);
    assert.equal(head.styles.length, 1);
    assert.match(head.styles[0], /^\/assets\/index-[\w-]+\.css$/);

    const found = await page.evaluate((ids) => {
      const out = {};
      for (const id of ids) {
        const el = document.getElementById(id);
        if (!el) continue;
        out[id] = {
          count: document.querySelectorAll(`[id="${id}"]`).length,
          text: el.textContent.replace(/\s+/g, ' ').trim(),
          placeholder: el.getAttribute('placeholder'),
          title: el.getAttribute('title'),
          checked: el.checked,
          disabled: el.disabled,
          readOnly: el.readOnly,
          classes: [...el.classList],
          displayed: getComputedStyle(el).display !== 'none',
          attrs: Object.fromEntries([...el.attributes].map((a) => [a.name, a.value])),
        };
      }
      return out;
    }, Object.keys(ELEMENTS));

    const problems = [];
    for (const [id, want] of Object.entries(ELEMENTS)) {
      const got = found[id];
      if (!got) {
        problems.push(`#${id} missing`);
        continue;
      }
      if (got.count !== 1) problems.push(`#${id} occurs ${got.count} times`);
      for (const key of ['text', 'placeholder', 'title', 'checked', 'disabled', 'readOnly', 'displayed']) {
        if (key in want && got[key] !== want[key]) problems.push(`#${id} ${key}: ${JSON.stringify(got[key])}, wanted ${JSON.stringify(want[key])}`);
      }
      if ('hidden' in want && got.classes.includes('hidden') !== want.hidden) problems.push(`#${id} hidden: ${!want.hidden}`);
      for (const c of want.classes ?? []) if (!got.classes.includes(c)) problems.push(`#${id} lacks class ${c}`);
      for (const c of want.notClasses ?? []) if (got.classes.includes(c)) problems.push(`#${id} has class ${c}`);
      for (const [name, value] of Object.entries(want.attrs ?? {})) {
        if (got.attrs[name] !== value) problems.push(`#${id} [${name}]: ${JSON.stringify(got.attrs[name])}`);
      }
    }
    assert.deepEqual(problems, []);
  });

  it('has the option lists of the menus, the settings and the wizard in order', async () => {
    const lists = await page.evaluate(() => {
      const text = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : null);
      const all = (sel) => [...document.querySelectorAll(sel)];
      return {
        sort: all('#sort-menu .sort-option').map((o) => [
          o.dataset.sort,
          text(o),
          o.classList.contains('rolodex-sort'),
          o.classList.contains('hidden'),
          o.querySelector('.sort-arrow')?.textContent,
        ]),
        tabs: all('#settings-nav .settings-tab').map((t) => [t.dataset.tab, text(t), t.classList.contains('active')]),
        panels: all('#settings-content > .settings-panel').map((p) => p.id),
        subtitles: all('.settings-panel .panel-subtitle').map(text),
        sizes: all('#text-size-options .team-option').map((c) => [
          c.dataset.size,
          text(c.querySelector('.option-label')),
          text(c.querySelector('.size-preview')),
          getComputedStyle(c.querySelector('.size-preview')).fontSize,
        ]),
        spaceCards: all('#tab-size-cards [data-size]').map((c) => [c.dataset.size, text(c.querySelector('.option-label')), c.querySelector('pre').textContent]),
        tabCards: all('#tab-width-cards [data-size]').map((c) => [c.dataset.size, text(c.querySelector('.option-label')), c.querySelector('pre').textContent]),
        markers: all('#tab-size-cards .indent-marker, #tab-width-cards .indent-marker').length,
        cursors: all('#cursor-style-options [data-cursor]').map((c) => [
          c.dataset.cursor,
          text(c.querySelector('.option-label')),
          c.querySelector('.cursor-glyph').textContent,
          c.classList.contains('active'),
        ]),
        options: all('#panel-editor .toggle-row').map(text),
        sectionTitles: all('#panel-editor .settings-section-title').map(text),
        themes: all('#theme-options .theme-option').map((o) => [o.dataset.theme, text(o.querySelector('.option-name')), text(o.querySelector('.option-desc'))]),
        fonts: all('#font-family-options .font-option').map((o) => [
          o.dataset.font,
          text(o.querySelector('.option-name')),
          text(o.querySelector('.font-preview')),
          getComputedStyle(o.querySelector('.font-preview')).fontFamily.replaceAll('"', ''),
          o.classList.contains('active'),
        ]),
        addBrain: all('#add-brain-menu .dropdown-item').map((b) => [b.dataset.action, text(b)]),
        dots: all('#onboarding-overlay .wizard-dot').map((d) => [d.dataset.step, d.classList.contains('active')]),
        steps: all('#onboarding-overlay .onboarding-step').map((s) => [s.dataset.step, s.classList.contains('hidden'), text(s.querySelector('h2'))]),
        wizardActions: all('#onboarding-overlay [data-action]').map((b) => [b.closest('.onboarding-step').dataset.step, b.dataset.action, text(b)]),
      };
    });

    assert.deepEqual(lists.sort, [
      ['alpha', 'Alphabetical', false, false, ''],
      ['created', 'Date Created', false, false, ''],
      ['modified', 'Date Modified', false, false, ''],
      ['imported', 'Added', true, true, ''],
      ['lastcall', 'Last call', true, true, ''],
    ]);
    assert.deepEqual(lists.tabs, [
      ['brains', 'Brains', true],
      ['editor', 'Editor', false],
      ['theme', 'Theme', false],
      ['font', 'Font', false],
      ['mnemora', 'About', false],
    ]);
    assert.deepEqual(lists.panels, ['panel-brains', 'panel-editor', 'panel-theme', 'panel-font', 'panel-mnemora']);
    assert.deepEqual(lists.subtitles, ['Your knowledge bases', 'Customize how you write', 'Set the mood', 'Choose your typeface']);
    assert.deepEqual(lists.sectionTitles, ['Text size', 'Tabulation', 'Cursor', 'Options']);
    // The previews keep their pixel size whatever the text size setting is.
    assert.deepEqual(lists.sizes, [
      ['13', 'Small', 'Aa', '13px'],
      ['15', 'Medium', 'Aa', '15px'],
      ['17', 'Large', 'Aa', '17px'],
      ['20', 'Extra Large', 'Aa', '20px'],
    ]);
    assert.deepEqual(lists.spaceCards, [
      ['1', '1 space', '- Item\n·- Nested\n··- Deep'],
      ['2', '2 spaces', '- Item\n··- Nested\n····- Deep'],
      ['3', '3 spaces', '- Item\n···- Nested\n······- Deep'],
      ['4', '4 spaces', '- Item\n····- Nested\n········- Deep'],
    ]);
    assert.deepEqual(lists.tabCards, [
      ['2', '2 wide', '- Item\n→ - Nested\n→ → - Deep'],
      ['4', '4 wide', '- Item\n→   - Nested\n→   →   - Deep'],
      ['8', '8 wide', '- Item\n→       - Nested\n→       →       - Deep'],
    ]);
    assert.equal(lists.markers, 14);
    assert.deepEqual(lists.cursors, [
      ['native', 'Native', '', true],
      ['block', 'Block', '⌐', false],
      ['underline', 'Underline', '¬', false],
      ['caret', 'Caret', '^', false],
      ['underscore', 'Underscore', '_', false],
      ['dot', 'Dot', '°', false],
    ]);
    assert.deepEqual(lists.options, ['Wrap lines', 'Blink cursor']);
    assert.deepEqual(
      lists.themes.map(([id, name]) => [id, name]),
      [
        ['system', 'System'],
        ['original', 'Original'],
        ['yellow-pad', 'Yellow Pad'],
        ['classic-light', 'Classic Light'],
        ['classic-dark', 'Classic Dark'],
        ['antropique', 'Antropique'],
        ['true-dark', 'True Dark'],
      ],
    );
    const descriptions = Object.fromEntries(lists.themes.map(([id, , desc]) => [id, desc]));
    assert.deepEqual(
      { ...descriptions, antropique: undefined },
      {
        system: 'Follow OS light/dark setting',
        original: 'Warm dark with amber accents',
        'yellow-pad': 'Warm light, legal pad aesthetic',
        'classic-light': 'Clean light with blue accents',
        'classic-dark': 'Standard dark with blue accents',
        antropique: undefined,
        'true-dark': 'OLED black',
      },
    );
    assert.match(descriptions.antropique, /warm dark/i);
    assert.deepEqual(lists.fonts, [
      ['system', 'System', 'The quick brown fox', 'system-ui, sans-serif', true],
      ['mono', 'Monospace', 'The quick brown fox', 'ui-monospace, SF Mono, Menlo, monospace', false],
      ['serif', 'Serif', 'The quick brown fox', 'Iowan Old Style, Palatino Linotype, Palatino, Georgia, serif', false],
      ['literata', 'Literata', 'The quick brown fox', 'Literata, Georgia, serif', false],
      ['charter', 'Charter', 'The quick brown fox', 'Charter, Bitstream Charter, Cambria, serif', false],
    ]);
    assert.deepEqual(lists.addBrain, [
      ['local', 'Add Local Folder'],
      ['create', 'Create Brain'],
    ]);
    assert.deepEqual(lists.dots, [
      ['1', true],
      ['2', false],
      ['3', false],
      ['4', false],
      ['5', false],
      ['6', false],
    ]);
    assert.deepEqual(lists.steps, [
      ['welcome', false, 'Welcome to Quillery'],
      ['create-brain', true, 'Create your brain'],
      ['engine-install', true, 'Setting things up'],
      ['sections', true, 'Organize with sections'],
      ['whats-next', true, 'More ways to use your brain'],
      ['done', true, "You're all set"],
    ]);
    assert.deepEqual(lists.wizardActions, [
      ['welcome', 'next', 'Get Started'],
      ['create-brain', 'back', 'Back'],
      ['engine-install', 'back', 'Back'],
      ['sections', 'back', 'Back'],
      ['whats-next', 'back', 'Back'],
      ['whats-next', 'next', 'Finish'],
    ]);
  });

  it('sets the seven colour variables for each theme', async () => {
    try {
      await page.emulateMedia({ colorScheme: 'light' });
      for (const theme of ['original', 'yellow-pad', 'classic-light', 'classic-dark', 'antropique', 'true-dark']) {
        await app.host.call('set_theme', { theme });
        await app.reload();
        assert.equal(await themeAttribute(page), theme);
        assert.deepEqual(await colorsOnPage(page), expectedColors(theme), theme);
      }

      // "system" is the absence of the attribute; it follows the OS preference.
      await app.host.call('set_theme', { theme: 'system' });
      await app.reload();
      assert.equal(await themeAttribute(page), null);
      assert.deepEqual(await colorsOnPage(page), expectedColors('system-light'));
      await page.emulateMedia({ colorScheme: 'dark' });
      assert.deepEqual(await colorsOnPage(page), expectedColors('system-dark'));

      // A name the style sheet does not know is set anyway and leaves the light defaults, even in dark mode.
      await app.host.call('set_theme', { theme: 'no-such-theme' });
      await app.reload();
      assert.equal(await themeAttribute(page), 'no-such-theme');
      assert.deepEqual(await colorsOnPage(page), expectedColors('system-light'));

      // The page and its views are painted with the variables.
      const painted = await page.evaluate(() => ({
        body: getComputedStyle(document.body).backgroundColor,
        topBar: getComputedStyle(document.getElementById('top-bar')).backgroundColor,
      }));
      assert.deepEqual(painted, { body: rgb('#ffffff'), topBar: rgb('#f5f5f5') });
    } finally {
      await page.emulateMedia({ colorScheme: 'light' });
      await app.host.call('set_theme', { theme: 'original' });
    }
    assert.deepEqual(app.logs.filter((l) => l.includes('Init error:') || l.startsWith('pageerror:')), []);
  });

  it('scales every rem size with text size 20 and applies the font', async () => {
    const SELECTORS = ['html', 'body', '#search-input', '#sections .sidebar-header', '#add-section-btn', '.settings-tab', '#status-bar', '.option-label', '.panel-subtitle'];
    const sizes = () =>
      page.evaluate(
        (sels) => sels.map((s) => parseFloat(getComputedStyle(document.querySelector(s)).fontSize)),
        SELECTORS,
      );
    const before = await sizes();
    assert.equal(before[0], 16);
    try {
      await app.host.call('set_editor_settings', { settings: { ...EDITOR_DEFAULTS, font_size: 20, font_family: 'literata' } });
      await app.reload();
      const after = await sizes();
      assert.equal(after[0], 20);
      SELECTORS.forEach((sel, i) => assert.ok(Math.abs(after[i] / before[i] - 1.25) < 0.01, `${sel}: ${before[i]} -> ${after[i]}`));

      const applied = await page.evaluate(() => ({
        base: document.documentElement.style.getPropertyValue('--base-font-size'),
        family: getComputedStyle(document.body).fontFamily.replaceAll('"', ''),
        // The text-size previews are in pixels and must not grow.
        preview: getComputedStyle(document.querySelector('.team-option[data-size="13"] .size-preview')).fontSize,
      }));
      assert.deepEqual(applied, { base: '20px', family: 'Literata, Georgia, serif', preview: '13px' });
    } finally {
      await app.host.call('set_editor_settings', { settings: EDITOR_DEFAULTS });
    }
  });

  it('lays the frame out as the sidebars, the editor and the status bar', async () => {
    const box = (sel) => page.evaluate((s) => document.querySelector(s).getBoundingClientRect().toJSON(), sel);
    const [left, sections, pages, editor, status] = await Promise.all(
      ['#top-bar-left', '#sections', '#pages', '#editor-container', '#status-bar'].map(box),
    );
    assert.equal(sections.width, 150);
    assert.equal(pages.width, 200);
    assert.equal(left.width, sections.width + pages.width);
    assert.equal(editor.left, pages.right);
    assert.equal(editor.right, 1200);
    assert.equal(status.height, 24);
    assert.equal(status.left, editor.left);
    assert.equal(status.bottom, 800);

    const frame = await page.evaluate(() => {
      const scrolls = document.scrollingElement.scrollHeight > window.innerHeight;
      document.body.classList.add('settings-active');
      const hiddenInSettings = getComputedStyle(document.getElementById('top-bar')).display;
      document.body.classList.remove('settings-active');
      return { scrolls, hiddenInSettings, shown: getComputedStyle(document.getElementById('top-bar')).display };
    });
    assert.deepEqual(frame, { scrolls: false, hiddenInSettings: 'none', shown: 'flex' });
  });

  it('keeps three brain tabs at the minimum window width and drops them only in narrower ones', async () => {
    const shownTabs = (width) =>
      page.setViewportSize({ width, height: 600 }).then(() =>
        page.evaluate(() =>
          [...document.querySelectorAll('#brain-tabs .brain-tab')]
            .filter((t) => getComputedStyle(t).display !== 'none')
            .map((t) => t.textContent),
        ),
      );
    await page.evaluate(() => {
      const tabs = document.getElementById('brain-tabs');
      tabs.replaceChildren(
        ...['Home', 'Work', 'Archive'].map((name, i) => {
          const b = document.createElement('button');
          b.className = i === 0 ? 'brain-tab active' : 'brain-tab';
          b.textContent = name;
          return b;
        }),
      );
    });
    try {
      assert.deepEqual(await shownTabs(800), ['Home', 'Work', 'Archive']);
      assert.deepEqual(await shownTabs(700), ['Home', 'Work', 'Archive']);
      assert.deepEqual(await shownTabs(650), ['Home', 'Work']);
      assert.deepEqual(await shownTabs(450), ['Home']);
    } finally {
      await page.setViewportSize({ width: 1200, height: 800 });
      await page.evaluate(() => document.getElementById('brain-tabs').replaceChildren());
    }
  });

  it('gives the active brain tab room for its name and always shows its dot', async () => {
    const measure = (names, badge = false) =>
      page.evaluate(([list, withBadge]) => {
        const tabs = document.getElementById('brain-tabs');
        tabs.classList.remove('hidden');
        tabs.replaceChildren(
          ...list.map((name, i) => {
            const b = document.createElement('button');
            b.className = i === 0 ? 'brain-tab active' : 'brain-tab';
            // One known font, so the widths do not hang on which font the page has loaded.
            b.style.font = '13px monospace';
            const span = document.createElement('span');
            span.className = 'brain-tab-name';
            span.textContent = name;
            b.appendChild(span);
            if (i === 0 && withBadge) {
              const changes = document.createElement('span');
              changes.className = 'git-badge';
              changes.textContent = '+10 ~3';
              b.append(' ', changes);
            }
            return b;
          }),
        );
        const tab = tabs.firstChild.getBoundingClientRect();
        const name = tabs.firstChild.firstChild;
        const dot = getComputedStyle(tabs.firstChild, '::after');
        const whole = (n) => n.scrollWidth <= n.clientWidth;
        return {
          whole: whole(name),
          othersWhole: [...tabs.children].slice(1).map((t) => whole(t.firstChild)),
          dotInside: tab.right - name.getBoundingClientRect().right >= parseFloat(dot.width) + parseFloat(dot.marginLeft),
          inRow: tab.right <= tabs.getBoundingClientRect().right,
        };
      }, [names, badge]);
    try {
      // Room enough in the row: no name is cut (the middle one is wider than a tab once was).
      assert.deepEqual(await measure(['Home', 'Personal Knowledge', 'Work']), {
        whole: true,
        othersWhole: [true, true],
        dotInside: true,
        inRow: true,
      });
      // The git badge takes room of its own, not the name's.
      assert.deepEqual(await measure(['brain', 'other'], true), { whole: true, othersWhole: [true], dotInside: true, inRow: true });
      const long = await measure(['A brain whose name is far too long for any tab row', 'Work', 'Home']);
      assert.deepEqual({ ...long, whole: undefined, othersWhole: undefined }, { whole: undefined, othersWhole: undefined, dotInside: true, inRow: true });
    } finally {
      await page.evaluate(() => {
        const tabs = document.getElementById('brain-tabs');
        tabs.replaceChildren();
        tabs.classList.add('hidden');
      });
    }
  });

  // Everything the page can show is in its markup and its scripts, the chunks loaded on
  // demand included: none of it may name the other platform's keys or file manager.
  it('speaks of Ctrl and Files, never of the Command key, Finder or a Mac', async () => {
    const sources = await page.evaluate(async () => {
      const seen = new Map();
      const queue = ['/'];
      while (queue.length > 0) {
        const url = queue.shift();
        if (seen.has(url)) continue;
        const text = await (await fetch(url === '/' ? location.href : url)).text();
        seen.set(url, text);
        // The page names its assets from the root, the scripts their chunks relative to themselves.
        for (const [, name] of text.matchAll(/(?:\/assets\/|\.\/)([\w.-]+\.(?:js|css))/g)) queue.push(`/assets/${name}`);
      }
      return [...seen.entries()];
    });
    assert.ok(sources.filter(([url]) => url.endsWith('.js')).length >= 3, sources.map(([u]) => u).join(' '));
    for (const [url, text] of sources) {
      for (const word of ['\u2318', '\u21e7', 'Finder', 'your Mac', 'Cmd+']) {
        assert.equal(text.includes(word), false, `${url} has ${word}`);
      }
    }
    const placeholder = await page.getAttribute('#search-input', 'placeholder');
    assert.equal(placeholder, 'Search notes   Ctrl+F');
  });

  it('serves the embedded Literata faces and the images', async () => {
    const loaded = await page.evaluate(async () => {
      const faces = await Promise.all(['400 16px Literata', '700 16px Literata'].map((f) => document.fonts.load(f)));
      const images = await Promise.all(
        ['/app-icon.png', '/mnemora.png'].map(async (src) => {
          const img = new Image();
          img.src = src;
          await img.decode();
          return img.naturalWidth > 0;
        }),
      );
      return { faces: faces.map((list) => list.map((f) => `${f.family} ${f.weight} ${f.status}`)), images };
    });
    assert.deepEqual(loaded, {
      faces: [['Literata 400 loaded'], ['Literata 700 loaded']],
      images: [true, true],
    });
  });
});
