// The page test harness: serves a built page folder over loopback HTTP and drives it in Debian's
// Chromium through playwright-core. Every page test uses it:
//
//   const h = await startPage();            // serves build/app, opens a fresh browser context
//   const page = await h.open('/index.html?lang=ar', { kv: 'local', host: stubHost() });
//   ...
//   await h.close();
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { chromium } from 'playwright-core';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.json': 'application/json', '.ttf': 'font/ttf',
  '.txt': 'text/plain; charset=utf-8', '.pdf': 'application/pdf', '.bin': 'application/octet-stream',
  '.png': 'image/png', '.svg': 'image/svg+xml', '.css': 'text/css',
};

/**
 * Serves `dir` on 127.0.0.1 at a free port. `routes` maps a path to a handler (req, res) that wins
 * over the folder, so a test can play a server that fails on purpose.
 */
export async function serveFolder(dir, routes = {}, { transform } = {}) {
  const root = resolve(dir);
  let base = '';
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    const route = routes[url.pathname];
    if (route) return route(req, res);
    const file = normalize(join(root, decodeURIComponent(url.pathname)));
    if (!file.startsWith(root + sep)) { res.writeHead(404).end(); return; }
    try {
      const s = await stat(file);
      if (!s.isFile()) throw new Error('not a file');
      let body = await readFile(file);
      if (transform) body = await transform(url.pathname, body, base);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  base = `http://127.0.0.1:${port}`;
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    routes,
    close: () => new Promise((ok) => { server.closeAllConnections?.(); server.close(ok); }),
  };
}

/** Launches headless Chromium with the flags our closed network needs. */
export async function launchBrowser() {
  const profile = await mkdtemp(join(tmpdir(), 'velmora-chromium-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
    viewport: { width: 1200, height: 740 },
    locale: 'ar',
  });
  return {
    context: browser,
    close: async () => { await browser.close(); await rm(profile, { recursive: true, force: true }); },
  };
}

/**
 * Script run before the page's own: forces the store's backend.
 * `idb` leaves everything as it is; `local` hides IndexedDB; `memory` also makes localStorage throw.
 */
export function forceKvBackend(kind) {
  return `(() => {
    const kind = ${JSON.stringify(kind)};
    if (kind === 'local' || kind === 'memory') {
      Object.defineProperty(window, 'indexedDB', { value: undefined, configurable: true });
    }
    if (kind === 'memory') {
      const broken = () => { throw new DOMException('denied', 'SecurityError'); };
      Object.defineProperty(window, 'localStorage', { get: broken, configurable: true });
    }
  })();`;
}

/**
 * Script run before the page's own: a fault injector around IndexedDB and localStorage writes, as
 * SQLite tests its faults. `window.__faults.arm(prefix, n)` makes the write numbered `n` (from 0)
 * among the writes of keys beginning with `prefix` fail: an IndexedDB put or delete aborts its
 * transaction once the request is carried out (as a full disk does), a localStorage setItem or removeItem throws "QuotaExceededError". `seen` counts the
 * writes of the armed prefix; `disarm()` stops counting.
 */
export function storageFaults() {
  return `(() => {
    const f = window.__faults = {
      prefix: null, failAt: -1, seen: 0,
      arm(prefix, n) { f.prefix = prefix; f.failAt = n; f.seen = 0; },
      disarm() { f.prefix = null; },
    };
    const strike = (key) => {
      if (f.prefix === null || typeof key !== 'string') return false;
      if (!key.startsWith(f.prefix) && !key.startsWith('vl:' + f.prefix)) return false;
      return f.seen++ === f.failAt;
    };
    for (const name of ['put', 'delete']) {
      const real = IDBObjectStore.prototype[name];
      IDBObjectStore.prototype[name] = function (...args) {
        const key = name === 'put' ? args[1] : args[0];
        const req = real.apply(this, args);
        const tx = this.transaction;
        if (strike(key)) req.addEventListener('success', () => tx.abort());
        return req;
      };
    }
    for (const name of ['setItem', 'removeItem']) {
      const real = Storage.prototype[name];
      Storage.prototype[name] = function (...args) {
        if (strike(args[0])) throw new DOMException('the disk is full', 'QuotaExceededError');
        return real.apply(this, args);
      };
    }
  })();`;
}

/**
 * Script run before the page's own: a stand-in for the desktop host's command object. Calls are
 * recorded in `window.__hostCalls`; `answers` maps a command to what it returns.
 */
export function stubHost(answers = { open_external: true, set_fullscreen: null }) {
  return `(() => {
    const answers = ${JSON.stringify(answers)};
    window.__hostCalls = [];
    window.__velmoraHost = Object.freeze({
      invoke(cmd, args) {
        window.__hostCalls.push({ cmd, args });
        if (!(cmd in answers)) return Promise.reject(new Error('unknown command: ' + cmd));
        return Promise.resolve(answers[cmd]);
      },
    });
  })();`;
}

/**
 * Rewrites the build's facts in a served page: `config(base)` gives the fields to change, `base`
 * being the test server's address (so a test can make the page's site the server itself). The
 * Content-Security-Policy follows a changed `site`, as the build would make it.
 */
export function withConfig(config) {
  return (path, body, base) => {
    if (!path.endsWith('.html')) return body;
    const html = body.toString('utf8');
    const re = /(<script type="application\/json" id="seed-config">)([^<]*)(<\/script>)/;
    const m = html.match(re);
    if (!m) return body;
    const old = JSON.parse(m[2]);
    const next = { ...old, ...config(base) };
    let out = html.replace(re, (_, a, __, c) => a + JSON.stringify(next).replace(/</g, '\\u003c') + c);
    if (old.site && next.site !== old.site) {
      out = out.replace(/<meta http-equiv="Content-Security-Policy" content="[^"]*">/, (meta) => meta.split(old.site).join(next.site));
    }
    return Buffer.from(out);
  };
}

// Before the page's own script: hears every "missing module: ..." line of the diagnostic log.
const HEAR_MISSING = `(() => {
  const hook = () => {
    const log = window.Velmora && window.Velmora.Log;
    if (!log) return;
    const send = (l) => { if (String(l).includes('missing module: ')) window.__vlMissing(String(l)); };
    log.lines().forEach(send);
    log.onDiag((lines) => send(lines[lines.length - 1]));
  };
  document.addEventListener('DOMContentLoaded', hook, { once: true });
})();`;

/**
 * Serves a built page folder (default build/app) and opens pages of it in one browser context.
 * `routes` are extra server paths (see `serveFolder`); `config(base)` rewrites the build's facts
 * (see `withConfig`); without `accounts` the API is left out (accounts off), and the content channel always unless `config` gives it. `open(path, { kv, host, init })`: kv forces the store's backend, host
 * installs a host stub script, init is any further script to run first. Console errors and page
 * errors are collected on `page.errors`, uncaught page errors alone on `page.pageErrors`, and
 * "missing module" lines of the diagnostic log on `page.missing`.
 *
 * `close()` fails (throws) when any page opened here had an uncaught page error or called into a
 * missing module, so every test that uses the harness fails on them. A test that causes a page
 * error on purpose opens its page with `{ pageErrors: 'expected' }`.
 */
export async function startPage({ dir = join(ROOT, 'build', 'app'), routes, config, accounts = false } = {}) {
  // Pages that are not about accounts run without the web API, so no sign-in screen stands in
  // their way; `accounts` keeps the build's API (or the one `config` gives).
  // Likewise without the content channel, unless `config` gives one: a page test is not a sync.
  const facts = (base) => ({ content: '', ...(accounts ? {} : { api: '' }), ...(config ? config(base) : {}) });
  const server = await serveFolder(dir, routes, { transform: facts ? withConfig(facts) : undefined });
  const browser = await launchBrowser();
  const pages = [];
  return {
    server,
    url: server.url,
    context: browser.context,
    async open(path = '/index.html', { kv, host, init, waitFor = 'load', pageErrors } = {}) {
      const page = await browser.context.newPage();
      page.errors = [];
      page.pageErrors = [];
      page.missing = [];
      page.expectErrors = pageErrors === 'expected';
      page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
      page.on('pageerror', (e) => { page.errors.push(String(e)); page.pageErrors.push(String(e)); });
      await page.exposeFunction('__vlMissing', (line) => { page.missing.push(line); });
      await page.addInitScript(HEAR_MISSING);
      if (kv) await page.addInitScript(forceKvBackend(kv));
      if (host) await page.addInitScript(host);
      if (init) await page.addInitScript(init);
      await page.goto(server.url + path, { waitUntil: waitFor });
      pages.push(page);
      return page;
    },
    /** The faults every test fails on: uncaught page errors and calls into missing modules. */
    faults() {
      return pages.flatMap((p) => [...(p.expectErrors ? [] : p.pageErrors.map((e) => 'page error: ' + e)), ...p.missing]);
    },
    async close() {
      const faults = this.faults();
      await browser.close();
      await server.close();
      if (faults.length) throw new Error('the page had faults:\n' + faults.join('\n'));
    },
  };
}
