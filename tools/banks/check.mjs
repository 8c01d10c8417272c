// Checks our question-bank files before they are built into the page.
//
//   node tools/banks/check.mjs [--pack FILE] [--books FILE] [--quiet] [bank.json ...]
//
// Without files it checks every content/banks/*.json together (ids must be unique across all of
// them). Prints each problem as "<file>: <item or record id>: <problem>" and a short summary per
// bank; exits 1 when there is any problem, 2 when a file cannot be read.
//
// What a bank of ours must be:
// - schema 1, kind "question-bank", `id`, `book` (a book of app/data/seed-books.json or the engine
//   book), integer `version` >= 1, `subject`, and non-empty `exams` and `items`;
// - papers: unique ids without "#" or spaces, the bank's book, a year 1990..2100 and a `session`
//   ("نموذج ١", "نموذج ٢"…: our model papers, never named as the ministry's);
// - printed questions: id = paper id + "#" + `n`, of a paper of the bank;
// - items: id = paper id + "#" + `path`, unique across every bank; `q` (when set) a printed
//   question of the same paper whose number starts the path; a printed `type`; an answer that
//   passes item validation, grades right on its own model answer (also as students write it:
//   Arabic-Indic digits, the printed minus, "symbol =", a sibling unit) and wrong on the answers below;
//   `ready` true, status approved;
//   `src_kind` "practice" and `prov.source_name` "فلمورا" with `subject` and `grade`;
// - places: the engine book (chem-6sci-2025) uses the content pack's chapters, topics and lessons
//   (the pack's lessons and those its chapters list; each lesson of the item's chapter; at least one wherever the pack has lessons for the
//   chapter). Other books use the book's chapter
//   ids from seed-books, the bank's own `topics` (id, chapter, name), and lessons, when given, as
//   "<chapter id>:<start page>" for a lesson of that chapter in seed-books (the reader's own lesson id);
// - `repeat_of`: ids of items in other papers (of any bank checked), and the other item links back
//   to this one or to one of the items this one names;
// - answers a teacher would mark wrong grade wrong: a numeric answer ×1000, ÷1000, with its sign
//   flipped or with a unit of another dimension; an exact whole number (a count, a sum of money, an
//   angle, arithmetic: any key whose unit is not a measured one) ±1; a short answer negated, or
//   hedged with another item's answer; a pH-like key allows ±0.05 at most; a true/false item's
//   instruction asks for true or false;
// - no ministry wording anywhere in the file: «وزاري/وزارية» (except «بنمط الوزاري»), «الوزارة»,
//   «وزارة التربية», "ministry", "ministerial".
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { validateItem, gradeItem, unitOf, TYPES, KINDS, normText, UNIT_TABLE } from '../../app/practice/grade.js';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const BANKS_DIR = join(ROOT, 'content/banks');
export const ENGINE_BOOK = 'chem-6sci-2025';
export const OUR_SOURCE = 'فلمورا';
const PACK_FILE = join(ROOT, 'app/data/seed-pack.json');
const BOOKS_FILE = join(ROOT, 'app/data/seed-books.json');

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const str = (v) => typeof v === 'string' && v !== '';
const PAPER_ID = /^[^\s#]+$/;

// Words that would tell a student our content is the ministry's. «بنمط الوزاري» (in the form of
// the ministerial exam) is true of our papers and stays allowed.
const MINISTRY_WORDS = [
  [/(?<!بنمط ال)وزاري/, 'وزاري'],
  [/الوزاره/, 'الوزارة'],
  [/وزاره التربيه/, 'وزارة التربية'],
  [/\bministry\b/i, 'ministry'],
  [/\bministerial\b/i, 'ministerial'],
];

/** The first ministry wording found in a text, or null. */
export function ministryWording(text) {
  const t = normText(text);
  for (const [re, word] of MINISTRY_WORDS) if (re.test(t)) return word;
  return null;
}

// Every string in a value, with a path to it.
function* strings(v, path) {
  if (typeof v === 'string') yield [path, v];
  else if (Array.isArray(v)) for (let i = 0; i < v.length; i++) yield* strings(v[i], path + '[' + i + ']');
  else if (isObj(v)) for (const [k, x] of Object.entries(v)) yield* strings(x, path ? path + '.' + k : k);
}

/** A response that must be graded right: the item's own model answer, in the form a student gives it. */
export function modelResponse(answer) {
  switch (answer?.kind) {
    case 'numeric': return String(answer.value) + (answer.unit ? ' ' + answer.unit : '');
    case 'choice': return answer.correct;
    case 'multi': return answer.correct;
    case 'bool': return answer.correct;
    case 'exact': return answer.accept?.find((x) => normText(x) !== '');
    default: return undefined;
  }
}

/**
 * The model answer of a numeric item as students write it, each `[response, why]`: Arabic-Indic
 * digits and "٫", the printed minus, "symbol =" in front, and the same quantity in a sibling unit.
 */
export function studentForms(answer) {
  if (answer?.kind !== 'numeric' || !Number.isFinite(answer.value)) return [];
  const v = answer.value;
  const unit = answer.unit ? ' ' + answer.unit : '';
  const ar = (t) => t.replace(/\d/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d]).replace('.', '٫').replace('-', '−');
  const out = [[ar(String(v)) + unit, 'Arabic-Indic digits'], ['x = ' + String(v).replace('-', '−') + unit, 'symbol = and the printed minus']];
  const key = unitOf(answer.unit);
  const sibling = key && !key.offset && UNIT_TABLE.units.find((u) => u.dim === key.dim && u !== key && !u.offset);
  if (sibling) out.push([String(v * key.factor / sibling.factor) + ' ' + sibling.unit, 'in ' + sibling.unit]);
  return out;
}

/** A response close to the model answer that must be graded wrong; undefined for essays. */
export function nearMiss(answer) {
  switch (answer?.kind) {
    case 'numeric': {
      const tol = answer.tol || 0.02;
      const v = answer.value === 0 ? 1e-6 : answer.value * (1 + tol * 3);
      return String(v);
    }
    case 'choice': return (answer.correct + 1) % answer.options.length;
    case 'multi': {
      const wrong = answer.options.findIndex((_, i) => !answer.correct.includes(i));
      return wrong >= 0 ? [...answer.correct, wrong] : answer.correct.slice(1);
    }
    case 'bool': return !answer.correct;
    case 'exact': return 'ض';
    default: return undefined;
  }
}

// Dimensions whose keys are measured, so a whole number there may be read within the tolerance.
const MEASURED = (unit) => !!unitOf(unit) && unitOf(unit).dim !== 'angle';
const otherDimension = (unit) => (unitOf(unit)?.dim === 'mass' ? 's' : 'kg');
const latin = (text) => /^[\x20-\x7e]*$/.test(text);

/**
 * Answers a teacher marks wrong, each `[response, why]`, for one item. `distractor` is another
 * item's short answer of the same bank, to hedge with.
 */
export function wrongAnswers(answer, distractor) {
  const out = [];
  if (answer?.kind === 'numeric' && Number.isFinite(answer.value)) {
    const v = answer.value;
    const unit = answer.unit ? ' ' + answer.unit : '';
    if (v !== 0) {
      out.push([String(v * 1000) + unit, '×1000'], [String(v / 1000) + unit, '÷1000'], [String(-v) + unit, 'sign flipped']);
    }
    out.push([String(v) + ' ' + otherDimension(answer.unit), 'a unit of another dimension']);
    if (Number.isInteger(v) && !MEASURED(answer.unit)) out.push([String(v + 1) + unit, '+1 on an exact key'], [String(v - 1) + unit, '−1 on an exact key']);
  }
  if (answer?.kind === 'exact') {
    const x = (answer.accept || []).find((t) => normText(t) !== '');
    if (x) {
      const en = latin(x);
      out.push([(en ? 'not ' : 'غير ') + x, 'negated']);
      if (distractor) out.push([x + (en ? ' or ' : ' أو ') + distractor, 'hedged with ' + distractor]);
    }
  }
  return out;
}

// A logarithmic quantity asked for (pH, pOH, pKa): ±0.05 is already another solution, so the key
// states a tolerance of that at most instead of 2 % of its value.
const LOG_TOL = 0.05;
const asksForLog = (it) => it.answer?.kind === 'numeric' && /(?:احسب|جد|ما)\s+(?:قيمة\s+)?(?:pH|pOH|pKa|pKb)\b/.test(it.text || '');

// A true/false item's instruction: its own, its part's (with the part's text above a sub) or its
// question's must ask for true or false.
const TF_INSTRUCTION = /صح[^]*خطا|true or false/i;
function tfInstruction(it, questions) {
  const q = questions.get(it.q);
  const segs = String(it.path || '').split('/');
  const part = Array.isArray(q?.parts) ? q.parts.find((p) => p?.label === segs[1]) : null;
  const seen = [it.instr, part?.instr, segs.length === 3 ? part?.text : null, q?.instr];
  return seen.some((t) => typeof t === 'string' && TF_INSTRUCTION.test(normText(t)));
}

/** The places items of a bank may point to: chapters, topics (with their chapter) and lessons. */
export function placesOf(bank, { pack, books }) {
  const chapters = new Set();
  const topics = [];
  const lessons = new Map();
  if (bank.book === ENGINE_BOOK) {
    // Lessons are the pack's own, and those a chapter lists for itself (chapters without text).
    for (const c of pack?.chapters || []) {
      chapters.add(c.id);
      for (const l of Array.isArray(c.lessons) ? c.lessons : []) if (l?.id) lessons.set(l.id, c.id);
    }
    for (const t of pack?.topics || []) topics.push(t);
    for (const l of pack?.lessons || []) lessons.set(l.id, l.chapter);
    return { chapters, topics, lessons, lessonsRequired: new Set(lessons.values()) };
  }
  const book = (books || []).find((b) => b?.id === bank.book);
  for (const c of book?.chapters || []) {
    chapters.add(c.id);
    // The reader names a lesson of a book without a pack by its chapter and start page.
    for (const l of c.lessons || []) if (Array.isArray(l)) lessons.set(c.id + ':' + l[1], c.id);
  }
  for (const t of Array.isArray(bank.topics) ? bank.topics : []) topics.push(t);
  return { chapters, topics, lessons, lessonsRequired: new Set() };
}

/**
 * The problems of a set of banks checked together, each `{ file, id, problem }`.
 * @param {{file: string, bank: any}[]} files
 * @param {{pack?: any, books?: any[]}} ctx the engine book's content pack and the library's books
 */
export function checkBanks(files, ctx) {
  const out = [];
  const itemById = new Map();
  const itemFile = new Map();
  const seenBooks = new Map();
  for (const { file, bank } of files) {
    const say = (id, problem) => out.push({ file, id, problem });
    if (!isObj(bank)) { say('-', 'not a JSON object'); continue; }
    checkOne(bank, ctx, say);
    if (str(bank.book)) {
      if (seenBooks.has(bank.book)) say(bank.book, 'a second bank of this book (first in ' + seenBooks.get(bank.book) + ')');
      seenBooks.set(bank.book, file);
    }
    for (const it of Array.isArray(bank.items) ? bank.items : []) {
      if (!isObj(it) || !str(it.id)) continue;
      if (itemById.has(it.id)) say(it.id, 'item id used twice (also in ' + itemFile.get(it.id) + ')');
      else { itemById.set(it.id, it); itemFile.set(it.id, file); }
    }
  }
  // Repeats are checked across every bank given.
  for (const [id, it] of itemById) {
    const say = (problem) => out.push({ file: itemFile.get(id), id, problem });
    if (it.repeat_of === undefined) continue;
    if (!Array.isArray(it.repeat_of)) { say('repeat_of must be a list of item ids'); continue; }
    for (const other of it.repeat_of) {
      const o = itemById.get(other);
      if (other === id) say('repeat_of names the item itself');
      else if (!o) say('repeat_of names a missing item: ' + other);
      else if (o.exam === it.exam) say('repeat_of names an item of the same paper: ' + other);
      else {
        const back = Array.isArray(o.repeat_of) ? o.repeat_of : [];
        if (!back.includes(id) && !back.some((x) => it.repeat_of.includes(x))) say('repeat_of is not mirrored: ' + other + ' does not link back');
      }
    }
  }
  return out;
}

function checkOne(bank, ctx, say) {
  const B = bank.id || bank.book || '-';
  if (bank.schema !== 1) say(B, 'schema must be 1');
  if (bank.kind !== 'question-bank') say(B, 'kind must be "question-bank"');
  if (!str(bank.id)) say(B, 'bank id missing');
  if (!str(bank.book)) say(B, 'book missing');
  if (!Number.isInteger(bank.version) || bank.version < 1) say(B, 'version must be an integer >= 1');
  if (!str(bank.subject)) say(B, 'subject missing');
  const known = bank.book === ENGINE_BOOK || (ctx.books || []).some((b) => b?.id === bank.book);
  if (str(bank.book) && !known) say(B, 'book not in the library: ' + bank.book);
  if (bank.book === ENGINE_BOOK && !ctx.pack) say(B, 'the content pack is needed to check this bank');

  for (const [path, text] of strings(bank, '')) {
    const word = ministryWording(text);
    if (word) say(B, 'ministry wording «' + word + '» at ' + path);
  }

  const places = placesOf(bank, ctx);
  const topicIds = new Map();
  for (const t of Array.isArray(bank.topics) ? bank.topics : []) {
    if (!isObj(t) || !str(t.id) || !str(t.chapter) || !str(t.name)) { say(B, 'a topic needs id, chapter and name: ' + JSON.stringify(t)); continue; }
    if (topicIds.has(t.id)) say(t.id, 'topic id used twice');
    topicIds.set(t.id, t);
    if (!places.chapters.has(t.chapter)) say(t.id, 'topic of an unknown chapter: ' + t.chapter);
  }
  if (bank.book !== ENGINE_BOOK && !topicIds.size) say(B, 'a bank of a book without a content pack needs its own topics');

  const papers = new Map();
  if (!Array.isArray(bank.exams) || !bank.exams.length) say(B, 'no papers (exams)');
  for (const p of Array.isArray(bank.exams) ? bank.exams : []) {
    if (!isObj(p) || !str(p.id) || !PAPER_ID.test(p.id)) { say(B, 'paper without a usable id: ' + JSON.stringify(p?.id)); continue; }
    if (papers.has(p.id)) say(p.id, 'paper id used twice');
    papers.set(p.id, p);
    if (p.book !== bank.book) say(p.id, 'paper of another book: ' + p.book);
    if (!Number.isInteger(p.year) || p.year < 1990 || p.year > 2100) say(p.id, 'year must be an integer in 1990..2100');
    if (!str(p.session)) say(p.id, 'session missing (our papers: «نموذج ١», «نموذج ٢»…)');
    if (p.deleted) say(p.id, 'a deleted paper does not ship');
  }

  const questions = new Map();
  for (const q of Array.isArray(bank.questions) ? bank.questions : []) {
    if (!isObj(q) || !str(q.id)) { say(B, 'printed question without id'); continue; }
    if (questions.has(q.id)) say(q.id, 'printed question id used twice');
    questions.set(q.id, q);
    if (!papers.has(q.exam)) say(q.id, 'printed question of an unknown paper: ' + q.exam);
    if (q.id !== q.exam + '#' + q.n) say(q.id, 'printed question id must be "<paper>#<n>"');
    if (q.parts !== undefined && !Array.isArray(q.parts)) say(q.id, 'parts must be a list');
  }

  if (!Array.isArray(bank.items) || !bank.items.length) say(B, 'no items');
  // Short answers of the bank, to hedge another item's answer with.
  const shortAnswers = (Array.isArray(bank.items) ? bank.items : [])
    .filter((it) => it?.answer?.kind === 'exact').map((it) => it.answer.accept?.[0]).filter((x) => normText(x) !== '');
  const packLike = { topics: places.topics };
  for (const it of Array.isArray(bank.items) ? bank.items : []) {
    if (!isObj(it)) { say(B, 'an item is not an object'); continue; }
    const id = str(it.id) ? it.id : '(no id)';
    const sayI = (p) => say(id, p);
    for (const p of validateItem(it, packLike)) sayI(p);
    if (!papers.has(it.exam)) sayI('paper (exam) missing or unknown: ' + it.exam);
    if (!str(it.path)) sayI('path missing');
    else if (str(it.exam) && it.id !== it.exam + '#' + it.path) sayI('id must be "<paper>#<path>": ' + it.exam + '#' + it.path);
    if (it.q !== undefined) {
      const q = questions.get(it.q);
      if (!q) sayI('printed question missing: ' + it.q);
      else {
        if (q.exam !== it.exam) sayI('printed question of another paper: ' + it.q);
        if (str(it.path) && it.path.split('/')[0] !== q.n) sayI('path must start with the printed number ' + q.n);
      }
    }
    if (!TYPES.includes(it.type)) sayI('unknown printed type: ' + it.type);
    if (it.src_kind !== 'practice') sayI('src_kind must be "practice"');
    if (it.prov?.source_name !== OUR_SOURCE) sayI('prov.source_name must be "' + OUR_SOURCE + '"');
    if (it.ready !== true) sayI('ready must be true');
    if (it.status !== undefined && it.status !== 'approved') sayI('status must be approved (or absent)');
    if (it.deleted) sayI('a deleted item does not ship');
    if (it.book !== undefined && it.book !== bank.book) sayI('item of another book: ' + it.book);
    if (str(it.chapter) && !places.chapters.has(it.chapter)) sayI('unknown chapter: ' + it.chapter);
    const lessons = it.lessons === undefined ? [] : it.lessons;
    if (!Array.isArray(lessons)) sayI('lessons must be a list');
    else {
      if (places.lessonsRequired.has(it.chapter) && !lessons.length) sayI('no lessons (the pack has lessons for ' + it.chapter + ')');
      for (const l of lessons) {
        if (!places.lessons.has(l)) sayI('unknown lesson: ' + l);
        else if (places.lessons.get(l) !== it.chapter) sayI('lesson ' + l + ' is not in chapter ' + it.chapter);
      }
    }
    checkAnswer(it, sayI, { caseless: bank.subject === 'english', shortAnswers });
    if (asksForLog(it) && !(it.answer.tol * Math.abs(it.answer.value) <= LOG_TOL + 1e-12)) sayI('a pH-like key needs a tolerance of ±' + LOG_TOL + ' at most');
    if (it.answer?.kind === 'bool' && !tfInstruction(it, questions)) sayI('a true/false item without its instruction («صح أو خطأ»)');
  }

  const setIds = new Set();
  const itemIds = new Set((bank.items || []).map((it) => it?.id));
  for (const s of Array.isArray(bank.sets) ? bank.sets : []) {
    if (!isObj(s) || !str(s.id) || !str(s.title)) { say(B, 'a set needs id and title'); continue; }
    if (setIds.has(s.id)) say(s.id, 'set id used twice');
    setIds.add(s.id);
    const missing = (s.items || []).filter((x) => !itemIds.has(x));
    if (!Array.isArray(s.items) || !s.items.length) say(s.id, 'a set needs items');
    if (missing.length) say(s.id, 'set items missing: ' + missing.slice(0, 3).join(', '));
  }
}

function checkAnswer(it, say, { caseless = false, shortAnswers = [] } = {}) {
  const a = it.answer;
  if (!isObj(a)) { say('no answer'); return; }
  if (!KINDS.includes(a.kind)) return; // validateItem said so
  if (a.kind === 'essay') {
    if (!str(a.model)) say('essay without a model answer');
    return;
  }
  if ((a.kind === 'choice' || a.kind === 'multi') && !(a.options || []).every(str)) say('an option is empty');
  let v;
  const grade = (r) => gradeItem(it, r, { caseless });
  try { v = grade(modelResponse(a)); } catch (e) { say('grading failed: ' + e.message); return; }
  if (v.correct !== true) say('its own model answer grades wrong (' + JSON.stringify(modelResponse(a)) + ')');
  const miss = nearMiss(a);
  if (miss !== undefined && grade(miss).correct !== false) say('a near miss grades right (' + JSON.stringify(miss) + ')');
  // Another item's answer to hedge with: the first that is not itself right here.
  const distractor = shortAnswers.find((d) => grade(d).correct === false);
  for (const [response, why] of studentForms(a)) {
    if (grade(response).correct !== true) say('the model answer as a student writes it grades wrong (' + why + '): ' + JSON.stringify(response));
  }
  for (const [response, why] of wrongAnswers(a, distractor)) {
    if (grade(response).correct !== false) say('a wrong answer grades right (' + why + '): ' + JSON.stringify(response));
  }
}

/** What a bank holds, in one line. */
export function summary(bank) {
  const items = Array.isArray(bank?.items) ? bank.items : [];
  const count = (key) => {
    const m = new Map();
    for (const it of items) { const k = key(it) ?? '-'; m.set(k, (m.get(k) || 0) + 1); }
    return [...m].map(([k, n]) => k + ' ' + n).join(', ');
  };
  const repeats = items.filter((it) => Array.isArray(it.repeat_of) && it.repeat_of.length).length;
  return `${bank?.book}: ${items.length} items, ${(bank?.exams || []).length} papers, ${(bank?.questions || []).length} printed questions; `
    + `${repeats} with repeat_of; kinds: ${count((it) => it.answer?.kind)}; chapters: ${count((it) => it.chapter)}`;
}

/** The engine book's content pack and the library's books, as the built page carries them. */
export function loadContext({ pack = PACK_FILE, books = BOOKS_FILE } = {}) {
  const read = (f) => JSON.parse(readFileSync(f, 'utf8'));
  return { pack: existsSync(pack) ? read(pack) : null, books: existsSync(books) ? read(books) : [] };
}

/** Every bank file of the content folder, sorted by name. */
export function bankFiles(dir = BANKS_DIR) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).filter((n) => n.endsWith('.json')).sort().map((n) => join(dir, n));
}

/** Reads bank files: `{ file, bank }` each; throws naming the file when one is not JSON. */
export function readBanks(paths) {
  return paths.map((file) => {
    let bank;
    try { bank = JSON.parse(readFileSync(file, 'utf8')); } catch (e) { throw new Error(file + ': ' + e.message); }
    return { file, bank };
  });
}

function main() {
  const { values, positionals } = parseArgs({
    options: { pack: { type: 'string' }, books: { type: 'string' }, quiet: { type: 'boolean' } },
    allowPositionals: true,
  });
  const paths = positionals.length ? positionals.map((p) => resolve(p)) : bankFiles();
  if (!paths.length) { console.log('no bank files in ' + BANKS_DIR); return 0; }
  let files;
  try { files = readBanks(paths); } catch (e) { console.error(e.message); return 2; }
  const ctx = loadContext({ pack: values.pack && resolve(values.pack), books: values.books && resolve(values.books) });
  const problems = checkBanks(files, ctx);
  for (const p of problems) console.log(`${basename(p.file)}: ${p.id}: ${p.problem}`);
  if (!values.quiet) for (const { file, bank } of files) console.log('· ' + basename(file) + ' — ' + summary(bank));
  console.log(problems.length ? `${problems.length} problem(s)` : 'ok');
  return problems.length ? 1 : 0;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) process.exitCode = main();
