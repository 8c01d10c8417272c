/* global Velmora */
// Small textbooks for the reader's tests: a hand-written multi-page PDF, cut into pieces with a
// piece manifest, and a pieces server whose every piece can be made to fail on purpose.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const sha = (b) => createHash('sha256').update(b).digest('hex');

/**
 * A PDF of `pages` pages (300 × 400 points, or `size(k)` for the page of index k), each a coloured
 * block with its number, its content stream padded with comment lines to about `pad` bytes so the
 * pages lie in different pieces.
 */
export function makePdf(pages = 6, pad = 40000, { size = () => [300, 400] } = {}) {
  const objs = [];
  const kids = [];
  objs[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  objs[3] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>';
  for (let k = 0; k < pages; k++) {
    const pageNo = 4 + k * 2, contentNo = pageNo + 1;
    kids.push(`${pageNo} 0 R`);
    const r = ((k * 53) % 100) / 100, g = ((k * 29 + 40) % 100) / 100;
    let body = `${r} ${g} 0.6 rg 30 60 240 280 re f 0 g BT /F1 48 Tf 60 180 Td (Page ${k + 1}) Tj ET\n`;
    const line = `% padding for page ${k + 1} ${'x'.repeat(60)}\n`;
    while (body.length < pad) body += line;
    objs[pageNo] = `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${size(k).join(' ')}] /Resources << /Font << /F1 3 0 R >> >> /Contents ${contentNo} 0 R >>`;
    objs[contentNo] = `<< /Length ${body.length} >>\nstream\n${body}endstream`;
  }
  objs[2] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`;
  return writePdf(objs);
}

/** The file of a PDF whose objects are `objs[1..]` (1 the catalog), with its cross-reference table. */
export function writePdf(objs) {
  let out = '%PDF-1.4\n%\u00e2\u00e3\u00cf\u00d3\n';
  const offsets = [];
  for (let i = 1; i < objs.length; i++) {
    offsets[i] = Buffer.byteLength(out, 'latin1');
    out += `${i} 0 obj\n${objs[i]}\nendobj\n`;
  }
  const xref = Buffer.byteLength(out, 'latin1');
  out += `xref\n0 ${objs.length}\n0000000000 65535 f \n`;
  for (let i = 1; i < objs.length; i++) out += `${String(offsets[i]).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objs.length} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

/**
 * Cuts `pdf` into pieces of `chunk` bytes and writes its manifest entry. The hash prefixes cycle
 * through lengths 16..64 so every accepted length is exercised.
 */
export function cut(pdf, chunk = 65536, { v, lens = [16, 64, 23, 32, 40, 57] } = {}) {
  const pieces = [];
  for (let at = 0; at < pdf.length; at += chunk) pieces.push(pdf.subarray(at, at + chunk));
  const f = sha(pdf);
  const entry = {
    v: v || f.slice(20, 36), size: pdf.length, chunk, n: pieces.length,
    h: pieces.map((p, i) => sha(p).slice(0, lens[i % lens.length])), f: f.slice(0, 32),
  };
  return { entry, pieces };
}

/**
 * Serves the pieces of a book under /books/<id>/<v>/<i>.bin through the harness's routes.
 * `faults.set(i, fn)` makes piece i answer with fn(req, res, body, count) instead; `delivered`
 * counts whole bodies sent per piece, `asked` every request.
 */
export function servePieces(routes, id, { entry, pieces }) {
  const ctl = { delivered: new Array(pieces.length).fill(0), asked: new Array(pieces.length).fill(0), faults: new Map(), held: [] };
  pieces.forEach((body, i) => {
    routes[`/books/${id}/${entry.v}/${i}.bin`] = (req, res) => {
      const count = ++ctl.asked[i];
      const fault = ctl.faults.get(i);
      if (fault && fault(req, res, body, count) !== false) return;
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length, 'cache-control': 'no-store' });
      res.end(body);
      ctl.delivered[i]++;
    };
  });
  return ctl;
}

/** Fault makers: each answers one way and lets the normal answer through when it returns false. */
export const FAULTS = {
  status: (code, times = Infinity) => (req, res, body, count) => {
    if (count > times) return false;
    res.writeHead(code).end();
  },
  /** The connection drops half-way through the body. */
  truncated: (times = Infinity) => (req, res, body, count) => {
    if (count > times) return false;
    res.writeHead(200, { 'content-length': body.length });
    res.write(body.subarray(0, body.length >> 1), () => res.destroy());
  },
  short: () => (req, res, body) => {
    res.writeHead(200, { 'content-length': body.length - 10 });
    res.end(body.subarray(0, body.length - 10));
  },
  wrongByte: () => (req, res, body) => {
    const bad = Buffer.from(body);
    bad[bad.length >> 1] ^= 0x5a;
    res.writeHead(200, { 'content-length': bad.length });
    res.end(bad);
  },
  /** Holds the answer; `ctl.held` gets the response so the test can drop or release it. */
  hold: (ctl) => (req, res, body) => { ctl.held.push({ req, res, body }); },
};

/** Serves `pdf` whole at `path` through the harness's routes. */
export function servePdf(routes, path, pdf) {
  routes[path] = (req, res) => {
    res.writeHead(200, { 'content-type': 'application/pdf', 'content-length': pdf.length, 'cache-control': 'no-store' });
    res.end(req.method === 'HEAD' ? undefined : pdf);
  };
}

/**
 * Page side: opens `book` in the reader (at `target` when given), waits until the pages near the
 * view are drawn, and tells where the reader stands.
 */
export const openBook = (page, book, target) => page.evaluate(async ([b, t]) => {
  await Velmora.Reader.openReader(b, t);
  await Velmora.Render.idle();
  const st = Velmora.Reader.st;
  const card = document.querySelector('#load');
  return {
    cur: st.cur, pages: st.pages.length, spread: st.spread, zoom: st.zoom,
    code: card.hidden ? '' : card.dataset.code || '',
    drawn: [...document.querySelectorAll('#pages > .page.ready')].map((e) => Number(e.dataset.n)),
  };
}, [book, target]);

/**
 * Serves our built textbooks' pieces (build/books) under /books/... through the harness's routes;
 * `useBuiltBooks(page, base)` then points the page's offline store at the test server.
 */
export function serveBuiltBooks(routes, root) {
  const dir = join(root, 'build', 'books', 'books');
  for (const id of readdirSync(dir)) {
    for (const v of readdirSync(join(dir, id))) {
      for (const f of readdirSync(join(dir, id, v))) {
        const body = readFileSync(join(dir, id, v, f));
        routes[`/books/${id}/${v}/${f}`] = (req, res) => {
          res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length, 'cache-control': 'no-store' });
          res.end(body);
        };
      }
    }
  }
}

export async function useBuiltBooks(page, base) {
  await page.waitForFunction(() => Velmora.Offline.base !== '' && Velmora.Library.book('chem3m'));
  await page.evaluate((base) => Velmora.Offline.init(JSON.parse(document.getElementById('seed-pieces').textContent), base), base);
}

/** Opens the page at `path` over our built books and waits for the shell to show a screen. */
export async function openOverBuiltBooks(h, path = '/index.html', options) {
  const page = await h.open(path, options);
  await useBuiltBooks(page, h.url);
  await page.waitForFunction(() => !!Velmora.UI2.current);
  return page;
}
