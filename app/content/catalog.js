// Catalog: what is published beside the textbooks — the catalog's books, teachers' videos and the
// study news the home shows. It ships empty; a verified content release replaces it whole. The
// administrator's edits live here too, each behind the permission matrix; a student's build never
// reaches them.
import { call, define } from '../core/registry.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { Perm } from '../core/perm.js';
import { Sign } from './sign.js';

export const COLLECTIONS = Object.freeze(['books', 'videos', 'news']);
export const STATUSES = Object.freeze(['draft', 'published', 'hidden']);
// Stamps of the administrator's side that the public catalog never carries.
const PRIVATE = ['rev', 'updated', 'by', 'updated_by', 'updated_at'];

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const arr = (v) => (Array.isArray(v) ? v : []);
const missing = (v) => v === undefined || v === null || (typeof v === 'string' && !v.trim());

/** Required fields with their labels, and who may publish, per collection. */
export const SPEC = Object.freeze({
  books: { required: [['title', 'العنوان'], ['subject', 'المادة'], ['grade', 'الصف'], ['edition', 'السنة / الإصدار']], publish: 'books:publish' },
  videos: { required: [['title', 'العنوان'], ['url', 'الرابط'], ['subject', 'المادة'], ['chapter', 'الفصل']], publish: 'videos:write' },
  news: { required: [['title', 'العنوان'], ['body', 'النص'], ['source', 'المصدر'], ['published_at', 'تاريخ النشر']], publish: 'news:write' },
});

const BOOK_ID = /^[a-z0-9][a-z0-9-]{2,63}$/;
const FILE_URL = /^(https:\/\/\S+|\/_blob\/\S*)$/;
const YOUTUBE = /^https?:\/\/(?:(?:www\.|m\.)?youtube\.com\/(?:watch\?(?:\S*&)?v=|shorts\/)|youtu\.be\/)([A-Za-z0-9_-]{11})(?:[?&#/]\S*)?$/;
const DATE = /^\d{4}-\d{2}-\d{2}/;
const NEWS_URL = /^https?:\/\/[^\s./]+\.\S*$/;

/** The empty catalog a broken or missing one gives way to. */
export const emptyCatalog = () => ({ schema: 1, kind: 'catalog', version: 0, books: [], videos: [], news: [] });

/** A catalog with every collection a list. */
export function normal(obj) {
  const out = { ...emptyCatalog(), ...(isObj(obj) ? obj : {}) };
  for (const c of COLLECTIONS) out[c] = arr(out[c]).filter(isObj);
  if (!Number.isInteger(out.version)) out.version = 0;
  return out;
}

/** Problems of a book's chapter and topic structure. */
export function checkStructure(s) {
  if (!isObj(s) || !Array.isArray(s.chapters) || !Array.isArray(s.topics)) return ['بنية الكتاب ناقصة (الفصول والمواضيع)'];
  const out = [];
  const chapters = new Set();
  for (const c of s.chapters) {
    const id = c?.id;
    if (missing(id) || chapters.has(id)) { out.push('معرف فصل مكرر أو ناقص: ' + (id ?? '')); continue; }
    chapters.add(id);
    if (missing(c.title)) out.push('الفصل ' + id + ' بلا عنوان');
    if (!(Number.isInteger(c.from) && Number.isInteger(c.to) && c.from >= 1 && c.from <= c.to)) out.push('صفحات الفصل ' + id + ' غير صحيحة');
  }
  const topics = new Set();
  for (const t of s.topics) {
    const id = t?.id;
    if (missing(id) || topics.has(id)) { out.push('معرف موضوع مكرر أو ناقص: ' + (id ?? '')); continue; }
    topics.add(id);
    if (!chapters.has(t.chapter)) out.push('الموضوع ' + id + ' يشير إلى فصل غير موجود');
  }
  return out;
}

// The content pack's ids of one kind, when the pack lists that kind.
function packIds(pack, kind) {
  const list = pack?.[kind];
  if (list instanceof Map) return new Set(list.keys());
  return Array.isArray(list) ? new Set(list.map((r) => r?.id)) : null;
}
const packTopic = (pack, id) => {
  const list = pack?.topics;
  if (list instanceof Map) return list.get(id) || null;
  return arr(list).find((t) => t?.id === id) || null;
};

/** The problems of one record of a collection; `pack` (chapters, topics, lessons) checks videos. */
export function validate(collection, r, pack) {
  const spec = SPEC[collection];
  if (!spec) return ['مجموعة غير معروفة: ' + collection];
  if (!isObj(r) || missing(r.id)) return ['لا يوجد معرف'];
  const out = [];
  for (const [field, name] of spec.required) if (missing(r[field])) out.push('ينقصه ' + name);
  if (collection === 'books') {
    if (!BOOK_ID.test(String(r.id))) out.push('المعرف: حروف إنجليزية صغيرة وأرقام وشرطات فقط');
    if (!missing(r.file_url) && !FILE_URL.test(String(r.file_url))) out.push('رابط ملف الكتاب غير صالح');
    if (r.status === 'published' && missing(r.file_url)) out.push('لا يُنشر كتاب قبل رفع ملفه');
    out.push(...checkStructure(r.structure));
  } else if (collection === 'videos') {
    if (!missing(r.url) && !YOUTUBE.test(String(r.url))) out.push('الرابط ليس رابط YouTube صالحًا');
    if (pack) {
      const chapters = packIds(pack, 'chapters');
      if (chapters && !missing(r.chapter) && !chapters.has(r.chapter)) out.push('فصل غير موجود: ' + r.chapter);
      if (!missing(r.topic)) {
        const t = packTopic(pack, r.topic);
        if (!t || t.chapter !== r.chapter) out.push('الموضوع لا يعود لهذا الفصل');
      }
      const lessons = packIds(pack, 'lessons');
      if (lessons && lessons.size && !missing(r.lesson) && !lessons.has(r.lesson)) out.push('درس غير موجود: ' + r.lesson);
    }
  } else if (collection === 'news') {
    if (!missing(r.published_at) && !DATE.test(String(r.published_at))) out.push('تاريخ النشر غير صالح');
    if (!missing(r.url) && !NEWS_URL.test(String(r.url))) out.push('رابط الخبر غير صالح');
  }
  return out;
}

/** The catalog as students get it: published, live records without the editors' stamps. */
export function publicCatalog(catalog) {
  const c = normal(catalog);
  const out = { ...c };
  for (const coll of COLLECTIONS) {
    out[coll] = c[coll].filter((r) => !r.deleted && r.status === 'published')
      .map((r) => Object.fromEntries(Object.entries(r).filter(([k]) => !PRIVATE.includes(k))));
  }
  return out;
}

function named(name, message) {
  const e = new Error(message);
  e.name = name;
  return e;
}

/**
 * @param {{kv?: typeof KV, perm?: typeof Perm, now?: () => number}} [deps]
 */
export function makeCatalog({ kv = KV, perm = Perm, now = Date.now } = {}) {
  let cat = emptyCatalog();
  let remote = null;

  const live = (coll) => arr(cat[coll]).filter((r) => !r.deleted);

  /** The kept catalog, else the built-in one, else an empty one. */
  async function init(seed) {
    let kept;
    try { kept = await kv.get(KEYS.catalogCurrent); } catch {}
    if (isObj(kept) && kept.kind === 'catalog') cat = normal(kept);
    else if (isObj(seed) && seed.kind === 'catalog') cat = normal(seed);
    else cat = emptyCatalog();
    return cat;
  }

  /** Live records of a collection matching every filter given. */
  function list(collection, filter = {}) {
    return live(collection).filter((r) => {
      if (filter.published && r.status !== 'published') return false;
      if (filter.chapter !== undefined && r.chapter !== filter.chapter) return false;
      if (filter.topic !== undefined && r.topic !== filter.topic) return false;
      if (filter.book !== undefined && r.book !== undefined && r.book !== filter.book) return false;
      return true;
    });
  }

  const get = (collection, id) => arr(cat[collection]).find((r) => r.id === id) || null;

  /** A verified release's catalog: replaces the one in force and is kept (awaited). */
  async function applyCatalog(obj) {
    if (!isObj(obj) || obj.kind !== 'catalog') throw named('SyncError', 'ليس كتالوج محتوى');
    const next = normal(obj);
    await kv.set(KEYS.catalogCurrent, next);
    cat = next;
    return true;
  }

  // ----- the administrator's side ---------------------------------------------------------------

  async function store() { await kv.set(KEYS.catalogCurrent, cat); }

  async function upsert(collection, record, pack) {
    const spec = SPEC[collection];
    if (!spec) throw named('ValidationError', 'مرفوض: مجموعة غير معروفة');
    perm.assert(collection + ':write');
    const prev = get(collection, record?.id);
    let next = { ...(prev || {}), ...record };
    next.status = record?.status ?? prev?.status ?? 'draft';
    if (next.status === 'published' && !perm.can(spec.publish)) next.status = 'draft';
    next.rev = (Number(prev?.rev) || 0) + 1;
    next.updated = now();
    next.by = perm.user?.id ?? null;
    const problems = validate(collection, next, pack);
    if (problems.length) throw named('ValidationError', 'مرفوض: ' + problems.join(' ، '));
    if (remote) next = (await remote(collection, next)) || next;
    const list = arr(cat[collection]).filter((r) => r.id !== next.id);
    cat = { ...cat, [collection]: [...list, next] };
    await store();
    return next;
  }

  async function setStatus(collection, id, status, pack) {
    if (!STATUSES.includes(status)) throw named('ValidationError', 'حالة غير معروفة');
    if (!get(collection, id)) throw named('ValidationError', 'غير موجود: ' + id);
    return upsert(collection, { id, status }, pack);
  }

  async function remove(collection, id) {
    perm.assert(collection + ':write');
    const r = get(collection, id);
    if (!r) throw named('ValidationError', 'غير موجود: ' + id);
    cat = { ...cat, [collection]: arr(cat[collection]).map((x) => (x.id === id ? { ...x, deleted: true, status: 'hidden' } : x)) };
    await store();
  }

  return {
    init, list, get, validate, checkStructure, applyCatalog, SPEC,
    upsert, setStatus, remove,
    publicCatalog: () => publicCatalog(cat),
    exportCatalog: () => structuredClone(cat),
    load(obj) { perm.assert('content:release'); cat = normal(obj); return cat; },
    async bump() { perm.assert('content:release'); cat = { ...cat, version: cat.version + 1 }; await store(); return cat.version; },
    setRemote: (fn) => { remote = typeof fn === 'function' ? fn : null; },
    /** The home's study news: up to four published records, newest first. */
    news: () => list('news', { published: true })
      .sort((a, b) => (String(a.published_at) < String(b.published_at) ? 1 : String(a.published_at) > String(b.published_at) ? -1 : 0))
      .slice(0, 4),
    showNews,
    get version() { return cat.version; },
  };

  /** The news record's dialog: its body, its source outside the app when it has one, and "تم". */
  function showNews(id) {
    const r = list('news', { published: true }).find((n) => n.id === id);
    if (!r) return;
    const body = document.createElement('p');
    body.className = 'nzhm-news-body';
    body.textContent = r.body;
    const actions = [];
    if (r.url) actions.push({ label: 'المصدر', variant: 'outline', onClick: () => call('Native', 'openExternal', r.url) });
    actions.push({ label: 'تم', variant: 'default' });
    call('UI2', 'dialog', { title: r.title, desc: newsLine(r), body, actions });
  }
}

/** A news record's line under its title: its source and its date (isolated, so it reads 2026-01-05 in a right-to-left line). */
export function newsLine(r) {
  const date = String(r.published_at || '').slice(0, 10);
  return [r.source, date && '\u2066' + date + '\u2069'].filter(Boolean).join(' · ');
}

export const Catalog = define('Catalog', () => makeCatalog());
define('Sign', () => Sign);
