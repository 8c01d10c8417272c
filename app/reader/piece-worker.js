// The piece worker: the hashing and copying of textbook pieces run on their own thread, so that a
// download, or a book read back from the device, no longer competes with the reader's scrolling
// and drawing. Two jobs: fetching a piece (the request, its time-out, the length and hash checks),
// which comes back as a Blob ready to be kept and, when the page needs them, its bytes (moved, not
// copied); and checking a piece kept on the device, whose Blob goes over as a handle and comes back
// as a verdict and, when asked, its bytes. Where a worker cannot be made (no Worker, a policy that
// refuses it, a worker that failed) the caller does the job itself.

// The worker's whole program. The fetch mirrors one attempt of piece-net.js; failures come back as
// a kind and a message, which the page turns into its own error.
const PROGRAM = `
const live = new Map();
const hex = (buf) => { let s = ''; for (const b of new Uint8Array(buf)) s += b.toString(16).padStart(2, '0'); return s; };
const fits = async (buf, m) => buf.byteLength === m.len && hex(await crypto.subtle.digest('SHA-256', buf)).startsWith(m.prefix);
async function check(m) {
  let buf = null;
  try { buf = await m.blob.arrayBuffer(); } catch { /* unreadable counts as absent */ }
  if (buf && await fits(buf, m)) postMessage({ id: m.id, ok: true, buf: m.bytes ? buf : null }, m.bytes ? [buf] : []);
  else postMessage({ id: m.id, ok: false });
}
onmessage = async ({ data: m }) => {
  if (m.cancel !== undefined) { live.get(m.cancel)?.abort(); return; }
  if (m.blob) { await check(m); return; }
  const ac = new AbortController();
  live.set(m.id, ac);
  let timedOut = false;
  const t = setTimeout(() => { timedOut = true; ac.abort(); }, m.timeout);
  try {
    const res = await fetch(m.url, { cache: 'no-store', signal: ac.signal });
    if (res.status === 404) throw { kind: 'missing', message: 'HTTP 404 ' + m.url };
    if (!res.ok) throw { kind: 'http', message: 'HTTP ' + res.status + ' ' + m.url };
    // The body goes straight into a Blob (the engine streams it to its own storage without this
    // thread copying it), and is read back once for its digest: cheaper than reading it here and
    // then copying it into a Blob to be kept.
    const blob = await res.blob();
    if (blob.size !== m.len) throw { kind: 'size', message: blob.size + ' bytes, expected ' + m.len };
    const buf = await blob.arrayBuffer();
    if (!(await fits(buf, m))) throw { kind: 'hash', message: 'digest mismatch ' + m.url };
    // A download only keeps the piece: its bytes need not cross to the page at all.
    if (m.keepOnly) postMessage({ id: m.id, buf: null, blob });
    else postMessage({ id: m.id, buf, blob }, [buf]);
  } catch (x) {
    const message = x && x.kind ? x.message : timedOut ? 'timed out after ' + m.timeout + ' ms' : ((x && x.name) || 'Error') + ': ' + ((x && x.message) || x);
    postMessage({ id: m.id, kind: (x && x.kind) || 'network', message });
  } finally {
    clearTimeout(t);
    live.delete(m.id);
  }
};`;

let worker; // undefined: not tried yet; null: none here
let seq = 0;
const waiting = new Map(); // id → { ok, no }

function giveUp(why) {
  worker = null;
  for (const [, w] of waiting) w.no(why);
  waiting.clear();
}

function make() {
  if (worker !== undefined) return worker;
  worker = null;
  if (typeof Worker !== 'function' || typeof Blob !== 'function' || typeof URL?.createObjectURL !== 'function') return null;
  try {
    const url = URL.createObjectURL(new Blob([PROGRAM], { type: 'text/javascript' }));
    const w = new Worker(url);
    URL.revokeObjectURL(url);
    w.onmessage = ({ data }) => {
      const p = waiting.get(data.id);
      if (!p) return;
      waiting.delete(data.id);
      if (data.kind) p.no({ kind: data.kind, message: data.message });
      else p.ok(data);
    };
    // A worker that cannot run (refused by the page's policy, or broken) hands its pieces back.
    w.onerror = (e) => { e.preventDefault?.(); giveUp({ kind: 'noworker', message: e.message || 'worker failed' }); };
    worker = w;
  } catch { worker = null; }
  return worker;
}

/** Sends `msg` to the worker; resolves with its answer. Null when no worker can be had here. */
function ask(msg, signal) {
  const w = make();
  if (!w) return null;
  const id = ++seq;
  return new Promise((ok, no) => {
    const stop = () => w.postMessage({ cancel: id });
    signal?.addEventListener('abort', stop, { once: true });
    const done = (f) => (x) => { signal?.removeEventListener('abort', stop); f(x); };
    waiting.set(id, { ok: done(ok), no: done(no) });
    w.postMessage({ ...msg, id });
  });
}

/**
 * Starts the worker ahead of its first piece, so that a thread's start-up is not paid by the
 * first download or the first page read.
 */
export function warm() { make(); }

/**
 * One attempt at a piece in the worker: resolves `{ bytes, blob }` (`bytes` null with `keepOnly`),
 * rejects `{ kind, message }` (kind `noworker` when the worker itself failed: the caller then tries
 * on its own thread). Returns null when no worker can be had here. `signal` aborts the request.
 */
export function attemptInWorker(url, len, prefix, signal, timeout, keepOnly = false) {
  const p = ask({ url, len, prefix, timeout, keepOnly }, signal);
  return p && p.then(({ buf, blob }) => ({ bytes: buf ? new Uint8Array(buf) : null, blob }));
}

/**
 * Checks a kept piece in the worker: resolves `{ ok, bytes }` (`bytes` only when `wantBytes`, moved
 * from the worker), or null when no worker can be had here; rejects `{ kind: 'noworker' }` when
 * the worker failed meanwhile.
 */
export function checkInWorker(blob, len, prefix, wantBytes) {
  const p = ask({ blob, len, prefix, bytes: !!wantBytes });
  return p && p.then(({ ok, buf }) => ({ ok: !!ok, bytes: buf ? new Uint8Array(buf) : null }));
}
