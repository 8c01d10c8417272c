#!/usr/bin/env node
// Figures of the made books, read from their PDFs: words, how full a page of running text is,
// and which kinds of digits the text uses.
//   node tools/books/stats.mjs [<book id>...]     one row per book (all made books by default)
import fs from 'node:fs';
import { openPdf, pageLines } from './pdftext.mjs';
import { findBook, listBooks, pdfPathOf } from './source.mjs';

// The running header sits above this line and the page number below the other (page units);
// between them is the page's own text.
const BODY_TOP = 56;
const BODY_BOTTOM = 48; // from the page's bottom edge

/** Which kinds of digits a text holds: { latin, arabic } counts. */
export function digitKinds(text) {
  return { latin: (String(text).match(/[0-9]/g) || []).length, arabic: (String(text).match(/[\u0660-\u0669\u06f0-\u06f9]/g) || []).length };
}

/** Lines (or any texts) that hold the kind of digits the book uses less: [] when it uses one kind. */
export function mixedDigits(texts) {
  const all = digitKinds(texts.join(' '));
  if (!all.latin || !all.arabic) return [];
  const rare = all.latin < all.arabic ? /[0-9]/ : /[\u0660-\u0669\u06f0-\u06f9]/;
  return texts.filter((t) => rare.test(t));
}

const median = (xs) => {
  if (!xs.length) return 0;
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

/**
 * A page's body lines, one per printed baseline (table cells side by side count once):
 * [{ top, bottom, text }], top to bottom.
 */
function bodyRows(lines, height) {
  const rows = [];
  for (const l of lines) {
    if (l.box[3] <= BODY_TOP || l.box[1] >= height - BODY_BOTTOM) continue;
    const row = rows.find((r) => Math.abs(r.base - l.base) < 2);
    if (row) { row.text += ` ${l.text}`; row.bottom = Math.max(row.bottom, l.box[3]); } else rows.push({ base: l.base, top: l.box[1], bottom: l.box[3], text: l.text });
  }
  return rows.sort((a, b) => a.base - b.base);
}

/**
 * { pages, words, lines (median per full text page), full (how many such pages), digits, mixed }.
 * A full text page is one of the chapters whose text runs down to the foot of the page with no
 * room left for a figure anywhere (no gap of more than three lines).
 */
export async function bookStats(file) {
  const doc = await openPdf(file);
  try {
    const pages = [];
    for (let p = 1; p <= doc.numPages; p++) {
      const { height } = (await doc.getPage(p)).getViewport({ scale: 1 });
      const lines = await pageLines(doc, p);
      pages.push({ p, height, lines, rows: bodyRows(lines, height) });
    }
    const texts = pages.flatMap((pg) => pg.lines.map((l) => l.text));
    const words = texts.join(' ').split(/\s+/).filter((w) => /[\p{L}\p{N}]/u.test(w)).length;
    const pitches = pages.flatMap((pg) => pg.rows.slice(1).map((r, i) => r.base - pg.rows[i].base)).filter((d) => d > 0);
    const pitch = median(pitches);
    // Line to line inside a paragraph: the most common distance between baselines.
    const tally = new Map();
    for (const d of pitches) { const k = Math.round(d * 2) / 2; tally.set(k, (tally.get(k) || 0) + 1); }
    const leading = [...tally].sort((x, y) => y[1] - x[1])[0]?.[0] ?? 0;
    const foot = Math.max(...pages.map((pg) => pg.rows.at(-1)?.bottom ?? 0));
    const full = pages.filter((pg) => pg.rows.length > 3
      && pg.rows.at(-1).bottom >= foot - 2 * pitch
      && pg.rows.slice(1).every((r, i) => r.base - pg.rows[i].base <= 3 * pitch));
    return {
      pages: doc.numPages,
      words,
      leading,
      lines: median(full.map((pg) => pg.rows.length)),
      full: full.length,
      digits: digitKinds(texts.join(' ')),
      mixed: mixedDigits(texts),
    };
  } finally {
    await doc.destroy();
  }
}

async function main() {
  const args = process.argv.slice(2);
  const books = args.length ? args.map(findBook) : listBooks().filter((b) => !b.meta.example && fs.existsSync(pdfPathOf(b)));
  const rows = [['book', 'pages', 'words', 'lines/full page', 'full pages', 'leading (pt)', 'digits']];
  for (const b of books) {
    const s = await bookStats(pdfPathOf(b));
    const digits = s.mixed.length ? `mixed (${s.digits.latin} latin, ${s.digits.arabic} arabic)` : s.digits.arabic ? 'arabic' : 'latin';
    rows.push([b.meta.id, s.pages, s.words, s.lines, s.full, s.leading, digits].map(String));
  }
  const w = rows[0].map((_, j) => Math.max(...rows.map((r) => r[j].length)));
  const line = (r) => `| ${r.map((c, j) => c.padEnd(w[j])).join(' | ')} |`;
  console.log([line(rows[0]), `|${w.map((n) => '-'.repeat(n + 2)).join('|')}|`, ...rows.slice(1).map(line)].join('\n'));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  main().catch((e) => { console.error(e.message || e); process.exit(1); });
}
