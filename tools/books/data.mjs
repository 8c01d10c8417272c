// Writes the built-in data that describes the made books: the shelf (seed-books), the piece
// manifests (seed-pieces) and the engine book's content pack (seed-pack).
import fs from 'node:fs';
import path from 'node:path';
import { CHEM_ID, SHELF } from './catalog.mjs';
import { cutAll } from './cut.mjs';
import { layoutOf } from './layout.mjs';
import { buildPack } from './pack.mjs';
import { chapterHeading } from './fodt.mjs';
import { listBooks, pdfPathOf, QUESTION_TITLES, readBook, ROOT } from './source.mjs';

export const DATA_DIR = path.join(ROOT, 'app/data');
const FSI = '\u2068';
const PDI = '\u2069';

const ORD_M = ['الأول', 'الثاني', 'الثالث', 'الرابع', 'الخامس', 'السادس', 'السابع', 'الثامن', 'التاسع', 'العاشر', 'الحادي عشر', 'الثاني عشر'];
const ORD_F = ['الأولى', 'الثانية', 'الثالثة', 'الرابعة', 'الخامسة', 'السادسة', 'السابعة', 'الثامنة', 'التاسعة', 'العاشرة', 'الحادية عشرة', 'الثانية عشرة'];

/** The number a chapter's name gives ("الوحدة الخامسة" → 5, "Unit 9" → 9), else its place. */
export function chapterNumber(name, place) {
  const digits = /(\d+)\s*$/.exec(name);
  if (digits) return Number(digits[1]);
  for (const list of [ORD_M, ORD_F]) {
    // Longest words first, so "الحادي عشر" is not read as "الحادي".
    const hit = list.map((w, i) => [w, i + 1]).sort((a, b) => b[0].length - a[0].length).find(([w]) => name.endsWith(` ${w}`));
    if (hit) return hit[1];
  }
  return place;
}

/** Chapter entries of a made book, in the library's format. */
export function chapterEntries(model, layout) {
  const m = model.meta;
  const ltr = m.dir === 'ltr';
  const unitWord = m.units || m.subject === 'english' ? 'u' : 'c';
  return model.chapters.map((c, i) => {
    const at = layout.chapters[i];
    const q = at.lessons.find((l) => l.questions || QUESTION_TITLES.includes(l.title));
    const n = chapterNumber(c.name, i + 1);
    return {
      n,
      id: `${m.id}-${unitWord}${n}`,
      name: c.name,
      title: ltr ? `${FSI}${c.title}${PDI}` : c.title,
      from: at.page,
      to: at.to,
      q: q ? q.page : null,
      lessons: at.lessons.filter((l) => !l.questions).map((l) => [ltr ? `${FSI}${l.title}${PDI}` : l.title, l.page]),
    };
  });
}

/** One shelf entry, filled from its sources and PDF when the book has been made. */
async function shelfEntry(base, made) {
  const e = { ...base, edition: base.edition || '', chapters: [], activity: null, url: '' };
  if (!made) return e;
  const model = readBook(made);
  const layout = await layoutOf(model, pdfPathOf(made));
  const m = made.meta;
  for (const k of ['main', 'kind', 'units', 'short', 'label', 'title', 'edition']) if (m[k] !== undefined) e[k] = m[k];
  e.pages = layout.pages;
  e.labels = layout.labels;
  e.chapters = chapterEntries(model, layout);
  return e;
}

const writeJson = (name, value) => {
  const file = path.join(DATA_DIR, name);
  fs.mkdirSync(DATA_DIR, { recursive: true });
  fs.writeFileSync(file, `${JSON.stringify(value, null, 1)}\n`);
  return file;
};

export async function writeData() {
  const books = listBooks().filter((b) => !b.meta.example && fs.existsSync(pdfPathOf(b)));
  const byId = new Map(books.map((b) => [b.meta.id, b]));
  const shelf = [];
  for (const base of SHELF) shelf.push(await shelfEntry(base, byId.get(base.id)));
  writeJson('seed-books.json', shelf);
  const pieces = cutAll({ write: false });
  writeJson('seed-pieces.json', pieces);
  const chem = byId.get(CHEM_ID);
  if (chem) writeJson('seed-pack.json', await buildPack(chem));
  console.log(`data: ${shelf.length} shelf entries (${shelf.filter((e) => byId.has(e.id)).length} made), ${Object.keys(pieces).length} piece manifests${chem ? ', content pack' : ''}`);
}

export { chapterHeading };
