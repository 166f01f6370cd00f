// Paths under the user's home folder are shown from "~". The back end names that folder
// (pageInfo().homeDir); without it, the usual places of home folders are assumed.
import { pageInfo } from '../host/api.js';

const USUAL_HOME = /^\/(?:Users|home)\/[^/]+(?=\/|$)/;

// Only for display: commands always get the full path.
export function abbreviateHome(path, home = pageInfo().homeDir) {
  const text = String(path);
  if (typeof home === 'string' && home.replace(/\/+$/, '') !== '') {
    const base = home.replace(/\/+$/, '');
    return text === base || text.startsWith(`${base}/`) ? `~${text.slice(base.length)}` : text;
  }
  const match = USUAL_HOME.exec(text);
  return match ? `~${text.slice(match[0].length)}` : text;
}
