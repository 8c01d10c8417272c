// Ink: what the student writes on the book. Pen and highlighter strokes, four shapes and text notes,
// kept per page in the page's own units (PDF points at scale 1, y downwards) so they stay put at
// every zoom and in spreads; painted over the rendered page on one canvas per page (multiplied, so
// the print shows through the highlighter) with the notes as a layer of elements above it; the
// stroke in progress on one shared live canvas, once per frame. Also the eraser's hit tests, the
// undo and redo history, and the saving: a changed page is written 400 ms after the last change,
// and at once when the window pauses, hides or closes, so a stroke made just before is never lost.
import { diag, r1, uid, toast } from '../core/core.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { call, define } from '../core/registry.js';
import { AR } from '../shell/text.js';
import { swatch } from './swatch.js';
import { st } from './engine.js';
import { Layout } from './layout.js';
import { Render } from './render.js';

/** Colours per tool: [hex, Arabic name, English name]; shapes take the first four pen colours. */
export const PALETTES = Object.freeze({
  pen: Object.freeze([
    ['#1D2422', 'أسود', 'Black'], ['#1F5BD6', 'أزرق', 'Blue'], ['#D7263D', 'أحمر', 'Red'],
    ['#138A57', 'أخضر', 'Green'], ['#7A3FCB', 'بنفسجي', 'Violet'],
  ]),
  hl: Object.freeze([['#FFD43B', 'أصفر', 'Yellow'], ['#8CE99A', 'أخضر', 'Green'], ['#74C0FC', 'أزرق', 'Blue'], ['#FCA3C4', 'وردي', 'Rose']]),
  text: Object.freeze([['#1D2422', 'أسود', 'Black'], ['#1F5BD6', 'أزرق', 'Blue'], ['#C21F35', 'أحمر', 'Red'], ['#107A4C', 'أخضر', 'Green']]),
});
/** Sizes per tool, thin to thick: line widths (pen, highlighter) and font sizes (text), in page units. */
export const SIZES = Object.freeze({ pen: Object.freeze([1.1, 2, 3.4]), hl: Object.freeze([11, 17, 25]), text: Object.freeze([13, 17, 23]) });
export const SIZE_NAMES = Object.freeze(['رفيع', 'متوسط', 'عريض']);
export const SHAPE_KINDS = Object.freeze([['ellipse', 'دائرة'], ['rect', 'مستطيل'], ['line', 'خط'], ['arrow', 'سهم']]);
export const SHAPE_W = 2.1;
export const HL_ALPHA = 0.42;
/** The eraser's radius in CSS pixels. */
export const ERASE_R = 12;
export const HISTORY_MAX = 150;
export const SAVE_DELAY = 400;
export const NOTE_MAX = 600;
const TOL = Object.freeze({ pen: 0.2, hl: 0.5 });
const SHAPE_MIN = 6;        // CSS px: a shorter diagonal is a slip, not a shape
const MOVE_MIN2 = 1.4;      // CSS px²: the smallest pen movement that adds a point
const ERASE_STEP = 0.6 * ERASE_R;
const NOTE_PAD = 6;
const ELLIPSE_SEGS = 40;
const HEAD_ANGLE = 0.5;
const RING = 'rgba(29,36,34,.55)';
const HOLD_STROKE = 300;
const HOLD_ERASE = 250;
const KINDS = new Set(SHAPE_KINDS.map((k) => k[0]));
const EMPTY = Object.freeze([]);
const DEFAULT_OPTS = Object.freeze({ pen: { c: 0, s: 1 }, hl: { c: 0, s: 1 }, shape: { c: 0, k: 'ellipse' }, text: { c: 0, s: 1 } });

const finite = (v) => typeof v === 'number' && Number.isFinite(v);
const allFinite = (a) => a.every(finite);

/** Whether a stored annotation record may be drawn; anything else is dropped when a page loads. */
export function validItem(it) {
  if (!it || typeof it !== 'object' || typeof it.id !== 'string' || typeof it.c !== 'string') return false;
  switch (it.t) {
    case 'pen':
    case 'hl':
      return Array.isArray(it.p) && it.p.length >= 2 && it.p.length % 2 === 0 && allFinite(it.p) && finite(it.w);
    case 'shape':
      return Array.isArray(it.a) && it.a.length === 4 && allFinite(it.a) && KINDS.has(it.s) && finite(it.w);
    case 'text':
      return typeof it.txt === 'string' && finite(it.x) && finite(it.y) && finite(it.fs);
    default:
      return false;
  }
}

/** A new record id: the time in base 36 and five random base-36 characters. */
export const newId = uid;

/** Distance from (px, py) to the segment (ax, ay)–(bx, by). */
export function segDist(px, py, ax, ay, bx, by) {
  const dx = bx - ax, dy = by - ay;
  const len2 = dx * dx + dy * dy;
  let t = len2 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  const x = ax + t * dx - px, y = ay + t * dy - py;
  return Math.sqrt(x * x + y * y);
}

/**
 * Ramer–Douglas–Peucker over a flat x, y list, without recursion: the ends stay, and an inner point
 * stays when it lies further than `tol` from the segment joining its span's kept ends.
 */
export function simplify(points, tol) {
  const n = points.length >> 1;
  if (n < 3) return points.slice();
  const keep = new Uint8Array(n);
  keep[0] = 1;
  keep[n - 1] = 1;
  const spans = [[0, n - 1]];
  while (spans.length) {
    const [a, b] = spans.pop();
    let far = -1, best = tol;
    const ax = points[2 * a], ay = points[2 * a + 1], bx = points[2 * b], by = points[2 * b + 1];
    for (let i = a + 1; i < b; i++) {
      const d = segDist(points[2 * i], points[2 * i + 1], ax, ay, bx, by);
      if (d > best) { best = d; far = i; }
    }
    if (far < 0) continue;
    keep[far] = 1;
    spans.push([a, far], [far, b]);
  }
  const out = [];
  for (let i = 0; i < n; i++) if (keep[i]) out.push(points[2 * i], points[2 * i + 1]);
  return out;
}

/** The two tips of an arrow's head: each max(7, 4.5 × width) back from the end, ±0.5 rad. */
export function arrowHead(a, w) {
  const [x1, y1, x2, y2] = a;
  const len = Math.max(7, 4.5 * w);
  const back = Math.atan2(y1 - y2, x1 - x2);
  return [
    x2 + len * Math.cos(back + HEAD_ANGLE), y2 + len * Math.sin(back + HEAD_ANGLE),
    x2 + len * Math.cos(back - HEAD_ANGLE), y2 + len * Math.sin(back - HEAD_ANGLE),
  ];
}

/** The points a stroke or a shape's outline passes through, flat, for hit testing and its box. */
export function outline(it) {
  if (it.t !== 'shape') return it.p;
  const [x1, y1, x2, y2] = it.a;
  switch (it.s) {
    case 'rect': return [x1, y1, x2, y1, x2, y2, x1, y2, x1, y1];
    case 'ellipse': {
      const cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
      const rx = Math.max(0.5, Math.abs(x2 - x1) / 2), ry = Math.max(0.5, Math.abs(y2 - y1) / 2);
      const out = [];
      for (let k = 0; k <= ELLIPSE_SEGS; k++) {
        const t = (k / ELLIPSE_SEGS) * 2 * Math.PI;
        out.push(cx + rx * Math.cos(t), cy + ry * Math.sin(t));
      }
      return out;
    }
    case 'arrow': {
      const h = arrowHead(it.a, it.w);
      return [x1, y1, x2, y2, h[0], h[1], x2, y2, h[2], h[3]];
    }
    default: return [x1, y1, x2, y2];
  }
}

const boxes = new WeakMap();

/** An item's box [left, top, right, bottom] in page units, its line's half width included; once per item. */
export function bbox(it) {
  let b = boxes.get(it);
  if (b) return b;
  if (it.t === 'text') b = [it.x, it.y, it.x, it.y];
  else {
    const pts = outline(it);
    let l = Infinity, t = Infinity, r = -Infinity, bo = -Infinity;
    for (let i = 0; i < pts.length; i += 2) {
      const x = pts[i], y = pts[i + 1];
      if (x < l) l = x;
      if (x > r) r = x;
      if (y < t) t = y;
      if (y > bo) bo = y;
    }
    const h = (it.w || 0) / 2;
    b = [l - h, t - h, r + h, bo + h];
  }
  boxes.set(it, b);
  return b;
}

/** Whether a circle of `r` page units at (x, y) touches a stroke's or shape's line. */
export function hitStroke(it, x, y, r) {
  const b = bbox(it);
  if (x < b[0] - r || x > b[2] + r || y < b[1] - r || y > b[3] + r) return false;
  const pts = outline(it);
  const tol = r + (it.w || 0) / 2;
  if (pts.length === 2) return Math.hypot(pts[0] - x, pts[1] - y) <= tol;
  for (let i = 2; i < pts.length; i += 2) {
    if (segDist(x, y, pts[i - 2], pts[i - 1], pts[i], pts[i + 1]) <= tol) return true;
  }
  return false;
}

/** A stroke's path: a dot for one point, a line for two, else quadratic curves through the midpoints. */
export function tracePath(ctx, p) {
  const n = p.length >> 1;
  ctx.moveTo(p[0], p[1]);
  if (n === 1) { ctx.lineTo(p[0] + 0.01, p[1]); return; }
  for (let i = 1; i < n - 1; i++) {
    const x = p[2 * i], y = p[2 * i + 1];
    ctx.quadraticCurveTo(x, y, (x + p[2 * i + 2]) / 2, (y + p[2 * i + 3]) / 2);
  }
  ctx.lineTo(p[2 * n - 2], p[2 * n - 1]);
}

/** A shape's path from its drag's two points, whichever way it was dragged. */
export function shapePath(ctx, it) {
  const [x1, y1, x2, y2] = it.a;
  if (it.s === 'rect') { ctx.rect(Math.min(x1, x2), Math.min(y1, y2), Math.abs(x2 - x1), Math.abs(y2 - y1)); return; }
  if (it.s === 'ellipse') {
    const rx = Math.max(0.5, Math.abs(x2 - x1) / 2), ry = Math.max(0.5, Math.abs(y2 - y1) / 2);
    ctx.ellipse((x1 + x2) / 2, (y1 + y2) / 2, rx, ry, 0, 0, 2 * Math.PI);
    return;
  }
  ctx.moveTo(x1, y1);
  ctx.lineTo(x2, y2);
  if (it.s === 'arrow') {
    const h = arrowHead(it.a, it.w);
    ctx.moveTo(h[0], h[1]);
    ctx.lineTo(x2, y2);
    ctx.lineTo(h[2], h[3]);
  }
}

/** Paints one stroke or shape on a context already mapped to page units. */
export function paintItem(ctx, it) {
  if (it.t === 'text') return;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.strokeStyle = it.c;
  ctx.lineWidth = it.w;
  ctx.globalAlpha = it.t === 'hl' ? HL_ALPHA : 1;
  ctx.beginPath();
  if (it.t === 'shape') shapePath(ctx, it); else tracePath(ctx, it.p);
  ctx.stroke();
  ctx.globalAlpha = 1;
}

/** The index of the list's value nearest `v`. */
export const nearestIdx = (list, v) => list.reduce((best, x, i) => (Math.abs(x - v) < Math.abs(list[best] - v) ? i : best), 0);

/** Digits as the interface writes them. */
const num = (v) => AR(v);

function freeCanvas(c) {
  if (!c) return;
  c.width = 0;
  c.height = 0;
  c.remove();
}

export const Ink = define('Ink', () => {
  st.ann = new Map();
  st.index = {};
  st.ver = new Map();
  st.undo = [];
  st.redo = [];
  st.showInk = true;

  let book = null;     // the book whose annotations are in memory
  let loadSeq = 0;
  let verSeq = 0;      // versions never repeat in a run, so a page picture is never taken for another
  const dirty = new Set();
  let saveT = 0;
  let chain = Promise.resolve();

  let cur = null;      // the stroke or shape being drawn
  let er = null;       // the eraser pass under way
  let live = null;     // the shared live canvas
  let livePage = null;
  let liveAsked = false;
  let liveDirty = null; // the live canvas's painted box, in its pixels
  let note = null;     // the note sheet's state while it is open

  const opts = () => st.opts || DEFAULT_OPTS;
  const pageOf = (n) => st.pages?.[n - 1] || null;
  const items = (n) => st.ann.get(n) || EMPTY;

  // ---- loading and saving ----

  /** Reads a book's index and every page it names; invalid items are dropped. */
  async function loadAnn(bookId) {
    reset();
    book = bookId;
    const seq = ++loadSeq;
    let index = null;
    try {
      index = await KV.get(KEYS.annotIndex(bookId));
    } catch (e) {
      diag(`Ink: index of ${bookId}: ${e?.message || e}`);
    }
    if (seq !== loadSeq) return;
    const pages = index && typeof index === 'object' ? Object.keys(index).filter((k) => /^[1-9]\d*$/.test(k)).map(Number) : [];
    const lists = await Promise.all(pages.map((n) => Promise.resolve(KV.get(KEYS.annot(bookId, n))).catch((e) => {
      diag(`Ink: page ${n} of ${bookId}: ${e?.message || e}`);
      return null;
    })));
    if (seq !== loadSeq) return;
    pages.forEach((n, i) => {
      if (st.ann.has(n)) return; // changed while loading: what the student did stands
      const kept = Array.isArray(lists[i]) ? lists[i].filter(validItem) : [];
      if (kept.length) {
        st.ann.set(n, kept);
        st.index[n] = kept.length;
        st.ver.set(n, ++verSeq);
      }
    });
    for (const p of [...(st.alive || [])]) paintInk(p);
  }

  /** Deletes every stored annotation of `bookId` (a booklet being removed); the open book is left alone. */
  async function forgetBook(bookId) {
    if (bookId === book) reset();
    let index = null;
    try { index = await KV.get(KEYS.annotIndex(bookId)); } catch { index = null; }
    const pages = index && typeof index === 'object' ? Object.keys(index).filter((k) => /^[1-9]\d*$/.test(k)) : [];
    for (const n of pages) await KV.del(KEYS.annot(bookId, Number(n)));
    await KV.del(KEYS.annotIndex(bookId));
  }

  /** Forgets the open book's annotations and history; what waits to be saved is written first. */
  function reset() {
    if (dirty.size) flushSave();
    if (cur) endStroke(true);
    if (er) { er = null; liveDetach(); }
    loadSeq++;
    book = null;
    st.ann = new Map();
    st.index = {};
    st.ver = new Map();
    st.undo = [];
    st.redo = [];
    note = null;
    syncUndo();
  }

  /** Marks page `n` changed; it is written 400 ms after the last change. */
  function persist(n) {
    dirty.add(n);
    clearTimeout(saveT);
    saveT = setTimeout(flushSave, SAVE_DELAY);
  }

  /**
   * Writes every changed page now. The lists are taken at once (later changes wait for the next
   * flush) and written after any earlier flush, so the store never sees an older list last.
   */
  function flushSave() {
    clearTimeout(saveT);
    saveT = 0;
    if (!dirty.size || !book) { dirty.clear(); return chain; }
    const id = book;
    const pages = [...dirty].map((n) => [n, items(n).slice()]);
    dirty.clear();
    const index = { ...st.index };
    chain = chain.then(async () => {
      for (const [n, list] of pages) {
        try {
          if (list.length) await KV.set(KEYS.annot(id, n), list);
          else await KV.del(KEYS.annot(id, n));
        } catch (e) {
          diag(`Ink: saving page ${n} of ${id}: ${e?.message || e}`);
        }
      }
      try {
        await KV.set(KEYS.annotIndex(id), index);
      } catch (e) {
        diag(`Ink: saving the index of ${id}: ${e?.message || e}`);
      }
    });
    return chain;
  }

  if (typeof window !== 'undefined') {
    window.addEventListener('pagehide', () => flushSave());
    document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'hidden') flushSave(); });
  }

  // ---- changing a page and the history ----

  /** Puts page `n`'s new list in place; a transient change (the eraser's steps) is neither saved nor counted. */
  function setItems(n, list, transient) {
    if (list.length) { st.ann.set(n, list); st.index[n] = list.length; } else { st.ann.delete(n); delete st.index[n]; }
    st.ver.set(n, ++verSeq);
    const p = pageOf(n);
    if (p && (st.alive.has(p) || Layout.nearIdx(n - 1))) paintInk(p);
    if (!transient) persist(n);
  }

  /** Applies `change` to page `n`'s list; a change that returns the same list records nothing. */
  function commit(n, change) {
    const before = items(n);
    const after = change(before);
    if (after === before) return false;
    setItems(n, after);
    pushHist(n, before, after);
    return true;
  }

  function pushHist(n, before, after) {
    st.undo.push({ n, before, after });
    while (st.undo.length > HISTORY_MAX) st.undo.shift();
    st.redo.length = 0;
    syncUndo();
  }

  // A change on a page out of view takes the student there, and says so.
  function reveal(n) {
    if (!st.pages?.length || Layout.visibleIdx(n - 1)) return;
    Layout.jumpTo(n, 0);
    toast('صفحة ' + num(Layout.pageLabel(n)));
  }

  function undo() {
    const e = st.undo.pop();
    if (!e) return false;
    setItems(e.n, e.before);
    st.redo.push(e);
    syncUndo();
    reveal(e.n);
    return true;
  }

  function redo() {
    const e = st.redo.pop();
    if (!e) return false;
    setItems(e.n, e.after);
    st.undo.push(e);
    syncUndo();
    reveal(e.n);
    return true;
  }

  const canUndo = () => st.undo.length > 0;
  const canRedo = () => st.redo.length > 0;

  /** The undo and redo buttons look disabled when there is nothing to do (pressing them still does nothing). */
  function syncUndo() {
    if (typeof document === 'undefined') return;
    for (const [name, can] of [['undo', canUndo()], ['redo', canRedo()]]) {
      for (const b of document.querySelectorAll(`#reader [data-r="${name}"]`)) {
        b.classList.toggle('off', !can);
        b.setAttribute('aria-disabled', String(!can));
      }
    }
  }

  /** Undoes `entry` only while it is still the last change (a toast's late press does nothing else). */
  const undoIfLast = (entry) => () => { if (entry && st.undo[st.undo.length - 1] === entry) undo(); };

  // ---- painting ----

  /** The page's ink canvas and note layer, at the current scale; nothing when annotations are hidden. */
  function paintInk(p) {
    const list = st.showInk ? items(p.n) : EMPTY;
    const strokes = list.filter((it) => it.t !== 'text');
    if (!strokes.length) {
      freeCanvas(p.ink);
      p.ink = null;
    } else {
      let c = p.ink;
      if (!c) {
        c = document.createElement('canvas');
        c.className = 'ink';
        c.dir = 'ltr';
        p.el.append(c);
        p.ink = c;
      }
      const o = Render.outScale(p.cw, p.ch);
      const W = Math.max(1, Math.round(p.cw * o)), H = Math.max(1, Math.round(p.ch * o));
      if (c.width !== W || c.height !== H) { c.width = W; c.height = H; }
      const ctx = c.getContext('2d');
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, W, H);
      ctx.setTransform(W / p.w, 0, 0, H / p.h, 0, 0);
      for (const it of strokes) paintItem(ctx, it);
    }
    p.inkK = st.K;
    paintNotes(p, list);
    st.alive.add(p);
  }

  /** The page's text notes as elements over the ink; sized by the page's scale through `--k`. */
  function paintNotes(p, list) {
    const notes = st.showInk ? list.filter((it) => it.t === 'text') : EMPTY;
    if (!notes.length) {
      p.notes?.remove();
      p.notes = null;
      return;
    }
    let layer = p.notes;
    if (!layer) {
      layer = document.createElement('div');
      layer.className = 'notes';
      p.el.append(layer);
      p.notes = layer;
    }
    layer.replaceChildren(...notes.map((it) => {
      const el = document.createElement('div');
      el.className = 'note';
      el.dataset.id = it.id;
      el.dir = 'auto';
      el.style.right = `${(1 - it.x / p.w) * 100}%`;
      el.style.top = `${(it.y / p.h) * 100}%`;
      el.style.setProperty('--fs', String(it.fs));
      el.style.color = it.c;
      el.style.borderInlineStartColor = it.c;
      el.textContent = it.txt;
      return el;
    }));
    if (live && live.parentNode === p.el) p.el.append(live); // the live layer stays on top
  }

  /** A page picture's annotations, on a context mapped to page units: notes as grey boxes. */
  function paintThumb(ctx, n) {
    for (const it of items(n)) {
      if (it.t !== 'text') { paintItem(ctx, it); continue; }
      const w = Math.min(it.txt.length, 24) * it.fs * 0.5;
      ctx.fillStyle = '#E2E2E2';
      ctx.fillRect(it.x - w, it.y, w, it.fs * 1.6);
    }
  }

  // ---- the live layer ----

  function liveAttach(p) {
    if (!live) {
      live = document.createElement('canvas');
      live.className = 'live';
      live.dir = 'ltr';
    }
    const o = Render.outScale(p.cw, p.ch);
    const W = Math.max(1, Math.round(p.cw * o)), H = Math.max(1, Math.round(p.ch * o));
    if (live.width !== W || live.height !== H) { live.width = W; live.height = H; liveDirty = null; }
    p.el.append(live);
    livePage = p;
  }

  function liveClear() {
    if (!live || !liveDirty) return;
    const ctx = live.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    const [l, t, r, b] = liveDirty;
    ctx.clearRect(l, t, r - l, b - t);
    liveDirty = null;
  }

  function liveDetach() {
    liveClear();
    if (live) freeCanvas(live);
    livePage = null;
  }

  function requestLive() {
    if (liveAsked) return;
    liveAsked = true;
    requestAnimationFrame(liveFrame);
  }

  // Once per frame: the live canvas cleared where it was painted, then the stroke or the ring again.
  function liveFrame() {
    liveAsked = false;
    const p = livePage;
    if (!live || !p || live.parentNode !== p.el) return;
    liveClear();
    const ctx = live.getContext('2d');
    const sx = live.width / p.w, sy = live.height / p.h;
    if (cur && cur.page === p) {
      ctx.setTransform(sx, 0, 0, sy, 0, 0);
      paintItem(ctx, cur.item);
      const b = bbox({ ...cur.item });
      const m = 2;
      liveDirty = [Math.floor(b[0] * sx) - m, Math.floor(b[1] * sy) - m, Math.ceil(b[2] * sx) + m, Math.ceil(b[3] * sy) + m];
    } else if (er && er.page === p && er.ring) {
      const k = live.width / p.cw;
      const x = er.ring.x * k, y = er.ring.y * k, r = ERASE_R * k;
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.globalAlpha = 1;
      ctx.strokeStyle = RING;
      ctx.lineWidth = 1.5 * k;
      ctx.beginPath();
      ctx.arc(x, y, r, 0, 2 * Math.PI);
      ctx.stroke();
      const m = r + 2 * k;
      liveDirty = [Math.floor(x - m), Math.floor(y - m), Math.ceil(x + m), Math.ceil(y + m)];
    }
  }

  // ---- geometry on screen ----

  /** A client point as a point of the page, from its fraction of the page's box on screen. */
  function toPage(p, rect, cx, cy) {
    return { x: ((cx - rect.left) / rect.width) * p.w, y: ((cy - rect.top) / rect.height) * p.h };
  }

  /** Whether a client point lies within a note's box on screen widened by `pad`. */
  function hitNote(p, it, cx, cy, pad = NOTE_PAD) {
    const el = p.notes?.querySelector(`.note[data-id="${CSS.escape(it.id)}"]`);
    if (!el) return false;
    const r = el.getBoundingClientRect();
    return cx >= r.left - pad && cx <= r.right + pad && cy >= r.top - pad && cy <= r.bottom + pad;
  }

  /** The topmost note under a client point, or null. */
  function noteAt(p, cx, cy) {
    const list = items(p.n);
    for (let i = list.length - 1; i >= 0; i--) if (list[i].t === 'text' && hitNote(p, list[i], cx, cy, NOTE_PAD)) return list[i];
    return null;
  }

  // ---- strokes and shapes ----

  /** Starts a stroke or shape with the chosen tool and its options; null for any other tool. */
  function startStroke(p, cx, cy) {
    const tool = st.tool;
    if (tool !== 'pen' && tool !== 'hl' && tool !== 'shape') return null;
    if (cur) endStroke(true);
    const o = opts();
    const rect = p.el.getBoundingClientRect();
    const { x, y } = toPage(p, rect, cx, cy);
    let item;
    if (tool === 'shape') {
      const k = KINDS.has(o.shape?.k) ? o.shape.k : SHAPE_KINDS[0][0];
      const c = PALETTES.pen[Math.min(3, Math.max(0, o.shape?.c | 0))][0];
      item = { t: 'shape', s: k, c, w: SHAPE_W, a: [x, y, x, y] };
    } else {
      const pal = PALETTES[tool], sizes = SIZES[tool];
      const c = pal[Math.min(pal.length - 1, Math.max(0, o[tool]?.c | 0))][0];
      const w = sizes[Math.min(sizes.length - 1, Math.max(0, o[tool]?.s ?? 1))];
      item = { t: tool, c, w, p: [r1(x), r1(y)] };
    }
    cur = { page: p, item, rect, lx: cx, ly: cy, startedAt: performance.now() };
    liveAttach(p);
    requestLive();
    return item;
  }

  /** Adds the pointer's samples: a shape moves its end, a stroke takes a point every √1.4 CSS px. */
  function extendStroke(points) {
    if (!cur || !points?.length) return;
    const p = cur.page;
    const rect = p.el.getBoundingClientRect();
    cur.rect = rect;
    const it = cur.item;
    for (const q of points) {
      if (it.t === 'shape') {
        const { x, y } = toPage(p, rect, q.x, q.y);
        it.a[2] = x;
        it.a[3] = y;
        continue;
      }
      const dx = q.x - cur.lx, dy = q.y - cur.ly;
      if (dx * dx + dy * dy < MOVE_MIN2) continue;
      const { x, y } = toPage(p, rect, q.x, q.y);
      it.p.push(r1(x), r1(y));
      cur.lx = q.x;
      cur.ly = q.y;
    }
    requestLive();
  }

  /** Ends the stroke: kept (simplified, or a shape big enough) and committed, or dropped. */
  function endStroke(discard) {
    const c = cur;
    cur = null;
    if (!c) return null;
    liveDetach();
    Render.hold(HOLD_STROKE);
    if (discard) return null;
    const it = c.item;
    let item;
    if (it.t === 'shape') {
      const scale = c.rect.width / c.page.w;
      if (Math.hypot(it.a[2] - it.a[0], it.a[3] - it.a[1]) * scale <= SHAPE_MIN) return null;
      item = { id: newId(), t: 'shape', s: it.s, c: it.c, w: it.w, a: it.a.map(r1) };
    } else {
      item = { id: newId(), t: it.t, c: it.c, w: it.w, p: simplify(it.p, TOL[it.t]) };
    }
    commit(c.page.n, (list) => [...list, item]);
    return item;
  }

  const stroke = () => (cur ? { t: cur.item.t, numbers: (cur.item.p || cur.item.a).length, startedAt: cur.startedAt } : null);

  // ---- the eraser ----

  function beginErase(p, cx, cy) {
    if (er) endErase();
    er = { page: p, n: p.n, before: items(p.n), hit: new Set(), lx: cx, ly: cy, ring: null };
    liveAttach(p);
    eraseAt(cx, cy, true);
  }

  // Walks from the last point to each new one in steps of at most 7.2 px, so a quick sweep misses nothing.
  function moveErase(points) {
    if (!er || !points?.length) return;
    points.forEach((q, qi) => {
      const dx = q.x - er.lx, dy = q.y - er.ly;
      const steps = Math.max(1, Math.ceil(Math.hypot(dx, dy) / ERASE_STEP));
      for (let k = 1; k <= steps; k++) {
        eraseAt(er.lx + (dx * k) / steps, er.ly + (dy * k) / steps, qi === points.length - 1 && k === steps);
      }
      er.lx = q.x;
      er.ly = q.y;
    });
  }

  function eraseAt(cx, cy, ring) {
    const p = er.page;
    const rect = p.el.getBoundingClientRect();
    const { x, y } = toPage(p, rect, cx, cy);
    const r = (ERASE_R * p.w) / rect.width;
    let more = false;
    for (const it of er.before) {
      if (er.hit.has(it.id)) continue;
      const hit = it.t === 'text' ? hitNote(p, it, cx, cy, NOTE_PAD) : hitStroke(it, x, y, r);
      if (hit) { er.hit.add(it.id); more = true; }
    }
    if (more) setItems(er.n, er.before.filter((it) => !er.hit.has(it.id)), true);
    if (ring) {
      er.ring = { x: cx - rect.left, y: cy - rect.top };
      if (live?.parentNode !== p.el) liveAttach(p);
      requestLive();
    }
  }

  /** Ends the pass: everything it took is one history entry, saved. */
  function endErase() {
    const e = er;
    er = null;
    if (!e) return;
    liveDetach();
    Render.hold(HOLD_ERASE);
    if (!e.hit.size) return;
    const after = e.before.filter((it) => !e.hit.has(it.id));
    pushHist(e.n, e.before, after);
    persist(e.n);
  }

  // ---- clearing a page ----

  function clearPage() {
    const n = st.cur;
    const label = num(Layout.pageLabel(n));
    if (!items(n).length) {
      toast('لا توجد كتابة في صفحة ' + label);
      return false;
    }
    commit(n, () => []);
    toast('مُسحت كتابتك في صفحة ' + label, 'تراجع', undoIfLast(st.undo[st.undo.length - 1]));
    return true;
  }

  // ---- text notes ----

  function choiceRow(kind, label, entries, chosen, make) {
    const row = document.createElement('div');
    row.className = 'nzr-choices';
    row.dataset.r = kind;
    row.setAttribute('role', 'radiogroup');
    row.setAttribute('aria-label', label);
    const mark = (i) => [...row.children].forEach((b, j) => b.setAttribute('aria-checked', String(i === j)));
    entries.forEach((e, i) => row.append(make(e, i, i === chosen, () => { mark(i); return i; })));
    return row;
  }

  /** Opens the note sheet for the note under the tap, or for a new note at the tap. */
  function openTextAt(p, cx, cy) {
    const old = noteAt(p, cx, cy);
    const o = opts().text || DEFAULT_OPTS.text;
    let x, y;
    if (!old) ({ x, y } = toPage(p, p.el.getBoundingClientRect(), cx, cy));
    const idx = old ? PALETTES.text.findIndex((e) => e[0].toLowerCase() === old.c.toLowerCase()) : -1;
    note = {
      n: p.n, old,
      x: old ? old.x : r1(x), y: old ? old.y : r1(y),
      c: old ? Math.max(0, idx) : Math.min(PALETTES.text.length - 1, Math.max(0, o.c | 0)),
      s: old ? nearestIdx(SIZES.text, old.fs) : Math.min(2, Math.max(0, o.s ?? 1)),
      body: null, area: null,
    };
    const body = document.createElement('div');
    body.className = 'nzr-note';
    const area = document.createElement('textarea');
    area.dataset.r = 'noteText';
    area.dataset.focus = '1';
    area.maxLength = NOTE_MAX;
    area.dir = 'auto';
    area.rows = 5;
    area.placeholder = 'اكتب ملاحظتك هنا';
    area.value = old ? old.txt : '';
    area.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); saveText(); }
    });
    const colours = choiceRow('noteColours', 'اللون', PALETTES.text, note.c, ([hex, name], i, on, mark) => swatch(hex, name, { on, radio: true, pick: () => { note.c = mark(); } }));
    const sizes = choiceRow('noteSizes', 'الحجم', SIZE_NAMES, note.s, (name, i, on, mark) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'nzr-tab';
      b.setAttribute('role', 'radio');
      b.setAttribute('aria-checked', String(on));
      b.textContent = name;
      b.addEventListener('click', () => { note.s = mark(); });
      return b;
    });
    const acts = document.createElement('div');
    acts.className = 'nzr-noteacts';
    const button = (r, text, cls, fn) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.r = r;
      b.className = cls;
      b.textContent = text;
      b.addEventListener('click', fn);
      return b;
    };
    const del = button('noteDelete', 'حذف', 'nzr-ghost nzr-danger', () => deleteText());
    del.hidden = !old;
    acts.append(del, button('noteCancel', 'إلغاء', 'nzr-ghost', () => { note = null; call('UI2R', 'closeSheet'); }),
      button('noteSave', 'حفظ', 'nzr-main', () => saveText()));
    body.append(area, colours, sizes, acts);
    note.body = body;
    note.area = area;
    call('UI2R', 'openSheet', 'note', 'ملاحظة على الصفحة', body, 'dialog');
    return note;
  }

  /** Saves the sheet's note: empty deletes it, an unchanged edit records nothing. */
  function saveText() {
    const s = note;
    if (!s) return false;
    note = null;
    const txt = s.area.value.trim().slice(0, NOTE_MAX);
    call('UI2R', 'closeSheet');
    const { n, old } = s;
    if (!txt) return old ? commit(n, (list) => list.filter((it) => it.id !== old.id)) : false;
    const c = PALETTES.text[s.c][0];
    const fs = SIZES.text[s.s];
    if (st.opts) {
      st.opts.text = { ...st.opts.text, c: s.c, s: s.s };
      call('Input', 'savePrefs');
    }
    if (old) {
      if (old.txt === txt && old.c.toLowerCase() === c.toLowerCase() && old.fs === fs) return false;
      const next = { ...old, c, fs, txt };
      return commit(n, (list) => (list.some((it) => it.id === old.id) ? list.map((it) => (it.id === old.id ? next : it)) : [...list, next]));
    }
    const item = { id: newId(), t: 'text', c, x: s.x, y: s.y, fs, txt };
    return commit(n, (list) => [...list, item]);
  }

  /** Deletes the edited note, with a toast that can take it back. */
  function deleteText() {
    const s = note;
    note = null;
    call('UI2R', 'closeSheet');
    if (!s?.old) return false;
    const id = s.old.id;
    const done = commit(s.n, (list) => (list.some((it) => it.id === id) ? list.filter((it) => it.id !== id) : list));
    if (done) toast('حُذفت الملاحظة', 'تراجع', undoIfLast(st.undo[st.undo.length - 1]));
    return done;
  }

  // ---- showing, and what the lists ask ----

  /** Shows or hides every annotation (their records stay as they are). */
  function setInk(on) {
    st.showInk = !!on;
    for (const p of [...st.alive]) paintInk(p);
    const sw = document.querySelector('#reader .nzr-noteslist [data-r="inkShown"]');
    if (sw) sw.checked = st.showInk;
  }

  /** How many pages from `from` to `to` carry annotations. */
  function pagesWithNotes(from, to) {
    let count = 0;
    for (const n of st.ann.keys()) if (n >= from && n <= to) count++;
    return count;
  }

  return {
    loadAnn, reset, forgetBook, persist, flushSave, setItems, commit, pushHist, undo, redo, syncUndo, canUndo, canRedo,
    paintInk, paintNotes, paintItem, paintThumb, liveAttach, liveClear, liveDetach, requestLive,
    version: (n) => st.ver.get(n) || 0,
    busyOn: (p) => !!((cur && cur.page === p) || (er && er.page === p)),
    active: () => !!(cur || er),
    toPage, simplify, bbox, hitStroke, hitNote, noteAt, validItem,
    startStroke, extendStroke, endStroke, stroke, beginErase, moveErase, endErase, erasing: () => !!er,
    clearPage, openTextAt, saveText, deleteText, setInk, shown: () => st.showInk,
    pagesWithNotes, notedPages: () => [...st.ann.keys()].sort((a, b) => a - b),
    PALETTES, SIZES, SHAPE_KINDS, SHAPE_W, HL_ALPHA, ERASE_R,
  };
});
