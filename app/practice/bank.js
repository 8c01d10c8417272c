// Bank: every question the student practises on. One bank per textbook (the papers as printed,
// split into answerable items, each with a machine-checkable answer), kept on the device and shown
// to the rest of the page as one merged bank with its indexes. It answers which items match a
// filter, how an item is printed, whether a response is right, and which questions the papers
// repeated. Display comes from the printed wording, untouched; grading from the answer data.
//
// The authoring operations of the content dashboard (write, review, approve, publish) live here
// too, each behind the permission matrix; the student's build never calls them.
import { define, V } from '../core/registry.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { AR, ascii } from '../shell/text.js';
import { Perm } from '../core/perm.js';
import { CHEM_ID } from '../content/library.js';
import { gradeItem, normText, parseNum, evalExpr, validateItem, SOURCES, KINDS, STATUS, TYPES } from './grade.js';
import { buildRepeats } from './repeats.js';

export { SOURCES, KINDS, STATUS, TYPES };
export const SET_KINDS = Object.freeze(['custom', 'monthly', 'chapter_end', 'book_end']);
export const MODE_APP = 'app';
export const MODE_DASH = 'dash';

// Authoring stamps a student's copy never carries.
const STAMPS = ['rev', 'updated', 'by', 'updated_by', 'updated_at', 'review_note', 'reviewed_by', 'dirty'];
const OUR_PAPER = 'نموذج فلمورا ';

function named(name, message) {
  const e = new Error(message);
  e.name = name;
  return e;
}
const bankError = (m) => named('BankError', m);
const validationError = (m) => named('ValidationError', m);
const noSuch = (id) => bankError('no such question: ' + id);

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const arr = (v) => (Array.isArray(v) ? v : []);
/** A version as compared: absent reads as 1. */
const ver = (b) => (Number.isFinite(b?.version) ? b.version : 1);
/** A file that may stand as a book's bank. */
export const isBank = (b) => isObj(b) && b.kind === 'question-bank' && typeof b.book === 'string' && Array.isArray(b.items);
const hasItems = (b) => isObj(b) && b.kind === 'question-bank' && Array.isArray(b.items) && b.items.length > 0;
const srcKind = (it) => it?.src_kind ?? 'ministry';
const statusOf = (it) => it?.status ?? 'approved';
const strip = (rec) => Object.fromEntries(Object.entries(rec).filter(([k]) => !STAMPS.includes(k)));
const first3 = (ids) => ids.slice(0, 3).join(', ');
// Paper names are Arabic text, turned to English at display time.
const arDigits = (s) => AR(s, 'ar');

/** Not deleted, approved (the default) and ready: an item a student may be given. */
export function visible(item) {
  return !!item && item.deleted !== true && statusOf(item) === 'approved' && item.ready === true;
}

/** The ids a bank uses, per kind, for the clash test. */
function idsOf(bank, into) {
  const add = (kind, id) => { if (typeof id === 'string' && id) into[kind].add(id); };
  for (const it of arr(bank.items)) {
    if (!isObj(it)) continue;
    add('item', it.id); add('topic', it.topic); add('chapter', it.chapter);
    for (const l of arr(it.lessons)) add('lesson', l);
  }
  for (const t of arr(bank.topics)) add('topic', t?.id);
  for (const p of arr(bank.exams)) add('paper', p?.id);
  for (const q of arr(bank.questions)) add('question', q?.id);
  for (const s of arr(bank.sets)) add('set', s?.id);
  return into;
}

const emptyIds = () => ({ item: new Set(), topic: new Set(), chapter: new Set(), lesson: new Set(), paper: new Set(), question: new Set(), set: new Set() });

/**
 * @param {{kv?: typeof KV, perm?: typeof Perm, removed?: () => any, now?: () => number}} [deps]
 */
export function makeBank({ kv = KV, perm = Perm, removed = () => V.Removed, now = Date.now } = {}) {
  let mode = MODE_APP;
  let engineBook = CHEM_ID;
  /** book id → its bank, the engine book first */
  let banks = new Map();
  let merged = emptyBank();
  let remote = null;

  // The indexes, rebuilt together; `stamp` moves with every rebuild.
  let stamp = 0;
  let byId = new Map();
  let qById = new Map();
  let paperById = new Map();
  let topicById = new Map();
  let byTopic = new Map();
  let byChapter = new Map();
  let byExam = new Map();
  let byLesson = new Map();
  let all = [];
  let ourPapers = new Set();
  let repeatIndex = null;
  let repeatStamp = -1;

  function emptyBank() {
    return { schema: 1, kind: 'question-bank', book: engineBook, exams: [], questions: [], items: [], sets: [], topics: [] };
  }

  // -------------------------------------------------------------------------------------------
  // Merging and indexes

  function merge() {
    const list = [...banks.values()];
    if (!list.length) { merged = emptyBank(); return; }
    if (list.length === 1) { merged = list[0]; return; }
    const out = { ...list[0], items: [], exams: [], questions: [], sets: [], topics: [] };
    for (const b of list) {
      for (const it of arr(b.items)) { if (isObj(it) && it.book === undefined) it.book = b.book; out.items.push(it); }
      for (const p of arr(b.exams)) { if (isObj(p) && p.book === undefined) p.book = b.book; out.exams.push(p); }
      for (const s of arr(b.sets)) { if (isObj(s) && s.book === undefined) s.book = b.book; out.sets.push(s); }
      out.questions.push(...arr(b.questions));
      for (const t of arr(b.topics)) out.topics.push({ ...t, book: b.book });
    }
    merged = out;
  }

  function push(map, key, id) {
    if (typeof key !== 'string' || !key) return;
    const l = map.get(key);
    if (l) l.push(id); else map.set(key, [id]);
  }

  function reindex() {
    byId = new Map(); qById = new Map(); paperById = new Map(); topicById = new Map();
    byTopic = new Map(); byChapter = new Map(); byExam = new Map(); byLesson = new Map();
    all = [];
    for (const it of arr(merged.items)) {
      if (!isObj(it) || typeof it.id !== 'string' || it.deleted === true || byId.has(it.id)) continue;
      byId.set(it.id, it);
      all.push(it);
      push(byTopic, it.topic, it.id);
      push(byChapter, it.chapter, it.id);
      push(byExam, it.exam, it.id);
      for (const l of new Set(arr(it.lessons))) push(byLesson, l, it.id);
    }
    for (const q of arr(merged.questions)) if (isObj(q) && typeof q.id === 'string') qById.set(q.id, q);
    for (const p of arr(merged.exams)) if (isObj(p) && typeof p.id === 'string') paperById.set(p.id, p);
    for (const t of arr(merged.topics)) if (isObj(t) && typeof t.id === 'string' && !topicById.has(t.id)) topicById.set(t.id, t);
    // Our model papers: papers whose items are our own practice questions.
    ourPapers = new Set(all.filter((it) => srcKind(it) === 'practice' && it.exam && paperById.has(it.exam)).map((it) => it.exam));
    stamp++;
  }

  function use(next) {
    merge();
    reindex();
    return next ?? merged;
  }

  // -------------------------------------------------------------------------------------------
  // Loading

  async function read(key) {
    try { return await kv.get(key); } catch { return undefined; }
  }

  /**
   * Loads the banks: the device's copies where they are at least as new as the built-in ones, else
   * the built-in ones (written back once the app is on screen). Returns the merged bank.
   * @param {object|null} seed the engine book's built-in bank
   * @param {object[]|null} more the other books' built-in banks
   */
  async function init(seed, more) {
    mode = MODE_APP;
    const [stored, listed] = await Promise.all([read(KEYS.bankCurrent), read(KEYS.banksMore)]);
    const builtIn = isObj(seed) && seed.kind === 'question-bank' && Array.isArray(seed.items) ? seed : null;
    let engine = null;
    if (hasItems(stored) && ver(stored) >= (builtIn ? ver(builtIn) : 0)) engine = stored;
    else if (builtIn) {
      engine = builtIn;
      kv.copyLater(KEYS.bankCurrent, builtIn);
    }
    engineBook = typeof engine?.book === 'string' ? engine.book : CHEM_ID;
    banks = new Map();
    if (engine) banks.set(engineBook, engine);

    const builtIns = new Map();
    for (const b of arr(more)) if (isBank(b) && b.book !== engineBook && !builtIns.has(b.book)) builtIns.set(b.book, b);
    const listedIds = arr(listed).filter((id) => typeof id === 'string' && id);
    const ids = [...new Set([...listedIds, ...builtIns.keys()])].filter((id) => id !== engineBook);
    const kept = await Promise.all(ids.map((id) => read(KEYS.bank(id))));
    ids.forEach((book, i) => {
      const own = kept[i];
      const shipped = builtIns.get(book);
      const takeKept = isBank(own) && own.book === book && (!shipped || ver(own) >= ver(shipped));
      const bank = takeKept ? own : shipped;
      if (!bank) return;
      if (clash(bank).length) return;
      banks.set(book, bank);
      if (!takeKept) kv.copyLater(KEYS.bank(book), bank);
    });
    if ([...builtIns.keys()].some((b) => !listedIds.includes(b))) kv.later(KEYS.banksMore, otherBooks());
    return use();
  }

  const otherBooks = () => [...banks.keys()].filter((b) => b !== engineBook);

  /**
   * The ids of `bank` that another book's bank already uses (at most five). `extra` banks stand in
   * for the device's bank of the same book, and add to the ids in use.
   */
  function clash(bank, extra) {
    if (!isObj(bank)) return [];
    const pool = new Map(banks);
    for (const b of arr(extra)) if (isObj(b) && typeof b.book === 'string') pool.set(b.book, b);
    const used = emptyIds();
    for (const [book, b] of pool) if (book !== bank.book) idsOf(b, used);
    const found = [];
    const hit = (kind, id) => {
      if (found.length < 5 && typeof id === 'string' && used[kind].has(id) && !found.includes(id)) found.push(id);
    };
    for (const it of arr(bank.items)) {
      if (!isObj(it)) continue;
      hit('item', it.id); hit('topic', it.topic); hit('chapter', it.chapter);
      for (const l of arr(it.lessons)) hit('lesson', l);
    }
    for (const p of arr(bank.exams)) hit('paper', p?.id);
    for (const q of arr(bank.questions)) hit('question', q?.id);
    for (const s of arr(bank.sets)) hit('set', s?.id);
    return found;
  }

  /**
   * A bank from the content channel or an import. The engine book's (or the first bank at all)
   * replaces the engine bank; another book's is refused when it reuses another book's ids.
   */
  async function applyBank(obj) {
    if (!isObj(obj) || obj.kind !== 'question-bank' || !Array.isArray(obj.items)) throw bankError('هذا الملف ليس بنك أسئلة');
    if (mode === MODE_DASH) {
      if (typeof obj.book === 'string' && typeof merged.book === 'string' && obj.book !== merged.book) throw bankError('بنك أسئلة لكتاب آخر');
      engineBook = typeof obj.book === 'string' ? obj.book : engineBook;
      banks = new Map([[engineBook, obj]]);
      await kv.set(KEYS.bankCurrent, obj);
      return use();
    }
    if (!banks.size || obj.book === engineBook) {
      if (typeof obj.book === 'string') engineBook = obj.book;
      const next = new Map([[engineBook, obj]]);
      for (const [b, bank] of banks) if (b !== engineBook) next.set(b, bank);
      await kv.set(KEYS.bankCurrent, obj);
      banks = next;
      return use();
    }
    // Another book's bank must name its book: it is kept under it.
    if (typeof obj.book !== 'string' || !obj.book) throw bankError('هذا الملف ليس بنك أسئلة');
    const hits = clash(obj);
    if (hits.length) throw bankError('بنك أسئلة يعيد معرّفات كتاب آخر: ' + hits.join(', '));
    await kv.set(KEYS.bank(obj.book), obj);
    banks.set(obj.book, obj);
    await kv.set(KEYS.banksMore, otherBooks());
    return use();
  }

  // -------------------------------------------------------------------------------------------
  // Reading

  const item = (id) => byId.get(id) ?? null;
  const question = (qid) => qById.get(qid) ?? null;
  const bookOf = (it) => it?.book || merged.book;
  const bankOfBook = (book) => banks.get(book) || merged;
  const english = (it) => bankOfBook(bookOf(it))?.subject === 'english';

  /**
   * Items matching a filter. The starting set is the topic's items, else the chapter's, else the
   * paper's, else all; the other keys narrow it.
   * @param {{topic?:string, chapter?:string, exam?:string, book?:string, visible?:boolean, ready?:boolean,
   *   type?:string, kind?:string, source?:string, status?:string}} [filter]
   */
  function list(filter = {}) {
    const f = isObj(filter) ? filter : {};
    let ids = null;
    if (f.topic) ids = byTopic.get(f.topic) || [];
    else if (f.chapter) ids = byChapter.get(f.chapter) || [];
    else if (f.exam) ids = byExam.get(f.exam) || [];
    let out = ids ? ids.map((id) => byId.get(id)) : all.slice();
    if (f.book) out = out.filter((it) => bookOf(it) === f.book);
    if (f.visible === true) {
      const r = removed();
      out = out.filter((it) => visible(it) && !r?.item(it));
    }
    if (f.ready !== undefined) out = out.filter((it) => !!it.ready === !!f.ready);
    if (f.type) out = out.filter((it) => it.type === f.type);
    if (f.kind) out = out.filter((it) => it.answer?.kind === f.kind);
    if (f.source) out = out.filter((it) => srcKind(it) === f.source);
    if (f.status) out = out.filter((it) => statusOf(it) === f.status);
    return out;
  }

  // The number of one of our model papers: from its session («نموذج ٢»), else its place among the
  // book's papers.
  function paperNumber(p) {
    const m = /\d+/.exec(ascii(p.session));
    if (m) return arDigits(Number(m[0]));
    const book = p.book || merged.book;
    const own = arr(merged.exams).filter((x) => (x.book || merged.book) === book);
    return arDigits(own.indexOf(p) + 1);
  }

  /**
   * Where an item comes from, as the student reads it. Items of our own model papers say so
   * («نموذج فلمورا ٢»), never that they are the ministry's.
   */
  function sourceLabel(it) {
    const kind = srcKind(it);
    const paper = it?.exam ? paperById.get(it.exam) : null;
    if (kind === 'ministry') {
      if (paper) return 'وزاري ' + paper.year + ' — ' + paper.session;
      const m = it?.ministry;
      if (m?.year) return 'وزاري ' + m.year + (m.session ? ' — ' + m.session : '');
      return 'وزاري';
    }
    if (kind === 'monthly') return 'شهري' + (it.prov?.source_name ? ' — ' + it.prov.source_name : '');
    if (kind === 'practice') return paper ? OUR_PAPER + paperNumber(paper) : 'تدريبي';
    return 'مولّد';
  }

  /** The view to draw: the printed question's stem, the number and instruction, the item's text. */
  function present(id) {
    const it = byId.get(id);
    if (!it) throw noSuch(id);
    const en = english(it);
    const q = it.q ? qById.get(it.q) : null;
    const stem = [];
    let number, instr;
    if (q) {
      if (q.passage) stem.push({ label: en ? 'Text' : 'النص', text: q.passage });
      const segs = String(it.path ?? '').split('/').filter(Boolean);
      const part = segs.length >= 2 ? arr(q.parts).find((p) => p?.label === segs[1]) ?? null : null;
      if (segs.length === 3 && part?.text) stem.push({ label: part.label, text: part.text });
      instr = it.instr ?? part?.instr ?? q.instr ?? null;
      number = segs.length ? segs.join(' / ') : (q.n ?? '');
    } else {
      number = it.number || '';
      instr = it.instr ?? null;
    }
    const kind = it.answer?.kind ?? null;
    return {
      id: it.id, exam: it.exam ? paperById.get(it.exam) ?? null : null, number, instr, marks: it.marks ?? null, stem,
      text: it.text ?? '', lang: en ? 'en' : null, dir: en ? 'ltr' : null, verbatim: it.verbatim !== false,
      topic: it.topic ?? null, chapter: it.chapter ?? null, type: it.type ?? null, kind,
      options: kind === 'choice' || kind === 'multi' ? arr(it.answer.options).slice() : null,
      source: srcKind(it), sourceLabel: sourceLabel(it), needsReview: !!it.verify, ready: !!it.ready,
    };
  }

  /** The verdict on a response; throws a `BankError` for an unknown item. */
  function grade(id, response) {
    const it = byId.get(id);
    if (!it) throw noSuch(id);
    return gradeItem(it, response, { caseless: english(it) });
  }

  /** The ready-made exams: `published` keeps published ones; `chapter`, `kind`, `book` narrow. */
  function sets(filter = {}) {
    const f = isObj(filter) ? filter : {};
    return arr(merged.sets).filter((s) => isObj(s) && s.deleted !== true
      && (!f.published || s.status === 'published')
      && (!f.chapter || s.chapter === f.chapter)
      && (!f.kind || (s.kind || 'custom') === f.kind)
      && (!f.book || (s.book || merged.book) === f.book));
  }

  /** The papers not deleted, of one book (every book when none is given). */
  function papers(book) {
    return arr(merged.exams).filter((p) => isObj(p) && p.deleted !== true && (!book || (p.book || merged.book) === book));
  }

  const metaOfBank = (b) => (b ? { id: b.id, version: b.version, book: b.book, exams: arr(b.exams) } : null);
  const metaOf = (book) => metaOfBank(banks.get(book));
  const books = () => [...banks.keys()];
  const has = (book) => banks.has(book);
  const topic = (id) => topicById.get(id) ?? null;

  // -------------------------------------------------------------------------------------------
  // Repeats

  // Items of the ministry's papers, and of our own model papers, count as appearances.
  const countsAsPaper = (it) => srcKind(it) === 'ministry' || (srcKind(it) === 'practice' && ourPapers.has(it.exam));

  function repeatsIndex() {
    if (repeatStamp !== stamp) {
      repeatIndex = buildRepeats(all, countsAsPaper);
      repeatStamp = stamp;
    }
    return repeatIndex;
  }

  const byYearThenSession = (a, b) => (Number(a.year) || 0) - (Number(b.year) || 0)
    || String(a.session ?? '').localeCompare(String(b.session ?? ''), 'ar');

  /**
   * In how many of its book's papers an item's question appeared: `count`, `papers` (id, year,
   * session, track; oldest first), `of` (the book's papers), `years` ([lowest, highest] year of
   * the book's papers, or null) and `ours` (the papers are our own model papers). Null for an
   * unknown item.
   */
  function repeats(id) {
    const it = byId.get(id);
    if (!it) return null;
    const book = bookOf(it);
    const bookPapers = papers(book);
    const inBook = new Set(bookPapers.map((p) => p.id));
    const idx = repeatsIndex();
    const group = idx.grouped(id) ? idx.papers(id) : new Set();
    const found = [...group].filter((p) => inBook.has(p)).map((p) => paperById.get(p)).sort(byYearThenSession);
    const years = bookPapers.map((p) => Number(p.year)).filter(Number.isFinite);
    return {
      count: found.length,
      papers: found.map((p) => ({ id: p.id, year: p.year, session: p.session, track: p.track ?? null })),
      of: bookPapers.length,
      years: years.length ? [Math.min(...years), Math.max(...years)] : null,
      ours: found.length > 0 && found.every((p) => ourPapers.has(p.id)),
    };
  }

  /**
   * The paper questions a student may sit this year from these lessons, most repeated first, then
   * the newest; a question the papers repeated is offered once.
   */
  function ofLessons(lessonIds) {
    const r = removed();
    const seen = new Set();
    const pool = [];
    for (const l of arr(lessonIds)) {
      for (const id of byLesson.get(l) || []) {
        if (seen.has(id)) continue;
        seen.add(id);
        const it = byId.get(id);
        if (it.exam && countsAsPaper(it) && visible(it) && !r?.item(it)) pool.push(it);
      }
    }
    const idx = repeatsIndex();
    const times = (it) => (idx.grouped(it.id) ? idx.papers(it.id).size : 0);
    const year = (it) => Number(paperById.get(it.exam)?.year) || 0;
    pool.sort((a, b) => times(b) - times(a) || year(b) - year(a) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    const groups = new Set();
    return pool.filter((it) => {
      const g = idx.grouped(it.id) ? idx.root(it.id) : '#' + it.id;
      if (groups.has(g)) return false;
      groups.add(g);
      return true;
    });
  }

  // -------------------------------------------------------------------------------------------
  // Release copies

  /** The student's copy of one book's bank, for a content release (its version is the release's). */
  function bankFor(book) {
    const items = arr(merged.items).filter((it) => isObj(it) && bookOf(it) === book && visible(it))
      .map((it) => ({ ...strip(it), book, ready: true, status: 'approved' }));
    const kept = new Set(items.map((it) => it.id));
    const qs = new Set(items.map((it) => it.q).filter(Boolean));
    const exams = arr(merged.exams)
      .filter((p) => isObj(p) && (p.book || merged.book) === book && p.deleted !== true && statusOf(p) === 'approved')
      .map((p) => { const out = strip(p); delete out.questions; return out; });
    const questions = arr(merged.questions).filter((q) => isObj(q) && qs.has(q.id));
    const setList = arr(merged.sets)
      .filter((s) => isObj(s) && s.status === 'published' && s.deleted !== true && (s.book || merged.book) === book
        && arr(s.items).every((id) => kept.has(id)))
      .map(strip);
    // The book's own bank knows its subject (an English bank reads left to right).
    const subject = banks.get(book)?.subject ?? merged.subject ?? null;
    // A book's own topic list names its topics; without it a copy loses every topic's name.
    const topics = arr(banks.get(book)?.topics).map(strip);
    const out = { schema: 1, kind: 'question-bank', id: 'bank-' + book, version: 0, book, subject, exams, questions, items, sets: setList };
    if (topics.length) out.topics = topics;
    return out;
  }

  // -------------------------------------------------------------------------------------------
  // Authoring (the content dashboard); every write asks the permission matrix first.

  const who = () => perm.user.id + ':' + perm.user.role;

  function writable() {
    if (banks.size > 1) throw validationError('هذا التطبيق يحمل أسئلة أكثر من كتاب: التعديل من لوحة المحتوى');
    if (!banks.size) banks.set(engineBook, merged);
  }

  async function kept(collection, rec) {
    return remote ? (await remote(collection, rec)) ?? rec : rec;
  }

  async function save() {
    writable();
    await kv.set(KEYS.bankCurrent, merged);
    use();
  }

  function replaceIn(listName, rec) {
    const l = merged[listName] || (merged[listName] = []);
    const at = l.findIndex((x) => x?.id === rec.id);
    if (at >= 0) l[at] = rec; else l.push(rec);
  }

  /** Validates and stores an item; its stamps say who wrote it and when. */
  async function upsertItem(next, pack) {
    perm.assert('questions:write');
    writable();
    const problems = validateItem(next, pack);
    if (problems.length) throw validationError('السؤال مرفوض: ' + problems.join(' ، '));
    const prev = arr(merged.items).find((x) => x?.id === next.id);
    let status = next.status ?? prev?.status ?? (srcKind(next) === 'ministry' ? 'approved' : 'review');
    // No published answer changes without a reviewer.
    if ((status === 'approved' || status === 'rejected') && !perm.can('questions:approve')) status = 'review';
    const rec = await kept('question_items', {
      ...next, status, rev: (Number(prev?.rev) || 0) + 1, updated: now(), by: who(),
      ready: isObj(next.answer), book: next.book || merged.book,
    });
    replaceIn('items', rec);
    await save();
    return rec;
  }

  async function setStatus(id, status, note) {
    if (!STATUS.includes(status)) throw validationError('حالة غير معروفة: ' + status);
    perm.assert(status === 'approved' || status === 'rejected' ? 'questions:approve' : 'questions:write');
    writable();
    const it = arr(merged.items).find((x) => x?.id === id);
    if (!it) throw noSuch(id);
    if (status === 'approved' && !isObj(it.answer)) throw validationError('لا يمكن اعتماد سؤال بلا إجابة');
    const rec = await kept('question_items', { ...it, status, review_note: note ?? null, reviewed_by: who(), updated: now() });
    replaceIn('items', rec);
    await save();
    return rec;
  }

  async function removeItem(id) {
    perm.assert('questions:write');
    writable();
    const it = arr(merged.items).find((x) => x?.id === id);
    if (!it) return false;
    const rec = await kept('question_items', { ...it, deleted: true, updated: now(), by: who() });
    replaceIn('items', rec);
    await save();
    return true;
  }

  async function saveSet(set) {
    perm.assert('exams:write');
    writable();
    const s = isObj(set) ? set : {};
    if (!s.id || !s.title) throw validationError('الاختبار يحتاج معرفًا وعنوانًا');
    const stored = arr(merged.sets).find((x) => x?.id === s.id);
    const rec = { kind: 'custom', status: 'draft', items: [], ...stored, ...s };
    const ids = arr(rec.items);
    const missing = ids.filter((id) => !byId.has(id));
    if (missing.length) throw validationError('أسئلة غير موجودة في البنك: ' + first3(missing));
    if (!SET_KINDS.includes(rec.kind)) throw validationError('نوع اختبار غير معروف');
    if (rec.kind === 'monthly' && !rec.prov?.source_name) throw validationError('الاختبار الشهري يحتاج مصدرًا');
    if (rec.kind === 'chapter_end' && !rec.chapter) throw validationError('اختبار نهاية الفصل يحتاج فصلًا');
    if (s.book) {
      const other = ids.filter((id) => bookOf(byId.get(id)) !== s.book);
      if (other.length) throw validationError('أسئلة من كتاب آخر: ' + first3(other));
    }
    if (rec.status === 'published' && !perm.can('exams:publish')) rec.status = 'draft';
    const out = await kept('question_sets', { ...rec, updated: now(), by: perm.user.id });
    replaceIn('sets', out);
    await save();
    return out;
  }

  async function publishSet(id, on) {
    perm.assert('exams:publish');
    writable();
    const s = arr(merged.sets).find((x) => x?.id === id);
    if (!s) throw bankError('no such test: ' + id);
    if (on !== false) {
      const hidden = arr(s.items).filter((x) => !visible(byId.get(x)));
      if (hidden.length) throw validationError('لا يُنشر اختبار فيه أسئلة غير معتمدة: ' + first3(hidden));
    }
    const out = await kept('question_sets', { ...s, status: on === false ? 'hidden' : 'published', updated: now(), by: perm.user.id });
    replaceIn('sets', out);
    await save();
    return out;
  }

  async function savePaper(paper) {
    perm.assert('questions:write');
    writable();
    const p = isObj(paper) ? paper : {};
    const year = Number(p.year);
    const problems = [];
    if (!p.id) problems.push('لا يوجد معرف');
    if (!p.book) problems.push('لم يُحدَّد الكتاب');
    if (!Number.isInteger(year) || year < 1990 || year > 2100) problems.push('السنة غير صحيحة');
    if (!p.session) problems.push('ينقصه الدور');
    if (problems.length) throw validationError('الامتحان مرفوض: ' + problems.join(' ، '));
    const stored = arr(merged.exams).find((x) => x?.id === p.id);
    const out = await kept('exam_papers', { status: 'approved', questions: [], ...stored, ...p, year, updated: now(), by: perm.user.id });
    replaceIn('exams', out);
    await save();
    return out;
  }

  async function publish() {
    perm.assert('questions:approve');
    writable();
    merged.version = ver(merged) + 1;
    merged.status = 'published';
    await save();
    return merged.version;
  }

  async function bumpVersion() {
    perm.assert('content:release');
    writable();
    merged.version = ver(merged) + 1;
    await save();
    return merged.version;
  }

  async function importBank(obj) {
    perm.assert('content:release');
    if (isObj(obj) && typeof obj.book === 'string' && typeof merged.book === 'string' && banks.size && obj.book !== merged.book) {
      throw validationError('بنك أسئلة لكتاب آخر');
    }
    return applyBank(obj);
  }

  /** Dashboard mode: one bank holding every book, as the server keeps it. */
  function load(obj) {
    if (!isObj(obj) || obj.kind !== 'question-bank') throw bankError('هذا الملف ليس بنك أسئلة');
    mode = MODE_DASH;
    engineBook = typeof obj.book === 'string' ? obj.book : engineBook;
    banks = new Map([[engineBook, obj]]);
    return use();
  }

  return {
    init, item, question, list, visible, present, grade, sourceLabel, repeats, ofLessons, sets, papers,
    metaOf, books, has, bookOf, topic, clash, applyBank, bankFor,
    normText, parseNum, evalExpr, validateItem,
    upsertItem, setStatus, removeItem, saveSet, publishSet, savePaper, publish, bumpVersion, importBank,
    exportBank: () => structuredClone(merged),
    load,
    setRemote: (fn) => { remote = typeof fn === 'function' ? fn : null; },
    setRole: (role) => perm.setUser({ id: perm.user.id, role, grants: perm.user.grants }),
    SOURCES, KINDS, STATUS,
    get meta() { return metaOfBank(merged); },
    get size() { return byId.size; },
    get stamp() { return stamp; },
    get mode() { return mode; },
    get engineBook() { return engineBook; },
  };
}

export const Bank = define('Bank', () => makeBank());
