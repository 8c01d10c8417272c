// KV: the page's only persistent store for the student's data. It takes the best storage the web
// view offers (IndexedDB, else localStorage, else memory), chosen once per page load, and never lets
// a storage failure reach ordinary callers: a failed write keeps the value in memory, where reads
// find it until a later write of the key succeeds, and shows one notice. Deferred writes (`later`)
// let first start-up copy built-in data without making the first screen wait, and let a screen
// save on every change without a store write each time.
//
// A deferred write must survive a reload or a killed window before it reaches the store: the
// store's writes are asynchronous and die with the page. So each one is also put at once in a
// journal in localStorage, whose writes are synchronous, and the journal is replayed into the
// store at the next start. An entry goes only once the store holds its value (or a newer one), so
// a replay cut short is simply replayed again.
import { define } from './registry.js';
import { diag, toast } from './core.js';
import { LS } from './keys.js';

const DB_NAME = 'velmora';
const DB_VERSION = 1;
const STORE = 'kv';
const FLUSH_AFTER_MS = 8000;
const REPLAY_AFTER_MS = 1000; // after the first screen, which reads the replayed values from memory
const FAILURE_NOTICE = 'تعذّر حفظ ملاحظاتك على هذا الجهاز';

/** @typedef {'idb'|'ls'|'mem'} KvMode */

export const KV = define('KV', () => {
  /** @type {KvMode} */
  let mode = 'mem';
  let db = null;
  const mem = new Map();      // memory backend, and the copy of any value whose write failed
  // Keys whose last write or delete failed: until a later write of the key succeeds, reads answer
  // from `mem` (absent after a failed delete), so the student sees what they just did rather than
  // an older stored value.
  const unsaved = new Set();
  const pending = new Map();  // key → value to write at the next flush
  const writing = new Map();  // key → value whose write is under way
  const inFlight = new Map(); // key → promise of that write
  let timer = 0;
  let warned = false;
  // Keys with a journal entry → the value it holds (undefined: a deferred delete).
  const journaled = new Map();
  let journalWarned = false;

  function openIdb() {
    return new Promise((ok, no) => {
      const idb = globalThis.indexedDB;
      if (!idb) return no(new Error('no indexedDB'));
      let req;
      try { req = idb.open(DB_NAME, DB_VERSION); } catch (e) { return no(e); }
      req.onupgradeneeded = () => {
        const d = req.result;
        if (!d.objectStoreNames.contains(STORE)) d.createObjectStore(STORE);
      };
      req.onsuccess = () => ok(req.result);
      req.onerror = () => no(req.error || new Error('open failed'));
      req.onblocked = () => no(new Error('open blocked'));
    });
  }

  function probeLocalStorage() {
    try {
      localStorage.setItem(LS.probe, '1');
      localStorage.removeItem(LS.probe);
      return true;
    } catch { return false; }
  }

  const ready = openIdb().then(
    (d) => { db = d; mode = 'idb'; },
    (e) => {
      mode = probeLocalStorage() ? 'ls' : 'mem';
      diag('kv: ' + mode + ' (indexedDB: ' + (e?.message || e) + ')');
    },
  );

  function warnOnce(why) {
    diag('kv: ' + why);
    if (warned) return;
    warned = true;
    toast(FAILURE_NOTICE);
  }

  // One IndexedDB request in its own transaction; resolves with the request's result when the
  // transaction completes, rejects on a request error or an abort (a full disk, for one).
  let leaving = false; // between pagehide and pageshow
  function tx(kind, run) {
    return new Promise((ok, no) => {
      const t = db.transaction(STORE, kind);
      let req;
      try { req = run(t.objectStore(STORE)); } catch (e) {
        t.abort(); // nothing of a refused batch is kept
        no(e);
        return;
      }
      // While the page goes away its connection is dropped with it, and a write not yet committed
      // is lost: every request is placed by now, so it commits at once. This narrows the loss in a
      // browser tab but cannot close it (the browser may still tear the page down first); the
      // desktop host waits for the page's saves before its window goes.
      if (kind === 'readwrite' && leaving) t.commit?.();
      t.oncomplete = () => ok(req.result);
      // A request that has not finished throws when asked for its error: ask only the one that failed.
      t.onerror = (ev) => no(t.error || ev.target?.error || new DOMException('transaction failed', 'UnknownError'));
      t.onabort = () => no(t.error || new DOMException('transaction aborted', 'AbortError'));
    });
  }

  // The backend holds the key's latest state again (outside memory mode): no memory copy answers
  // for it any more.
  function stored(k) {
    unsaved.delete(k);
    mem.delete(k);
  }

  // ---- the journal of deferred writes ----

  /** Records `v` (undefined: a delete) as the latest unsaved state of `k`. Never throws. */
  function journal(k, v) {
    try {
      localStorage.setItem(LS.journal + k, JSON.stringify(v === undefined ? {} : { v }));
      journaled.set(k, v);
    } catch (e) {
      // An older entry left behind would be replayed over this newer value.
      unjournal(k);
      if (!journalWarned) {
        journalWarned = true;
        diag('kv: journal ' + k + ' failed (' + (e?.name || 'Error') + ')');
      }
    }
  }

  /** Drops the journal entry of `k`. An entry that cannot be removed is harmless to replay. */
  function unjournal(k) {
    journaled.delete(k);
    try { localStorage.removeItem(LS.journal + k); } catch { /* no localStorage, or kept */ }
  }

  /** The store now holds `v` for `k`: its journal entry goes, unless it already holds a newer value. */
  function settle(k, v) {
    if (journaled.has(k) && journaled.get(k) === v) unjournal(k);
  }

  // What a killed or reloaded page left in the journal is this page's pending state from the start,
  // so reads answer it before the store has it again.
  function replay() {
    const names = [];
    try {
      for (let i = 0; i < localStorage.length; i++) {
        const name = localStorage.key(i);
        if (name && name.startsWith(LS.journal)) names.push(name);
      }
    } catch { return; }
    for (const name of names) {
      const k = name.slice(LS.journal.length);
      let entry = null;
      try { entry = JSON.parse(localStorage.getItem(name)); } catch { /* unreadable: dropped below */ }
      if (!entry || typeof entry !== 'object' || Array.isArray(entry)) {
        try { localStorage.removeItem(name); } catch { /* ignore */ }
        continue;
      }
      const v = 'v' in entry ? entry.v : undefined;
      pending.set(k, v);
      journaled.set(k, v);
    }
    if (pending.size) {
      diag('kv: replaying ' + pending.size + ' unsaved writes');
      timer = setTimeout(flush, REPLAY_AFTER_MS);
    }
  }
  replay();

  /** Writes `v` under `k` (undefined: removes it); true when the backend took it. Never rejects. */
  async function write(k, v) {
    await ready;
    if (v === undefined) return remove(k);
    try {
      if (mode === 'idb') await tx('readwrite', (s) => s.put(v, k));
      else if (mode === 'ls') localStorage.setItem(LS.kvPrefix + k, JSON.stringify(v));
      else { mem.set(k, v); return true; }
      stored(k);
      return true;
    } catch (e) {
      mem.set(k, v);
      unsaved.add(k);
      warnOnce('write ' + k + ' failed (' + (e?.name || 'Error') + ': ' + (e?.message || e) + ')');
      return false;
    }
  }

  async function remove(k) {
    try {
      if (mode === 'idb') await tx('readwrite', (s) => s.delete(k));
      else if (mode === 'ls') localStorage.removeItem(LS.kvPrefix + k);
      stored(k);
      return true;
    } catch (e) {
      mem.delete(k);
      unsaved.add(k); // reads answer "absent" though the backend still holds the old value
      warnOnce('delete ' + k + ' failed (' + (e?.name || 'Error') + ')');
      return false;
    }
  }

  /** `write` for a key that may have a journal entry: the entry follows the newest value. */
  async function writeNow(k, v) {
    pending.delete(k);
    if (journaled.has(k)) journal(k, v);
    if (await write(k, v)) settle(k, v);
  }

  async function read(k) {
    if (mode === 'idb') return tx('readonly', (s) => s.get(k));
    if (mode === 'ls') {
      const text = localStorage.getItem(LS.kvPrefix + k);
      return text === null ? undefined : JSON.parse(text);
    }
    return mem.get(k);
  }

  /**
   * The value under `k`: a deferred one first, then the memory copy of a failed write, else the
   * backend's; undefined when absent.
   */
  async function get(k) {
    if (pending.has(k)) return pending.get(k);
    await ready;
    if (pending.has(k)) return pending.get(k);
    if (unsaved.has(k)) return mem.get(k);
    try { return await read(k); } catch { return mem.get(k); }
  }

  /** Writes `v` under `k` now, dropping a deferred write of the same key. Never rejects. */
  function set(k, v) {
    return writeNow(k, v);
  }

  /**
   * Like `set`, for binary values the student keeps (book pieces, own PDFs): only in IndexedDB mode,
   * and failures reach the caller ("NotSupportedError" outside IndexedDB).
   */
  async function put(k, v) {
    pending.delete(k);
    await ready;
    if (mode !== 'idb') throw new DOMException('no idb', 'NotSupportedError');
    await tx('readwrite', (s) => s.put(v, k));
    stored(k);
    settle(k, journaled.get(k));
  }

  /**
   * `put` for several values in one transaction (`entries`: [key, value] pairs, written in order;
   * a value undefined removes its key): a whole book's pieces are written far faster in a few
   * transactions than one each, and a record written with the values it describes never claims
   * more than the store holds. All or none: a failure rejects and keeps none of them.
   */
  async function putAll(entries) {
    for (const [k] of entries) pending.delete(k);
    await ready;
    if (mode !== 'idb') throw new DOMException('no idb', 'NotSupportedError');
    if (!entries.length) return;
    await tx('readwrite', (s) => {
      let last;
      for (const [k, v] of entries) last = v === undefined ? s.delete(k) : s.put(v, k);
      return last;
    });
    for (const [k] of entries) { stored(k); settle(k, journaled.get(k)); }
  }

  /** Removes `k`, dropping a deferred write of it. Never rejects. */
  async function del(k) {
    await writeNow(k, undefined);
  }

  /** Removes every key of this page on this device; the direct "vl-" settings stay. */
  async function clear() {
    pending.clear();
    journaled.clear();
    await ready;
    try {
      const names = [];
      for (let i = 0; i < localStorage.length; i++) {
        const name = localStorage.key(i);
        if (name && (name.startsWith(LS.journal) || (mode === 'ls' && name.startsWith(LS.kvPrefix)))) names.push(name);
      }
      for (const name of names) localStorage.removeItem(name);
    } catch { /* no localStorage: nothing of ours is in it */ }
    try {
      if (mode === 'idb') await tx('readwrite', (s) => s.clear());
    } catch (e) {
      warnOnce('clear failed (' + (e?.name || 'Error') + ')');
    }
    mem.clear();
    unsaved.clear();
  }

  /**
   * Deferred write: `get` answers `v` at once, the store gets it at the next flush (idle time, the
   * page hiding, or 8 s at the latest), and a reload or a kill before then loses nothing: the next
   * start writes it. `v` undefined defers removing `k`. `v` must be plain JSON data, and the caller
   * must not change it afterwards.
   */
  function later(k, v) {
    journal(k, v);
    defer(k, v);
  }

  /**
   * `later` for a value the page can make again, such as built-in data copied into the store at
   * the first start: not journaled, since a start cut short before the flush finds nothing kept
   * and copies it again, and journaling would cost that first start a synchronous copy of the
   * whole value (over a megabyte of question banks and course content). A journal entry an
   * earlier `later` left for the key goes: the copy is the key's newest state.
   */
  function copyLater(k, v) {
    if (journaled.has(k)) unjournal(k);
    defer(k, v);
  }

  function defer(k, v) {
    pending.set(k, v);
    if (!timer) timer = setTimeout(flush, FLUSH_AFTER_MS);
  }

  /** Writes every deferred value now; resolves when they (and writes already under way) are done. */
  function flush() {
    clearTimeout(timer);
    timer = 0;
    const waits = [];
    for (const [k, v] of pending) {
      // Already being written: wait for that write rather than start a second one.
      if (writing.has(k) && writing.get(k) === v) { waits.push(inFlight.get(k)); continue; }
      writing.set(k, v);
      const p = write(k, v).then((ok) => {
        // A newer `later` made during the write stays pending for the next flush.
        if (writing.get(k) === v) { writing.delete(k); inFlight.delete(k); }
        if (pending.get(k) === v) pending.delete(k);
        if (ok) settle(k, v);
      });
      inFlight.set(k, p);
      waits.push(p);
    }
    return Promise.all(waits).then(() => undefined);
  }

  if (typeof document !== 'undefined') {
    const flushIfPending = () => { if (pending.size) flush(); };
    document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'hidden') flushIfPending(); });
    window.addEventListener('pagehide', () => { leaving = true; flushIfPending(); });
    window.addEventListener('pageshow', () => { leaving = false; });
  }

  return {
    ready,
    /** @returns {KvMode} */
    mode: () => mode,
    get, set, put, putAll, del, clear, later, copyLater, flush,
  };
});
