// Fetching one textbook piece from the books server: a plain GET with the HTTP cache bypassed (the
// piece is kept on the device, not twice), its own time-out, up to three attempts with a growing
// pause, and the bytes accepted only at their exact length and with a digest that starts with the
// manifest's prefix. Students' connections drop often; a piece that cannot be trusted never leaves.
import { sha256Hex } from './manifest.js';
import { attemptInWorker, checkInWorker } from './piece-worker.js';

export const TRIES = 3;
export const PIECE_TIMEOUT = 30000;
export const BACKOFF = 400;

/** An offline-store failure; `kind` selects the words the student sees. */
export class OfflineError extends Error {
  constructor(kind, message) {
    super(message || kind);
    this.name = 'OfflineError';
    this.kind = kind;
  }
}

export const offlineError = (kind, message) => new OfflineError(kind, message);

/** Waits `ms`, ending early (rejecting `aborted`) when `signal` aborts. */
function pause(ms, signal) {
  return new Promise((ok, no) => {
    if (signal?.aborted) { no(offlineError('aborted')); return; }
    const t = setTimeout(() => { signal?.removeEventListener('abort', stop); ok(); }, ms);
    const stop = () => { clearTimeout(t); no(offlineError('aborted')); };
    signal?.addEventListener('abort', stop, { once: true });
  });
}

/** One attempt: in the piece worker where there is one, else on this thread. */
async function attempt(url, len, prefix, signal, timeout, keepOnly) {
  const inWorker = attemptInWorker(url, len, prefix, signal, timeout, keepOnly);
  if (inWorker) {
    try {
      return await inWorker;
    } catch (e) {
      if (signal?.aborted) throw offlineError('aborted');
      if (e?.kind !== 'noworker') throw offlineError(e?.kind || 'network', e?.message);
    }
  }
  return { bytes: await attemptHere(url, len, prefix, signal, timeout), blob: null };
}

async function attemptHere(url, len, prefix, signal, timeout) {
  const ac = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => { timedOut = true; ac.abort(); }, timeout);
  const follow = () => ac.abort();
  signal?.addEventListener('abort', follow, { once: true });
  try {
    const res = await fetch(url, { cache: 'no-store', signal: ac.signal });
    if (res.status === 404) throw offlineError('missing', `HTTP 404 ${url}`);
    if (!res.ok) throw offlineError('http', `HTTP ${res.status} ${url}`);
    const bytes = new Uint8Array(await res.arrayBuffer());
    if (bytes.byteLength !== len) throw offlineError('size', `${bytes.byteLength} bytes, expected ${len}`);
    if (!(await sha256Hex(bytes)).startsWith(prefix)) throw offlineError('hash', `digest mismatch ${url}`);
    return bytes;
  } catch (e) {
    if (signal?.aborted) throw offlineError('aborted');
    if (e instanceof OfflineError) throw e;
    throw offlineError('network', timedOut ? `timed out after ${timeout} ms` : `${e?.name || 'Error'}: ${e?.message || e}`);
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', follow);
  }
}

/**
 * Fetches one piece. `len` and `prefix` are the piece's length and hash prefix; `signal` is the
 * caller's abort. `timeout`, `tries` and `backoff` default to the published values (30 s, 3,
 * 400 ms × attempt); `online` reports whether the device has a network.
 * Rejects with an OfflineError of kind aborted, offline, missing, http, size, hash or network.
 */
export async function fetchPiece(url, len, prefix, opts) {
  return (await fetchPieceKept(url, len, prefix, opts)).bytes;
}

/**
 * As `fetchPiece`, resolving `{ bytes, blob }`: `blob` is the piece ready to be kept when the
 * worker made it (its bytes then never crossed this thread twice), else null. With `keepOnly` (a
 * download, which only keeps the piece) `bytes` is null whenever `blob` is not.
 */
export async function fetchPieceKept(url, len, prefix, {
  signal, timeout = PIECE_TIMEOUT, tries = TRIES, backoff = BACKOFF, keepOnly = false,
  online = () => globalThis.navigator?.onLine !== false,
} = {}) {
  let last = null;
  for (let n = 1; n <= tries; n++) {
    if (signal?.aborted) throw offlineError('aborted');
    if (!online()) throw offlineError('offline', 'no network');
    try {
      return await attempt(url, len, prefix, signal, timeout, keepOnly);
    } catch (e) {
      if (e.kind === 'aborted' || e.kind === 'missing') throw e;
      last = e;
    }
    if (n < tries) await pause(backoff * n, signal);
  }
  throw last || offlineError('network');
}

/**
 * Checks a piece kept on the device (`blob`) against its length and hash prefix, in the piece
 * worker where there is one. Resolves its bytes when `wantBytes`, else true; null when the piece is
 * unreadable, short or damaged.
 */
export async function checkKept(blob, len, prefix, wantBytes = true) {
  if (!blob || typeof blob.arrayBuffer !== 'function') return null;
  const inWorker = checkInWorker(blob, len, prefix, wantBytes);
  if (inWorker) {
    try {
      const { ok, bytes } = await inWorker;
      return ok ? (wantBytes ? bytes : true) : null;
    } catch { /* the worker failed meanwhile: check here */ }
  }
  try {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    if (bytes.byteLength !== len || !(await sha256Hex(bytes)).startsWith(prefix)) return null;
    return wantBytes ? bytes : true;
  } catch { return null; }
}
