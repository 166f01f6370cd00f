// The test host as a black box: the token, loopback only, a command round trip, events,
// and clients that send too much, too little or too deep.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const binary = process.env.QUILLERY_TEST_HOST || join(here, '../../build/quillery-test-host');

// `fdLimit`: run the host with at most that many descriptors, as a desktop session gives.
function startHost(args = [], { fdLimit } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'quillery-host-'));
  const command = fdLimit ? 'prlimit' : binary;
  const argv = ['--port', '0', ...args];
  const child = spawn(command, fdLimit ? [`--nofile=${fdLimit}`, '--', binary, ...argv] : argv, {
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
    home,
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

async function ipc(port, token, cmd, args = {}, host = '127.0.0.1') {
  const res = await fetch(`http://${host}:${port}/ipc`, {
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
      fetch(`http://127.0.0.1:${port}/ipc`, { method: 'POST', headers: { Authorization: token }, body: '{}' }),
      fetch(`http://127.0.0.1:${port}/ipc`, { method: 'POST', headers: { 'X-Token': token }, body: '{}' }),
      fetch(`http://127.0.0.1:${port}/ipc`, { method: 'POST', headers: { Cookie: `token=${token}` }, body: '{}' }),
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
  for (const address of ['0.0.0.0', '::', '192.0.2.1', 'localhost', '::ffff:127.0.0.1', '']) {
    const host = startHost(['--bind', address]);
    const code = await host.exited;
    assert.notEqual(code, 0, address);
    assert.match(host.stderr(), /loopback/, address);
    host.stop();
  }
});

// Resolves true when a TCP connection to host:port is accepted.
function connects(host, port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host, port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

test('the host listens on the loopback address it was given and nowhere else', async () => {
  const cases = [
    { bind: '127.0.0.1', url: '127.0.0.1', not: ['::1'] },
    { bind: '::1', url: '[::1]', not: ['127.0.0.1'] },
  ];
  for (const c of cases) {
    const host = startHost(['--bind', c.bind]);
    try {
      const { port, token } = await host.ready;
      assert.deepEqual(await ipc(port, token, 'get_app_version', {}, c.url), { ok: '2.4.0' }, c.bind);
      for (const other of c.not) assert.equal(await connects(other, port), false, `${c.bind} reached on ${other}`);
      // The page's origin is the address it was served from.
      const page = await fetch(`http://${c.url}:${port}/?token=${token}`, { headers: { Origin: `http://${c.url}:${port}` } });
      assert.equal(page.status, 200, c.bind);
    } finally {
      host.stop();
    }
  }
});

// Sends `text` on a fresh connection and gives what comes back until the host closes it.
// `keepOpen`: do not end our side after sending.
function raw(port, text, { keepOpen = false } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port }, () => {
      socket.write(text);
      if (!keepOpen) socket.end();
    });
    let got = '';
    socket.setEncoding('latin1');
    socket.on('data', (d) => (got += d));
    socket.on('close', () => resolve(got));
    socket.on('error', reject);
  });
}

test('the head alone decides: no token or a body over the limit is answered before any body is sent', async () => {
  const host = startHost();
  try {
    const { port, token } = await host.ready;
    const head = (auth, length) =>
      `POST /ipc HTTP/1.1\r\nHost: 127.0.0.1\r\n${auth ? `Authorization: Bearer ${token}\r\n` : ''}` +
      `Content-Length: ${length}\r\n\r\n`;
    // Only the head is sent, and our side stays open: the answer must not wait for a body.
    const tokenless = await raw(port, head(false, 63 * 1024 * 1024), { keepOpen: true });
    assert.match(tokenless, /^HTTP\/1\.1 403 /);
    const tooLarge = await raw(port, head(true, 17 * 1024 * 1024), { keepOpen: true });
    assert.match(tooLarge, /^HTTP\/1\.1 413 /);
    assert.match(await raw(port, head(true, 'x1')), /^HTTP\/1\.1 400 /);
    // A large body within the limit goes through.
    const content = 'x'.repeat(5 * 1024 * 1024);
    // In the notes folder the host takes without settings: paths lead only into a brain.
    const section = join(host.home, 'Documents', 'Notes', 'Big');
    mkdirSync(section, { recursive: true });
    const path = join(section, 'big.md');
    assert.deepEqual(await ipc(port, token, 'write_note', { path, content }), { ok: null });
    const back = await ipc(port, token, 'read_note', { path });
    assert.ok(back.ok.endsWith(content));
  } finally {
    host.stop();
  }
});

test('JSON nested too deeply is refused and the host stays up', async () => {
  const host = startHost();
  try {
    const { port, token } = await host.ready;
    const deep = '['.repeat(100000) + ']'.repeat(100000);
    for (const [path, body] of [
      ['/ipc', `{"cmd":"read_note","args":{"path":${deep}}}`],
      ['/control', `{"action":"menu","id":${deep}}`],
    ]) {
      const res = await fetch(`http://127.0.0.1:${port}${path}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}` },
        body,
      });
      assert.equal(res.status, 400, path);
    }
    assert.deepEqual(await ipc(port, token, 'get_app_version'), { ok: '2.4.0' });
  } finally {
    host.stop();
  }
});

test('a request that never completes holds up nobody and is closed after the read time-out', async () => {
  const host = startHost();
  try {
    const { port, token } = await host.ready;
    const started = Date.now();
    const stalled = raw(port, `POST /ipc HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${token}\r\n`, {
      keepOpen: true,
    });
    const headOnly = raw(
      port,
      `POST /ipc HTTP/1.1\r\nAuthorization: Bearer ${token}\r\nContent-Length: 100\r\n\r\n{"cmd":`,
      { keepOpen: true },
    );
    // The call is answered while both still wait for their time-out.
    const first = await Promise.race([
      ipc(port, token, 'get_app_version').then((answer) => answer),
      stalled.then(() => 'stalled closed first'),
      headOnly.then(() => 'head-only closed first'),
    ]);
    assert.deepEqual(first, { ok: '2.4.0' });
    // Both are dropped without an answer once their time is up (10 s; the bound is generous).
    assert.equal(await stalled, '');
    assert.equal(await headOnly, '');
    assert.ok(Date.now() - started < 60_000, `closed after ${Date.now() - started} ms`);
  } finally {
    host.stop();
  }
});

test('200 calls at once are all answered', async () => {
  const host = startHost();
  try {
    const { port, token } = await host.ready;
    const answers = await Promise.all(
      Array.from({ length: 200 }, (_, i) => ipc(port, token, i % 2 ? 'get_app_version' : 'get_theme')),
    );
    answers.forEach((a, i) => assert.deepEqual(a, { ok: i % 2 ? '2.4.0' : 'original' }));
  } finally {
    host.stop();
  }
});

test('a thousand idle connections do not keep a real call out', async () => {
  // Fewer descriptors than idle clients: the host has to give up idle ones, not the real call.
  const host = startHost([], { fdLimit: 512 });
  const idle = [];
  try {
    const { port, token } = await host.ready;
    const closed = [];
    await Promise.all(
      Array.from(
        { length: 1000 },
        () =>
          new Promise((resolve) => {
            const socket = net.connect({ host: '127.0.0.1', port }, resolve);
            socket.on('error', resolve);
            closed.push(new Promise((done) => socket.on('close', done)));
            socket.on('close', resolve);
            idle.push(socket);
          }),
      ),
    );
    // The host gives up the oldest idle ones; the youngest goes only at its read time-out,
    // and the call must not wait for that.
    const answer = await Promise.race([
      ipc(port, token, 'get_app_version'),
      closed.at(-1).then(() => 'answered only after the idle time-out'),
    ]);
    assert.deepEqual(answer, { ok: '2.4.0' });
  } finally {
    for (const s of idle) s.destroy();
    host.stop();
  }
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

test('a head over 64 KiB is refused however many reads bring it; one within the cap is served', async () => {
  const host = startHost();
  try {
    const { port, token } = await host.ready;
    const head = (size) => {
      const start = `GET /assets/none HTTP/1.1\r\nAuthorization: Bearer ${token}\r\nX-Pad: `;
      return start + 'a'.repeat(size - start.length - 4) + '\r\n\r\n';
    };
    // More than one read of the host's 64 KiB buffer, the blank line in the last one.
    assert.match(await raw(port, head(70 * 1024)), /^HTTP\/1\.1 431 /);
    assert.match(await raw(port, head(64 * 1024 + 1)), /^HTTP\/1\.1 431 /);
    assert.match(await raw(port, head(64 * 1024)), /^HTTP\/1\.1 404 /);
  } finally {
    host.stop();
  }
});

// The page load that the host names in the page's bridge script.
async function pageLoad(port, token) {
  const html = await (await fetch(`http://127.0.0.1:${port}/?token=${token}`)).text();
  return /<script data-page-load="(\d+)">/.exec(html)[1];
}

async function pageCall(port, token, load, cmd, args) {
  const res = await fetch(`http://127.0.0.1:${port}/ipc`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'X-Quillery-Page': load },
    body: JSON.stringify({ cmd, args }),
  });
  return res.json();
}

test("fetching the page again keeps the open page's listeners; the next page's first call drops them", async () => {
  const host = startHost();
  try {
    const { port, token } = await host.ready;
    const events = await fetch(`http://127.0.0.1:${port}/events?token=${token}`);
    const reader = events.body.getReader();
    await reader.read(); // subscribed
    const first = await pageLoad(port, token);
    const listen = { event: 'window://close-requested' };
    assert.deepEqual(await pageCall(port, token, first, 'plugin:event|listen', listen), { ok: null });
    // Another client reads the page: the open page still holds the close back.
    const second = await pageLoad(port, token);
    assert.notEqual(second, first);
    await fetch(`http://127.0.0.1:${port}/control`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}` },
      body: '{"action":"close-request"}',
    });
    const decoder = new TextDecoder();
    let text = '';
    while (!text.includes('\n\n')) text += decoder.decode((await reader.read()).value);
    assert.equal(text.trim(), 'data: {"event":"window://close-requested","payload":null}');
    // The second page starts calling: the first is gone, and a close request closes at once.
    assert.deepEqual(await pageCall(port, token, second, 'get_app_version', {}), { ok: '2.4.0' });
    await fetch(`http://127.0.0.1:${port}/control`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}` },
      body: '{"action":"close-request"}',
    });
    assert.equal(await host.exited, 0);
    reader.cancel().catch(() => {});
  } finally {
    host.stop();
  }
});
