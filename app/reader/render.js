// Render: decides which page the PDF engine draws next and at what resolution. One render at a time,
// nearest the current page first; pixels only for the pages on screen and three on each side; no
// drawing while a finger or pen is down; a broken page is tried once per scale and given up after
// three failures, so the rest of the book keeps coming. Also the small page pictures of the notes
// list, on a queue of their own.
import { diag } from '../core/core.js';
import { call, define } from '../core/registry.js';
import { st } from './engine.js';
import { Layout } from './layout.js';

export const MAX_PX = 5000000;
const DPR_CAP = 2;
const O_MIN = 0.25;
const POINTER_WAIT = 150;
const FAIL_WAIT = 150;
const REARM_MIN = 30;
const RELEASE_MARGIN = 3;
const RENDER_MARGIN = 1;
const LATE_MARGIN = 2;
const MAX_FAILS = 3;
const SCROLL_CALM = 150; // the pages just beyond the screen wait until the scroll pauses this long
const LOGGED_RENDERS = 8;
const WATCHDOG = 2000;
const POINTER_LOST = 4000;
const THUMB_W = 52;
const THUMB_CACHE = 40;

const cancelled = (e) => e?.name === 'RenderingCancelledException' || e?.name === 'AbortException';

/** Gives a canvas's pixels back at once. */
function free(c) {
  if (!c) return;
  c.width = 0;
  c.height = 0;
  c.remove();
}

export const Render = define('Render', () => {
  let busy = false;
  let holdUntil = 0;
  let timer = 0;
  let renders = 0;
  let failures = 0;
  const pointers = new Set();
  let lastPointerAt = 0;
  let waiters = [];
  let watchdog = 0;

  /** The device-pixel factor for a page box of `cw` × `ch` CSS pixels (capped at five million pixels). */
  function outScale(cw, ch) {
    let o = Math.min(DPR_CAP, globalThis.devicePixelRatio || 1);
    if (cw * ch * o * o > MAX_PX) o = Math.sqrt(MAX_PX / (cw * ch));
    return Math.max(O_MIN, o);
  }

  function arm(wait) {
    clearTimeout(timer);
    timer = setTimeout(() => { timer = 0; schedule(); }, Math.max(REARM_MIN, wait));
  }

  /** The next page to draw: the current one, then its visible neighbours outward, then one beyond. */
  function pickJob(margin = RENDER_MARGIN) {
    const pages = st.pages;
    const [a, b] = Layout.visRange();
    if (a > b) return -1;
    const c = Layout.curIndex();
    const K = st.K;
    let best = -1, bd = Infinity;
    for (let i = Math.max(0, a - margin); i <= Math.min(pages.length - 1, b + margin); i++) {
      const p = pages[i];
      if ((p.pdf && p.rk === K) || p.failK === K || p.fails >= MAX_FAILS) continue;
      const d = Math.abs(i - c) + (i < a || i > b ? 0.5 : 0);
      if (d < bd) { bd = d; best = i; }
    }
    return best;
  }

  function settle() {
    if (busy || timer) return;
    const w = waiters;
    waiters = [];
    for (const ok of w) ok();
  }

  /** Asks for the next render if the engine is free; safe to call often. */
  function schedule() {
    if (!st.doc || !st.pages?.length) { settle(); return; }
    if (busy) return;
    const wait = pointers.size ? POINTER_WAIT : holdUntil - performance.now();
    if (wait > 0) { arm(wait); return; }
    // While the student scrolls, only what is on screen is drawn: a page just beyond it may never
    // be seen, and every render costs frames on the page's thread.
    const moving = performance.now() - Layout.lastScrollAt < SCROLL_CALM;
    const i = pickJob(moving ? 0 : RENDER_MARGIN);
    if (i < 0) {
      if (moving && pickJob() >= 0) arm(SCROLL_CALM);
      else settle();
      return;
    }
    const p = st.pages[i];
    const doc = st.doc;
    const K = st.K;
    busy = true;
    let failed = false;
    renderPdf(p, doc).catch((e) => {
      if (cancelled(e) || st.doc !== doc || st.pages[i] !== p) return;
      failed = true;
      failures++;
      p.fails++;
      p.failK = K;
      if (p.fails >= 2) p.el.classList.add('failed');
      diag(`Render: page ${p.n} failed: ${e?.name || 'Error'}: ${e?.message || e}`);
    }).finally(() => {
      busy = false;
      if (failed) arm(FAIL_WAIT); // a broken page is never retried in a tight loop
      else schedule();
    });
  }

  async function renderPdf(p, doc) {
    if (!p.proxy) p.proxy = await doc.getPage(p.n);
    if (st.doc !== doc) return;
    if (!p.sized) {
      p.sized = true;
      const vp = p.proxy.getViewport({ scale: 1 });
      if (Math.abs(vp.width - p.w) > 0.5 || Math.abs(vp.height - p.h) > 0.5) {
        // The page's own size: laid out again about the view's centre, so nothing jumps.
        const c = Layout.viewCenter();
        const a = Layout.anchorAt(c.x, c.y);
        p.w = vp.width;
        p.h = vp.height;
        Layout.layout();
        if (a) Layout.placeAnchor(a, c.x, c.y);
        return;
      }
    }
    if (!Layout.nearIdx(p.n - 1, LATE_MARGIN)) return;
    const K = st.K;
    const o = outScale(p.cw, p.ch);
    const viewport = p.proxy.getViewport({ scale: K * o });
    const canvas = document.createElement('canvas');
    canvas.className = 'pdf';
    // The engine draws glyph by glyph from each glyph's left edge; a canvas inheriting the page's
    // right-to-left direction would shift every Arabic glyph by its own width.
    canvas.dir = 'ltr';
    canvas.width = Math.max(1, Math.round(viewport.width));
    canvas.height = Math.max(1, Math.round(viewport.height));
    const ctx = canvas.getContext('2d', { alpha: false });
    const t0 = performance.now();
    p.task = p.proxy.render({ canvas, canvasContext: ctx, viewport });
    try {
      await p.task.promise;
    } catch (e) {
      free(canvas);
      if (st.doc !== doc) return;
      throw e;
    } finally {
      p.task = null;
    }
    if (st.doc !== doc || !p.el.isConnected) { free(canvas); return; }
    if (p.pdf) { free(p.pdf); }
    p.pdf = canvas;
    p.el.prepend(canvas);
    p.rk = K;
    p.fails = 0;
    p.el.classList.remove('failed');
    p.el.classList.add('ready');
    st.alive.add(p);
    if (++renders <= LOGGED_RENDERS) {
      diag(`Render: page ${p.n} in ${Math.round(performance.now() - t0)} ms, ${canvas.width}x${canvas.height}`);
    }
    // Ink painted at another scale, or never painted since the page came back, is painted now.
    if (p.inkK !== K) call('Ink', 'paintInk', p);
  }

  /** Defers rendering until at least `ms` from now. */
  function hold(ms) {
    holdUntil = Math.max(holdUntil, performance.now() + ms);
    arm(ms);
  }

  /** Gives back a page's canvases and engine resources (never while a stroke runs on it). */
  function release(p) {
    if (call('Ink', 'busyOn', p)) return;
    try { p.task?.cancel(); } catch { /* already done */ }
    p.task = null;
    free(p.pdf); p.pdf = null;
    free(p.ink); p.ink = null;
    p.notes?.remove(); p.notes = null;
    p.rk = 0; p.inkK = 0; p.failK = 0;
    p.el.classList.remove('ready');
    st.alive.delete(p);
    try { p.proxy?.cleanup(); } catch { /* the document went */ }
  }

  /** Releases every live page further than three pages from the screen. */
  function releaseFar() {
    const [a, b] = Layout.visRange();
    for (const p of [...st.alive]) {
      const i = p.n - 1;
      if (a > b || i < a - RELEASE_MARGIN || i > b + RELEASE_MARGIN) release(p);
    }
  }

  /** Closing: every task cancelled, every live page released, the picture queue emptied. */
  function closeAll() {
    for (const p of st.pages || []) { try { p.task?.cancel(); } catch { /* done */ } }
    for (const p of [...st.alive]) release(p);
    thumbQ.length = 0;
    clearTimeout(timer);
    timer = 0;
    holdUntil = 0;
    pointers.clear();
    settle();
  }

  // ---- pointers: drawing waits while one is down ----

  function pointerDown(id) { pointers.add(id); lastPointerAt = performance.now(); }
  function pointerUp(id, after = 0) {
    pointers.delete(id);
    lastPointerAt = performance.now();
    if (after) hold(after); else schedule();
  }

  function wire(el) {
    if (!el || el.dataset.renderWired) return;
    el.dataset.renderWired = '1';
    el.addEventListener('pointerdown', (e) => pointerDown(e.pointerId), { passive: true });
    for (const t of ['pointerup', 'pointercancel', 'lostpointercapture']) {
      el.addEventListener(t, (e) => { if (pointers.has(e.pointerId)) pointerUp(e.pointerId); }, { passive: true });
    }
    el.addEventListener('pointermove', () => { if (pointers.size) lastPointerAt = performance.now(); }, { passive: true });
    // A lost pointer never freezes rendering.
    clearInterval(watchdog);
    watchdog = setInterval(() => {
      if (!pointers.size || call('Ink', 'active')) return;
      if (performance.now() - lastPointerAt > POINTER_LOST) { pointers.clear(); schedule(); }
    }, WATCHDOG);
  }

  // ---- page pictures for the notes list ----

  const thumbs = new Map(); // key → data address, oldest first
  const thumbQ = [];
  let thumbBusy = false;

  const thumbKey = (n) => `${st.book?.id}:${n}:${call('Ink', 'version', n)}`;

  function putThumb(host, src) {
    const img = document.createElement('img');
    img.alt = '';
    img.src = src;
    host.replaceChildren(img);
  }

  /** A page picture for the notes list, into `host`. */
  function queueThumb(n, host) {
    const key = thumbKey(n);
    const have = thumbs.get(key);
    if (have) { thumbs.delete(key); thumbs.set(key, have); putThumb(host, have); return; }
    thumbQ.push({ n, host, key, doc: st.doc });
    // The list is usually built before it is put in its sheet: the pictures start once it is
    // there (a host still out of the page by then is one that was thrown away).
    (typeof requestAnimationFrame === 'function' ? requestAnimationFrame : setTimeout)(() => pumpThumbs());
  }

  async function pumpThumbs() {
    if (thumbBusy) return;
    thumbBusy = true;
    try {
      while (thumbQ.length) {
        const job = thumbQ.shift();
        if (job.doc !== st.doc || !job.host.isConnected) continue;
        try {
          const src = await makeThumb(job);
          if (!src) continue;
          thumbs.set(job.key, src);
          while (thumbs.size > THUMB_CACHE) thumbs.delete(thumbs.keys().next().value);
          if (job.host.isConnected) putThumb(job.host, src);
        } catch (e) {
          if (!cancelled(e)) diag(`Render: picture of page ${job.n} failed: ${e?.name}: ${e?.message || e}`);
        }
      }
    } finally {
      thumbBusy = false;
    }
  }

  async function makeThumb({ n, doc }) {
    const page = await doc.getPage(n);
    if (doc !== st.doc) return null;
    const base = page.getViewport({ scale: 1 });
    const scale = (THUMB_W * Math.min(2, globalThis.devicePixelRatio || 1)) / base.width;
    const viewport = page.getViewport({ scale });
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(viewport.width));
    canvas.height = Math.max(1, Math.round(viewport.height));
    const ctx = canvas.getContext('2d', { alpha: false });
    await page.render({ canvas, canvasContext: ctx, viewport }).promise;
    if (doc !== st.doc) { free(canvas); return null; }
    ctx.save();
    ctx.globalCompositeOperation = 'multiply';
    ctx.scale(scale, scale);
    try { call('Ink', 'paintThumb', ctx, n); } catch (e) { diag(`Render: picture ink: ${e?.message || e}`); }
    ctx.restore();
    const src = canvas.toDataURL('image/png');
    free(canvas);
    return src;
  }

  return {
    schedule, hold, release, releaseFar, outScale, queueThumb, closeAll, wire, pointerDown, pointerUp, pickJob,
    /** Resolves once nothing is left to draw near the view (for tests and measurements). */
    idle() {
      return new Promise((ok) => { waiters.push(ok); if (!busy && !timer) schedule(); });
    },
    get stats() { return { renders, failures, alive: st.alive.size, busy }; },
    MAX_PX,
  };
});
