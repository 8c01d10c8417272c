// Diagnostics: when a book will not open, the reader checks itself on the very device and web view
// that failed, and gives a plain-text report to send to support. The reader check walks the real
// path (network, engine, the book's file, opening, drawing a page, storage, the device) in seven
// rows; the detailed diagnosis tests each layer of the environment on its own and names one root
// verdict. The test book is the built-in chemistry book.
//
// Outside code never runs in this page: where a layer is judged by whether a script or worker from
// a public host would run, the host is only fetched, and the record says the script was not run
// and what the fetch showed (see probes.js).
import { AppConfig, CSP_VIOLATIONS, LOG, diag, onDiag } from '../core/core.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { call, define } from '../core/registry.js';
import { st } from './engine.js';
import { Offline } from './offline.js';
import { pieceUrl } from './manifest.js';
import { KINDS } from './errors.js';
import { CHEM_ID } from '../content/library.js';
import { darkSamples, deviceText, recordLine, verdictOf } from './diag-rules.js';
import { probeHosts, probeFeatures, PROBE_DEFAULTS } from './probes.js';

const ROWS = Object.freeze([
  ['net', 'الاتصال بالإنترنت'],
  ['lib', 'مكتبة عرض الكتب'],
  ['file', 'ملف الكتاب على الخادم'],
  ['open', 'فتح الكتاب'],
  ['render', 'عرض صفحة من الكتاب'],
  ['store', 'الحفظ على الجهاز'],
  ['dev', 'الجهاز والمتصفح'],
]);

const W = Object.freeze({
  title: 'فحص تشغيل القارئ',
  advTitle: 'التشخيص المفصّل للطبقات',
  waiting: 'بانتظار الفحص',
  skipped: 'لم يُفحص لأن خطوة سابقة فشلت',
  notChecked: 'لم يُفحص',
  copy: 'انسخ التقرير',
  again: 'إعادة الفحص',
  copied: 'نُسخ التقرير، أرسله لي كما هو',
  copiedSel: 'نُسخ التقرير',
  copyHand: 'حدّد نص التقرير بالأسفل وانسخه يدويًا',
  advCopied: 'نُسخ التقرير المتقدم',
  advRunning: 'جارٍ الفحص، قد يستغرق دقيقة…',
  advDone: 'اكتمل الفحص. انسخ التقرير وأرسله.',
  direct: 'افتح محرك العرض مباشرة',
});

const MARK = { true: '✓', false: '✗', null: '–' };
const mib = (n) => (n / 1048576).toFixed(1);
const ms = (t0) => Math.round(performance.now() - t0);

export const Diagnostics = define('Diagnostics', () => {
  /** key → { ok, text }; a missing key is still waiting. */
  let results = new Map();
  let running = null;
  let sheet = null;
  let advanced = { records: [], lines: [], verdict: null, at: '' };
  let advRunning = null;
  let advSheet = null;
  let startedAt = '';

  const testBook = () => call('Library', 'book', CHEM_ID) || { id: CHEM_ID, title: 'الكيمياء', textbook: true };

  // ---- the reader check ----

  function setRow(key, ok, text) {
    results.set(key, { ok, text });
    diag('check ' + key + ': ' + (ok === true ? 'OK' : ok === false ? 'FAIL' : 'SKIP') + ' | ' + text);
    paint();
  }

  /** Runs the seven rows in order; a second call while running returns the same run. */
  function runDiagnostics() {
    if (running) return running;
    results = new Map();
    startedAt = new Date().toISOString();
    paint();
    running = check().catch((e) => diag('check: internal error: ' + (e?.message || e))).finally(() => { running = null; paint(); });
    return running;
  }

  async function check() {
    const online = navigator.onLine !== false;
    setRow('net', online, online ? 'متصل' : 'الجهاز غير متصل');

    let lib = null;
    try {
      lib = await call('Engine', 'ensureLib');
      setRow('lib', true, 'مضمّنة داخل الصفحة بلا CDN' + '، الإصدار ' + (lib.version || '?') + '، المعالجة: ' + (st.engine || '?'));
    } catch (e) {
      const r = call('Engine', 'asReaderError', e);
      const [, title] = KINDS[r.kind] || KINDS.unknown;
      setRow('lib', false, title + ' (' + (r.detail || e?.message || '') + ')');
    }

    const book = testBook();
    const fileOk = await checkFile(book);

    let doc = null;
    if (lib && fileOk) {
      const was = call('Reader', 'docIds').includes(book.id);
      const t0 = performance.now();
      try {
        doc = await openTestBook(book);
        setRow('open', true, doc.numPages + ' صفحة، ' + (was ? 'كان مفتوحًا مسبقًا في الذاكرة' : 'فُتح خلال ' + ms(t0) + ' ms'));
      } catch (e) {
        setRow('open', false, (e?.name || 'Error') + ': ' + (e?.message || e));
      }
    } else setRow('open', null, W.skipped);

    if (doc) {
      const n = Math.min(12, doc.numPages);
      const t0 = performance.now();
      try {
        const dark = await renderDark(doc, n, 0.5);
        setRow('render', dark > 20, 'صفحة ' + n + ' خلال ' + ms(t0) + ' ms' + (dark > 20 ? '' : '، لكنها ظهرت فارغة'));
      } catch (e) {
        setRow('render', false, (e?.name || 'Error') + ': ' + (e?.message || e));
      }
    } else setRow('render', null, W.notChecked);

    await checkStore();
    setRow('dev', true, deviceText(navigator.userAgent, screen, devicePixelRatio, navigator.deviceMemory));
  }

  /** The first bytes of the test book, through its pieces. */
  async function checkFile(book) {
    if (!call('Offline', 'has', book.id)) {
      setRow('file', false, KINDS.no_source[1]);
      return false;
    }
    try {
      const s = await call('Offline', 'status', book.id);
      const head = await call('Offline', 'range', book.id, 0, Math.min(1024, s.size));
      const pdf = new TextDecoder('latin1').decode(head).startsWith('%PDF-');
      const kept = s.state === 'ready' ? 'محفوظ على الجهاز' : 'محفوظ منه ' + s.have + ' من ' + s.n;
      setRow('file', pdf, (pdf ? 'توقيع PDF سليم، ' : 'الملف ليس PDF، ') + mib(s.size) + ' MB بقطع ' + s.n + '، ' + kept);
      return pdf;
    } catch (e) {
      setRow('file', false, e?.kind === 'offline' ? 'الجهاز غير متصل والكتاب غير محفوظ' : (e?.kind || e?.name || 'error') + ': ' + (e?.message || e));
      return false;
    }
  }

  /** The test book's document: the reader's own when open, else opened through the pieces. */
  async function openTestBook(book) {
    if (call('Reader', 'docIds').includes(book.id)) return call('Reader', 'loadDoc', book);
    const params = await call('Offline', 'docParams', book, call('Engine', 'ensureLib'));
    if (!params) throw new Error('no version of the book to open');
    return call('Reader', 'loadDoc', book, null, params);
  }

  async function renderDark(doc, n, scale) {
    const page = await doc.getPage(n);
    const viewport = page.getViewport({ scale });
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.floor(viewport.width));
    canvas.height = Math.max(1, Math.floor(viewport.height));
    const ctx = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    await page.render({ canvasContext: ctx, viewport }).promise;
    return darkSamples(ctx.getImageData(0, 0, canvas.width, canvas.height).data);
  }

  async function checkStore() {
    const key = KEYS.selftest(Date.now());
    const value = 'ok-' + Math.random().toString(36).slice(2);
    try {
      await KV.set(key, value);
      const back = await KV.get(key);
      await KV.del(key);
      const mode = KV.mode();
      const ok = back === value && mode !== 'mem';
      setRow('store', ok, mode === 'idb' ? 'IndexedDB يعمل' : mode === 'ls' ? 'localStorage يعمل' : 'لا يوجد تخزين دائم، الملاحظات لن تبقى بعد الإغلاق');
    } catch (e) {
      setRow('store', false, (e?.name || 'Error') + ': ' + (e?.message || e));
    }
  }

  /** The plain-text report: the rows in their fixed order, whatever finished first. */
  function reportText() {
    const lines = ['Velmora reader self-test', startedAt || new Date().toISOString(), 'book url: -',
      'page: ' + location.href.split('?')[0], ''];
    for (const [key, label] of ROWS) {
      const r = results.get(key);
      if (!r) continue;
      lines.push((r.ok === true ? 'OK   ' : r.ok === false ? 'FAIL ' : 'SKIP ') + key + ' | ' + label + ' | ' + r.text);
    }
    lines.push('', 'UA: ' + navigator.userAgent, '', '--- log ---', ...LOG);
    return lines.join('\n');
  }

  // ---- the sheets ----

  function openDiag() {
    if (!sheet) {
      const body = document.createElement('div');
      body.className = 'nzd-box';
      const list = document.createElement('ul');
      list.className = 'nzd-rows';
      for (const [key, label] of ROWS) {
        const li = document.createElement('li');
        li.className = 'nzd-row';
        li.dataset.row = key;
        li.innerHTML = '<span class="nzd-mark" aria-hidden="true"></span><span class="nzd-label"></span><span class="nzd-text"></span>';
        li.querySelector('.nzd-label').textContent = label;
        list.append(li);
      }
      const report = document.createElement('textarea');
      report.className = 'nzd-report';
      report.readOnly = true;
      report.dir = 'ltr';
      report.setAttribute('aria-label', 'Velmora reader self-test');
      report.dataset.d = 'report';
      body.append(list, report);
      const stop = onDiag(() => paint());
      const d = call('UI2', 'dialog', {
        title: W.title, body,
        actions: [
          { label: W.copy, id: 'diagCopy', onClick: () => { copyReport(); return false; } },
          { label: W.again, variant: 'outline', id: 'diagAgain', onClick: () => { runDiagnostics(); return false; } },
          { label: W.advTitle, variant: 'outline', id: 'diagAdvanced', onClick: () => { openAdvanced(); return false; } },
        ],
        onClose: () => { stop(); sheet = null; },
      });
      d.el.dataset.sheet = 'diag';
      sheet = { d, list, report };
    }
    paint();
    return runDiagnostics();
  }

  function paint() {
    if (!sheet) return;
    for (const li of sheet.list.children) {
      const r = results.get(li.dataset.row);
      li.dataset.ok = r ? String(r.ok) : '';
      li.querySelector('.nzd-mark').textContent = r ? MARK[String(r.ok)] : '•';
      li.querySelector('.nzd-text').textContent = r ? r.text : W.waiting;
    }
    sheet.report.value = reportText();
  }

  /** Puts `text` on the clipboard, else selects it in `area` and copies; says which worked. */
  async function copyText(text, area, done, doneSel) {
    try {
      await navigator.clipboard.writeText(text);
      call('UI2', 'toast', done);
      return true;
    } catch { /* no clipboard access: select and copy */ }
    if (area) {
      area.value = text;
      area.focus();
      area.select();
      let ok = false;
      try { ok = document.execCommand('copy'); } catch { ok = false; }
      call('UI2', 'toast', ok ? doneSel : W.copyHand);
      return ok;
    }
    call('UI2', 'toast', W.copyHand);
    return false;
  }

  function copyReport() {
    const text = reportText() + (advanced.lines.length ? '\n\n' + advancedText() : '');
    return copyText(text, sheet?.report, W.copied, W.copiedSel);
  }

  // ---- the detailed diagnosis ----

  function record(stage, fields = {}) {
    advanced.records.push({ stage, ...fields });
    advanced.lines.push(recordLine(stage, fields));
    paintAdvanced();
  }

  function runAdvanced() {
    if (advRunning) return advRunning;
    advanced = { records: [], lines: [], verdict: null, at: new Date().toISOString() };
    paintAdvanced(W.advRunning);
    advRunning = layers().catch((e) => record('DIAG_INTERNAL_ERROR', { message: e?.message || String(e) }))
      .finally(() => { advRunning = null; paintAdvanced(W.advDone); });
    return advRunning;
  }

  async function layers() {
    const probes = { ...PROBE_DEFAULTS, ...(AppConfig.probes || {}) };
    const book = testBook();
    const bookUrl = call('Offline', 'has', book.id)
      ? pieceUrl(Offline.base, book.id, call('Offline', 'latest', book.id).v, 0) : '';
    record('CONTEXT', {
      origin: location.origin, protocol: location.protocol, url: location.href.split('?')[0],
      secure: isSecureContext, isolated: !!globalThis.crossOriginIsolated,
      framed: window !== window.top ? 'yes' : 'no', online: navigator.onLine !== false,
      android_webview: /; wv\)/.test(navigator.userAgent),
    });
    const sw = navigator.serviceWorker;
    const regs = sw?.getRegistrations ? await sw.getRegistrations().catch(() => []) : [];
    record('SERVICE_WORKER', { supported: !!sw, controller: sw?.controller?.scriptURL || 'none', registrations: regs.length });
    await headers('DOC_HEADERS', location.href);
    const bookHead = bookUrl ? await headers('BOOK_HEADERS', bookUrl, 'bytes=0-0') : null;
    const metas = [...document.querySelectorAll('meta[http-equiv]')].map((m) => m.httpEquiv + ': ' + m.content);
    record('CSP_META', { policies: metas.join(' | ') || 'none' });
    let evalOk = false;
    try { evalOk = new Function('return 2')() === 2; } catch { evalOk = false; }
    record('CSP_PROBE', { eval: evalOk ? 'allowed' : 'blocked', ...(await imageProbe(probes.image)) });
    const hosts = await probeHosts(probes, bookUrl, record);
    for (const v of CSP_VIOLATIONS) record('CSP_VIOLATION', { blocked: v.blocked, directive: v.directive, policy: v.policy });
    if (!CSP_VIOLATIONS.length) record('CSP_VIOLATION', { note: 'none recorded in this session' });
    const publicHosts = new Set([...probes.scripts, ...probes.engine, ...probes.workers, ...probes.styles, probes.font, probes.library, probes.control, probes.image]
      .filter(Boolean).map(hostOf));
    hosts.violationHost = CSP_VIOLATIONS.map((v) => hostOf(v.blocked)).find((h) => h && publicHosts.has(h)) || '';
    await probeFeatures(record);
    const local = await localEngine(book);
    record('BOOK', bookHead ? { source: 'pieces', url: bookUrl, status: bookHead.status, bytes: call('Offline', 'latest', book.id)?.size }
      : { source: 'none', note: 'the test book has no pieces in this build' });
    const bookFail = bookHead && !bookHead.ok ? { kind: failKind(bookHead.status), detail: 'HTTP ' + bookHead.status } : null;
    advanced.verdict = verdictOf({ hosts, local, violations: CSP_VIOLATIONS.slice(), isolated: !!globalThis.crossOriginIsolated, bookFail });
    const v = advanced.verdict;
    record('VERDICT', { root: v.root, local: v.local, env: v.env, title: v.title });
    for (const n of v.notes) record('NOTE', { code: n.code, text: n.text });
  }

  async function headers(stage, url, range) {
    const t0 = performance.now();
    try {
      const res = await fetch(url, { method: 'GET', cache: 'no-store', headers: range ? { Range: range } : {} });
      const h = (k) => res.headers.get(k) || '';
      record(stage, {
        status: res.status, ms: ms(t0), type: h('content-type'), csp: h('content-security-policy'),
        csp_ro: h('content-security-policy-report-only'), coep: h('cross-origin-embedder-policy'),
        coop: h('cross-origin-opener-policy'), corp: h('cross-origin-resource-policy'),
        permissions: h('permissions-policy'), frame: h('x-frame-options'), nosniff: h('x-content-type-options'),
        server: h('server'), via: h('via'),
      });
      res.body?.cancel?.().catch(() => {});
      return { ok: res.ok, status: res.status };
    } catch (e) {
      record(stage, { error: (e?.name || 'Error') + ': ' + (e?.message || e), ms: ms(t0) });
      return { ok: false, status: 0 };
    }
  }

  /** An image from a public host: loading a picture runs nothing, and tells whether the policy lets it in. */
  function imageProbe(url) {
    if (!url) return Promise.resolve({ image: 'not configured' });
    return new Promise((done) => {
      const img = new Image();
      const t = setTimeout(() => { img.src = ''; done({ image: 'timeout' }); }, 8000);
      img.onload = () => { clearTimeout(t); done({ image: 'loaded' }); };
      img.onerror = () => { clearTimeout(t); done({ image: 'failed' }); };
      img.src = url;
    });
  }

  /** The page's own engine: its version and thread, then the test book's page 12 drawn. */
  async function localEngine(book) {
    const out = { loaded: false, opened: false, rendered: false, worker: /worker/.test(st.engine || '') };
    let lib;
    try { lib = await call('Engine', 'ensureLib'); out.loaded = true; } catch (e) {
      record('LOCAL_PDFJS', { loaded: false, error: e?.message || String(e) });
      return out;
    }
    let doc = null;
    try { doc = await withTimeout(openTestBook(book), 30000); out.opened = true; } catch (e) { out.error = e?.message || String(e); }
    if (doc) {
      try { out.rendered = (await renderDark(doc, Math.min(12, doc.numPages), 0.6)) > 20; } catch (e) { out.error = e?.message || String(e); }
    }
    record('LOCAL_PDFJS', {
      version: lib.version, source: 'embedded', thread: st.engine, opened: out.opened,
      render: out.rendered ? 'OK' : doc ? 'BLANK' : 'not drawn', error: out.error || '',
      other_thread: 'not tried: the engine runs where it started (' + (st.engine || '?') + ')',
    });
    return out;
  }

  const failKind = (status) => (status === 404 ? 'not_found' : status === 401 || status === 403 ? 'forbidden' : status >= 500 ? 'server' : 'network');
  const hostOf = (url) => { try { return new URL(url).host; } catch { return ''; } };

  const withTimeout = (p, t) => Promise.race([p, new Promise((_, no) => setTimeout(() => no(new Error('timeout ' + t + ' ms')), t))]);

  function advancedText() {
    return ['Velmora advanced diagnostics ' + advanced.at, 'UA: ' + navigator.userAgent, ...advanced.lines].join('\n');
  }

  function openAdvanced() {
    if (!advSheet) {
      const body = document.createElement('div');
      body.className = 'nzd-box';
      const status = document.createElement('p');
      status.className = 'nzd-status';
      status.setAttribute('role', 'status');
      const verdict = document.createElement('div');
      verdict.className = 'nzd-verdict';
      verdict.hidden = true;
      const report = document.createElement('textarea');
      report.className = 'nzd-report';
      report.readOnly = true;
      report.dir = 'ltr';
      report.dataset.d = 'advanced';
      body.append(status, verdict, report);
      const d = call('UI2', 'dialog', {
        title: W.advTitle, body,
        actions: [
          { label: W.copy, id: 'advCopy', onClick: () => { copyAdvanced(); return false; } },
          { label: W.again, variant: 'outline', onClick: () => { runAdvanced(); return false; } },
          { label: W.direct, variant: 'outline', onClick: () => { directNav(); return false; } },
        ],
        onClose: () => { advSheet = null; },
      });
      d.el.dataset.sheet = 'advanced';
      advSheet = { d, status, verdict, report };
    }
    return runAdvanced();
  }

  function paintAdvanced(statusText) {
    if (!advSheet) return;
    if (statusText) advSheet.status.textContent = statusText;
    advSheet.report.value = advancedText();
    const v = advanced.verdict;
    advSheet.verdict.hidden = !v;
    if (v) {
      advSheet.verdict.replaceChildren();
      const t = document.createElement('strong');
      t.textContent = v.title;
      const p = document.createElement('p');
      p.textContent = [v.explain, ...v.notes.map((n) => n.text)].filter(Boolean).join(' ');
      const eng = document.createElement('p');
      eng.textContent = v.engineLine;
      const code = document.createElement('p');
      code.dir = 'ltr';
      code.textContent = 'ROOT=\u2066' + v.root + '\u2069  LOCAL=\u2066' + v.local + '\u2069';
      advSheet.verdict.append(t, p, eng, code);
    }
  }

  function copyAdvanced() {
    const text = advancedText() + '\n\n--- basic log ---\n' + LOG.join('\n');
    return copyText(text, advSheet?.report, W.advCopied, W.advCopied);
  }

  /** Asks the host to open the engine's file on a public host, and records what became of it. */
  async function directNav() {
    const probes = { ...PROBE_DEFAULTS, ...(AppConfig.probes || {}) };
    const url = probes.engine?.[0] || '';
    let outcome = 'not configured';
    if (url) {
      try { outcome = (await call('UI2', 'openExternal', url)) ? 'opened outside the app' : 'refused'; } catch (e) { outcome = 'error: ' + (e?.message || e); }
    }
    record('DIRECT_NAV', { url, outcome });
  }

  return {
    openDiag, runDiagnostics, copyReport, openAdvanced, runAdvanced, copyAdvanced, directNav,
    /** The rows' results and the report, for the support page and the tests. */
    get results() { return Object.fromEntries(results); },
    reportText, advancedText,
    get verdict() { return advanced.verdict; },
    ROWS,
  };
});
