// Sync: the student app's side of the content channel. A run fetches the newest signed release from
// the content base, checks its signature against the keys this build carries, downloads only the
// files this student needs and has older versions of, checks each one's SHA-256 and every
// reference across them, and only then applies them, in a fixed order, to the modules that own
// them. Nothing of the student's own (ink, memo, answers, place) is ever written here.
//
// The store has no transaction across keys, so the apply is staged: the verified files are kept
// whole under `sync:staged` first, then each item is switched to its owner (one key each), then the
// stage goes. An app killed half-way has every item either old or new, and the next run finishes
// the stage before it asks the network for anything.
import { V, call, define, maybe } from '../core/registry.js';
import { AppConfig, diag } from '../core/core.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { GRADES } from './library.js';
import { fingerprint, sha256Hex, verify } from './sign.js';

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const arr = (v) => (Array.isArray(v) ? v : []);
const GRADE_IDS = new Set(GRADES.map((g) => g.id));
// A property of another module (its version, its pack), read at run time.
const prop = (name, key) => V[name]?.[key];

/** Longest a fetch may take, body included, before the run gives up on the host. */
export const FETCH_TIMEOUT_MS = 20000;
/** The envelope is one small file; a release file is at most a bank. */
export const MAX_ENVELOPE_BYTES = 1 << 20;
export const MAX_FILE_BYTES = 16 << 20;
/** Moves a run may follow before it stops. */
const MAX_MOVES = 2;

export const MSG = Object.freeze({
  noBase: 'لا يوجد عنوان لقناة المحتوى',
  badRelease: 'ملف الإصدار غير صالح',
  unsigned: 'الإصدار غير موقّع — رُفض كاملًا',
  badSig: 'توقيع الإصدار غير صحيح — رُفض كاملًا',
  unsafeMove: 'عنوان النقل غير آمن',
  longChain: 'سلسلة نقل أطول من المسموح',
  badRefs: 'الإصدار يحتوي مراجع غير صالحة — لم يُطبَّق أي شيء',
  notListed: (name) => 'الملف ' + name + ' غير مذكور في الإصدار',
  badHash: (name) => 'بصمة الملف ' + name + ' لا تطابق — رُفض الإصدار كاملًا',
  tooBig: (url) => 'الملف أكبر من المسموح: ' + url,
  timeout: (url) => 'انتهت مهلة الاتصال: ' + url,
  network: (url) => 'تعذّر الاتصال: ' + url,
});

function syncError(message) {
  const e = new Error(message);
  e.name = 'SyncError';
  return e;
}

const slash = (b) => (String(b).endsWith('/') ? String(b) : String(b) + '/');
const bankVersion = (meta) => (meta ? (Number.isFinite(meta.version) ? meta.version : 1) : 0);

// ---------------------------------------------------------------------------------------------
// Reference checks (pure over what they are given; the module passes the page's modules in).

/**
 * Problems of a bank: `structure` gives the topics (id → chapter) and, when known, the chapter ids;
 * `others` are the release's other banks, for the clash test (`clash(bank, others)` → ids).
 */
export function checkBank(bank, structure, book, others = [], clash = () => []) {
  if (!isObj(bank) || bank.kind !== 'question-bank' || !Array.isArray(bank.items)) return ['ملف الأسئلة ليس بنك أسئلة'];
  if (bank.book !== book) return ['ملف أسئلة ' + book + ' يحمل أسئلة كتاب آخر'];
  const out = [];
  const topics = new Map(arr(structure?.topics).filter(isObj).map((t) => [t.id, t.chapter]));
  const chapters = structure?.chapters ? new Set(structure.chapters) : null;
  const live = new Set();
  for (const it of bank.items) {
    if (!isObj(it) || it.deleted === true) continue;
    live.add(it.id);
    if (it.book !== undefined && it.book !== bank.book) out.push(it.id + ': سؤال لكتاب آخر');
    if (it.topic !== undefined && it.topic !== null) {
      if (!topics.has(it.topic)) out.push(it.id + ': موضوع غير موجود ' + it.topic);
      else if (it.chapter !== undefined && topics.get(it.topic) !== it.chapter) out.push(it.id + ': الموضوع لا يعود للفصل');
    }
    if (chapters && it.chapter !== undefined && !chapters.has(it.chapter)) out.push(it.id + ': فصل غير موجود بالكتاب ' + it.chapter);
  }
  for (const s of arr(bank.sets)) {
    if (!isObj(s)) continue;
    for (const id of arr(s.items)) if (!live.has(id)) out.push('الاختبار ' + s.id + ' يشير إلى سؤال غير موجود ' + id);
    if (s.book !== undefined && s.book !== bank.book) out.push(s.id + ': اختبار لكتاب آخر');
  }
  for (const p of arr(bank.exams)) if (isObj(p) && p.book !== undefined && p.book !== bank.book) out.push(p.id + ': ورقة امتحان لكتاب آخر');
  for (const id of arr(clash(bank, others))) out.push(id + ': معرّف يستعمله كتاب آخر');
  return out;
}

/** Problems of a release's catalog; `validate` is the catalog's record rules. */
export function checkCatalog(catalog, pack, ownBook, validate) {
  if (!isObj(catalog) || catalog.kind !== 'catalog') return ['ملف الكتالوج غير صالح'];
  const out = [];
  const books = new Map(arr(catalog.books).filter(isObj).map((b) => [b.id, b]));
  const put = (coll, r, problems) => { for (const p of problems) out.push(coll + '/' + (r?.id ?? '?') + ': ' + p); };
  for (const coll of ['books', 'videos', 'news']) {
    for (const r of arr(catalog[coll])) {
      if (isObj(r) && r.deleted) continue;
      if (coll === 'books') put(coll, r, validate(coll, r));
      else if (coll === 'news') put(coll, r, validate(coll, r, pack));
      else if (r?.book === undefined || r.book === ownBook) put(coll, r, validate(coll, r, pack));
      else if (!books.has(r.book)) put(coll, r, ['كتاب غير موجود: ' + r.book]);
      else put(coll, r, validate(coll, r, books.get(r.book).structure || {}));
    }
  }
  return out;
}

/** Problems of a textbooks list; `validPieces` and `validDef` are the offline and library rules. */
export function checkBooks(list, validPieces, validDef) {
  const plain = (v) => isObj(v);
  if (!isObj(list) || list.kind !== 'books' || !Number.isInteger(list.version) || !plain(list.pieces)
    || !Array.isArray(list.defs) || (list.fine !== undefined && !plain(list.fine))) return ['قائمة الكتب غير صالحة'];
  const out = [];
  if (list.soon !== undefined && (!Array.isArray(list.soon) || !list.soon.every((g) => GRADE_IDS.has(g)))) {
    out.push('books: قائمة الصفوف القادمة غير صالحة');
  }
  for (const layout of [list.pieces, list.fine || {}]) {
    for (const [id, e] of Object.entries(layout)) if (!validPieces(e)) out.push('books/' + id + ': قائمة أجزاء غير صالحة');
  }
  for (const d of list.defs) if (!validDef(d)) out.push('books/' + (d?.id ?? '?') + ': تعريف كتاب غير صالح');
  return out;
}

// ---------------------------------------------------------------------------------------------

/** The build's trusted keys, from `seed-config`. */
const buildKeys = () => arr(AppConfig.releaseKeys);

/**
 * @param {{kv?: typeof KV, fetch?: typeof fetch, log?: (line: string) => void, timeoutMs?: number,
 *   maxEnvelope?: number, maxFile?: number, base?: () => string, keys?: () => object[],
 *   online?: () => boolean, now?: () => number}} [deps]
 */
export function makeSync({
  kv = KV, fetch: fetchFn = (...a) => globalThis.fetch(...a), log = diag, timeoutMs = FETCH_TIMEOUT_MS,
  maxEnvelope = MAX_ENVELOPE_BYTES, maxFile = MAX_FILE_BYTES, base: baseOf = () => AppConfig.content,
  keys: keysOf = buildKeys, online = () => globalThis.navigator?.onLine !== false, now = Date.now,
} = {}) {
  let running = null;
  let again = false;
  let last = null;

  // A body read with a ceiling: a huge file is refused before it fills the memory.
  async function readCapped(res, url, cap) {
    const declared = Number(res.headers?.get?.('content-length'));
    if (Number.isFinite(declared) && declared > cap) throw syncError(MSG.tooBig(url));
    if (!res.body?.getReader) {
      const text = await res.text();
      if (text.length > cap) throw syncError(MSG.tooBig(url));
      return text;
    }
    const reader = res.body.getReader();
    const parts = [];
    let size = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      if (size > cap) { reader.cancel().catch(() => {}); throw syncError(MSG.tooBig(url)); }
      parts.push(value);
    }
    const all = new Uint8Array(size);
    let at = 0;
    for (const p of parts) { all.set(p, at); at += p.byteLength; }
    return new TextDecoder('utf-8', { fatal: false }).decode(all);
  }

  // One fetch of a run: the web view's cache bypassed, a time limit over the body too.
  async function fetchText(url, cap) {
    const abort = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => { timedOut = true; abort.abort(); }, timeoutMs);
    try {
      let res;
      try {
        res = await fetchFn(url, { cache: 'no-store', signal: abort.signal });
      } catch (e) {
        if (timedOut) throw syncError(MSG.timeout(url));
        throw syncError(MSG.network(url) + ' (' + (e?.message || e) + ')');
      }
      if (!res.ok) throw syncError('HTTP ' + res.status + ' ' + url);
      try {
        return await readCapped(res, url, cap);
      } catch (e) {
        if (e?.name === 'SyncError') throw e;
        if (timedOut) throw syncError(MSG.timeout(url));
        throw syncError(MSG.network(url) + ' (' + (e?.message || e) + ')');
      }
    } finally {
      clearTimeout(timer);
    }
  }

  async function read(key) {
    try { return await kv.get(key); } catch { return undefined; }
  }

  // ----- what the device has, and what a release would change -------------------------------

  const engineBookOf = (options) => options.book || prop('Bank', 'meta')?.book || prop('Library', 'CHEM_ID');

  /** The release's files this student needs, with the lines of what is already current. */
  async function choose(versions, engineBook) {
    const want = [];
    const skipped = [];
    const v = isObj(versions) ? versions : {};
    const banks = isObj(v.banks) ? v.banks : {};
    const used = new Set([engineBook, ...arr(call('Bank', 'books')), ...arr(call('Library', 'gradeBooks')).map((b) => b.id)]);
    const bankIds = Object.keys(banks).filter((id) => used.has(id)
      && Number(banks[id]) > bankVersion(call('Bank', 'metaOf', id)));
    bankIds.sort((a, b) => (a === engineBook ? -1 : b === engineBook ? 1 : 0));
    for (const id of bankIds) want.push({ type: 'bank', id, file: 'bank-' + id + '.json', version: Number(banks[id]) });
    if (Object.keys(banks).length && !bankIds.length) skipped.push('bank');
    if (v.catalog !== undefined) {
      if (Number(v.catalog) > (Number(prop('Catalog', 'version')) || 0)) want.push({ type: 'catalog', file: 'catalog.json', version: Number(v.catalog) });
      else skipped.push('catalog');
    }
    for (const [id, b] of Object.entries(isObj(v.booklets) ? v.booklets : {})) {
      if (b?.book !== engineBook) continue;
      const kept = call('Booklets', 'get', id);
      if (!kept || Number(b.version) > (Number(kept.version) || 0)) want.push({ type: 'booklet', id, file: 'booklet-' + id + '.json', version: Number(b.version) });
      else skipped.push('booklet ' + id);
    }
    if (v.books !== undefined) {
      const kept = await read(KEYS.contentBooks);
      if (Number(v.books) > (Number(kept?.version) || 0)) want.push({ type: 'books', file: 'books.json', version: Number(v.books) });
      else skipped.push('books');
    }
    for (const type of ['premium', 'removed']) {
      if (v[type] === undefined) continue;
      const mod = type === 'premium' ? 'Premium' : 'Removed';
      if (Number(v[type]) > (Number(prop(mod, 'version')) || 0)) want.push({ type, file: type + '.json', version: Number(v[type]) });
      else skipped.push(type);
    }
    return { want, skipped };
  }

  // The chapter ids the library knows for a book, when it knows any.
  function chapterIds(bookId) {
    const ids = arr(call('Library', 'book', bookId)?.chapters).map((c) => c?.id).filter((id) => typeof id === 'string');
    return ids.length ? ids : null;
  }

  /** Every reference of the downloaded files, checked together. */
  function validateAll(got, engineBook) {
    const problems = [];
    const pack = prop('Content', 'pack');
    const banks = got.filter((g) => g.type === 'bank').map((g) => g.obj);
    const books = got.find((g) => g.type === 'books')?.obj;
    const defined = new Set(arr(books?.defs).map((d) => d?.id));
    for (const g of got) {
      const o = g.obj;
      if (g.type === 'bank') {
        const others = banks.filter((b) => b !== o);
        const clash = (b, extra) => call('Bank', 'clash', b, extra);
        if (g.id === engineBook) {
          problems.push(...checkBank(o, { topics: pack?.topics, chapters: arr(pack?.chapters).map((c) => c.id) }, g.id, others, clash));
        } else if (!call('Library', 'book', g.id) && !defined.has(g.id)) {
          problems.push('ملف أسئلة لكتاب غير موجود: ' + g.id);
        } else {
          problems.push(...checkBank(o, { topics: o?.topics, chapters: chapterIds(g.id) }, g.id, others, clash));
        }
      } else if (g.type === 'catalog') {
        problems.push(...checkCatalog(o, pack, engineBook, (c, r, p) => call('Catalog', 'validate', c, r, p)));
      } else if (g.type === 'books') {
        problems.push(...checkBooks(o, (e) => call('Offline', 'valid', e), (d) => call('Library', 'validDef', d)));
      } else if (g.type === 'premium') {
        if (!call('Premium', 'valid', o)) problems.push('قائمة المزايا المميزة غير صالحة');
      } else if (g.type === 'removed') {
        if (!call('Removed', 'valid', o)) problems.push('قائمة المحذوفات غير صالحة');
      } else if (g.type === 'booklet') {
        if (!isObj(o) || o.book !== engineBook) problems.push('booklet/' + g.id + ': كتيّب لكتاب آخر');
      }
    }
    return problems;
  }

  // ----- apply ------------------------------------------------------------------------------

  // Whether a staged item is still newer than what is in force (a stage being finished after a
  // kill skips what was already switched).
  async function newer(g) {
    switch (g.type) {
      case 'bank': return g.version > bankVersion(call('Bank', 'metaOf', g.id));
      case 'catalog': return g.version > (Number(prop('Catalog', 'version')) || 0);
      case 'booklet': return g.version > (Number(call('Booklets', 'get', g.id)?.version) || 0);
      case 'books': return g.version > (Number((await read(KEYS.contentBooks))?.version) || 0);
      case 'premium': return g.version > (Number(prop('Premium', 'version')) || 0);
      case 'removed': return g.version > (Number(prop('Removed', 'version')) || 0);
      default: return false;
    }
  }

  const ORDER = ['bank', 'catalog', 'booklet', 'books', 'premium', 'removed'];

  /** Switches each staged item to its owner, in the fixed order; `applied` collects the lines. */
  async function switchAll(stage, applied) {
    const items = [...stage.items].sort((a, b) => ORDER.indexOf(a.type) - ORDER.indexOf(b.type));
    let banks = false;
    for (const g of items) {
      if (!(await newer(g))) continue;
      const o = g.obj;
      if (g.type === 'bank') {
        await call('Bank', 'applyBank', o);
        banks = true;
        applied.push(g.id === stage.engineBook ? 'bank v' + g.version : 'bank ' + g.id + ' v' + g.version);
        continue;
      }
      if (banks) { call('Library', 'setBanks', call('Bank', 'books')); banks = false; }
      if (g.type === 'catalog') {
        await call('Catalog', 'applyCatalog', o);
        applied.push('catalog v' + g.version);
      } else if (g.type === 'booklet') {
        await call('Booklets', 'applyRelease', o);
        applied.push('booklet ' + g.id + ' v' + g.version);
      } else if (g.type === 'books') {
        await kv.set(KEYS.contentBooks, o);
        call('Offline', 'update', call('Offline', 'entries', o));
        call('Library', 'addRemote', arr(o.defs));
        if (Array.isArray(o.soon)) call('Library', 'applySoon', o.soon, o.version);
        applied.push('books v' + g.version);
      } else if (g.type === 'premium') {
        call('Premium', 'apply', o);
        applied.push('premium v' + g.version);
      } else if (g.type === 'removed') {
        call('Removed', 'apply', o);
        applied.push('removed v' + g.version);
      }
    }
    if (banks) call('Library', 'setBanks', call('Bank', 'books'));
  }

  /** Applies a verified release through its stage; the stage goes once every item is switched. */
  async function applyStaged(stage, applied) {
    try {
      await switchAll(stage, applied);
    } catch (e) {
      // A fault of the content itself would fail the same way at every start: the stage goes.
      await kv.del(KEYS.syncStaged).catch(() => {});
      throw e;
    }
    await kv.del(KEYS.syncStaged);
  }

  /** Finishes a stage left by a run that did not end (the app closed or killed half-way). */
  async function resume() {
    const stage = await read(KEYS.syncStaged);
    if (!isObj(stage) || !Array.isArray(stage.items)) return null;
    const applied = [];
    try {
      await applyStaged(stage, applied);
      log('sync: finished the staged release ' + stage.release + (applied.length ? ': ' + applied.join(', ') : ''));
    } catch (e) {
      log('sync: staged release ' + stage.release + ' failed — ' + (e?.message || e));
    }
    return applied;
  }

  // ----- the run ----------------------------------------------------------------------------

  async function trust(keys, revoked) {
    const candidates = [];
    for (const k of arr(keys)) if (isObj(k) && k.kty === 'EC') candidates.push({ key: k, fp: await fingerprint(k) });
    return { candidates, live: candidates.filter((c) => !revoked.includes(c.fp)) };
  }

  async function runAt(baseIn, options, result) {
    const depth = options.depth || 0;
    let base = baseIn;
    if (!depth) {
      const kept = await read(KEYS.syncBase);
      if (typeof kept === 'string' && kept) base = kept;
    }
    if (!base) throw syncError(MSG.noBase);
    base = slash(base);
    result.base = base;

    // 2. The envelope.
    const url = base + 'latest/release.json';
    const text = await fetchText(url, maxEnvelope);
    let env;
    try { env = JSON.parse(text); } catch { env = null; }
    if (!isObj(env) || typeof env.manifest !== 'string') throw syncError(MSG.badRelease);

    // 3. Trust: the signature over the manifest's text exactly as it travelled.
    const revoked = arr(await read(KEYS.syncRevoked)).filter((x) => typeof x === 'string');
    const keys = options.pubkey === undefined ? keysOf() : (Array.isArray(options.pubkey) ? options.pubkey : [options.pubkey]);
    const { candidates, live } = await trust(keys, revoked);
    let signer = null;
    if (candidates.length) {
      if (typeof env.sig !== 'string' || !env.sig) throw syncError(MSG.unsigned);
      for (const c of live) if (await verify(c.key, env.manifest, env.sig)) { signer = c; break; }
      if (!signer) throw syncError(MSG.badSig);
      result.signer = signer.fp;
    }

    // 4. The manifest.
    let m;
    try { m = JSON.parse(env.manifest); } catch { m = null; }
    if (!isObj(m) || m.kind !== 'content-release' || m.schema !== 2) throw syncError(MSG.badRelease);

    // 5. Revocation: only keys before the signer, so a leaked release key cannot revoke its backup.
    if (signer && Array.isArray(m.revoke) && m.revoke.length) {
      const before = candidates.slice(0, candidates.indexOf(signer)).map((c) => c.fp);
      const fresh = m.revoke.filter((fp) => before.includes(fp) && !revoked.includes(fp));
      if (fresh.length) {
        await kv.set(KEYS.syncRevoked, [...revoked, ...fresh]);
        result.revoked = fresh;
        log('sync: keys revoked ' + fresh.join(', ') + ' by ' + signer.fp);
      }
    }

    // 6. A move of the channel.
    if (typeof m.moved_to === 'string' && m.moved_to && slash(m.moved_to) !== base) {
      const to = slash(m.moved_to);
      if (!/^https:\/\/[^\s]+$/.test(to)) throw syncError(MSG.unsafeMove);
      if (depth >= MAX_MOVES) throw syncError(MSG.longChain);
      await kv.set(KEYS.syncBase, to);
      result.moved = to;
      return runAt(to, { ...options, depth: depth + 1 }, result);
    }

    // 7. What to fetch.
    const engineBook = engineBookOf(options);
    const { want, skipped } = await choose(m.versions, engineBook);
    result.banks = Object.keys(isObj(m.versions?.banks) ? m.versions.banks : {});
    result.skipped = skipped;

    // 8. Download and verify everything before touching anything.
    const files = isObj(m.files) ? m.files : {};
    const got = [];
    for (const w of want) {
      const entry = files[w.file];
      if (!isObj(entry) || typeof entry.path !== 'string' || typeof entry.sha256 !== 'string') throw syncError(MSG.notListed(w.file));
      const body = await fetchText(new URL(entry.path, base).href, maxFile);
      if ((await sha256Hex(body)) !== entry.sha256.toLowerCase()) throw syncError(MSG.badHash(w.file));
      let obj;
      try { obj = JSON.parse(body); } catch { throw syncError(MSG.badRelease); }
      got.push({ ...w, obj });
    }

    // 9. Every reference.
    const problems = validateAll(got, engineBook);
    if (problems.length) {
      result.problems = problems;
      throw syncError(MSG.badRefs);
    }

    // 10. Stage, then switch.
    if (got.length) {
      const stage = { release: m.id, at: result.at, engineBook, items: got };
      await kv.set(KEYS.syncStaged, stage);
      await applyStaged(stage, result.applied);
    }
    result.ok = true;
    result.release = m.id;
    return result;
  }

  /** One run; never throws: the result carries the error. */
  async function run(base, options = {}) {
    const result = { ok: false, applied: [], skipped: [], at: now(), base: base || null, banks: [], signer: null };
    try {
      if (!options.depth) {
        const finished = await resume();
        if (finished?.length) result.applied.push(...finished);
      }
      await runAt(base, options, result);
    } catch (e) {
      result.ok = false;
      result.error = e?.message || String(e);
    }
    try { await kv.set(KEYS.syncLast, result); } catch {}
    return result;
  }

  // ----- the scheduler ------------------------------------------------------------------------

  function line(r) {
    if (!r?.ok) return 'sync: failed — ' + (r?.error || 'unknown');
    return 'sync: ' + (r.applied.length ? 'ok ' + r.applied.join(', ') : 'up to date');
  }

  /** Starts a run unless one is under way (then one more follows it). */
  function syncContent() {
    if (!baseOf() || !online()) return undefined;
    if (running) { again = true; return running; }
    running = (async () => {
      let r;
      try {
        r = await run(baseOf());
      } catch (e) {
        r = { ok: false, applied: [], error: e?.message || String(e) };
      }
      last = r;
      log(line(r));
      if (r.applied?.length) {
        try { maybe('UI2', 'refresh'); } catch (e) { log('sync: refresh failed — ' + (e?.message || e)); }
      }
      return r;
    })().finally(() => {
      running = null;
      if (again) { again = false; syncContent(); }
    });
    return running;
  }

  /** After a change of grade: a run only when it can bring something this grade lacks. */
  async function gradeSync(grade) {
    if (running) await running.catch(() => {});
    const books = arr(call('Library', 'gradeBooks', grade)).map((b) => b.id);
    const useful = !last || !last.ok || !Array.isArray(last.banks)
      || books.some((id) => last.banks.includes(id) && !call('Bank', 'has', id));
    return useful ? syncContent() : undefined;
  }

  return {
    run, resume, syncContent, gradeSync, line,
    checkBank: (bank, structure, book, others) => checkBank(bank, structure, book, others, (b, x) => call('Bank', 'clash', b, x)),
    checkCatalog: (catalog, pack, ownBook) => checkCatalog(catalog, pack, ownBook, (c, r, p) => call('Catalog', 'validate', c, r, p)),
    checkBooks: (list) => checkBooks(list, (e) => call('Offline', 'valid', e), (d) => call('Library', 'validDef', d)),
    last: () => last,
    get busy() { return !!running; },
  };
}

export const Sync = define('Sync', () => makeSync());
