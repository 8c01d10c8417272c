#!/usr/bin/env node
// Draws the content pack's block boxes (blue) and line boxes (red) over the page where chapter 1's
// first lesson starts, to see that the boxes lie on the printed words.
//   node tools/books/picture.mjs [page]   → build/books/pack-overlay-<page>.png
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { findBook, pdfPathOf, ROOT } from './source.mjs';
import { CHEM_ID } from './catalog.mjs';

const DPI = 110;
const pack = JSON.parse(fs.readFileSync(path.join(ROOT, 'app/data/seed-pack.json'), 'utf8'));
const page = Number(process.argv[2]) || pack.lessons.find((l) => l.n === 1).page;
const out = path.join(ROOT, 'build/books');
fs.mkdirSync(out, { recursive: true });
const base = path.join(out, `page-${page}`);
execFileSync('pdftoppm', ['-f', String(page), '-l', String(page), '-r', String(DPI), '-png', '-singlefile', pdfPathOf(findBook(CHEM_ID)), base]);
const png = fs.readFileSync(`${base}.png`).toString('base64');
const [w, h] = pack.book.page_size;
const s = DPI / 72;
const rect = ([l, t, r, b], color, width) => `<rect x="${l * s}" y="${t * s}" width="${(r - l) * s}" height="${(b - t) * s}" fill="none" stroke="${color}" stroke-width="${width}"/>`;
const shapes = pack.blocks.filter((b) => b.p === page).flatMap((b) => [rect(b.b, '#1565c0', 2), ...b.ln.map((ln) => rect(ln.slice(0, 4), '#d32f2f', 1))]);
const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${Math.round(w * s)}" height="${Math.round(h * s)}"><image href="data:image/png;base64,${png}" width="${Math.round(w * s)}" height="${Math.round(h * s)}"/>${shapes.join('')}</svg>`;
fs.writeFileSync(`${base}-overlay.svg`, svg);
// The overlay is composed by the browser the page tests use, so nothing else needs installing.
const { chromium } = await import(path.join(ROOT, 'node_modules/playwright-core/index.mjs'));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync'] });
try {
  const tab = await browser.newPage({ viewport: { width: Math.round(w * s), height: Math.round(h * s) } });
  await tab.setContent(`<body style="margin:0">${svg}</body>`);
  const file = path.join(out, `pack-overlay-${page}.png`);
  await tab.screenshot({ path: file });
  console.log(`${path.relative(process.cwd(), file)}: page ${page}, ${shapes.length} boxes`);
} finally {
  await browser.close();
}
