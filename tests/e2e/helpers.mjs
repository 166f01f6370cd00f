// Runs the page in real Chromium against the real back end, served by the loopback test host.
import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// playwright-core is installed with the page's packages in ui/.
const requireFromUi = createRequire(new URL('../../ui/package.json', import.meta.url));
const { chromium } = requireFromUi('playwright-core');

export const HOST_BINARY =
  process.env.QUILLERY_TEST_HOST || fileURLToPath(new URL('../../build/quillery-test-host', import.meta.url));

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const READY_TIMEOUT_MS = 30_000;
const STOP_TIMEOUT_MS = 10_000;

function waitForExit(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

// The home, data and companion folders of one test host below `root`.
export function hostDirs(root) {
  return { root, home: path.join(root, 'home'), data: path.join(root, 'data'), mnemora: path.join(root, 'mnemora') };
}

// Starts the test host with its own empty home and data folders, or, given `root`, again on
// the folders that an earlier host (see hostDirs) left there; those are then not removed by stop().
// Resolves once it has printed "ready PORT TOKEN".
export async function startHost({ env = {}, root: reused } = {}) {
  const root = reused ?? (await mkdtemp(path.join(os.tmpdir(), 'quillery-e2e-')));
  const dirs = hostDirs(root);
  await Promise.all([dirs.home, dirs.data, dirs.mnemora].map((d) => mkdir(d, { recursive: true })));

  const child = spawn(HOST_BINARY, ['--port', '0'], {
    env: {
      ...process.env,
      HOME: dirs.home,
      XDG_DATA_HOME: dirs.data,
      XDG_CONFIG_HOME: path.join(dirs.home, '.config'),
      XDG_CACHE_HOME: path.join(dirs.home, '.cache'),
      MNEMORA_HOME: dirs.mnemora,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });

  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });

  let ready;
  try {
    ready = await new Promise((resolve, reject) => {
      let stdout = '';
      const fail = (why) => reject(new Error(`test host ${HOST_BINARY}: ${why}\n${stderr}`));
      const timer = setTimeout(() => fail('no ready line in time'), READY_TIMEOUT_MS);
      child.once('error', (err) => {
        clearTimeout(timer);
        fail(err.message);
      });
      child.once('exit', (code, signal) => {
        clearTimeout(timer);
        fail(`ended before it was ready (status ${code}, signal ${signal})`);
      });
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (chunk) => {
        stdout += chunk;
        const newline = stdout.indexOf('\n');
        if (newline < 0) return;
        clearTimeout(timer);
        const match = /^ready (\d+) (\S+)$/.exec(stdout.slice(0, newline).trim());
        if (!match) return fail(`unexpected first line ${JSON.stringify(stdout.slice(0, newline))}`);
        resolve({ port: Number(match[1]), token: match[2] });
      });
    });
  } catch (err) {
    child.kill('SIGKILL');
    if (!reused) await rm(root, { recursive: true, force: true });
    throw err;
  }
  // Later output is not ours to read, but the pipe must not fill up.
  child.stdout.resume();

  const base = `http://127.0.0.1:${ready.port}`;

  async function post(route, body) {
    const res = await fetch(base + route, {
      method: 'POST',
      headers: { Authorization: `Bearer ${ready.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    }).catch((err) => {
      const ended = child.exitCode !== null || child.signalCode !== null
        ? `host ended (status ${child.exitCode}, signal ${child.signalCode})` : 'host running';
      throw new Error(`POST ${route}: ${err.message} (${err.cause?.code ?? err.cause}); ${ended}; host stderr:\n${stderr}`);
    });
    if (!res.ok) throw new Error(`POST ${route}: HTTP ${res.status}`);
    const text = await res.text();
    return text ? JSON.parse(text) : null;
  }

  return {
    ...ready,
    dirs,
    base,
    pageUrl: `${base}/?token=${encodeURIComponent(ready.token)}`,
    stderr: () => stderr,
    // Resolves with the exit status once the host ends by itself (the page destroyed the window).
    exited: new Promise((resolve) => child.once('exit', (code) => resolve(code))),
    // One back-end command, as the page would send it; rejects with the command's error text.
    async call(cmd, args = {}) {
      const answer = await post('/ipc', { cmd, args });
      if (answer && 'err' in answer) throw new Error(answer.err);
      return answer?.ok;
    },
    control: (body) => post('/control', body),
    // Ends the host at once, as a crash or a power cut would; resolves once it is gone.
    async kill() {
      child.kill('SIGKILL');
      await waitForExit(child, STOP_TIMEOUT_MS);
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        if (!(await waitForExit(child, STOP_TIMEOUT_MS))) {
          child.kill('SIGKILL');
          await waitForExit(child, STOP_TIMEOUT_MS);
        }
      }
      if (!reused) await rm(root, { recursive: true, force: true });
    },
  };
}

// Launches Chromium with a fresh profile of its own. Never downloads a browser.
export async function launchBrowser() {
  const profile = await mkdtemp(path.join(os.tmpdir(), 'quillery-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1200, height: 800 },
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// True once the page's start-up has applied the stored theme and editor settings.
export function startedUp(page) {
  return page.waitForFunction(() => document.documentElement.style.getPropertyValue('--base-font-size') !== '');
}

// The events the page in `page` listens for, as the host has answered its listen calls; they
// start afresh with every page load. `listens(event)` resolves once the page listens for it:
// an event the host sends earlier reaches nobody.
function watchListeners(page) {
  let heard = new Set();
  let waiting = [];
  page.on('framenavigated', (frame) => {
    if (frame === page.mainFrame()) heard = new Set();
  });
  page.on('requestfinished', (req) => {
    let message;
    try {
      message = JSON.parse(req.postData() ?? '');
    } catch {
      return;
    }
    if (message?.cmd !== 'plugin:event|listen') return;
    heard.add(message.args?.event);
    waiting = waiting.filter((w) => !(heard.has(w.event) && (w.resolve(), true)));
  });
  return (event) => (heard.has(event) ? Promise.resolve() : new Promise((resolve) => waiting.push({ event, resolve })));
}

// A browser with the page of `host` in it, once its start-up has applied the stored theme and
// editor settings. `logs` collects the page's console lines and uncaught errors.
export async function openPage(host) {
  const browser = await launchBrowser();
  try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    const logs = [];
    page.on('console', (msg) => logs.push(`${msg.type()}: ${msg.text()}`));
    page.on('pageerror', (err) => logs.push(`pageerror: ${err.message}`));
    const listens = watchListeners(page);
    // Generous waits: these machines are shared and can be slow.
    page.setDefaultTimeout(60_000);
    // A start-up that never finishes is reported with what the page logged.
    const waitStartedUp = () =>
      startedUp(page).catch((err) => {
        throw new Error(`${err.message}\npage console:\n${logs.join('\n')}\nhost stderr:\n${host.stderr()}`);
      });
    await page.goto(host.pageUrl, { waitUntil: 'domcontentloaded' });
    await waitStartedUp();
    return { browser, page, logs, listens, waitStartedUp };
  } catch (err) {
    await browser.close().catch(() => {});
    throw err;
  }
}

// Polls `fn` until it gives something true, which it answers; fails after `ms`.
export async function until(fn, what, ms = 60_000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The application menu's "Settings", once the page listens for it.
export async function openSettingsFromMenu({ page, host, listens }) {
  await listens('open-settings');
  await host.control({ action: 'menu', id: 'settings' });
  await page.waitForSelector('#settings-view:not(.hidden)');
}

// The test host, a browser and the page opened through the host; close() stops all of them.
export async function openApp(options = {}) {
  const host = await startHost(options);
  let opened;
  try {
    opened = await openPage(host);
  } catch (err) {
    await host.stop();
    throw err;
  }
  const { browser, page, logs, listens, waitStartedUp } = opened;
  return {
    host,
    page,
    logs,
    listens,
    async reload() {
      await page.reload({ waitUntil: 'domcontentloaded' });
      await waitStartedUp();
    },
    async close() {
      await browser.close().catch(() => {});
      await host.stop();
    },
  };
}
