// UI2M: the memo sheet. A rectangle of lined paper over the book on which the student types
// anything beside the page. It moves by its head, grows by its grip up to an A4 sheet (or at once
// with its size button), and keeps its text, place and size on the device: one memo per subject,
// shared by the subject's books and the student's own PDFs of that subject, one per file otherwise.
// It lies above the pages and under the reader's dialogs, and keeps every touch to itself.
import { clamp, diag } from '../core/core.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { define, V } from '../core/registry.js';
import { RTL } from '../core/ui2-en.js';
import { SUBJECTS } from '../content/library.js';
import { st } from './engine.js';
import { icon } from './reader-icons.js';

/** CSS pixels of an A4 sheet: the largest the memo grows. */
export const A4 = Object.freeze({ w: 794, h: 1123 });
/** The smallest the memo shrinks. */
export const MIN = Object.freeze({ w: 220, h: 170 });
/** Pixels kept clear of the screen's edges. */
export const EDGE = 8;
export const MAX_LEN = 50000;
const FIRST = Object.freeze({ w: 340, h: 320, hShare: 0.42, side: 24, below: 12 });
const SAVE_DELAY_MS = 400;
const NEAR = 2; // within this of the largest size counts as enlarged
const RISE = Object.freeze({ y: 14, scale: 0.98, ms: 260 });
const SINK = Object.freeze({ y: 10, scale: 0.98, ms: 150 });

const T_TITLE = 'المذكرة';
const T_KEPT = ' · تنحفظ وحدها على جهازك';
const T_BUTTON_TIP = 'المذكرة: ورقة تكتب بيها جنب الكتاب';
const T_ENLARGE = 'كبّرها لحجم ورقة';
const T_RESTORE = 'رجّعها لحجمها';
const T_CLOSE = 'سكّر المذكرة (تبقى محفوظة)';
const T_FIELD = 'اكتب بالمذكرة';
const T_HINT = 'اكتب هنا أي شي: ملاحظة، قانون، سؤال تريد ترجعله… وتنحفظ وحدها على جهازك.';

// Icons the rest of the reader does not use: a notepad, and the two faces of the size button.
const OWN_ICONS = {
  NotepadText: '<path d="M8 2v4"/><path d="M12 2v4"/><path d="M16 2v4"/><rect width="16" height="18" x="4" y="4" rx="2"/><path d="M8 10h6"/><path d="M8 14h8"/><path d="M8 18h5"/>',
  Expand: '<path d="m15 15 6 6"/><path d="m15 9 6-6"/><path d="M21 16v5h-5"/><path d="M21 8V3h-5"/><path d="M3 16v5h5"/><path d="m3 21 6-6"/><path d="M3 8V3h5"/><path d="M9 9 3 3"/>',
  Shrink: '<path d="m15 15 6 6m-6-6v4.8m0-4.8h4.8"/><path d="M9 19.8V15m0 0H4.2M9 15l-6 6"/><path d="M15 4.2V9m0 0h4.8M15 9l6-6"/><path d="M9 4.2V9m0 0H4.2M9 9 3 3"/>',
};
const glyph = (name, size) => {
  const s = icon(OWN_ICONS[name] ? '' : name, size);
  if (OWN_ICONS[name]) s.innerHTML = OWN_ICONS[name];
  return s;
};

// ---- pure rules: which memo, where it may be ----

/**
 * The memo of an open book: a subject's memo (shared by the subject's books, their second parts
 * and the student's own PDFs of the subject, per grade), a file's own memo, or null for no book.
 * @param {object|null} book the open book's record
 * @param {string} [grade] the chosen grade (the library's, else the book's first)
 * @returns {{ id: string, name: string } | null}
 */
export function memoOf(book, grade) {
  if (!book || typeof book !== 'object' || book.id == null) return null;
  const subject = typeof book.subject === 'string' && book.subject ? book.subject : '';
  if (!subject) return { id: `file:${book.id}`, name: 'مذكرة هذا الملف' };
  const g = grade || (Array.isArray(book.grades) ? book.grades[0] : '') || '';
  const known = Object.hasOwn(SUBJECTS, subject) ? SUBJECTS[subject].name : '';
  return { id: `subject:${g}:${subject}`, name: known ? `مذكرة ${known}` : 'مذكرتك' };
}

/** The largest memo the screen takes: up to A4, the screen less its edges, never under the minimum. */
export function largest(scr) {
  return {
    w: Math.max(MIN.w, Math.min(A4.w, scr.width - 2 * EDGE)),
    h: Math.max(MIN.h, Math.min(A4.h, scr.height - 2 * EDGE)),
  };
}

/** A box fitted in the screen: size between the minimum and the largest, place 8 px inside the edges. */
export function fitIn(box, scr) {
  const L = largest(scr);
  const w = clamp(Math.round(box.w), Math.min(MIN.w, L.w), L.w);
  const h = clamp(Math.round(box.h), Math.min(MIN.h, L.h), L.h);
  const x = Math.round(clamp(box.x, scr.left + EDGE, scr.left + scr.width - w - EDGE));
  const y = Math.round(clamp(box.y, scr.top + EDGE, scr.top + scr.height - h - EDGE));
  return { x, y, w, h };
}

/** Where a memo first shows: at most 340 × 320, centred across, 12 px under `top`. */
export function firstPlace(scr, top) {
  const w = Math.min(FIRST.w, scr.width - FIRST.side);
  const h = Math.min(FIRST.h, Math.round(scr.height * FIRST.hShare));
  return fitIn({ x: scr.left + (scr.width - w) / 2, y: top + FIRST.below, w, h }, scr);
}

/**
 * Sizing by the grip in the bottom-left corner: the right edge stays, the width grows leftwards
 * and the height downwards, within the largest size and the screen's edges.
 */
export function gripSize(start, dx, dy, scr) {
  const L = largest(scr);
  const right = start.x + start.w;
  const w = clamp(start.w - dx, MIN.w, Math.min(L.w, right - scr.left - EDGE));
  const h = clamp(start.h + dy, MIN.h, Math.min(L.h, scr.top + scr.height - start.y - EDGE));
  return { x: right - w, y: start.y, w, h };
}

/** Whether a box is at the largest size of the screen. */
export const isEnlarged = (box, scr) => {
  const L = largest(scr);
  return Math.abs(box.w - L.w) <= NEAR && Math.abs(box.h - L.h) <= NEAR;
};

const isBox = (b) => !!b && ['x', 'y', 'w', 'h'].every((k) => Number.isFinite(b[k]));
const boxOf = (b) => ({ x: b.x, y: b.y, w: b.w, h: b.h });

/** A stored record made sound: text cut to 50000, place and size as stored (or missing). */
export function readRecord(rec) {
  const r = rec && typeof rec === 'object' ? rec : {};
  const out = { t: typeof r.t === 'string' ? r.t.slice(0, MAX_LEN) : '', prev: isBox(r.prev) ? boxOf(r.prev) : null, at: Number.isFinite(r.at) ? r.at : 0 };
  if (isBox(r)) Object.assign(out, boxOf(r));
  return out;
}

// ---- the module ----

export const UI2M = define('UI2M', () => {
  let el = null;          // the sheet
  const els = {};
  let btn = null;         // the tabs row's button
  let dot = null;
  let isOpen = false;
  let memo = null;        // { id, name } of the loaded memo
  let data = readRecord(null);
  let loading = Promise.resolve();
  let loadSeq = 0;
  let loaded = true;      // the loaded memo's record has been read
  let dirty = false;
  let saveT = 0;
  let drag = null;        // { id, mode, px, py, start }
  let anim = null;
  let shown = null;       // the box the sheet is shown at

  const still = () => V.UI2.motion.still();

  /** The visual viewport (so an on-screen keyboard's room is left out), else the window. */
  function screenBox() {
    const vv = globalThis.visualViewport;
    if (vv && vv.width > 0 && vv.height > 0) return { left: vv.offsetLeft, top: vv.offsetTop, width: vv.width, height: vv.height };
    return { left: 0, top: 0, width: innerWidth, height: innerHeight };
  }

  /** Just under the reader's top bar, or the screen's top in full screen. */
  function barBottom(scr) {
    const reader = el?.closest('#reader');
    const top = reader?.querySelector('[data-r="top"]');
    if (!top || reader.classList.contains('immersive')) return scr.top;
    return Math.max(scr.top, top.getBoundingClientRect().bottom);
  }

  const storedBox = () => (isBox(data) ? boxOf(data) : null);

  // ---- building ----

  function makeButton(cls, name, label, size = 18) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.dataset.m = name;
    b.setAttribute('aria-label', label);
    b.title = label;
    b.append(glyph(name === 'memoSize' ? 'Expand' : 'X', size));
    return b;
  }

  /** The tabs row's button: "المذكرة" with a notepad, pressed while the memo is open, a dot when it holds text. */
  function button() {
    if (btn) return btn;
    btn = document.createElement('button');
    btn.type = 'button';
    btn.id = 'mMemo';
    btn.className = 'nzr-btn nzm-btn';
    btn.dataset.r = 'mMemo';
    btn.title = T_BUTTON_TIP;
    btn.setAttribute('aria-pressed', 'false');
    const label = document.createElement('span');
    label.textContent = T_TITLE;
    dot = document.createElement('i');
    dot.className = 'nzm-dot';
    dot.hidden = true;
    btn.append(glyph('NotepadText', 18), label, dot);
    btn.addEventListener('click', () => toggle());
    showButton();
    return btn;
  }

  function showButton() {
    if (!btn) return;
    btn.setAttribute('aria-pressed', String(isOpen));
    btn.classList.toggle('on', isOpen);
    dot.hidden = !data.t.trim();
  }

  function build() {
    if (el) return el;
    const layer = document.querySelector('#reader [data-r="layer"]');
    if (!layer) throw new Error('the reading layer is not built');
    el = document.createElement('section');
    el.id = 'memo';
    el.className = 'nzm-sheet';
    el.hidden = true;
    el.setAttribute('role', 'region');
    el.setAttribute('aria-label', T_TITLE);

    const head = document.createElement('header');
    head.className = 'nzm-head';
    head.dataset.m = 'head';
    head.dir = RTL ? 'rtl' : 'ltr'; // the head reads in the interface's language; the paper stays right to left
    const tile = document.createElement('span');
    tile.className = 'nzm-tile';
    tile.append(glyph('NotepadText', 18));
    const words = document.createElement('div');
    words.className = 'nzm-words';
    const title = document.createElement('strong');
    title.textContent = T_TITLE;
    const caption = document.createElement('small');
    caption.dataset.m = 'memoCaption';
    words.append(title, caption);
    const size = makeButton('nzm-act', 'memoSize', T_ENLARGE);
    const shut = makeButton('nzm-act', 'memoClose', T_CLOSE);
    head.append(tile, words, size, shut);

    const text = document.createElement('textarea');
    text.className = 'nzm-text';
    text.dataset.m = 'memoText';
    text.id = 'memoText';
    text.dir = 'rtl';
    text.spellcheck = false;
    text.maxLength = MAX_LEN;
    text.setAttribute('aria-label', T_FIELD);
    text.placeholder = T_HINT;

    const grip = document.createElement('div');
    grip.className = 'nzm-grip';
    grip.dataset.m = 'grip';
    grip.setAttribute('aria-hidden', 'true');

    el.append(head, text, grip);
    Object.assign(els, { head, caption, size, shut, text, grip });
    // Above the pages and the bars, under the reader's sheets and dialogs.
    layer.insertBefore(el, layer.querySelector('[data-r="scrim"]'));

    size.addEventListener('click', () => toggleSize());
    shut.addEventListener('click', () => close(false));
    text.addEventListener('input', onType);
    text.addEventListener('blur', () => saveNow());
    text.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation(); // only the text lets go; full screen and sheets stay as they are
      text.blur();
    });
    head.addEventListener('pointerdown', (e) => startDrag(e, 'move'));
    grip.addEventListener('pointerdown', (e) => startDrag(e, 'size'));
    for (const t of [head, grip]) {
      t.addEventListener('pointermove', onDrag);
      t.addEventListener('pointerup', endDrag);
      t.addEventListener('pointercancel', endDrag);
      t.addEventListener('lostpointercapture', endDrag);
    }
    // Nothing done on the sheet reaches the pages: no scroll, zoom or stroke starts under it.
    const keep = (e) => e.stopPropagation();
    for (const type of ['pointerdown', 'touchstart', 'click', 'dblclick', 'contextmenu']) el.addEventListener(type, keep);
    el.addEventListener('wheel', (e) => {
      e.stopPropagation();
      if (e.ctrlKey) e.preventDefault(); // a pinch on the trackpad zooms nothing
    }, { passive: false });
    return el;
  }

  // ---- placing ----

  /** Shows the sheet at a box fitted in the screen (what is stored does not change here). */
  function put(box) {
    const scr = screenBox();
    const b = fitIn(box, scr);
    Object.assign(el.style, { left: `${b.x}px`, top: `${b.y}px`, width: `${b.w}px`, height: `${b.h}px` });
    shown = b;
    const big = isEnlarged(b, scr);
    const label = big ? T_RESTORE : T_ENLARGE;
    if (els.size.dataset.big !== String(big)) {
      els.size.dataset.big = String(big);
      els.size.querySelector('svg')?.replaceWith(glyph(big ? 'Shrink' : 'Expand', 18));
    }
    els.size.setAttribute('aria-label', label);
    els.size.title = label;
    return b;
  }

  function firstBox() {
    const scr = screenBox();
    return firstPlace(scr, barBottom(scr));
  }

  /** Stores where the student put the sheet, and saves soon. */
  function store(b) {
    Object.assign(data, boxOf(b));
    changed();
  }

  /** Places the open sheet at its stored box, or at the first place (stored at once). */
  function placeStored() {
    const kept = storedBox();
    if (kept) { put(kept); return; }
    store(put(firstBox()));
  }

  function refit() {
    if (!isOpen || drag || !el) return;
    put(storedBox() || shown || firstBox());
  }

  // ---- moving and sizing ----

  function startDrag(e, mode) {
    if (!isOpen || drag) return;
    if (mode === 'move' && e.target.closest('button')) return;
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    e.preventDefault();
    try { e.currentTarget.setPointerCapture(e.pointerId); } catch { /* the pointer is gone */ }
    drag = { id: e.pointerId, mode, px: e.clientX, py: e.clientY, start: { ...shown }, target: e.currentTarget };
    el.classList.add('lifted');
  }

  function onDrag(e) {
    if (!drag || e.pointerId !== drag.id) return;
    const dx = e.clientX - drag.px;
    const dy = e.clientY - drag.py;
    const s = drag.start;
    if (drag.mode === 'move') put({ ...s, x: s.x + dx, y: s.y + dy });
    else put(gripSize(s, dx, dy, screenBox()));
  }

  function endDrag(e) {
    if (!drag || e.pointerId !== drag.id) return;
    const t = drag.target;
    drag = null;
    try { if (t.hasPointerCapture?.(e.pointerId)) t.releasePointerCapture(e.pointerId); } catch { /* released */ }
    el.classList.remove('lifted');
    store(shown);
  }

  /** The size button: to the largest size centred on the screen and back to the size before it. */
  function toggleSize() {
    if (!isOpen) return;
    const scr = screenBox();
    let b;
    if (isEnlarged(shown, scr)) {
      b = put(data.prev || firstBox());
      data.prev = null;
    } else {
      data.prev = { ...shown };
      const L = largest(scr);
      b = put({ x: scr.left + (scr.width - L.w) / 2, y: scr.top + (scr.height - L.h) / 2, w: L.w, h: L.h });
    }
    store(b);
  }

  // ---- saving ----

  function onType() {
    const t = els.text;
    if (t.value.length > MAX_LEN) t.value = t.value.slice(0, MAX_LEN);
    data.t = t.value;
    showButton();
    changed();
  }

  function changed() {
    dirty = true;
    clearTimeout(saveT);
    saveT = setTimeout(saveNow, SAVE_DELAY_MS);
  }

  /** Writes the loaded memo now, when it changed; a failed write is let go. */
  function saveNow() {
    clearTimeout(saveT);
    saveT = 0;
    // Until its record is read, the memo on screen is not the student's yet: nothing is written over it.
    if (!dirty || !memo || !loaded) return Promise.resolve();
    dirty = false;
    data.at = Date.now();
    const rec = { t: data.t, prev: data.prev ? { ...data.prev } : null, at: data.at };
    if (isBox(data)) Object.assign(rec, boxOf(data));
    try {
      return Promise.resolve(KV.set(KEYS.memo(memo.id), rec)).catch((e) => diag(`UI2M: save: ${e?.message || e}`));
    } catch (e) {
      diag(`UI2M: save: ${e?.message || e}`);
      return Promise.resolve();
    }
  }

  // ---- loading ----

  /** Makes `m` the loaded memo: the current one saved first, then the record read; the newest switch wins. */
  function load(m) {
    if (memo?.id === m.id) { memo.name = m.name; return loading; }
    saveNow();
    const seq = ++loadSeq;
    memo = { ...m };
    data = readRecord(null);
    loaded = false;
    if (el) els.text.readOnly = true;
    loading = (async () => {
      let rec = null;
      try { rec = await KV.get(KEYS.memo(m.id)); } catch { /* an unreadable memo is empty */ }
      if (seq !== loadSeq) return;
      data = readRecord(rec);
      loaded = true;
      dirty = false;
      if (el) els.text.readOnly = false;
      if (isOpen) fill();
      showButton();
    })();
    return loading;
  }

  function setCaption() {
    const line = memo.name + T_KEPT;
    els.caption.textContent = line;
    els.caption.title = line; // the whole line, when a narrow sheet cuts it
  }

  function fill() {
    setCaption();
    if (els.text.value !== data.t) els.text.value = data.t;
    placeStored();
  }

  // ---- showing and closing ----

  function animate(frames, ms) {
    anim?.cancel();
    if (still() || !el.animate) { anim = null; return null; }
    anim = el.animate(frames, { duration: ms, easing: 'cubic-bezier(.22,1,.36,1)' });
    return anim;
  }

  /** Opens the open book's memo over the pages. */
  async function show() {
    const m = memoOf(st.book, V.Library.grade);
    if (!m) return;
    try { build(); } catch (e) { diag(`UI2M: ${e?.message || e}`); return; }
    const was = isOpen;
    isOpen = true;
    showButton();
    await load(m);
    if (!isOpen || memo?.id !== m.id) return;
    el.hidden = false;
    fill();
    showButton();
    if (!was) {
      animate([{ opacity: 0, transform: `translateY(${RISE.y}px) scale(${RISE.scale})` }, { opacity: 1, transform: 'none' }], RISE.ms);
      // The keyboard of a touch screen waits for a tap; a mouse or trackpad writes at once.
      if (globalThis.matchMedia?.('(pointer: fine)').matches) els.text.focus({ preventScroll: true });
    }
  }

  /** Closes the sheet (it stays saved); at once when quiet or when motion is off. */
  function close(quiet) {
    const p = saveNow();
    if (!isOpen) return p;
    isOpen = false;
    drag = null;
    showButton();
    if (!el) return p;
    el.classList.remove('lifted');
    if (el.contains(document.activeElement)) document.activeElement.blur();
    const a = quiet ? null : animate([{ opacity: 1, transform: 'none' }, { opacity: 0, transform: `translateY(${SINK.y}px) scale(${SINK.scale})` }], SINK.ms);
    if (!a) { anim?.cancel(); el.hidden = true; return p; }
    a.finished.then(() => { if (!isOpen) el.hidden = true; }, () => {});
    return p;
  }

  const toggle = () => (isOpen ? close(false) : show());

  /** The reading screen changed: another book may need another memo. */
  function sync() {
    const m = memoOf(st.book, V.Library.grade);
    if (!m) { if (isOpen) close(true); return; }
    if (memo?.id !== m.id) { load(m); return; }
    memo.name = m.name;
    if (isOpen && el) setCaption();
  }

  /** The reader closed: an open memo closes quietly, a closed one is saved. */
  function leave() {
    return isOpen ? close(true) : saveNow();
  }

  // Saved at once when the window is hidden or goes away (the host's pause calls `save` itself);
  // fitted again when the screen changes.
  globalThis.addEventListener?.('pagehide', saveNow);
  globalThis.document?.addEventListener('visibilitychange', () => { if (document.visibilityState === 'hidden') saveNow(); });
  globalThis.addEventListener?.('resize', refit);
  globalThis.visualViewport?.addEventListener('resize', refit);
  globalThis.visualViewport?.addEventListener('scroll', refit);

  return {
    memoOf: (book) => memoOf(book, V.Library.grade),
    button, show, close, toggle, sync, leave,
    /** Writes the memo now when it changed (the window is about to go); resolves when written. */
    save: saveNow,
    get open() { return isOpen; },
    get el() { return el; },
    get data() { return { ...data, prev: data.prev ? { ...data.prev } : null }; },
    get id() { return memo?.id ?? null; },
  };
});
