// Reads a textbook's sources (book.json, preface.md, NN.md, figures) into one plain model
// that the typesetter and the pack builder share, so both agree on every block's text.
import fs from 'node:fs';
import path from 'node:path';

export const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
export const BOOKS_DIR = path.join(ROOT, 'content/books');

/** Titles that mark a chapter's questions; the index and the pack treat them alike. */
export const QUESTION_TITLES = ['أسئلة الفصل', 'أسئلة الوحدة', 'Unit Questions', 'Chapter Questions'];

/** Every book folder: { dir, meta } for each content/books/<folder>/book.json. */
export function listBooks() {
  if (!fs.existsSync(BOOKS_DIR)) return [];
  return fs.readdirSync(BOOKS_DIR).sort()
    .map((name) => path.join(BOOKS_DIR, name))
    .filter((dir) => fs.existsSync(path.join(dir, 'book.json')))
    .map((dir) => ({ dir, meta: JSON.parse(fs.readFileSync(path.join(dir, 'book.json'), 'utf8')) }));
}

export function findBook(id) {
  const hit = listBooks().find((b) => b.meta.id === id);
  if (!hit) throw new Error(`no book with id ${id} under content/books`);
  return hit;
}

export const pdfPathOf = (book) => path.join(book.dir, `${book.meta.id}.pdf`);

/**
 * Inline marks: **bold**, ~sub~, ^sup^. Result: runs { t, b, sub, sup } in logical order.
 * The plain text of a block is the concatenation of its runs' text.
 */
export function parseInline(s) {
  // Direction marks typed into the sources are dropped: the typesetter sets each Latin or numeric
  // stretch of Arabic text as its own left-to-right run.
  s = s.replace(/[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, '');
  const runs = [];
  let bold = false;
  let buf = '';
  const flush = (extra = {}) => { if (buf) runs.push({ t: buf, b: bold, ...extra }); buf = ''; };
  for (let i = 0; i < s.length; i++) {
    if (s.startsWith('**', i)) { flush(); bold = !bold; i++; continue; }
    const c = s[i];
    if (c === '~' || c === '^') {
      const end = s.indexOf(c, i + 1);
      if (end > i + 1) {
        flush();
        buf = s.slice(i + 1, end);
        flush(c === '~' ? { sub: true } : { sup: true });
        i = end;
        continue;
      }
    }
    buf += c;
  }
  flush();
  return runs;
}

export const plain = (runs) => runs.map((r) => r.t).join('');

// Subscripts and superscripts print as the fonts' own small figures and signs ("H₂O", "Fe³⁺")
// where Unicode has them all, so a formula is one stretch of ordinary characters: LibreOffice ends
// a line where a raised or lowered stretch begins or ends, even inside a formula, which a stretch
// of ordinary characters never suffers. The text layer reads them back as plain figures again.
const SUP = { 0: '⁰', 1: '¹', 2: '²', 3: '³', 4: '⁴', 5: '⁵', 6: '⁶', 7: '⁷', 8: '⁸', 9: '⁹', '+': '⁺', '-': '⁻', '−': '⁻', '=': '⁼', '(': '⁽', ')': '⁾', n: 'ⁿ', i: 'ⁱ' };
const SUB = { 0: '₀', 1: '₁', 2: '₂', 3: '₃', 4: '₄', 5: '₅', 6: '₆', 7: '₇', 8: '₈', 9: '₉', '+': '₊', '-': '₋', '−': '₋', '=': '₌', '(': '₍', ')': '₎', a: 'ₐ', e: 'ₑ', o: 'ₒ', x: 'ₓ', h: 'ₕ', k: 'ₖ', l: 'ₗ', m: 'ₘ', n: 'ₙ', p: 'ₚ', s: 'ₛ', t: 'ₜ' };
/** Plain forms of the small figures and signs, for reading a printed text back. */
export const SMALL_PLAIN = new Map([...Object.entries(SUP), ...Object.entries(SUB)].filter(([k]) => k !== '-').map(([k, v]) => [v, k]));

/** Runs as printed: a subscript or superscript run made of small characters where all exist. */
export function printedRuns(runs) {
  const out = [];
  for (const r of runs) {
    // A small figure before its symbol (an atomic number, "₁₁Na") would start a stretch with a
    // figure that LibreOffice sets apart from the letters after it: it stays lowered.
    const after = /\S$/.test(out.at(-1)?.t || '');
    const table = !after ? null : r.sub ? SUB : r.sup ? SUP : null;
    const chars = [...r.t];
    const small = table && chars.every((c) => table[c]) ? { t: chars.map((c) => table[c]).join(''), b: r.b } : r;
    const last = out.at(-1);
    if (last && !last.sub && !last.sup && !small.sub && !small.sup && !last.b === !small.b) out[out.length - 1] = { ...last, t: last.t + small.t };
    else out.push(small);
  }
  return out;
}

/** A block's text as the page prints it. */
export const printed = (runs) => plain(printedRuns(runs));

/** One chapter file → { name, title, opening: [blocks], lessons: [{ title, questions, blocks }] }. */
export function parseChapter(text, file) {
  const lines = text.replace(/\r/g, '').split('\n');
  const chapter = { name: '', title: '', opening: [], lessons: [] };
  let target = chapter.opening;
  let para = null;
  let note = null;
  let table = null;
  const endPara = () => { if (para) target.push(block('paragraph', para.join(' '))); para = null; };
  const endNote = () => { if (note) target.push(block('note', note.join(' '))); note = null; };
  const endTable = () => { if (table) target.push({ k: 'table', rows: table }); table = null; };
  const endAll = () => { endPara(); endNote(); endTable(); };
  for (const raw of lines) {
    const line = raw.trim();
    if (!line) { endAll(); continue; }
    let m;
    if ((m = /^#\s+(.*)$/.exec(line))) {
      endAll();
      const [name, ...rest] = m[1].split('|');
      chapter.name = name.trim();
      chapter.title = rest.join('|').trim() || name.trim();
    } else if ((m = /^##\s+(.*)$/.exec(line))) {
      endAll();
      const title = m[1].trim();
      const lesson = { title, questions: QUESTION_TITLES.includes(title), blocks: [] };
      chapter.lessons.push(lesson);
      target = lesson.blocks;
    } else if ((m = /^###\s+(.*)$/.exec(line))) {
      endAll(); target.push(block('heading', m[1]));
    } else if (line === '---') {
      endAll(); target.push({ k: 'pagebreak' });
    } else if ((m = /^!\[(.*)\]\((.+?)\)$/.exec(line))) {
      endAll(); target.push({ ...block('figure_label', m[1]), k: 'figure', src: m[2] });
    } else if ((m = /^=\s+(.*)$/.exec(line))) {
      endAll(); target.push(block('formula', m[1]));
    } else if ((m = /^[-*]\s+(.*)$/.exec(line))) {
      endAll(); target.push({ ...block('list_item', m[1]), bullet: '•' });
    } else if ((m = /^(\d+|[\u0660-\u0669]+)[.)]\s+(.*)$/.exec(line))) {
      endAll(); target.push({ ...block('list_item', m[2]), bullet: `${m[1]}.` });
    } else if ((m = /^>\s?(.*)$/.exec(line))) {
      endPara(); endTable(); (note ??= []).push(m[1]);
    } else if (line.startsWith('|')) {
      endPara(); endNote();
      const cells = line.replace(/^\||\|$/g, '').split('|').map((c) => c.trim());
      if (cells.every((c) => /^:?-{2,}:?$/.test(c))) continue;
      (table ??= []).push(cells.map(parseInline));
    } else {
      endNote(); endTable(); (para ??= []).push(line);
    }
  }
  endAll();
  if (!chapter.name) throw new Error(`${file}: the first line must be "# name | title"`);
  return chapter;
}

function block(k, text) {
  const runs = parseInline(text.trim());
  return { k, runs, text: plain(runs) };
}

/**
 * The kind of digits the book prints, 'arabic' (Arabic-Indic) or 'latin': the page numbers and the
 * index follow its text. book.json may say it ("digits"); otherwise the sources' own digits
 * decide, and a book without any takes its direction's usual kind.
 */
export function digitsOf(model) {
  if (model.meta.digits === 'arabic' || model.meta.digits === 'latin') return model.meta.digits;
  const all = [...model.preface, ...model.chapters.flatMap((c) => [...c.opening, ...c.lessons.flatMap((l) => l.blocks)])]
    .map((b) => (b.k === 'table' ? b.rows.flat(2).map((r) => r.t).join(' ') : `${b.bullet || ''} ${b.text || ''}`)).join(' ');
  const indic = (all.match(/[\u0660-\u0669]/g) || []).length;
  const latin = (all.match(/[0-9]/g) || []).length;
  if (!indic && !latin) return model.meta.dir === 'ltr' ? 'latin' : 'arabic';
  return indic > latin ? 'arabic' : 'latin';
}

/** A number in the book's digits. */
export const numberIn = (kind, n) => (kind === 'arabic' ? String(n).replace(/\d/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d]) : String(n));

/** The lines the tool prints on the cover and title page, their digits in the book's kind. */
export function printedMeta(model) {
  const kind = digitsOf(model);
  const fix = (t) => (typeof t === 'string' ? (kind === 'arabic' ? t.replace(/[0-9]/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d]) : t.replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x660))) : t);
  const m = model.meta;
  return { ...m, label: fix(m.label), title: fix(m.title), edition: fix(m.edition), cover: m.cover?.map(fix), authors: m.authors?.map(fix) };
}

/** The whole book model. */
export function readBook(book) {
  const files = fs.readdirSync(book.dir).filter((f) => /^\d+\.md$/.test(f)).sort();
  const prefacePath = path.join(book.dir, 'preface.md');
  let preface = [];
  if (fs.existsSync(prefacePath)) {
    preface = parseChapter(`# preface\n${fs.readFileSync(prefacePath, 'utf8')}`, prefacePath).opening;
  }
  const chapters = files.map((f) => parseChapter(fs.readFileSync(path.join(book.dir, f), 'utf8'), f));
  return { ...book, preface, chapters };
}
