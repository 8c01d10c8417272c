// Reads a PDF's text layer the way the reader's PDF engine does (PDF.js getTextContent) and
// rebuilds printed lines in logical order, with their boxes in page units (points, origin at the
// page's top-left, y downwards).
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { ROOT } from './source.mjs';

const require = createRequire(import.meta.url);
let pdfjsPromise = null;
export function pdfjs() {
  pdfjsPromise ??= import(path.join(ROOT, 'node_modules/pdfjs-dist/legacy/build/pdf.mjs'));
  return pdfjsPromise;
}
void require;

export async function openPdf(file) {
  const lib = await pdfjs();
  const data = new Uint8Array(fs.readFileSync(file));
  return lib.getDocument({ data, verbosity: 0, isEvalSupported: false }).promise;
}

// Control characters appear where a font's contextual glyph has no text of its own.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
const RTL_CHAR = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff]/;

/** Glyph box of an item: the font's em above the baseline is generous for Arabic's tall letters. */
function itemOf(it, pageH) {
  const [a, b, , , e, f] = it.transform;
  const size = Math.hypot(a, b);
  const str = it.str.replace(CONTROL, '');
  return {
    str, size, rtl: RTL_CHAR.test(str), x0: e, x1: e + it.width,
    base: pageH - f, top: pageH - f - size * 1.05, bottom: pageH - f + size * 0.45,
  };
}

/** The page's lines, top to bottom: { text, box: [l, t, r, b], size, rtl, items }. */
export async function pageLines(doc, n) {
  const page = await doc.getPage(n);
  const { height } = page.getViewport({ scale: 1 });
  const tc = await page.getTextContent();
  const items = tc.items.filter((it) => it.str !== undefined).map((it) => itemOf(it, height))
    // A zero-width item can still hold letters (a lam-alef drawn apart); a lone mark drawn on its
    // own carries no position worth keeping.
    .filter((it) => it.str.trim() && (it.x1 - it.x0 > 0.01 || /\p{L}/u.test(it.str)));
  // Largest letters first, so each line's baseline is set by its body text, not by sub/superscripts.
  const order = [...items].sort((p, q) => q.size - p.size || p.base - q.base);
  const lines = [];
  for (const it of order) {
    const line = lines.find((l) => Math.abs(l.base - it.base) < l.size * 0.45
      || (it.size < l.size * 0.8 && it.base > l.base - l.size * 0.75 && it.base < l.base + l.size * 0.5));
    if (line) line.items.push(it); else lines.push({ base: it.base, size: it.size, items: [it] });
  }
  for (const l of lines) splitColumns(l, lines);
  for (const l of lines) l.items = splitAround(l.items);
  // Top to bottom; lines side by side (table cells) right to left, or left to right when both read so.
  return lines.map(finish).sort((p, q) => (Math.abs(p.box[1] - q.box[1]) > 2 ? p.box[1] - q.box[1]
    : !p.rtl && !q.rtl ? p.box[0] - q.box[0] : q.box[2] - p.box[2]));
}

// Items on one baseline but far apart (table cells, an index row) are separate lines.
function splitColumns(line, all) {
  const xs = [...line.items].sort((p, q) => p.x0 - q.x0);
  const groups = [[xs[0]]];
  for (let i = 1; i < xs.length; i++) {
    const prevEnd = Math.max(...groups.at(-1).map((it) => it.x1));
    if (xs[i].x0 - prevEnd > line.size * 2.2) groups.push([xs[i]]); else groups.at(-1).push(xs[i]);
  }
  if (groups.length === 1) return;
  line.items = groups[0];
  for (const g of groups.slice(1)) all.push({ base: line.base, size: line.size, items: g });
}

// A glyph missing from the Arabic face (a hyphen, a colon) is drawn from another font; PDF.js then
// reports the glyphs on either side as one item with a space where the other glyph sits ("1 1"
// around "-"). Such an item is cut at its spaces, one piece on each side of the inner items.
function splitAround(items) {
  const out = [];
  for (const it of items) {
    const inner = items.filter((o) => o !== it && o.x0 >= it.x0 - 0.5 && o.x1 <= it.x1 + 0.5 && o.x1 - o.x0 < it.x1 - it.x0)
      .sort((p, q) => p.x0 - q.x0);
    const parts = it.str.trim().split(/\s+/);
    if (!inner.length || parts.length !== inner.length + 1 || it.rtl) { out.push(it); continue; }
    let x = it.x0;
    parts.forEach((str, i) => {
      const end = i < inner.length ? inner[i].x0 : it.x1;
      out.push({ ...it, str, x0: x, x1: end });
      if (i < inner.length) x = inner[i].x1;
    });
  }
  return out;
}

const LATIN = /[A-Za-z\u00c0-\u024f\u0370-\u03ff]/;
const DIGITS = /^[0-9\u0660-\u0669.,٫]+$/;
const kindOf = (it) => (it.rtl ? 'r' : LATIN.test(it.str) ? 'l' : DIGITS.test(it.str) ? 'd' : 'n');

/**
 * Visual to logical order, following the bidirectional rules at the level of PDF.js's items. In a
 * right-to-left line the items run from right to left, except that Latin stretches keep their own
 * left-to-right order. A number after Arabic text is an Arabic number: it reads left to right
 * inside itself, but a separator such as "-" between two of them splits them ("1-2" shows as
 * "2-1" on the page). A number next to Latin joins the Latin stretch ("21.0 °C"). Punctuation
 * goes with the direction around it, and a line with no Arabic letter whose left end is a full
 * stop or a colon is the end of a right-to-left sentence.
 */
function finish(line) {
  const byX = [...line.items].sort((p, q) => p.x0 - q.x0);
  const rtl = line.items.some((it) => it.rtl) || (line.items.length > 1 && /^[.:،؛]$/.test(byX[0].str.trim()));
  let seq;
  if (!rtl) seq = byX;
  else {
    seq = [];
    const desc = [...byX].reverse();
    const kinds = desc.map(kindOf);
    // A number takes the direction of the strong letters before it (to its right on the page).
    // With no letter before it on the line (a heading's "1-11") it stays a left-to-right number.
    const resolved = kinds.map((k, i) => {
      if (k !== 'd') return k;
      const before = desc.slice(0, i).reverse().find((x, j) => kinds[i - 1 - j] === 'r' || kinds[i - 1 - j] === 'l');
      return !before || kindOf(before) === 'l' ? 'l' : 'a';
    });
    const dirs = resolved.map((k, i) => {
      if (k !== 'n') return k;
      const before = resolved.slice(0, i).reverse().find((x) => x !== 'n') || 'r';
      const after = resolved.slice(i + 1).find((x) => x !== 'n') || 'r';
      return before === 'l' && after === 'l' ? 'l' : 'r';
    });
    for (let i = 0; i < desc.length;) {
      if (dirs[i] !== 'l') { seq.push(desc[i++]); continue; }
      const run = [];
      while (i < desc.length && dirs[i] === 'l') run.push(desc[i++]);
      seq.push(...run.reverse());
    }
  }
  // A number item drawn with its full stop on the left (".1" for an item numbered "1.") reads
  // with the stop after it in a right-to-left line.
  if (rtl) seq = seq.map((it) => (/^[.)]+[0-9\u0660-\u0669]+$/.test(it.str) ? { ...it, str: it.str.replace(/^([.)]+)(.*)$/, '$2$1') } : it));
  let text = '';
  for (let i = 0; i < seq.length; i++) {
    const it = seq[i];
    if (i) {
      const prev = seq[i - 1];
      const gap = rtl && prev.rtl && it.rtl ? prev.x0 - it.x1
        : rtl && (prev.rtl || it.rtl) ? Math.min(Math.abs(prev.x0 - it.x1), Math.abs(it.x0 - prev.x1))
          : it.x0 - prev.x1;
      // A zero-width item sits at one edge of its glyph: its distance to a neighbour is no gap.
      const zero = it.x1 - it.x0 < 0.5 || prev.x1 - prev.x0 < 0.5;
      const sep = gap > Math.min(prev.size, it.size) * (zero ? 1 : 0.16) && !/\s$/.test(text) && !/^\s/.test(it.str);
      if (sep) text += ' ';
    }
    text += it.str;
  }
  const box = [
    Math.min(...line.items.map((i) => i.x0)), Math.min(...line.items.map((i) => i.top)),
    Math.max(...line.items.map((i) => i.x1)), Math.max(...line.items.map((i) => i.bottom)),
  ].map((v) => Math.round(v * 10) / 10);
  // A mark drawn as its own glyph (a shadda, a tanween) belongs to the letter before it.
  text = text.replace(/\s+(?=\p{M})/gu, '');
  return { text: text.replace(/\s+/g, ' ').trim(), box, size: line.size, rtl, base: line.base };
}

/** The search normalisation of the reader: folded letters and digits in single-spaced words. */
export function norm(text) {
  let out = '';
  for (const ch of String(text)) {
    const c = ch.codePointAt(0);
    if ((c >= 0x610 && c <= 0x61a) || (c >= 0x64b && c <= 0x65f) || c === 0x670 || (c >= 0x6d6 && c <= 0x6dc)
      || (c >= 0x6df && c <= 0x6e8) || (c >= 0x6ea && c <= 0x6ed) || c === 0x640) continue;
    let f = ch;
    if ([0x622, 0x623, 0x625, 0x671, 0x672, 0x673].includes(c)) f = 'ا';
    else if (c === 0x649) f = 'ي';
    else if (c === 0x629) f = 'ه';
    else if (c === 0x624 || c === 0x626) f = 'ء';
    else if (c === 0x2206) f = 'δ';
    else if (c >= 0x660 && c <= 0x669) f = String(c - 0x660);
    else if (c >= 0x6f0 && c <= 0x6f9) f = String(c - 0x6f0);
    else { const l = ch.toLowerCase(); if ([...l].length === 1) f = l; }
    out += /[\p{L}\p{N}]/u.test(f) ? f : ' ';
  }
  return out.replace(/\s+/g, ' ').trim();
}
