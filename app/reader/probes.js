// The detailed diagnosis's probes of the web view and of the public hosts around it.
//
// Our page never runs code from outside. Each record that would need an outside script, style or
// worker to run says so (RUN=no) and is decided instead from what can be seen without running it:
//   SCRIPT_LOAD  – reachable: the no-cors fetch got a real answer (opaque or 2xx/3xx after at least
//                  15 ms; a faster answer is made up inside the device); allowed: this page's own
//                  script policy names the host; WOULD_RUN = both.
//   STYLE_LOAD   – the same, against the style policy; the web font is judged by whether the page's
//                  own font is available (document.fonts), which is what the reader needs.
//   FEATURE worker_*_public – the HEAD fetch of the worker file and the worker policy.
// The local features (blob and data scripts, module imports, workers, WebAssembly...) run our own
// one-line code, which is what they test.

/** The public addresses probed, a build setting (`probes` in the page's configuration). */
export const PROBE_DEFAULTS = Object.freeze({
  scripts: ['https://cdn.jsdelivr.net/npm/dayjs@1.11.13/dayjs.min.js', 'https://unpkg.com/dayjs@1.11.13/dayjs.min.js'],
  engine: ['https://cdn.jsdelivr.net/npm/pdfjs-dist@5.6.205/legacy/build/pdf.min.mjs', 'https://unpkg.com/pdfjs-dist@5.6.205/legacy/build/pdf.min.mjs'],
  workers: ['https://cdn.jsdelivr.net/npm/pdfjs-dist@5.6.205/legacy/build/pdf.worker.min.mjs', 'https://unpkg.com/pdfjs-dist@5.6.205/legacy/build/pdf.worker.min.mjs'],
  styles: ['https://cdn.jsdelivr.net/npm/normalize.css@8.0.1/normalize.css'],
  font: 'https://fonts.googleapis.com/css2?family=Readex+Pro&display=swap',
  library: 'https://cdnjs.cloudflare.com/ajax/libs/lodash.js/4.17.21/lodash.min.js',
  control: 'https://example.com/',
  image: 'https://www.google.com/favicon.ico',
});

const FETCH_TIMEOUT = 8000;
const MADE_UP_MS = 15;
const RUN_NO = 'no (outside code never runs in this page)';

const within = (p, ms) => Promise.race([p, new Promise((_, no) => setTimeout(() => no(new Error('timeout ' + ms + ' ms')), ms))]);
const hostOf = (url) => { try { return new URL(url).host; } catch { return ''; } };

/** One fetch in one mode, timed: { status, type, ms, real, error }. */
async function timedFetch(url, mode, method = 'GET', headers) {
  const t0 = performance.now();
  const ac = new AbortController();
  try {
    const res = await within(fetch(url, { mode, method, cache: 'no-store', signal: ac.signal, headers, credentials: 'omit' }), FETCH_TIMEOUT);
    const ms = Math.round(performance.now() - t0);
    res.body?.cancel?.().catch(() => {});
    const real = ms >= MADE_UP_MS && (res.type === 'opaque' || (res.status >= 200 && res.status < 400));
    return { status: res.status, type: res.type, ms, real };
  } catch (e) {
    ac.abort();
    return { status: 0, type: 'error', ms: Math.round(performance.now() - t0), real: false, error: (e?.name || 'Error') + ': ' + (e?.message || e) };
  }
}

/** The page's own policy for a directive (from its meta policy): the sources it lists. */
function policySources(directive) {
  const text = [...document.querySelectorAll('meta[http-equiv="Content-Security-Policy" i]')].map((m) => m.content).join(';');
  const find = (name) => text.split(';').map((s) => s.trim().split(/\s+/)).find((p) => p[0] === name);
  const d = find(directive) || find('default-src');
  return d ? d.slice(1) : null; // null: no policy, everything allowed
}

/** Whether the page's policy for `directive` lets `url` in. */
export function policyAllows(sources, url) {
  if (!sources) return true;
  let u;
  try { u = new URL(url); } catch { return false; }
  return sources.some((s) => {
    if (s === '*') return true;
    if (s === u.protocol) return true;
    const m = s.match(/^(https?:\/\/)?(\*\.)?([^/:]+)(:\d+)?/);
    if (!m || s.startsWith("'")) return false;
    return m[2] ? u.host.endsWith('.' + m[3]) : u.host === m[3] + (m[4] || '');
  });
}

/**
 * Fetches the test book and every public address in each mode, and records what a script, a style
 * and a worker from them would meet. Returns the facts the verdict needs.
 */
export async function probeHosts(p, bookUrl, record) {
  const facts = { real: false, anyExecuted: false, onlyAnonExecuted: false, sameOriginOk: false, swControls: !!navigator.serviceWorker?.controller, violationHost: '', slowestFail: 0, madeUp: 0, controlFailed: false };
  if (bookUrl) {
    const r = await timedFetch(bookUrl, 'cors', 'GET', { Range: 'bytes=0-1' });
    facts.sameOriginOk = r.status === 200 || r.status === 206;
    record('FETCH', { target: 'book', url: bookUrl, status: r.status, ms: r.ms, error: r.error });
  }
  const publicUrls = [...p.scripts, ...p.engine, ...p.styles, p.font, p.library, p.control].filter(Boolean);
  const reach = new Map();
  for (const url of publicUrls) {
    let best = null;
    for (const [mode, method] of [['cors', 'GET'], ['no-cors', 'GET'], ['cors', 'HEAD']]) {
      const r = await timedFetch(url, mode, method);
      const timing = performance.getEntriesByName(url).pop();
      record('FETCH', { url, mode, method, status: r.status, type: r.type, ms: r.ms, real: r.real, error: r.error, timing: timing ? Math.round(timing.duration) + 'ms' : '' });
      if (r.real) best = r;
      else if (r.status === 0) {
        facts.slowestFail = Math.max(facts.slowestFail, r.ms);
        if (r.ms < MADE_UP_MS) facts.madeUp++;
      }
    }
    reach.set(url, !!best);
    if (best) facts.real = true;
    if (url === p.control && !best) facts.controlFailed = true;
  }
  const scriptSrc = policySources('script-src');
  for (const url of [...p.scripts, ...p.engine, p.library].filter(Boolean).slice(0, 5)) {
    const allowed = policyAllows(scriptSrc, url);
    const would = reach.get(url) && allowed;
    if (would) facts.anyExecuted = true;
    record('SCRIPT_LOAD', { url, run: RUN_NO, reachable: reach.get(url) ? 'yes' : 'no', policy: allowed ? 'allows' : 'blocks', would_run: would ? 'yes' : 'no' });
  }
  const styleSrc = policySources('style-src');
  for (const url of p.styles.slice(0, 1)) {
    record('STYLE_LOAD', { url, run: RUN_NO, reachable: reach.get(url) ? 'yes' : 'no', policy: policyAllows(styleSrc, url) ? 'allows' : 'blocks' });
  }
  let fontOk = false;
  try { fontOk = document.fonts.check('16px "Readex Pro"'); } catch { fontOk = false; }
  record('STYLE_LOAD', { font: 'Readex Pro', available: fontOk ? 'yes' : 'no', link: p.font ? 'not loaded (the page carries its own fonts)' : '' });
  const workerSrc = policySources('worker-src') || policySources('script-src');
  for (const url of p.workers) {
    const r = await timedFetch(url, 'no-cors', 'GET');
    record('FEATURE', { name: 'worker_public_' + hostOf(url), run: RUN_NO, reachable: r.real ? 'yes' : 'no', policy: policyAllows(workerSrc, url) ? 'allows' : 'blocks', ms: r.ms });
  }
  return facts;
}

// ---- the web view's own features, each a one-line script of ours ----

function once(fn, ms = 6000) {
  return within(new Promise(fn), ms);
}

const flag = () => '__vlDiag' + Math.random().toString(36).slice(2);

function scriptRuns(make) {
  return once((ok, no) => {
    const name = flag();
    const s = make(`window.${name}=1`);
    s.onload = () => { s.remove(); window[name] ? ok() : no(new Error('did not run')); delete window[name]; };
    s.onerror = () => { s.remove(); no(new Error('refused')); };
    document.head.append(s);
    if (!s.src) { s.remove(); window[name] ? ok() : no(new Error('did not run')); delete window[name]; }
  });
}

function workerEcho(url, options) {
  return once((ok, no) => {
    let w;
    try { w = new Worker(url, options); } catch (e) { no(e); return; }
    w.onmessage = (e) => { w.terminate(); e.data === 'pong' ? ok() : no(new Error('bad answer')); };
    w.onerror = (e) => { w.terminate(); no(new Error(e?.message || 'worker error')); };
    w.postMessage('ping');
  });
}

const ECHO = "onmessage=function(e){postMessage(e.data==='ping'?'pong':'?')}";
const blobUrl = (text, type = 'text/javascript') => URL.createObjectURL(new Blob([text], { type }));
// The smallest WebAssembly module: the magic number and version.
const WASM = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]);

const FEATURES = [
  ['fetch', () => fetch(location.href, { cache: 'no-store' }).then((r) => { r.body?.cancel?.(); if (!r.ok) throw new Error('HTTP ' + r.status); })],
  ['blob_url', () => fetch(blobUrl('x', 'text/plain')).then((r) => r.text()).then((t) => { if (t !== 'x') throw new Error('bad body'); })],
  ['classic_script_inline_dynamic', () => scriptRuns((code) => { const s = document.createElement('script'); s.textContent = code; return s; })],
  ['classic_script_blob', () => scriptRuns((code) => { const s = document.createElement('script'); s.src = blobUrl(code); return s; })],
  ['classic_script_data', () => scriptRuns((code) => { const s = document.createElement('script'); s.src = 'data:text/javascript,' + encodeURIComponent(code); return s; })],
  ['module_script_inline', () => scriptRuns((code) => { const s = document.createElement('script'); s.type = 'module'; s.textContent = code; return s; })],
  ['module_script_blob', () => scriptRuns((code) => { const s = document.createElement('script'); s.type = 'module'; s.src = blobUrl(code); return s; })],
  ['dynamic_import_blob', () => import(/* webpackIgnore: true */ blobUrl('export default 7')).then((m) => { if (m.default !== 7) throw new Error('bad module'); })],
  ['eval_new_function', async () => { if (new Function('return 3')() !== 3) throw new Error('bad result'); }],
  ['webassembly', () => WebAssembly.instantiate(WASM)],
  ['offscreen_canvas', async () => { if (!new OffscreenCanvas(1, 1).getContext('2d')) throw new Error('no context'); }],
  ['worker_blob', () => workerEcho(blobUrl(ECHO))],
  ['worker_data_url', () => workerEcho('data:text/javascript,' + encodeURIComponent(ECHO))],
  ['worker_module_blob', () => workerEcho(blobUrl(ECHO), { type: 'module' })],
];

/** Runs each local feature test: a FEATURE record each, OK or FAIL with its time. */
export async function probeFeatures(record) {
  const out = {};
  for (const [name, test] of FEATURES) {
    const t0 = performance.now();
    let ok = true;
    let error = '';
    try { await within(Promise.resolve().then(test), 6000); } catch (e) { ok = false; error = (e?.name || 'Error') + ': ' + (e?.message || e); }
    out[name] = ok;
    record('FEATURE', { name, result: ok ? 'OK' : 'FAIL', ms: Math.round(performance.now() - t0), error });
  }
  return out;
}
