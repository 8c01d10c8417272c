// UI2R: the reading screen around the pages. The top bar (the way back, where the student is, the
// reader's actions), the tabs row, the tool row and the pagination; the reading settings (page
// colour, brightness, page size, ruler), bookmarks and full screen; the sheets (contents, notes
// list, go-to page) with the reader's own toasts; and the stack of spots the back pill returns to.
// The layer lies over the pages and lets every touch through except on its own controls.
import { $, bus, clamp, diag, setToast } from '../core/core.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { V, built, call, define, maybe } from '../core/registry.js';
import { LANG } from '../core/ui2-en.js';
import { AR, ascii } from '../shell/text.js';
import { swatch } from './swatch.js';
import { st } from './engine.js';
import { Layout } from './layout.js';
import { Reader } from './open.js';
import { Render } from './render.js';
import { Ink } from './ink.js';
import { readerEl } from './load-card.js';
import { hydrate, icon, setIcon } from './reader-icons.js';
import { makeMinePicker } from './mine-picker.js';
import { makeOnPageBadge } from './onpage.js';
import { makeSearchSheet } from './search-sheet.js';

const NAV_MAX = 20;
const SCRIM_GUARD = 400;
const SHEET_OUT = 240;
const TOAST_MS = 2200;
const TOAST_ACTION_MS = 4500;
const ZOOM_STEP = 1.25;
const RULER = Object.freeze({ top: 0.24, mid: 0.42, low: 0.6 });
const BRIGHT = Object.freeze([1, 0.9, 0.8, 0.7, 0.6]);
const SIZES = Object.freeze([['عادي', 1], ['كبير', 1.25], ['أكبر', 1.5]]);
const FILTERS = Object.freeze({ dark: 'invert(0.9) hue-rotate(180deg)', sepia: 'sepia(0.45) saturate(1.15)' });
const DEFAULT_PREFS = Object.freeze({ page: '', bright: 1, ruler: '' });

/** Digits in the interface's numerals. */
export const num = (v) => AR(v);
/** Arabic-Indic and Extended Arabic-Indic digits to Western ones, everything else dropped. */
export const digitsOf = (s) => ascii(s).replace(/\D/g, '');

const reduced = () => !!globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
const isUnitBook = (b) => !!(b?.units || b?.subject === 'english');

export const UI2R = define('UI2R', () => {
  let layer = null;
  const els = {};
  let prefs = { ...DEFAULT_PREFS };
  let marks = [];
  const nav = [];
  const sheet = { kind: '', at: 0, back: null, timer: 0 };
  let toastT = 0;
  let pushed = false;
  let prefsLoaded = null;
  const mine = makeMinePicker({
    readerToast: (t) => toast(t),
    reading: () => document.body.classList.contains('reading'),
    openReader: (b) => Reader.openReader(b),
    openBook: (page, b) => openBook(page, b),
    selectTab: (i) => selectTab(i),
  });
  const badge = makeOnPageBadge({ toast: (t) => toast(t) });
  const search = makeSearchSheet({
    openSheet: (...a) => openSheet(...a), closeSheet: (i) => closeSheet(i), pushNav: (s) => pushNav(s), hereSpot: () => hereSpot(),
    openBook: (page, b) => openBook(page, b), chapterOf: (n) => chapterOf(n), chapterName: (c) => chapterName(c),
    isOpen: () => sheet.kind === 'search',
  });

  // ---- building the layer ----

  function build() {
    if (layer) return layer;
    const r = readerEl();
    r.classList.add('reader');
    const holder = document.createElement('div');
    holder.innerHTML = document.getElementById('tpl2-reader')?.textContent || '';
    layer = holder.querySelector('[data-r="layer"]');
    if (!layer) throw new Error('the reading screen template is missing');
    hydrate(layer);
    for (const el of layer.querySelectorAll('[data-r]')) els[el.dataset.r] = el;
    els.rowActs.prepend(call('UI2M', 'button'));
    badge.mount(els.rowActs.parentElement);
    r.append(layer);
    const on = (name, fn) => els[name].addEventListener('click', fn);
    on('back', () => close(false));
    on('toc', () => openToc());
    on('search', () => search.open());
    on('notes', () => renderNotesList());
    on('mark', () => toggleMark());
    on('prefs', () => openPrefs());
    on('full', () => full(true));
    on('unfull', () => full(false));
    on('zoomOut', () => Layout.setZoom(st.zoom / ZOOM_STEP));
    on('zoomIn', () => Layout.setZoom(st.zoom * ZOOM_STEP));
    on('zoom', () => call('Input', 'zoomTo', 1));
    on('colours', () => openColours());
    on('undo', () => { call('Ink', 'undo'); undoLook(); });
    on('redo', () => { call('Ink', 'redo'); undoLook(); });
    // The chosen tool again returns to browsing.
    for (const b of layer.querySelectorAll('[data-tool]')) {
      b.addEventListener('click', () => call('Input', 'setTool', st.tool === b.dataset.tool ? 'browse' : b.dataset.tool));
    }
    // "إعادة" is "Reset" elsewhere in the English dictionary; here it is the way forward again.
    if (LANG === 'en') for (const a of ['aria-label', 'title']) els.redo.setAttribute(a, 'Redo');
    on('prev', () => turn(-1));
    on('next', () => turn(1));
    on('caption', () => openGo());
    on('backPill', () => popNav());
    on('scrim', () => { if (performance.now() - sheet.at >= SCRIM_GUARD) closeSheet(); });
    on('sheetClose', () => closeSheet());
    on('tabBook', () => bookTab());
    on('tabBooklet', () => mine.bookletTab());
    els.tabBooklet.hidden = false;
    els.toastAct.addEventListener('click', () => { const a = els.toastAct._act; hideToast(); a?.(); });
    r.addEventListener('keydown', onKey);
    if (typeof ResizeObserver === 'function') new ResizeObserver(measureBars).observe(els.top);
    if (typeof ResizeObserver === 'function') new ResizeObserver(measureBars).observe(els.dock);
    return layer;
  }

  // The page scroll's padding follows the bars, so the first and last pages start clear of them.
  function measureBars() {
    if (!layer) return;
    const r = readerEl();
    const cs = (el) => getComputedStyle(el);
    const topPad = parseFloat(cs(els.top).paddingTop) || 0;
    const dockPad = parseFloat(cs(els.dock).paddingBottom) || 0;
    const barH = Math.max(0, els.top.offsetHeight - topPad);
    const dockH = Math.max(0, els.dock.offsetHeight - dockPad - 72);
    const was = [r.style.getPropertyValue('--bar-h'), r.style.getPropertyValue('--dock-h')];
    r.style.setProperty('--bar-h', `${barH}px`);
    r.style.setProperty('--dock-h', `${dockH}px`);
    if (st.pages.length && (was[0] !== `${barH}px` || was[1] !== `${dockH}px`)) {
      const c = Layout.viewCenter();
      const a = Layout.anchorAt(c.x, c.y);
      Layout.layout();
      if (a) Layout.placeAnchor(a, c.x, c.y);
      Layout.onScrollFrame();
    }
  }

  function onKey(e) {
    if (e.key !== 'Escape') return;
    if (sheet.kind) { e.preventDefault(); closeSheet(); return; }
    if (isFull()) { e.preventDefault(); full(false); }
  }

  // ---- start and end of a reading ----

  /** The reader shows: one history entry (the system's back closes it), the layer, the ruler, the bars. */
  function shown() {
    try { build(); } catch (e) { diag(`UI2R: ${e?.message || e}`); return; }
    if (!pushed) {
      try { history.pushState({ ...(history.state || {}), reader: 1 }, ''); pushed = true; } catch { /* no history */ }
    }
    setToast(toast);
    loadPrefs();
    applyPrefs();
    measureBars();
  }

  /** The reader hid: the history entry taken back, sheets closed, the reading's end announced. */
  function hidden() {
    closeSheet(true);
    mine.closePicker();
    hideToast();
    setToast(null);
    call('UI2M', 'leave');
    if (isFull()) full(false);
    if (pushed) { pushed = false; try { history.back(); } catch { /* no history */ } }
    try { call('UI2', 'refresh'); } catch (e) { diag(`UI2R: refresh: ${e?.message || e}`); }
    window.dispatchEvent(new CustomEvent('vl-read-end', { detail: { book: st.book?.id || null, page: st.cur } }));
  }

  /** A book's pages are in place: its bookmarks, the tabs, the bars' words. */
  async function opened(book) {
    clearNav();
    marks = [];
    selectTab(book.own ? 1 : 0);
    if (els.search) els.search.hidden = false;
    sync();
    const id = book.id;
    try {
      const m = await KV.get(KEYS.marks(id));
      if (st.book?.id === id) { marks = Array.isArray(m) ? m.filter(Number.isFinite).sort((a, b) => a - b) : []; sync(); }
    } catch { /* none */ }
  }

  /**
   * Opens a textbook: the one given, else the library's current book of the student's grade; marks
   * it as the last read and opens it at file page `page` (or where the student left it). A grade
   * with no book ready says so: another grade's book is never opened in its place.
   */
  async function openBook(page, book) {
    const b = book || call('Library', 'current');
    if (!b) { toast('كتب صفّك تنضاف قريبًا'); return; }
    // The header names the book asked for while it opens (and if it fails), never the last one.
    if (st.book?.id !== b.id) {
      // On the first opening of a run the screen is not made yet: make it now, so it can say so.
      try { build(); } catch (e) { diag(`UI2R: ${e?.message || e}`); }
      if (layer) { els.crumb1.textContent = bookName(b); els.crumb2.textContent = ''; els.caption.textContent = ''; }
    }
    const n = Number(page);
    await Reader.openReader(b, Number.isFinite(n) && n >= 1 ? { n } : undefined);
    // The home's continue row moves to a book only once one of its pages was shown.
    if (st.book?.id === b.id && st.doc) {
      try { call('Library', 'setLast', b); } catch (e) { diag(`UI2R: last book: ${e?.message || e}`); }
    }
  }

  /**
   * Opens the library's book `bookId` on found lines of file page `page` (a booklet's source): the
   * first line on the reading line, every line outlined, as a search hit opens. When the book is
   * already on screen the spot left is kept for the back pill.
   */
  async function openLines(bookId, page, lines) {
    const b = call('Library', 'book', bookId);
    if (!b) { diag(`UI2R: no book ${bookId}`); return false; }
    const onScreen = document.body.classList.contains('reading') && st.book?.id === b.id && st.pages.length;
    if (onScreen) pushNav(hereSpot());
    else {
      await openBook(page, b);
      if (st.book?.id !== b.id || !st.pages.length) return false;
    }
    const boxes = Array.isArray(lines) ? lines : [];
    search.goToBox(page, boxes[0] || null);
    if (boxes.length) search.outline(page, boxes);
    return true;
  }

  /** Opens the library's book `bookId` (at file page `page` when given). */
  function open(bookId, page) {
    const b = call('Library', 'book', bookId);
    if (!b) { diag(`UI2R: no book ${bookId}`); return Promise.resolve(); }
    return openBook(page, b);
  }

  /** Leaves the reader: by the back key the history entry is already gone. */
  function close(fromBack) {
    if (!document.body.classList.contains('reading')) return Promise.resolve();
    if (!fromBack && pushed) {
      history.back(); // the popped entry closes the reader
      return Promise.resolve();
    }
    pushed = false;
    return Reader.closeReader();
  }

  function bookTab() {
    return mine.bookTab();
  }

  function selectTab(i) {
    if (!layer) return;
    [els.tabBook, els.tabBooklet].forEach((t, j) => t.setAttribute('aria-selected', String(i === j)));
  }

  // ---- full screen ----

  const isFull = () => !!readerEl()?.classList.contains('immersive');

  function full(on) {
    const r = readerEl();
    const was = isFull();
    r.classList.toggle('immersive', !!on);
    if (!layer || was === !!on) return;
    // Keyboard focus follows the bars away and back.
    if (on && els.top.contains(document.activeElement)) els.unfull.focus({ preventScroll: true });
    if (!on && document.activeElement === els.unfull) els.full.focus({ preventScroll: true });
  }

  // ---- where the student is ----

  /** The printed number of file page `n`: a textbook's label (null without one), else `n`. */
  function printed(n) {
    const b = st.book;
    if (b && !b.local && Array.isArray(b.labels)) {
      const v = b.labels[n - 1];
      return v == null ? null : v;
    }
    return n;
  }

  function lastPrinted() {
    const count = st.pages.length;
    for (let n = count; n >= 1; n--) { const v = printed(n); if (v != null) return v; }
    return count;
  }

  function caption() {
    const n = st.cur;
    const count = st.pages.length;
    const p = printed(n);
    if (p == null) return `صفحة بلا رقم، ${num(n)} من ${num(count)}`;
    const [a, b] = Layout.rowOf(n - 1);
    if (st.spread && b > a) {
      const second = printed(b + 1);
      const first = printed(a + 1);
      if (second != null && first != null) return `الصفحتين ${num(first)} و${num(second)} من ${num(lastPrinted())}`;
    }
    return `الصفحة ${num(p)} من ${num(lastPrinted())}`;
  }

  function chapterOf(n) {
    const chapters = Array.isArray(st.book?.chapters) ? st.book.chapters : [];
    return chapters.find((c) => c && c.from <= n && n <= c.to) || null;
  }

  const chapterName = (c) => call('Library', 'chapterName', c) || c?.name || '';

  /** The first part of the breadcrumb: the book's subject (and part), or what kind of file. */
  function bookName(b) {
    if (b.local) return 'ملزمتي';
    if (!b.textbook && b.id !== V.Library.CHEM_ID) return 'ملف';
    const subject = V.Library.SUBJECTS[b.subject]?.name || b.title || '';
    return b.main === false && b.short ? `${subject} · ${b.short}` : subject;
  }

  function crumbs() {
    const b = st.book;
    if (!b) return ['', ''];
    if (b.local) return ['ملزمتي', b.title || ''];
    if (!b.textbook && b.id !== V.Library.CHEM_ID) return ['ملف', b.title || ''];
    const first = bookName(b);
    const c = chapterOf(st.cur);
    let second;
    const removed = !!call('Removed', 'page', b.id, st.cur, b);
    if (removed) tellRemoved(b, c);
    if (c) second = isUnitBook(b) && /Unit/.test(c.title || '') ? chapterName(c) : (c.title || chapterName(c));
    else {
      const chapters = Array.isArray(b.chapters) ? b.chapters : [];
      const start = chapters.length ? Math.min(...chapters.map((x) => x.from)) : Infinity;
      second = st.cur < start ? 'المقدمة' : 'الملاحق';
    }
    return [first, removed ? `${second}، محذوف` : second];
  }

  // Once per chapter (or per page when only the page is removed) in a run.
  const told = new Set();
  function tellRemoved(b, c) {
    const whole = !!(c && call('Removed', 'chapter', b.id, c.id));
    const key = whole ? `${b.id}:${c.id}` : `${b.id}:p${st.cur}`;
    if (told.has(key)) return;
    told.add(key);
    const exam = V.Removed.exam || '';
    const unit = isUnitBook(b);
    let text;
    if (whole && unit) text = exam ? `هذي الوحدة محذوفة من امتحان ${exam}، حسب توجيه وزارة التربية.` : 'هذي الوحدة محذوفة من الامتحان، حسب توجيه وزارة التربية.';
    else if (whole) text = exam ? `هذا الفصل محذوف من امتحان ${exam}، حسب توجيه وزارة التربية.` : 'هذا الفصل محذوف من الامتحان، حسب توجيه وزارة التربية.';
    else text = exam ? `هذي الصفحة محذوفة من امتحان ${exam}، حسب توجيه وزارة التربية.` : 'هذي الصفحة محذوفة من الامتحان، حسب توجيه وزارة التربية.';
    toast(text);
  }

  /** The reader's title line: the lesson (or chapter, or book), and where in it. */
  function updateTitle() {
    const b = st.book;
    if (!b) return '';
    const c = chapterOf(st.cur);
    const lesson = st.curLesson?.title && st.curLesson.title !== 'افتتاحية الفصل' ? st.curLesson.title : null;
    const head = lesson || c?.title || b.title || '';
    const label = Layout.pageLabel(st.cur);
    const where = c ? `${chapterName(c)}، صفحة ${num(label)}` : `صفحة ${num(label)} من ${num(Layout.pageLabel(st.pages.length))}`;
    const line = `${head} · ${where}`;
    if (els.crumb) els.crumb.title = line;
    return line;
  }

  /** The breadcrumb, the caption, the pagination and the bookmark button, from the current page. */
  function sync() {
    if (!layer || !st.book || !st.pages.length) return;
    call('UI2M', 'sync');
    const [a, b] = crumbs();
    els.crumb1.textContent = a;
    els.crumb2.textContent = b;
    els.caption.textContent = caption();
    const [, rb] = Layout.rowOf(st.cur - 1);
    els.prev.disabled = st.cur <= 1;
    els.next.disabled = rb >= st.pages.length - 1;
    const marked = marks.includes(st.cur);
    if (els.mark.getAttribute('aria-pressed') !== String(marked)) {
      els.mark.setAttribute('aria-pressed', String(marked));
      els.mark.classList.toggle('on', marked);
      setIcon(els.mark, marked ? 'BookmarkCheck' : 'Bookmark');
    }
    updateTitle();
    badge.update();
  }

  /** The undo and redo buttons look pressable only with something to undo or redo. */
  function undoLook() {
    if (layer) call('Ink', 'syncUndo');
  }

  /** A tool was chosen: the bars follow. */
  function toolChanged() {
    sync();
    undoLook();
  }

  // ---- the colours dialog ----

  const SIZE_NAMES = Object.freeze(['رفيع', 'متوسط', 'عريض']);
  const KIND_ICONS = Object.freeze({ ellipse: 'Circle', rect: 'Square', line: 'Minus', arrow: 'MoveUpRight' });
  const COLOURED = Object.freeze(['pen', 'hl', 'shape', 'text']);

  function swatchRow(tool, colours, chosen) {
    const row = document.createElement('div');
    row.className = 'nzr-swatches';
    colours.forEach((c, i) => {
      const b = swatch(c.hex, c.ar, { on: i === chosen, pick: () => {
        call('Input', 'setOpt', tool, 'c', i);
        for (const x of row.children) x.setAttribute('aria-pressed', String(x === b));
      } });
      b.dataset.colour = String(i);
      row.append(b);
    });
    return row;
  }

  function kindRow(tool, kinds, chosen) {
    const row = document.createElement('div');
    row.className = 'nzr-kinds';
    for (const k of kinds) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'nzr-kind';
      b.dataset.kind = k.id;
      b.setAttribute('aria-label', k.ar);
      b.title = k.ar;
      b.setAttribute('aria-pressed', String(k.id === chosen));
      const t = document.createElement('span');
      t.textContent = k.ar;
      b.append(icon(KIND_ICONS[k.id] || 'Circle', 18), t);
      b.addEventListener('click', () => {
        call('Input', 'setOpt', tool, 'k', k.id);
        for (const x of row.children) x.setAttribute('aria-pressed', String(x === b));
      });
      row.append(b);
    }
    return row;
  }

  /** The tool's colour, thickness and, for shapes, the kind; the pen first when no coloured tool is chosen. */
  function openColours() {
    if (!COLOURED.includes(st.tool)) call('Input', 'setTool', 'pen');
    const tool = st.tool;
    const o = st.opts[tool];
    const { colours, sizes, kinds } = call('Input', 'choices', tool);
    const body = document.createElement('div');
    body.className = 'nzr-prefs nzr-colours';
    body.dataset.tool = tool;
    const head = (text) => { const h = document.createElement('h3'); h.textContent = text; return h; };
    const colourRow = document.createElement('div');
    colourRow.className = 'nzr-prefrow';
    colourRow.append(head('اللون'), swatchRow(tool, colours, o.c));
    body.append(colourRow);
    if (sizes.length) {
      body.append(tabsRow('السُّمك', SIZE_NAMES.slice(0, sizes.length).map((n, i) => [n, i]), o.s,
        (i) => call('Input', 'setOpt', tool, 's', i)));
    }
    if (kinds.length) {
      const kindBox = document.createElement('div');
      kindBox.className = 'nzr-prefrow';
      kindBox.append(head('الشكل'), kindRow(tool, kinds, o.k));
      body.append(kindBox);
    }
    body.append(doneButton());
    openSheet('colours', 'لون الأداة وسُمكها', body, 'dialog');
  }

  /** The scroll frame's news: the bars are written only when the page or the lesson changed. */
  function onPage(changed) { if (changed) sync(); }

  function zoomShown(z) {
    if (!layer) return;
    const hide = Math.abs(z - 1) < 0.02;
    els.zoom.hidden = hide;
    if (hide) return;
    const pct = Math.round(z * 100);
    els.zoom.textContent = `${num(pct)}%`;
    els.zoom.setAttribute('aria-label', `التكبير ${num(pct)}%، اضغط للعودة للحجم الطبيعي`);
  }

  function turn(dir) {
    if (!st.pages.length) return;
    Layout.jumpTo(Layout.turnTarget(dir), 0);
  }

  // ---- bookmarks ----

  async function toggleMark() {
    const b = st.book;
    if (!b || !st.pages.length) return;
    const n = st.cur;
    const had = marks.includes(n);
    marks = had ? marks.filter((x) => x !== n) : [...marks, n].sort((x, y) => x - y);
    Promise.resolve(KV.set(KEYS.marks(b.id), marks)).catch(() => {});
    toast(had ? 'أُزيلت العلامة' : 'وُضعت علامة على هذه الصفحة');
    sync();
  }

  // ---- reading settings ----

  function loadPrefs() {
    prefsLoaded ||= readPrefs();
    return prefsLoaded;
  }

  async function readPrefs() {
    try {
      const p = await KV.get(KEYS.readerPrefs);
      if (p && typeof p === 'object') {
        prefs = {
          page: ['', 'dark', 'sepia'].includes(p.page) ? p.page : '',
          bright: BRIGHT.includes(p.bright) ? p.bright : 1,
          ruler: ['', 'top', 'mid', 'low'].includes(p.ruler) ? p.ruler : '',
        };
      }
    } catch { /* defaults */ }
    applyPrefs();
  }

  /** Filters on the page canvases only, and none at all unless one is chosen (they cost on every scroll). */
  function applyPrefs() {
    const pages = $('#pages');
    if (pages) {
      const parts = [];
      if (FILTERS[prefs.page]) parts.push(FILTERS[prefs.page]);
      if (prefs.bright < 1) parts.push(`brightness(${prefs.bright})`);
      pages.classList.toggle('filtered', parts.length > 0);
      pages.dataset.page = prefs.page; // the ink follows a dark page (reader.css)
      if (parts.length) pages.style.setProperty('--nzr-filter', parts.join(' '));
      else pages.style.removeProperty('--nzr-filter');
    }
    if (layer) {
      const at = RULER[prefs.ruler];
      els.ruler.hidden = !at;
      if (at) els.ruler.style.setProperty('--at', `${at * 100}%`);
    }
  }

  function savePrefs() {
    Promise.resolve(KV.set(KEYS.readerPrefs, { ...prefs })).catch(() => {});
    applyPrefs();
  }

  function tabsRow(title, choices, chosen, pick) {
    const row = document.createElement('div');
    row.className = 'nzr-prefrow';
    const h = document.createElement('h3');
    h.textContent = title;
    const tabs = document.createElement('div');
    tabs.className = 'nzr-tabs';
    tabs.setAttribute('role', 'tablist');
    tabs.setAttribute('aria-label', title);
    const mark = (i) => [...tabs.children].forEach((t, j) => t.setAttribute('aria-selected', String(i === j)));
    choices.forEach(([label, value], i) => {
      const t = document.createElement('button');
      t.type = 'button';
      t.className = 'nzr-tab';
      t.setAttribute('role', 'tab');
      t.dataset.value = String(value);
      t.textContent = label;
      t.addEventListener('click', () => { mark(i); pick(value); });
      tabs.append(t);
    });
    mark(chosen);
    row.append(h, tabs);
    return row;
  }

  const nearest = (list, v) => list.reduce((best, x, i) => (Math.abs(x - v) < Math.abs(list[best] - v) ? i : best), 0);

  function openPrefs() {
    const body = document.createElement('div');
    body.className = 'nzr-prefs';
    const p = document.createElement('p');
    p.className = 'nzr-muted';
    p.textContent = 'تُطبّق على صفحات الكتاب والملزمة، وتبقى محفوظة.';
    body.append(p,
      tabsRow('لون الصفحة', [['فاتح', ''], ['داكن', 'dark'], ['سيبيا', 'sepia']], ['', 'dark', 'sepia'].indexOf(prefs.page),
        (v) => { prefs.page = v; savePrefs(); }),
      tabsRow('السطوع', BRIGHT.map((b) => [`${num(Math.round(b * 100))}٪`, b]), nearest(BRIGHT, prefs.bright),
        (v) => { prefs.bright = v; savePrefs(); }),
      tabsRow('حجم الصفحة', SIZES, nearest(SIZES.map((s) => s[1]), st.zoom), (v) => Layout.setZoom(v)),
      tabsRow('مسطرة القراءة', [['بلا', ''], ['فوق', 'top'], ['بالوسط', 'mid'], ['جوّه', 'low']], ['', 'top', 'mid', 'low'].indexOf(prefs.ruler),
        (v) => { prefs.ruler = v; savePrefs(); }));
    body.append(doneButton());
    openSheet('prefs', 'إعدادات القراءة', body, 'dialog');
  }

  /** A dialog's one action, «تم», which closes it. */
  function doneButton() {
    const done = document.createElement('button');
    done.type = 'button';
    done.className = 'nzr-main';
    done.dataset.r = 'done';
    done.textContent = 'تم';
    done.addEventListener('click', () => closeSheet());
    return done;
  }

  // ---- sheets ----

  /** Shows one sheet (closing another at once), its scrim, and remembers where focus was. */
  function openSheet(kind, title, body, look = 'sheet') {
    build();
    if (sheet.kind) closeSheet(true);
    call('Input', 'cancel');
    sheet.kind = kind;
    sheet.at = performance.now();
    sheet.back = document.activeElement;
    clearTimeout(sheet.timer);
    els.sheetTitle.textContent = title;
    els.sheetBody.replaceChildren(body);
    els.sheet.dataset.kind = kind;
    els.sheet.dataset.look = look;
    els.sheet.setAttribute('aria-label', title);
    els.sheet.hidden = false;
    els.scrim.hidden = false;
    void els.sheet.offsetWidth;
    els.sheet.classList.add('shown');
    els.scrim.classList.add('shown');
    (els.sheetBody.querySelector('[data-focus]') || els.sheetClose).focus({ preventScroll: true });
  }

  /** Slides the sheet out (at once when asked, or with reduced motion); focus goes back while reading. */
  function closeSheet(instant) {
    if (!layer || !sheet.kind) return;
    sheet.kind = '';
    els.sheet.classList.remove('shown');
    els.scrim.classList.remove('shown');
    const end = () => { els.sheet.hidden = true; els.scrim.hidden = true; els.sheetBody.replaceChildren(); };
    clearTimeout(sheet.timer);
    if (instant || reduced()) end(); else sheet.timer = setTimeout(end, SHEET_OUT);
    const back = sheet.back;
    sheet.back = null;
    if (document.body.classList.contains('reading') && back?.isConnected) back.focus({ preventScroll: true });
  }

  function row(text, label, n, cls) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = `nzr-row${cls ? ` ${cls}` : ''}`;
    b.dataset.page = String(n);
    const t = document.createElement('span');
    t.textContent = text;
    const l = document.createElement('span');
    l.className = 'nzr-rowpage';
    l.textContent = label == null ? '' : num(label);
    b.append(t, l);
    return b;
  }

  const labelOf = (n) => { const p = printed(n); return p == null ? null : p; };

  /** The contents sheet, with the book's bookmarks on top. */
  function openToc() {
    const b = st.book;
    if (!b) return;
    const body = document.createElement('div');
    body.className = 'nzr-toc';
    if (marks.length) {
      const box = document.createElement('div');
      box.className = 'nzr-marks';
      const h = document.createElement('h3');
      h.textContent = 'العلامات';
      box.append(h);
      for (const n of marks) {
        const m = document.createElement('button');
        m.type = 'button';
        m.className = 'nzr-chip';
        m.dataset.page = String(n);
        m.textContent = `ص ${num(labelOf(n) ?? n)}`;
        box.append(m);
      }
      body.append(box);
    }
    const rows = [];
    for (const [title, n] of Array.isArray(b.front) ? b.front : []) {
      const r = row(title, labelOf(n), n, 'nzr-front');
      rows.push(r);
      body.append(r);
    }
    const chapters = Array.isArray(b.chapters) ? b.chapters : null;
    if (!chapters || !chapters.length) {
      const empty = document.createElement('div');
      empty.className = 'nzr-empty';
      const h = document.createElement('h3');
      h.textContent = Array.isArray(chapters) ? 'لا يوجد فهرس في هذا الملف' : 'جاري قراءة الفهرس';
      const p = document.createElement('p');
      p.textContent = 'يمكنك الانتقال إلى أي صفحة برقمها.';
      const go = document.createElement('button');
      go.type = 'button';
      go.className = 'nzr-main';
      go.textContent = 'انتقال إلى صفحة';
      go.addEventListener('click', () => openGo());
      empty.append(h, p, go);
      body.append(empty);
    }
    const inUnits = isUnitBook(b);
    for (const c of chapters || []) {
      const g = document.createElement('details');
      g.className = 'nzr-chapter';
      g.open = st.cur >= c.from && st.cur <= c.to;
      const s = document.createElement('summary');
      const no = document.createElement('b');
      no.className = 'nzr-chno';
      no.textContent = num(c.n ?? '');
      const t = document.createElement('span');
      t.className = 'nzr-chtitle';
      t.textContent = c.title || chapterName(c);
      const range = document.createElement('small');
      const name = chapterName(c);
      const pages = `الصفحات ${num(labelOf(c.from) ?? c.from)} إلى ${num(labelOf(c.to) ?? c.to)}`;
      range.textContent = name && name !== c.title ? `${name}، ${pages}` : pages;
      t.append(range);
      s.append(no, t);
      const count = Ink.pagesWithNotes(c.from, c.to);
      if (count) {
        const pen = document.createElement('span');
        pen.className = 'nzr-pen';
        pen.append(icon('PenLine', 14), document.createTextNode(num(count)));
        pen.setAttribute('aria-label', `${count === 1 ? 'صفحة واحدة' : count === 2 ? 'صفحتان' : count <= 10 ? `${num(count)} صفحات` : `${num(count)} صفحة`} عليها ملاحظاتك`);
        s.append(pen);
      }
      g.append(s);
      const inner = [row(inUnits ? 'بداية الوحدة' : 'بداية الفصل', labelOf(c.from), c.from)];
      for (const l of c.lessons || []) {
        const at = Array.isArray(l) ? l[1] : l?.page;
        if (Number.isFinite(at)) inner.push(row(Array.isArray(l) ? l[0] : l.title, labelOf(at), at));
      }
      if (Number.isFinite(c.q)) inner.push(row('أسئلة الفصل', labelOf(c.q), c.q));
      g.append(...inner);
      rows.push(...inner);
      body.append(g);
    }
    // The row with the greatest page at or before the current one (the later on a tie) is current.
    let cur = null;
    for (const r of rows) if (Number(r.dataset.page) <= st.cur && (!cur || Number(r.dataset.page) >= Number(cur.dataset.page))) cur = r;
    if (cur) { cur.classList.add('current'); cur.setAttribute('aria-current', 'true'); }
    body.addEventListener('click', (e) => {
      const t = e.target.closest('[data-page]');
      if (!t || e.target.closest('summary')) return;
      closeSheet();
      Layout.jumpTo(Number(t.dataset.page), 0);
    });
    openSheet('toc', 'المحتويات', body);
    if (cur) requestAnimationFrame(() => cur.scrollIntoView({ block: 'center' }));
  }

  /** The list of pages that carry the student's annotations. */
  function renderNotesList() {
    const b = st.book;
    if (!b) return;
    const body = document.createElement('div');
    body.className = 'nzr-noteslist';
    const count = st.pages.length;
    const pages = Ink.notedPages().filter((n) => n >= 1 && n <= count);
    const sw = document.createElement('label');
    sw.className = 'nzr-switch';
    const input = document.createElement('input');
    input.type = 'checkbox';
    input.dataset.r = 'inkShown';
    input.checked = Ink.shown();
    input.addEventListener('change', () => {
      Ink.setInk(input.checked);
      if (!input.checked) call('Input', 'setTool', 'browse'); // nothing is drawn unseen
    });
    sw.append(input, document.createTextNode('إظهارها على الصفحات'));
    body.append(sw);
    if (!pages.length) {
      const empty = document.createElement('div');
      empty.className = 'nzr-empty';
      const h = document.createElement('h3');
      h.textContent = 'لا توجد ملاحظات بعد';
      const p = document.createElement('p');
      p.textContent = 'اختر القلم أو التظليل واكتب على أي صفحة، وستجدها هنا.';
      empty.append(h, p);
      body.append(empty);
    }
    for (const n of pages) {
      const r = document.createElement('button');
      r.type = 'button';
      r.className = 'nzr-noterow';
      r.dataset.page = String(n);
      const pic = document.createElement('span');
      pic.className = 'nzr-thumb';
      const pg = st.pages[n - 1];
      pic.style.aspectRatio = `${pg.w} / ${pg.h}`;
      const t = document.createElement('span');
      t.textContent = `صفحة ${num(Layout.pageLabel(n))}`;
      const small = document.createElement('small');
      small.textContent = chapterOf(n)?.title || b.title || '';
      t.append(small);
      r.append(pic, t);
      body.append(r);
      Render.queueThumb(n, pic);
    }
    body.addEventListener('click', (e) => {
      const t = e.target.closest('.nzr-noterow');
      if (!t) return;
      pushNav(hereSpot());
      closeSheet();
      Layout.jumpTo(Number(t.dataset.page), 0);
    });
    openSheet('notes', 'ملاحظاتي', body);
  }

  /** Go to a page: its printed number (or file number), or the slider. */
  function openGo() {
    const b = st.book;
    if (!b || !st.pages.length) return;
    const count = st.pages.length;
    const hasPrinted = !b.local && Array.isArray(b.labels);
    const body = document.createElement('div');
    body.className = 'nzr-go';
    const line = document.createElement('div');
    line.className = 'nzr-goline';
    const field = document.createElement('input');
    field.type = 'text';
    field.inputMode = 'numeric';
    field.dataset.r = 'goField';
    field.dataset.focus = '1';
    field.setAttribute('aria-label', 'رقم الصفحة');
    const p0 = printed(st.cur);
    field.value = hasPrinted ? (p0 == null ? '' : String(p0)) : String(st.cur);
    const of = document.createElement('span');
    of.textContent = `من ${num(hasPrinted ? lastPrinted() : count)}`;
    const go = document.createElement('button');
    go.type = 'button';
    go.className = 'nzr-main';
    go.dataset.r = 'goBtn';
    go.textContent = 'انتقال';
    line.append(field, of, go);
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.min = '1';
    slider.max = String(count);
    slider.value = String(st.cur);
    slider.dataset.r = 'goSlider';
    slider.setAttribute('aria-label', 'الصفحة');
    const target = () => {
      const d = digitsOf(field.value);
      if (!d) return null;
      const v = Number(d);
      const n = hasPrinted ? (call('Library', 'pageOf', b, v) ?? v) : v;
      return clamp(n, 1, count);
    };
    field.addEventListener('input', () => {
      const clean = digitsOf(field.value);
      if (clean !== field.value) field.value = clean;
      const n = target();
      if (n) slider.value = String(n);
    });
    slider.addEventListener('input', () => {
      const n = Number(slider.value);
      const p = printed(n);
      field.value = String(hasPrinted ? (p ?? n) : n);
    });
    const doGo = () => {
      const n = target();
      if (!n) { field.focus(); return; }
      closeSheet();
      Layout.jumpTo(n, 0);
    };
    go.addEventListener('click', doGo);
    field.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); doGo(); } });
    body.append(line, slider);
    openSheet('go', 'انتقال إلى صفحة', body);
    field.select();
  }

  // ---- the reader's toasts ----

  function hideToast() {
    clearTimeout(toastT);
    if (els.toast) els.toast.hidden = true;
  }

  /** One message at a time; with an action it stays longer, and its button runs the action. */
  function toast(message, label, action) {
    if (!layer) { build(); }
    els.toastText.textContent = String(message);
    const withAct = !!(label && typeof action === 'function');
    els.toastAct.hidden = !withAct;
    els.toastAct.textContent = withAct ? label : '';
    els.toastAct._act = withAct ? action : null;
    els.toast.hidden = false;
    clearTimeout(toastT);
    toastT = setTimeout(hideToast, withAct ? TOAST_ACTION_MS : TOAST_MS);
  }

  // ---- the navigation stack ----

  function showPill() {
    if (!layer) return;
    const top = nav[nav.length - 1];
    els.backPill.hidden = !top;
    els.backText.textContent = top ? top.label : '';
  }

  function pushNav(spot) {
    if (!spot) return;
    nav.push(spot);
    while (nav.length > NAV_MAX) nav.shift();
    showPill();
  }

  /** The spot the student is at now. */
  function hereSpot() {
    const s = $('#scroller');
    if (!s || !st.pages.length) return null;
    return { kind: 'book', top: s.scrollTop, left: s.scrollLeft, zoom: st.zoom, n: st.cur, label: 'رجوع إلى موضعك' };
  }

  function popNav() {
    const spot = nav.pop();
    showPill();
    if (!spot) return;
    if (spot.kind === 'booklet') { maybe('Booklets', 'showAt', spot); return; }
    if (Math.abs(spot.zoom - st.zoom) > 0.001) Layout.setZoom(spot.zoom);
    const s = $('#scroller');
    s.scrollTop = spot.top;
    s.scrollLeft = spot.left;
    Layout.onScrollFrame();
  }

  function clearNav() {
    nav.length = 0;
    showPill();
  }

  // ---- end slots ----

  function studyRow(act, iconName, title, line, data = {}) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'nzr-study';
    b.dataset.act = act;
    Object.assign(b.dataset, data);
    const t = document.createElement('span');
    const strong = document.createElement('strong');
    strong.textContent = title;
    const small = document.createElement('small');
    small.textContent = line;
    t.append(strong, small);
    b.append(icon(iconName, 20), t);
    return b;
  }

  // ---- end cards ----
  const arN = (n) => String(n).replace(/[0-9]/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d]);
  const countWord = (one, two, plural, many) => (n) => (n === 1 ? one : n === 2 ? two : n <= 10 ? arN(n) + plural : arN(n) + many);
  const pagesLeft = countWord('صفحة وحدة', 'صفحتين', ' صفحات', ' صفحة');
  const qsLeft = countWord('سؤال واحد', 'سؤالين', ' أسئلة', ' سؤالًا');
  // A chapter's questions come "from the ministry" only when the bank marks them so; ours are in its style.
  const ministryHere = (chapterId) => {
    try { return call('Bank', 'list', { chapter: chapterId, visible: true, source: 'ministry' }).length > 0; } catch { return false; }
  };
  const examsHere = () => built('UI2X');

  /** The progress line of a card: heading percent, bar, badge and what is left. */
  function endFigures(el) {
    const b = st.book;
    if (!b || b.own || !built('Progress') || !V.Progress.loaded) return;
    let pct;
    let pages = 0;
    let qs = 0;
    if (el.dataset.kind === 'chapter_end') {
      const m = call('Progress', 'mastery', b).find((c) => c.id === el.dataset.chapter);
      if (!m) return;
      pct = m.pct;
      pages = m.pages - m.read;
      qs = m.qs - m.solved;
    } else {
      const o = call('Progress', 'overall', b);
      pct = o.pct;
      for (const c of o.chapters) { pages += c.pages - c.read; qs += c.qs - c.solved; }
    }
    const h = el.querySelector('h3');
    h.textContent = (el.dataset.kind === 'chapter_end' ? el.dataset.name : 'تقدّمك بالكتاب') + '، ' + arN(pct) + '٪';
    const fill = el.querySelector('.nzr-endbar > i');
    const before = el.dataset.pct;
    fill.style.transition = before !== undefined && Number(before) !== pct && !motionOff() ? 'width .6s ease' : 'none';
    fill.style.width = Math.min(100, pct) + '%';
    el.dataset.pct = String(pct);
    const left = [pages ? pagesLeft(pages) : '', qs ? qsLeft(qs) : ''].filter(Boolean);
    el.querySelector('.nzr-endhint').textContent = pct >= 100 || !left.length
      ? 'وصلت ١٠٠٪، أحسنت! راجعه متى ما تريد حتى يبقى ثابت.'
      : 'باقي ' + left.join(' و') + ' حتى توصل ١٠٠٪.';
    const badge = el.querySelector('.nzr-endbadge');
    badge.replaceChildren(icon(pct >= 100 ? 'Check' : 'Target', 14), document.createTextNode(pct >= 100 ? 'أحسنت' : 'كمّل للـ ١٠٠٪'));
    badge.dataset.done = String(pct >= 100);
  }
  const motionOff = () => { try { return !!V.UI2.motion.still(); } catch { return false; } };
  // Figures again each time a fifth of a card comes into view: the pages just read count.
  const endSeen = typeof IntersectionObserver === 'function'
    ? new IntersectionObserver((entries) => { for (const e of entries) if (e.isIntersecting) endFigures(e.target); }, { threshold: 0.2 })
    : null;

  // A page counted while a card shows (the chapter's last page rests a moment after the card came
  // into view): the cards of the book count it at once.
  bus.on('progress:page', (bookId) => {
    if (st.book?.id !== bookId) return;
    for (const el of document.querySelectorAll('#pages .nzr-endcard')) endFigures(el);
  });

  function endButton(act, text, data = {}) {
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'nzr-main nzr-next';
    btn.dataset.act = act;
    Object.assign(btn.dataset, data);
    btn.textContent = text;
    return btn;
  }

  /** The end cards of a slot: where the student stands in the chapter or book, and the way on. */
  function renderEndSlot(slot, cards) {
    const b = st.book;
    slot.dir = 'rtl';
    slot.replaceChildren();
    const chapters = Array.isArray(b?.chapters) ? b.chapters : [];
    const banked = !!b?.bank && !b?.own;
    for (const card of cards) {
      const el = document.createElement('article');
      el.className = 'nzr-endcard';
      el.dataset.kind = card.kind;
      const head = document.createElement('div');
      head.className = 'nzr-endhead';
      const h = document.createElement('h3');
      const badge = document.createElement('span');
      badge.className = 'nzr-endbadge';
      badge.textContent = 'تقدّمك';
      head.append(h, badge);
      const bar = document.createElement('span');
      bar.className = 'nzr-endbar';
      bar.append(document.createElement('i'));
      const hint = document.createElement('p');
      hint.className = 'nzr-endhint nzr-muted';
      const rows = document.createElement('div');
      rows.className = 'nzr-studyrows';
      if (card.kind === 'chapter_end') {
        const c = chapters.find((x) => x.id === card.chapter) || card;
        const name = chapterName(c);
        el.dataset.chapter = card.chapter;
        el.dataset.name = name;
        h.textContent = name;
        rows.append(studyRow('review', 'RotateCcw', isUnitBook(b) ? 'مراجعة الوحدة' : 'مراجعة الفصل', c.title || '', { page: String(c.from), tone: 'purple' }));
        rows.append(studyRow('videos', 'CirclePlay', 'الشروحات', 'فيديوهات المدرّسين: قريبًا', { tone: 'peach' }));
        if (banked && examsHere()) {
          rows.append(ministryHere(card.chapter)
            ? studyRow('ministry', 'ClipboardCheck', 'الأسئلة الوزارية', 'أسئلة الامتحانات السابقة على هذا الفصل', { tone: 'gold' })
            : studyRow('ministry', 'ClipboardCheck', 'أسئلة بنمط الوزاري', 'أسئلة نماذج فلمورا على هذا الفصل', { tone: 'gold' }));
        }
        el.append(head, bar, hint, rows);
        const next = chapters[chapters.findIndex((x) => x.id === card.chapter) + 1];
        if (banked && examsHere()) el.append(endButton('chapter-exam', 'اختبر نفسك — ابدأ اختبار الفصل'));
        else if (next) el.append(endButton('next', `كمّل ${chapterName(next)}`, { page: String(next.from) }));
      } else {
        h.textContent = 'تقدّمك بالكتاب';
        rows.append(isUnitBook(b)
          ? studyRow('toc', 'ListTree', 'مراجعة الوحدات', 'ارجع لأي وحدة من المحتويات', { tone: 'purple' })
          : studyRow('toc', 'ListTree', 'مراجعة الفصول', 'ارجع لأي فصل من المحتويات', { tone: 'purple' }));
        const others = (call('Library', 'booksOf', b?.subject) || []).filter((x) => x.id !== b?.id && call('Library', 'ready', x));
        for (const o of others) {
          rows.append(studyRow('open-book', 'BookCopy', o.label || o.short || o.title, `افتح ${o.short || 'الكتاب الثاني'} لنفس المادة`, { book: o.id, tone: 'gold' }));
        }
        if (banked && examsHere()) {
          rows.append(studyRow('custom', 'SlidersHorizontal', 'اختبار مخصص', 'اختار الفصول ومصدر الأسئلة', { tone: 'green' }));
          rows.append(studyRow('weakness', 'Target', 'مراجعة نقاط الضعف', 'أسئلة من المواضيع اللي أخطأت بيها', { tone: 'peach' }));
        }
        el.append(head, bar, hint, rows);
        if (banked && examsHere()) el.append(endButton('book-exam', 'اختبار شامل'));
      }
      slot.append(el);
      endFigures(el);
      endSeen?.observe(el);
    }
    slot.onclick = (e) => {
      const t = e.target.closest('[data-act]');
      if (!t || !slot.contains(t)) return;
      e.stopPropagation();
      const act = t.dataset.act;
      const card = t.closest('.nzr-endcard');
      const setup = (o) => maybe('UI2X', 'openSetup', { book: b?.id, source: 'mixed', ...o });
      if (act === 'review' || act === 'next') Layout.jumpTo(Number(t.dataset.page), 0);
      else if (act === 'toc') openToc();
      else if (act === 'open-book') open(t.dataset.book);
      else if (act === 'videos') toast('فيديوهات الشرح قريبًا');
      else if (act === 'ministry') setup({ scope: 'chapter', chapter: card?.dataset.chapter, source: 'ministry' });
      else if (act === 'chapter-exam') setup({ scope: 'chapter', chapter: card?.dataset.chapter });
      else if (act === 'custom') setup({ scope: 'custom' });
      else if (act === 'book-exam') setup({ scope: 'book' });
      else if (act === 'weakness') maybe('UI2X', 'weakness', b?.id);
    };
  }

  // The back key of the browser or the system, when the shell does not route it.
  window.addEventListener('popstate', () => {
    if (document.body.classList.contains('reading') && pushed && !history.state?.reader) {
      pushed = false;
      close(true);
    }
  });

  return {
    init: loadPrefs, open, openBook, close, full, isFull, printed, renderEndSlot, updateTitle, sync, bookTab,
    shown, hidden, opened, onPage, zoomShown, toolChanged, undoLook, openColours,
    openSheet, closeSheet, openToc, renderNotesList, openGo, openPrefs, toast, openSearch: () => search.open(),
    pushNav, hereSpot, popNav, clearNav, openLines,
    get prefs() { return { ...prefs }; },
    get marks() { return marks.slice(); },
    /** The results the search sheet lists now. */
    get searchResults() { return search.results; },
    bookletTab: mine.bookletTab, openMine: mine.openMine, openPicker: mine.openPicker,
    closePicker: mine.closePicker, pickerOpen: mine.pickerOpen, pickerBack: mine.pickerBack, addMine: mine.addFile,
    /** Deletes the bookmarks of `bookId` (a booklet being removed). */
    forgetMarks: (bookId) => KV.del(KEYS.marks(bookId)),
  };
});
