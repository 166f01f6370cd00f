// The save of a note's text. A large note is sent as the one stretch that changed against the
// text the page last read or wrote there, with that text's digest, so that the back end writes
// only over exactly that text without the page sending the whole note and the whole text it
// expects (10 MB for a 5 MB note on every save).
import { invoke } from '../host/api.js';
import { errorText } from '../common/notice.js';

// Below this many characters the whole text costs less than working out the stretch.
export const EDIT_FORM_FROM = 64 * 1024;
// Refusals of an edit that the whole form answers in its own way: a note changed or moved
// outside the app (the whole form follows a moved note), or an edit the file cannot take.
const WHOLE_FORM_AFTER = /^(?:The note's file was changed outside the app|Invalid edit$)/;

// The back end computes the same over the file's UTF-16 code units (see text_digest).
export function textDigest(text) {
  let a = 0x811c9dc5;
  let b = 0x9747b28c;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    a = Math.imul(a ^ unit, 0x01000193);
    b = Math.imul(b ^ unit, 0x5bd1e995);
    b ^= b >>> 15;
  }
  const hex = (x) => (x >>> 0).toString(16).padStart(8, '0');
  return `${text.length}:${hex(a)}${hex(b)}`;
}

// Compared a long stretch at a time: the engine compares two strings far faster than a loop
// compares their characters.
const CHUNK = 1 << 14;
const isHigh = (unit) => unit >= 0xd800 && unit <= 0xdbff;
const isLow = (unit) => unit >= 0xdc00 && unit <= 0xdfff;

function sharedHead(a, b, most) {
  let n = 0;
  while (n + CHUNK <= most && a.slice(n, n + CHUNK) === b.slice(n, n + CHUNK)) n += CHUNK;
  while (n < most && a.charCodeAt(n) === b.charCodeAt(n)) n++;
  return n;
}

function sharedTail(a, b, most) {
  let n = 0;
  while (n + CHUNK <= most && a.slice(a.length - n - CHUNK, a.length - n) === b.slice(b.length - n - CHUNK, b.length - n)) n += CHUNK;
  while (n < most && a.charCodeAt(a.length - 1 - n) === b.charCodeAt(b.length - 1 - n)) n++;
  return n;
}

// `after` as `before` with one stretch replaced: {from, to, text}, offsets into `before`. A
// character of two code units is never cut (the halves alone are not text).
export function stretchBetween(before, after) {
  let head = sharedHead(before, after, Math.min(before.length, after.length));
  if (head > 0 && isHigh(before.charCodeAt(head - 1))) head--;
  let tail = sharedTail(before, after, Math.min(before.length, after.length) - head);
  if (tail > 0 && isLow(before.charCodeAt(before.length - tail))) tail--;
  return { from: head, to: before.length - tail, text: after.slice(head, after.length - tail) };
}

// Writes `content` to the note at `path`, only over `expected` when that is given (the text the
// page last read or wrote there). Answers as write_note does in its whole form.
export async function writeNote(path, content, expected) {
  if (expected === null || expected === undefined) return invoke('write_note', { path, content });
  if (content.length < EDIT_FORM_FROM && expected.length < EDIT_FORM_FROM) {
    return invoke('write_note', { path, content, expected });
  }
  let written;
  try {
    written = await invoke('write_note', { path, edit: { base: textDigest(expected), ...stretchBetween(expected, content) } });
  } catch (err) {
    if (WHOLE_FORM_AFTER.test(errorText(err))) return invoke('write_note', { path, content, expected });
    throw err;
  }
  const text = content.slice(0, written.from) + written.text + content.slice(written.to);
  // The page must know the file exactly: a text it got wrong is read back instead.
  return textDigest(text) === written.digest ? text : invoke('read_note', { path });
}
