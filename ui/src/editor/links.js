// Which link targets the page may hand to the system opener. The shell plugin refuses everything
// else, so anything outside this pattern is never made a live link in the first place.
import { openExternal } from '../host/plugins.js';

const OPENABLE = /^((mailto:\w+)|(tel:\w+)|(https?:\/\/\w+)).+/;

export function isOpenableUrl(url) {
  return typeof url === 'string' && OPENABLE.test(url);
}

// A scheme-less target (a relative note path, an anchor) is harmless; any other scheme that the
// opener would refuse (javascript:, data:, file:, ...) is. URL parsers drop tabs and line breaks,
// so they are dropped here too before looking for the scheme.
export function hasForeignScheme(url) {
  const cleaned = String(url).replace(/[\u0000-\u0020\u007f]/g, '');
  if (cleaned.startsWith('//')) return true;
  return /^[a-z][a-z0-9+.\-]*:/i.test(cleaned) && !isOpenableUrl(url);
}

// Opens a link of the page's text; a failure is only logged.
export function openLink(url) {
  if (!isOpenableUrl(url)) return;
  openExternal(url).catch((err) => console.error('Open link failed:', err));
}
