// On the real desktop host under Xvfb: a deferred store write made just before the student closes
// the window is on disk at the next start (the close-time pause flushes it within the 900 ms).
//
// Runs velmora_page_host (page-host.mjs): the host's core and GTK backend over the real built page;
// the close button is played by velmora_x11 (WM_DELETE_WINDOW).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { HOST, X11, XVFB, missingReason, startHost, startXvfb } from './page-host.mjs';

const skip = missingReason([HOST, X11, XVFB]);

test('a deferred write made just before closing is there at the next start', { skip, timeout: 60000 }, async () => {
  const x = await startXvfb();
  const home = await mkdtemp(join(tmpdir(), 'velmora-host-'));
  try {
    const first = startHost(x.display, home);
    await first.ready;
    await first.ask(`await Velmora.KV.ready; Velmora.KV.later('t:close', { kept: true }); return Velmora.KV.mode();`);
    spawn(X11, ['close', first.windowId()], { env: { ...process.env, DISPLAY: x.display }, stdio: 'ignore' });
    await first.exited;

    const second = startHost(x.display, home);
    await second.ready;
    const got = await second.ask(`await Velmora.KV.ready; return [Velmora.KV.mode(), await Velmora.KV.get('t:close')];`);
    assert.deepEqual(got, ['idb', { kept: true }]);
    await second.stop();
  } finally {
    await x.stop();
    await rm(home, { recursive: true, force: true });
  }
});
