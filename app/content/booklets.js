// Booklets: short study items written apart from the structured book (definitions, laws, key ideas,
// warnings, things to memorise, examples, summaries), grouped by the book's lessons, each pointing at
// the exact words of the book it comes from. Kept on the device (the built-in ones, and newer ones
// from the content channel); a source is found again by its quoted words when the book's text was
// extracted again and the block ids or offsets moved. The administrator's editing operations live
// here too, behind the permission matrix; a student's build never reaches them.
import { call, define } from '../core/registry.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { bus, diag } from '../core/core.js';
import { Perm } from '../core/perm.js';
import { Content } from './content.js';
import { norm, normMap } from './search-core.js';

/** Item types and their labels. */
export const TYPES = Object.freeze({
  definition: 'تعريف',
  law: 'قانون',
  key_idea: 'فكرة أساسية',
  warning: 'تنبيه',
  memorize: 'مهم للحفظ',
  example: 'مثال',
  summary: 'ملخص',
});

// A quote shorter than this (normalised) says too little to be looked for across the whole book.
const ANYWHERE_MIN = 8;
// The longest wait for the reader to leave before the booklets page is shown anyway.
const LEAVE_MS = 1500;
const EDITORS = new Set(['founder', 'admin']);
// Never changed by `updateMeta`: what the booklet is and what it holds have their own operations.
const FIXED = new Set(['id', 'kind', 'items', 'version']);

function named(name, message) {
  const e = new Error(message);
  e.name = name;
  return e;
}
const bookletError = (m) => named('BookletError', m);
const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const missing = (v) => v === undefined || v === null || v === '';
const liveItem = (it) => isObj(it) && it.deleted !== true;
const box4 = (b) => (Array.isArray(b) && b.length >= 4 ? b.slice(0, 4) : null);

/**
 * True, or throws a `BookletError` naming the first problem. `lessonKnown(id)` says whether the
 * content pack has the lesson (items may name none).
 */
export function validateBooklet(b, lessonKnown = () => true) {
  if (!isObj(b) || b.kind !== 'booklet') throw bookletError('kind must be "booklet"');
  if (missing(b.id) || missing(b.book) || missing(b.title)) throw bookletError('id, book and title are required');
  if (!Number.isInteger(b.version) || b.version < 1) throw bookletError('version must be a positive integer');
  if (!Array.isArray(b.items)) throw bookletError('items must be an array');
  const seen = new Set();
  for (const it of b.items) {
    const id = isObj(it) ? it.id : undefined;
    if (missing(id) || seen.has(id)) throw bookletError('item id missing or duplicated: ' + (id ?? ''));
    seen.add(id);
  }
  for (const it of b.items.filter(liveItem)) {
    if (!Object.hasOwn(TYPES, it.type)) throw bookletError('item ' + it.id + ': unknown type ' + it.type);
    if (missing(it.body) && missing(it.formula) && missing(it.cite)) throw bookletError('item ' + it.id + ': needs a body, formula or cite');
    if (!missing(it.lesson) && !lessonKnown(it.lesson)) throw bookletError('item ' + it.id + ': unknown lesson ' + it.lesson);
    if (it.sources !== undefined && !Array.isArray(it.sources)) throw bookletError('item ' + it.id + ': sources must be an array');
  }
  return true;
}

/**
 * Finds `quote` (normalised) in a block's normalised text; the range in the block's own text, from
 * the first matched character to one past the last, or null.
 */
function findIn(nm, q) {
  const at = nm.text.indexOf(q);
  if (at < 0 || !q) return null;
  return { start: nm.map[at], end: nm.map[at + q.length - 1] + 1 };
}

/**
 * The source resolver over a content pack's index: `resolve(source)` gives `{ block, start, end,
 * exact, anchored }` (anchored: found in another block than the one named) or null. `ix` is the
 * content index (`blocks` by id) and `order` the live blocks in the pack's order; each block's
 * normalised text is cached until the index changes.
 */
export function makeResolver(getIx, getOrder) {
  let cacheFor = null;
  let cache = new Map();
  const normOf = (b) => {
    const ix = getIx();
    if (cacheFor !== ix) { cacheFor = ix; cache = new Map(); }
    let nm = cache.get(b.id);
    if (!nm) { nm = normMap(b.x); cache.set(b.id, nm); }
    return nm;
  };

  function resolve(source) {
    const ix = getIx();
    if (!isObj(source) || !ix?.ready) return null;
    const quote = typeof source.quote === 'string' && source.quote ? source.quote : null;
    const q = quote ? norm(quote) : '';
    const block = missing(source.block) ? null : ix.blocks.get(source.block);
    if (block) {
      const { start, end } = source;
      const text = String(block.x ?? '');
      if (Number.isInteger(start) && Number.isInteger(end) && start >= 0 && start < end && end <= text.length
        && (!quote || text.slice(start, end) === quote)) {
        return { block, start, end, exact: true, anchored: false };
      }
      if (quote) {
        const r = findIn(normOf(block), q);
        if (r) return { block, ...r, exact: false, anchored: false };
      } else {
        return { block, start: 0, end: text.length, exact: false, anchored: false };
      }
    }
    // The book was extracted again and the ids moved: a long enough quote is looked for anywhere.
    if (q.length >= ANYWHERE_MIN) {
      for (const b of getOrder()) {
        const r = findIn(normOf(b), q);
        if (r) return { block: b, ...r, exact: false, anchored: true };
      }
    }
    return null;
  }

  return { resolve };
}

/** The boxes of the block's printed lines that the resolved range touches (its box when it has no lines). */
export function linesOf(resolved) {
  if (!resolved?.block) return [];
  const { block, start, end } = resolved;
  const ln = Array.isArray(block.ln) ? block.ln : [];
  const hit = ln.filter((l) => Array.isArray(l) && l.length >= 6 && l[4] < end && l[4] + l[5] > start).map(box4);
  if (hit.length) return hit;
  const b = box4(block.b);
  return b ? [b] : [];
}

/**
 * @param {{ kv?: object, content?: object, perm?: object, log?: Function, now?: () => number,
 *   emit?: Function }} [deps]
 */
export function makeBooklets({ kv = KV, content = Content, perm = Perm, log = diag, now = Date.now, emit = (...a) => bus.emit(...a) } = {}) {
  const byId = new Map();
  let stamp = 0;
  let role = 'student';
  let remote = null;
  let orderFor = null;
  let order = [];

  const ix = () => content.ix;
  const blocksInOrder = () => {
    const i = ix();
    if (orderFor !== i) {
      orderFor = i;
      const list = Array.isArray(content.pack?.blocks) ? content.pack.blocks : [...(i.blocks?.values?.() || [])];
      order = list.filter((b) => b && b.deleted !== true && i.blocks?.get(b.id) === b);
    }
    return order;
  };
  const resolver = makeResolver(ix, blocksInOrder);
  const lessonOf = (id) => (ix().ready ? ix().lessons.get(id) || null : null);
  const lessonKnown = (id) => !ix().ready || ix().lessons.has(id);
  const validate = (b) => validateBooklet(b, lessonKnown);
  const bumped = () => { stamp++; emit('booklets', stamp); };

  const get = (id) => {
    const b = byId.get(id);
    return b && !b.deleted ? b : null;
  };
  const all = () => [...byId.values()].filter((b) => !b.deleted);
  const live = (b) => (Array.isArray(b?.items) ? b.items.filter(liveItem) : []);
  const resolve = (source) => resolver.resolve(source);

  /** The booklets of a book covering a chapter (all of the book's without one). */
  function forBook(bookId, chapterId) {
    return all().filter((b) => b.book === bookId && (chapterId === undefined || chapterId === null
      || !Array.isArray(b.chapters) || !b.chapters.length || b.chapters.includes(chapterId)));
  }

  /** The live items by lesson, in the book's order; items without a known lesson last. */
  function sections(b) {
    const groups = new Map();
    for (const it of live(b)) {
      const key = missing(it.lesson) ? null : it.lesson;
      if (!groups.has(key)) groups.set(key, []);
      groups.get(key).push(it);
    }
    const place = (id) => {
      const l = id === null ? null : lessonOf(id);
      return l ? (Number(l.page) || 0) * 10000 + (Number(l.top) || 0) : Infinity;
    };
    return [...groups.entries()]
      .map(([lesson, items]) => ({ lesson, title: lesson === null ? '' : lessonOf(lesson)?.title || '', items: items.sort((a, c) => (Number(a.sort) || 0) - (Number(c.sort) || 0)) }))
      .sort((a, c) => place(a.lesson) - place(c.lesson));
  }

  /** Where an item opens in the book: its first source that resolves, as a page and line boxes. */
  function target(item) {
    for (const s of Array.isArray(item?.sources) ? item.sources : []) {
      const r = resolve(s);
      if (r) return { page: r.block.p, lines: linesOf(r), bbox: box4(r.block.b), block: r.block.id, exact: r.exact };
    }
    return null;
  }

  /** How many sources of the booklet's live items are not in this edition of the book. */
  function lost(b) {
    let n = 0;
    for (const it of live(b)) for (const s of Array.isArray(it.sources) ? it.sources : []) if (!resolve(s)) n++;
    return n;
  }

  async function write(b) {
    try {
      await kv.set(KEYS.booklet(b.id), b);
      await kv.set(KEYS.bookletsIndex, [...byId.keys()]);
    } catch (e) {
      log('booklets: write failed (' + (e?.message || e) + ')');
    }
  }

  /** Stores a booklet: the server hook first (when set), then memory, the stamp, the store. */
  async function save(b) {
    if (remote) await remote(b);
    byId.set(b.id, b);
    bumped();
    await write(b);
    return b;
  }

  /** Loads the kept booklets and the built-in ones; a higher built-in version replaces a kept copy. */
  async function init(seeds) {
    const builtIn = new Map((Array.isArray(seeds) ? seeds : []).filter(isObj).map((b) => [b.id, b]));
    let index = [];
    try { index = await kv.get(KEYS.bookletsIndex); } catch { index = []; }
    const ids = [...new Set([...(Array.isArray(index) ? index : []), ...builtIn.keys()])].filter((id) => typeof id === 'string' && id);
    for (const id of ids) {
      let kept = null;
      try {
        const k = await kv.get(KEYS.booklet(id));
        if (k !== undefined && k !== null) { validate(k); kept = k; }
      } catch (e) {
        log('booklet ' + id + ': installed copy rejected (' + (e?.message || e) + ')');
      }
      const seed = builtIn.get(id);
      if (seed && (!kept || seed.version > (Number(kept.version) || 0))) {
        validate(seed); // a broken built-in booklet is a broken build: the start stops here
        byId.set(id, seed);
        try { await kv.set(KEYS.booklet(id), seed); } catch (e) { log('booklets: write failed (' + (e?.message || e) + ')'); }
      } else if (kept) {
        byId.set(id, kept);
      }
    }
    try { await kv.set(KEYS.bookletsIndex, [...byId.keys()]); } catch (e) { log('booklets: write failed (' + (e?.message || e) + ')'); }
    bumped();
    const parts = all().map((b) => {
      const n = lost(b);
      return b.id + ' v' + b.version + ' (' + live(b).length + ' items' + (n ? ', ' + n + ' sources not in this edition' : '') + ')';
    });
    log('booklets: ' + (parts.length ? parts.join(', ') : 'none'));
    return all().length;
  }

  /** A booklet from a verified release: validated, its sources checked, saved. */
  async function applyRelease(obj) {
    if (!isObj(obj) || obj.kind !== 'booklet') throw bookletError('not a booklet');
    validate(obj);
    // A release is written against the newest book; an older edition on this device shows the
    // items whose lines it lacks as unavailable rather than refusing the whole booklet.
    const n = lost(obj);
    if (n) log('booklet ' + obj.id + ' v' + obj.version + ': ' + n + ' sources not in this edition');
    return save(obj);
  }

  // ---- editing (an administrator's tool) ----

  function guard() {
    if (!EDITORS.has(role) || !perm.can('booklets:write')) {
      throw named('PermissionError', 'editing a booklet needs the booklets:write permission (current: ' + role + ')');
    }
  }
  function need(id) {
    const b = byId.get(id);
    if (!b) throw bookletError('no booklet ' + id);
    return b;
  }
  function checkSources(b, items = live(b)) {
    for (const it of items) {
      for (const s of Array.isArray(it.sources) ? it.sources : []) {
        if (!resolve(s)) throw named('BookletSource', 'item ' + it.id + ': source not found in the book (' + (s?.block || s?.quote || '?') + ')');
      }
    }
  }
  const iso = () => new Date(now()).toISOString();

  async function create(meta = {}) {
    guard();
    if (!missing(meta.id) && byId.has(meta.id)) throw bookletError('a booklet with id ' + meta.id + ' already exists');
    const b = { schema: 1, kind: 'booklet', version: 1, status: 'draft', chapters: [], items: [], ...meta };
    b.owner = meta.owner || role;
    b.created = iso();
    validate(b);
    checkSources(b);
    return save(b);
  }

  async function upsertItem(id, item) {
    guard();
    const b = need(id);
    const old = b.items.find((x) => x.id === item?.id);
    const next = { ...item, rev: (Number(old?.rev) || 0) + 1, updated: iso(), by: role };
    delete next.deleted;
    const items = old ? b.items.map((x) => (x === old ? next : x)) : [...b.items, next];
    const nb = { ...b, items, dirty: true, updated: iso() };
    validate(nb);
    checkSources(nb, [next]);
    await save(nb);
    return next;
  }

  async function removeItem(id, itemId) {
    guard();
    const b = need(id);
    const old = b.items.find((x) => x.id === itemId && liveItem(x));
    if (!old) return false;
    const gone = { ...old, deleted: true, rev: (Number(old.rev) || 0) + 1, updated: iso(), by: role };
    await save({ ...b, items: b.items.map((x) => (x === old ? gone : x)), dirty: true, updated: iso() });
    return true;
  }

  async function removeBooklet(id) {
    guard();
    const b = need(id);
    await save({ ...b, deleted: true, dirty: true, updated: iso() });
    return true;
  }

  async function updateMeta(id, fields = {}) {
    guard();
    const b = need(id);
    const nb = { ...b };
    for (const [k, v] of Object.entries(isObj(fields) ? fields : {})) if (!FIXED.has(k)) nb[k] = v;
    nb.dirty = true;
    nb.updated = iso();
    validate(nb);
    return save(nb);
  }

  async function publish(id) {
    guard();
    const b = need(id);
    return save({ ...b, version: b.version + 1, status: 'published', published: iso(), dirty: false });
  }

  async function importBooklet(obj, force = false) {
    guard();
    const b = typeof obj === 'string' ? JSON.parse(obj) : obj;
    validate(b);
    const kept = byId.get(b.id);
    if (kept && !force && b.version < kept.version) {
      throw named('BookletVersion', 'booklet v' + b.version + ' is older than installed v' + kept.version);
    }
    return save(b);
  }

  function exportBooklet(id) {
    return JSON.stringify(need(id), null, 1);
  }

  /** Booklets from an administrator's server: each valid one not older than the copy here. */
  async function load(list) {
    guard();
    let n = 0;
    for (const b of Array.isArray(list) ? list : []) {
      try {
        validate(b);
        const kept = byId.get(b.id);
        if (kept && b.version < kept.version) continue;
        byId.set(b.id, b);
        await write(b);
        n++;
      } catch (e) {
        log('booklet ' + (b?.id ?? '?') + ': not loaded (' + (e?.message || e) + ')');
      }
    }
    if (n) bumped();
    return n;
  }

  /** What goes into a content release: published booklets not deleted. */
  const published = () => all().filter((b) => b.status === 'published');

  return {
    init, get, all, live, forBook, sections, resolve, linesOf, validate, applyRelease, target, lost, published,
    create, upsertItem, removeItem, removeBooklet, updateMeta, publish, importBooklet, exportBooklet, load,
    setRemote(fn) { remote = typeof fn === 'function' ? fn : null; },
    setRole(r) { role = typeof r === 'string' && r ? r : 'student'; return role; },
    TYPES,
    get stamp() { return stamp; },
    get role() { return role; },
  };
}

export const Booklets = define('Booklets', () => {
  const core = makeBooklets();

  /** Shows an item of a booklet on the booklets page (a search result, a spot of the back pill). */
  async function openItem(bookletId, itemId) {
    if (document.body.classList.contains('reading')) {
      // The reader leaves through the history (its entry is popped, asynchronously): the booklets
      // page is gone to after that, or the pop would take the student back to the page before.
      const left = new Promise((done) => {
        window.addEventListener('popstate', () => setTimeout(done, 0), { once: true });
        setTimeout(done, LEAVE_MS);
      });
      call('UI2R', 'close');
      await left;
    }
    const q = new URLSearchParams({ b: String(bookletId || '') });
    if (itemId) q.set('item', String(itemId));
    return call('UI2', 'go', 'notes', q.toString());
  }

  return {
    ...core,
    get stamp() { return core.stamp; },
    get role() { return core.role; },
    openItem,
    showAt: (spot) => openItem(spot?.booklet, spot?.item),
  };
});
