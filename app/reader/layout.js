// Layout: the open book as one vertical scroll of pages at a common scale, or, on a wide screen, as
// the book lies open, two pages side by side paired by their printed numbers. Every page's box and
// place is computed here from the page records, never asked of the web view (only the end slots,
// whose content is text, are measured). It also knows where the student is (the current page and
// lesson at the reading line), zooms about a point that stays under the pointer, and keeps the
// reading position under `pos:<book>`.
import { $, clamp, diag } from '../core/core.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { call, define, maybe } from '../core/registry.js';
import { st } from './engine.js';
import { CHEM_ID } from '../content/library.js';

export const ZMIN = 0.6;
export const ZMAX = 5;
export const GAP = 12;
export const PAD_X = 10;
export const MAX_FIT_W = 860;
export const SPREAD_MIN_W = 960;
const DEFAULT_W = 595;
const FIT_MIN = 0.05;
const SLOT_MIN_W = 900;
const READING_LINE = 0.4;
const SAVE_DELAY = 600;
const RESIZE_SETTLE = 120;
export const END_H = Object.freeze({ chapter_end: 380, book_end: 420 });

/** Whether a book gets end cards and pairs its spreads by printed number. */
export const isTextbook = (book) => !!(book && !book.local && (book.textbook || book.id === CHEM_ID));

/**
 * The end cards of a textbook of `n` pages, by the page they follow: each chapter with an end page
 * that starts within the file, after min(last page, its end); the book's card after the last page.
 */
export function endCards(book, n) {
  const at = new Map();
  if (!isTextbook(book) || n < 1) return at;
  const chapters = (Array.isArray(book.chapters) ? book.chapters : [])
    .filter((c) => c && Number.isFinite(c.to) && Number.isFinite(c.from) && c.from <= n);
  const put = (after, card) => { if (!at.has(after)) at.set(after, []); at.get(after).push(card); };
  chapters.forEach((c, k) => put(Math.min(n, c.to), {
    kind: 'chapter_end', chapter: c.id, n: c.n, title: c.title || c.name, from: c.from, to: c.to, last: k === chapters.length - 1,
  }));
  put(n, { kind: 'book_end', book: book.id, chapters: chapters.map((c) => c.id) });
  return at;
}

/**
 * The spread column of each page (1 opens a pair, 2 closes it). A textbook pairs by printed number:
 * an even number opens a pair, so the cover stands alone and a picture printed across two pages
 * meets again; a page without a number counts back from the next numbered page. Any other book
 * pairs by its place in the file.
 */
export function spreadCols(book, count) {
  const labels = book?.labels;
  if (!isTextbook(book)) return Array.from({ length: count }, (_, i) => (i % 2 === 0 ? 1 : 2));
  const nums = new Array(count).fill(null);
  if (Array.isArray(labels) && labels.length === count) {
    labels.forEach((v, i) => { if (v != null && /^\d+$/.test(String(v))) nums[i] = Number(v); });
    let next = -1;
    const real = nums.slice();
    for (let i = count - 1; i >= 0; i--) {
      if (real[i] != null) next = i;
      else if (next >= 0) nums[i] = real[next] - (next - i);
    }
  }
  for (let i = 0; i < count; i++) if (nums[i] == null) nums[i] = i === 0 ? 1 : nums[i - 1] + 1;
  return nums.map((v) => (((v % 2) + 2) % 2 === 0 ? 1 : 2));
}

export const Layout = define('Layout', () => {
  st.pages = [];
  st.alive = new Set();
  st.fit = 1;
  st.zoom = 1;
  st.K = 1;
  st.spread = false;
  st.cur = 1;
  st.curLesson = null;
  st.pageText = '';

  let padTop = 0;
  let padBottom = 0;
  let frameAsked = false;
  let lastScrollAt = 0;
  let saveT = 0;
  let resizeT = 0;
  let builtFor = null; // the page list the spread columns were worked out for

  const scroller = () => $('#scroller');
  const pagesEl = () => $('#pages');
  const showing = () => document.body.classList.contains('reading');
  const viewW = () => scroller()?.clientWidth || globalThis.innerWidth || 360;
  const viewH = () => scroller()?.clientHeight || globalThis.innerHeight || 640;

  function newPage(n, w, h) {
    const el = document.createElement('div');
    el.className = 'page';
    el.dataset.n = String(n);
    return {
      n, w, h, el, cw: 0, ch: 0, top: 0, left: 0, col: 1,
      after: null, ends: null, afterH: 0, afterMin: 0, sw: 0,
      pdf: null, ink: null, notes: null, rk: 0, inkK: 0, task: null, proxy: null, sized: false, fails: 0, failK: 0,
    };
  }

  /** Page records and elements (and end slots) for `n` pages of `w` × `h`, placed at once. */
  function buildPages(n, w, h) {
    const host = pagesEl();
    host.replaceChildren();
    st.alive.clear();
    const ends = endCards(st.book, n);
    const frag = document.createDocumentFragment();
    st.pages = [];
    for (let i = 1; i <= n; i++) {
      const p = newPage(i, w, h);
      p.el.dataset.label = String(pageLabel(i));
      st.pages.push(p);
      frag.append(p.el);
      const cards = ends.get(i);
      if (cards) {
        const slot = document.createElement('section');
        slot.className = 'cend';
        slot.dataset.after = String(i);
        p.after = slot;
        p.ends = cards;
        p.afterMin = cards.reduce((s, c) => s + (END_H[c.kind] || 0), 0);
        p.afterH = p.afterMin;
        slot.style.minHeight = `${p.afterMin}px`;
        slot.style.height = `${p.afterMin}px`;
        try { call('UI2R', 'renderEndSlot', slot, cards); } catch (e) { diag(`Layout: end slot: ${e?.message || e}`); }
        frag.append(slot);
      }
    }
    host.append(frag);
    builtFor = null;
  }

  /** Whether the view is wide enough for two pages side by side. */
  function wide() {
    const w = viewW(), h = viewH();
    return w >= SPREAD_MIN_W && w > 1.1 * h;
  }

  /** Spreads on or off, and the columns, when the view's shape or the page list changed. */
  function arrange() {
    const spread = wide() && st.pages.length > 1;
    if (spread === st.spread && builtFor === st.pages) return false;
    st.spread = spread;
    builtFor = st.pages;
    const host = pagesEl();
    host.classList.toggle('spread', spread);
    host.classList.toggle('ltr', st.book?.subject === 'english');
    const cols = spread ? spreadCols(st.book, st.pages.length) : null;
    st.pages.forEach((p, i) => { p.col = cols ? cols[i] : 1; p.el.dataset.col = String(p.col); });
    return true;
  }

  /** CSS pixels per PDF unit that make page 1 fit the reader's width. */
  function computeFit() {
    const vw = viewW();
    const w0 = st.pages[0]?.w || DEFAULT_W;
    st.fit = st.spread
      ? Math.max(FIT_MIN, (vw - 2 * PAD_X - GAP) / (2 * w0))
      : Math.max(FIT_MIN, Math.min((vw - 2 * PAD_X) / w0, MAX_FIT_W / w0));
    return st.fit;
  }

  function paddings() {
    const cs = getComputedStyle(pagesEl());
    padTop = parseFloat(cs.paddingTop) || 0;
    padBottom = parseFloat(cs.paddingBottom) || 0;
  }

  // A slot's natural height at its width, at least its cards' minimum.
  function measureSlot(p) {
    const s = p.after;
    s.style.height = 'auto';
    const h = Math.max(p.afterMin, Math.ceil(s.offsetHeight || 0));
    s.style.height = `${h}px`;
    p.afterH = h;
  }

  /** Every page's box and place at the current scale. */
  function layout() {
    const pages = st.pages;
    const host = pagesEl();
    if (!host) return;
    st.K = st.fit * st.zoom;
    const K = st.K;
    host.style.setProperty('--k', String(K));
    paddings();
    let widest = 0, w1 = 0, w2 = 0;
    for (const p of pages) {
      const cw = Math.max(1, Math.round(p.w * K));
      const ch = Math.max(1, Math.round(p.h * K));
      if (cw !== p.cw) { p.cw = cw; p.el.style.width = `${cw}px`; }
      if (ch !== p.ch) { p.ch = ch; p.el.style.height = `${ch}px`; }
      if (p.col === 1) w1 = Math.max(w1, cw); else w2 = Math.max(w2, cw);
    }
    for (const p of pages) {
      if (!p.after) continue;
      const sw = st.spread ? Math.min(2 * p.cw + GAP, Math.max(p.cw, SLOT_MIN_W)) : p.cw;
      if (sw !== p.sw) { p.sw = sw; p.after.style.width = `${sw}px`; measureSlot(p); }
    }
    if (st.spread) {
      if (!w1) w1 = w2;
      if (!w2) w2 = w1;
      widest = w1 + GAP + w2;
    } else widest = pages.reduce((m, p) => Math.max(m, p.cw), 0);
    for (const p of pages) if (p.after) widest = Math.max(widest, p.sw);
    const W = Math.max(viewW(), widest + 2 * PAD_X);
    const x0 = (W - (st.spread ? w1 + GAP + w2 : 0)) / 2;
    const ltr = host.classList.contains('ltr');
    const place = (el, top, left, cache, key) => {
      if (cache[key + 'T'] !== top) { cache[key + 'T'] = top; el.style.top = `${top}px`; }
      if (cache[key + 'L'] !== left) { cache[key + 'L'] = left; el.style.left = `${left}px`; }
    };
    let y = padTop;
    if (!st.spread) {
      for (const p of pages) {
        p.top = y;
        p.left = Math.round((W - p.cw) / 2);
        place(p.el, p.top, p.left, p, '_p');
        y += p.ch + GAP;
        if (p.after) { place(p.after, y, Math.round((W - p.sw) / 2), p, '_s'); y += p.afterH + GAP; }
      }
    } else {
      // The right column opens a pair in a right-to-left book; pages lean on the spine.
      const left1 = ltr ? x0 : x0 + w2 + GAP;
      const left2 = ltr ? x0 + w1 + GAP : x0;
      let rowH = 0, lastCol = 0, open = false;
      for (const p of pages) {
        if (open && p.col <= lastCol) { y += rowH + GAP; rowH = 0; open = false; }
        p.top = y;
        p.left = Math.round(p.col === 1 ? (ltr ? left1 + w1 - p.cw : left1) : (ltr ? left2 : left2 + w2 - p.cw));
        place(p.el, p.top, p.left, p, '_p');
        rowH = Math.max(rowH, p.ch);
        lastCol = p.col;
        open = true;
        if (p.after) {
          y += rowH + GAP;
          place(p.after, y, Math.round((W - p.sw) / 2), p, '_s');
          y += p.afterH + GAP;
          rowH = 0; open = false; lastCol = 0;
        }
      }
      if (open) y += rowH + GAP;
    }
    const height = Math.max(0, y - GAP) + padBottom;
    host.style.width = `${W}px`;
    host.style.height = `${height}px`;
  }

  /** The fit and the placement again after a size change, with the view kept in place. */
  function refit() {
    const s = scroller();
    if (!st.pages.length || !s || s.clientWidth < 40) return;
    const c = viewCenter();
    const anchor = anchorAt(c.x, c.y);
    const fit0 = st.fit;
    const changed = arrange();
    computeFit();
    if (Math.abs(st.fit - fit0) < 0.0001 && !changed) return;
    layout();
    if (anchor) placeAnchor(anchor, c.x, c.y);
    afterZoom();
    if (changed) call('UI2R', 'sync'); // one page or two: the caption's form follows
  }

  // ---- where the view is ----

  /** The last page whose top is at or above content height `y` (0 when none). */
  function lastTopLE(y) {
    const pages = st.pages;
    let lo = 0, hi = pages.length - 1, ans = 0;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (pages[mid].top <= y) { ans = mid; lo = mid + 1; } else hi = mid - 1;
    }
    return ans;
  }

  /** The first and last index of the pages sharing page `i`'s row. */
  function rowOf(i) {
    const pages = st.pages;
    if (!st.spread || !pages[i]) return [i, i];
    let a = i, b = i;
    while (a > 0 && pages[a - 1].top === pages[i].top) a--;
    while (b < pages.length - 1 && pages[b + 1].top === pages[i].top) b++;
    return [a, b];
  }

  /** The first and last page index on screen; first > last when there are no pages. */
  function visRange() {
    const pages = st.pages;
    const s = scroller();
    if (!pages.length || !s) return [0, -1];
    const top = s.scrollTop, bottom = top + s.clientHeight;
    let a = rowOf(lastTopLE(top))[0];
    const [, rb] = rowOf(a);
    let end = 0;
    for (let k = a; k <= rb; k++) end = Math.max(end, pages[k].top + pages[k].ch);
    if (end < top && rb < pages.length - 1) a = rb + 1;
    let b = a;
    while (b + 1 < pages.length && pages[b + 1].top < bottom) b++;
    return [a, b];
  }

  const readingLine = () => (scroller()?.scrollTop || 0) + READING_LINE * viewH();

  /** The current page's index: the last page starting at or above the reading line. */
  function curIndex() {
    if (!st.pages.length) return 0;
    return rowOf(lastTopLE(readingLine()))[0];
  }

  /** Within two pages of the screen. */
  function nearIdx(i, margin = 2) {
    const [a, b] = visRange();
    return a <= b && i >= a - margin && i <= b + margin;
  }

  function visibleIdx(i) {
    const [a, b] = visRange();
    return i >= a && i <= b;
  }

  /** The page "next" (`dir` > 0) or "previous" leads to, by rows. */
  function turnTarget(dir) {
    const pages = st.pages;
    if (!pages.length) return 1;
    const [a, b] = rowOf(curIndex());
    if (dir > 0) return Math.min(pages.length, b + 2);
    if (a === 0) return 1;
    return rowOf(a - 1)[0] + 1;
  }

  /** Scrolls so page `n` is at the top, `f` of its height scrolled past. */
  function jumpTo(n, f = 0) {
    const pages = st.pages;
    const s = scroller();
    if (!pages.length || !s) return;
    const i = clamp(Math.round(Number(n)) || 1, 1, pages.length) - 1;
    const p = pages[i];
    s.scrollTop = Math.max(0, p.top - pages[0].top + (Number(f) || 0) * p.ch);
    onScrollFrame();
  }

  // ---- anchored zoom ----

  function viewCenter() {
    const r = scroller()?.getBoundingClientRect();
    return r ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : { x: 0, y: 0 };
  }

  /** The page under a screen point and the point's fractions of that page's box. */
  function anchorAt(cx, cy) {
    const s = scroller();
    const pages = st.pages;
    if (!s || !pages.length) return null;
    const r = s.getBoundingClientRect();
    const x = s.scrollLeft + (cx - r.left);
    const y = s.scrollTop + (cy - r.top);
    let i = lastTopLE(y);
    if (st.spread) {
      const [a, b] = rowOf(i);
      i = a;
      for (let k = a; k <= b; k++) if (x >= pages[k].left) i = k;
      // The left page of a right-to-left pair has the smaller left; take the nearest box.
      let best = Infinity;
      for (let k = a; k <= b; k++) {
        const p = pages[k];
        const d = x < p.left ? p.left - x : x > p.left + p.cw ? x - p.left - p.cw : 0;
        if (d < best) { best = d; i = k; }
      }
    }
    const p = pages[i];
    return { i, fx: (x - p.left) / p.cw, fy: (y - p.top) / p.ch };
  }

  /** Scrolls so the anchor's point of its page is under the screen point (`cx`, `cy`) again. */
  function placeAnchor(anchor, cx, cy) {
    const s = scroller();
    const p = anchor && st.pages[anchor.i];
    if (!s || !p) return;
    const r = s.getBoundingClientRect();
    s.scrollLeft = Math.max(0, p.left + anchor.fx * p.cw - (cx - r.left));
    s.scrollTop = Math.max(0, p.top + anchor.fy * p.ch - (cy - r.top));
  }

  /** Zooms to `z` (clamped) about a screen point, the view's centre by default. */
  function setZoom(z, cx, cy, anchor) {
    if (!st.pages.length) return;
    if (cx == null || cy == null) ({ x: cx, y: cy } = viewCenter());
    const a = anchor || anchorAt(cx, cy);
    st.zoom = clamp(Number(z) || 1, ZMIN, ZMAX);
    layout();
    if (a) placeAnchor(a, cx, cy);
    afterZoom();
  }

  /** What follows any change of scale: ink repainted, the zoom indicator, the scroll frame. */
  function afterZoom() {
    for (const p of st.alive) if (p.inkK && p.inkK !== st.K) call('Ink', 'paintInk', p);
    call('UI2R', 'zoomShown', st.zoom);
    onScrollFrame();
  }

  // ---- scrolling ----

  function onScroll() {
    lastScrollAt = performance.now();
    if (frameAsked) return;
    frameAsked = true;
    requestAnimationFrame(() => { frameAsked = false; onScrollFrame(); });
  }

  /** The printed label of file page `n`: "—" for a page without one. */
  function pageLabel(n) {
    const labels = st.book?.labels;
    if (!Array.isArray(labels)) return n;
    const v = labels[n - 1];
    return v == null ? '—' : v;
  }

  /** The lesson of a textbook at file page `n`: the latest lesson start at or before it in its chapter. */
  function tocLesson(n) {
    const chapters = Array.isArray(st.book?.chapters) ? st.book.chapters : [];
    const c = chapters.find((x) => x && x.from <= n && n <= x.to);
    if (!c) return null;
    let best = null;
    for (const l of c.lessons || []) {
      const at = Array.isArray(l) ? l[1] : l?.page;
      if (Number.isFinite(at) && at <= n && (!best || at >= best.page)) best = { page: at, title: Array.isArray(l) ? l[0] : l.title };
    }
    if (!best) return null;
    return { id: `${c.id}:${best.page}`, title: best.title, chapter: c.id };
  }

  function lessonAt(n, y) {
    const book = st.book;
    if (!book || book.local) return null;
    if (book.id === CHEM_ID) {
      try { return call('Content', 'lessonAt', n, y) || null; } catch { return null; }
    }
    return tocLesson(n);
  }

  /** One frame per burst of scroll events: the current page and lesson, releases, renders, the save. */
  function onScrollFrame() {
    const pages = st.pages;
    const s = scroller();
    if (!pages.length || !s) return;
    const i = curIndex();
    const p = pages[i];
    const n = i + 1;
    const y = clamp((s.scrollTop + READING_LINE * viewH() - p.top) / p.ch, 0, 1) * p.h;
    const lesson = lessonAt(n, y);
    const changed = n !== st.cur || (lesson?.id || null) !== (st.curLesson?.id || null);
    if (changed) {
      st.cur = n;
      st.curLesson = lesson;
    }
    const labels = st.book?.labels;
    const last = Array.isArray(labels) ? pageLabel(pages.length) : pages.length;
    st.pageText = `صفحة ${pageLabel(n)} من ${last}`;
    try { call('UI2R', 'onPage', changed); } catch (e) { diag(`Layout: title: ${e?.message || e}`); }
    call('Render', 'releaseFar');
    call('Render', 'schedule');
    savePosSoon();
  }

  // ---- the reading position ----

  function savePosSoon() {
    clearTimeout(saveT);
    saveT = setTimeout(() => { saveT = 0; savePosNow(); }, SAVE_DELAY);
  }

  /** Stores where the student is now; only with a book open, its pages built and the reader showing. */
  function savePosNow() {
    clearTimeout(saveT);
    saveT = 0;
    const pages = st.pages;
    const s = scroller();
    if (!st.book || !pages.length || !s || !showing()) return null;
    const i = curIndex();
    const p = pages[i];
    const f = clamp(Math.round(((s.scrollTop - (p.top - pages[0].top)) / p.ch) * 1000) / 1000, -1, 1);
    const pos = { n: i + 1, f, z: st.zoom, at: Date.now() };
    Promise.resolve(KV.set(KEYS.pos(st.book.id), pos)).catch(() => {});
    const [a, b] = rowOf(i);
    for (let k = a; k <= b; k++) {
      try { maybe('Progress', 'page', st.book.id, k + 1); } catch (e) { diag(`Layout: progress: ${e?.message || e}`); }
    }
    return pos;
  }

  /** Reads the saved position of `bookId`: a record of `n`, `f`, `z`, `at`, or null. */
  async function readPos(bookId) {
    try {
      const v = await KV.get(KEYS.pos(bookId));
      return v && typeof v === 'object' && Number.isFinite(v.n) ? v : null;
    } catch { return null; }
  }

  /** Deletes the saved position of `bookId` (a booklet being removed). */
  const forgetPos = (bookId) => KV.del(KEYS.pos(bookId));

  /** Empties the layout (the book closed). */
  function clear() {
    clearTimeout(saveT);
    saveT = 0;
    st.pages = [];
    st.alive.clear();
    st.spread = false;
    st.zoom = 1;
    st.curLesson = null;
    st.pageText = '';
    builtFor = null;
    const host = pagesEl();
    if (host) {
      host.replaceChildren();
      host.classList.remove('spread', 'ltr');
      host.style.height = '';
      host.style.width = '';
    }
  }

  /** The scroll area's listeners, once the reader's element exists. */
  function wire(s) {
    if (!s || s.dataset.wired) return;
    s.dataset.wired = '1';
    s.addEventListener('scroll', onScroll, { passive: true });
    globalThis.addEventListener('resize', () => {
      clearTimeout(resizeT);
      resizeT = setTimeout(() => { if (showing()) refit(); }, RESIZE_SETTLE);
    });
    const flush = () => { if (saveT) savePosNow(); else if (st.book && showing()) savePosNow(); };
    globalThis.addEventListener('pagehide', flush);
  }

  return {
    buildPages, arrange, computeFit, layout, refit, setZoom, afterZoom,
    visRange, curIndex, nearIdx, visibleIdx, jumpTo, anchorAt, placeAnchor, viewCenter,
    rowOf, turnTarget, pageLabel, tocLesson, onScroll, onScrollFrame, savePosSoon, savePosNow, forgetPos,
    readPos, clear, wire, lastTopLE, spreadCols, endCards,
    /** When the last scroll event came (a touch soon after only stops a fling). */
    get lastScrollAt() { return lastScrollAt; },
    ZMIN, ZMAX,
  };
});
