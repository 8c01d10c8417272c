/* global Velmora */
// Reader benchmark: scrolling a 100-page book at a steady speed for 10 s in Chromium, the reader
// against PDF.js's own viewer (pdfjs-dist's web/pdf_viewer components, used here only) scrolling the
// same file in the same run, in the same window size (single column: 900 × 740).
//
//   node bench/reader/scroll-bench.mjs [--seconds 10] [--speed 1500]
//
// Printed for both: frames over 16 ms (a frame is the time between two animation frames), pages
// rendered, peak canvas memory (the sum of every page canvas's width × height × 4 bytes, sampled each
// frame), and the reader's figures as ratios of the viewer's. Goals: no more long frames than the
// viewer, canvas memory bounded by the pages near the view.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { startPage, ROOT } from '../../tests/page/harness.mjs';
import { writePdf } from '../../tests/page/reader-fixture.mjs';

const { values } = parseArgs({
  options: { seconds: { type: 'string', default: '10' }, speed: { type: 'string', default: '1500' } },
});
const SECONDS = Math.max(1, Number(values.seconds) || 10);
const SPEED = Math.max(50, Number(values.speed) || 1500); // CSS pixels per second
const PAGES = 100;

/** A textbook-like PDF: every page a heading, two columns of text lines and a few shapes. */
function bookPdf(pages) {
  const objs = [];
  const kids = [];
  objs[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  objs[3] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>';
  objs[4] = '<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>';
  for (let k = 0; k < pages; k++) {
    const pageNo = 5 + k * 2, contentNo = pageNo + 1;
    kids.push(`${pageNo} 0 R`);
    let body = `0.2 0.3 0.6 rg 50 770 495 30 re f 1 g BT /F1 18 Tf 60 778 Td (Chapter ${1 + (k >> 3)} - page ${k + 1}) Tj ET 0 g\n`;
    for (let line = 0; line < 52; line++) {
      const y = 740 - line * 13;
      body += `BT /F2 10 Tf 55 ${y} Td (Line ${line + 1} of page ${k + 1}: the quick brown fox jumps over the lazy dog again.) Tj ET\n`;
    }
    for (let s = 0; s < 12; s++) body += `${(s * 37) % 100 / 100} 0.5 0.4 RG 2 w ${60 + s * 38} 60 m ${80 + s * 38} 120 l S\n`;
    objs[pageNo] = `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents ${contentNo} 0 R >>`;
    objs[contentNo] = `<< /Length ${body.length} >>\nstream\n${body}endstream`;
  }
  objs[2] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`;
  return writePdf(objs);
}

const pdf = bookPdf(PAGES);
const viewerJs = await readFile(join(ROOT, 'node_modules', 'pdfjs-dist', 'web', 'pdf_viewer.mjs'));
const viewerCss = await readFile(join(ROOT, 'node_modules', 'pdfjs-dist', 'web', 'pdf_viewer.css'));
const send = (type, body) => (req, res) => { res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' }); res.end(body); };

// The baseline page: PDF.js's viewer components around the same engine files the app carries.
const VIEWER_HTML = `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/bench/pdf_viewer.css">
<style>html,body{margin:0;height:100%}#box{position:absolute;inset:0;overflow:auto;background:#ebe8e3}</style></head>
<body><div id="box"><div id="viewer" class="pdfViewer"></div></div>
<script type="module">
  const lib = await import('/pdfjs/pdf.mjs');
  globalThis.pdfjsLib = lib;
  lib.GlobalWorkerOptions.workerSrc = '/pdfjs/pdf.worker.mjs';
  const V = await import('/bench/pdf_viewer.mjs');
  const eventBus = new V.EventBus();
  const linkService = new V.PDFLinkService({ eventBus });
  const viewer = new V.PDFViewer({ container: document.getElementById('box'), viewer: document.getElementById('viewer'), eventBus, linkService });
  linkService.setViewer(viewer);
  window.__rendered = 0;
  eventBus.on('pagerendered', () => { window.__rendered++; });
  const doc = await lib.getDocument({ url: '/b/book.pdf', isEvalSupported: false }).promise;
  const ready = new Promise((ok) => eventBus.on('pagesinit', ok));
  viewer.setDocument(doc);
  linkService.setDocument(doc);
  await ready;
  viewer.currentScaleValue = 'page-width';
  window.__ready = true;
</script></body></html>`;

const routes = {
  '/bench/viewer.html': send('text/html; charset=utf-8', VIEWER_HTML),
  '/bench/pdf_viewer.mjs': send('text/javascript; charset=utf-8', viewerJs),
  '/bench/pdf_viewer.css': send('text/css', viewerCss),
  '/b/book.pdf': send('application/pdf', pdf),
};

// Page side: scrolls `sel` at a steady speed and measures. `rendered()` counts the pages drawn.
const scrollRun = (scrollSel, canvasSel, rendered) => `(async () => {
  const s = document.querySelector(${JSON.stringify(scrollSel)});
  const frame = () => new Promise((ok) => requestAnimationFrame(ok));
  const r0 = ${rendered};
  let peak = 0, long = 0, frames = 0, last = await frame();
  const t0 = last;
  const end = t0 + ${SECONDS * 1000};
  while (true) {
    const t = await frame();
    frames++;
    if (t - last > 16.7 + 0.5) long++;
    last = t;
    s.scrollTop = ((t - t0) / 1000) * ${SPEED};
    let px = 0;
    for (const c of document.querySelectorAll(${JSON.stringify(canvasSel)})) px += c.width * c.height;
    peak = Math.max(peak, px * 4);
    if (t >= end || s.scrollTop + s.clientHeight >= s.scrollHeight) break;
  }
  return { frames, long, rendered: ${rendered} - r0, peakMB: peak / 1e6, scrolled: s.scrollTop };
})()`;

const h = await startPage({ routes });
try {
  const size = { width: 900, height: 740 };

  const base = await h.open('/bench/viewer.html');
  await base.setViewportSize(size);
  await base.waitForFunction(() => window.__ready === true, null, { timeout: 60000 });
  await base.waitForTimeout(1000);
  const viewer = await base.evaluate(scrollRun('#box', '#viewer canvas', 'window.__rendered'));
  await base.close();

  const app = await h.open('/index.html');
  await app.setViewportSize(size);
  await app.waitForFunction(() => Velmora.Offline.base !== '');
  await app.evaluate(async (url) => {
    await Velmora.KV.del('pos:bench-scroll');
    await Velmora.Reader.openReader({ id: 'bench-scroll', title: 'bench', textbook: true, url });
    await Velmora.Render.idle();
  }, `${h.url}/b/book.pdf`);
  await app.waitForTimeout(1000);
  const reader = await app.evaluate(scrollRun('#scroller', '#pages canvas', 'Velmora.Render.stats.renders'));

  const ratio = (a, b) => (b ? (a / b).toFixed(2) : a ? '∞' : '1.00');
  const row = (name, r) => `${name.padEnd(16)} ${String(r.frames).padStart(7)} ${String(r.long).padStart(10)} ${String(r.rendered).padStart(9)} ${r.peakMB.toFixed(1).padStart(12)} ${String(Math.round(r.scrolled)).padStart(10)}`;
  console.log(`Scrolling a ${PAGES}-page book at ${SPEED} px/s for ${SECONDS} s, ${size.width}×${size.height}, Chromium headless`);
  console.log(`${'run'.padEnd(16)} ${'frames'.padStart(7)} ${'over 16 ms'.padStart(10)} ${'rendered'.padStart(9)} ${'peak canvas MB'.padStart(12)} ${'scrolled'.padStart(10)}`);
  console.log(row('pdf.js viewer', viewer));
  console.log(row('reader', reader));
  const share = (r) => (r.frames ? r.long / r.frames : 0);
  console.log(`long frames' share: viewer ${(100 * share(viewer)).toFixed(0)}%, reader ${(100 * share(reader)).toFixed(0)}% (on a busy machine the frame counts differ between runs; the share compares better)`);
  console.log(`ratios reader/viewer: long frames ${ratio(reader.long, viewer.long)}, long frames' share ${ratio(share(reader), share(viewer))}, pages rendered ${ratio(reader.rendered, viewer.rendered)}, peak canvas memory ${ratio(reader.peakMB, viewer.peakMB)}`);
} finally {
  await h.close();
}
