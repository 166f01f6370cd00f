// The note header's time texts. The back end writes times without an offset, meaning UTC;
// they are shown in local time.
const NO_OFFSET = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?$/;

export function parseTime(time) {
  if (time === null || time === undefined || time === '') return null;
  const text = String(time).trim();
  const ms = Date.parse(NO_OFFSET.test(text) ? `${text}Z` : text);
  return Number.isNaN(ms) ? null : new Date(ms);
}

export function formatRelativeTime(time, now = Date.now()) {
  const date = parseTime(time);
  if (!date) return null;
  const s = Math.floor((now - date.getTime()) / 1000);
  if (s < 60) return 'just now';
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 7) return `${d}d ago`;
  const w = Math.floor(d / 7);
  if (w < 4) return `${w}w ago`;
  const months = Math.floor(d / 30);
  if (months < 12) return `${months}mo ago`;
  return `${Math.floor(d / 365)}y ago`;
}

export function isSameDay(a, b) {
  const x = parseTime(a);
  const y = parseTime(b);
  return !!x && !!y && x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
}

export function formatEditedInfo(created, modified, now = Date.now()) {
  if (modified === null || modified === undefined) return null;
  if (created && isSameDay(created, modified)) return null;
  const relative = formatRelativeTime(modified, now);
  return relative ? `Edited ${relative}` : null;
}

export function formatShortDate(time) {
  const date = parseTime(time);
  return date ? date.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' }) : null;
}

export const nowUtcText = (now = new Date()) => now.toISOString().slice(0, 19);
