// Offline: the only way the reader gets the bytes of a textbook published in pieces. The PDF engine
// asks for byte ranges; each range is assembled from pieces that come from memory, else the
// device, else the older 1 MiB layout, else the network, where every piece is checked against its
// hash and then kept. Reading a book online therefore saves it page by page; downloading fetches
// the rest six at a time, and a cut download continues from the pieces already kept.
import { KV } from '../core/kv.js';
import { bus, diag } from '../core/core.js';
import { define } from '../core/registry.js';
import { KEYS } from '../core/keys.js';
import {
  LEGACY, valid, same, entries, olderV, hasOlder, pieceLen, pieceUrl,
} from './manifest.js';
import { fetchPieceKept, checkKept, offlineError } from './piece-net.js';
import { warm } from './piece-worker.js';
import { RANGE_CHUNK } from '../core/facts.js';

const MEM_MAX = 6;
const PARALLEL = 3; // workers for the older 1 MiB layout
const PARALLEL_FINE = 8; // fetches at once for 256 KiB pieces: two beyond the six connections a
// browser opens to one server, so that a piece being checked leaves no connection idle
const BATCH_MAX = 6; // pieces written in one transaction by a download, with their record
const GATHER_MS = 100; // the longest a downloaded piece waits for others to share its write
const RETRY_FIRST = 4000;
const RETRY_MAX = 60000;
const FINAL_KINDS = new Set(['missing', 'hash', 'size']); // a damaged piece is not asked again

const pieceKey = KEYS.piece;
const metaKey = KEYS.bookPieces;
const versKey = KEYS.bookVersions;
const countSet = (got) => (got || []).reduce((a, x) => a + (x ? 1 : 0), 0);

/** Runs `job` over `items`, `width` at a time, in order; stops taking items once `stopped()`. */
async function pool(items, width, job, stopped) {
  let next = 0;
  const lane = async () => { while (!stopped() && next < items.length) await job(items[next++]); };
  await Promise.all(Array.from({ length: Math.max(0, width) }, lane));
}

export const Offline = define('Offline', () => {
  let base = '';
  let list = {}; // id → current manifest entry (with id)
  const mem = new Map(); // storage key → bytes; least recently used first
  const recs = new Map(); // id → device record or null
  const jobs = new Map(); // id → running download
  const reading = new Map(); // "id|v" → the batched writes of pieces read online (keep)
  const versions = new Map(); // id → the version list as last read or written
  const oldMay = new Map(); // id → promise: older-layout pieces may be on the device
  // The last older-layout piece read, as the store's handle: its next three 256 KiB pieces lie
  // inside it too, and a slice of a handle reads only the bytes it covers.
  let oldBuf = null; // { key, blob }
  let queue = Promise.resolve(); // record updates, one at a time
  const keeping = new Set(); // promises of pieces being written

  const enqueue = (job) => {
    const p = queue.then(job);
    queue = p.catch(() => {});
    return p;
  };

  // News goes out on the page's bus: `bookkept` (id) when a book's pieces on the device change,
  // `download` (id, progress) while a download runs. `onChange` and `listen` are their listeners.
  function notify(id) {
    bus.emit('bookkept', id);
  }

  function remember(key, bytes) {
    mem.delete(key);
    mem.set(key, bytes);
    while (mem.size > MEM_MAX) mem.delete(mem.keys().next().value);
  }

  // ---- device records ----

  async function rec(id) {
    if (recs.has(id)) return recs.get(id);
    let r = null;
    try { r = await KV.get(metaKey(id)); } catch { r = null; }
    r = r && typeof r === 'object' && valid(r.info) ? { ...r, got: Array.isArray(r.got) ? r.got : [] } : null;
    if (!recs.has(id)) recs.set(id, r);
    return recs.get(id);
  }

  async function saveRec(id, r) {
    recs.set(id, r);
    await KV.set(metaKey(id), r); // never rejects; the pieces themselves are the truth
  }

  /** The version list of a book: read once, then kept in step with every write of it. */
  async function readVers(id) {
    if (versions.has(id)) return versions.get(id);
    const vers = await KV.get(versKey(id)).catch(() => null);
    if (!versions.has(id)) versions.set(id, Array.isArray(vers) ? vers : []);
    return versions.get(id);
  }

  const listedIn = (vers, v) => vers.some((x) => x?.v === v);

  /**
   * The record `r` with pieces `idx` of `info` marked, or null when it needs no write. When `r`
   * describes another version: if that one is kept whole, null (an update must not touch the
   * readable version; the download's end writes the new record); otherwise a new record, which
   * carries the old one along when it held the same file in larger pieces.
   */
  function marked(r, info, idx) {
    if (!r || r.info.v !== info.v) {
      if (r?.done) return null;
      const fresh = { info, got: [], done: false, at: Date.now() };
      if (r && same(r.info, info) && r.info.chunk > info.chunk) {
        fresh.old = { v: r.info.v, chunk: r.info.chunk, got: r.got.slice() };
      }
      r = fresh;
    } else if (idx.every((x) => r.got[x])) return null;
    const next = { ...r, got: r.got.slice() };
    for (const x of idx) next.got[x] = 1;
    next.done = countSet(next.got) === info.n;
    if (next.done) { next.at = Date.now(); delete next.old; }
    return next;
  }

  /** A piece the record claims but the device lacks: put the record right. */
  function repair(info, i) {
    return enqueue(async () => {
      const r = await rec(info.id);
      if (!r || r.info.v !== info.v || !r.got[i]) return;
      if (await fromDevice(info, i)) return; // a download beside the reader wrote it meanwhile
      const next = { ...r, got: r.got.slice(), done: false };
      next.got[i] = 0;
      await saveRec(info.id, next);
      diag(`Offline: ${info.id} piece ${i} of ${info.v} was missing on the device; record repaired`);
      notify(info.id);
    });
  }

  // ---- pieces ----

  /**
   * The bytes of piece `i` read back from the device, or null when absent, unreadable or damaged.
   * A kept piece is checked again on the way out (a disk can fail), in the piece worker: the page's
   * thread only holds the store's handle and receives the bytes.
   */
  async function fromDevice(info, i) {
    let blob = null;
    try { blob = await KV.get(pieceKey(info.id, info.v, i)); } catch { /* unreadable counts as absent */ }
    return blob && typeof blob.arrayBuffer === 'function' ? checked(info, i, blob, true) : null;
  }

  /** Piece `i` kept as `blob` checked: its bytes (`wantBytes`) or true; null when damaged. */
  async function checked(info, i, blob, wantBytes) {
    const ok = await checkKept(blob, pieceLen(info, i), info.h[i], wantBytes);
    if (!ok) diag(`Offline: ${info.id} piece ${i} on the device is damaged; ignored`);
    return ok;
  }

  function mayHaveOld(info) {
    if (!oldMay.has(info.id)) {
      const ov = olderV(info);
      oldMay.set(info.id, (async () => {
        if (listedIn(await readVers(info.id), ov)) return true;
        const r = await rec(info.id);
        return !!r && (r.info.v === ov || r.old?.v === ov);
      })());
    }
    return oldMay.get(info.id);
  }

  /**
   * Piece `i` cut out of the older 1 MiB layout of the same file, checked against its own hash:
   * `{ bytes, blob }` (`bytes` only when `wantBytes`; `blob` the cut, ready to be kept), or null.
   */
  async function fromOld(info, i, wantBytes) {
    if (!hasOlder(info) || !(await mayHaveOld(info))) return null;
    const ov = olderV(info);
    const j = Math.floor((i * info.chunk) / LEGACY);
    const key = pieceKey(info.id, ov, j);
    let whole = oldBuf?.key === key ? oldBuf.blob : null;
    if (!whole) {
      try { whole = await KV.get(key); } catch { return null; }
      if (!whole || typeof whole.slice !== 'function') return null;
      oldBuf = { key, blob: whole };
    }
    const off = i * info.chunk - j * LEGACY;
    const len = pieceLen(info, i);
    if (off + len > whole.size) return null;
    const blob = whole.slice(off, off + len);
    const ok = await checkKept(blob, len, info.h[i], wantBytes);
    return ok ? { bytes: wantBytes ? ok : null, blob } : null;
  }

  /**
   * Keeps a piece read online on the device, written with its mark in the record (and the version
   * list the first time) in one transaction, as a download's are; pieces read together go together.
   * A failure only means the page is not kept.
   */
  async function keep(info, i, blob) {
    const k = `${info.id}|${info.v}`;
    if (!reading.has(k)) reading.set(k, batchKeeper(info));
    try {
      await reading.get(k)(i, blob);
    } catch { /* the page is shown, simply not kept */ }
  }

  /**
   * Writes a group of pieces in one transaction, with the record that marks them and,
   * the first time, the version list: a record never claims a piece its transaction did not keep,
   * and a download killed midway leaves whole groups behind, each with its marks. Runs in the
   * record queue. `group`: { i, blob } (blob null: a piece found on the device, only marked).
   */
  async function writeGroup(info, group) {
    const { id, v } = info;
    const entries = group.filter((x) => x.blob).map((x) => [pieceKey(id, v, x.i), x.blob]);
    const vers = await readVers(id);
    const listed = listedIn(vers, v);
    const nextVers = listed ? null : [...vers, { v, n: info.n }];
    if (nextVers) entries.push([versKey(id), nextVers]);
    const r = await rec(id);
    const next = marked(r, info, group.map((x) => x.i));
    if (next) entries.push([metaKey(id), next]);
    await KV.putAll(entries);
    if (nextVers) versions.set(id, nextVers);
    if (next) {
      recs.set(id, next);
      if (next.done && !r?.done) notify(id);
    }
  }

  /**
   * The way to the disk of a download's pieces, or of those read online: pieces that arrive while
   * a write is under way wait and go together in the next one (the disk, not the network, is what
   * holds a download back). `more()` tells whether further pieces are on their way: while it does,
   * a group not yet full waits up to GATHER_MS for them, since most of a small write's cost is its
   * commit, not its bytes, and a small book's pieces arrive within a few milliseconds of each other.
   * Returns (i, blob) → promise, settled once the piece and its mark are kept; its `poke()` says
   * that `more()` may have changed.
   */
  function batchKeeper(info, more = () => false) {
    const waiting = []; // { i, blob, ok, no }
    let busy = false;
    let nudge = null; // ends a gathering wait early
    const poke = () => { const f = nudge; nudge = null; f?.(); };
    const gather = async () => {
      const until = Date.now() + GATHER_MS;
      for (let left = GATHER_MS; waiting.length < BATCH_MAX && more() && left > 0; left = until - Date.now()) {
        await new Promise((ok) => {
          const t = setTimeout(() => { nudge = null; ok(); }, left);
          nudge = () => { clearTimeout(t); ok(); };
        });
      }
    };
    const drain = async () => {
      busy = true;
      while (waiting.length) {
        await gather();
        const group = waiting.splice(0, BATCH_MAX);
        try {
          await enqueue(() => writeGroup(info, group));
        } catch (e) {
          const err = offlineError('storage', e?.name || 'no room');
          for (const x of group) x.no(err);
          continue;
        }
        for (const x of group) x.ok();
      }
      busy = false;
    };
    const keeper = (i, blob) => new Promise((ok, no) => {
      waiting.push({ i, blob, ok, no });
      if (busy) poke();
      else drain();
    });
    keeper.poke = poke;
    return keeper;
  }

  /**
   * Piece `i` of `info` for the reader. `noMem`: stays out of the memory cache; `signal`: the
   * caller's abort. The bytes go to the engine at once and the piece is kept behind them.
   */
  async function piece(info, i, { noMem = false, signal } = {}) {
    const key = pieceKey(info.id, info.v, i);
    if (mem.has(key)) {
      const bytes = mem.get(key);
      remember(key, bytes);
      return bytes;
    }
    let bytes = await fromDevice(info, i);
    if (!bytes) {
      const r = await rec(info.id);
      if (r && r.info.v === info.v && r.got[i]) await repair(info, i);
      bytes = (await fromElsewhere(info, i, { signal })).bytes;
    }
    if (!noMem) remember(key, bytes);
    return bytes;
  }

  /**
   * Piece `i` when the device does not hold it: cut from the older layout, else fetched; then kept.
   * Resolves with `bytes` and `stored`, the keeping under way, so that a download can fetch the
   * next piece while this one goes to the disk. With `keeper` (a download) the piece goes to the
   * download's batches and its bytes are not needed here (`bytes` may be null); without it (the
   * reader) a piece taken from the older layout is used where it lies, not written again.
   */
  async function fromElsewhere(info, i, { signal, keeper } = {}) {
    const held = (p) => {
      keeping.add(p);
      p.catch(() => {}).finally(() => keeping.delete(p));
      return p;
    };
    const old = await fromOld(info, i, !keeper);
    if (old) return { bytes: old.bytes, stored: keeper ? held(keeper(i, old.blob)) : Promise.resolve() };
    if (!base) throw offlineError('nobase', 'no books address in this build');
    const got = await fetchPieceKept(pieceUrl(base, info.id, info.v, i), pieceLen(info, i), info.h[i], { signal, keepOnly: !!keeper });
    const blob = got.blob || new Blob([got.bytes]);
    return { bytes: got.bytes, stored: held(keeper ? keeper(i, blob) : keep(info, i, blob)) };
  }

  async function rangeOf(info, begin, end, signal) {
    begin = Math.max(0, Math.floor(begin));
    end = Math.min(info.size, Math.floor(end));
    const out = new Uint8Array(Math.max(0, end - begin));
    if (end <= begin) return out;
    const first = Math.floor(begin / info.chunk), last = Math.floor((end - 1) / info.chunk);
    const idx = [];
    for (let i = first; i <= last; i++) idx.push(i);
    const parts = await Promise.all(idx.map((i) => piece(info, i, { signal })));
    parts.forEach((bytes, k) => {
      const at = idx[k] * info.chunk;
      const from = Math.max(begin, at), to = Math.min(end, at + bytes.byteLength);
      out.set(bytes.subarray(from - at, to - at), from - begin);
    });
    return out;
  }

  // ---- what the device holds ----

  async function status(id) {
    // Pieces on their way to the disk and their marks first: the status must not lag the pieces.
    await Promise.all([...keeping].map((p) => p.catch(() => {})));
    await enqueue(() => {});
    const cur = list[id] || null;
    const m = await rec(id);
    if (!cur && !m) return { state: 'none' };
    const info = m?.done ? m.info : cur || m.info;
    let have = 0;
    if (m) {
      const inside = (chunk, got, i) => chunk > info.chunk && chunk % info.chunk === 0
        && !!got?.[Math.floor(i / (chunk / info.chunk))];
      if (m.info.v === info.v) {
        for (let i = 0; i < info.n; i++) if (m.got[i] || (m.old && inside(m.old.chunk, m.old.got, i))) have++;
      } else if (!m.done && same(m.info, info)) {
        for (let i = 0; i < info.n; i++) if (inside(m.info.chunk, m.got, i)) have++;
      }
    }
    const update = !!(m?.done && cur && !same(cur, m.info));
    const state = update ? 'update' : m?.done ? 'ready' : have > 0 ? 'partial' : 'none';
    return {
      state, have, n: info.n, bytes: Math.min(info.size, have * info.chunk), size: info.size, v: info.v,
      newer: update ? cur.size : 0, busy: jobs.has(id),
    };
  }

  /** The version the reader opens: kept whole, else current, else whatever the record names. */
  async function opened(id) {
    const m = await rec(id);
    if (m?.done) return m.info;
    return list[id] || m?.info || null;
  }

  // ---- the engine's range transport ----

  function waitForNetwork(ms, signal) {
    return new Promise((ok) => {
      const done = () => {
        clearTimeout(t);
        globalThis.removeEventListener?.('online', done);
        signal.removeEventListener('abort', done);
        ok();
      };
      const t = setTimeout(done, ms);
      globalThis.addEventListener?.('online', done);
      signal.addEventListener('abort', done);
    });
  }

  function transport(lib, info, onFail) {
    const t = new lib.PDFDataRangeTransport(info.size, null);
    const ac = new AbortController();
    let alive = true;
    const serve = async (begin, end, wait) => {
      try {
        const bytes = await rangeOf(info, begin, end, ac.signal);
        if (!alive) return;
        try { t.onDataRange(begin, bytes); } catch { /* a request the engine cancelled meanwhile */ }
      } catch (e) {
        if (!alive || e?.kind === 'aborted') return;
        diag(`Offline: ${info.id} range ${begin}-${end} failed: ${e?.kind || 'network'}: ${e?.message || e}`);
        try { onFail?.(e); } catch { /* the handler's own trouble */ }
        if (FINAL_KINDS.has(e?.kind)) return;
        // The engine asks for a range once and waits for it: ask again when the network is back.
        await waitForNetwork(wait, ac.signal);
        if (alive) serve(begin, end, Math.min(wait * 2, RETRY_MAX));
      }
    };
    t.requestDataRange = (begin, end) => { serve(begin, end, RETRY_FIRST); };
    t.abort = () => { alive = false; ac.abort(); };
    return t;
  }

  // ---- downloads ----

  function report(job, p) {
    job.now = { have: p.have, n: p.n };
    bus.emit('download', job.id, { ...p });
  }

  /** Hears the progress of the download `job` until it ends; returns the remover. */
  function follow(job, f) {
    return bus.on('download', (id, p) => { if (id === job.id) f(p); }, { signal: job.ears.signal });
  }

  /** The pieces of every version but `keepV` that may be on the device, as keys to delete. */
  async function stale(id, keepV) {
    const cur = list[id];
    const [vers, old] = await Promise.all([readVers(id), cur?.f ? mayHaveOld(cur) : false]);
    const kill = new Map();
    const add = (v, n) => { if (v && v !== keepV) kill.set(v, Math.max(kill.get(v) || 0, n || 0)); };
    for (const x of vers) add(x?.v, x?.n);
    // Older-layout pieces are looked for only where they may be: a fresh download has none.
    if (old) add(olderV(cur), Math.ceil(cur.size / LEGACY));
    return [...kill].flatMap(([v, n]) => Array.from({ length: n }, (_, i) => pieceKey(id, v, i)));
  }

  /** Forgets in memory what belonged to versions of `id` other than `keepV` ('' for all). */
  function forget(id, keepV) {
    const mine = (key) => keepV && key.startsWith(`bk:${id}:${keepV}:`);
    for (const key of [...mem.keys()]) if (key.startsWith(`bk:${id}:`) && !mine(key)) mem.delete(key);
    for (const k of [...reading.keys()]) if (k.startsWith(`${id}|`) && k !== `${id}|${keepV}`) reading.delete(k);
    oldMay.delete(id);
    oldBuf = null;
  }

  /**
   * A download's end, in the record queue: the record kept whole (written here when the download
   * replaced another version, which the record went on describing meanwhile), the other versions'
   * pieces deleted and the version list down to this version, in one transaction. Nothing is
   * written when there is nothing to change (a fresh download's groups wrote it all).
   */
  async function finish(info) {
    const { id, v, n } = info;
    const r = await rec(id);
    const switching = !(r && r.info.v === v && r.done);
    const next = switching ? { info, got: Array(n).fill(1), done: true, at: Date.now() } : null;
    const gone = await stale(id, v);
    const vers = await readVers(id);
    const only = vers.length === 1 && vers[0]?.v === v && vers[0]?.n === n;
    const entries = gone.map((k) => [k, undefined]);
    if (!only) entries.push([versKey(id), [{ v, n }]]);
    if (next) entries.push([metaKey(id), next]);
    if (entries.length) {
      try {
        await KV.putAll(entries);
        if (next) recs.set(id, next);
      } catch {
        // No room even to delete in one go: the record first (it decides what the reader opens),
        // then the deletes one by one; a delete left undone is found by the next one.
        if (next) await saveRec(id, next);
        await Promise.all(gone.map((k) => KV.del(k)));
        if (!only) await KV.set(versKey(id), [{ v, n }]);
      }
      if (!only) versions.set(id, [{ v, n }]);
    }
    forget(id, v);
    if (next && !r?.done) notify(id);
  }

  async function run(job, info) {
    const { id, n, chunk, size } = info;
    const { signal } = job.abort;
    warm(); // the worker's start-up overlaps the first reads
    globalThis.navigator?.storage?.persist?.().catch(() => {});
    // The record, the version list and whether older pieces may be here, read together (and
    // usually already in memory).
    const [r, vers] = await Promise.all([rec(id), readVers(id), hasOlder(info) && mayHaveOld(info)]);
    const got = r && r.info.v === info.v ? r.got : [];
    let have = countSet(got.slice(0, n));
    const progress = () => report(job, { have, n, bytes: Math.min(size, have * chunk), size });
    progress();
    const missing = [];
    for (let i = 0; i < n; i++) if (!got[i]) missing.push(i);
    let reason = null;
    const count = Math.min(chunk < LEGACY ? PARALLEL_FINE : PARALLEL, missing.length);
    const stop = (e) => {
      if (!reason && e?.kind !== 'aborted') { reason = e; job.abort.abort(); }
    };
    const counted = () => { have++; progress(); };
    let flying = 0; // fetches under way, whose pieces a write about to start may wait for
    const keeper = batchKeeper(info, () => flying > 0);
    const writes = new Set(); // pieces on their way to the disk
    const toDisk = (stored) => {
      const w = stored.then(counted, stop).finally(() => writes.delete(w));
      writes.add(w);
    };
    // Pieces of this version can be on the device without the record knowing them (a record lost,
    // or written by an older build after its pieces) only when the version list names the
    // version: then every missing piece is looked up at once (a stored piece comes back as a
    // handle, not its bytes). Those not there are fetched at once; those there are checked in the
    // piece worker a few at a time while the fetches run, and go to the fetches when damaged.
    const todo = [];
    let checking = 0;
    let wake = null;
    const poke = () => { const f = wake; wake = null; f?.(); };
    if (missing.length && listedIn(vers, info.v)) {
      const found = await Promise.all(missing.map((i) => KV.get(pieceKey(id, info.v, i)).catch(() => null)));
      const kept = [];
      missing.forEach((i, k) => (found[k] ? kept.push([i, found[k]]) : todo.push(i)));
      checking = kept.length;
      pool(kept, count, async ([i, blob]) => {
        if (await checked(info, i, blob, false)) toDisk(keeper(i, null));
        else todo.push(i);
        checking--;
        poke();
      }, () => signal.aborted || !!reason).finally(() => { checking = 0; poke(); });
    } else todo.push(...missing);
    let next = 0;
    const worker = async () => {
      while (!reason && !signal.aborted) {
        if (next >= todo.length) {
          if (!checking) return;
          await new Promise((ok) => { const prev = wake; wake = () => { prev?.(); ok(); }; });
          continue;
        }
        const i = todo[next++];
        let stored;
        flying++;
        try {
          ({ stored } = await fromElsewhere(info, i, { signal, keeper }));
        } catch (e) {
          stop(e);
          return;
        } finally {
          flying--;
          keeper.poke();
        }
        toDisk(stored);
        // At most two batches on their way to the disk, one being written and one gathering: the
        // fetches go on while a batch is written, and a slow disk still bounds what waits in memory.
        while (writes.size >= 2 * BATCH_MAX && !reason) await Promise.race(writes);
      }
    };
    await Promise.all(Array.from({ length: count }, worker));
    await Promise.all(writes);
    if (reason) throw reason;
    if (signal.aborted) throw offlineError('aborted', 'download cancelled');
    await enqueue(() => finish(info));
    report(job, { have: n, n, bytes: size, size, done: true });
  }

  function download(id, onProgress) {
    const running = jobs.get(id);
    if (running) {
      if (onProgress) follow(running, onProgress);
      return running.p;
    }
    const info = list[id];
    if (!info) return Promise.reject(offlineError('unknown', 'no such book'));
    const job = { id, abort: new AbortController(), ears: new AbortController(), now: null };
    if (onProgress) follow(job, onProgress);
    jobs.set(id, job);
    // The status it resolves with is taken once the job is gone, so that it no longer says busy.
    job.p = run(job, info).finally(() => {
      jobs.delete(id);
      job.ears.abort();
      notify(id);
    }).then(() => status(id));
    return job.p;
  }

  async function remove(id) {
    const job = jobs.get(id);
    if (job) {
      job.abort.abort();
      await job.p.catch(() => {}); // no worker may write a piece after the deletes below
    }
    // In the record queue, so that no mark of a piece read meanwhile writes the record again.
    await enqueue(async () => {
      const cur = list[id];
      const [r, vers] = await Promise.all([rec(id), readVers(id)]);
      const kill = new Map();
      const add = (v, n) => { if (v) kill.set(v, Math.max(kill.get(v) || 0, n || 0)); };
      for (const x of vers) add(x?.v, x?.n);
      if (r) {
        add(r.info.v, r.info.n);
        if (r.old) add(r.old.v, Math.ceil(r.info.size / r.old.chunk));
      }
      if (cur) {
        add(cur.v, cur.n);
        if (cur.f) add(olderV(cur), Math.ceil(cur.size / LEGACY));
      }
      const keys = [...kill].flatMap(([v, n]) => Array.from({ length: n }, (_, i) => pieceKey(id, v, i)));
      keys.push(metaKey(id), versKey(id));
      // One transaction: the book is gone whole or stays whole. Where the store cannot take it
      // (no room, or no IndexedDB) the keys go one by one, the record and the list last.
      try {
        await KV.putAll(keys.map((k) => [k, undefined]));
      } catch {
        await Promise.all(keys.slice(0, -2).map((k) => KV.del(k)));
        await Promise.all(keys.slice(-2).map((k) => KV.del(k)));
      }
      recs.set(id, null);
      versions.set(id, []);
      forget(id, '');
    });
    notify(id);
  }

  async function room(id) {
    const cur = list[id];
    if (!cur) return { ok: false, need: 0, free: null };
    const r = await rec(id);
    let held = 0;
    if (r && r.info.v === cur.v) for (let i = 0; i < cur.n; i++) if (r.got[i]) held += pieceLen(cur, i);
    const need = cur.size - held;
    let free = null;
    try {
      // Absent in WebKitGTK: then the room is simply not known.
      const est = await globalThis.navigator?.storage?.estimate?.();
      if (Number.isFinite(est?.quota) && Number.isFinite(est?.usage)) free = est.quota - est.usage;
    } catch { free = null; }
    return { ok: free === null || free > need * 1.1 + 5000000, need, free };
  }

  return {
    /** Takes the built-in piece manifest and the books' base address; returns how many entries it kept. */
    init(seed, contentBase) {
      base = String(contentBase || '').replace(/\/+$/, '');
      list = {};
      for (const [id, e] of Object.entries(seed && typeof seed === 'object' ? seed : {})) {
        if (valid(e)) list[id] = { ...e, id };
      }
      recs.clear(); mem.clear(); reading.clear(); versions.clear(); oldMay.clear(); oldBuf = null;
      // The piece worker is started while the page is idle, so that no thread's start-up is paid
      // by the first page read or the first download.
      (globalThis.requestIdleCallback || ((f) => setTimeout(f, 1000)))(() => warm());
      return Object.keys(list).length;
    },
    /** Merges a newer manifest: a new version, or the same file in smaller pieces, replaces an entry. */
    update(more) {
      let n = 0;
      for (const [id, e] of Object.entries(more && typeof more === 'object' ? more : {})) {
        if (!valid(e)) continue;
        const cur = list[id];
        if (cur && (cur.v === e.v || (same(cur, e) && e.chunk >= cur.chunk))) continue;
        list[id] = { ...e, id };
        oldMay.delete(id);
        n++;
        notify(id);
      }
      return n;
    },
    entries, valid, same,
    has: (id) => Object.hasOwn(list, id),
    latest: (id) => list[id] || null,
    status, opened,
    download,
    cancel(id) { jobs.get(id)?.abort.abort(); },
    room,
    listen(id, f) {
      const job = jobs.get(id);
      if (!job) return null;
      if (job.now) f({ ...job.now });
      return follow(job, f);
    },
    remove,
    async usage() {
      const books = [];
      let total = 0;
      for (const id of Object.keys(list)) {
        const s = await status(id);
        if (s.bytes > 0) { books.push({ id, bytes: s.bytes, state: s.state }); total += s.bytes; }
      }
      return { total, books };
    },
    /**
     * The PDF engine's parameters for the version the reader opens, or null when there is none.
     * `lib` (optional) is a promise of the engine; `onFail(error)` hears of each range not served.
     */
    async docParams(book, lib, onFail) {
      const engine = lib ? await lib : globalThis.pdfjsLib;
      const info = await opened(typeof book === 'string' ? book : book?.id);
      if (!info) return null;
      return {
        range: transport(engine, info, onFail), disableAutoFetch: true, disableStream: true,
        rangeChunkSize: RANGE_CHUNK, isEvalSupported: false,
      };
    },
    /** `f(id)` when a book's pieces on the device change; returns the remover (also `{ signal }`). */
    onChange(f, options) { return bus.on('bookkept', f, options); },
    trim() { mem.clear(); oldBuf = null; },
    /** Bytes begin..end (end excluded) of the version the reader opens. */
    async range(id, begin, end) {
      const info = await opened(id);
      if (!info) throw offlineError('unknown', 'no such book');
      return rangeOf(info, begin, end);
    },
    get base() { return base; },
    get list() { return { ...list }; },
    get busy() { return [...jobs.keys()]; },
  };
});
