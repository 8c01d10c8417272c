// Input: one set of pointer handlers on the page area that decides, for every mouse, pen and
// finger, whether it scrolls, taps, zooms, pinches, pans, draws, erases or places a note. Built for
// a stylus on a tablet as much as for a mouse: once a pen has been seen fingers pan and only the pen
// writes, a palm resting while the pen writes is ignored, a second finger turns a young stroke into
// a pinch, and rendering waits while anything touches the page. Also the Ctrl+wheel zoom, the undo
// keys, the animated zoom, the tool state with its options and the saved tool preferences.
import { $, clamp, diag } from '../core/core.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { call, define } from '../core/registry.js';
import { st } from './engine.js';
import { Layout, ZMIN, ZMAX } from './layout.js';
import { Render } from './render.js';
import { PALETTES, SIZES, SHAPE_KINDS } from './ink.js';

export const TOOL_IDS = Object.freeze(['browse', 'pen', 'hl', 'shape', 'text', 'eraser']);
const DRAWING = new Set(['pen', 'hl', 'shape', 'text', 'eraser']);

const TAP_SLOP = 10; // px: a tap whose pointer moved farther is no longer a tap
const TAP_MS = 600;
const TAP_END = 12; // px
const FLING_MS = 160; // a touch this soon after a scroll only stops the fling
const DOUBLE_MS = 320;
const DOUBLE_PX = 40;
const SINGLE_WAIT = 300; // a finger tap waits this long for a second tap before toggling the bars
const DOUBLE_IN = 2.2;
const DOUBLE_BELOW = 1.35;
const YOUNG_MS = 350; // a touch stroke cut by a second finger is dropped when younger than this
const YOUNG_NUMBERS = 16; // ... or shorter than 8 points
const CANCEL_KEEP = 6; // numbers a cancelled pen or highlighter stroke needs to be kept (3 points)
const PINCH_MIN = 24; // px
const PAN_ONLY = 0.015;
const ANIM_S = 0.2;
const ANIM_SET = 215; // ms
const WHEEL_PX = 0.0025;
const WHEEL_LINE = 0.05;
const WHEEL_SETTLE = 160;
const WHEEL_MIN = 0.005;
const WATCHDOG = 2000;
const SILENCE = 4000;
const PINCH_HOLD = 250;
const EASE = 'cubic-bezier(.2,.7,.2,1)';

/** Option indexes per tool, and where each index must lie. */
export const DEFAULT_OPTS = Object.freeze({
  pen: { c: 0, s: 1 }, hl: { c: 0, s: 1 }, shape: { c: 2, k: 'ellipse' }, text: { c: 0, s: 1 },
});

const whole = (v, n) => Number.isInteger(v) && v >= 0 && v < n;

/**
 * The saved options to start with: each index only when it is a whole number in range, the shape
 * kind only when it is one of the four; anything else keeps its default.
 */
export function validOpts(saved) {
  const out = structuredClone(DEFAULT_OPTS);
  const o = saved && typeof saved === 'object' ? saved.opts : null;
  if (!o || typeof o !== 'object') return out;
  const take = (tool, key, n) => { const v = o[tool]?.[key]; if (whole(v, n)) out[tool][key] = v; };
  take('pen', 'c', PALETTES.pen.length);
  take('pen', 's', SIZES.pen.length);
  take('hl', 'c', PALETTES.hl.length);
  take('hl', 's', SIZES.hl.length);
  take('text', 'c', PALETTES.text.length);
  take('text', 's', SIZES.text.length);
  take('shape', 'c', Math.min(4, PALETTES.pen.length));
  const k = o.shape?.k;
  if (SHAPE_KINDS.some(([id]) => id === k)) out.shape.k = k;
  return out;
}

const reduced = () => !!globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches;

export const Input = define('Input', () => {
  st.tool = 'browse';
  st.penSeen = false;
  st.opts = structuredClone(DEFAULT_OPTS);

  const ptrs = new Map(); // pointer id → { x, y, type }
  let tap = null; // { id, x, y, t, type, page, fling }
  let lastTap = null; // { x, y, t }
  let tapTimer = 0;
  let pinch = null; // { a, b, c0, c, d0, scale, anchor, frame }
  let pan = null; // { id, x, y, left, top }
  let strokeId = null;
  let eraseId = null;
  let anim = null; // { z, cx, cy, anchor, timer }
  let wheel = null; // { scale, cx, cy, anchor, timer }
  let ignoreRest = false; // fingers left from a pinch, until all have lifted
  let lastEventAt = 0;
  let wired = false;
  let dog = 0;

  // The reader's element is made when a book first opens; until then there is nothing to mirror.
  const readerEl = () => $('#reader') || document.createElement('div');
  const scroller = () => $('#scroller');
  const pagesEl = () => $('#pages');
  const reading = () => document.body.classList.contains('reading');
  const sheetOpen = () => {
    const s = readerEl().querySelector('.nzr-sheet');
    return !!(s && !s.hidden);
  };
  const Ink = (op, ...args) => call('Ink', op, ...args);
  const touches = () => [...ptrs].filter(([, p]) => p.type === 'touch');

  /** The samples the web view collected since the last move, in order, as client points. */
  function samples(e) {
    const list = typeof e.getCoalescedEvents === 'function' ? e.getCoalescedEvents() : [];
    return (list.length ? list : [e]).map((c) => ({ x: c.clientX, y: c.clientY }));
  }

  function pageUnder(e) {
    const el = e.target?.closest?.('#pages > .page')
      || document.elementFromPoint(e.clientX, e.clientY)?.closest?.('#pages > .page');
    const n = Number(el?.dataset.n);
    return (n && st.pages[n - 1]) || null;
  }

  function capture(e) {
    try { scroller()?.setPointerCapture(e.pointerId); } catch { /* a pointer the browser no longer knows */ }
  }

  // ---- the content as a picture: pinch, wheel and animated zoom ----

  /** Scales the pages as a picture by `k` about client point (`cx`, `cy`), moved by (`dx`, `dy`). */
  function picture(k, cx, cy, dx = 0, dy = 0, transition = '') {
    const el = pagesEl();
    const s = scroller();
    if (!el || !s) return;
    // The origin in the pages' own box, which sits at the scroll's origin: not their on-screen box,
    // which a transform already set has moved.
    const r = s.getBoundingClientRect();
    el.style.transition = transition;
    el.style.transformOrigin = `${cx - r.left - s.clientLeft + s.scrollLeft}px ${cy - r.top - s.clientTop + s.scrollTop}px`;
    el.style.transform = `translate(${dx}px, ${dy}px) scale(${k})`;
  }

  function dropPicture() {
    const el = pagesEl();
    if (!el) return;
    el.style.transition = '';
    el.style.transform = '';
    el.style.transformOrigin = '';
  }

  /** Finishes an animated zoom at once: the real zoom about its point. */
  function finishAnim() {
    if (!anim) return;
    const a = anim;
    anim = null;
    clearTimeout(a.timer);
    dropPicture();
    Layout.setZoom(a.z, a.cx, a.cy, a.anchor);
  }

  /** Zooms to `z` with a short animation about (`cx`, `cy`), the view's centre by default. */
  function zoomTo(z, cx, cy) {
    const target = clamp(Number(z) || 1, ZMIN, ZMAX);
    if (!st.pages.length || Math.abs(target - st.zoom) < 0.01) return;
    finishAnim();
    finishWheel();
    if (cx == null || cy == null) ({ x: cx, y: cy } = Layout.viewCenter());
    const anchor = Layout.anchorAt(cx, cy);
    if (reduced()) { Layout.setZoom(target, cx, cy, anchor); return; }
    picture(target / st.zoom, cx, cy, 0, 0, `transform ${ANIM_S}s ${EASE}`);
    anim = { z: target, cx, cy, anchor, timer: setTimeout(finishAnim, ANIM_SET) };
  }

  function finishWheel() {
    if (!wheel) return;
    const w = wheel;
    wheel = null;
    clearTimeout(w.timer);
    dropPicture();
    if (Math.abs(w.scale - 1) > WHEEL_MIN) Layout.setZoom(st.zoom * w.scale, w.cx, w.cy, w.anchor);
  }

  // Ctrl (or Cmd) + wheel zooms the pages about the pointer, never the whole window.
  function onWheel(e) {
    if (!(e.ctrlKey || e.metaKey)) return;
    e.preventDefault();
    if (!st.pages.length) return;
    finishAnim();
    if (!wheel) wheel = { scale: 1, cx: e.clientX, cy: e.clientY, anchor: Layout.anchorAt(e.clientX, e.clientY), timer: 0 };
    const f = e.deltaMode === 0 ? WHEEL_PX : WHEEL_LINE;
    const z = clamp(st.zoom * wheel.scale * Math.exp(-e.deltaY * f), ZMIN, ZMAX);
    wheel.scale = z / st.zoom;
    picture(wheel.scale, wheel.cx, wheel.cy);
    clearTimeout(wheel.timer);
    wheel.timer = setTimeout(finishWheel, WHEEL_SETTLE);
    Render.hold(WHEEL_SETTLE + 60);
  }

  // ---- pinch ----

  function pinchFrame() {
    if (!pinch) return;
    pinch.frame = 0;
    picture(pinch.scale, pinch.c0.x, pinch.c0.y, pinch.c.x - pinch.c0.x, pinch.c.y - pinch.c0.y);
  }

  function twoFingers() {
    const [a, b] = touches();
    if (!a || !b) return null;
    const [, p] = a;
    const [, q] = b;
    return { a: a[0], b: b[0], c: { x: (p.x + q.x) / 2, y: (p.y + q.y) / 2 }, d: Math.max(PINCH_MIN, Math.hypot(p.x - q.x, p.y - q.y)) };
  }

  function startPinch() {
    if (pinch) return;
    const f = twoFingers();
    if (!f) return;
    pinch = { a: f.a, b: f.b, c0: f.c, c: { ...f.c }, d0: f.d, scale: 1, anchor: Layout.anchorAt(f.c.x, f.c.y), frame: 0 };
    readerEl().classList.add('gesturing');
  }

  function movePinch() {
    const p = ptrs.get(pinch.a), q = ptrs.get(pinch.b);
    if (!p || !q) return;
    pinch.c = { x: (p.x + q.x) / 2, y: (p.y + q.y) / 2 };
    const d = Math.max(PINCH_MIN, Math.hypot(p.x - q.x, p.y - q.y));
    pinch.scale = clamp(st.zoom * d / pinch.d0, ZMIN, ZMAX) / st.zoom;
    if (!pinch.frame) pinch.frame = requestAnimationFrame(pinchFrame);
  }

  /** Ends the pinch: a real zoom about the centre, or a scroll when the fingers only moved together. */
  function endPinch(apply = true) {
    if (!pinch) return;
    const g = pinch;
    pinch = null;
    if (g.frame) cancelAnimationFrame(g.frame);
    dropPicture();
    readerEl().classList.remove('gesturing');
    if (!apply) return;
    if (Math.abs(g.scale - 1) < PAN_ONLY) {
      const s = scroller();
      if (s) {
        s.scrollLeft -= g.c.x - g.c0.x;
        s.scrollTop -= g.c.y - g.c0.y;
      }
    } else {
      Layout.setZoom(st.zoom * g.scale, g.c.x, g.c.y, g.anchor);
    }
    Render.hold(PINCH_HOLD);
  }

  // ---- strokes and erasing ----

  function endStroke(discard) {
    if (strokeId == null) return;
    strokeId = null;
    Ink('endStroke', !!discard);
    syncUndo();
  }

  function endErase() {
    if (eraseId == null) return;
    eraseId = null;
    Ink('endErase');
    syncUndo();
  }

  /** A second finger arrived: a young or short finger stroke was the start of a pinch. */
  function cutTouchWork() {
    if (strokeId != null && ptrs.get(strokeId)?.type === 'touch') {
      const s = Ink('stroke');
      const discard = !s || s.t === 'shape' || performance.now() - s.startedAt < YOUNG_MS || s.numbers < YOUNG_NUMBERS;
      endStroke(discard);
    }
    if (eraseId != null && ptrs.get(eraseId)?.type === 'touch') endErase();
  }

  // ---- taps ----

  function dropDoubleWait() {
    clearTimeout(tapTimer);
    tapTimer = 0;
    lastTap = null;
  }

  function completeTap(t, x, y) {
    if (t.page) {
      if (st.tool === 'text') Ink('openTextAt', t.page, x, y);
      return;
    }
    if (st.tool !== 'browse' || t.fling) return;
    const now = performance.now();
    if (lastTap && now - lastTap.t <= DOUBLE_MS && Math.hypot(x - lastTap.x, y - lastTap.y) <= DOUBLE_PX) {
      dropDoubleWait();
      zoomTo(st.zoom < DOUBLE_BELOW ? DOUBLE_IN : 1, x, y);
      return;
    }
    clearTimeout(tapTimer);
    lastTap = { x, y, t: now };
    const finger = t.type === 'touch';
    tapTimer = setTimeout(() => {
      tapTimer = 0;
      lastTap = null;
      if (finger && reading()) toggleChrome();
    }, SINGLE_WAIT);
  }

  // ---- pointer handlers ----

  function onDown(e) {
    if (!st.pages.length || sheetOpen() || e.target?.closest?.('.cend')) return;
    const type = e.pointerType === 'pen' || e.pointerType === 'touch' ? e.pointerType : 'mouse';
    if (type === 'mouse' && e.button !== 0) return;
    if (type === 'touch' && strokeId != null && ptrs.get(strokeId)?.type === 'pen') return; // a palm
    finishAnim();
    finishWheel();
    if (type === 'pen') st.penSeen = true;
    const now = performance.now();
    lastEventAt = now;
    const x = e.clientX, y = e.clientY;
    const drawing = DRAWING.has(st.tool);
    if (!drawing && type !== 'touch') {
      tap = { id: e.pointerId, x, y, t: now, type, page: null, fling: false };
      return;
    }
    ptrs.set(e.pointerId, { x, y, type });
    if (touches().length >= 2) {
      cutTouchWork();
      pan = null;
      tap = null;
      dropDoubleWait();
      startPinch();
      return;
    }
    if (pinch || ignoreRest) return;
    if (drawing && (type !== 'touch' || !st.penSeen)) {
      const page = pageUnder(e);
      if (!page) { ptrs.delete(e.pointerId); return; }
      capture(e);
      e.preventDefault();
      if (st.tool === 'eraser') {
        eraseId = e.pointerId;
        Ink('beginErase', page, x, y);
      } else if (st.tool === 'text') {
        tap = { id: e.pointerId, x, y, t: now, type, page, fling: false };
      } else {
        strokeId = e.pointerId;
        Ink('startStroke', page, x, y);
      }
      return;
    }
    if (drawing) {
      capture(e);
      e.preventDefault();
      const s = scroller();
      pan = { id: e.pointerId, x, y, left: s.scrollLeft, top: s.scrollTop };
      return;
    }
    tap = { id: e.pointerId, x, y, t: now, type, page: null, fling: now - Layout.lastScrollAt < FLING_MS };
  }

  function onMove(e) {
    if (tap && tap.id === e.pointerId && Math.hypot(e.clientX - tap.x, e.clientY - tap.y) > TAP_SLOP) tap = null;
    const p = ptrs.get(e.pointerId);
    if (!p) return;
    p.x = e.clientX;
    p.y = e.clientY;
    lastEventAt = performance.now();
    if (pinch) {
      if (e.pointerId === pinch.a || e.pointerId === pinch.b) movePinch();
      return;
    }
    if (e.pointerId === strokeId) Ink('extendStroke', samples(e));
    else if (e.pointerId === eraseId) Ink('moveErase', samples(e));
    else if (pan && e.pointerId === pan.id) {
      const s = scroller();
      s.scrollLeft = pan.left - (p.x - pan.x);
      s.scrollTop = pan.top - (p.y - pan.y);
    }
  }

  function onUp(e) {
    const cancelled = e.type === 'pointercancel';
    let done = null;
    if (tap && tap.id === e.pointerId) {
      const t = tap;
      tap = null;
      if (!cancelled && performance.now() - t.t <= TAP_MS && Math.hypot(e.clientX - t.x, e.clientY - t.y) < TAP_END) done = t;
    }
    if (ptrs.has(e.pointerId)) {
      ptrs.delete(e.pointerId);
      lastEventAt = performance.now();
      if (pinch && touches().length < 2) {
        endPinch();
        ignoreRest = ptrs.size > 0;
      }
      if (e.pointerId === strokeId) {
        const s = cancelled ? Ink('stroke') : null;
        endStroke(cancelled && !(s && (s.t === 'pen' || s.t === 'hl') && s.numbers >= CANCEL_KEEP));
      } else if (e.pointerId === eraseId) {
        endErase();
      } else if (pan && e.pointerId === pan.id) {
        pan = null;
      }
      if (!ptrs.size) {
        ignoreRest = false;
        Render.schedule();
      }
    }
    if (done) completeTap(done, e.clientX, e.clientY);
  }

  // ---- keys ----

  function inText(el) {
    return !!(el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName)));
  }

  // Turning keys: Page Down is always the next page; the arrows follow the book's reading direction
  // (in an Arabic book the next page lies to the left).
  const TURN_KEYS = Object.freeze({ PageDown: 1, PageUp: -1, ArrowLeft: 1, ArrowRight: -1 });
  const ownsArrows = (el) => !!el?.closest?.('[role="slider"], [role="tab"], [role="radio"], [role="menu"], select');

  function onKey(e) {
    if (Object.hasOwn(TURN_KEYS, e.key) && !(e.ctrlKey || e.metaKey || e.altKey || e.shiftKey)) {
      if (!reading() || sheetOpen() || !st.pages.length || inText(document.activeElement) || inText(e.target) || ownsArrows(e.target)) return;
      const ltr = st.book?.subject === 'english';
      const dir = TURN_KEYS[e.key] * (ltr && e.key.startsWith('Arrow') ? -1 : 1);
      e.preventDefault();
      Layout.jumpTo(Layout.turnTarget(dir), 0);
      return;
    }
    if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
    if (!reading() || sheetOpen() || inText(document.activeElement) || inText(e.target)) return;
    // The letter's place on the keyboard counts too: with an Arabic layout the key is not "z".
    const k = String(e.key || '').toLowerCase();
    const isZ = k === 'z' || e.code === 'KeyZ';
    const isY = k === 'y' || e.code === 'KeyY';
    if (isZ && !e.shiftKey) { e.preventDefault(); Ink('undo'); syncUndo(); }
    else if ((isZ && e.shiftKey) || (isY && !e.shiftKey)) { e.preventDefault(); Ink('redo'); syncUndo(); }
  }

  // ---- cancelling and the watchdog ----

  /** Ends everything under way: before sheets open, books close, modes switch. */
  function cancelInteractions() {
    finishAnim();
    finishWheel();
    endPinch(false);
    endStroke(true);
    endErase();
    pan = null;
    tap = null;
    dropDoubleWait();
    ptrs.clear();
    ignoreRest = false;
  }

  // A lost pointer-up never freezes the reader: silent pointers are forgotten.
  function watch() {
    if (!ptrs.size || strokeId != null || eraseId != null || pinch) return;
    if (performance.now() - lastEventAt <= SILENCE) return;
    diag(`input: ${ptrs.size} silent pointer(s) forgotten`);
    ptrs.clear();
    pan = null;
    tap = null;
    ignoreRest = false;
    Render.schedule();
  }

  // ---- tools and their options ----

  function syncUndo() {
    try { Ink('syncUndo'); } catch (e) { diag(`input: undo buttons: ${e?.message || e}`); }
  }

  /** Chooses a tool (an unknown one is browsing); mirrored on the page area and the tool buttons. */
  function setTool(tool) {
    const t = TOOL_IDS.includes(tool) ? tool : 'browse';
    if (t !== st.tool) cancelInteractions();
    st.tool = t;
    const s = scroller();
    if (s) s.dataset.tool = t;
    for (const b of readerEl().querySelectorAll('button[data-tool]')) {
      const on = b.dataset.tool === t;
      b.setAttribute('aria-pressed', String(on));
      b.classList.toggle('on', on);
    }
    if (t !== 'browse' && !Ink('shown')) Ink('setInk', true); // nothing is drawn or erased unseen
    toggleChrome(false);
    renderOpts();
    call('UI2R', 'toolChanged', t);
  }

  /** Sets one option of a tool (a colour `c`, a size `s` or a shape kind `k`) and keeps it. */
  function setOpt(tool, key, value) {
    const o = st.opts[tool];
    if (!o || !(key in o)) return;
    const ok = key === 'k'
      ? SHAPE_KINDS.some(([id]) => id === value)
      : whole(value, key === 's' ? SIZES[tool]?.length || 0 : (tool === 'shape' ? 4 : PALETTES[tool]?.length || 0));
    if (!ok) return;
    o[key] = value;
    renderOpts();
    savePrefs();
  }

  /** The choices a tool offers, for the bars and the colours dialog. */
  function choices(tool) {
    const colours = tool === 'shape' ? PALETTES.pen.slice(0, 4) : PALETTES[tool] || [];
    return {
      colours: colours.map(([hex, ar, en]) => ({ hex, ar, en })),
      sizes: SIZES[tool] && tool !== 'shape' ? SIZES[tool].slice() : [],
      kinds: tool === 'shape' ? SHAPE_KINDS.map(([id, ar]) => ({ id, ar })) : [],
    };
  }

  /** The options strip under the tool row: what the chosen tool needs beyond its colours. */
  function renderOpts() {
    const bar = readerEl().querySelector('[data-r="opts"]');
    if (!bar) return;
    const t = st.tool;
    const show = t === 'text' || t === 'eraser';
    bar.hidden = !show;
    bar.dataset.for = t;
    if (!show) { bar.replaceChildren(); return; }
    const hint = document.createElement('span');
    hint.className = 'nzr-hint';
    hint.textContent = t === 'text' ? 'اضغط على أي مكان في الصفحة لكتابة ملاحظة' : 'مرّر على الكتابة لمسحها';
    bar.replaceChildren(hint);
    if (t === 'eraser') {
      const div = document.createElement('i');
      div.className = 'nzr-div';
      const clear = document.createElement('button');
      clear.type = 'button';
      clear.className = 'nzr-chip';
      clear.dataset.act = 'clearPage';
      clear.textContent = 'مسح الصفحة';
      clear.addEventListener('click', () => { Ink('clearPage'); syncUndo(); });
      bar.append(div, clear);
    }
  }

  function savePrefs() {
    Promise.resolve(KV.set(KEYS.prefs, { v: 1, opts: structuredClone(st.opts) }))
      .catch((e) => diag(`input: prefs not saved: ${e?.message || e}`));
  }

  function applyPrefs(saved) {
    st.opts = validOpts(saved);
    renderOpts();
  }

  /** Full screen on or off (toggled without `force`). */
  function toggleChrome(force) {
    const on = force == null ? !readerEl().classList.contains('immersive') : !!force;
    if (on === readerEl().classList.contains('immersive')) return;
    call('UI2R', 'full', on);
  }

  // ---- wiring ----

  function wire() {
    const s = scroller();
    if (!s || wired) return;
    wired = true;
    s.dataset.tool = st.tool;
    s.addEventListener('pointerdown', onDown);
    globalThis.addEventListener('pointermove', onMove, { passive: true });
    globalThis.addEventListener('pointerup', onUp, { passive: true });
    globalThis.addEventListener('pointercancel', onUp, { passive: true });
    s.addEventListener('wheel', onWheel, { passive: false });
    s.addEventListener('contextmenu', (e) => e.preventDefault());
    document.addEventListener('keydown', onKey);
    dog = setInterval(watch, WATCHDOG);
  }

  return {
    wire, setTool, setOpt, choices, renderOpts, savePrefs, applyPrefs, zoomTo, toggleChrome,
    cancelInteractions, cancel: cancelInteractions, syncUndo,
    /** What is under way, for the diagnostics and the tests. */
    get state() {
      return {
        pointers: ptrs.size, pinch: !!pinch, pan: !!pan, stroke: strokeId != null, erase: eraseId != null,
        tap: !!tap, waiting: !!tapTimer, ignoring: ignoreRest, watchdog: !!dog,
      };
    },
    TOOL_IDS, DEFAULT_OPTS,
  };
});
