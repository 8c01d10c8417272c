// Removed: the topics the ministry took out of this year's ministerial exam («المحذوفات»), per book:
// chapters, question-bank topics and page ranges. The app marks them "محذوف", says so in the reader
// and leaves their questions out of new exams. Empty until the ministry announces something; a
// signed content release replaces the list (a higher version wins).
import { call, define } from '../core/registry.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { versionedFile } from './versioned-file.js';
import { CHEM_ID } from './library.js';

const ID = /^[A-Za-z0-9_.-]{1,60}$/;
const MAX_LIST = 400;
const INVALID = 'قائمة المحذوفات غير صالحة';
const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

export const EMPTY_CONFIG = Object.freeze({ schema: 1, kind: 'removed', version: 0, exam: '', source: null, books: {} });

const idList = (v) => v === undefined || (Array.isArray(v) && v.length <= MAX_LIST && v.every((s) => typeof s === 'string' && ID.test(s)));
const pageList = (v) => v === undefined || (Array.isArray(v) && v.length <= MAX_LIST
  && v.every((p) => Array.isArray(p) && p.length === 2 && Number.isInteger(p[0]) && Number.isInteger(p[1]) && p[0] >= 1 && p[0] <= p[1]));

/** Whether the removed-topics file is well formed. */
export function valid(file) {
  if (!isObj(file) || file.kind !== 'removed') return false;
  if (!Number.isInteger(file.version) || file.version < 0) return false;
  if (file.exam != null && typeof file.exam !== 'string') return false;
  if (file.source != null && (typeof file.source !== 'string' || !/^https:\/\/\S+$/.test(file.source))) return false;
  if (!isObj(file.books)) return false;
  for (const [id, b] of Object.entries(file.books)) {
    if (!ID.test(id) || !isObj(b)) return false;
    if (!idList(b.chapters) || !idList(b.topics) || !pageList(b.pages)) return false;
  }
  return true;
}

/** @param {typeof KV} [kv] */
export function makeRemoved(kv = KV) {
  let cfg = EMPTY_CONFIG;
  // Per book: chapter and topic sets and the page ranges. Bank.list asks for every item, so the
  // lookups must not walk the file.
  let byBook = new Map();

  function use(file) {
    cfg = file;
    byBook = new Map();
    for (const [id, b] of Object.entries(file.books)) {
      const e = { chapters: new Set(b.chapters || []), topics: new Set(b.topics || []), pages: b.pages || [] };
      if (e.chapters.size || e.topics.size || e.pages.length) byBook.set(id, e);
    }
  }

  const file = versionedFile({ kv, key: KEYS.removedCfg, valid, empty: EMPTY_CONFIG, invalid: INVALID, use });

  async function init(seed) {
    await file.init(seed);
    return cfg;
  }

  /** A verified release's file: throws when invalid; false when not newer; else in force and kept. */
  const apply = (next) => file.apply(next);

  /** "محذوف", with the exam's year when it is known. */
  const word = () => 'محذوف' + (cfg.exam ? ' من امتحان ' + cfg.exam : '');

  const chapter = (bookId, chapterId) => !!byBook.get(bookId)?.chapters.has(chapterId);

  const inRanges = (e, n) => e.pages.some(([a, b]) => n >= a && n <= b);

  /** File page n is in a removed range, or inside a removed chapter of the book. */
  function page(bookId, n, book) {
    const e = byBook.get(bookId);
    if (!e) return false;
    if (inRanges(e, n)) return true;
    if (!e.chapters.size) return false;
    const chapters = (book || call('Library', 'book', bookId))?.chapters || [];
    return chapters.some((c) => e.chapters.has(c.id) && n >= c.from && n <= c.to);
  }

  /** The question's chapter, topic or page is removed for its book (the engine book by default). */
  function item(q) {
    if (!byBook.size || !q) return false;
    const bookId = q.book || call('Bank', 'bookOf', q) || CHEM_ID;
    const e = byBook.get(bookId);
    if (!e) return false;
    if (q.chapter && e.chapters.has(q.chapter)) return true;
    if (q.topic && e.topics.has(q.topic)) return true;
    return Number.isInteger(q.page) && inRanges(e, q.page);
  }

  /** Whether anything is removed for the book (for any book when none is named). */
  const any = (bookId) => (bookId === undefined ? byBook.size > 0 : byBook.has(bookId));

  return {
    init, apply, valid, word, chapter, page, item, any,
    get version() { return cfg.version; },
    get source() { return cfg.source ?? null; },
    get exam() { return cfg.exam || ''; },
  };
}

export const Removed = define('Removed', () => makeRemoved());
