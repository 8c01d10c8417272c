// On the real desktop host under Xvfb: a deferred store write made just before the student closes
// the window is on disk at the next start (the close-time pause flushes it within the 900 ms).
//
// Runs velmora_page_host: the host's core and GTK backend over the real built page, with the
// observation channel of the host's Xvfb tests (stdin "eval\t<id>\t<body>", stdout "window\t<id>" /
// "result <id> <json>"); the close button is played by velmora_x11 (WM_DELETE_WINDOW).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { ROOT } from './harness.mjs';

const HOST = process.env.VELMORA_PAGE_HOST || join(ROOT, 'build', 'bin', 'velmora_page_host');
const X11 = process.env.VELMORA_X11 || join(ROOT, 'build', 'bin', 'velmora_x11');
const missing = [HOST, X11, '/usr/bin/Xvfb'].filter((p) => !existsSync(p));
const skip = missing.length ? `host not built (missing ${missing.join(', ')}): run make build` : false;

// Starts the host on `display` with its data under `home`; `ask(body)` evaluates in the page.
function startHost(display, home) {
  const child = spawn(HOST, [], { env: { ...process.env, DISPLAY: display, XDG_DATA_HOME: home, XDG_CACHE_HOME: home, XDG_RUNTIME_DIR: home }, stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  let windowId = null;
  let loaded;
  const ready = new Promise((ok) => { loaded = ok; });
  createInterface({ input: child.stdout }).on('line', (line) => {
    const [kind, a, b] = line.split('\t');
    if (kind === 'window') windowId = a;
    if (kind === 'loaded') loaded();
    if ((kind === 'result' || kind === 'error') && waiting.has(a)) {
      const { ok, no } = waiting.get(a);
      waiting.delete(a);
      if (kind === 'result') ok(JSON.parse(b)); else no(new Error(b));
    }
  });
  let n = 0;
  const ask = (body) => new Promise((ok, no) => {
    const id = String(++n);
    waiting.set(id, { ok, no });
    child.stdin.write(`eval\t${id}\t${body.replace(/[\t\n]/g, ' ')}\n`);
  });
  const exited = new Promise((ok) => child.on('exit', ok));
  return { child, ask, ready, exited, windowId: () => windowId };
}

test('a deferred write made just before closing is there at the next start', { skip, timeout: 60000 }, async () => {
  const display = ':' + (90 + (process.pid % 50));
  const xvfb = spawn('/usr/bin/Xvfb', [display, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  const home = await mkdtemp(join(tmpdir(), 'velmora-host-'));
  try {
    await new Promise((ok) => setTimeout(ok, 500));
    const first = startHost(display, home);
    await first.ready;
    await first.ask(`await Velmora.KV.ready; Velmora.KV.later('t:close', { kept: true }); return Velmora.KV.mode();`);
    spawn(X11, ['close', first.windowId()], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
    await first.exited;

    const second = startHost(display, home);
    await second.ready;
    const got = await second.ask(`await Velmora.KV.ready; return [Velmora.KV.mode(), await Velmora.KV.get('t:close')];`);
    assert.deepEqual(got, ['idb', { kept: true }]);
    second.child.kill();
    await second.exited;
  } finally {
    xvfb.kill();
    await rm(home, { recursive: true, force: true });
  }
});
