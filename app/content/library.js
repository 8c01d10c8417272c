// Library: the three school grades, their subjects and the textbooks of each subject. The student
// picks a grade once; from then on the whole app is that grade's space. Every other module asks here
// for the grade, the grade's books and a book's chapters, and keeps no list of its own.
//
// The book entries grow during a run (built-in ones at start, then the kept release's, then a new
// release's) and are never removed. A book becomes ready when its PDF can be read: a direct address,
// or a piece list known to Offline.
import { call, define, V } from '../core/registry.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { bus as pageBus, diag } from '../core/core.js';
import { makeBus } from '../core/bus.js';
import { AR } from '../shell/text.js';

/** The grades, in their fixed order; `subjects` follows the ministry's exam timetable. */
export const GRADES = Object.freeze([
  { id: 'sci6', name: 'السادس العلمي', full: 'السادس الإعدادي العلمي', icon: 'FlaskConical', tone: 'purple',
    subjects: ['islamic', 'arabic', 'english', 'math', 'physics', 'chem', 'bio'] },
  { id: 'lit6', name: 'السادس الأدبي', full: 'السادس الإعدادي الأدبي', icon: 'Landmark', tone: 'gold',
    subjects: ['islamic', 'arabic', 'english', 'math', 'history', 'geography', 'economics'] },
  { id: 'mid3', name: 'الثالث المتوسط', full: 'الثالث المتوسط', icon: 'School', tone: 'green',
    subjects: ['islamic', 'arabic', 'english', 'math', 'social', 'health', 'chem', 'physics'] },
].map((g) => Object.freeze({ ...g, subjects: Object.freeze(g.subjects) })));

/** The subjects, by id. `cat` sorts them under the library's tabs; `tag` is the card's line. */
export const SUBJECTS = Object.freeze(Object.fromEntries(Object.entries({
  islamic: { name: 'التربية الإسلامية', icon: 'MoonStar', tone: 'gold', cat: 'lang', tag: 'قيم تنوّر طريقك' },
  arabic: { name: 'اللغة العربية', icon: 'BookOpen', tone: 'gold', cat: 'lang', tag: 'لغتنا، وجمال التعبير' },
  english: { name: 'اللغة الإنكليزية', icon: 'Languages', tone: 'purple', cat: 'lang', tag: 'لغة جديدة، آفاق أوسع' },
  math: { name: 'الرياضيات', icon: 'Calculator', tone: 'green', cat: 'science', tag: 'خطوة بخطوة، نحلّها سوا' },
  physics: { name: 'الفيزياء', icon: 'Atom', tone: 'peach', cat: 'science', tag: 'افهم العالم من حولك' },
  chem: { name: 'الكيمياء', icon: 'FlaskConical', tone: 'purple', cat: 'science', tag: 'كل تفاعل، بداية لفهم جديد' },
  bio: { name: 'الأحياء', icon: 'Leaf', tone: 'green', cat: 'science', tag: 'اكتشف تفاصيل الحياة' },
  history: { name: 'التاريخ', icon: 'Landmark', tone: 'peach', cat: 'lang', tag: 'نقرأ الماضي، ونفهم الحاضر' },
  geography: { name: 'الجغرافية', icon: 'Earth', tone: 'green', cat: 'lang', tag: 'العالم كله، على خريطتك' },
  economics: { name: 'الاقتصاد', icon: 'TrendingUp', tone: 'purple', cat: 'lang', tag: 'نفهم المال والسوق بهدوء' },
  social: { name: 'الاجتماعيات', icon: 'Users', tone: 'peach', cat: 'lang', tag: 'تاريخنا وأرضنا، بقصة وحدة' },
  health: { name: 'الإنسان وصحته', icon: 'HeartPulse', tone: 'peach', cat: 'science', tag: 'جسمك، وشلون تحافظ عليه' },
}).map(([id, s]) => [id, Object.freeze(s)])));

/** Masculine and feminine ordinals, first to twelfth, for naming chapters and units. */
export const ORD_M = Object.freeze(['الأول', 'الثاني', 'الثالث', 'الرابع', 'الخامس', 'السادس', 'السابع',
  'الثامن', 'التاسع', 'العاشر', 'الحادي عشر', 'الثاني عشر']);
export const ORD_F = Object.freeze(['الأولى', 'الثانية', 'الثالثة', 'الرابعة', 'الخامسة', 'السادسة', 'السابعة',
  'الثامنة', 'التاسعة', 'العاشرة', 'الحادية عشرة', 'الثانية عشرة']);

/** The built-in chemistry book: the engine book that carries the content pack and the first bank. */
export const CHEM_ID = 'chem-6sci-2025';
const CHEM = Object.freeze({ id: CHEM_ID, title: 'الكيمياء', pages: 288, url: '' });
const CHEM_LIBRARY_FIELDS = Object.freeze({
  subject: 'chem', grades: ['sci6'], short: 'الكتاب', kind: 'student', bank: true, main: true,
  label: 'كتاب الكيمياء', edition: 'الطبعة الحادية عشرة ٢٠٢٥',
  front: [['الغلاف', 1], ['الفهرس', 3]],
});

// The fields a release's definition may set; `url` and `bank` stay the device's own.
const REMOTE_FIELDS = ['subject', 'grades', 'main', 'kind', 'short', 'label', 'title', 'edition', 'units',
  'pages', 'labels', 'chapters', 'activity', 'rev'];
const DEF_ID = /^[a-z0-9][a-z0-9-]{1,40}$/;
// "Unit 3", with or without the isolate marks English titles are wrapped in.
const ENGLISH_UNIT_TITLE = /^\u2068?Unit \d+\u2069?$/;
// A reference section, the literature and the exercises are listed with the chapters but are not chapters.
const NOT_A_CHAPTER = /مرجع|الأدب|تمرينات/;

const GRADE_BY_ID = new Map(GRADES.map((g) => [g.id, g]));
const isGrade = (id) => GRADE_BY_ID.has(id);
const isInt = Number.isInteger;
const NO_COUNTS = new Map();
const arDigits = (n) => AR(n, 'ar'); // Arabic text, turned to English at display time

// ---------------------------------------------------------------------------------------------
// Pure rules, shared by the module and its tests.

/** True when a release's book definition is acceptable. */
export function validDef(d) {
  if (!d || typeof d !== 'object') return false;
  if (typeof d.id !== 'string' || !DEF_ID.test(d.id)) return false;
  if (!Object.hasOwn(SUBJECTS, d.subject)) return false;
  if (!Array.isArray(d.grades) || !d.grades.every(isGrade)) return false;
  if (!isInt(d.pages) || d.pages < 1) return false;
  if (!Array.isArray(d.chapters)) return false;
  if (!d.chapters.every((c) => c && isInt(c.from) && isInt(c.to) && typeof c.title === 'string')) return false;
  if (d.labels != null && (!Array.isArray(d.labels) || d.labels.length !== d.pages)) return false;
  return true;
}

/**
 * The chemistry book's file pages and printed numbers as its content pack describes the PDF that
 * is shipped: what the pack's `book` carries valid, else nothing (the fixed count stands).
 */
export function chemPagesOf(packBook) {
  if (!packBook || packBook.id !== CHEM_ID || !isInt(packBook.pages) || packBook.pages < 1) return {};
  const out = { pages: packBook.pages };
  const labels = packBook.labels;
  if (Array.isArray(labels) && labels.length === out.pages && labels.every((v) => v === null || isInt(v))) out.labels = [...labels];
  return out;
}

/** The number printed on file page n, none where the page carries none. */
export function label(book, n) {
  const labels = book?.labels;
  if (!Array.isArray(labels)) return n;
  return labels[n - 1] ?? null;
}

/** The file page (1-based) that carries the printed number, or the nearest one below it. */
export function pageOf(book, printed) {
  const labels = book?.labels;
  if (!Array.isArray(labels)) return printed;
  let best = -Infinity;
  let page = 1;
  labels.forEach((v, i) => {
    if (typeof v === 'number' && v <= printed && v > best) { best = v; page = i + 1; }
  });
  return page;
}

/** "الفصل الأول" …: the chapter's own name, else made from its number. */
export function chapterName(c) {
  if (c?.name) return c.name;
  const n = c?.n;
  return 'الفصل ' + (isInt(n) && n >= 1 && n <= ORD_M.length ? ORD_M[n - 1] : n);
}

/** Name and title, or just the name when the title adds nothing. */
export function chapterLabel(c) {
  const name = chapterName(c);
  const title = typeof c?.title === 'string' ? c.title.trim() : '';
  if (!title || title === name || ENGLISH_UNIT_TITLE.test(title)) return name;
  return name + ' · ' + title;
}

/** The book is divided into units rather than chapters. */
export const isUnit = (book) => book?.units === true || book?.subject === 'english';

export const chapterWord = (book) => (isUnit(book) ? 'وحدة' : 'فصل');

/** The number of real chapters (or units), in words: "فصلين", "٨ فصول", "١٢ وحدة" … */
export function chaptersN(book) {
  const n = (book?.chapters || []).filter((c) => !NOT_A_CHAPTER.test(c?.name || '')).length;
  const unit = isUnit(book);
  if (n === 1) return unit ? 'وحدة واحدة' : 'فصل واحد';
  if (n === 2) return unit ? 'وحدتين' : 'فصلين';
  if (n <= 10) return arDigits(n) + (unit ? ' وحدات' : ' فصول');
  return arDigits(n) + (unit ? ' وحدة' : ' فصلًا');
}

/** Whether the book's PDF can be read: a usable address, or a piece list Offline knows. */
export function ready(book) {
  if (!book) return false;
  const url = book.url;
  if (typeof url === 'string' && url.length > 1 && !url.includes('%%')) return true;
  return !!call('Offline', 'has', book.id);
}

// ---------------------------------------------------------------------------------------------

/**
 * The module's closure. `kv` is the store (the page's own unless a test gives another); `events`
 * the bus its "grade" news goes out on (the page's own bus for the page's library, else its own).
 * @param {typeof KV} [kv]
 */
export function makeLibrary(
  kv = KV,
  events = makeBus({ onError: (name, e) => diag('Library: listener failed: ' + (e?.message || e)) }),
  readPos = (id) => call('Layout', 'readPos', id), // the reader owns the reading position
) {
  let entries = [];
  let byId = new Map();
  let soon = new Set();
  let soonAt = 0;
  let stored = null;       // what ui:grade holds
  let inForce = null;      // the stored grade unless it is coming soon
  let lastMap = {};        // grade id → id of the last textbook opened there

  // booksOf is asked for on every frame some screens draw: its lists are kept until the entries change.
  let shelfCache = new Map();
  // Question counts per book, kept until the bank (or the removed-topics list) changes.
  let counts = { key: null, map: new Map() };

  const entry = (b) => (typeof b === 'string' ? byId.get(b) : b && byId.get(b.id)) || null;
  const onShelf = (b, g) => !!g && Array.isArray(b?.grades) && b.grades.includes(g);
  const gradeArg = (g) => (g === undefined ? inForce : g);
  const entriesChanged = () => { shelfCache = new Map(); };

  function add(d) {
    if (!d || typeof d !== 'object' || typeof d.id !== 'string') return false;
    if (!Object.hasOwn(SUBJECTS, d.subject)) return false;
    if (byId.has(d.id)) return false; // the first one added wins
    const e = { ...d, textbook: true,
      grades: Array.isArray(d.grades) ? d.grades.filter(isGrade) : [],
      chapters: Array.isArray(d.chapters) ? d.chapters : [] };
    entries.push(e);
    byId.set(e.id, e);
    entriesChanged();
    return true;
  }

  function recomputeInForce() {
    inForce = stored && !soon.has(stored) ? stored : null;
  }

  async function readSafe(key) {
    try { return await kv.get(key); } catch { return undefined; }
  }

  /**
   * Starts the library from the built-in entries and the grades file; result: the grade in force.
   * The chemistry book takes its chapters from the content pack when that is ready.
   */
  async function init(seed, grades) {
    entries = [];
    byId = new Map();
    entriesChanged();
    soon = new Set((Array.isArray(grades?.soon) ? grades.soon : []).filter(isGrade));
    const at = Number(grades?.at);
    soonAt = Number.isFinite(at) ? at : 0;

    const chapters = V.Content.ix?.ready ? call('Content', 'readerChapters') : [];
    // The page count and printed numbers come from the pack too: those of the book actually shipped.
    const pages = chemPagesOf(V.Content.pack?.book);
    add({ ...CHEM, ...CHEM_LIBRARY_FIELDS, ...pages, grades: [...CHEM_LIBRARY_FIELDS.grades], chapters });
    for (const d of Array.isArray(seed) ? seed : []) if (d && typeof d === 'object') add({ ...d });

    // One batch for the grade and the map, one for the positions: the home waits for two reads.
    const [g, map] = await Promise.all([readSafe(KEYS.grade), readSafe(KEYS.lastBook)]);
    stored = isGrade(g) ? g : null;
    recomputeInForce();
    lastMap = map && typeof map === 'object' && !Array.isArray(map) ? { ...map } : {};

    // A student from before grades, or new to a grade, starts at the book read most recently.
    const open = GRADES.filter((gr) => !lastMap[gr.id]).map((gr) => [gr.id, readyBooks(gr.id)]);
    const ids = [...new Set(open.flatMap(([, books]) => books.map((b) => b.id)))];
    const positions = await Promise.all(ids.map((id) => Promise.resolve().then(() => readPos(id)).catch(() => null)));
    const at_ = new Map(ids.map((id, i) => [id, Number(positions[i]?.at) || 0]));
    for (const [gid, books] of open) {
      let best = null;
      for (const b of books) {
        const t = at_.get(b.id);
        if (t > 0 && (!best || t > at_.get(best.id))) best = b;
      }
      if (best) lastMap[gid] = best.id;
    }
    return inForce;
  }

  /** A release's book definitions; result: how many entries were added or changed. */
  function addRemote(defs) {
    let n = 0;
    for (const d of Array.isArray(defs) ? defs : []) {
      if (!validDef(d) || d.id === CHEM_ID) continue;
      const copied = {};
      for (const f of REMOTE_FIELDS) if (d[f] !== undefined) copied[f] = d[f];
      const known = byId.get(d.id);
      if (!known) {
        if (add({ id: d.id, url: '', ...copied })) n++;
      } else if ((Number(d.rev) || 0) > (Number(known.rev) || 0)) {
        Object.assign(known, copied);
        known.grades = Array.isArray(known.grades) ? known.grades.filter(isGrade) : [];
        if (!Array.isArray(known.chapters)) known.chapters = [];
        entriesChanged();
        n++;
      }
    }
    return n;
  }

  /**
   * A release's "coming soon" grades. A release made before this build cannot close a grade the
   * build opened: its version (seconds since 1970) must not be older than the build's `at`.
   */
  function applySoon(list, version) {
    const v = Number(version);
    if (!Array.isArray(list) || !Number.isFinite(v) || v < soonAt) return false;
    soon = new Set(list.filter(isGrade));
    soonAt = v;
    recomputeInForce();
    return true;
  }

  /** Marks the listed books as having a question bank on the device. Never clears a mark. */
  function setBanks(ids) {
    for (const id of Array.isArray(ids) ? ids : []) {
      const e = byId.get(id);
      if (e) e.bank = true;
    }
  }

  /** Sets the grade; false for an unknown grade or one coming soon. */
  async function setGrade(id) {
    if (!isGrade(id) || soon.has(id)) return false;
    const prev = inForce;
    stored = id;
    inForce = id;
    await kv.set(KEYS.grade, id);
    if (id !== prev) {
      events.emit('grade', id, prev);
    }
    return true;
  }

  /**
   * Calls `listener(next, prev)` after each real change of grade; returns the remover. With
   * `{ signal }` the listener also goes when that signal aborts.
   */
  function onGrade(listener, options) {
    if (typeof listener !== 'function') return () => {};
    return events.on('grade', listener, options);
  }

  function gradeOf(id) {
    const g = GRADE_BY_ID.get(id);
    return g ? { ...g, subjects: [...g.subjects] } : null;
  }

  const isSoon = (id) => soon.has(id);

  /** The three grades with a `soon` flag each, the open ones first, otherwise in table order. */
  function grades() {
    const all = GRADES.map((g) => ({ ...g, subjects: [...g.subjects], soon: soon.has(g.id) }));
    return [...all.filter((g) => !g.soon), ...all.filter((g) => g.soon)];
  }

  const book = (id) => byId.get(id) || null;
  const subject = (id) => (Object.hasOwn(SUBJECTS, id) ? { id, ...SUBJECTS[id] } : null);

  /** The subject's books on the grade's shelf, ready or not, `main` ones first. */
  function booksOf(subjectId, grade) {
    const g = gradeArg(grade);
    if (!g) return [];
    const key = g + '|' + subjectId;
    let list = shelfCache.get(key);
    if (!list) {
      const mine = entries.filter((b) => b.subject === subjectId && onShelf(b, g));
      list = [...mine.filter((b) => b.main), ...mine.filter((b) => !b.main)];
      shelfCache.set(key, list);
    }
    return list.slice();
  }

  /** Each subject of the grade, in the grade's order, with its ready books and a `ready` flag. */
  function subjects(grade) {
    const g = GRADE_BY_ID.get(gradeArg(grade));
    if (!g) return [];
    return g.subjects.map((id) => {
      const books = booksOf(id, g.id).filter(ready);
      return { id, ...SUBJECTS[id], books, ready: books.length > 0 };
    });
  }

  function gradeBooks(grade) {
    const g = gradeArg(grade);
    return g ? entries.filter((b) => onShelf(b, g)) : [];
  }
  const readyBooks = (grade) => gradeBooks(grade).filter(ready);
  const quizBooks = (grade) => gradeBooks(grade).filter((b) => b.bank);

  // One pass over the visible bank items, redone only when the bank or the removed topics change.
  function questionCounts() {
    const bank = V.Bank;
    if (!bank?.list) return NO_COUNTS;
    const key = String(bank.stamp) + '|' + String(V.Removed.version ?? '');
    if (counts.key !== key) {
      const map = new Map();
      for (const it of bank.list({ visible: true }) || []) {
        const id = bank.bookOf ? bank.bookOf(it) : it?.book;
        if (id) map.set(id, (map.get(id) || 0) + 1);
      }
      counts = { key, map };
    }
    return counts.map;
  }

  /** The book the tools look at: the grade's last book, else the banked book with most questions. */
  function current(grade) {
    const g = gradeArg(grade);
    const gr = GRADE_BY_ID.get(g);
    if (!gr) return null;
    const last = byId.get(lastMap[g]);
    if (last && ready(last) && onShelf(last, g)) return last;
    const firsts = [];
    for (const s of gr.subjects) {
      const b = booksOf(s, g).find(ready);
      if (b) firsts.push(b);
    }
    const banked = firsts.filter((b) => b.bank);
    if (!banked.length) return firsts[0] || null;
    const qs = questionCounts();
    let best = banked[0];
    for (const b of banked) if ((qs.get(b.id) || 0) > (qs.get(best.id) || 0)) best = b;
    return best;
  }

  /**
   * The book whose questions an exam, a battle or the prep exam uses: `want` when acceptable, else
   * the current book, else the first banked book in the grade's subject order. The PDF need not be
   * ready: the questions are what counts.
   */
  function bankBook(want, grade, only) {
    const g = gradeArg(grade);
    const ok = (b) => !!b && b.bank === true && onShelf(b, g) && (typeof only !== 'function' || !!only(b));
    const w = want == null ? null : entry(want);
    if (ok(w)) return w;
    const cur = current(g);
    if (ok(cur)) return cur;
    for (const s of GRADE_BY_ID.get(g)?.subjects || []) {
      const b = booksOf(s, g).find(ok);
      if (b) return b;
    }
    return null;
  }

  /** Records the textbook just opened as the last book of the grade in force. */
  function setLast(b) {
    const e = entry(b);
    if (!e?.textbook || !inForce || !onShelf(e, inForce)) return;
    if (lastMap[inForce] === e.id) return;
    lastMap = { ...lastMap, [inForce]: e.id };
    Promise.resolve().then(() => kv.set(KEYS.lastBook, lastMap)).catch(() => {});
  }

  return {
    init, addRemote, validDef, applySoon, setBanks, setGrade, onGrade, gradeOf, isSoon, grades,
    book, subject, booksOf, subjects, readyBooks, gradeBooks, quizBooks, current, bankBook, setLast,
    ready: (b) => ready(entry(b) || b),
    label: (b, n) => label(entry(b) || b, n),
    pageOf: (b, printed) => pageOf(entry(b) || b, printed),
    chapterName, chapterLabel, chapterWord, chaptersN, isUnit,
    get grade() { return inForce; },
    get storedGrade() { return stored; },
    get all() { return entries.slice(); },
    GRADES, SUBJECTS, ORD_F, ORD_M, CHEM_ID,
  };
}

export const Library = define('Library', () => makeLibrary(KV, pageBus));
