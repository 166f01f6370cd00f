import { describe, expect, it } from 'vitest';
import { shortenBrainPath, brainStatsText } from '../../../src/settings/settings.js';
import { trayStateText, failingChecks } from '../../../src/settings/about.js';

describe('shortenBrainPath', () => {
  const long = '/Users/someone/Documents/brains/projects/research/alpha';
  it.each([
    ['a path over the limit keeps the components that fit', long, '.../Documents/brains/projects/research/alpha'],
    ['a path of exactly 50 characters stays whole', `/${'x'.repeat(49)}`, `/${'x'.repeat(49)}`],
    ['a short path stays whole', '/home/me/notes', '/home/me/notes'],
    ['a last component longer than 47 is shown alone', `/a/${'y'.repeat(60)}`, `.../${'y'.repeat(60)}`],
    ['a last component of exactly 47 fits', `/abc/${'z'.repeat(47)}`, `.../${'z'.repeat(47)}`],
  ])('%s', (_, path, expected) => {
    expect(shortenBrainPath(path)).toBe(expected);
  });

  it('counts characters, not UTF-16 units', () => {
    // 48 emoji are 96 UTF-16 units but 48 characters after the leading slash: 49 in all.
    const path = `/${'😀'.repeat(48)}`;
    expect(shortenBrainPath(path)).toBe(path);
  });

  it('keeps whole trailing components within 47 characters behind ".../"', () => {
    const path = '/' + Array.from({ length: 30 }, (_, i) => `dir${i}`).join('/');
    const short = shortenBrainPath(path);
    expect(short.startsWith('.../')).toBe(true);
    const kept = short.slice(4);
    expect(kept.length).toBeLessThanOrEqual(47);
    expect(path.endsWith(`/${kept}`)).toBe(true);
    // One more component would not have fitted.
    const before = path.slice(0, -kept.length - 1).split('/').pop();
    expect(`${before}/${kept}`.length).toBeGreaterThan(47);
  });
});

describe('brainStatsText', () => {
  it('adds the age only when there is one', () => {
    expect(brainStatsText({ section_count: 3, note_count: 12, last_modified: null })).toBe('3 sections · 12 notes');
    expect(brainStatsText({ section_count: 0, note_count: 1, last_modified: null })).toBe('0 sections · 1 note');
    expect(brainStatsText({ section_count: 1, note_count: 0, last_modified: '2 hours ago' })).toBe(
      '1 section · 0 notes · 2 hours ago',
    );
  });
});

describe('About panel texts', () => {
  it.each([
    [{ running: true, version: '1.2.0' }, '1.2.0 · Running'],
    [{ running: false, version: '1.2.0' }, '1.2.0 · Stopped'],
    [{ running: true, version: null }, 'Running'],
    [{ running: false }, 'Stopped'],
  ])('tray %o reads %s', (tray, text) => {
    expect(trayStateText(tray)).toBe(text);
  });

  it('shows only the checks that are not ok', () => {
    const status = {
      doctor: [
        { status: 'ok', message: 'config' },
        { status: 'warn', message: 'old skills' },
        { status: 'error', message: 'no brain' },
      ],
    };
    expect(failingChecks(status).map((c) => c.message)).toEqual(['old skills', 'no brain']);
    expect(failingChecks({})).toEqual([]);
  });
});
