// The updater plugin's calls; fetched on demand by loadUpdater().
import { invokePlugin } from '../../api.js';

// Resolves with the available update (an object with at least `rid` and `version`)
// or null when the running version is current.
export async function check() {
  return (await invokePlugin('updater', 'check', {})) ?? null;
}

export function download(update) {
  return invokePlugin('updater', 'download', { rid: update.rid });
}

export function install(update) {
  return invokePlugin('updater', 'install', { rid: update.rid });
}

export function downloadAndInstall(update) {
  return invokePlugin('updater', 'download_and_install', { rid: update.rid });
}
