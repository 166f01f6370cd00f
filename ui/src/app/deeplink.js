// Links of the form quillery://open/<brain>/<section>/<note path>[?select=text].
import { invoke } from '../host/api.js';
import { scanDocForMatches, setFindState } from '../editor/editor.js';
import { getVaultPath, saveOrAskToLeave } from '../notes/session.js';
import { openNoteByPath } from './lists.js';
import { reportFailure, showStatus } from '../common/notice.js';

export const PENDING_DEEP_LINK_KEY = 'pending-deep-link';

const isDotComponent = (part) => part === '.' || part === '..';
const hasDotComponent = (path) => path.split('/').some(isDotComponent);

// The URL parser quietly resolves "." and ".." (also as %2e) in the path, which would turn a
// link into one for another place; so the path is also checked as it was written.
function rawPathSegments(url) {
  const afterHost = url.replace(/^[^:]*:\/\/[^/?#]*/, '');
  return afterHost.split(/[?#]/)[0].split('/');
}

function failParse(url) {
  console.error('Failed to parse deep link URL:', url);
  return null;
}

// URL -> {vaultName, section, notePath, select} or null. A link never reaches outside its
// brain's folder: a "." or ".." component in the section or the note path refuses it.
export function parseDeepLink(url) {
  const text = String(url ?? '');
  let parsed;
  try {
    parsed = new URL(text);
  } catch {
    return failParse(text);
  }
  if (parsed.protocol !== 'quillery:' || parsed.host !== 'open') return null;
  let segments;
  let raw;
  try {
    segments = parsed.pathname.split('/').filter(Boolean).map(decodeURIComponent);
    raw = rawPathSegments(text).map(decodeURIComponent);
  } catch {
    return failParse(text);
  }
  if (segments.length < 3) return null;
  const [vaultName, section, ...rest] = segments;
  const notePath = `${section}/${rest.join('/')}`;
  if (raw.some(isDotComponent) || hasDotComponent(section) || hasDotComponent(notePath)) return null;
  const select = parsed.searchParams.get('select');
  return { vaultName, section, notePath, select: select ? select : null };
}

const CANNOT_FOLLOW = 'Cannot follow the link';

const sameName = (a, b) => String(a).toLowerCase() === String(b).toLowerCase();

// Opens the link's note (reloading into its brain first when that is not the active one).
// Resolves true when the link was acted on; never rejects.
export async function handleDeepLink(url) {
  const link = parseDeepLink(url);
  if (!link) {
    showStatus(`${CANNOT_FOLLOW}: ${String(url ?? '')}`);
    return false;
  }
  if (!(await saveOrAskToLeave())) return false;
  let settings;
  try {
    settings = await invoke('get_settings');
  } catch (err) {
    reportFailure('Deep link failed:', CANNOT_FOLLOW, err);
    return false;
  }
  const vault = (settings?.vaults ?? []).find((v) => sameName(v.name, link.vaultName));
  if (!vault) {
    console.error('Deep link: vault not found:', link.vaultName);
    showStatus(`${CANNOT_FOLLOW}: no brain is named ${link.vaultName}`);
    return false;
  }
  if (settings.active_vault !== vault.id) {
    sessionStorage.setItem(PENDING_DEEP_LINK_KEY, String(url));
    try {
      await invoke('set_active_vault', { vaultId: vault.id });
    } catch (err) {
      // Left in place, the link would fire on some later, unrelated reload.
      sessionStorage.removeItem(PENDING_DEEP_LINK_KEY);
      reportFailure('Deep link failed:', CANNOT_FOLLOW, err);
      return false;
    }
    location.reload();
    return true;
  }
  let path = '';
  try {
    const base = getVaultPath() ?? (await invoke('get_vault_path'));
    path = `${base}/${link.notePath}`;
    if (!(await openNoteByPath(path, link.section))) throw new Error('not opened');
  } catch {
    console.error('Deep link: note not found:', path || link.notePath);
    showStatus(`${CANNOT_FOLLOW}: no note ${path || link.notePath}`);
    return false;
  }
  if (link.select) {
    requestAnimationFrame(() => {
      const matches = scanDocForMatches(link.select);
      if (matches.length) setFindState(link.select, matches, 0);
    });
  }
  return true;
}

// The link waiting for this page after a brain switch (read once), else the one the
// application was started with.
export async function takeStartupLink(getCurrent) {
  const pending = sessionStorage.getItem(PENDING_DEEP_LINK_KEY);
  if (pending !== null) {
    sessionStorage.removeItem(PENDING_DEEP_LINK_KEY);
    return pending;
  }
  try {
    const urls = await getCurrent();
    return Array.isArray(urls) && urls.length ? urls[0] : null;
  } catch {
    return null;
  }
}
