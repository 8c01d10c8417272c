// The shipped executable: its window, the start failure and a single running instance.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { connect } from 'node:net';
import { join } from 'node:path';
import { BIN, close, decoy, focus, focused, mapState, startHost, until, x, useDisplay } from './harness.mjs';

const suite = useDisplay();

const visibleWindows = () => {
  try {
    return x('xdotool', 'search', '--onlyvisible', '--classname', 'velmora').split('\n').map(Number);
  } catch {
    return [];
  }
};

async function start() {
  const host = startHost(BIN, suite.user);
  suite.hosts.push(host);
  const [window] = await until(() => {
    // A host that handed over to an instance it found, or failed, never shows a window: say so.
    if (host.exit) throw new Error(`the host ended before its window showed: ${JSON.stringify(host.exit)} ${host.stderr}`);
    const shown = visibleWindows();
    return shown.length > 0 && shown;
  }, 'the window');
  return { host, window };
}

test('the window is titled فلمورا, labelled main, 1200×740 in the middle of the screen', async () => {
  const { host, window } = await start();
  const info = x('xwininfo', '-id', window);
  const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  assert.deepEqual([number('Width'), number('Height')], [1200, 740]);
  assert.deepEqual([number('Absolute upper-left X'), number('Absolute upper-left Y')], [200, 130]);
  const props = x('xprop', '-id', window, '_NET_WM_NAME', 'WM_WINDOW_ROLE', 'WM_NORMAL_HINTS');
  assert.match(props, /_NET_WM_NAME\(UTF8_STRING\) = "فلمورا"/);
  assert.match(props, /WM_WINDOW_ROLE\(STRING\) = "main"/);
  assert.match(props, /minimum size: 380 by 560/);
  assert.match(x('xprop', '-id', window, '-notype', '32c', '_NET_WM_ICON').slice(0, 40), /= 256, 256,/,
    'the window icon');
  close(window);
  close(window);
  assert.equal((await host.exited).code, 0);
});

test('a second launch exits with 0 and brings the running window to the front', async () => {
  const { host, window } = await start();
  const other = await decoy();
  try {
    focus(other.id);
    const second = spawnSync(BIN, [], { env: suite.user.env, encoding: 'utf8', timeout: 15000 });
    assert.equal(second.status, 0, second.stderr);
    await until(() => focused() === window, 'the focus back on the running window');
    assert.deepEqual(visibleWindows(), [window]);
  } finally {
    other.stop();
  }
  close(window);
  await until(() => mapState(window) === 'IsUnMapped', 'the window to hide');
  assert.equal(host.exit, null, 'the process ends after the close delay, not with the window');
  assert.equal((await host.exited).code, 0);
});

test('a second launch hands over arguments that are not UTF-8, past a newcomer that says nothing', async () => {
  const { host, window } = await start();
  // A connection that never sends its line must not hold the running window's loop.
  const silent = connect(join(suite.user.env.XDG_RUNTIME_DIR, 'iq.velmora.app', 'instance.sock'));
  const silentClosed = new Promise((ok) => { silent.on('close', ok); silent.on('error', ok); });
  await new Promise((ok, no) => { silent.once('connect', ok); silent.once('error', no); });
  const other = await decoy();
  try {
    focus(other.id);
    // A file name in another encoding: bytes 0xff 0xfe are no UTF-8 at all.
    const second = spawnSync('bash', ['-c', 'exec "$0" "$(printf \'\\377\\376.pdf\')"', BIN],
      { env: suite.user.env, encoding: 'utf8', timeout: 15000 });
    assert.equal(second.status, 0, `status ${second.status} signal ${second.signal} ${second.stderr}`);
    await until(() => focused() === window, 'the focus back on the running window');
  } finally {
    other.stop();
    silent.destroy();
  }
  await silentClosed;
  close(window);
  assert.equal((await host.exited).code, 0);
});

test('without a display the host says it could not start and exits non-zero', () => {
  const env = { ...suite.user.env };
  delete env.DISPLAY;
  const run = spawnSync(BIN, [], { env, encoding: 'utf8', timeout: 15000 });
  assert.notEqual(run.status, 0, `status ${run.status} signal ${run.signal} ${run.stderr} ${run.error}`);
  assert.match(run.stderr, /فلمورا could not start/);
});
