// What the page sees of the host: the built-in origin, the command object and its commands, the
// navigation hook and storage that outlives the process. Runs the test host (test page).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { TEST_HOST, close, colours, fullscreenManager, makeUser, startHost, startXvfb, until, x } from './harness.mjs';

let xvfb;
let user;
let host;
before(async () => {
  xvfb = await startXvfb();
  x.display = xvfb.display;
  user = makeUser(xvfb.display);
  host = startHost(TEST_HOST, user);
  await host.loaded();
});
after(() => {
  host?.kill();
  user?.remove();
  xvfb?.stop();
});

const invoke = (cmd, args) => host.run(
  `return await window.__velmoraHost.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);

test('the page comes from the built-in origin as a secure context', async () => {
  assert.deepEqual(await host.run(`return [location.href, location.origin, isSecureContext]`),
    ['velmora://app/index.html', 'velmora://app', true]);
  assert.equal(await host.run(`return document.querySelector('p').textContent`), 'صفحة الاختبار');
  assert.deepEqual(await host.run(`const r = await fetch('/sub/data.txt');
    return [r.status, r.headers.get('content-type'), await r.text()]`),
  [200, 'text/plain; charset=utf-8', 'نص عربي من ملف مدمج\n']);
  assert.equal(await host.run(`return (await fetch('/missing.js')).status`), 404);
});

test('the page paints into the window', async () => {
  // The window's own background is one colour; the page's text adds the rest.
  const window = await host.window();
  await until(() => colours(window) > 8, 'the page to show in the window');
});

test('the command object is one frozen invoke function', async () => {
  assert.deepEqual(await host.run(`const h = window.__velmoraHost;
    return [Object.keys(h), typeof h.invoke, Object.isFrozen(h), delete window.__velmoraHost]`),
  [['invoke'], 'function', true, false]);
  await assert.rejects(invoke('format_disk', {}), /unknown command: format_disk/);
  await assert.rejects(invoke('open_external', { url: 42 }), /string url/);
});

test('open_external reaches the default handler only with an accepted address', async () => {
  assert.equal(await invoke('open_external', { url: 'HTTPS://example.com/caps' }), false);
  assert.equal(await invoke('open_external', { url: 'https://example.com/a b' }), false);
  assert.equal(await invoke('open_external', { url: 'https://example.com/good?q=1' }), true);
  assert.equal(await invoke('open_external', { url: 'mailto:help@example.iq' }), true);
  await until(() => user.opened().length >= 2, 'the fake browser');
  assert.deepEqual(user.opened().sort(), ['https://example.com/good?q=1', 'mailto:help@example.iq']);
});

test('a link to another site opens outside and the page stays', async () => {
  await host.run(`location.href = 'https://example.com/from-link'; return true`);
  await until(() => user.opened().includes('https://example.com/from-link'), 'the link to open outside');
  assert.equal(await host.run(`return [location.href, typeof window.VelmoraLife].join(' ')`),
    'velmora://app/index.html function');
});

test('set_fullscreen asks for a change only when the state differs', async () => {
  const manager = await fullscreenManager();
  try {
    const width = () => host.run(`return innerWidth`);
    const windowed = await width();
    const requests = () => manager.requests.map((r) => r.split(' ').slice(1).join(' '));

    assert.equal(await invoke('set_fullscreen', { on: false }), null);
    await invoke('set_fullscreen', { on: true });
    await until(async () => (await width()) === 1600, 'full screen');
    await invoke('set_fullscreen', { on: true });
    await invoke('set_fullscreen', { on: false });
    await until(async () => (await width()) === windowed, 'the window again');
    await invoke('set_fullscreen', { on: false });
    // The request after the last one above answers only once the earlier ones were handled.
    await invoke('set_fullscreen', { on: true });
    await until(() => manager.requests.length === 3, 'the last request');
    assert.deepEqual(requests(), ['add _NET_WM_STATE_FULLSCREEN', 'remove _NET_WM_STATE_FULLSCREEN',
      'add _NET_WM_STATE_FULLSCREEN']);
  } finally {
    manager.stop();
  }
});

test('a value written to IndexedDB survives a restart', async () => {
  assert.equal(await host.run(`return await window.__store.put('k', {note: 'ملاحظة', n: 7})`), true);
  const window = await host.window();
  close(window);
  assert.equal((await host.exited).code, 0);

  host = startHost(TEST_HOST, user);
  await host.loaded();
  assert.deepEqual(await host.run(`return await window.__store.get('k')`), { note: 'ملاحظة', n: 7 });
});
