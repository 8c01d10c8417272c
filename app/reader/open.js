// Reader: takes a book (a textbook in pieces, a file at an address, a PDF the student picked) to an
// open document with its page on screen, and lets it go again. One opening at a time, the newest
// request wins (every step re-checks its opening number after each wait); the last three documents
// stay open for a quick return; documents are let go carefully because all of them share the
// engine's one worker, which refuses a new document while another is being destroyed.
import { $, diag, toast, hashStr } from '../core/core.js';
import { V, call, define } from '../core/registry.js';
import { st, Engine } from './engine.js';
import { fail, asReaderError, FILE_KINDS } from './errors.js';
import { readerEl, showLoad, hideLoad, showError, setLoadActions } from './load-card.js';
import { outlineToc } from './outline.js';
import { Layout, ZMIN, ZMAX } from './layout.js';
import { Render } from './render.js';
import { Ink } from './ink.js';
import { PdfFind } from '../content/search.js';
import { RANGE_CHUNK, whenIdle } from '../core/facts.js';

const DOC_KEEP = 3;
const CLEAN_AFTER = 2000;
const OWN_RANGE_MIN = 524288; // two range requests: smaller files are fetched whole
const RANGE_PAUSES = [300, 600];

const T_VIEWER = 'جاري تحميل عارض الكتب';
const T_OPENING = 'جاري فتح الكتاب';
const T_NEEDS_NET = 'هاي الصفحة تحتاج إنترنت. نزّل الكتاب حتى يفتح كله بدون إنترنت.';
const T_RETRYING = 'صفحة ما وصلت بعد، نعيد المحاولة.';

const offlineNow = () => globalThis.navigator?.onLine === false;

export const Reader = define('Reader', () => {
  const docs = new Map(); // book id → { task, promise, ready, used, onp, cleanT }
  let used = 0;
  let openSeq = 0;
  let openingId = null;
  let releasing = Promise.resolve();

  const inPieces = (book) => !!(book && !book.local && book.textbook && call('Offline', 'has', book.id));

  /** Starts destroying a document and chains it into `releasing`. */
  function releaseDoc(entry) {
    if (!entry) return Promise.resolve();
    if (entry.cleanT) { clearTimeout(entry.cleanT); entry.cleanT = 0; }
    const p = Promise.resolve().then(() => entry.task.destroy()).catch(() => {});
    releasing = Promise.all([releasing, p]).then(() => {});
    return p;
  }

  function dropDoc(id) {
    const entry = docs.get(id);
    if (!entry) return Promise.resolve();
    docs.delete(id);
    return releaseDoc(entry);
  }

  /** Keeps at most three documents, room made for `next`; never while one is still opening. */
  async function trimDocs(next) {
    const limit = docs.has(next) ? DOC_KEEP : DOC_KEEP - 1;
    if ([...docs.values()].some((e) => !e.ready)) return;
    const others = [...docs].filter(([id]) => id !== next).sort((a, b) => a[1].used - b[1].used);
    while (docs.size > limit && others.length) {
      const [id] = others.shift();
      diag(`reader: closing kept document ${id}`);
      await dropDoc(id);
    }
  }

  /** Lets a closed document's caches go a little later, if it is then still kept and still closed. */
  function cleanupLater(id, entry) {
    if (entry.cleanT) clearTimeout(entry.cleanT);
    entry.cleanT = setTimeout(() => {
      entry.cleanT = 0;
      if (docs.get(id) !== entry || st.book?.id === id || openingId === id) return;
      entry.promise.then((d) => d.cleanup()).catch(() => {});
    }, CLEAN_AFTER);
  }

  /**
   * The page's own range channel for a file at an address whose server answers ranges: the
   * engine would otherwise read the whole file first from a server that omits Accept-Ranges.
   */
  function rangeTransport(url, total, entryOf) {
    const t = new globalThis.pdfjsLib.PDFDataRangeTransport(total, null);
    const ac = new AbortController();
    let alive = true;
    t.requestDataRange = async (begin, end) => {
      let last = null;
      for (let n = 0; n <= RANGE_PAUSES.length; n++) {
        if (n) await new Promise((ok) => setTimeout(ok, RANGE_PAUSES[n - 1]));
        if (!alive) return;
        try {
          const res = await fetch(url, {
            headers: { Range: `bytes=${begin}-${end - 1}` }, credentials: 'same-origin', signal: ac.signal,
          });
          if (res.status !== 206) throw new Error(`HTTP ${res.status} for a range`);
          const bytes = new Uint8Array(await res.arrayBuffer());
          if (!alive) return;
          try { t.onDataRange(begin, bytes); } catch { /* cancelled by the engine meanwhile */ }
          return;
        } catch (e) {
          if (!alive) return;
          last = e;
        }
      }
      diag(`reader: range ${begin}-${end} of ${url} failed three times: ${last?.message || last}`);
      const entry = entryOf();
      if (entry) {
        for (const [id, e] of docs) if (e === entry) docs.delete(id);
        releaseDoc(entry);
      }
    };
    t.abort = () => { alive = false; ac.abort(); };
    return t;
  }

  // What an opening knows of a book beyond its record (a piece that failed, the toast already
  // shown, the failure handler, the file's length when served by ranges), kept by book id so the
  // library's records stay the library's.
  const trials = new Map();
  const trialOf = (id) => {
    let t = trials.get(id);
    if (!t) trials.set(id, (t = { failed: null, told: false, onFail: null, range: 0 }));
    return t;
  };

  /**
   * The document of `book`, opened once and shared by the opening, the prefetch and the diagnostics.
   * `given`: the parameters of a book read from its saved pieces.
   */
  async function loadDoc(book, onProgress, given = null) {
    const have = docs.get(book.id);
    if (have) {
      have.used = ++used;
      if (onProgress) have.onp = onProgress;
      return have.promise;
    }
    const lib = await Engine.ensureLib();
    const params = { isEvalSupported: false };
    if (given) {
      Object.assign(params, given);
    } else if (book.data) {
      params.data = book.data;
      book.data = null;
    } else if (book.blob) {
      // The student's own file is read by ranges: a large booklet never sits whole in memory.
      Object.assign(params, call('Mine', 'docParams', book.blob, lib));
    } else if (!book.local && Engine.usableUrl(book.url) && trialOf(book.id).range && lib.PDFDataRangeTransport) {
      params.range = rangeTransport(book.url, trialOf(book.id).range, () => docs.get(book.id));
      params.disableAutoFetch = true;
      params.rangeChunkSize = RANGE_CHUNK;
    } else if (!book.local && Engine.usableUrl(book.url)) {
      Object.assign(params, { url: book.url, disableAutoFetch: true, disableStream: true, rangeChunkSize: RANGE_CHUNK });
    } else {
      const e = fail('no_source', 'no source for this book');
      e.name = 'NoSource';
      throw e;
    }
    const again = docs.get(book.id); // another caller got there during the waits
    if (again) {
      params.range?.abort?.();
      again.used = ++used;
      if (onProgress) again.onp = onProgress;
      return again.promise;
    }
    const task = lib.getDocument(params);
    const entry = { task, promise: null, ready: false, used: ++used, onp: onProgress || null, cleanT: 0 };
    task.onProgress = (p) => { try { entry.onp?.(p); } catch { /* a screen's handler */ } };
    entry.promise = task.promise.then((doc) => {
      entry.ready = true;
      diag(`reader: ${book.id} open, ${doc.numPages} pages, ${st.engine}`);
      return doc;
    }, (e) => {
      if (docs.get(book.id) === entry) docs.delete(book.id);
      diag(`reader: ${book.id} failed to open: ${e?.name}: ${e?.message}`);
      throw e;
    });
    docs.set(book.id, entry);
    return entry.promise;
  }

  // ---- opening and closing ----

  const focusPages = () => $('#scroller')?.focus({ preventScroll: true });

  function showReader() {
    const r = readerEl();
    Layout.wire($('#scroller'));
    Render.wire($('#scroller'));
    call('Input', 'wire');
    const was = document.body.classList.contains('reading');
    document.body.classList.add('reading');
    r.classList.remove('off', 'immersive');
    r.classList.add('active');
    r.inert = false;
    if (!was) call('UI2R', 'shown');
  }

  function closeReader() {
    const r = readerEl();
    call('UI2R', 'closeSheet', true);
    call('UI2R', 'clearNav');
    Layout.savePosNow();
    Ink.flushSave();
    r.classList.add('off');
    r.classList.remove('active');
    r.inert = true;
    const was = document.body.classList.contains('reading');
    document.body.classList.remove('reading');
    if (was) call('UI2R', 'hidden');
    if (st.book?.local || (openingId && !st.book)) {
      openSeq++; // an opening under way stops drawing behind the closed reader
      openingId = null;
      return closeBook();
    }
    return Promise.resolve();
  }

  async function closeBook() {
    const book = st.book;
    call('Input', 'cancelInteractions');
    if (book) {
      call('UI2R', 'closeSheet', true);
      Layout.savePosNow();
    }
    // The annotations are written before they are let go; a stroke under way is dropped.
    const saved = Ink.flushSave();
    Ink.reset();
    Render.closeAll();
    Layout.clear();
    if (readerEl().dataset.state) delete readerEl().dataset.state;
    st.book = null;
    st.doc = null;
    // The PDF text read for search belongs to the book being closed.
    if (book && PdfFind.key === book.id) PdfFind.reset();
    hideLoad();
    await saved;
    if (!book) return;
    const entry = docs.get(book.id);
    if (book.local) {
      await dropDoc(book.id); // the next book opens on a settled worker
    } else if (entry?.ready) {
      cleanupLater(book.id, entry);
    }
  }

  function pieceFailureHandler(book, failNow) {
    return (e) => {
      const entry = docs.get(book.id);
      if (!entry?.ready) {
        trialOf(book.id).failed = e;
        failNow(e);
        dropDoc(book.id);
        return;
      }
      const trial = trialOf(book.id);
      if (trial.told) return;
      trial.told = true;
      toast(e?.kind === 'offline' || offlineNow() ? T_NEEDS_NET : T_RETRYING);
    };
  }

  async function switchBook(book, target) {
    const seq = ++openSeq;
    const stale = () => seq !== openSeq;
    showReader();
    await closeBook();
    if (stale()) return;
    await trimDocs(book.id);
    if (stale()) return;
    openingId = book.id;
    Ink.loadAnn(book.id); // beside the document: the pages find their ink when they are drawn
    setLoadActions({
      retry: () => (book.own ? closeReader().then(() => call('UI2R', 'openPicker', book.subject)) : switchBook(book, target)),
      back: () => closeReader(),
      diag: () => call('Diagnostics', 'openDiag'),
    });
    showLoad('progress', 0, T_VIEWER);
    const libP = Engine.ensureLib();
    const kept = docs.get(book.id);
    if (kept?.cleanT) { clearTimeout(kept.cleanT); kept.cleanT = 0; }

    let failNow;
    const pieceFail = new Promise((_, no) => { failNow = no; });
    pieceFail.catch(() => {});
    const trial = trialOf(book.id);
    trial.onFail = pieceFailureHandler(book, failNow);

    let ready = libP;
    let pieces = null;
    let probeP = Promise.resolve();
    if (inPieces(book) && !docs.has(book.id)) {
      trial.failed = null;
      ready = V.Offline.docParams(book, libP, (e) => trial.onFail?.(e)).then((p) => {
        if (!p) throw fail('no_source', 'no version of this book');
        pieces = p;
      });
    } else if (!book.local && !inPieces(book) && !docs.has(book.id)) {
      probeP = Engine.probeBook(book.url).then((r) => {
        if (r.ranges && r.total > OWN_RANGE_MIN) trial.range = r.total;
      });
    }

    let doc;
    try {
      const [L, P] = await Promise.allSettled([ready, probeP]);
      if (stale()) return;
      const probeErr = P.status === 'rejected' ? asReaderError(P.reason) : null;
      if (probeErr && FILE_KINDS.includes(probeErr.kind)) throw probeErr;
      if (L.status === 'rejected') throw L.reason;
      if (probeErr) throw probeErr;
      showLoad('progress', 0, T_OPENING);
      await releasing;
      if (stale()) return;
      const onp = (p) => {
        if (!stale() && !st.doc && p?.total > 0) showLoad('progress', p.loaded / p.total, T_OPENING);
      };
      doc = await Promise.race([loadDoc(book, onp, pieces), pieceFail]);
      const entry = docs.get(book.id);
      if (entry) entry.onp = null; // later range fetches must not bring the card back
      if (stale()) return;
      await doc.getPage(1);
      if (stale()) return;
    } catch (err) {
      if (stale()) return;
      let e = err;
      if (trial.failed) {
        const f = trial.failed;
        e = fail(f.kind === 'offline' || f.kind === 'network' || offlineNow() ? 'offline_book' : 'download', f.message || f.kind);
      }
      let r = asReaderError(e);
      // A request that never reached the books server (the web view does not always know it is
      // offline): a book whose pieces are not on the device cannot open, and the student is told so.
      const unreached = !trial.failed && e?.name === 'TypeError' && /fetch|network|load/i.test(String(e.message));
      if (inPieces(book) && unreached) r = fail('offline_book', r.detail);
      diag(`reader: opening ${book.id} failed: ${r.kind}${r.detail ? ` (${r.detail})` : ''}`);
      openingId = null;
      showError(r, { local: !!book.local });
      return;
    }

    let n = target?.n;
    let f = 0;
    let z = 1;
    if (!n) {
      const pos = await Layout.readPos(book.id);
      if (stale()) return;
      n = pos?.n;
      f = Number.isFinite(pos?.f) ? pos.f : 0;
      if (typeof pos?.z === 'number' && Number.isFinite(pos.z)) z = Math.min(ZMAX, Math.max(ZMIN, pos.z));
    }
    let first;
    try {
      first = await doc.getPage(1);
    } catch (e) {
      if (stale()) return;
      openingId = null;
      showError(e, { local: !!book.local });
      return;
    }
    if (stale()) return;
    // From here on everything is synchronous: the pages appear laid out and in place, never half-ready.
    st.doc = doc;
    st.book = book;
    openingId = null;
    const vp = first.getViewport({ scale: 1 });
    Layout.buildPages(doc.numPages, vp.width, vp.height);
    Object.assign(st.pages[0], { proxy: first, sized: true });
    st.zoom = z;
    st.cur = 0;
    Layout.arrange();
    Layout.computeFit();
    Layout.layout();
    hideLoad();
    readerEl().dataset.state = 'open';
    call('UI2R', 'opened', book);
    Layout.jumpTo(Math.min(Math.max(1, Math.round(Number(n)) || 1), doc.numPages), target?.n ? 0 : f);
    Layout.afterZoom();
    focusPages();
    if (book.local && !book.chapters) {
      outlineToc(doc).then((toc) => { if (!stale()) book.chapters = toc; }, () => { if (!stale()) book.chapters = null; });
    }
  }

  /** Shows the reader and opens `book` at `target.n` (1-based), or moves there when already open. */
  async function openReader(book, target) {
    if (!book) return;
    if (st.book?.id === book.id && st.doc) {
      showReader();
      Layout.refit();
      if (target?.n) Layout.jumpTo(target.n, 0); else Layout.onScrollFrame();
      focusPages();
      return;
    }
    await switchBook(book, target);
  }

  /** Opens a PDF the student picked from the device. */
  async function openLocal(file) {
    if (!file) return;
    const name = String(file.name || '');
    if (!/\.pdf$/i.test(name) && file.type !== 'application/pdf') { toast('اختر ملفًا بصيغة PDF'); return; }
    let data;
    try { data = new Uint8Array(await file.arrayBuffer()); } catch { toast('تعذّرت قراءة الملف'); return; }
    const title = name.replace(/\.pdf$/i, '') || 'كتاب';
    const book = { id: `local-${hashStr(`${name}|${file.size}`)}`, title, local: true, data, chapters: null, pages: 0 };
    await openReader(book);
    return book;
  }

  /** At start-up, once the web view is idle: the engine, then the current book's first pages. */
  function prefetch() {
    return new Promise((done) => {
      const run = async () => {
        try {
          await Engine.ensureLib();
          const book = call('Library', 'current');
          if (!book) return;
          if (inPieces(book)) {
            if (docs.has(book.id)) return;
            const params = await V.Offline.docParams(book, Engine.ensureLib(), (e) => {
              const onFail = trials.get(book.id)?.onFail;
              if (onFail) { onFail(e); return; }
              // Offline and not saved: step aside so the student's own opening says why.
              const entry = docs.get(book.id);
              if (entry && !entry.ready) dropDoc(book.id);
            });
            await releasing;
            if (!params || trials.get(book.id)?.onFail || openingId === book.id || st.book?.id === book.id || docs.has(book.id)) {
              params?.range?.abort?.();
              return;
            }
            await loadDoc(book, null, params);
          } else if (!book.local && Engine.usableUrl(book.url) && !docs.has(book.id)) {
            await loadDoc(book);
          }
        } catch (e) {
          const r = asReaderError(e);
          diag(`prefetch: ${r.kind}${r.detail ? ` ${r.detail}` : ''}`);
        } finally {
          done();
        }
      };
      whenIdle(run);
    });
  }

  /** Memory is short: pieces first, then the kept documents, then the open one's caches. */
  function trim(level = 0) {
    call('Offline', 'trim');
    if (level >= 10) {
      for (const [id, e] of [...docs]) if (id !== st.book?.id && e.ready && id !== openingId) dropDoc(id);
    }
    if (level >= 20 && !document.body.classList.contains('reading') && st.book) {
      docs.get(st.book.id)?.promise.then((d) => d.cleanup()).catch(() => {});
    }
  }

  return {
    openReader, switchBook, closeBook, closeReader, loadDoc, savePosNow: () => Layout.savePosNow(), openLocal, prefetch, trim,
    flushSave: () => Ink.flushSave(),
    trimDocs, releaseDoc, cleanupLater, outlineToc, rangeTransport,
    showLoad, hideLoad, showError,
    /** The page area's pointer handlers, wheel and keys (once the reader's element exists). */
    wire: () => call('Input', 'wire'),
    /** The saved tool preferences, each taken only when in range. */
    applyPrefs: (saved) => call('Input', 'applyPrefs', saved),
    /** The tool's options strip. */
    renderOpts: () => call('Input', 'renderOpts'),
    /** The open documents' ids, most recently used last (for the diagnostics). */
    docIds: () => [...docs].sort((a, b) => a[1].used - b[1].used).map(([id]) => id),
    st,
  };
});
