import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseDeepLink, takeStartupLink } from '../../../src/app/deeplink.js';
import { sessionInBrain, startupPlan, weekNoteName } from '../../../src/app/startup.js';
import { quotePath, quoteText, shortcutFor } from '../../../src/app/shortcuts.js';
import { LAST_NOTES_KEY, brainNote, rememberBrainNote } from '../../../src/app/lastnotes.js';
import { scheduleSave } from '../../../src/notes/session.js';
import { findNext, findPrev } from '../../../src/editor/editor.js';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  sessionStorage.clear();
  localStorage.clear();
});

describe('parseDeepLink', () => {
  const link = (vaultName, section, notePath, select = null) => ({ vaultName, section, notePath, select });

  it.each([
    ['quillery://open/Work/Projects/plan.md', link('Work', 'Projects', 'Projects/plan.md')],
    ['quillery://open/Work/Projects/2024/q1/plan.md', link('Work', 'Projects', 'Projects/2024/q1/plan.md')],
    ['quillery://open/My%20Brain/Caf%C3%A9/a%20b.md?select=two%20words', link('My Brain', 'Café', 'Café/a b.md', 'two words')],
    ['quillery://open//Work//Projects//plan.md', link('Work', 'Projects', 'Projects/plan.md')],
    ['quillery://open/Work/Projects/plan.md?select=', link('Work', 'Projects', 'Projects/plan.md')],
    ['quillery://open/Work/Projects/v1.2..md', link('Work', 'Projects', 'Projects/v1.2..md')],
  ])('%s parses', (url, expected) => {
    expect(parseDeepLink(url)).toEqual(expected);
  });

  it.each([
    ['too few segments', 'quillery://open/Work/plan.md'],
    ['another scheme', 'https://open/Work/Projects/plan.md'],
    ['another host', 'quillery://show/Work/Projects/plan.md'],
    ['a literal ..', 'quillery://open/Work/Projects/../../secret.md'],
    ['.. hidden by percent-encoding', 'quillery://open/Work/Projects/%2e%2e/%2E%2E/secret.md'],
    ['.. as the section', 'quillery://open/Work/%2e%2e/x/secret.md'],
    ['a single dot', 'quillery://open/Work/./Projects/plan.md'],
    ['.. behind an encoded slash', 'quillery://open/Work/Projects/a%2F..%2F..%2Fsecret.md'],
    ['.. in the section behind an encoded slash', 'quillery://open/Work/x%2F..%2F..%2F..%2Fetc/passwd'],
    ['not a URL', 'not a url'],
  ])('%s gives none', (_, url) => {
    expect(parseDeepLink(url)).toBe(null);
  });

  it('logs a link that cannot be decoded', () => {
    expect(parseDeepLink('quillery://open/Work/Projects/%E0%A4%A.md')).toBe(null);
    expect(console.error).toHaveBeenCalledWith('Failed to parse deep link URL:', 'quillery://open/Work/Projects/%E0%A4%A.md');
  });
});

describe('start-up link and plan', () => {
  it('takes the pending link once, before the start-up link', async () => {
    sessionStorage.setItem('pending-deep-link', 'quillery://open/A/s/n.md');
    const getCurrent = vi.fn(async () => ['quillery://open/B/s/n.md']);
    expect(await takeStartupLink(getCurrent)).toBe('quillery://open/A/s/n.md');
    expect(sessionStorage.getItem('pending-deep-link')).toBe(null);
    expect(await takeStartupLink(getCurrent)).toBe('quillery://open/B/s/n.md');
    expect(await takeStartupLink(async () => { throw 'no plugin'; })).toBe(null);
    expect(await takeStartupLink(async () => null)).toBe(null);
  });

  const session = { section: 'Notes', note: '/b/Notes/x.md', cursor_pos: 3, scroll_top: 0 };

  it.each([
    ['a link wins over the session', 'quillery://open/B/Work/y.md', session, { firstSection: 'Work', open: 'link' }],
    ['a bad link still keeps the session closed', 'quillery://open/B/y.md', session, { firstSection: 'Notes', open: 'link' }],
    ['the session without a link', null, session, { firstSection: 'Notes', open: 'session' }],
    ['the week note without either', null, null, { firstSection: null, open: 'week' }],
  ])('%s', (_, url, last, plan) => {
    expect(startupPlan(url, last)).toEqual(plan);
  });
});

describe('the last session of another brain', () => {
  const session = (note) => ({ section: 'Notes', note, cursor_pos: 3, scroll_top: 0 });
  it.each([
    ['/h/Work/Notes/a.md', '/h/Work', true],
    ['/h/Work/Notes/a.md', '/h/Work/', true],
    ['/h/Home/Notes/a.md', '/h/Work', false],
    ['/h/Work2/Notes/a.md', '/h/Work', false],
    ['/h/Work/../Home/Notes/a.md', '/h/Work', false],
    ['/h/Work/Notes/a.md', null, false],
  ])('%s in the brain %s is restored: %s', (note, vault, restored) => {
    expect(sessionInBrain(session(note), vault)).toEqual(restored ? session(note) : null);
  });

  it("keeps each brain's last viewed note apart while the app runs", () => {
    expect(brainNote('/h/Work')).toBeNull();
    rememberBrainNote('/h/Work', session('/h/Work/Notes/a.md'));
    rememberBrainNote('/h/Home', session('/h/Home/Notes/x.md'));
    rememberBrainNote('/h/Work', session('/h/Work/Notes/b.md'));
    expect(brainNote('/h/Work')).toEqual(session('/h/Work/Notes/b.md'));
    expect(brainNote('/h/Home')).toEqual(session('/h/Home/Notes/x.md'));
    localStorage.setItem(LAST_NOTES_KEY, 'not json');
    expect(brainNote('/h/Work')).toBeNull();
  });
});

describe('weekNoteName', () => {
  it.each([
    [new Date(2024, 11, 31, 12), '2024-53'],
    [new Date(2024, 0, 1, 0, 0, 1), '2024-01'], // 4 January 2024 is a Thursday
    [new Date(2021, 0, 1, 12), '2021-00'], // 4 January 2021 is a Monday
    [new Date(2021, 0, 4, 0, 0, 0), '2021-01'],
    [new Date(2021, 0, 10, 23, 59), '2021-01'],
    [new Date(2021, 0, 11, 0, 1), '2021-02'],
    [new Date(2025, 5, 15, 12), '2025-24'],
  ])('%s is %s', (date, name) => {
    expect(weekNoteName(date)).toBe(name);
  });
});

describe('shortcuts', () => {
  const key = (k, mods = {}) => ({ key: k, ctrlKey: true, metaKey: false, shiftKey: false, ...mods });

  it('maps the command keys, whatever case the host reports with Shift', () => {
    expect(shortcutFor(key('s'))).toBe(scheduleSave);
    expect(shortcutFor(key('S', { shiftKey: true }))).toBe(scheduleSave);
    expect(shortcutFor(key('g'))).toBe(findNext);
    expect(shortcutFor(key('G', { shiftKey: true }))).toBe(findPrev);
    expect(shortcutFor(key('P', { shiftKey: true }))).toBe(null);
    expect(shortcutFor(key('c'))).toBe(null);
    expect(shortcutFor(key('s', { ctrlKey: false }))).toBe(null);
    expect(shortcutFor(key('x'))).toBe(null);
    expect(shortcutFor({ key: 'Escape' })).not.toBe(null);
  });

  it('quotes a selection with its path from the home folder', () => {
    expect(quotePath('/Users/ann/Notes/x.md')).toBe('~/Notes/x.md');
    expect(quotePath('/home/ann/Notes/x.md')).toBe('~/Notes/x.md');
    expect(quotePath('/srv/Notes/x.md')).toBe('/srv/Notes/x.md');
    expect(quoteText('/home/ann/N/x.md', '**bold**')).toBe('> From: ~/N/x.md\n\n**bold**');
  });
});

describe('initApp', () => {
  let listened;
  let invoked;

  async function run(answers) {
    // The notes list follows its section on an interval; here the page is torn down after
    // each test, so the interval must never fire.
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { readFileSync } = await import('node:fs');
    const { resolve } = await import('node:path');
    const html = readFileSync(resolve(import.meta.dirname, '../../../index.html'), 'utf8');
    document.body.innerHTML = /<body>([\s\S]*)<\/body>/.exec(html)[1];
    listened = [];
    invoked = [];
    // jsdom lays nothing out and has no scrolling.
    Element.prototype.scrollIntoView = () => {};
    window.__QUILLERY__ = {
      invoke: vi.fn(async (cmd, args) => {
        invoked.push([cmd, args]);
        const answer = answers[cmd];
        if (answer instanceof Error) throw answer.message;
        return typeof answer === 'function' ? answer(args) : answer ?? null;
      }),
      listen: vi.fn(async (event) => {
        listened.push(event);
        return () => {};
      }),
    };
    const { initApp } = await import('../../../src/app/startup.js');
    await initApp();
  }

  const brain = {
    get_theme: 'original',
    get_editor_settings: { font_size: 16 },
    get_settings: { vaults: [{ id: 'v', name: 'V', path: '/v' }], active_vault: 'v', onboarding_completed: true },
    get_vault_path: '/v',
    get_git_status: { enabled: false, dirty: false },
    list_sections: [{ name: 'Notes', path: '/v/Notes', title: 'Notes', color: null, section_type: null }],
    list_notes: [],
    get_sort_preference: 'alpha-asc',
    list_all_notes: { folder: '/v/', paths: [] },
    read_note: 'Opened from the desktop',
    get_file_metadata: { created: '2024-01-01T00:00:00', modified: '2024-01-01T00:00:00' },
    list_whispers: [],
  };

  afterEach(() => {
    vi.useRealTimers();
    delete window.__QUILLERY__;
    delete Element.prototype.scrollIntoView;
  });

  it('installs the desktop listeners last, in order, and opens a file that came early', async () => {
    await run({ ...brain, get_pending_open: '/v/Notes/early.md' });
    expect(console.error).not.toHaveBeenCalledWith('Init error:', expect.anything());
    expect(listened.slice(-4)).toEqual(['open-file', 'deep-link://new-url', 'window://close-requested', 'quit-requested']);
    const reads = invoked.filter(([cmd]) => cmd === 'read_note').map(([, a]) => a.path);
    expect(reads).toContain('/v/Notes/early.md');
    expect(document.querySelector('#note-header h1').textContent).toBe('early');
  });

  it("asks git's status only once the notes list and the note are shown", async () => {
    const note = { name: 'a', path: '/v/Notes/a.md', filename: 'a.md' };
    await run({
      ...brain,
      list_notes: [note],
      get_last_note: note.path,
      read_note: 'text',
      get_git_status: { enabled: true, dirty: true, insertions: 2, deletions: 0, has_gitignore: true },
    });
    const order = invoked.map(([cmd]) => cmd);
    const git = order.indexOf('get_git_status');
    expect(git).toBeGreaterThan(order.lastIndexOf('list_notes'));
    expect(git).toBeGreaterThan(order.indexOf('read_note'));
    // The badge is still shown.
    expect(document.querySelector('.git-badge, .git-status-btn')?.textContent).toContain('+2');
  });

  it('does not read again a note already shown when the desktop hands it over, so typing in it keeps its place', async () => {
    const early = { name: 'early', path: '/v/Notes/early.md', filename: 'early.md', created: 0, modified: 0, subfolder: null };
    await run({ ...brain, list_notes: [early], get_last_note: early.path, get_pending_open: early.path });
    expect(invoked.filter(([cmd, a]) => cmd === 'read_note' && a.path === early.path)).toHaveLength(1);
    expect(document.querySelector('#note-header h1').textContent).toBe('early');
  });

  it('stops at the first failing step and installs none of the later listeners but Quit', async () => {
    await run({ ...brain, get_vault_path: new Error('No brain folder') });
    expect(console.error).toHaveBeenCalledWith('Init error:', 'No brain folder');
    expect(listened).toEqual(['window://close-requested', 'quit-requested']);
    expect(invoked.map(([cmd]) => cmd)).not.toContain('list_sections');
  });
});
