// The reader check and the detailed diagnosis, on our built chemistry book served by the test
// server: seven rows in their fixed order, the offline case that skips what it cannot reach, the
// report as support reads it; and the detailed diagnosis, whose public hosts are pointed at this
// server, reaching its verdict without ever running a script, style or worker from them.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ROOT, startPage } from './harness.mjs';
import { openOverBuiltBooks, serveBuiltBooks } from './reader-fixture.mjs';

const routes = {};
let h;
let page;
let ran = 0; // how many times a script served as a "public" one was executed: must stay 0

// Stand-ins for the public hosts: every file a diagnosis could want to run marks that it ran.
const RAN = 'window.__outsideRan = (window.__outsideRan || 0) + 1;';
// They answer after 30 ms, as a host across a network does: an answer under 15 ms counts as one
// made up inside the device.
const serveProbe = (path, type, body) => {
  routes[path] = (req, res) => setTimeout(() => {
    res.writeHead(200, { 'content-type': type, 'access-control-allow-origin': '*', 'cache-control': 'no-store' });
    res.end(req.method === 'HEAD' ? undefined : body);
  }, 30);
};

before(async () => {
  serveBuiltBooks(routes, ROOT);
  for (const p of ['/cdn-a/lib.js', '/cdn-b/lib.js', '/cdn-a/pdf.mjs', '/cdn-b/pdf.mjs', '/cdnjs/lodash.js', '/cdn-a/worker.mjs', '/cdn-b/worker.mjs']) {
    serveProbe(p, 'text/javascript', RAN);
  }
  serveProbe('/cdn-a/style.css', 'text/css', 'body { outline: 9px solid red }');
  serveProbe('/fonts.css', 'text/css', '@font-face { font-family: X; src: local(Arial) }');
  serveProbe('/control', 'text/html', '<p>ok</p>');
  routes['/pixel.png'] = (req, res) => {
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end(Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64'));
  };
  h = await startPage({
    routes,
    config: (base) => ({
      probes: {
        scripts: [`${base}/cdn-a/lib.js`, `${base}/cdn-b/lib.js`], engine: [`${base}/cdn-a/pdf.mjs`, `${base}/cdn-b/pdf.mjs`],
        workers: [`${base}/cdn-a/worker.mjs`, `${base}/cdn-b/worker.mjs`], styles: [`${base}/cdn-a/style.css`],
        font: `${base}/fonts.css`, library: `${base}/cdnjs/lodash.js`, control: `${base}/control`, image: `${base}/pixel.png`,
      },
    }),
  });
  page = await openOverBuiltBooks(h, '/index.html', { init: 'window.__outsideRan = 0;' });
});
after(async () => {
  ran = await page.evaluate(() => window.__outsideRan).catch(() => ran);
  await h?.close();
  assert.equal(ran, 0, 'no outside script ever ran in the page');
});

const rows = () => page.$$eval('[data-sheet="diag"] .nzd-row', (els) => els.map((e) => [e.dataset.row, e.dataset.ok, e.querySelector('.nzd-text').textContent]));
const checked = () => page.waitForFunction(() => {
  const els = [...document.querySelectorAll('[data-sheet="diag"] .nzd-row')];
  return els.length === 7 && els.every((e) => e.dataset.ok !== '');
}, null, { timeout: 120000 });

test('the reader check walks the real path to a drawn page, in seven rows in their fixed order', async () => {
  await page.evaluate(() => Velmora.Diagnostics.openDiag());
  await checked();
  const got = await rows();
  assert.deepEqual(got.map(([k, ok]) => [k, ok]), ['net', 'lib', 'file', 'open', 'render', 'store', 'dev'].map((k) => [k, 'true']));
  const text = Object.fromEntries(got.map(([k, , t]) => [k, t]));
  assert.match(text.lib, /^مضمّنة داخل الصفحة بلا CDN، الإصدار 5\.6\.205، المعالجة: /);
  assert.match(text.file, /^توقيع PDF سليم، [\d.]+ MB بقطع \d+، /);
  assert.match(text.open, /^\d+ صفحة، /);
  assert.match(text.render, /^صفحة 12 خلال \d+ ms$/);
  assert.equal(text.store, 'IndexedDB يعمل');
  const report = await page.inputValue('[data-sheet="diag"] [data-d="report"]');
  const lines = report.split('\n');
  assert.deepEqual(lines.slice(0, 2).concat(lines[3].split(':')[0]), ['Velmora reader self-test', lines[1], 'page']);
  assert.ok(!Number.isNaN(Date.parse(lines[1])), 'the time in ISO form');
  assert.deepEqual(lines.filter((l) => /^(OK {3}|FAIL |SKIP )/.test(l)).map((l) => l.slice(0, 5) + l.split(' | ')[0].slice(5)),
    ['OK   net', 'OK   lib', 'OK   file', 'OK   open', 'OK   render', 'OK   store', 'OK   dev']);
  assert.ok(lines.includes('--- log ---') && lines.some((l) => l.includes('check render: OK')), 'the log follows, with the rows');
});

test('offline with the test book not kept: net and file fail, open and render are skipped, store and dev still run', async () => {
  await page.evaluate(async () => { await Velmora.Offline.remove('chem-6sci-2025'); Velmora.Reader.trimDocs?.(0); });
  await page.evaluate(() => Velmora.Reader.releaseDoc?.('chem-6sci-2025'));
  await page.context().setOffline(true);
  try {
    await page.click('#diagAgain');
    await page.waitForFunction(() => document.querySelector('[data-sheet="diag"] .nzd-row[data-row="net"]')?.dataset.ok === 'false');
    await checked();
    assert.deepEqual((await rows()).map(([k, ok]) => [k, ok]),
      [['net', 'false'], ['lib', 'true'], ['file', 'false'], ['open', 'null'], ['render', 'null'], ['store', 'true'], ['dev', 'true']]);
    assert.equal((await rows())[3][2], 'لم يُفحص لأن خطوة سابقة فشلت');
  } finally {
    await page.context().setOffline(false);
  }
});

test('the detailed diagnosis reaches its verdict from fetches alone and names every layer', async () => {
  await page.evaluate(() => { Velmora.Diagnostics.openAdvanced(); });
  await page.waitForSelector('[data-sheet="advanced"]');
  await page.waitForFunction(() => document.querySelector('[data-sheet="advanced"] .nzd-status')?.textContent === 'اكتمل الفحص. انسخ التقرير وأرسله.',
    null, { timeout: 180000 });
  const report = await page.evaluate(() => Velmora.Diagnostics.advancedText());
  const stages = new Set(report.split('\n').map((l) => (l.match(/^\[([A-Z_]+)\]/) || [])[1]).filter(Boolean));
  for (const s of ['CONTEXT', 'SERVICE_WORKER', 'DOC_HEADERS', 'BOOK_HEADERS', 'CSP_META', 'CSP_PROBE', 'FETCH', 'SCRIPT_LOAD', 'STYLE_LOAD', 'FEATURE', 'LOCAL_PDFJS', 'BOOK', 'VERDICT']) {
    assert.ok(stages.has(s), `a ${s} record`);
  }
  assert.ok(!stages.has('DIAG_INTERNAL_ERROR'), report.split('\n').find((l) => l.startsWith('[DIAG_INTERNAL_ERROR]')));
  const scripts = report.split('\n').filter((l) => l.startsWith('[SCRIPT_LOAD]'));
  assert.equal(scripts.length, 5);
  for (const l of scripts) assert.match(l, /RUN=no \(outside code never runs in this page\) {2}REACHABLE=yes/);
  const v = await page.evaluate(() => Velmora.Diagnostics.verdict);
  assert.equal(v.root, 'APP_OK');
  assert.match(v.local, /^(LOCAL_OK_CDN_OK|A_LOCAL_OK_CDN_FAILS)$/);
  assert.equal(await page.evaluate(() => window.__outsideRan), 0);
  assert.equal(await page.$$eval('script[src*="/cdn-"], link[href*="/cdn-"]', (els) => els.length), 0, 'no outside script or style element');
});
