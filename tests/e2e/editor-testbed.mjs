// Serves the editor testbed page from the page's sources (Vite's dev server on loopback) and
// forwards the page's command calls to a running test host, so the editor runs in Chromium
// against the real back end before the rest of the page drives it.
import { createRequire } from 'node:module';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const UI_ROOT = fileURLToPath(new URL('../../ui/', import.meta.url));
const requireFromUi = createRequire(path.join(UI_ROOT, 'package.json'));

async function loadVite() {
  const dir = path.dirname(requireFromUi.resolve('vite/package.json'));
  return import(pathToFileURL(path.join(dir, 'dist/node/index.js')).href);
}

// The page's bridge to the host, as the test host injects it into index.html: same-origin
// calls, here answered by the proxy below. Calls of the shell plugin are recorded and never
// forwarded, so no test starts a program on this machine.
const BRIDGE = `(() => {
  const shellOpens = [];
  async function invoke(cmd, args) {
    if (cmd === 'plugin:shell|open') { shellOpens.push(args); return null; }
    const res = await fetch('/ipc', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args: args === undefined ? {} : args }) });
    const body = await res.json();
    if ('ok' in body) return body.ok;
    throw body.err;
  }
  async function listen() { return async () => {}; }
  Object.defineProperty(window, '__QUILLERY__', { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, '__shellOpens', { value: shellOpens });
})();`;

export async function startTestbed(host) {
  const { createServer } = await loadVite();
  const cacheDir = await mkdtemp(path.join(os.tmpdir(), 'quillery-vite-'));
  const server = await createServer({
    configFile: false,
    root: UI_ROOT,
    cacheDir,
    logLevel: 'error',
    server: {
      host: '127.0.0.1',
      port: 0,
      hmr: false,
      watch: null,
      proxy: {
        '/ipc': {
          target: host.base,
          changeOrigin: true,
          headers: { Authorization: `Bearer ${host.token}` },
          // The host refuses other origins; the proxy speaks for the page.
          configure: (proxy) => proxy.on('proxyReq', (req) => req.removeHeader('origin')),
        },
      },
    },
  });
  await server.listen();
  const { port } = server.httpServer.address();
  return {
    url: `http://127.0.0.1:${port}/src/editor/testbed.html`,
    bridge: BRIDGE,
    async close() {
      await server.close();
      await rm(cacheDir, { recursive: true, force: true });
    },
  };
}
