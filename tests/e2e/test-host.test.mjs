// The test host as a black box: the token, loopback only, a command round trip, events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const binary = process.env.QUILLERY_TEST_HOST || join(here, '../../build/quillery-test-host');

function startHost(args = []) {
  const home = mkdtempSync(join(tmpdir(), 'quillery-host-'));
  const child = spawn(binary, ['--port', '0', ...args], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), MNEMORA_HOME: join(home, 'mnemora') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const ready = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^ready (\d+) (\S+)\n/);
      if (m) resolve({ port: Number(m[1]), token: m[2] });
    });
    child.on('exit', (code) => reject(new Error(`test host exited with ${code}: ${stderr}`)));
  });
  // 'close' comes after the output streams have ended, so stderr is complete then.
  const exited = new Promise((resolve) => child.on('close', (code) => resolve(code)));
  ready.catch(() => {});
  return {
    child,
    exited,
    ready,
    stderr: () => stderr,
    stop() {
      child.kill('SIGKILL');
      rmSync(home, { recursive: true, force: true });
    },
  };
}

async function ipc(port, token, cmd, args = {}) {
  const res = await fetch(`http://127.0.0.1:${port}/ipc`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ cmd, args }),
  });
  assert.equal(res.status, 200);
  return res.json();
}

test('requests without the token are refused', async () => {
  const host = startHost();
  try {
    const { port, token } = await host.ready;
    const refused = [
      fetch(`http://127.0.0.1:${port}/ipc`, { method: 'POST', body: '{"cmd":"get_app_version"}' }),
      fetch(`http://127.0.0.1:${port}/ipc`, {
        method: 'POST',
        headers: { Authorization: 'Bearer wrong' },
        body: '{"cmd":"get_app_version"}',
      }),
      fetch(`http://127.0.0.1:${port}/`),
      fetch(`http://127.0.0.1:${port}/?token=${token}x`),
      fetch(`http://127.0.0.1:${port}/events`),
      // The query token is for the page and the event stream only.
      fetch(`http://127.0.0.1:${port}/ipc?token=${token}`, { method: 'POST', body: '{"cmd":"get_app_version"}' }),
      // Another origin cannot use the port through a browser, token or not.
      fetch(`http://127.0.0.1:${port}/ipc`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, Origin: 'http://evil.example' },
        body: '{"cmd":"get_app_version"}',
      }),
    ];
    for (const res of await Promise.all(refused)) assert.equal(res.status, 403);
    const page = await fetch(`http://127.0.0.1:${port}/?token=${token}`);
    assert.equal(page.status, 200);
    assert.match(await page.text(), /window, '__QUILLERY__'/);
  } finally {
    host.stop();
  }
});

test('the host refuses to bind an address that is not loopback', async () => {
  const host = startHost(['--bind', '0.0.0.0']);
  const code = await host.exited;
  assert.notEqual(code, 0);
  assert.match(host.stderr(), /loopback/);
  host.stop();
});

test('a command round trip and the reply shapes', async () => {
  const host = startHost();
  try {
    const { port, token } = await host.ready;
    assert.deepEqual(await ipc(port, token, 'get_app_version'), { ok: '2.4.0' });
    assert.deepEqual(await ipc(port, token, 'Get_App_Version'), { err: 'Command Get_App_Version not found' });
  } finally {
    host.stop();
  }
});

test('a menu event reaches the event stream', async () => {
  const host = startHost();
  try {
    const { port, token } = await host.ready;
    const controller = new AbortController();
    const res = await fetch(`http://127.0.0.1:${port}/events?token=${token}`, { signal: controller.signal });
    assert.equal(res.status, 200);
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    await reader.read(); // the stream's opening comment: we are subscribed
    const ctl = await fetch(`http://127.0.0.1:${port}/control`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}` },
      body: JSON.stringify({ action: 'menu', id: 'settings' }),
    });
    assert.equal(ctl.status, 200);
    let text = '';
    while (!text.includes('\n\n')) {
      const { value, done } = await reader.read();
      if (done) break;
      text += decoder.decode(value);
    }
    assert.equal(text.trim(), 'data: {"event":"open-settings","payload":null}');
    controller.abort();
  } finally {
    host.stop();
  }
});
