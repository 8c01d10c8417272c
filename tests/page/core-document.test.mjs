/* global Velmora */
// The page document as the host serves it: its order, its security policy, and a clean start.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from './harness.mjs';

let h;
let page;
before(async () => {
  h = await startPage();
  page = await h.open('/index.html');
});
after(async () => { await h?.close(); });

test('the head holds its pieces in order, the theme script first', async () => {
  const head = await page.evaluate(() => [...document.head.children]
    .filter((e) => e.id || e.httpEquiv || e.tagName === 'TITLE' || e.name === 'viewport')
    .map((e) => e.id || e.httpEquiv || e.name || e.tagName.toLowerCase()));
  assert.deepEqual(head, ['theme-boot', 'viewport', 'title', 'readerCss', 'Content-Security-Policy', 'fontsLocal', 'desktopBridge', 'd2Boot', 'd2Css']);
  assert.equal(await page.evaluate(() => document.head.firstElementChild.id), 'theme-boot');
});

test('the body carries the data blocks, the language loader, the main script and then the templates', async () => {
  const ids = await page.evaluate(() => [...document.body.querySelectorAll(':scope > script')]
    .map((s) => (s.type === 'text/x-tpl' ? 'tpl' : s.id || 'main')));
  const blocks = ['pdfjs-files', 'seed-pack', 'seed-booklets', 'seed-bank', 'seed-banks', 'i18n-load',
    'seed-catalog', 'seed-books', 'seed-grades', 'seed-premium', 'seed-removed', 'seed-pieces', 'seed-config', 'main'];
  assert.deepEqual(ids.slice(0, blocks.length), blocks);
  assert.ok(ids.slice(blocks.length).every((x) => x === 'tpl'), 'only templates after the main script');
});

test('the security policy allows nothing beyond the page and the project site', async () => {
  const { policy, site } = await page.evaluate(() => ({
    policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
    site: JSON.parse(document.getElementById('seed-config').textContent).site,
  }));
  const got = Object.fromEntries(policy.split(';').map((d) => d.trim().split(/\s+/)).map(([k, ...v]) => [k, v]));
  assert.deepEqual(got, {
    'default-src': ["'self'"],
    'script-src': ["'self'", "'unsafe-inline'"],
    'style-src': ["'self'", "'unsafe-inline'"],
    'img-src': ["'self'", 'data:', 'blob:', site],
    'font-src': ["'self'", 'data:'],
    'connect-src': ["'self'", site, 'ipc:', 'https://ipc.localhost', 'http://ipc.localhost', 'data:', 'blob:'],
    'worker-src': ["'self'", 'blob:'],
    'media-src': ["'self'", 'blob:', 'data:'],
    'frame-src': ["'none'"], 'object-src': ["'none'"], 'base-uri': ["'none'"], 'form-action': ["'none'"],
  });
});

test('start-up: the store is IndexedDB, the log tells the device, a blocked load is logged', async () => {
  const r = await page.evaluate(async () => {
    await Velmora.KV.ready;
    const refused = new Promise((ok) => document.addEventListener('securitypolicyviolation', ok, { once: true }));
    const img = new Image();
    img.src = 'https://blocked.example/x.png';
    await refused;
    await new Promise((ok) => setTimeout(ok)); // every listener of the event has run
    // The start line is written once start-up has run: on a busy machine that can come after this.
    for (let i = 0; i < 200 && !Velmora.Log.lines().some((l) => l.includes('app start: ')); i++) await new Promise((ok) => setTimeout(ok, 50));
    return { mode: Velmora.KV.mode(), log: Velmora.Log.lines(), csp: Velmora.Log.cspViolations() };
  });
  assert.equal(r.mode, 'idb');
  assert.ok(r.log.some((l) => /^\+\d+\.\d\ds {2}app start: /.test(l)), 'app start line');
  assert.ok(r.log.some((l) => l.endsWith('CSP blocked https://blocked.example/x.png [img-src]')), 'CSP line');
  assert.equal(r.csp.at(-1).directive, 'img-src');
  assert.deepEqual(page.errors.filter((e) => !e.includes('Content Security Policy')), []);
});

test('with no stored look and a dark system, the first paint is dark', async () => {
  const dark = await h.context.newPage();
  await dark.emulateMedia({ colorScheme: 'dark' });
  await dark.goto(h.url + '/index.html');
  assert.equal(await dark.evaluate(() => document.documentElement.dataset.theme), 'dark');
  await dark.close();
});
