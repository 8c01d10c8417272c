// Content: the content pack of the built-in chemistry book (its chapters, topics, lessons and the
// text of its pages cut into blocks with line boxes), kept on the device local-first and versioned,
// indexed for reading per scroll frame, with the editing operations an administrator's tool needs.
// The reader takes the book's chapters and the lesson at the reading line from here, search
// indexes the blocks, booklets anchor to them.
//
// The pack changes only through an app build (a higher built-in version replaces what the device
// kept) or through the editing operations below, each guarded by the permission matrix.
import { define } from '../core/registry.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { diag } from '../core/core.js';
import { Perm } from '../core/perm.js';

/** The record kinds of a pack, in their fixed order. */
export const KINDS = Object.freeze(['chapters', 'lessons', 'topics', 'blocks', 'summaries', 'questions',
  'videos', 'news', 'booklets']);

const REQUIRED = Object.freeze({
  chapters: ['id', 'n', 'title', 'from', 'to'],
  lessons: ['id', 'chapter', 'title', 'page'],
  topics: ['id', 'chapter', 'name'],
  blocks: ['id', 'p', 'k', 'b', 'x', 'l'],
  summaries: ['id', 'lesson'],
  questions: ['id', 'chapter'],
  videos: ['id', 'provider', 'ref'],
  news: ['id', 'title', 'source', 'date'],
  booklets: ['id', 'title'],
});

// The write action each kind's edits need; everything else in the pack is the book itself.
const WRITE_ACTION = Object.freeze({ questions: 'questions:write', videos: 'videos:write', news: 'news:write',
  booklets: 'booklets:write' });
const writeAction = (kind) => WRITE_ACTION[kind] || 'books:write';

// The reader's index draws these two itself, so the chapter list leaves them out.
const INDEX_OWN_TITLES = new Set(['افتتاحية الفصل', 'أسئلة الفصل']);
const WRITE_DELAY_MS = 300;

function named(name, message) {
  const e = new Error(message);
  e.name = name;
  return e;
}
const packError = (m) => named('PackError', m);
const missing = (v) => v === undefined || v === null || v === '';
const live = (r) => r && r.deleted !== true;

/** True, or throws a `PackError` naming the first problem. */
export function validate(p) {
  if (!p || typeof p !== 'object' || Array.isArray(p)) throw packError('pack is not an object');
  if (p.kind !== 'content-pack') throw packError('kind must be "content-pack"');
  if (!p.book || typeof p.book !== 'object' || missing(p.book.id)) throw packError('book.id is missing');
  if (!Number.isInteger(p.version) || p.version < 1) throw packError('version must be a positive integer');
  for (const kind of KINDS) {
    if (p[kind] === undefined) continue;
    if (!Array.isArray(p[kind])) throw packError(kind + ' must be an array');
    const seen = new Set();
    for (const r of p[kind]) {
      const rec = r && typeof r === 'object' ? r : {};
      for (const f of REQUIRED[kind]) {
        if (missing(rec[f])) throw packError(kind + '/' + (missing(rec.id) ? '?' : rec.id) + ': missing ' + f);
      }
      if (seen.has(rec.id)) throw packError(kind + ': duplicate id ' + rec.id);
      seen.add(rec.id);
    }
  }
  // References between live records; a record marked deleted keeps whatever it pointed at.
  const ids = (kind) => new Set((p[kind] || []).filter(live).map((r) => r.id));
  const chapters = ids('chapters');
  const topics = ids('topics');
  const lessons = ids('lessons');
  for (const l of (p.lessons || []).filter(live)) {
    if (!chapters.has(l.chapter)) throw packError('lesson ' + l.id + ': unknown chapter ' + l.chapter);
    if (!missing(l.topic) && !topics.has(l.topic)) throw packError('lesson ' + l.id + ': unknown topic ' + l.topic);
  }
  for (const t of (p.topics || []).filter(live)) {
    if (!chapters.has(t.chapter)) throw packError('topic ' + t.id + ': unknown chapter ' + t.chapter);
  }
  for (const b of (p.blocks || []).filter(live)) {
    if (!lessons.has(b.l)) throw packError('block ' + b.id + ': unknown lesson ' + b.l);
  }
  return true;
}

/** The index of a pack: live records by id, lessons by chapter, blocks by page and by lesson. */
export function buildIndex(p, stamp) {
  const ix = { ready: true, stamp, lessonsByChapter: new Map(), blocksByPage: new Map(), blocksByLesson: new Map() };
  for (const kind of KINDS) ix[kind] = new Map((p[kind] || []).filter(live).map((r) => [r.id, r]));
  const push = (map, key, v) => { let a = map.get(key); if (!a) map.set(key, (a = [])); a.push(v); };
  for (const l of ix.lessons.values()) push(ix.lessonsByChapter, l.chapter, l);
  for (const list of ix.lessonsByChapter.values()) list.sort((a, b) => a.page - b.page || (a.top || 0) - (b.top || 0));
  for (const b of ix.blocks.values()) {
    push(ix.blocksByPage, b.p, b);
    push(ix.blocksByLesson, b.l, b);
  }
  // Top to bottom; on one line the right-most first, as Arabic reads.
  for (const list of ix.blocksByPage.values()) list.sort((a, b) => a.b[1] - b.b[1] || b.b[2] - a.b[2]);
  ix.chapterList = [...ix.chapters.values()].sort((a, b) => a.n - b.n);
  // A chapter's lessons in reading order: its top-level ones, else the ones it embeds.
  ix.lessonsOf = new Map();
  for (const c of ix.chapterList) {
    const top = ix.lessonsByChapter.get(c.id);
    const list = top?.length ? top
      : (Array.isArray(c.lessons) ? c.lessons : []).map((l) => ({ ...l, chapter: c.id, top: l.top ?? 0 }));
    ix.lessonsOf.set(c.id, list);
  }
  return ix;
}

const NOT_READY = Object.freeze({ ready: false, stamp: 0 });

/** @param {typeof KV} [kv] */
export function makeContent(kv = KV) {
  let pack = null;
  let ix = NOT_READY;
  let stamp = 0;
  let timer = 0;

  const key = () => KEYS.contentPack(pack.book.id);
  const filled = (p) => {
    const out = { ...p };
    for (const kind of KINDS) if (!Array.isArray(out[kind])) out[kind] = [];
    return out;
  };
  const reindex = () => { ix = buildIndex(pack, ++stamp); };

  /** Starts from the built-in pack, or the kept one when it is valid and not older. */
  async function init(seed) {
    if (!seed) throw packError('no seed pack in this build');
    validate(seed);
    let kept;
    try { kept = await kv.get(KEYS.contentPack(seed.book.id)); } catch {}
    let source = 'seed';
    if (kept !== undefined && kept !== null) {
      try {
        validate(kept);
        if (kept.version >= seed.version) source = 'installed';
      } catch (e) {
        diag('content: installed pack rejected (' + e.message + '), reinstalling the seed');
      }
    }
    pack = filled(source === 'installed' ? kept : seed);
    // The first screen must not wait for copying the built-in pack into the store.
    if (source === 'seed') kv.copyLater(key(), pack);
    reindex();
    diag('content: ' + source + ' pack v' + pack.version + ' (' + ix.chapters.size + ' chapters, '
      + ix.lessons.size + ' lessons, ' + ix.topics.size + ' topics, ' + ix.blocks.size + ' blocks)');
    return pack;
  }

  // -------------------------------------------------------------------------------------------
  // Reading, per scroll frame: everything goes through the prebuilt index.

  const chapters = () => (ix.ready ? ix.chapterList.slice() : []);

  function chapterAt(page) {
    if (!ix.ready) return null;
    for (const c of ix.chapterList) if (c.from <= page && page <= c.to) return c;
    return null;
  }

  const lessonsOf = (chapterId) => (ix.ready ? (ix.lessonsOf.get(chapterId) || []).slice() : []);

  /** The lesson in force at height y of the page: the last one started at or above that spot. */
  function lessonAt(page, y) {
    const c = chapterAt(page);
    if (!c) return null;
    let found = null;
    for (const l of ix.lessonsOf.get(c.id) || []) {
      const top = l.top || 0;
      if (l.page < page || (l.page === page && top <= y)) found = l;
      else break;
    }
    return found;
  }

  const blocksOn = (page) => (ix.ready ? (ix.blocksByPage.get(page) || []).slice() : []);
  const blocksOf = (lessonId) => (ix.ready ? (ix.blocksByLesson.get(lessonId) || []).slice() : []);
  const get = (kind, id) => (ix.ready && KINDS.includes(kind) ? ix[kind].get(id) || null : null);
  const all = (kind) => (ix.ready && KINDS.includes(kind) ? [...ix[kind].values()] : []);

  /** The chapter list the library gives the chemistry book. */
  function readerChapters() {
    return chapters().map((c) => ({
      n: c.n, id: c.id, name: c.name, title: c.title, from: c.from, to: c.to, q: c.q ?? null,
      lessons: lessonsOf(c.id).filter((l) => !INDEX_OWN_TITLES.has(l.title)).map((l) => [l.title, l.page]),
    }));
  }

  // -------------------------------------------------------------------------------------------
  // Editing, for an administrator's tool. Each edit validates the whole trial pack first, so an
  // edit that breaks a reference is refused and nothing changes.

  function need(kind) {
    if (!KINDS.includes(kind)) throw packError('unknown kind ' + kind);
    if (!pack) throw packError('no pack in use');
  }

  function writeNow() {
    clearTimeout(timer);
    timer = 0;
    return kv.set(key(), pack);
  }

  function commit(next) {
    validate(next);
    pack = next;
    reindex();
    // A burst of edits writes once.
    clearTimeout(timer);
    timer = setTimeout(writeNow, WRITE_DELAY_MS);
  }

  /** Adds or replaces a record; result: the stored record. */
  function upsert(kind, record) {
    need(kind);
    Perm.assert(writeAction(kind));
    if (!record || typeof record !== 'object' || missing(record.id)) throw packError(kind + ': record needs an id');
    const list = pack[kind];
    const i = list.findIndex((r) => r?.id === record.id);
    const stored = { ...record, rev: (i >= 0 ? Number(list[i].rev) || 0 : 0) + 1, updated: Date.now(),
      by: Perm.user.id };
    delete stored.deleted;
    const nextList = list.slice();
    if (i >= 0) nextList[i] = stored; else nextList.push(stored);
    commit({ ...pack, [kind]: nextList, dirty: true });
    return stored;
  }

  /** Marks a record deleted; false when absent or already deleted; `PackInUse` while content hangs on it. */
  function remove(kind, id) {
    need(kind);
    Perm.assert(writeAction(kind));
    const list = pack[kind];
    const i = list.findIndex((r) => r?.id === id);
    if (i < 0 || !live(list[i])) return false;
    const inUse = (kind === 'chapters' && ix.lessonsByChapter.get(id)?.length)
      || (kind === 'lessons' && ix.blocksByLesson.get(id)?.length)
      || (kind === 'topics' && [...ix.lessons.values()].some((l) => l.topic === id));
    if (inUse) throw named('PackInUse', kind + '/' + id + ' still has content attached');
    const nextList = list.slice();
    nextList[i] = { ...list[i], deleted: true, rev: (Number(list[i].rev) || 0) + 1, updated: Date.now(),
      by: Perm.user.id };
    commit({ ...pack, [kind]: nextList, dirty: true });
    return true;
  }

  /** Raises the version and writes at once; result: the new version. */
  function publish() {
    Perm.assert('books:publish');
    pack = { ...pack, version: pack.version + 1, published: new Date().toISOString(), dirty: false };
    reindex();
    writeNow();
    return pack.version;
  }

  /** The pack as text. */
  function exportPack() {
    Perm.assert('content:read');
    return JSON.stringify(pack);
  }

  /** Takes a whole pack (object or text); an older one of the same book only with `force`. */
  function importPack(packOrText, force) {
    Perm.assert('books:write');
    let p = packOrText;
    if (typeof p === 'string') {
      try { p = JSON.parse(p); } catch (e) { throw packError('pack is not valid JSON (' + e.message + ')'); }
    }
    validate(p);
    if (pack && p.book.id === pack.book.id && p.version < pack.version && !force) {
      throw named('PackVersion', 'pack v' + p.version + ' is older than installed v' + pack.version);
    }
    pack = filled(p);
    reindex();
    writeNow();
    return pack.version;
  }

  /** Writes a scheduled change now. */
  function flush() {
    if (!pack) return Promise.resolve();
    return writeNow();
  }

  return {
    init, validate, chapters, chapterAt, lessonsOf, lessonAt, blocksOn, blocksOf, get, all, readerChapters,
    upsert, remove, publish, exportPack, importPack, flush, KINDS,
    get ix() { return ix; },
    get pack() { return pack; },
  };
}

export const Content = define('Content', () => makeContent());
