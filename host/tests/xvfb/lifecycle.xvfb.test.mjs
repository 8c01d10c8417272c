// What the page is told as the window loses and regains the focus and as it closes. Runs the
// test host, whose test page records each VelmoraLife word in its title.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TEST_HOST, close, decoy, exists, focus, focused, mapState, startHost, until, useDisplay } from './harness.mjs';

const suite = useDisplay();

async function start() {
  const host = startHost(TEST_HOST, suite.user);
  suite.hosts.push(host);
  const window = await host.window();
  await host.loaded();
  await until(() => focused() === window, 'the window to have the focus at start');
  return { host, window };
}

const life = (host) => host.run(`return window.__life`);

test('losing and regaining the focus gives exactly one pause, then one resume', async () => {
  const { host, window } = await start();
  const other = await decoy();
  try {
    // What minimising does to the focus: another window has it, perhaps several times over.
    focus(other.id);
    await until(() => host.titles().includes('life:pause'), 'pause');
    focus(window);
    focus(other.id);
    focus(window);
    await until(() => host.titles().includes('life:pause,resume,pause,resume'), 'the second resume');
    focus(window);
    assert.deepEqual(await life(host), ['pause', 'resume', 'pause', 'resume']);
    focus(other.id);
    focus(other.id);
    await until(async () => (await life(host)).length === 5, 'the third pause');
    assert.deepEqual(await life(host), ['pause', 'resume', 'pause', 'resume', 'pause']);
  } finally {
    other.stop();
  }
  close(window);
  close(window);
  await host.exited;
});

test('closing sends one pause, hides the window at once and ends the process after the delay', async () => {
  const { host, window } = await start();
  close(window);
  await until(() => mapState(window) === 'IsUnMapped', 'the window to hide');
  assert.equal(host.exit, null, 'the process outlives the hidden window, so the page can save');
  assert.deepEqual(await life(host), ['pause'], 'the page still runs while the window is hidden');
  assert.equal((await host.exited).code, 0);
  assert.deepEqual(host.titles().filter((t) => t.startsWith('life:')), ['life:pause']);
});

test('a close while the window is paused still pauses once more, and a second close ends at once', async () => {
  const { host, window } = await start();
  const other = await decoy();
  focus(other.id);
  await until(() => host.titles().includes('life:pause'), 'pause');
  other.stop();
  // The order of what happens, not how long it takes: that the second close ends at once (without
  // the delay) is the lifecycle's rule, tested with the host's core.
  const seen = ['paused'];
  host.exited.then(() => seen.push('exited'));
  close(window);
  await until(() => mapState(window) === 'IsUnMapped', 'the window to hide');
  seen.push('hidden');
  close(window);
  await until(() => !exists(window), 'the window to be destroyed');
  seen.push('destroyed');
  assert.equal((await host.exited).code, 0);
  assert.deepEqual(seen.slice(0, 2), ['paused', 'hidden'], 'the window hides before anything ends');
  assert.deepEqual(seen.slice(2).sort(), ['destroyed', 'exited'], 'then the window is destroyed and the process ends');
  // The second close sends nothing more (the first close's pause may not have been reported yet).
  assert.ok(host.titles().every((t) => t.split(',').length <= 2), host.titles().join(' | '));
});
