// Engine: loads the PDF engine (PDF.js) once, on first need and never during start-up, from the
// files the page carries, with its worker started beside it so the two get ready together; and
// probes a book fetched from an address before the engine is asked, so that a sign-in page, a
// missing file or a refused request is named precisely instead of surfacing as a broken PDF.
import { diag, tnow, CSP_VIOLATIONS } from '../core/core.js';
import { define } from '../core/registry.js';
import { fail, codeOf, asReaderError, FILE_KINDS } from './errors.js';

const LIB_TIMEOUT = 15000;
const WORKER_READY = 8000;
const PROBE_BYTES = 1024;
const OWN_COPY = 'velmora';

/** Reader-wide facts: `lib` and `engine` (for the diagnostics), `doc` and `book` (the open book). */
export const st = { lib: null, engine: '', doc: null, book: null };

const TIMEOUT = Symbol('timeout');
const within = (p, ms) => {
  let t;
  return Promise.race([p, new Promise((_, no) => { t = setTimeout(() => no(TIMEOUT), ms); })])
    .finally(() => clearTimeout(t));
};
const outcomeOf = (e) => (e === TIMEOUT ? 'timeout' : `error (${e?.name || 'Error'}: ${e?.message || e})`);

function engineFiles() {
  try {
    const f = JSON.parse(document.getElementById('pdfjs-files')?.textContent || 'null');
    if (f && typeof f.lib === 'string') return f;
  } catch { /* a broken block counts as none */ }
  return null;
}

// A failed module import stays failed for its address for the rest of the run; a retry asks for
// the same file under a fresh address.
let attempt = 0;
const addressOf = (path) => {
  const u = new URL(path, document.baseURI);
  if (attempt > 0) u.searchParams.set('try', String(attempt));
  return u.href;
};

/** Starts the engine's worker; resolves with the worker and whether it said "ready". */
function spawnWorker(url) {
  let w;
  try {
    w = new Worker(url, { type: 'module' });
  } catch (e) {
    return Promise.resolve({ worker: null, outcome: 'refused', refusal: e });
  }
  return new Promise((ok) => {
    const end = (outcome) => {
      clearTimeout(t);
      w.removeEventListener('message', onMessage);
      w.removeEventListener('error', onError);
      ok({ worker: w, outcome });
    };
    const onMessage = (ev) => { if (ev.data?.action === 'ready') end('ready'); };
    const onError = (ev) => end(`error${ev?.message ? ` (${ev.message})` : ''}`);
    const t = setTimeout(() => end('timeout'), WORKER_READY);
    w.addEventListener('message', onMessage);
    w.addEventListener('error', onError);
  });
}

/** The engine's worker code run on the page's thread: slower, but the book still opens. */
async function mainThreadWorker(url) {
  try {
    await within(import(/* webpackIgnore: true */ url), LIB_TIMEOUT);
  } catch (e) {
    diag(`pdf.js main-thread worker failed to load: ${outcomeOf(e)}`);
  }
}

async function startLocalWorker(lib, spawned, url) {
  const s = await spawned;
  if (s.refusal) {
    diag(`pdf.js worker refused: ${s.refusal.name}: ${s.refusal.message}`);
    await mainThreadWorker(url);
    return `main thread (${s.refusal.name})`;
  }
  if (s.outcome !== 'ready') {
    s.worker.terminate();
    diag(`pdf.js worker not ready: ${s.outcome}`);
    await mainThreadWorker(url);
    return `main thread (${s.outcome})`;
  }
  try {
    lib.GlobalWorkerOptions.workerPort = s.worker;
  } catch (e) {
    s.worker.terminate();
    diag(`pdf.js refused its worker port: ${e?.message || e}`);
    await mainThreadWorker(url);
    return 'main thread (port rejected)';
  }
  return 'worker thread';
}

async function loadLib() {
  const t0 = tnow();
  const files = engineFiles();
  if (!files) throw fail('lib_init', 'this build carries no PDF engine');
  const libUrl = addressOf(files.lib);
  const workerUrl = files.worker ? addressOf(files.worker) : '';
  const spawned = workerUrl ? spawnWorker(workerUrl) : null;
  let outcome = 'load';
  let ns = null;
  try {
    ns = await within(import(/* webpackIgnore: true */ libUrl), LIB_TIMEOUT);
  } catch (e) {
    outcome = outcomeOf(e);
  }
  const lib = globalThis.pdfjsLib?.getDocument ? globalThis.pdfjsLib : ns?.getDocument ? ns : null;
  if (!lib) {
    spawned?.then((s) => s.worker?.terminate());
    attempt++;
    throw fail('lib_init', `engine file ${files.lib}: ${outcome}`);
  }
  globalThis.pdfjsLib = lib;
  if (workerUrl) lib.GlobalWorkerOptions.workerSrc = workerUrl;
  st.engine = spawned ? await startLocalWorker(lib, spawned, workerUrl) : 'main thread (no worker file)';
  const ms = Math.round(tnow() - t0);
  st.lib = { id: OWN_COPY, ms, version: lib.version || '?' };
  diag(`pdf.js ${st.lib.version} loaded (files), ${st.engine}, ${ms} ms`);
  return lib;
}

let libP = null;

/** The engine, loaded once; a failed load is forgotten so the next need tries again. */
function ensureLib() {
  if (!libP) {
    libP = loadLib().catch((e) => {
      libP = null;
      throw asReaderError(e);
    });
  }
  return libP;
}

// ---- probing a book fetched from an address ----

const usableUrl = (url) => typeof url === 'string' && url.length > 1 && !url.includes('%%');
const HTML_START = /<(!doctype|html|head|body)[\s>]/i;

function violated(url) {
  let host = '';
  try { host = new URL(url, document.baseURI).host; } catch { host = ''; }
  return CSP_VIOLATIONS.some((v) => v.blocked === url || (host && String(v.blocked).includes(host)));
}

async function firstBytes(res) {
  const reader = res.body?.getReader?.();
  if (!reader) return new Uint8Array(await res.arrayBuffer()).subarray(0, PROBE_BYTES);
  const parts = [];
  let got = 0;
  while (got < PROBE_BYTES) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
    got += value.byteLength;
  }
  reader.cancel().catch(() => {});
  const out = new Uint8Array(Math.min(got, PROBE_BYTES));
  let at = 0;
  for (const p of parts) {
    const take = Math.min(p.byteLength, out.byteLength - at);
    out.set(p.subarray(0, take), at);
    at += take;
    if (at >= out.byteLength) break;
  }
  return out;
}

/** Probes a book's address: `status`, `ms`, `ct`, `total`, `ranges`, or a reader error. */
async function probeBook(url) {
  if (!usableUrl(url) || url.includes('%%BOOK_URL%%')) throw fail('no_source', 'no book address in this build');
  const t0 = tnow();
  const abs = new URL(url, document.baseURI);
  let res;
  try {
    res = await fetch(abs.href, { headers: { Range: `bytes=0-${PROBE_BYTES - 1}` }, cache: 'no-store', credentials: 'same-origin' });
  } catch (e) {
    await new Promise((ok) => setTimeout(ok, 80)); // the policy report arrives a moment later
    if (globalThis.navigator?.onLine === false) throw fail('offline', `${e?.name}: ${e?.message}`);
    if (violated(abs.href)) throw fail('csp_book', abs.href);
    if (abs.origin !== location.origin) {
      const opaque = await fetch(abs.href, { mode: 'no-cors', cache: 'no-store' }).then(() => true, () => false);
      if (opaque) throw fail('cors', 'server answered but did not allow this page to read it');
    }
    throw fail('network', `${e?.name}: ${e?.message}`);
  }
  const ms = Math.round(tnow() - t0);
  const ct = res.headers.get('content-type') || '';
  const cr = res.headers.get('content-range') || '';
  const total = Number(cr.split('/')[1]) || (res.status === 200 ? Number(res.headers.get('content-length')) || 0 : 0);
  const ranges = res.status === 206;
  diag(`probe: HTTP ${res.status} in ${ms} ms, ${ct || 'no type'}, ${total || '?'} bytes, ranges ${ranges ? 'yes' : 'no'}`);
  if (res.status === 404 || res.status === 410) throw fail('not_found', `HTTP ${res.status}`);
  if (res.status === 401 || res.status === 403) throw fail('forbidden', `HTTP ${res.status}`);
  if (res.status >= 500) throw fail('server', `HTTP ${res.status}`);
  if (!res.ok) throw fail('download', `HTTP ${res.status}`);
  let head;
  try { head = await firstBytes(res); } catch (e) { throw fail('download', `${e?.name}: ${e?.message}`); }
  const text = new TextDecoder('latin1').decode(head);
  if (/text\/html/i.test(ct) || HTML_START.test(text.slice(0, 256))) throw fail('login_page', `HTTP ${res.status} ${ct}`);
  if (!text.includes('%PDF-')) throw fail('corrupt', `no %PDF- in the first ${head.byteLength} bytes`);
  diag(`probe: signature ${JSON.stringify(text.slice(text.indexOf('%PDF-'), text.indexOf('%PDF-') + 8))}`);
  return { status: res.status, ms, ct, total, ranges };
}

export const Engine = define('Engine', () => ({
  ensureLib, probeBook, fail, codeOf, asReaderError, FILE_KINDS, usableUrl, st,
}));
