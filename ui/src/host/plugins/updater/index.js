// The updater plugin's calls; fetched on demand by loadUpdater(). The back end offers
// exactly these two; each fetches the update manifest afresh.
import { invokePlugin } from '../../api.js';

// Resolves with the available update ({available, currentVersion, version, date, body})
// or null when the running version is current.
export async function check() {
  return (await invokePlugin('updater', 'check', {})) ?? null;
}

// Downloads, verifies and installs the newer version, which takes effect at the next start.
export function downloadAndInstall() {
  return invokePlugin('updater', 'download_and_install', {});
}
