/* global Velmora */
// Reader benchmark: time to the first page drawn, and whole-book download throughput.
//
//   node bench/reader/open-bench.mjs [--runs 5] [--download]
//
// First page: the same PDF.js calls (open, page 1, draw at scale 1.5) fed three ways, each in a
// fresh tab with the engine already loaded: from pieces over loopback with nothing kept, from pieces
// kept on the device, and from a plain address (the baseline). Goals: kept ≤ 1.0×, nothing kept ≤
// 1.2× the baseline. Download: Offline.download (hash checks, IndexedDB writes) against fetching the
// same pieces six at a time without either. Goals: ≥ 0.9× on a book of 8 MiB or more, ≥ 0.7× on a
// smaller one.
// The chemistry book is used when its pieces are built (build/books), plus a larger made-up book.
// `--download` measures only the download.
import { readFile, readdir } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { startPage, ROOT } from '../../tests/page/harness.mjs';
import { makePdf, cut, servePieces } from '../../tests/page/reader-fixture.mjs';

const { values } = parseArgs({
  options: { runs: { type: 'string', default: '5' }, download: { type: 'boolean', default: false } },
});
const RUNS = Math.max(1, Number(values.runs) || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

async function chemistry() {
  const id = 'chem-6sci-2025';
  const seed = JSON.parse(await readFile(join(ROOT, 'app', 'data', 'seed-pieces.json'), 'utf8'))[id];
  const dir = seed && join(ROOT, 'build', 'books', 'books', id, seed.v);
  if (!seed || !existsSync(dir)) return null;
  const names = (await readdir(dir)).filter((n) => n.endsWith('.bin')).sort((a, b) => parseInt(a) - parseInt(b));
  const pieces = await Promise.all(names.map((n) => readFile(join(dir, n))));
  return { id, entry: seed, pieces, pdf: Buffer.concat(pieces) };
}

function madeUp() {
  const pdf = makePdf(32, 262000); // about 8 MiB: 32 pieces of 256 KiB
  return { id: 'bench-big', pdf, ...cut(pdf, 262144, { v: 'be0c4be0c4be0c4b' }) };
}

const routes = {};
const h = await startPage({ routes });
const books = [await chemistry(), madeUp()].filter(Boolean);
for (const b of books) {
  servePieces(routes, b.id, b);
  routes[`/plain/${b.id}.pdf`] = (req, res) => {
    const m = /bytes=(\d+)-(\d+)/.exec(req.headers.range || '');
    const [from, to] = m ? [Number(m[1]), Math.min(Number(m[2]), b.pdf.length - 1)] : [0, b.pdf.length - 1];
    res.writeHead(m ? 206 : 200, {
      'content-type': 'application/pdf', 'accept-ranges': 'bytes', 'content-length': to - from + 1,
      ...(m ? { 'content-range': `bytes ${from}-${to}/${b.pdf.length}` } : {}),
    });
    res.end(b.pdf.subarray(from, to + 1));
  };
}
const seed = Object.fromEntries(books.map((b) => [b.id, b.entry]));

async function freshTab() {
  const page = await h.open('/index.html');
  await page.waitForFunction(() => Velmora.Offline.base !== '');
  await page.evaluate(async ({ seed, base }) => {
    Velmora.Offline.init(seed, base);
    await Velmora.Engine.ensureLib();
    // The page's own start-up (its first screen, the work it leaves for idle time) ends before
    // anything is timed: measured on a page still starting, medians swung by a fifth between runs.
    await new Promise((ok) => setTimeout(ok, 1000));
  }, { seed, base: h.url });
  return page;
}

/** Milliseconds from asking the engine to page 1 drawn, the document fed from `source`. */
const firstPage = (page, id, source) => page.evaluate(async ([id, source, url]) => {
  const lib = await Velmora.Engine.ensureLib();
  const t0 = performance.now();
  const params = source === 'plain'
    ? { url, disableAutoFetch: true, disableStream: true, rangeChunkSize: 262144, isEvalSupported: false }
    : await Velmora.Offline.docParams(id, null, () => {});
  const task = lib.getDocument(params);
  const doc = await task.promise;
  const p = await doc.getPage(1);
  const viewport = p.getViewport({ scale: 1.5 });
  const canvas = document.createElement('canvas');
  canvas.width = viewport.width;
  canvas.height = viewport.height;
  await p.render({ canvas, canvasContext: canvas.getContext('2d'), viewport }).promise;
  const ms = performance.now() - t0;
  await task.destroy();
  return ms;
}, [id, source, `${h.url}/plain/${id}.pdf`]);

console.log(`reader benchmark, median of ${RUNS} runs`);
for (const b of books) {
  console.log(`\n${b.id}: ${(b.pdf.length / 1048576).toFixed(2)} MiB, ${b.entry.n} pieces of ${b.entry.chunk / 1024} KiB`);
  const t = { plain: [], net: [], kept: [] };
  for (let r = 0; r < (values.download ? 0 : RUNS); r++) {
    let page = await freshTab();
    await page.evaluate((id) => Velmora.Offline.remove(id), b.id);
    t.plain.push(await firstPage(page, b.id, 'plain'));
    await page.close();
    page = await freshTab();
    t.net.push(await firstPage(page, b.id, 'pieces'));
    await page.evaluate((id) => Velmora.Offline.download(id), b.id);
    await page.close();
    page = await freshTab();
    t.kept.push(await firstPage(page, b.id, 'pieces'));
    await page.close();
  }
  const base = median(t.plain);
  if (!values.download) {
    console.log(`  first page, plain address (baseline): ${base.toFixed(1)} ms`);
    console.log(`  first page, pieces, nothing kept:     ${median(t.net).toFixed(1)} ms  ${(median(t.net) / base).toFixed(2)}x  (goal <= 1.2x)`);
    console.log(`  first page, pieces kept on device:    ${median(t.kept).toFixed(1)} ms  ${(median(t.kept) / base).toFixed(2)}x  (goal <= 1.0x)`);
  }

  const dl = { store: [], raw: [] };
  for (let r = 0; r < RUNS; r++) {
    const page = await freshTab();
    await page.evaluate((id) => Velmora.Offline.remove(id), b.id);
    dl.raw.push(await page.evaluate(async ({ base, id, v, n }) => {
      const t0 = performance.now();
      let next = 0;
      const worker = async () => {
        while (next < n) {
          const i = next++;
          await (await fetch(`${base}/books/${id}/${v}/${i}.bin`, { cache: 'no-store' })).arrayBuffer();
        }
      };
      await Promise.all(Array.from({ length: Math.min(6, n) }, worker));
      return performance.now() - t0;
    }, { base: h.url, id: b.id, v: b.entry.v, n: b.entry.n }));
    dl.store.push(await page.evaluate(async (id) => {
      const t0 = performance.now();
      await Velmora.Offline.download(id);
      return performance.now() - t0;
    }, b.id));
    await page.close();
  }
  const goal = b.pdf.length >= 8 * 1048576 ? 0.9 : 0.7;
  const mbs = (ms) => (b.pdf.length / 1048576 / (ms / 1000)).toFixed(1);
  const raw = median(dl.raw), store = median(dl.store);
  console.log(`  download, plain fetches:              ${raw.toFixed(1)} ms  ${mbs(raw)} MiB/s`);
  console.log(`  download, checked and kept:           ${store.toFixed(1)} ms  ${mbs(store)} MiB/s  ${(raw / store).toFixed(2)}x  (goal >= ${goal}x)`);
}
await h.close();
