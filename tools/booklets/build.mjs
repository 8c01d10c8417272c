// Builds our booklets from their sources (content/booklets/<book id>/*.json) against the engine
// book's content pack: every quotation an item makes is looked for in the book's blocks by the
// search's normalisation and becomes a source (block, page, offsets, and the book's own words), so
// a booklet points at exact lines. A quotation the book no longer holds fails the build, naming it.
// The built-in booklets go into app/data/seed-booklets.json; the others travel in content releases
// (tools/release/).
//
//   node tools/booklets/build.mjs [--check]     --check: report, write nothing
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildIndex } from '../../app/content/content.js';
import { makeResolver, validateBooklet } from '../../app/content/booklets.js';
import { norm } from '../../app/content/search-core.js';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const SOURCES = join(ROOT, 'content/booklets');
export const SEED = join(ROOT, 'app/data/seed-booklets.json');
export const PACK = join(ROOT, 'app/data/seed-pack.json');
const AUTHOR = 'فريق فلمورا';

const readJson = (file) => JSON.parse(readFileSync(file, 'utf8'));

/** Every booklet source, in file order: `{ file, src }`. */
export function readSources(dir = SOURCES) {
  if (!existsSync(dir)) return [];
  const out = [];
  for (const book of readdirSync(dir, { withFileTypes: true }).filter((d) => d.isDirectory()).map((d) => d.name).sort()) {
    for (const f of readdirSync(join(dir, book)).filter((n) => n.endsWith('.json')).sort()) {
      const file = join(dir, book, f);
      out.push({ file, src: readJson(file) });
    }
  }
  return out;
}

/** The quotations of an item: its shown quotation first, then the further ones it points at. */
const quotesOf = (it) => [it.cite, ...(Array.isArray(it.quotes) ? it.quotes : [])].filter((q) => typeof q === 'string' && q.trim());

/**
 * One booklet made from its source against `pack`; `problems` names each quotation not found in
 * one block of the book. A shown quotation becomes the book's own words.
 */
export function compile(src, pack) {
  const ix = buildIndex(pack, 1);
  const order = pack.blocks.filter((b) => ix.blocks.get(b.id) === b);
  const { resolve: find } = makeResolver(() => ix, () => order);
  const problems = [];
  const items = (src.items || []).map((it, i) => {
    const { quotes, ...rest } = it;
    void quotes;
    const item = { ...rest, sort: it.sort ?? i + 1 };
    const sources = [];
    quotesOf(it).forEach((q, k) => {
      // The item's own lesson first: a phrase the book repeats points where the item belongs.
      const own = order.filter((b) => b.l === it.lesson);
      const inLesson = own.map((b) => find({ block: b.id, quote: q })).find((r) => r && !r.anchored);
      const r = inLesson || find({ quote: q });
      if (!r || norm(q).length < 8) { problems.push(`${src.id}/${it.id}: quotation not found in the book: «${q}»`); return; }
      const words = r.block.x.slice(r.start, r.end);
      sources.push({ block: r.block.id, page: r.block.p, start: r.start, end: r.end, quote: words });
      if (k === 0 && it.cite) item.cite = words;
    });
    if (sources.length) item.sources = sources;
    return item;
  });
  const booklet = {
    schema: 1, kind: 'booklet', id: src.id, version: src.version, book: src.book, book_sha256: pack.book.sha256,
    subject: src.subject, chapters: src.chapters || [], title: src.title, author: src.author || AUTHOR,
    owner: 'founder', status: src.status || 'published', items,
  };
  try {
    validateBooklet(booklet, (id) => ix.lessons.has(id));
  } catch (e) {
    problems.push(`${src.id}: ${e.message}`);
  }
  return { booklet, builtin: !!src.builtin, problems };
}

/** Every booklet made against the built-in pack: `{ builtin, channel, problems }`. */
export function buildAll({ dir = SOURCES, pack = readJson(PACK) } = {}) {
  const builtin = [];
  const channel = [];
  const problems = [];
  for (const { src } of readSources(dir)) {
    const r = compile(src, pack);
    (r.builtin ? builtin : channel).push(r.booklet);
    problems.push(...r.problems);
  }
  return { builtin, channel, problems };
}

/**
 * The book's body text from its PDF: the printed lines as the book tool rebuilds them from the
 * engine's text items (logical order, the running header and the page number left out, so a
 * quotation may run over a page break), normalised.
 */
export async function pdfBodyText(file) {
  const { openPdf, pageLines } = await import('../books/pdftext.mjs');
  const doc = await openPdf(file);
  try {
    const lines = [];
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await doc.getPage(n);
      const { height } = page.getViewport({ scale: 1 });
      for (const line of await pageLines(doc, n)) if (line.box[3] > 56 && line.box[1] < height - 48) lines.push(line.text);
      page.cleanup();
    }
    return norm(lines.join('\n'));
  } finally {
    await doc.destroy();
  }
}

/**
 * Whether a book's normalised text holds a quotation: as it is, or as one stretch with exactly its
 * letters and digits. The text layer keeps Arabic words whole and in order, but the bidirectional
 * rules move a number or a subscript across its Latin neighbours ("[H2] = 2.0" reads back as
 * "2 02 h"), so only those may be found out of order; a line the book dropped is still missed.
 */
export function holds(text, quote) {
  const hay = text.replace(/ /g, '');
  const q = norm(quote).replace(/ /g, '');
  if (!q) return false;
  if (hay.includes(q)) return true;
  const need = new Map();
  for (const ch of q) need.set(ch, (need.get(ch) || 0) + 1);
  // A window of q's length slides over the text; `off` counts the characters whose tally differs.
  const have = new Map();
  let off = need.size;
  const bump = (ch, by) => {
    const before = (have.get(ch) || 0) === (need.get(ch) || 0);
    have.set(ch, (have.get(ch) || 0) + by);
    const after = have.get(ch) === (need.get(ch) || 0);
    if (before && !after) off++; else if (!before && after) off--;
  };
  for (let i = 0; i < hay.length; i++) {
    bump(hay[i], 1);
    if (i >= q.length) bump(hay[i - q.length], -1);
    if (i >= q.length - 1 && off === 0) return true;
  }
  return false;
}

/** The quotations of `booklets` that `text` (a book's normalised body text) does not hold. */
export function quotesMissing(booklets, text) {
  const out = [];
  for (const b of booklets) {
    for (const it of b.items || []) {
      for (const s of it.sources || []) if (!holds(text, s.quote)) out.push(`${b.id}/${it.id}: «${s.quote}»`);
    }
  }
  return out;
}

/** The text of the seed block, as written. */
export const seedText = (builtin) => JSON.stringify(builtin, null, 1) + '\n';

function main() {
  const check = process.argv.includes('--check');
  const { builtin, channel, problems } = buildAll();
  if (problems.length) {
    for (const p of problems) console.error('booklets: ' + p);
    console.error(`booklets: ${problems.length} problem(s)`);
    return 1;
  }
  const text = seedText(builtin);
  const items = [...builtin, ...channel].reduce((n, b) => n + b.items.length, 0);
  if (!check && (!existsSync(SEED) || readFileSync(SEED, 'utf8') !== text)) {
    writeFileSync(SEED, text);
    console.log(`booklets: ${builtin.length} built in, ${channel.length} for the channel, ${items} items`);
  }
  return 0;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) process.exitCode = main();
