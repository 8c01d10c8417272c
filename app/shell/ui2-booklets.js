// The booklets page (`notes`): our booklets for the grade's books, one card per booklet, and a
// booklet read on the same page (`?b=<id>`, with `&item=<id>` to land on one item): its items by
// lesson, each with the words of the book it quotes and a button that opens the book on those very
// lines. What a booklet holds and where its sources are come from `Booklets`; this page only draws.
// The student's own booklets (PDFs from the device) keep their way in at the foot of the page.
import { built, call } from '../core/registry.js';
import { diag } from '../core/core.js';
import { Library } from '../content/library.js';
import { TYPES } from '../content/booklets.js';
import { AR } from './text.js';

const FLASH_MS = 2600;
// A stretch of Latin, digits and symbols inside Arabic ("20 °C", "q = m × c × Δt"): isolated as
// left to right, as the book prints it, or the bidirectional rules would turn "20 °C" into "C° 20".
const LTR_RUN = /[A-Za-z0-9\u0370-\u03ff\u2206°([][^\u0600-\u06ff]*[A-Za-z0-9\u0370-\u03ff\u2070-\u209f°)\]]/g;
const ITEM_AT = 0.3;

// The item filters of a booklet, by the types each shows.
const FILTERS = Object.freeze([
  ['الكل', null],
  ['للحفظ', ['definition', 'law', 'memorize', 'key_idea', 'summary']],
  ['أسئلة محلولة', ['example']],
  ['تنبيهات', ['warning']],
]);

/**
 * @param {{ kit: object, layer: object, nav: object }} ui
 */
export function makeBookletScreens({ kit: K, layer }) {
  const { toast } = layer;
  const $ = (m, sel) => m.querySelector(sel);
  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  /** Booklet text: Arabic, with its Latin and numeric stretches isolated. */
  const words = (tag, cls, text) => {
    const e = el(tag, cls);
    const s = String(text);
    let at = 0;
    for (const m of s.matchAll(LTR_RUN)) {
      if (m.index > at) e.append(s.slice(at, m.index));
      const b = el('bdi', '', m[0]);
      b.dir = 'ltr';
      e.append(b);
      at = m.index + m[0].length;
    }
    if (at < s.length) e.append(s.slice(at));
    return e;
  };

  /** The booklets of the grade's books, in the order of the books and then of their chapters. */
  function gradeBooklets() {
    const ids = [];
    for (const s of Library.subjects()) for (const b of s.books) if (b && !ids.includes(b.id)) ids.push(b.id);
    const chapterN = (bk) => {
      const c = bk.chapters?.[0] ? call('Content', 'get', 'chapters', bk.chapters[0]) : null;
      return c?.n ?? 99;
    };
    return ids.flatMap((id) => call('Booklets', 'forBook', id).filter((bk) => bk.format !== 'pdf')
      .sort((a, b) => chapterN(a) - chapterN(b)));
  }

  /** The way to the student's own booklets, as the page always offers it. */
  function ownBooklets(m) {
    const notice = $(m, '.n-soft-callout');
    $(notice, 'p').textContent = 'وتقدر تضيف ملزمتك الخاصة من جهازك، وتكتب وترسم عليها مثل الكتاب: افتح أي كتاب واضغط «الملزمة».';
    const add = K.kit('btn-outline-default');
    add.dataset.act = 'mine';
    add.textContent = 'أضف ملزمتك من جهازك';
    notice.after(add);
  }

  // ---- the list ----
  function list(m) {
    const all = gradeBooklets();
    const grid = $(m, '[data-slot="list"]');
    $(m, '[data-slot="booklet"]').remove();
    $(m, '.n-filter-bar').remove();
    if (!all.length) {
      grid.remove();
      $(m, '.n-page-head p').textContent = 'ملخصات فلمورا لمواد صفّك توصلك قريبًا، مرتّبة حسب المادة والفصل.';
      $(m, '.n-empty').hidden = false;
      ownBooklets(m);
      return;
    }
    $(m, '.n-empty').remove();
    for (const bk of all) {
      const items = call('Booklets', 'live', bk);
      const a = el('a', 'nzk-card');
      a.href = '/study/notes?b=' + encodeURIComponent(bk.id);
      a.dataset.booklet = bk.id;
      const badge = el('span', 'nzk-card-chapter');
      badge.textContent = AR(call('Content', 'get', 'chapters', bk.chapters?.[0])?.n ?? '');
      const t = el('div', 'nzk-card-text');
      const title = words('strong', '', bk.title);
      title.setAttribute('translate', 'no');
      title.dir = 'rtl';
      const examples = items.filter((it) => it.type === 'example').length;
      const sub = el('span', 'n-sub', `الفقرات: ${AR(items.length)}، الأسئلة المحلولة: ${AR(examples)}`);
      t.append(title, sub);
      a.append(badge, t);
      grid.append(a);
    }
    ownBooklets(m);
  }

  // ---- one booklet ----
  function sourceRow(bk, it) {
    const row = el('div', 'nzk-sources');
    (it.sources || []).forEach((s, i) => {
      const found = call('Booklets', 'resolve', s);
      if (found) {
        const btn = el('button', 'nzk-src');
        btn.type = 'button';
        btn.dataset.src = String(i);
        btn.textContent = `المصدر في الكتاب: صفحة ${AR(pageLabel(bk.book, found.block.p))}`;
        row.append(btn);
      } else {
        row.append(el('span', 'nzk-lost', 'المصدر غير متوفر في هذه الطبعة'));
      }
    });
    return row.childElementCount ? row : null;
  }

  function pageLabel(bookId, n) {
    const labels = Library.book(bookId)?.labels;
    const v = Array.isArray(labels) ? labels[n - 1] : n;
    return v == null ? n : v;
  }

  function itemEl(bk, it, types) {
    const art = el('article', 'nzk-item');
    art.dataset.item = it.id;
    art.dataset.type = it.type;
    const head = el('div', 'nzk-item-head');
    head.append(el('span', 'nzk-type', types[it.type] || ''));
    if (it.title) {
      const h = words('h3', '', it.title);
      h.setAttribute('translate', 'no');
      h.dir = 'rtl';
      head.append(h);
    }
    art.append(head);
    // The booklet is written in Arabic: it reads right to left in the English interface too.
    const box = el('div', 'nzk-words');
    box.setAttribute('translate', 'no');
    box.dir = 'rtl';
    if (it.cite) box.append(words('blockquote', 'nzk-cite', `«${it.cite}»`));
    if (it.body) box.append(words('p', 'nzk-body', it.body));
    if (it.formula) {
      const f = el('p', 'nzk-formula', it.formula);
      f.dir = 'ltr';
      box.append(f);
    }
    art.append(box);
    const src = sourceRow(bk, it);
    if (src) art.append(src);
    return art;
  }

  function booklet(m, bk, itemId) {
    $(m, '[data-slot="list"]').remove();
    $(m, '.n-empty').remove();
    $(m, '.n-soft-callout').remove();
    const types = TYPES;
    const head = $(m, '.n-page-head');
    const h1 = $(head, 'h1');
    h1.textContent = bk.title;
    h1.setAttribute('translate', 'no');
    h1.dir = 'rtl';
    const by = el('span', '', bk.author || 'فريق فلمورا');
    if (bk.author && bk.author !== 'فريق فلمورا') by.setAttribute('translate', 'no');
    $(head, 'p').replaceChildren(by, el('span', '', ` · `), el('span', '', `الإصدار ${AR(bk.version)}`));
    const back = el('a', 'nzk-back', 'كل الملازم');
    back.href = '/study/notes';
    $(head, '.n-eyebrow').replaceWith(back);

    const view = $(m, '[data-slot="booklet"]');
    for (const g of call('Booklets', 'sections', bk)) {
      const sec = el('section', 'nzk-section');
      const h2 = el('h2', '', g.lesson ? g.title : 'ملخص الفصل');
      if (g.lesson) { h2.setAttribute('translate', 'no'); h2.dir = 'rtl'; }
      sec.append(h2);
      for (const it of g.items) sec.append(itemEl(bk, it, types));
      view.append(sec);
    }
    // The filters: one set of types at a time; a section with nothing to show hides.
    const tabs = $(m, '.n-tabs');
    tabs.replaceChildren(...FILTERS.map(([label, only], i) => {
      const t = el('button', 'n-tab', label);
      t.type = 'button';
      t.setAttribute('role', 'tab');
      t.setAttribute('aria-selected', String(i === 0));
      t.dataset.filter = only ? only.join(' ') : '';
      return t;
    }));
    tabs.setAttribute('aria-label', 'نوع الفقرات');
    tabs.addEventListener('click', (e) => {
      const t = e.target.closest('.n-tab');
      if (!t) return;
      for (const x of tabs.children) x.setAttribute('aria-selected', String(x === t));
      const only = t.dataset.filter ? t.dataset.filter.split(' ') : null;
      for (const a of view.querySelectorAll('.nzk-item')) a.hidden = !!only && !only.includes(a.dataset.type);
      for (const s of view.querySelectorAll('.nzk-section')) s.hidden = !s.querySelector('.nzk-item:not([hidden])');
    });
    view.addEventListener('click', (e) => {
      const b = e.target.closest('.nzk-src');
      if (!b) return;
      openSource(bk.id, b.closest('.nzk-item').dataset.item, Number(b.dataset.src));
    });
    // After the shell has put the page in place (it scrolls a new page to its top first).
    if (itemId) requestAnimationFrame(() => requestAnimationFrame(() => showItem(view, itemId)));
  }

  /** Puts an item at 30 % of the view's height and flashes it. */
  function showItem(view, itemId) {
    const art = [...view.querySelectorAll('.nzk-item')].find((a) => a.dataset.item === itemId);
    if (!art) return;
    const host = art.closest('.nz-app') || document.scrollingElement;
    const top = host.getBoundingClientRect?.().top || 0;
    host.scrollTop += art.getBoundingClientRect().top - top - ITEM_AT * host.clientHeight;
    art.classList.add('nzk-flash');
    setTimeout(() => art.classList.remove('nzk-flash'), FLASH_MS);
  }

  /** Opens the book on an item's source lines; a line this edition lacks says so. */
  async function openSource(bookletId, itemId, i) {
    const bk = call('Booklets', 'get', bookletId);
    const it = bk?.items.find((x) => x.id === itemId);
    const found = it ? call('Booklets', 'resolve', it.sources?.[i]) : null;
    if (!found) { toast('المصدر غير متوفر في هذه الطبعة من الكتاب'); return; }
    if (!built('UI2R')) return;
    try {
      await call('UI2R', 'openLines', bk.book, found.block.p, call('Booklets', 'linesOf', found));
      diag(`booklets: opened ${bookletId}/${itemId} on page ${found.block.p}`);
    } catch (e) {
      diag('booklets: ' + (e?.message || e));
    }
  }

  /** The booklets page: the list, or one booklet when the query names it. */
  function notes(m, q) {
    const id = q?.get?.('b');
    const bk = id ? call('Booklets', 'get', id) : null;
    if (bk) booklet(m, bk, q.get('item'));
    else list(m);
  }

  return { notes };
}
