// Brains on disk for page tests: real folders and a real settings file in a temporary home,
// written before the test host starts so its index and watcher see them from the first moment.
import { mkdtemp, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { openPage, startHost } from './helpers.mjs';

const EDITOR = {
  font_size: 16,
  font_family: 'system',
  line_wrapping: true,
  tab_size: 2,
  use_tabs: false,
  cursor_style: 'native',
  cursor_blink: true,
};

// brains: [{id, name, notes: {"Section/file.md": text}, folders, missing}]; the first is active
// unless `active` says. `companionConfig`, when given, is the text of the companion's config.yml.
export async function makeHome({ brains, active, lastSession, companionConfig } = {}) {
  const root = await mkdtemp(path.join(os.tmpdir(), 'quillery-brains-'));
  const home = path.join(root, 'home');
  const data = path.join(root, 'data');
  const mnemora = path.join(root, 'mnemora');
  await Promise.all([mkdir(home), mkdir(path.join(data, 'quillery'), { recursive: true }), mkdir(mnemora)]);
  const vaults = [];
  for (const brain of brains) {
    const folder = path.join(home, brain.name);
    vaults.push({ id: brain.id, name: brain.name, path: folder });
    if (brain.missing) continue; // a brain whose folder has gone
    await mkdir(folder, { recursive: true });
    for (const [rel, text] of Object.entries(brain.notes ?? {})) {
      await mkdir(path.dirname(path.join(folder, rel)), { recursive: true });
      await writeFile(path.join(folder, rel), text);
    }
    for (const rel of brain.folders ?? []) await mkdir(path.join(folder, rel), { recursive: true });
  }
  const settings = {
    vaults,
    active_vault: active ?? vaults[0].id,
    appearance: { theme: 'original' },
    editor: EDITOR,
    ...(lastSession ? { last_session: lastSession(vaults) } : {}),
    onboarding_completed: true,
    engine_install_pending: false,
  };
  const settingsPath = path.join(data, 'quillery', 'settings.json');
  await writeFile(settingsPath, JSON.stringify(settings, null, 2));
  if (companionConfig !== undefined) await writeFile(path.join(mnemora, 'config.yml'), companionConfig);
  return {
    root,
    vaults,
    folder: (id) => vaults.find((v) => v.id === id).path,
    settings: async () => JSON.parse(await readFile(settingsPath, 'utf8')),
    env: { HOME: home, XDG_DATA_HOME: data, MNEMORA_HOME: mnemora },
    remove: () => rm(root, { recursive: true, force: true }),
  };
}

// The host on that home and the page in Chromium; `logs` gathers the page's console.
export async function openBrains(spec) {
  const home = await makeHome(spec);
  const host = await startHost({ env: home.env });
  const { browser, page, logs, listens } = await openPage(host);
  // The start-up's last step listens for "quit-requested"; from then on every listener is there.
  await listens('quit-requested');
  return {
    home,
    host,
    page,
    logs,
    async close() {
      await browser.close().catch(() => {});
      await host.stop();
      await home.remove();
    },
  };
}

// Waits until the note header shows this title.
export function noteShown(page, title) {
  return page.waitForFunction(
    (t) => document.querySelector('#note-header.visible h1')?.textContent === t,
    title,
  );
}

// Polls a file until `check` accepts its text (or the time is up, which fails the test).
export async function fileBecomes(file, check, ms = 20_000) {
  const end = Date.now() + ms;
  let text = null;
  while (Date.now() < end) {
    text = await readFile(file, 'utf8').catch(() => null);
    if (text !== null && check(text)) return text;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${file} did not change as expected; last text: ${JSON.stringify(text)}`);
}

// The next message box the page asks the host for ("message", "confirm"): resolves with its arguments.
export function nextDialog(page, kind) {
  return page
    .waitForRequest((req) => (req.postData() ?? '').includes(`"plugin:dialog|${kind}"`))
    .then((req) => JSON.parse(req.postData()).args);
}

// Every message box the page asks for from now on: `seen` holds their texts until `stop()`.
export function watchDialogs(page) {
  const seen = [];
  const listener = (req) => {
    if ((req.postData() ?? '').includes('"plugin:dialog|')) seen.push(JSON.parse(req.postData()).args.message);
  };
  page.on('request', listener);
  return { seen, stop: () => page.off('request', listener) };
}
