// Builds the engine book's content pack from its made PDF: chapters, topics and lessons with the
// spot each starts on its page, and every chapter's text cut into blocks with the box of every printed
// line. The text and boxes are read from the PDF's own text layer (as the reader's engine reads
// it); the sources only say where one block ends and the next begins and what kind it is.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { chapterHeading } from './fodt.mjs';
import { layoutOf } from './layout.mjs';
import { openPdf, pageLines } from './pdftext.mjs';
import { normMap } from '../../app/content/search-core.js';
import { pdfPathOf, plain, readBook } from './source.mjs';

export const OPENING = 'افتتاحية الفصل';
const KIND = { paragraph: 'paragraph', note: 'paragraph', heading: 'heading', formula: 'formula', list_item: 'list_item', figure: 'figure_label' };

const round = (v) => Math.round(v * 10) / 10;

/** Source blocks of one chapter in reading order, each with its lesson index (-1: the opening). */
function sourceBlocks(chapter) {
  const out = [{ k: 'heading', text: chapterHeading(chapter), bare: chapterHeading(chapter), lesson: -1 }];
  let tables = 0;
  const add = (list, lesson) => {
    for (const b of list) {
      if (b.k === 'table') {
        // Each cell is its own block: cells of a row sit side by side and wrap on their own, so
        // their printed lines interleave; every cell is looked for from the table's first line.
        const table = tables++;
        b.rows.forEach((row, r) => {
          for (const cell of row) {
            const text = plain(cell).trim();
            if (stream(text).s) out.push({ k: 'paragraph', text, bare: text, lesson, table, row: r });
          }
        });
        continue;
      }
      if (!KIND[b.k]) continue;
      const text = b.k === 'list_item' ? `${b.bullet} ${b.text}` : b.text;
      out.push({ k: KIND[b.k], text, bare: b.text, lesson });
    }
  };
  add(chapter.opening, -1);
  chapter.lessons.forEach((l, j) => { out.push({ k: 'heading', text: l.title, bare: l.title, lesson: j }); add(l.blocks, j); });
  return out;
}

/**
 * The letters and digits of a text, folded as search folds them, with the offset in the text of
 * each: what a printed line and its source must share.
 */
export function stream(text) {
  const { text: t, map } = normMap(text);
  let s = '';
  const pos = [];
  for (let i = 0; i < t.length; i++) if (t[i] !== ' ') { s += t[i]; pos.push(map[i]); }
  return { s, pos };
}
const sorted = (s) => [...s].sort().join('');

/** Body lines of the chapter's pages (running header and page number left out). */
async function bodyLines(doc, from, to) {
  const lines = [];
  for (let p = from; p <= to; p++) {
    const { height } = (await doc.getPage(p)).getViewport({ scale: 1 });
    for (const line of await pageLines(doc, p)) {
      if (line.box[3] <= 56 || line.box[1] >= height - 48) continue;
      const { s } = stream(line.text);
      lines.push({ ...line, page: p, chars: s.length, bag: sorted(s) });
    }
  }
  return lines;
}

// How far to look for a block's first line, and across how many foreign lines (figure labels, a
// page's furniture, a table) a block may continue.
const LOOK_AHEAD = 160;
const GAP = 60;

/**
 * Whether the printed line holds the next characters of `want` from `at`: the same letters and
 * digits, in any order. The bidirectional rules move a number or a subscript across its
 * neighbours ("1 ÷ 49" reads back as "491 ÷", "CO2" as "2CO"), but never across a line break; and
 * a line may end inside a word ("H" of "H2" at a line's end, its "2" on the next).
 */
function holds(want, at, line) {
  return line.chars > 0 && at + line.chars <= want.length && sorted(want.slice(at, at + line.chars)) === line.bag;
}

/** The printed lines of one block's characters, each with its range; null when not found. */
function placeBlock(want, lines, from, used) {
  for (let s = from; s < Math.min(lines.length, from + LOOK_AHEAD); s++) {
    if (used.has(s) || !holds(want, 0, lines[s])) continue;
    const got = [{ line: lines[s], index: s, at: 0, end: lines[s].chars }];
    let have = lines[s].chars;
    let gap = 0;
    for (let i = s + 1; have < want.length && i < lines.length && gap <= GAP; i++) {
      if (!used.has(i) && holds(want, have, lines[i])) {
        got.push({ line: lines[i], index: i, at: have, end: have + lines[i].chars });
        have += lines[i].chars;
        gap = 0;
      } else gap++;
    }
    if (have === want.length) return got;
  }
  return null;
}

/**
 * A table row printed as lines that mix its cells (a wrapped cell beside short ones): lines from
 * one start that hold, together, exactly the row's characters; a line with characters the row
 * has not left (a page number where the row crosses a page) is stepped over. Each line is given
 * the whole row's text.
 */
function placeRow(want, lines, from, used) {
  for (let s = from; s < Math.min(lines.length, from + LOOK_AHEAD); s++) {
    if (used.has(s) || !lines[s].chars) continue;
    const left = new Map();
    for (const ch of want) left.set(ch, (left.get(ch) || 0) + 1);
    const fits = (line) => {
      const need = new Map();
      for (const ch of line.bag) need.set(ch, (need.get(ch) || 0) + 1);
      for (const [ch, n] of need) if ((left.get(ch) || 0) < n) return false;
      for (const [ch, n] of need) left.set(ch, left.get(ch) - n);
      return true;
    };
    if (!fits(lines[s])) continue;
    const got = [{ line: lines[s], index: s, at: 0, end: want.length }];
    let have = lines[s].chars;
    for (let i = s + 1, gap = 0; have < want.length && i < lines.length && gap <= 3; i++) {
      if (!used.has(i) && lines[i].chars && fits(lines[i])) {
        got.push({ line: lines[i], index: i, at: 0, end: want.length });
        have += lines[i].chars;
        gap = 0;
      } else gap++;
    }
    if (have === want.length) return got;
  }
  return null;
}

/**
 * Matches the source blocks to printed lines; a block that runs onto the next page is cut in two.
 * A block whose lines cannot be found is left out and named in `missed`, so a remade book still
 * gets its pack while the tool says what it could not place.
 */
function matchBlocks(src, lines) {
  const found = [];
  const missed = [];
  const used = new Set();
  let cursor = 0;
  let tableAt = null; // [table, first line, furthest line used]
  const take = (b, got, whole = false) => {
    for (const g of got) used.add(g.index);
    const last = Math.max(...got.map((g) => g.index)) + 1;
    if (tableAt) tableAt[2] = Math.max(tableAt[2], last); else cursor = last;
    // Character positions are counted in the printed form (with the bullet); the record's text is bare.
    const bullet = stream(b.text).s.length - stream(b.bare).s.length;
    const byPage = [];
    for (const g of got) {
      if (!byPage.length || byPage.at(-1).page !== g.line.page) byPage.push({ page: g.line.page, lines: [] });
      const at = whole ? 0 : Math.max(0, g.at - bullet);
      const end = whole ? stream(b.bare).s.length : g.end - bullet;
      if (end > at) byPage.at(-1).lines.push({ ...g.line, at, end }); // a line that held only the item's number drops out
    }
    byPage.filter((part) => part.lines.length).forEach((part, n) => found.push({ ...b, text: b.bare, part: n, page: part.page, lines: part.lines, whole }));
  };
  for (let s = 0; s < src.length; s++) {
    const b = src[s];
    if (!stream(b.text).s) continue;
    if (b.table !== undefined) {
      if (tableAt?.[0] !== b.table) tableAt = [b.table, cursor, cursor];
      // One row at a time: its cells one by one (short neighbours printed as one line join into
      // one block), else the row as a whole.
      let e = s;
      while (src[e + 1]?.table === b.table && src[e + 1].row === b.row) e++;
      const cells = src.slice(s, e + 1);
      const trial = new Set(used);
      const placed = [];
      for (let c = 0; c < cells.length; c++) {
        let got = null;
        let d = c;
        for (; d < cells.length && !got; d++) {
          const text = cells.slice(c, d + 1).map((x) => x.text).join(' ');
          got = placeBlock(stream(text).s, lines, tableAt[1], trial);
          if (got) placed.push([{ ...cells[c], text, bare: text }, got]);
        }
        if (!got) { placed.length = 0; break; }
        for (const g of got) trial.add(g.index);
        c = d - 1;
      }
      if (placed.length) for (const [cell, got] of placed) take(cell, got);
      else {
        const text = cells.map((x) => x.text).join(' ');
        const got = placeRow(stream(text).s, lines, tableAt[1], used);
        if (got) take({ ...b, text, bare: text }, got, true); else missed.push(text.slice(0, 60));
      }
      s = e;
      continue;
    }
    if (tableAt) { cursor = Math.max(cursor, tableAt[2]); tableAt = null; }
    const got = placeBlock(stream(b.text).s, lines, cursor, used);
    if (got) take(b, got); else missed.push(b.text.slice(0, 60));
  }
  return { found, missed };
}

/**
 * The record of one matched block part: its text is the source's (clean logical order), its line
 * boxes the printed lines'; each line holds a range of the block's characters, so its offset and
 * length are those of that range in the text (with the punctuation that follows it).
 */
function blockRecord(m, index, lessonId) {
  const { pos } = stream(m.text);
  const startOf = (line) => (m.whole ? 0 : pos[line.at]);
  const endOf = (line) => (m.whole ? m.text.length : pos[line.end - 1] + 1 + trailing(m.text, pos[line.end - 1] + 1));
  const from = Math.min(...m.lines.map(startOf));
  const to = Math.max(...m.lines.map(endOf));
  const x = m.text.slice(from, to);
  const ln = m.lines.map((line) => {
    const a = startOf(line) - from;
    return [...line.box, a, Math.min(x.length, endOf(line) - from) - a];
  });
  const b = [
    Math.min(...ln.map((l) => l[0])), Math.min(...ln.map((l) => l[1])),
    Math.max(...ln.map((l) => l[2])), Math.max(...ln.map((l) => l[3])),
  ].map(round);
  return { id: `b${(index + 1).toString(16).padStart(4, '0')}`, p: m.page, k: m.k, b, x, ln, l: lessonId };
}

// Punctuation (and the marks of the last letter) right after a range belongs to the line that prints it.
const trailing = (text, at) => (/^[^\p{L}\p{N}\s]+/u.exec(text.slice(at))?.[0].length || 0);

/**
 * The content pack of `book` (a listBooks() entry): every chapter's lessons with the spot each
 * starts, and every lesson's text in blocks with their printed lines. `missed` lists the source
 * blocks whose lines were not found in the PDF (they are left out of the pack).
 */
export async function packOf(book, { version = 2 } = {}) {
  const model = readBook(book);
  const file = pdfPathOf(book);
  const layout = await layoutOf(model, file);
  const topicsFile = path.join(book.dir, 'topics.json');
  const topicSrc = fs.existsSync(topicsFile) ? JSON.parse(fs.readFileSync(topicsFile, 'utf8')) : {};
  const doc = await openPdf(file);
  const missed = [];
  try {
    const { width, height } = (await doc.getPage(1)).getViewport({ scale: 1 });
    const chapters = [];
    const lessons = [];
    const topics = [];
    const blocks = [];
    for (let i = 0; i < model.chapters.length; i++) {
      const c = model.chapters[i];
      const at = layout.chapters[i];
      const cid = `c${i + 1}`;
      (topicSrc[cid] || []).forEach((t, k) => topics.push({ id: `${cid}t${k + 1}`, chapter: cid, name: t.name }));
      const topicOf = (j) => {
        const k = (topicSrc[cid] || []).findIndex((t) => (t.lessons || []).includes(j + 1));
        return k < 0 ? undefined : `${cid}t${k + 1}`;
      };
      const q = at.lessons.find((l) => l.questions);
      const lessonId = (j) => `${cid}l${String(j + 1).padStart(2, '0')}`;
      const lines = await bodyLines(doc, at.page, at.to);
      const { found, missed: lost } = matchBlocks(sourceBlocks(c), lines);
      missed.push(...lost.map((t) => `${cid}: ${t}`));
      chapters.push({ id: cid, n: i + 1, name: c.name, title: c.title, from: at.page, to: at.to, q: q ? q.page : null, has_content: found.length > 0 });
      // A lesson starts at its heading's first line; where that was not found, at its bookmark.
      const headTop = (j, fallback) => found.find((m) => m.lesson === j && m.k === 'heading' && m.part === 0)?.lines[0].box[1] ?? fallback;
      lessons.push({ id: `${cid}l00`, chapter: cid, n: 0, title: OPENING, page: at.page, top: round(headTop(-1, Math.max(0, at.y))), anchored: true });
      at.lessons.forEach((l, j) => {
        const top = headTop(j, null);
        const rec = { id: lessonId(j), chapter: cid, n: j + 1, title: l.title, page: l.page, top: round(top ?? Math.max(0, l.y)), anchored: top !== null };
        const t = topicOf(j);
        if (t) rec.topic = t;
        lessons.push(rec);
      });
      found.forEach((m) => blocks.push(blockRecord(m, blocks.length, m.lesson < 0 ? `${cid}l00` : lessonId(m.lesson))));
    }
    const sha256 = crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
    const pack = {
      schema: 1, kind: 'content-pack', version,
      generated: new Date(fs.statSync(file).mtimeMs).toISOString(),
      // `pages` and `labels` as the shelf entries carry them, so the library can describe the book.
      book: { id: book.meta.id, sha256, pages: layout.pages, labels: layout.labels, page_size: [round(width), round(height)] },
      chapters, lessons, topics, blocks, summaries: [], questions: [], videos: [], news: [], booklets: [],
    };
    return { pack, missed };
  } finally {
    await doc.destroy();
  }
}

/** The content pack of `book`; blocks the PDF did not show are reported and left out. */
export async function buildPack(book, options) {
  const { pack, missed } = await packOf(book, options);
  if (missed.length) {
    console.warn(`${book.meta.id}: ${missed.length} source block(s) not found in the PDF, left out of the pack:`);
    for (const m of missed.slice(0, 20)) console.warn(`  ${m}`);
  }
  return pack;
}
