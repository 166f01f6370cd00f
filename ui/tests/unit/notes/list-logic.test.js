import { describe, expect, it } from 'vitest';
import {
  ALL_ROWS,
  ROWS_AROUND,
  contactSubtitle,
  filterKindOf,
  isJournalSection,
  isProtectedSection,
  matchJournalFilter,
  nextSort,
  noteMatchesFilter,
  parseSortValue,
  rowWindow,
  sectionTypeOf,
  sortValue,
  weekStartMonth,
} from '../../../src/notes/list-logic.js';

describe('section kinds', () => {
  it.each([
    [{ name: 'Diary', section_type: 'journal' }, true],
    [{ name: '1-weeks' }, true],
    [{ name: 'x', title: 'JOURNAL' }, true],
    [{ name: '1-WEEKS' }, false], // the folder name is compared as it is
    [{ name: 'Work', title: 'My journal' }, false],
  ])('journal %j -> %s', (section, expected) => {
    expect(isJournalSection(section)).toBe(expected);
  });

  it('protects 1-todo and 1-weeks whatever their case', () => {
    for (const name of ['1-todo', '1-Todo', '1-WEEKS', '1-weeks']) expect(isProtectedSection({ name })).toBe(true);
    for (const name of ['todo', '1-todos', 'Work']) expect(isProtectedSection({ name })).toBe(false);
  });

  it('shows the contact sort for a folder named rolodex without a type', () => {
    expect(sectionTypeOf({ name: 'rolodex', section_type: null })).toBe('rolodex');
    expect(sectionTypeOf({ name: 'people', section_type: 'rolodex' })).toBe('rolodex');
    expect(sectionTypeOf({ name: 'Work', section_type: null })).toBe('');
    expect(filterKindOf({ name: 'rolodex' })).toBe('contact');
    expect(filterKindOf({ name: '1-weeks' })).toBe('journal');
    expect(filterKindOf({ name: 'Work' })).toBe('note');
  });

  it.each([
    [{ contact_company: 'Acme', contact_role: 'CTO', contact_email: 'a@b' }, 'Acme · CTO'],
    [{ contact_company: 'Acme', contact_email: 'a@b' }, 'Acme'],
    [{ contact_role: 'CTO', contact_email: 'a@b' }, 'CTO'],
    [{ contact_email: 'a@b' }, 'a@b'],
    [{}, null],
  ])('contact subtitle of %j', (note, expected) => {
    expect(contactSubtitle(note)).toBe(expected);
  });
});

describe('notes filter', () => {
  it('matches names and sub-folders, lower-cased and trimmed', () => {
    const note = { name: 'Project Plan', subfolder: 'Archive/2024' };
    expect(noteMatchesFilter(note, '  PLAN ')).toBe(true);
    expect(noteMatchesFilter(note, 'archive')).toBe(true);
    expect(noteMatchesFilter(note, 'budget')).toBe(false);
    expect(noteMatchesFilter(note, '   ')).toBe(true);
    expect(noteMatchesFilter(null, 'plan')).toBe(false);
  });

  it('matches every contact field in a contact section', () => {
    const note = { name: 'jdoe', contact_title: 'Jane Doe', contact_company: 'Acme', contact_role: 'CTO', contact_email: 'jane@acme.io' };
    for (const text of ['jane d', 'acme', 'cto', '@acme', 'jdoe']) expect(noteMatchesFilter(note, text, 'contact')).toBe(true);
    expect(noteMatchesFilter(note, 'bob', 'contact')).toBe(false);
  });

  it('places week Mondays on the local calendar', () => {
    expect(weekStartMonth(2025, 1)).toEqual({ year: 2024, month: 12 }); // Monday 30 December 2024
    expect(weekStartMonth(2025, 5)).toEqual({ year: 2025, month: 1 });
    expect(weekStartMonth(2026, 1)).toEqual({ year: 2025, month: 12 }); // 4 Jan 2026 is a Sunday
    expect(weekStartMonth(2021, 1)).toEqual({ year: 2021, month: 1 }); // 4 Jan 2021 is a Monday
  });

  it.each([
    ['2025-05', 'q1 2025', true],
    ['2025-05', 'q1', true],
    ['2025-05', 'q1 2024', false],
    ['2025-05', 'q2', false],
    ['2025-01', 'dec 2024', true],
    ['2025-01', 'december', true],
    ['2025-01', '2024', false], // the year of the name, not of the Monday
    ['2025-01', '2025', true],
    ['2025-20', 'may', true],
    ['2025-20', 'may 2025', true],
    ['2025-20', 'may 2024', false],
    ['2025-20', 'sept', false],
    ['2025-52', 'dec foo', false],
    ['2025-01', 'dec foo', false],
    ['2025-20', '05', false],
    ['Notes 2025-20', 'may', false], // not a week name
    ['Planning', 'plan', true],
    ['2025-20', '25-2', true], // contained in the name
  ])('journal %s with %j -> %s', (name, text, expected) => {
    expect(matchJournalFilter({ name }, text)).toBe(expected);
  });

  it('sept matches a note whose name contains it', () => {
    expect(noteMatchesFilter({ name: 'sept plans' }, 'sept', 'journal')).toBe(true);
  });
});

describe('sort modes', () => {
  it.each([
    ['alpha-asc', 'alpha', 'asc'],
    ['name-desc', 'alpha', 'desc'],
    ['created-desc', 'created', 'desc'],
    ['modified-asc', 'modified', 'asc'],
    ['imported-desc', 'imported', 'desc'],
    ['lastcall-up', 'lastcall', 'asc'],
    ['manual', 'alpha', 'asc'],
    ['', 'alpha', 'asc'],
    [null, 'alpha', 'asc'],
  ])('%j reads as %s %s', (value, type, direction) => {
    expect(parseSortValue(value)).toEqual({ type, direction });
  });

  it('flips the same type and starts a new one in its own direction', () => {
    const alphaAsc = { type: 'alpha', direction: 'asc' };
    const created = nextSort(alphaAsc, 'created');
    expect(sortValue(created)).toBe('created-desc');
    expect(sortValue(nextSort(created, 'created'))).toBe('created-asc');
    expect(sortValue(nextSort(created, 'alpha'))).toBe('alpha-asc');
    // An unknown stored mode shows as alphabetical ascending; choosing alphabetical flips it.
    expect(sortValue(nextSort(parseSortValue('manual'), 'alpha'))).toBe('alpha-desc');
  });
});

describe('rowWindow', () => {
  it('draws a short list whole and a long one around the view', () => {
    const cases = [
      // count, scrollTop, height, pitch -> first, last
      [[0, 0, 500, 28], { first: 0, last: 0 }],
      [[ALL_ROWS, 9000, 500, 28], { first: 0, last: ALL_ROWS }],
      [[5000, 0, 560, 28], { first: 0, last: 20 + ROWS_AROUND }],
      [[5000, 2800, 560, 28], { first: 100 - ROWS_AROUND, last: 120 + ROWS_AROUND }],
      // Scrolled past the end (the list shrank under it): the last rows still.
      [[5000, 1e9, 560, 28], { first: 4999, last: 5000 }],
      [[5000, 28 * 4990, 560, 28], { first: 4990 - ROWS_AROUND, last: 5000 }],
      // No row measured yet: everything.
      [[300, 0, 560, 0], { first: 0, last: 300 }],
    ];
    for (const [args, expected] of cases) expect(rowWindow(...args), JSON.stringify(args)).toEqual(expected);
  });
});
