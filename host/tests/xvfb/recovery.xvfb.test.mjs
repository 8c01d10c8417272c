// When the web view's page process dies: the host reloads the page once; a second death within a
// minute shows the start-failure message instead of reloading again, and closing it ends the app
// with the start failure's exit code. Runs the test host; the process is killed as the kernel's
// out-of-memory killer would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TEST_HOST, close, startHost, until, useDisplay, x } from './harness.mjs';

const suite = useDisplay();
const START_FAILURE = 'فلمورا could not start';

test('a first death reloads the page, a second one soon after shows the start failure', async () => {
  const host = startHost(TEST_HOST, suite.user);
  suite.hosts.push(host);
  const window = await host.window();
  await host.loaded();
  await host.run(`window.__before = true; return true`);
  const first = await until(() => host.pageProcess(), 'the page process');

  process.kill(first, 'SIGKILL');
  await until(() => host.lines.filter((l) => l[0] === 'loaded').length === 2, 'the page to load again');
  const second = await until(() => host.pageProcess(), 'a new page process');
  assert.notEqual(second, first);
  assert.equal(await host.run(`return [window.__before === undefined, document.querySelector('p').textContent].join(' ')`),
    'true صفحة الاختبار', 'a fresh page');
  assert.doesNotMatch(host.stderr, new RegExp(START_FAILURE));

  process.kill(second, 'SIGKILL');
  await until(() => host.stderr.includes(START_FAILURE), 'the start-failure message');
  // The app's other shown window: the message.
  const dialog = await until(() => {
    try {
      return x('xdotool', 'search', '--onlyvisible', '--pid', host.child.pid).split('\n').map(Number)
        .find((id) => id !== window);
    } catch { return 0; }
  }, 'the message window');
  assert.match(x('xprop', '-id', dialog, '_NET_WM_NAME'), /"فلمورا"/);
  assert.equal(host.lines.filter((l) => l[0] === 'loaded').length, 2, 'no third load');
  assert.equal(host.exit, null, 'the app waits for the student to read the message');

  close(dialog);
  assert.deepEqual(await host.exited, { code: 1, signal: null, at: host.exit.at });
});
