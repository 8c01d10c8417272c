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
  LEGACY, valid, same, entries, olderV, hasOlder, pieceLen, pieceUrl, pieceOk,
} from './manifest.js';
import { fetchPieceKept, offlineError } from './piece-net.js';
import { RANGE_CHUNK } from '../core/facts.js';

const MEM_MAX = 6;
const PARALLEL = 3; // workers for the older 1 MiB layout
const PARALLEL_FINE = 6; // workers for 256 KiB pieces
const BATCH_MAX = 6; // pieces written in one transaction by a download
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
  const tracked = new Map(); // "id|v" → promise of the version-list entry
  const oldMay = new Map(); // id → promise: older-layout pieces may be on the device
  let oldBuf = null; // { key, bytes }: the last older-layout piece read
  let queue = Promise.resolve(); // record updates, one at a time
  const keeping = new Set(); // promises of pieces being written
  const marking = new Map(); // "id|v" → { idx, p }: marks waiting for the next record write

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

  /** Before a version's first piece is written in this run, enter it in the version list. */
  function track(info) {
    const k = `${info.id}|${info.v}`;
    if (!tracked.has(k)) {
      tracked.set(k, enqueue(async () => {
        const vers = await KV.get(versKey(info.id)).catch(() => null);
        const arr = Array.isArray(vers) ? vers : [];
        if (!arr.some((x) => x?.v === info.v)) await KV.set(versKey(info.id), [...arr, { v: info.v, n: info.n }]);
      }));
    }
    return tracked.get(k);
  }

  /**
   * Marks piece `i` of `info` as kept. Marks that arrive while the record queue is busy join the
   * next record write instead of each writing the record again: during a download the record is
   * then written a few times rather than once per piece, and it is never more than one write behind.
   */
  function mark(info, i) {
    const k = `${info.id}|${info.v}`;
    const waiting = marking.get(k);
    if (waiting) {
      waiting.idx.add(i);
      return waiting.p;
    }
    const m = { idx: new Set([i]), p: null };
    marking.set(k, m);
    m.p = enqueue(async () => {
      marking.delete(k); // marks from here on go to the next write
      let r = await rec(info.id);
      if (!r || r.info.v !== info.v) {
        // An update must not touch the readable version; the download's end writes the new record.
        if (r?.done) return;
        const fresh = { info, got: [], done: false, at: Date.now() };
        if (r && same(r.info, info) && r.info.chunk > info.chunk) {
          fresh.old = { v: r.info.v, chunk: r.info.chunk, got: r.got.slice() };
        }
        r = fresh;
      }
      if (r.done && [...m.idx].every((x) => r.got[x])) return;
      const next = { ...r, got: r.got.slice() };
      for (const x of m.idx) next.got[x] = 1;
      next.done = countSet(next.got) === info.n;
      if (next.done) { next.at = Date.now(); delete next.old; }
      await saveRec(info.id, next);
      if (next.done && !r.done) notify(info.id);
    });
    return m.p;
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

  async function fromDevice(info, i) {
    let blob = null;
    try { blob = await KV.get(pieceKey(info.id, info.v, i)); } catch { /* unreadable counts as absent */ }
    return checked(info, i, blob);
  }

  /** The bytes of piece `i` read back from the device, or null when absent, unreadable or damaged. */
  async function checked(info, i, blob) {
    try {
      if (!blob || typeof blob.arrayBuffer !== 'function') return null;
      const bytes = new Uint8Array(await blob.arrayBuffer());
      if (await pieceOk(info, i, bytes)) return bytes;
      diag(`Offline: ${info.id} piece ${i} on the device is damaged; ignored`);
    } catch { /* unreadable counts as absent */ }
    return null;
  }

  function mayHaveOld(info) {
    if (!oldMay.has(info.id)) {
      const ov = olderV(info);
      oldMay.set(info.id, (async () => {
        const vers = await KV.get(versKey(info.id)).catch(() => null);
        if (Array.isArray(vers) && vers.some((x) => x?.v === ov)) return true;
        const r = await rec(info.id);
        return !!r && (r.info.v === ov || r.old?.v === ov);
      })());
    }
    return oldMay.get(info.id);
  }

  async function fromOld(info, i) {
    if (!hasOlder(info) || !(await mayHaveOld(info))) return null;
    const ov = olderV(info);
    const j = Math.floor((i * info.chunk) / LEGACY);
    const key = pieceKey(info.id, ov, j);
    let buf = oldBuf?.key === key ? oldBuf.bytes : null;
    if (!buf) {
      try {
        const blob = await KV.get(key);
        if (!blob || typeof blob.arrayBuffer !== 'function') return null;
        buf = new Uint8Array(await blob.arrayBuffer());
        oldBuf = { key, bytes: buf };
      } catch { return null; }
    }
    const off = i * info.chunk - j * LEGACY;
    const len = pieceLen(info, i);
    if (off + len > buf.byteLength) return null;
    const bytes = buf.slice(off, off + len);
    return (await pieceOk(info, i, bytes)) ? bytes : null;
  }

  /** Keeps a piece on the device. While downloading a failure stops the download (`storage`). */
  async function keep(info, i, bytes, strict, blob) {
    try {
      await track(info);
      await KV.put(pieceKey(info.id, info.v, i), blob || new Blob([bytes]));
    } catch (e) {
      if (strict) throw offlineError('storage', e?.name || 'no room');
      return; // while reading: the page is shown, simply not kept
    }
    mark(info, i).catch(() => {});
  }

  /**
   * A download's way to the disk: pieces that arrive while a write is under way wait and go
   * together in the next one, one transaction for several pieces (the disk, not the network, is
   * what holds a download back). Returns `keep` for the download: (info, i, bytes) → promise.
   */
  function batchKeeper(info) {
    const waiting = []; // { i, bytes, blob, ok, no }
    let busy = false;
    const drain = async () => {
      busy = true;
      while (waiting.length) {
        const group = waiting.splice(0, BATCH_MAX);
        try {
          await track(info);
          await KV.putAll(group.map((x) => [pieceKey(info.id, info.v, x.i), x.blob || new Blob([x.bytes])]));
        } catch (e) {
          const err = offlineError('storage', e?.name || 'no room');
          for (const x of group) x.no(err);
          continue;
        }
        for (const x of group) { mark(info, x.i).catch(() => {}); x.ok(); }
      }
      busy = false;
    };
    return (_, i, bytes, blob) => new Promise((ok, no) => {
      waiting.push({ i, bytes: blob ? null : bytes, blob, ok, no });
      if (!busy) drain();
    });
  }

  /**
   * Piece `i` of `info`. `keep`: a download (looks on the device itself, a storage failure fails
   * it); `noMem`: stays out of the memory cache; `signal`: the caller's abort. While reading, the
   * bytes go to the engine at once and the piece is kept behind them.
   */
  async function piece(info, i, { keep: strict = false, noMem = false, signal } = {}) {
    const key = pieceKey(info.id, info.v, i);
    if (!strict && mem.has(key)) {
      const bytes = mem.get(key);
      remember(key, bytes);
      return bytes;
    }
    let bytes = await fromDevice(info, i);
    if (!bytes) {
      const r = await rec(info.id);
      if (r && r.info.v === info.v && r.got[i]) await repair(info, i);
      const got = await fromElsewhere(info, i, { strict, signal });
      bytes = got.bytes;
      if (strict) await got.stored;
    }
    if (!noMem) remember(key, bytes);
    return bytes;
  }

  /**
   * Piece `i` when the device does not hold it: cut from the older layout, else fetched; then kept.
   * Resolves with the bytes and `stored`, the keeping under way, so that a download can fetch the
   * next piece while this one goes to the disk. A piece taken from the older layout is written
   * only by a download (`strict`): reading uses it where it lies.
   */
  async function fromElsewhere(info, i, { strict = false, signal, keeper } = {}) {
    const put = (info, i, bytes, blob = null) => {
      const p = keeper ? keeper(info, i, bytes, blob) : keep(info, i, bytes, strict, blob);
      keeping.add(p);
      p.catch(() => {}).finally(() => keeping.delete(p));
      return p;
    };
    let bytes = await fromOld(info, i);
    if (bytes) return { bytes, stored: strict ? put(info, i, bytes) : Promise.resolve() };
    if (!base) throw offlineError('nobase', 'no books address in this build');
    const got = await fetchPieceKept(pieceUrl(base, info.id, info.v, i), pieceLen(info, i), info.h[i], { signal });
    return { bytes: got.bytes, stored: put(info, i, got.bytes, got.blob) };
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

  async function prune(id, keepV) {
    const cur = list[id];
    const [r, vers, old] = await Promise.all([
      rec(id), KV.get(versKey(id)).catch(() => null), cur?.f ? mayHaveOld(cur) : false,
    ]);
    const kill = new Map();
    const add = (v, n) => { if (v && v !== keepV) kill.set(v, Math.max(kill.get(v) || 0, n || 0)); };
    for (const x of Array.isArray(vers) ? vers : []) add(x?.v, x?.n);
    // Older-layout pieces are looked for only where they may be: a fresh download has none.
    if (old) add(olderV(cur), Math.ceil(cur.size / LEGACY));
    await Promise.all([...kill].flatMap(([v, n]) => Array.from({ length: n }, (_, i) => KV.del(pieceKey(id, v, i)))));
    const src = cur || r?.info;
    const only = Array.isArray(vers) && vers.length === 1 && vers[0]?.v === src?.v && vers[0]?.n === src?.n;
    if (src && !only) await KV.set(versKey(id), [{ v: src.v, n: src.n }]);
    for (const key of [...mem.keys()]) if (key.startsWith(`bk:${id}:`) && !key.startsWith(`bk:${id}:${keepV}:`)) mem.delete(key);
    for (const k of [...tracked.keys()]) if (k.startsWith(`${id}|`) && k !== `${id}|${keepV}`) tracked.delete(k);
    oldMay.delete(id);
    oldBuf = null;
  }

  async function run(job, info) {
    const { id, n, chunk, size } = info;
    const { signal } = job.abort;
    globalThis.navigator?.storage?.persist?.().catch(() => {});
    // The record, the version list and whether older pieces may be here, read together.
    const [r, vers0] = await Promise.all([rec(id), KV.get(versKey(id)).catch(() => null), hasOlder(info) && mayHaveOld(info)]);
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
    // Pieces of this version can be on the device without the record knowing them (a record
    // write that failed, an app closed between a piece and its mark) only when the version list
    // names the version: then look for every missing piece before the first write, since a read
    // issued after a write waits for it and looking between the writes would hold the fetches
    // back. The look-ups run all at once (a stored piece comes back as a handle, not its bytes);
    // the pieces found are read and checked a few at a time.
    const vers = missing.length ? vers0 : null;
    const listed = Array.isArray(vers) && vers.some((x) => x?.v === info.v);
    if (missing.length) track(info).catch(() => {}); // the version list is ready before the first write
    let todo = missing;
    if (listed) {
      const found = await Promise.all(missing.map((i) => KV.get(pieceKey(id, info.v, i)).catch(() => null)));
      todo = [];
      await pool(missing.map((i, k) => [i, found[k]]), count, async ([i, blob]) => {
        if (blob && await checked(info, i, blob)) { mark(info, i).catch(() => {}); counted(); } else todo.push(i);
      }, () => signal.aborted);
    }
    todo.sort((x, y) => x - y);
    let next = 0;
    const keeper = batchKeeper(info);
    const writes = new Set(); // pieces fetched and checked, on their way to the disk
    const worker = async () => {
      while (!reason && !signal.aborted && next < todo.length) {
        const i = todo[next++];
        let stored;
        try {
          ({ stored } = await fromElsewhere(info, i, { strict: true, signal, keeper }));
        } catch (e) {
          stop(e);
          return;
        }
        const w = stored.then(counted, stop).finally(() => writes.delete(w));
        writes.add(w);
        // At most two batches on their way to the disk, one being written and one gathering: the
        // fetches go on while a batch is written, and a slow disk still bounds what waits in memory.
        while (writes.size >= 2 * BATCH_MAX && !reason) await Promise.race(writes);
      }
    };
    await Promise.all(Array.from({ length: count }, worker));
    await Promise.all(writes);
    await enqueue(() => {});
    if (reason) throw reason;
    if (signal.aborted) throw offlineError('aborted', 'download cancelled');
    await enqueue(async () => {
      const now = await rec(id);
      if (!(now && now.info.v === info.v && now.done)) {
        await saveRec(id, { info, got: Array(n).fill(1), done: true, at: Date.now() });
      }
    });
    await prune(id, info.v);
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
    const cur = list[id];
    const r = await rec(id);
    const vers = await KV.get(versKey(id)).catch(() => null);
    const kill = new Map();
    const add = (v, n) => { if (v) kill.set(v, Math.max(kill.get(v) || 0, n || 0)); };
    for (const x of Array.isArray(vers) ? vers : []) add(x?.v, x?.n);
    if (r) {
      add(r.info.v, r.info.n);
      if (r.old) add(r.old.v, Math.ceil(r.info.size / r.old.chunk));
    }
    if (cur) {
      add(cur.v, cur.n);
      if (cur.f) add(olderV(cur), Math.ceil(cur.size / LEGACY));
    }
    await Promise.all([...kill].flatMap(([v, n]) => Array.from({ length: n }, (_, i) => KV.del(pieceKey(id, v, i)))));
    await Promise.all([KV.del(metaKey(id)), KV.del(versKey(id))]);
    recs.set(id, null);
    for (const key of [...mem.keys()]) if (key.startsWith(`bk:${id}:`)) mem.delete(key);
    for (const k of [...tracked.keys()]) if (k.startsWith(`${id}|`)) tracked.delete(k);
    oldMay.delete(id);
    oldBuf = null;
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
      recs.clear(); mem.clear(); tracked.clear(); oldMay.clear(); oldBuf = null;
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
