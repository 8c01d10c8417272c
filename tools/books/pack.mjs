// Builds the engine book's content pack from its made PDF: chapters, topics and lessons with the
// spot each starts on its page, and chapter 1's text cut into blocks with the box of every printed
// line. The text and boxes are read from the PDF's own text layer (as the reader's engine reads
// it); the sources only say where one block ends and the next begins and what kind it is.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { chapterHeading } from './fodt.mjs';
import { layoutOf } from './layout.mjs';
import { norm, openPdf, pageLines } from './pdftext.mjs';
import { pdfPathOf, readBook } from './source.mjs';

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
const sameWords = (a, b) => a.length === b.length && a.map(key).sort().join(' ') === b.map(key).sort().join(' ');
const round = (v) => Math.round(v * 10) / 10;

/** Source blocks of one chapter in reading order, each with its lesson index (-1: the opening). */
function sourceBlocks(chapter) {
  const out = [{ k: 'heading', text: chapterHeading(chapter), bare: chapterHeading(chapter), lesson: -1 }];
  const add = (list, lesson) => {
    for (const b of list) {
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
      lines.push({ ...line, page: p, words: words(line.text) });
    }
  }
  return lines;
}

const startsWith = (all, part, at) => part.length > 0 && at + part.length <= all.length && sameWords(all.slice(at, at + part.length), part);

/** Matches the source blocks to printed lines; a block that runs onto the next page is cut in two. */
function matchBlocks(src, lines, bookId) {
  const found = [];
  let cursor = 0;
  for (const b of src) {
    const want = words(b.text);
    if (!want.length) continue;
    let start = -1;
    for (let i = cursor; i < Math.min(lines.length, cursor + 60); i++) {
      if (startsWith(want, lines[i].words, 0)) { start = i; break; }
    }
    if (start < 0) throw new Error(`${bookId}: block not found in the PDF after line ${cursor}: ${b.text.slice(0, 60)}`);
    const got = [lines[start]];
    let have = lines[start].words.length;
    let i = start + 1;
    while (have < want.length) {
      while (i < lines.length && !startsWith(want, lines[i].words, have)) {
        // Lines between the pieces of a block can only be figure labels or a page's furniture.
        if (i - start > 40) throw new Error(`${bookId}: block breaks off: ${b.text.slice(0, 60)}`);
        i++;
      }
      if (i >= lines.length) throw new Error(`${bookId}: block runs past the chapter: ${b.text.slice(0, 60)}`);
      got.push(lines[i]);
      have += lines[i].words.length;
      i++;
    }
    if (have !== want.length) throw new Error(`${bookId}: block's lines hold more than its text: ${b.text.slice(0, 60)}`);
    cursor = i;
    // One record per page.
    const byPage = [];
    for (const line of got) {
      if (!byPage.length || byPage.at(-1).page !== line.page) byPage.push({ page: line.page, lines: [] });
      byPage.at(-1).lines.push(line);
    }
    // Word positions are counted in the printed form (with the bullet); the record's text is bare.
    const bulletWords = words(b.text).length - words(b.bare).length;
    let at = 0;
    byPage.forEach((part, n) => {
      const count = part.lines.reduce((k, line) => k + line.words.length, 0);
      const lines = part.lines.map((line, i) => (i === 0 && n === 0 && bulletWords ? { ...line, words: line.words.slice(bulletWords) } : line))
        .filter((line) => line.words.length); // a line that held only the item's number
      found.push({ ...b, text: b.bare, part: n, page: part.page, lines, wordStart: n === 0 ? 0 : at - bulletWords });
      at += count;
    });
  }
  return found;
}

/**
 * The record of one matched block: its text is the source's (clean logical order), its line boxes
 * are the printed lines'; each line holds the block's next words, so its offset and length are
 * those of its words in the text.
 */
function blockRecord(m, index, lessonId) {
  const spans = wordSpans(m.text);
  const first = m.wordStart;
  const last = m.wordStart + m.lines.reduce((n, line) => n + line.words.length, 0) - 1;
  const from = spans[first][0];
  const x = m.text.slice(from, spans[last][1] + trailing(m.text, spans[last][1])).trim();
  const ln = [];
  let w = first;
  for (const line of m.lines) {
    const a = spans[w][0] - from;
    const end = spans[w + line.words.length - 1][1] - from;
    ln.push([...line.box, a, Math.min(x.length, end + trailing(m.text, end + from)) - a]);
    w += line.words.length;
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

/** The content pack of `book` (a listBooks() entry); chapter 1 carries its text blocks. */
export async function buildPack(book, { version = 2 } = {}) {
  const model = readBook(book);
  const file = pdfPathOf(book);
  const layout = await layoutOf(model, file);
  const topicsFile = path.join(book.dir, 'topics.json');
  const topicSrc = fs.existsSync(topicsFile) ? JSON.parse(fs.readFileSync(topicsFile, 'utf8')) : {};
  const doc = await openPdf(file);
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
      const chapter = { id: cid, n: i + 1, name: c.name, title: c.title, from: at.page, to: at.to, q: q ? q.page : null, has_content: i === 0 };
      const lessonId = (j) => `${cid}l${String(j + 1).padStart(2, '0')}`;
      if (i === 0) {
        const lines = await bodyLines(doc, at.page, at.to);
        const matched = matchBlocks(sourceBlocks(c), lines, book.meta.id);
        const headTop = (j) => matched.find((m) => m.lesson === j && m.k === 'heading')?.lines[0].box[1] ?? 0;
        lessons.push({ id: `${cid}l00`, chapter: cid, n: 0, title: OPENING, page: at.page, top: round(headTop(-1)), anchored: true });
        at.lessons.forEach((l, j) => {
          const rec = { id: lessonId(j), chapter: cid, n: j + 1, title: l.title, page: l.page, top: round(headTop(j)), anchored: true };
          const t = topicOf(j);
          if (t) rec.topic = t;
          lessons.push(rec);
        });
        matched.forEach((m) => blocks.push(blockRecord(m, blocks.length, m.lesson < 0 ? `${cid}l00` : lessonId(m.lesson))));
      } else {
        chapter.lessons = at.lessons.map((l, j) => ({ id: lessonId(j), title: l.title, page: l.page, top: round(Math.max(0, l.y)) }));
      }
      chapters.push(chapter);
    }
    const sha256 = crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
    return {
      schema: 1, kind: 'content-pack', version,
      generated: new Date(fs.statSync(file).mtimeMs).toISOString(),
      // `pages` and `labels` as the shelf entries carry them, so the library can describe the book.
      book: { id: book.meta.id, sha256, pages: layout.pages, labels: layout.labels, page_size: [round(width), round(height)] },
      chapters, lessons, topics, blocks, summaries: [], questions: [], videos: [], news: [], booklets: [],
    };
  } finally {
    await doc.destroy();
  }
}
