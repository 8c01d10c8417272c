// Builds the engine book's content pack from its made PDF: chapters, topics and lessons with the
// spot each starts on its page, and every chapter's text cut into blocks with the box of every printed
// line. The text and boxes are read from the PDF's own text layer (as the reader's engine reads
// it); the sources only say where one block ends and the next begins and what kind it is.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { chapterHeading } from './fodt.mjs';
import { layoutOf } from './layout.mjs';
import { norm, openPdf, pageLines } from './pdftext.mjs';
import { pdfPathOf, plain, readBook } from './source.mjs';

export const OPENING = 'افتتاحية الفصل';
const KIND = { paragraph: 'paragraph', note: 'paragraph', heading: 'heading', formula: 'formula', list_item: 'list_item', figure: 'figure_label' };

// Words for matching printed lines to sources: whitespace-separated, each normalised with its
// punctuation dropped, so "CO2." and a line's "2.CO" (a subscript placed by the bidirectional
// rules) are the same word once its letters are sorted.
const TOKEN = /[\p{L}\p{N}\p{M}.,٫\u0640]+/gu;
const words = (s) => (String(s).match(TOKEN) || []).map((t) => norm(t).replace(/ /g, '')).filter(Boolean);
// Matching key of a word: its letters sorted, so a subscript printed before its symbol ("2CO"
// for "CO2") still matches; a line matches when it holds the block's next words in any order.
export const key = (w) => [...w].sort().join('');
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
            if (words(text).length) out.push({ k: 'paragraph', text, bare: text, lesson, table, row: r });
          }
        });
        continue;
      }
      if (!KIND[b.k]) continue;
      const text = b.k === 'list_item' ? `${b.bullet} ${b.text}` : b.text;
      out.push({ k: KIND[b.k], text, bare: b.text, bullet: b.k === 'list_item' ? b.bullet : null, lesson });
    }
  };
  add(chapter.opening, -1);
  chapter.lessons.forEach((l, j) => { out.push({ k: 'heading', text: l.title, bare: l.title, lesson: j }); add(l.blocks, j); });
  return out;
}

/** Body lines of the chapter's pages (running header and page number left out). */
async function bodyLines(doc, from, to) {
  const lines = [];
  for (let p = from; p <= to; p++) {
    const { height } = (await doc.getPage(p)).getViewport({ scale: 1 });
    for (const line of await pageLines(doc, p)) {
      if (line.box[3] <= 56 || line.box[1] >= height - 48) continue;
      const w = words(line.text);
      lines.push({ ...line, page: p, words: w, chars: w.join('').length, bag: key(w.join('')) });
    }
  }
  return lines;
}

// How far to look for a block's first line, and across how many foreign lines (figure labels, a
// page's furniture, a table) a block may continue.
const LOOK_AHEAD = 160;
const GAP = 60;

/**
 * How many of `want`'s words from `at` the printed line holds, or 0. A line holds the next words
 * when it has their letters and digits, in any order: the bidirectional rules move a number or a
 * subscript across its neighbours ("1 ÷ 49" reads back as "491 ÷", "CO2" as "2CO"), but never
 * across a line break.
 */
function holds(want, at, line) {
  if (!line.chars) return 0;
  let n = 0;
  let k = at;
  let text = '';
  while (k < want.length && n < line.chars) { n += want[k].length; text += want[k]; k++; }
  return n === line.chars && key(text) === line.bag ? k - at : 0;
}

/**
 * Matches the source blocks to printed lines; a block that runs onto the next page is cut in two.
 * A block whose lines cannot be found is left out and named in `missed`, so a remade book still
 * gets its pack while the tool says what it could not place.
 */
function matchBlocks(src, lines) {
  const found = [];
  const missed = [];
  let cursor = 0;
  let tableAt = null; // [table, first line, furthest line used]
  const used = new Set();
  for (let s = 0; s < src.length; s++) {
    let b = src[s];
    if (!words(b.text).length) continue;
    let from = cursor;
    if (b.table !== undefined) {
      if (tableAt?.[0] !== b.table) tableAt = [b.table, cursor, cursor];
      from = tableAt[1];
    } else if (tableAt) {
      cursor = Math.max(cursor, tableAt[2]);
      from = cursor;
      tableAt = null;
    }
    let got = placeBlock(words(b.text), lines, from, used);
    // Short cells of one row may print as one line: such cells become one block.
    for (let e = s + 1; !got && b.table !== undefined && src[e]?.table === b.table && src[e].row === b.row; e++) {
      const text = src.slice(s, e + 1).map((x) => x.text).join(' ');
      got = placeBlock(words(text), lines, from, used);
      if (got) { b = { ...b, text, bare: text }; s = e; }
    }
    if (!got) { missed.push(b.text.slice(0, 60)); continue; }
    const want = words(b.text);
    for (const g of got) used.add(g.index);
    const last = got.at(-1).index + 1;
    if (tableAt) tableAt[2] = Math.max(tableAt[2], last); else cursor = last;
    // One record per page.
    const byPage = [];
    for (const { line, count } of got) {
      if (!byPage.length || byPage.at(-1).page !== line.page) byPage.push({ page: line.page, lines: [] });
      byPage.at(-1).lines.push({ ...line, count });
    }
    // Word positions are counted in the printed form (with the bullet); the record's text is bare.
    const bulletWords = want.length - words(b.bare).length;
    let at = 0;
    byPage.forEach((part, n) => {
      const count = part.lines.reduce((k, line) => k + line.count, 0);
      const partLines = part.lines.map((line, i) => (i === 0 && n === 0 && bulletWords ? { ...line, count: line.count - bulletWords } : line))
        .filter((line) => line.count > 0); // a line that held only the item's number
      found.push({ ...b, text: b.bare, part: n, page: part.page, lines: partLines, wordStart: n === 0 ? 0 : at - bulletWords });
      at += count;
    });
  }
  return { found, missed };
}

/** The printed lines of one block's words, each with how many words it holds; null when not found. */
function placeBlock(want, lines, from, used) {
  for (let s = from; s < Math.min(lines.length, from + LOOK_AHEAD); s++) {
    if (used.has(s)) continue;
    const first = holds(want, 0, lines[s]);
    if (!first) continue;
    const got = [{ line: lines[s], index: s, count: first }];
    let have = first;
    let i = s + 1;
    let gap = 0;
    while (have < want.length && i < lines.length && gap <= GAP) {
      const n = used.has(i) ? 0 : holds(want, have, lines[i]);
      if (n) { got.push({ line: lines[i], index: i, count: n }); have += n; gap = 0; } else gap++;
      i++;
    }
    if (have === want.length) return got;
  }
  return null;
}

/**
 * The record of one matched block: its text is the source's (clean logical order), its line boxes
 * are the printed lines'; each line holds the block's next words, so its offset and length are
 * those of its words in the text.
 */
function blockRecord(m, index, lessonId) {
  const spans = wordSpans(m.text);
  const first = m.wordStart;
  const last = m.wordStart + m.lines.reduce((n, line) => n + line.count, 0) - 1;
  const from = spans[first][0];
  const x = m.text.slice(from, spans[last][1] + trailing(m.text, spans[last][1])).trim();
  const ln = [];
  let w = first;
  for (const line of m.lines) {
    const a = spans[w][0] - from;
    const end = spans[w + line.count - 1][1] - from;
    ln.push([...line.box, a, Math.min(x.length, end + trailing(m.text, end + from)) - a]);
    w += line.count;
  }
  const b = [
    Math.min(...ln.map((l) => l[0])), Math.min(...ln.map((l) => l[1])),
    Math.max(...ln.map((l) => l[2])), Math.max(...ln.map((l) => l[3])),
  ].map(round);
  return { id: `b${(index + 1).toString(16).padStart(4, '0')}`, p: m.page, k: m.k, b, x, ln, l: lessonId };
}

// Punctuation right after a word belongs to the line that prints the word.
const trailing = (text, at) => (/^[^\p{L}\p{N}\s]+/u.exec(text.slice(at))?.[0].length || 0);

/** Start and end offsets in `text` of each normalised word. */
function wordSpans(text) {
  const spans = [];
  const re = new RegExp(TOKEN.source, 'gu');
  let m;
  while ((m = re.exec(text))) {
    if (words(m[0]).length) spans.push([m.index, m.index + m[0].length]);
  }
  return spans;
}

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
