// The piece fetcher's worker: one attempt at a piece (the request, its time-out, the length and
// hash checks) runs on its own thread, and the piece comes back as its bytes (moved, not copied)
// and a Blob ready to be kept. The page's thread then only stores a handle: a download's hashing
// and copying no longer compete with the reader's scrolling and drawing. Where a worker cannot be
// made (no Worker, a policy that refuses it, a worker that failed) the caller does the attempt itself.

// The worker's whole program. It mirrors one attempt of piece-net.js; failures come back as a kind
// and a message, which the page turns into its own error.
const PROGRAM = `
const live = new Map();
const hex = (buf) => { let s = ''; for (const b of new Uint8Array(buf)) s += b.toString(16).padStart(2, '0'); return s; };
onmessage = async ({ data: m }) => {
  if (m.cancel !== undefined) { live.get(m.cancel)?.abort(); return; }
  const ac = new AbortController();
  live.set(m.id, ac);
  let timedOut = false;
  const t = setTimeout(() => { timedOut = true; ac.abort(); }, m.timeout);
  try {
    const res = await fetch(m.url, { cache: 'no-store', signal: ac.signal });
    if (res.status === 404) throw { kind: 'missing', message: 'HTTP 404 ' + m.url };
    if (!res.ok) throw { kind: 'http', message: 'HTTP ' + res.status + ' ' + m.url };
    const buf = await res.arrayBuffer();
    if (buf.byteLength !== m.len) throw { kind: 'size', message: buf.byteLength + ' bytes, expected ' + m.len };
    if (!hex(await crypto.subtle.digest('SHA-256', buf)).startsWith(m.prefix)) throw { kind: 'hash', message: 'digest mismatch ' + m.url };
    const blob = new Blob([buf]);
    postMessage({ id: m.id, buf, blob }, [buf]);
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
      else p.ok({ bytes: new Uint8Array(data.buf), blob: data.blob });
    };
    // A worker that cannot run (refused by the page's policy, or broken) hands its pieces back.
    w.onerror = (e) => { e.preventDefault?.(); giveUp({ kind: 'noworker', message: e.message || 'worker failed' }); };
    worker = w;
  } catch { worker = null; }
  return worker;
}

/**
 * One attempt at a piece in the worker: resolves `{ bytes, blob }`, rejects `{ kind, message }`
 * (kind `noworker` when the worker itself failed: the caller then tries on its own thread).
 * Returns null when no worker can be had here. `signal` aborts the request.
 */
export function attemptInWorker(url, len, prefix, signal, timeout) {
  const w = make();
  if (!w) return null;
  const id = ++seq;
  return new Promise((ok, no) => {
    const stop = () => w.postMessage({ cancel: id });
    signal?.addEventListener('abort', stop, { once: true });
    const done = (f) => (x) => { signal?.removeEventListener('abort', stop); f(x); };
    waiting.set(id, { ok: done(ok), no: done(no) });
    w.postMessage({ id, url, len, prefix, timeout });
  });
}
