// Pure rules of the sidebars: section kinds, the notes filter and the sort modes.

const PROTECTED_SECTIONS = ['1-todo', '1-weeks'];

export function isJournalSection(section) {
  if (!section) return false;
  return (
    section.section_type === 'journal' ||
    section.name === '1-weeks' ||
    (typeof section.title === 'string' && section.title.toLowerCase() === 'journal')
  );
}

export function isContactSection(section) {
  if (!section) return false;
  return section.section_type === 'rolodex' || section.name === 'rolodex';
}

export function isProtectedSection(section) {
  return !!section && PROTECTED_SECTIONS.includes(String(section.name).toLowerCase());
}

// The type the sort menu is shown for.
export function sectionTypeOf(section) {
  if (!section) return '';
  if (section.section_type) return section.section_type;
  return section.name === 'rolodex' ? 'rolodex' : '';
}

export function contactSubtitle(note) {
  const company = note?.contact_company;
  const role = note?.contact_role;
  if (company && role) return `${company} · ${role}`;
  return company || role || note?.contact_email || null;
}

export function isUntitledName(name) {
  return name === 'Untitled' || String(name ?? '').startsWith('Untitled ');
}

// ---- filter ----

const contains = (value, text) => typeof value === 'string' && value.toLowerCase().includes(text);

export function matchNoteFilter(note, text) {
  return contains(note.name, text) || contains(note.subfolder, text);
}

export function matchContactFilter(note, text) {
  return ['contact_title', 'contact_company', 'contact_role', 'contact_email', 'name'].some((key) =>
    contains(note[key], text),
  );
}

// "2025-07" -> {year: 2025, week: 7}; anything else -> null.
export function parseWeekName(name) {
  const m = /^(\d{4})-(\d{2})$/.exec(String(name ?? ''));
  return m ? { year: Number(m[1]), week: Number(m[2]) } : null;
}

// Year and month (1-12) of the Monday that starts the week, on the local calendar:
// the Monday on or before 4 January, plus (week - 1) weeks.
export function weekStartMonth(year, week) {
  const day = new Date(2000, 0, 4);
  day.setFullYear(year, 0, 4); // setFullYear keeps years below 100 as they are
  const weekday = day.getDay() || 7;
  day.setDate(4 - weekday + 1 + (week - 1) * 7);
  return { year: day.getFullYear(), month: day.getMonth() + 1 };
}

export const quarterMonths = { q1: [1, 2, 3], q2: [4, 5, 6], q3: [7, 8, 9], q4: [10, 11, 12] };

export const monthNumbers = {
  january: 1, jan: 1, february: 2, feb: 2, march: 3, mar: 3, april: 4, apr: 4, may: 5,
  june: 6, jun: 6, july: 7, jul: 7, august: 8, aug: 8, september: 9, sep: 9,
  october: 10, oct: 10, november: 11, nov: 11, december: 12, dec: 12,
};

// `text` is already lower-cased and trimmed.
export function matchJournalFilter(note, text) {
  if (contains(note.name, text)) return true;
  const week = parseWeekName(note.name);
  if (!week) return false;
  const start = weekStartMonth(week.year, week.week);

  const quarter = /^(q[1-4])(?:\s+(\d{4}))?$/.exec(text);
  if (quarter) {
    if (quarter[2] !== undefined && Number(quarter[2]) !== start.year) return false;
    return quarterMonths[quarter[1]].includes(start.month);
  }

  const words = text.split(/\s+/);
  const month = Object.hasOwn(monthNumbers, words[0]) ? monthNumbers[words[0]] : undefined;
  if (month !== undefined) {
    if (words.length > 1 && !(/^\d+$/.test(words[1]) && Number(words[1]) === start.year)) return false;
    return start.month === month;
  }

  if (/^\d{4}$/.test(text)) return Number(text) === week.year;
  return false;
}

// Which matcher a section's rows use.
export function filterKindOf(section) {
  if (isContactSection(section)) return 'contact';
  if (isJournalSection(section)) return 'journal';
  return 'note';
}

const MATCHERS = { note: matchNoteFilter, contact: matchContactFilter, journal: matchJournalFilter };

// Lower-cases and trims the text; an empty text keeps every note.
export function noteMatchesFilter(note, rawText, kind = 'note') {
  const text = String(rawText ?? '').toLowerCase().trim();
  if (!text) return true;
  if (!note) return false;
  return (MATCHERS[kind] || matchNoteFilter)(note, text);
}

// ---- sort modes ----

const SORT_TYPES = ['created', 'modified', 'imported', 'lastcall'];

export function parseSortValue(value) {
  const [typeWord, directionWord] = String(value ?? '').split('-');
  let type = 'alpha';
  if (SORT_TYPES.includes(typeWord)) type = typeWord;
  return { type, direction: directionWord === 'desc' ? 'desc' : 'asc' };
}

// The same type flips the direction; a new type starts ascending for names, newest first otherwise.
export function nextSort(current, type) {
  if (type === current.type) return { type, direction: current.direction === 'asc' ? 'desc' : 'asc' };
  return { type, direction: type === 'alpha' ? 'asc' : 'desc' };
}

export const sortValue = (sort) => `${sort.type}-${sort.direction}`;

// ---- the rows drawn ----

// A list of up to this many rows is drawn whole; a longer one only around what is in view.
export const ALL_ROWS = 200;
// Rows drawn beyond each edge of the view, so a short scroll shows drawn rows at once.
export const ROWS_AROUND = 20;

// Rows [first, last) of `count` rows of `pitch` pixels to draw when the list, `height` pixels
// tall, is scrolled to `scrollTop`.
export function rowWindow(count, scrollTop, height, pitch) {
  if (count <= ALL_ROWS || !(pitch > 0)) return { first: 0, last: count };
  const top = Math.max(0, Math.floor(scrollTop / pitch) - ROWS_AROUND);
  const first = Math.min(top, Math.max(0, count - 1));
  const last = Math.min(count, Math.ceil((scrollTop + Math.max(height, 0)) / pitch) + ROWS_AROUND);
  return { first, last: Math.max(last, first + 1) };
}
