// The updater and shell calls are rarely needed, so they live in chunks of their own
// that are fetched on first use.
export function loadUpdater() {
  return import('./plugins/updater/index.js');
}

// Hands a mail, telephone or web address to the desktop; the host refuses other targets.
export async function openExternal(target) {
  const shell = await import('./plugins/shell/index.js');
  return shell.open(target);
}
