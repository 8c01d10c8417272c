// The look changes in the real page under the real host, on a machine without a GPU render node
// (the case where WebKitGTK 2.50 crashed the app at the first view transition): with interface
// motion on, dark mode and every colour are switched through the page's own look settings; the
// app lives and the window shows each new background. Then the same with view transitions, under
// the shared-memory renderer a user may choose. Runs the page host (the built page).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PAGE_HOST, mainColour, startHost, until, useDisplay } from './harness.mjs';

const suite = useDisplay();

async function start(env) {
  const host = startHost(PAGE_HOST, suite.user, [], env);
  suite.hosts.push(host);
  const window = await host.window();
  await host.loaded();
  await host.run(`await Velmora.KV.ready; return true`);
  // The first screen drawn in its light violet look (a loaded machine takes its time).
  const background = await host.run(`return Velmora.UI2.ACCENTS.violet.light[3]`);
  // Software OpenGL (the shared-memory renderer) compiles its shaders on a fresh profile first.
  await until(() => mainColour(window) === background, `the first screen on ${background}`, 120000);
  return { host, window };
}

// Switches the look through the page's own settings call, one change at a time, and waits for
// the window to show each look's background while the app lives.
async function switchLook(host, window, steps) {
  for (const [key, value] of steps) {
    try {
      const expected = await host.run(`const UI2 = Velmora.UI2;
        await UI2.setExp(${JSON.stringify(key)}, ${JSON.stringify(value)}, true);
        return UI2.ACCENTS[UI2.exp.accent][UI2.exp.dark ? 'dark' : 'light'][3]`);
      await until(() => host.exit === null && mainColour(window) === expected,
        `the window to show ${expected} after ${key} ${value}`, 30000);
    } catch (e) {
      throw host.exit ? new Error(`the app died at ${key} ${value}: ${JSON.stringify(host.exit)}`) : e;
    }
  }
  assert.equal(host.exit, null);
}

test('with motion on, dark mode and every colour show at once, and the app lives', async () => {
  // No render node here: the host's renderer is the one that crashed at a view transition, so the
  // page finds none and switches without the cross-fade.
  const { host, window } = await start();
  assert.deepEqual(await host.run(`return [Velmora.UI2.exp.motion, typeof document.startViewTransition,
    matchMedia('(prefers-reduced-motion: reduce)').matches]`), [true, 'undefined', false]);
  // Dark on, every colour in turn (violet last), dark off.
  const accents = await host.run(`return Object.keys(Velmora.UI2.ACCENTS)`);
  assert.equal(accents.length, 7);
  await switchLook(host, window, [['dark', true], ...[...accents.slice(1), accents[0]].map((a) => ['accent', a]),
    ['dark', false]]);
});

test('under a user\'s shared-memory renderer the look cross-fades with view transitions, and the app lives', async () => {
  const { host, window } = await start({ WEBKIT_DMABUF_RENDERER_FORCE_SHM: '1' });
  assert.deepEqual(await host.run(`return [Velmora.UI2.exp.motion, typeof document.startViewTransition]`),
    [true, 'function'], 'the view transitions this test is about run');
  await switchLook(host, window, [['dark', true], ['accent', 'teal'], ['dark', false], ['accent', 'violet']]);
});
