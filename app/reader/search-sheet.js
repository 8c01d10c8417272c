// The reader's search sheet: a field, a note and the results, with the engine chosen by the open
// book (the chemistry book, or none: the structured `Search`; any other book or the student's own
// PDF: `PdfFind` on its text layer). A tap on a result closes the sheet, puts the matching line on
// the reading line (40 % down the view) and outlines it for four seconds; the back pill returns to
// the spot left.
import { clamp, diag } from '../core/core.js';
import { call, maybe } from '../core/registry.js';
import { AR } from '../shell/text.js';
import { st } from './engine.js';
import { Layout } from './layout.js';
import { Search, PdfFind, snippet } from '../content/search.js';
import { CHEM_ID } from '../content/library.js';

const TYPE_DELAY = 120;
const OUTLINE_MS = 4000;
const OUTLINE_GROW = 2;
const READING_LINE = 0.4;
const LIMIT = 30;
const PDF_LIMIT = 60;
const ECHO_MAX = 40;

const W = Object.freeze({
  title: 'بحث',
  field: 'ابحث بكلمات الكتاب',
  notReady: 'البحث غير متاح لأن محتوى المنهج لم يُحمَّل.',
  coverFirst: 'يشمل البحث نص الفصل الأول كاملًا وعناوين كل دروس الكتاب.',
  coverAll: 'يشمل البحث نص كل فصول الكتاب وعناوين كل دروسه.',
  coverSome: (list) => `يشمل البحث نص الفصول ${list} وعناوين كل دروس الكتاب.`,
  count: (n, full) => `${AR(n)}${full ? '+' : ''} نتيجة`,
  none: (q) => `لا نتائج لـ «${q}». جرّب كلمة أقصر أو بدون «ال».`,
  nonePdf: (q) => `لا نتائج لـ «${q}». جرّب كلمة أقصر.`,
  oneLetter: 'اكتب حرفين أو أكثر حتى نبحث.',
  openFirst: 'افتح الكتاب أولًا.',
  preparing: 'نجهّز البحث بهذا الكتاب…',
  scanned: 'صفحات هذا الكتاب صور ممسوحة بدون نص، فالبحث بكلماته غير متاح. تقدر تنتقل لأي صفحة برقمها.',
  pdfEmpty: 'ابحث بكلمات هذا الكتاب. الصفحات اللي هي صور بدون نص ما يشملها البحث.',
  lessonTitle: '، عنوان درس',
  inBooklet: 'في الملزمة، ',
});

/** The query as the note repeats it: a pasted page is cut short. */
const echo = (q) => {
  const s = String(q).replace(/\s+/g, ' ').trim();
  return s.length > ECHO_MAX ? `${s.slice(0, ECHO_MAX)}…` : s;
};

/** The number printed on a page of the chemistry book, the one the student sees on it. */
function chemLabel(n) {
  const labels = call('Library', 'book', CHEM_ID)?.labels;
  const v = Array.isArray(labels) ? labels[n - 1] : n;
  return v == null ? '—' : v;
}

/** Whether the open book is searched by the structured index (the chemistry book, or none). */
const structured = () => !st.book || (st.book.id === CHEM_ID && !st.book.local);

/**
 * @param {{ openSheet: Function, closeSheet: Function, pushNav: Function, hereSpot: Function,
 *   openBook: (page: number, book: object) => Promise<void>, chapterOf: (n: number) => object|null,
 *   chapterName: (c: object) => string, isOpen: () => boolean }} deps
 */
export function makeSearchSheet({ openSheet, closeSheet, pushNav, hereSpot, openBook, chapterOf, chapterName, isOpen }) {
  const els = {};
  let timer = 0;
  let seq = 0;
  let last = [];
  let outlined = [];

  function build() {
    const body = document.createElement('div');
    body.className = 'nzr-search';
    const field = document.createElement('input');
    field.type = 'search';
    field.dir = 'auto';
    field.dataset.r = 'searchField';
    field.dataset.focus = '1';
    field.placeholder = W.field;
    field.setAttribute('aria-label', W.field);
    field.autocomplete = 'off';
    field.spellcheck = false;
    const note = document.createElement('p');
    note.className = 'nzr-search-note';
    note.dataset.r = 'searchNote';
    note.setAttribute('role', 'status');
    note.dir = 'auto';
    const list = document.createElement('div');
    list.className = 'nzr-search-list';
    list.dataset.r = 'searchList';
    body.append(field, note, list);
    field.addEventListener('input', () => { clearTimeout(timer); timer = setTimeout(run, TYPE_DELAY); });
    field.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); clearTimeout(timer); run(); } });
    list.addEventListener('click', (e) => {
      const row = e.target.closest('.nzr-hit');
      if (row) openHit(last[Number(row.dataset.i)]);
    });
    Object.assign(els, { body, field, note, list });
    return body;
  }

  /** Opens the sheet on the book open now; the PDF's text is read the first time. */
  function open() {
    const body = build();
    openSheet('search', W.title, body);
    if (!structured()) prepare();
    run();
  }

  const shown = () => isOpen() && els.body?.isConnected;

  function setNote(text) { els.note.textContent = text; }

  /** Reads the open book's text for `PdfFind`, reporting the percentage while the sheet is open. */
  function prepare() {
    const book = st.book;
    const doc = st.doc;
    if (!book || !doc || (PdfFind.key === book.id && PdfFind.done)) return;
    const step = (pct) => { if (shown() && st.book === book) setNote(`${W.preparing} ${AR(pct)}٪`); };
    PdfFind.build(doc, book, step).then((ok) => {
      // Done while the sheet is still open on the same book: search again with what was typed.
      if (ok && shown() && st.book === book) run();
    }, (e) => diag(`search: ${e?.message || e}`));
  }

  function coverNote() {
    const { chapters, withText } = Search.coverage();
    if (chapters && withText.length === chapters) return W.coverAll;
    if (withText.length === 1 && withText[0] === 1) return W.coverFirst;
    return W.coverSome(withText.map((n) => AR(n)).join('، '));
  }

  function run() {
    if (!els.field) return;
    const mySeq = ++seq;
    const raw = els.field.value;
    const q = raw.trim();
    last = [];
    els.list.replaceChildren();
    if (structured()) {
      if (!Search.ready()) { setNote(W.notReady); return; }
      if (!Search.norm(q)) { setNote(coverNote()); return; }
      if (Search.norm(q).length < 2) { setNote(W.oneLetter); return; }
      const hits = Search.query(q, LIMIT);
      if (mySeq !== seq) return;
      show(hits, LIMIT, W.none(echo(q)));
      return;
    }
    const book = st.book;
    if (!book || !st.doc) { setNote(W.openFirst); return; }
    if (PdfFind.key !== book.id || !PdfFind.done) { setNote(PdfFind.key === book.id && PdfFind.pct ? `${W.preparing} ${AR(PdfFind.pct)}٪` : W.preparing); return; }
    if (!PdfFind.hasText()) { setNote(W.scanned); return; }
    if (!Search.norm(q)) { setNote(W.pdfEmpty); return; }
    if (Search.norm(q).length < 2) { setNote(W.oneLetter); return; }
    show(PdfFind.query(q, PDF_LIMIT), PDF_LIMIT, W.nonePdf(echo(q)));
  }

  function show(hits, limit, none) {
    last = hits;
    if (!hits.length) { setNote(none); return; }
    setNote(W.count(hits.length, hits.length >= limit));
    const frag = document.createDocumentFragment();
    hits.forEach((r, i) => frag.append(rowOf(r, i)));
    els.list.append(frag);
  }

  /** The snippet of a result, its matched words marked; book text, never translated. */
  function snippetEl(r) {
    const s = r.kind === 'pdf' ? { text: r.text, marks: r.spans } : snippet(r.text, r.spans);
    const p = document.createElement('span');
    p.className = 'nzr-hit-snip';
    p.setAttribute('translate', 'no');
    p.dir = 'auto';
    let at = 0;
    for (const [a, b] of s.marks) {
      if (a > at) p.append(s.text.slice(at, a));
      const m = document.createElement('mark');
      m.textContent = s.text.slice(a, b);
      p.append(m);
      at = b;
    }
    if (at < s.text.length) p.append(s.text.slice(at));
    return p;
  }

  function lessonTitle(id) {
    const l = id ? call('Content', 'get', 'lessons', id) : null;
    if (l) return l.title;
    for (const c of call('Content', 'chapters')) {
      const hit = call('Content', 'lessonsOf', c.id).find((x) => x.id === id);
      if (hit) return hit.title;
    }
    return '';
  }

  function rowOf(r, i) {
    const row = document.createElement('button');
    row.type = 'button';
    row.className = 'nzr-hit';
    row.dataset.i = String(i);
    row.dataset.kind = r.kind;
    row.dataset.page = String(r.page);
    const bold = document.createElement('strong');
    bold.setAttribute('translate', 'no');
    const small = document.createElement('small');
    if (r.kind === 'pdf') {
      bold.removeAttribute('translate');
      bold.textContent = `صفحة ${AR(Layout.pageLabel(r.page))}`;
      const c = chapterOf(r.page);
      small.setAttribute('translate', 'no');
      small.textContent = c ? `${c.name && c.name !== c.title ? `${c.name}، ` : ''}${c.title}` : st.book?.title || '';
      row.append(bold, small, snippetEl(r));
      return row;
    }
    const c = call('Content', 'chapterAt', r.page);
    const chapter = c ? chapterName(c) || c.name || c.title : '';
    if (r.kind === 'lesson') bold.textContent = r.text;
    else if (r.kind === 'booklet') bold.textContent = r.title || lessonTitle(r.lesson);
    else bold.textContent = lessonTitle(r.lesson) || c?.title || '';
    if (r.kind === 'booklet') {
      const lt = lessonTitle(r.lesson);
      small.textContent = `${W.inBooklet}${r.btype || ''}${lt ? `، ${lt}` : ''}`;
    } else {
      small.textContent = `${chapter ? `${chapter}، ` : ''}صفحة ${AR(chemLabel(r.page))}${r.kind === 'lesson' ? W.lessonTitle : ''}`;
    }
    row.append(bold, small);
    if (r.kind !== 'lesson') row.append(snippetEl(r));
    return row;
  }

  // ---- going to a hit ----

  /**
   * Puts the middle of `box` (page units) of file page `n` on the reading line, never above the
   * start, and centres it sideways when the pages are wider than the view.
   */
  function goToBox(n, box, top = 0) {
    const s = document.getElementById('scroller');
    const p = st.pages[n - 1];
    if (!s || !p) return;
    const k = p.ch / p.h;
    const mid = box ? (box[1] + box[3]) / 2 : top;
    s.scrollTop = Math.max(0, p.top + mid * k - READING_LINE * s.clientHeight);
    if (box && p.cw > s.clientWidth) {
      const x = p.left + ((box[0] + box[2]) / 2) * (p.cw / p.w);
      s.scrollLeft = clamp(x - s.clientWidth / 2, 0, Math.max(0, s.scrollWidth - s.clientWidth));
    }
    Layout.onScrollFrame();
  }

  /** Outlines each box on page `n` for four seconds. */
  function outline(n, boxes) {
    const p = st.pages[n - 1];
    if (!p?.el) return;
    for (const o of outlined) o.remove();
    outlined = [];
    for (const b of boxes) {
      const o = document.createElement('div');
      o.className = 'nzr-found';
      o.dataset.r = 'found';
      const pct = (v, of) => `${((v / of) * 100).toFixed(3)}%`;
      o.style.left = pct(b[0] - OUTLINE_GROW, p.w);
      o.style.top = pct(b[1] - OUTLINE_GROW, p.h);
      o.style.width = pct(b[2] - b[0] + 2 * OUTLINE_GROW, p.w);
      o.style.height = pct(b[3] - b[1] + 2 * OUTLINE_GROW, p.h);
      p.el.append(o);
      outlined.push(o);
    }
    const mine = outlined.slice();
    setTimeout(() => { for (const o of mine) o.remove(); outlined = outlined.filter((o) => !mine.includes(o)); }, OUTLINE_MS);
  }

  async function openHit(r) {
    if (!r) return;
    closeSheet(true);
    if (r.kind === 'booklet') {
      // Booklet items open in the booklet view once booklets are part of the page.
      maybe('Booklets', 'openItem', r.booklet, r.id);
      return;
    }
    if (r.kind === 'pdf') {
      if (!st.pages.length) return;
      pushNav(hereSpot());
    } else {
      const chem = st.book?.id === CHEM_ID && !st.book.local && st.pages.length;
      if (chem) pushNav(hereSpot());
      else {
        const book = call('Library', 'book', CHEM_ID);
        await openBook(r.page, book);
        if (st.book?.id !== CHEM_ID || !st.pages.length) return;
      }
    }
    const boxes = r.lines.length ? r.lines : r.bbox ? [r.bbox] : [];
    let top = 0;
    if (r.kind === 'lesson' && !boxes.length) top = call('Content', 'get', 'lessons', r.lesson)?.top || 0;
    goToBox(r.page, boxes[0] || null, top);
    if (boxes.length) outline(r.page, boxes);
    diag(`search: opened ${r.kind} ${r.id} on page ${r.page}`);
  }

  return { open, run, openHit, goToBox, outline, get results() { return last.slice(); } };
}
