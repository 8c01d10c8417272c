#!/usr/bin/env node
// The drawn-word check: every word a book's PDF draws must be drawn as a reference shaper draws
// its source. The text layer can read back right while the picture is wrong (a ligature left
// apart, a root sign on the wrong side of its number), and a student reads the picture.
//
// For each page, the glyphs the PDF draws are read from its content stream (pdfdraw.mjs) and
// named by their outlines in the installed fonts (a subset's glyphs keep their outlines), then
// grouped into printed lines and words by the room between them. Each printed line is matched,
// by its letters, to the run of source words it shows. That run is ordered by the bidirectional
// algorithm (fribidi, levels from the whole source paragraph) and shaped by HarfBuzz (hb-shape)
// with the fonts the page drew each character with; the glyphs, left to right and word by word,
// must be the same. A line that matches no source run (figure labels sharing a baseline) is
// checked word by word against every source word with its letters. The reference also has to be
// right in itself: an Arabic lam before an alef must become the lam-alef ligature, which a font
// can fail to provide (HarfBuzz then leaves them apart just as the PDF does).
//
// Stretches of left-to-right material inside Arabic text follow the books' own rule, stated here
// apart from the typesetter (isolateRule): a run of words without Arabic characters that starts
// and ends with a letter, a number or a bracket and holds more than a bare number reads left to
// right as one piece; sentence punctuation, dashes and brackets opened outside it stay Arabic.
//
//   node tools/books/drawn.mjs <book id>... | --all     check, print, write <folder>/drawn.json
//   DRAWN_DEBUG=1 adds, for each line drawn unlike its source, both glyph sequences and the pieces
//
// Reviewed exceptions live beside the book in drawn-allow.json: [{ "word": "...", "reason": "..." }],
// "word" as the check prints it.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chapterHeading } from './fodt.mjs';
import { openFont } from './fontfile.mjs';
import { openDrawing } from './pdfdraw.mjs';
import { digitsOf, findBook, listBooks, numberIn, pdfPathOf, printed, printedMeta, readBook, SMALL_PLAIN } from './source.mjs';

export const RESULT = 'drawn.json';
export const ALLOW = 'drawn-allow.json';

const ARABIC = /[\u0600-\u06ff\u0750-\u077f\u08a0-\u08ff\ufb50-\ufdff\ufe70-\ufeff]/u;
const ARABIC_LETTER = /[\u0620-\u064a\u066e-\u06d3\u06d5\u06fa-\u06ff]/u;
// Direction marks and other characters that draw nothing.
const FORMAT = /[\p{Cf}\u2060]/u;
const LRI = '\u2066';
const PDI = '\u2069';

export const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

// ---------------------------------------------------------------------------------------------
// The sources as paragraphs: every text the book prints, with its paragraph direction.

function svgTexts(file) {
  if (!fs.existsSync(file)) return [];
  const svg = fs.readFileSync(file, 'utf8');
  const out = [];
  for (const m of svg.matchAll(/<text\b[^>]*>([\s\S]*?)<\/text>/g)) {
    const text = (sep) => m[1].replace(/<[^>]+>/g, sep).replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;|&apos;/g, "'").replace(/&amp;/g, '&').trim();
    if (text(' ')) out.push({ spaced: text(' '), joined: text('') });
  }
  return out;
}

/** [{ text, dir: 'rtl' | 'ltr' | 'auto' }] for everything the tool prints for this book. */
export function sourceParagraphs(model, pages) {
  const m = printedMeta(model);
  const dir = m.dir === 'ltr' ? 'ltr' : 'rtl';
  const kind = digitsOf(model);
  const digits = (n) => numberIn(kind, n);
  const out = [];
  const add = (text, d = dir) => { if (text && String(text).trim()) out.push({ text: String(text), dir: d }); };
  for (const line of [...(m.cover || []), m.label, m.title, m.edition, ...(m.authors || [])]) add(line);
  add(dir === 'rtl' ? 'الفهرس' : 'Contents');
  add(dir === 'rtl' ? 'المقدمة' : 'Preface');
  for (let n = 1; n <= pages; n++) add(digits(n));
  const blocks = (list) => {
    for (const b of list) {
      if (b.k === 'formula') add(printed(b.runs), 'ltr');
      else if (b.k === 'list_item') add(`${b.bullet}\t${printed(b.runs)}`);
      else if (b.k === 'table') {
        for (const row of b.rows) for (const cell of row) add(printed(cell));
      } else if (b.k === 'figure') {
        add(printed(b.runs));
        // A label with a raised or lowered part ("I<tspan dy=…>1</tspan>") prints as one word.
        for (const t of svgTexts(path.join(model.dir, b.src))) for (const v of new Set([t.spaced, t.joined])) add(v, 'auto');
      } else if (b.runs) add(printed(b.runs));
    }
  };
  blocks(model.preface);
  for (const c of model.chapters) {
    add(chapterHeading(c));
    add(c.name);
    add(c.title);
    blocks(c.opening);
    for (const l of c.lessons) { add(l.title); blocks(l.blocks); }
  }
  return out;
}

/**
 * The books' rule for left-to-right material in Arabic text, as isolates: a run of words with no
 * Arabic letter that starts and ends with a letter, digit, sign or bracket and holds more than a
 * bare number. Sentence punctuation at its edges stays with the Arabic text.
 */
export function isolateRule(text) {
  const parts = text.split(/(\s+)/);
  const isWord = (w) => w && !/^\s+$/.test(w);
  // Arabic punctuation may end such a word ("C،"); any other Arabic character (a letter, an
  // Arabic-Indic digit, the ornate brackets of a verse number) keeps it right to left.
  const ltrWord = (w) => isWord(w) && !ARABIC.test(w.replace(/[،؛؟٪]/g, '')) && !/^[.,:;!?،؛؟…"'«»]+$/.test(w);
  let out = '';
  for (let i = 0; i < parts.length;) {
    if (!ltrWord(parts[i])) { out += parts[i++]; continue; }
    let j = i;
    while (j + 2 < parts.length && ltrWord(parts[j + 2])) j += 2;
    // A stretch starts and ends with a letter, a number or a bracket: a relation sign at its edge
    // ("له = −92 kJ") reads with the Arabic.
    const edge = (w) => /[\p{L}\p{N}()[\]{}√∞|%°]/u.test(w);
    let k = i;
    while (k <= j && !edge(parts[k])) k += 2;
    if (k > j) { out += parts.slice(i, j + 1).join(''); i = j + 1; continue; }
    out += parts.slice(i, k).join('');
    i = k;
    while (!edge(parts[j])) j -= 2;
    let run = parts.slice(i, j + 1).join('');
    // Sentence punctuation and dashes at the ends belong to the Arabic around ("OH–" prints as
    // "–OH"); so does a bracket left open.
    const lead = /^[.,:;!?،؛؟…\-–—]+/.exec(run)?.[0] || '';
    run = run.slice(lead.length);
    let trail = /[.,:;!?،؛؟…\-–—]+$/.exec(run)?.[0] || '';
    run = run.slice(0, run.length - trail.length);
    const opens = (s, o, c) => [...s].filter((x) => x === o).length - [...s].filter((x) => x === c).length;
    let pre = '';
    while (/^[([{]/.test(run) && opens(run, run[0], { '(': ')', '[': ']', '{': '}' }[run[0]]) > 0) { pre += run[0]; run = run.slice(1); }
    while (/[)\]}]$/.test(run) && opens(run, { ')': '(', ']': '[', '}': '{' }[run.at(-1)], run.at(-1)) < 0) { trail = run.at(-1) + trail; run = run.slice(0, -1); }
    const bare = /^[\d\u0660-\u0669.,٫٬٪]*$/.test(run) || !/[\p{L}\p{N}]/u.test(run) && !/[\p{Sm}\p{So}]/u.test(run);
    out += lead + pre + (run && !bare ? LRI + run + PDI : run) + trail;
    i = j + 1;
  }
  return out;
}

/** Embedding levels per code point for many paragraphs at once, through fribidi. */
function bidiLevels(paragraphs) {
  const byDir = new Map();
  paragraphs.forEach((p, i) => { if (!byDir.has(p.dir)) byDir.set(p.dir, []); byDir.get(p.dir).push(i); });
  const levels = new Array(paragraphs.length);
  for (const [dir, idx] of byDir) {
    const input = `${idx.map((i) => paragraphs[i].bidi.replace(/[\n\r]/g, ' ')).join('\n')}\n`;
    const flag = dir === 'rtl' ? '--rtl' : dir === 'ltr' ? '--ltr' : '--wltr';
    const out = execFileSync('fribidi', [flag, '--nobreak', '--levels', '--novisual'], { input, encoding: 'utf8', maxBuffer: 1 << 28 });
    const lines = out.split('\n');
    idx.forEach((pi, k) => { levels[pi] = lines[k].trim().split(/\s+/).filter(Boolean).map(Number); });
  }
  return levels;
}

/** Visual order (left to right) of items with levels: the bidirectional algorithm's reversal. */
export function visualOrder(levels) {
  const order = levels.map((_, i) => i);
  if (!levels.length) return order;
  const max = Math.max(...levels);
  const minOdd = Math.min(...levels.map((l) => (l % 2 ? l : l + 1)));
  for (let lv = max; lv >= minOdd; lv--) {
    for (let i = 0; i < order.length;) {
      if (levels[order[i]] < lv) { i++; continue; }
      let j = i;
      while (j < order.length && levels[order[j]] >= lv) j++;
      order.splice(i, j - i, ...order.slice(i, j).reverse());
      i = j;
    }
  }
  return order;
}

// Letters for matching a drawn word to source words: mirrored pairs fold together (a bracket's
// glyph in right-to-left text is its partner's), presentation forms become letters.
const PAIR = { ')': '(', ']': '[', '}': '{', '»': '«', '>': '<', '≥': '≤', '⟩': '⟨' };
export function letters(text) {
  const out = [];
  for (const ch of text) {
    if (FORMAT.test(ch) || /\s/.test(ch)) continue;
    const c = ch.codePointAt(0);
    const expanded = (c >= 0xfb50 && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfeff) ? ch.normalize('NFKC') : ch;
    // A small figure ("₂") reads back as its plain form in the text layer.
    for (const e of expanded) out.push(PAIR[e] || SMALL_PLAIN.get(e) || e);
  }
  return out;
}
export const keyOf = (text) => letters(text).sort().join('');
const coreOf = (key) => key.replace(/[^\p{L}\p{N}]/gu, '');

/**
 * The sources as paragraphs of characters with their levels, cut into words (runs without white
 * space): { chars, levels, words: [{ from, to, key }] }, and an index from a word's letters to
 * where it occurs.
 */
export function sourceText(paragraphs) {
  for (const p of paragraphs) p.bidi = p.dir === 'rtl' ? isolateRule(p.text) : p.text;
  const levels = bidiLevels(paragraphs);
  const index = new Map();
  const paras = paragraphs.map((p, pi) => {
    const all = [...p.bidi];
    const chars = [];
    const lv = [];
    all.forEach((ch, i) => { if (!FORMAT.test(ch)) { chars.push(/\s/.test(ch) ? ' ' : ch); lv.push(levels[pi][i] ?? 0); } });
    const words = [];
    for (let i = 0; i < chars.length;) {
      if (chars[i] === ' ') { i++; continue; }
      let j = i;
      while (j < chars.length && chars[j] !== ' ') j++;
      const key = keyOf(chars.slice(i, j).join(''));
      const w = { from: i, to: j, key, n: letters(chars.slice(i, j).join('')).length };
      // Found by its letters, and by its letters and digits alone: the bidirectional order can
      // move a full stop or a bracket to another word of the printed line.
      for (const k of new Set([key, coreOf(key)])) {
        if (!index.has(k)) index.set(k, []);
        index.get(k).push([pi, words.length]);
      }
      words.push(w);
      i = j;
    }
    return { chars, levels: lv, words, dir: p.dir };
  });
  return { paras, index };
}

// ---------------------------------------------------------------------------------------------
// The drawing: glyphs into lines, lines into words.

/** Printed lines of a page's glyphs, by baseline; a smaller glyph near a line joins it (sub/sup). */
export function drawnLines(glyphs) {
  const ink = glyphs.filter((g) => g.sig !== '');
  // Glyphs with room set the baselines; marks, drawn above or below, join the nearest line after.
  const order = [...ink].sort((p, q) => isMark(p.sig) - isMark(q.sig) || q.size - p.size || p.y - q.y);
  const lines = [];
  for (const g of order) {
    const line = isMark(g.sig) && lines.length ? lines.reduce((a, b) => (Math.abs(b.y - g.y) < Math.abs(a.y - g.y) ? b : a))
      : lines.find((l) => Math.abs(l.y - g.y) < l.size * 0.45
      || (g.size < l.size * 0.8 && g.y < l.y + l.size * 0.75 && g.y > l.y - l.size * 0.5));
    if (line) line.glyphs.push(g); else lines.push({ y: g.y, size: g.size, glyphs: [g] });
  }
  // Glyphs on one baseline but far apart (table cells, an index row) are separate lines.
  const out = [];
  for (const l of lines) {
    const gs = [...l.glyphs].sort((a, b) => a.x - b.x);
    let cur = null;
    let right = -Infinity;
    for (const g of gs) {
      if (!cur || (g.adv > 0.01 && g.x - right > l.size * 2.2)) { cur = { y: l.y, size: l.size, glyphs: [] }; out.push(cur); }
      cur.glyphs.push(g);
      right = Math.max(right, g.x + g.adv);
    }
  }
  return out.sort((a, b) => b.y - a.y || a.glyphs[0].x - b.glyphs[0].x);
}

/** Words of a line: glyphs left to right, cut where the room between them is a space's. */
export function drawnWords(line) {
  const gs = [...line.glyphs].sort((a, b) => a.x - b.x || b.adv - a.adv);
  const words = [];
  let cur = null;
  let right = -Infinity;
  for (const g of gs) {
    const gap = g.x - right;
    if (!cur || (g.adv > 0.01 && gap > Math.min(g.size, line.size) * 0.15)) {
      cur = { glyphs: [], line };
      words.push(cur);
      right = -Infinity;
    }
    cur.glyphs.push(g);
    right = Math.max(right, g.x + g.adv);
  }
  return words;
}

const isMark = (sig) => /\+0$/.test(sig);
/** Glyphs with room, in order, and marks (no room) as a sorted list: how a word is compared. */
function shapeOf(sigs) {
  return { base: sigs.filter((s) => !isMark(s)), marks: sigs.filter(isMark).sort() };
}
const sameShape = (a, b) => a.base.join(' ') === b.base.join(' ') && a.marks.join(' ') === b.marks.join(' ');

// ---------------------------------------------------------------------------------------------
// The reference shaper.

class Shaper {
  constructor(lang) {
    this.lang = lang;
    this.want = new Map();
    this.done = new Map();
  }

  key(file, dir, text) { return `${file}\t${dir}\t${text}`; }

  ask(file, dir, text) {
    const k = this.key(file, dir, text);
    if (!this.done.has(k)) {
      const g = `${file}\t${dir}`;
      if (!this.want.has(g)) this.want.set(g, new Set());
      this.want.get(g).add(text);
    }
  }

  /** Shapes everything asked for since the last run: one hb-shape per font and direction. */
  run() {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'drawn-'));
    try {
      for (const [g, set] of this.want) {
        const [file, dir] = g.split('\t');
        const texts = [...set];
        const list = path.join(tmp, 'text');
        fs.writeFileSync(list, `${texts.join('\n')}\n`);
        const out = execFileSync('hb-shape', ['--no-glyph-names', '--no-positions', `--direction=${dir}`, `--language=${this.lang}`,
          `--font-file=${file}`, `--text-file=${list}`], { encoding: 'utf8', maxBuffer: 1 << 28 }).split('\n');
        texts.forEach((t, i) => {
          const glyphs = (out[i] || '').replace(/^\[|\]$/g, '').split('|').filter(Boolean).map((e) => {
            const [gid, cluster] = e.split('=').map(Number);
            return { gid, cluster };
          });
          this.done.set(this.key(file, dir, t), glyphs);
        });
      }
      this.want.clear();
    } finally { fs.rmSync(tmp, { recursive: true, force: true }); }
  }

  get(file, dir, text) { return this.done.get(this.key(file, dir, text)); }
}

/**
 * Characters (logical order, with levels and fonts) cut into the pieces the reference shapes: runs
 * of one level and one font, each with its direction. A mark stays in its letter's piece.
 */
function pieces(chars, levels, fonts) {
  const out = [];
  chars.forEach((ch, i) => {
    const last = out.at(-1);
    const mark = /\p{M}/u.test(ch);
    if (last && (mark || (last.level === levels[i] && last.file === fonts[i]))) { last.text += ch; last.to = i; } else out.push({ text: ch, level: levels[i], file: fonts[i], from: i, to: i });
  });
  for (const p of out) p.dir = p.level % 2 ? 'rtl' : 'ltr';
  return out;
}

const LAM = 'ل';
const ALEFS = 'اأإآٱ';

/**
 * The reference drawing of some characters: their glyph signatures left to right, cut into words
 * at the spaces, and the places where the font leaves a lam-alef as two letters.
 */
function reference(ps, shaper) {
  const words = [[]];
  const apart = [];
  for (const k of visualOrder(ps.map((p) => p.level))) {
    const p = ps[k];
    const glyphs = shaper.get(p.file, p.dir, p.text);
    if (!glyphs) return null;
    const font = openFont(p.file);
    const cps = [...p.text];
    for (const g of glyphs) {
      const sig = font.signature(g.gid);
      if (cps[g.cluster] === ' ' || (sig === '' && /\s/.test(cps[g.cluster] || ''))) { if (words.at(-1).length) words.push([]); } else if (sig !== '') words.at(-1).push(sig);
    }
    cps.forEach((c, i) => {
      // hb-shape's clusters count code points of the piece; an alef drawn with room of its own
      // after a lam is a lam-alef left apart.
      if (c === LAM && ALEFS.includes(cps[i + 1] || '') && glyphs.some((g) => g.cluster === i + 1 && font.advance(g.gid) > 0)) {
        const start = p.text.lastIndexOf(' ', i) + 1;
        const end = p.text.indexOf(' ', i);
        apart.push(p.text.slice(start, end < 0 ? undefined : end));
      }
    });
  }
  if (!words.at(-1).length) words.pop();
  return { words: words.map(shapeOf), apart };
}

// ---------------------------------------------------------------------------------------------
// The check.

function readAllow(book) {
  const file = path.join(book.dir, ALLOW);
  if (!fs.existsSync(file)) return { list: [], hash: null };
  const raw = fs.readFileSync(file);
  const list = JSON.parse(raw.toString('utf8'));
  for (const e of list) {
    if (typeof e.word !== 'string' || typeof e.reason !== 'string' || !e.reason.trim()) throw new Error(`${file}: each entry needs "word" and "reason"`);
  }
  return { list, hash: sha256(raw) };
}

/** A drawn word as text, in reading order (its glyphs' texts, right to left in Arabic). */
function drawnText(w) {
  const rtl = w.glyphs.some((g) => ARABIC_LETTER.test(g.text));
  const base = w.glyphs.filter((g) => !isMark(g.sig)).map((g) => g.text);
  const marks = w.glyphs.filter((g) => isMark(g.sig)).map((g) => g.text);
  const ordered = (rtl ? base.reverse() : base).map((t) => (rtl && [...t].length > 1 && [...t].every((c) => ARABIC.test(c)) ? [...t].reverse().join('') : t));
  return (ordered.join('') + marks.join('')).replace(/[\p{Cf}\u2060]/gu, '');
}

/** Letters of a run of source words, sorted: what a printed line holding them shows. */
const spanKey = (para, i, j) => para.words.slice(i, j).map((w) => w.key).join('').split('').sort().join('');

/**
 * The source words a printed line shows: a paragraph and a run of its words with the same letters
 * as the line, found from any of the line's words.
 */
function findSpans(src, words, lineKey, lineCount) {
  const tried = new Set();
  const found = [];
  for (const w of words) {
    for (const [pi, wi] of [...(src.index.get(w.key) || []), ...(src.index.get(coreOf(w.key)) || [])]) {
      const para = src.paras[pi];
      for (let i = Math.max(0, wi - words.length - 2); i <= wi; i++) {
        if (tried.has(`${pi}:${i}`)) continue;
        tried.add(`${pi}:${i}`);
        let n = 0;
        let j = i;
        while (j < para.words.length && n < lineCount) n += para.words[j++].n;
        if (n === lineCount && j > wi && spanKey(para, i, j) === lineKey) {
          // Words with the same letters in another order ("١٢", "٢١") make several candidates.
          const text = para.chars.slice(para.words[i].from, para.words[j - 1].to).join('');
          if (!found.some((f) => f.text === text)) found.push({ pi, i, j, text });
          if (found.length >= 12) return found;
        }
      }
    }
  }
  return found;
}

/** Which font drew each character of a span: the drawn glyphs with that letter, in visual order. */
function fontsOf(chars, levels, glyphs) {
  const queues = new Map();
  for (const g of [...glyphs].sort((a, b) => a.x - b.x)) {
    for (const c of letters(g.text)) {
      if (!queues.has(c)) queues.set(c, []);
      queues.get(c).push(g.file);
    }
  }
  const fonts = new Array(chars.length).fill(null);
  for (const i of visualOrder(levels)) {
    const c = SMALL_PLAIN.get(chars[i]) ?? chars[i];
    const q = queues.get(PAIR[c] || c);
    if (q?.length) fonts[i] = q.shift();
  }
  // Characters with no glyph of their own (spaces, a mark inside a ligature): their neighbour's.
  const common = glyphs[0]?.file;
  for (let i = 0; i < fonts.length; i++) fonts[i] ??= fonts[i - 1] ?? fonts.slice(i).find(Boolean) ?? common;
  return fonts;
}

/** Checks one book's PDF: { pdf, allow, pages, lines, words, allowed, pass, failures }. */
export function checkBook(book, pdfFile = pdfPathOf(book)) {
  const buf = fs.readFileSync(pdfFile);
  const drawing = openDrawing(buf);
  const model = readBook(book);
  const lang = model.meta.dir === 'ltr' ? 'en' : 'ar';
  const src = sourceText(sourceParagraphs(model, drawing.pages));
  const shaper = new Shaper(lang);

  // Pass 1: each printed line, the source words it shows, and the pieces to shape.
  const jobs = [];
  let wordCount = 0;
  for (let n = 1; n <= drawing.pages; n++) {
    const glyphs = drawing.glyphs(n);
    for (const g of glyphs) if (!g.file) throw new Error(`page ${n}: font ${g.ps} is not installed`);
    for (const line of drawnLines(glyphs)) {
      const words = drawnWords(line).map((w) => ({ ...w, key: keyOf(w.glyphs.map((g) => g.text).join('')), text: drawnText(w) }));
      wordCount += words.length;
      const all = words.flatMap((w) => w.glyphs);
      const lineLetters = letters(all.map((g) => g.text).join(''));
      const spans = findSpans(src, words, [...lineLetters].sort().join(''), lineLetters.length);
      const job = { page: n, words, spans };
      for (const span of spans) {
        const para = src.paras[span.pi];
        const from = para.words[span.i].from;
        const to = para.words[span.j - 1].to;
        const chars = para.chars.slice(from, to);
        const levels = para.levels.slice(from, to);
        span.pieces = pieces(chars, levels, fontsOf(chars, levels, all));
        for (const p of span.pieces) shaper.ask(p.file, p.dir, p.text);
      }
      if (!spans.length) {
        // Labels of a figure share baselines with others: each word is then matched on its own.
        job.cands = job.words.map((w) => {
          const seen = new Map();
          for (const [pi, wi] of src.index.get(w.key) || []) {
            const para = src.paras[pi];
            const { from, to } = para.words[wi];
            const chars = para.chars.slice(from, to);
            const levels = para.levels.slice(from, to);
            const id = `${chars.join('')}|${levels.join(',')}`;
            if (seen.has(id)) continue;
            const ps = pieces(chars, levels, fontsOf(chars, levels, w.glyphs));
            for (const p of ps) shaper.ask(p.file, p.dir, p.text);
            seen.set(id, { text: chars.join(''), pieces: ps });
          }
          return [...seen.values()];
        });
      }
      jobs.push(job);
    }
  }
  shaper.run();

  // Pass 2: compare, line by line and word by word.
  const allow = readAllow(book);
  const allowed = new Set(allow.list.map((e) => e.word));
  const failures = [];
  let allowedCount = 0;
  const fail = (page, word, fault) => {
    if (allowed.has(word)) allowedCount++; else failures.push({ page, word, fault });
  };
  for (const job of jobs) {
    const got = job.words.map((w) => shapeOf(w.glyphs.map((g) => g.sig)));
    if (!job.spans.length) {
      job.words.forEach((w, k) => {
        const cands = job.cands[k];
        if (!cands.length) { fail(job.page, w.text, 'no source word has these letters'); return; }
        const hit = cands.map((c) => ({ c, r: reference(c.pieces, shaper) })).find(({ r }) => r.words.length === 1 && sameShape(r.words[0], got[k]));
        if (!hit) fail(job.page, w.text, `drawn unlike its source "${cands.map((c) => c.text).join('" / "')}"`);
        else for (const a of hit.r.apart) fail(job.page, a, 'lam-alef printed as two letters (the font has no ligature there)');
      });
      continue;
    }
    const flat = (list) => list.map((x) => `${x.base.join(' ')}|${x.marks.join(' ')}`).join(' / ');
    const refs = job.spans.map((sp) => ({ sp, r: reference(sp.pieces, shaper) }));
    const hit = refs.find(({ r }) => flat(r.words) === flat(got));
    const { sp, r: ref } = hit || refs[0];
    job.text = sp.text;
    for (const a of ref.apart) fail(job.page, a, `lam-alef printed as two letters (the font has no ligature there) in "${job.text}"`);
    if (hit) continue;
    if (process.env.DRAWN_DEBUG) {
      console.error(`-- page ${job.page}: ${job.text}\n   drawn: ${flat(got)}\n   words: ${job.words.map((w) => w.glyphs.map((g) => `${g.text}:${path.basename(g.file)}`).join(',')).join(' / ')}\n   ref:   ${flat(ref.words)}\n   pieces: ${sp.pieces.map((p) => `${p.text}:${p.dir}:${path.basename(p.file)}`).join(' | ')}`);
    }
    if (got.length === ref.words.length) {
      got.forEach((g, k) => { if (!sameShape(g, ref.words[k])) fail(job.page, job.words[k].text, `drawn unlike its source in "${job.text}"`); });
    } else {
      // The words fall apart differently: compare the whole line, glyphs with room in order.
      const all = (list) => shapeOf(list.flatMap((x) => [...x.base, ...x.marks]));
      if (!sameShape(all(got), all(ref.words))) fail(job.page, job.words.map((w) => w.text).join(' '), `line drawn unlike its source "${job.text}"`);
    }
  }
  return {
    pdf: sha256(buf),
    allow: allow.hash,
    pages: drawing.pages,
    lines: jobs.length,
    words: wordCount,
    allowed: allowedCount,
    pass: failures.length === 0,
    failures,
  };
}

/** Runs the check and writes its result beside the book; returns the result. */
export function checkAndRecord(book) {
  const result = checkBook(book);
  fs.writeFileSync(path.join(book.dir, RESULT), `${JSON.stringify(result, null, 1)}\n`);
  return result;
}

export function report(id, r) {
  const lines = [`${id}: ${r.words} drawn words in ${r.lines} lines on ${r.pages} pages, ${r.allowed} allowed, ${r.failures.length} wrong${r.pass ? '' : ' — FAIL'}`];
  for (const f of r.failures.slice(0, 40)) lines.push(`  page ${f.page}: "${f.word}": ${f.fault}`);
  if (r.failures.length > 40) lines.push(`  … ${r.failures.length - 40} more in ${RESULT}`);
  return lines.join('\n');
}

async function main() {
  const args = process.argv.slice(2);
  if (!args.length) {
    console.error('usage: node tools/books/drawn.mjs <book id>... | --all');
    process.exit(2);
  }
  const books = args.includes('--all') ? listBooks().filter((b) => fs.existsSync(pdfPathOf(b))) : args.filter((a) => !a.startsWith('--')).map(findBook);
  let ok = true;
  for (const b of books) {
    const r = checkAndRecord(b);
    console.log(report(b.meta.id, r));
    ok &&= r.pass;
  }
  if (!ok) process.exit(1);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  main().catch((e) => { console.error(e.stack || e.message || e); process.exit(1); });
}
