// UI2HM: the home ("dashboard"), the bottom bar of narrow windows and the subjects' cover colours.
// The home is the first study page: the greeting with the grade, where to continue, today's steps
// and the grade's subjects. Nothing on it is invented: a part whose owning module this build does
// not have yet (the progress record, the exams, the reader) is left out, never drawn with made-up
// figures. Figures are drawn in Arabic-Indic digits; parts of an Arabic line that hold figures are
// joined with the Arabic comma (" · " beside those digits reads as a zero).
import { built, call, maybe } from '../core/registry.js';
import { newsLine } from '../content/catalog.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { plPages, r1 } from '../core/core.js';
import { Library, chaptersN, chapterLabel, label as pageLabel } from '../content/library.js';
import { AR } from './text.js';
import { PAGES } from './nav.js';

/** Joins the parts of an Arabic line that hold figures. */
export const FIGURE_SEP = '، ';

// Subject cover colours: light, deep, ink.
export const PAL = Object.freeze({
  islamic: ['#e2f5ed', '#c3e8d6', '#0b6b52'], arabic: ['#fff3d6', '#fbe1a3', '#8a5a00'],
  english: ['#ece6ff', '#d7ccfb', '#5335b8'], math: ['#e1edff', '#c3d9fa', '#1d55b0'],
  physics: ['#fff0e4', '#fdd6b8', '#a34a0e'], chem: ['#dff5f4', '#bde8e5', '#0c6f73'],
  geography: ['#dff5f4', '#bde8e5', '#0c6f73'], bio: ['#edf6dc', '#d4eab0', '#44690f'],
  health: ['#edf6dc', '#d4eab0', '#44690f'], social: ['#ffe8ef', '#facddb', '#a32a52'],
  economics: ['#ffe8ef', '#facddb', '#a32a52'], history: ['#f7ede3', '#ead5c0', '#7a4a24'],
});

/** Gives an element its subject's cover colours. */
export function tone(el, subjectId) {
  const c = PAL[subjectId];
  if (c) el.style.cssText += `;--tone:${c[0]};--deep:${c[1]};--ink:${c[2]}`;
}

/** The chapter a file page belongs to: the last one starting at or before it. */
export function chapterOf(book, n) {
  let best = null;
  for (const c of book.chapters || []) if (c.from <= n && (!best || c.from >= best.from)) best = c;
  return best;
}

// The bottom bar's places: page, label, icon. A place whose page this build lacks is left out;
// "More" opens the side menu.
const BAR = Object.freeze([
  ['dashboard', 'الرئيسية', 'House'], ['books', 'المكتبة', 'Library'], ['quizzes', 'اختبر نفسك', 'ClipboardCheck'],
  ['games', 'الألعاب', 'Gamepad2'], [null, 'المزيد', 'Menu'],
]);

/**
 * @param {{ kit: object, nav: object, onShow: Function }} ui
 */
export function makeHome({ kit: K, nav, onShow }) {
  const { setText, setIcon } = K;
  const $ = (m, sel) => m.querySelector(sel);
  const slot = (m, name) => m.querySelector(`[data-slot="${name}"]`);
  const gradeNow = () => (Library.grade ? Library.gradeOf(Library.grade) : null);

  // Up to four published news records, newest first, each opening its dialog.
  function news(m, card) {
    const items = call('Catalog', 'news');
    if (!items.length) return;
    card.dataset.slot = 'news';
    $(card, 'h2').textContent = 'أخبار الدراسة';
    $(card, '.n-more')?.remove();
    const model = $(card, '[data-slot="row"]');
    model.replaceWith(...items.map((n) => {
      const r = model.cloneNode(true);
      r.removeAttribute('data-slot');
      r.dataset.act = 'news';
      r.dataset.id = n.id;
      setIcon($(r, '.n-tile'), 'Newspaper');
      $(r, 'strong').textContent = n.title;
      $(r, '.n-sub').textContent = newsLine(n);
      return r;
    }));
    const section = document.createElement('section');
    section.className = 'nzhm-news';
    section.appendChild(card);
    slot(m, 'subjects').before(section);
  }

  async function home(m) {
    const g = gradeNow();
    const badge = slot(m, 'grade');
    if (g) { setText(badge, g.name); badge.setAttribute('aria-label', 'صفّك: ' + g.name + '، اضغط حتى تغيّره'); } else badge?.remove();
    const profile = await KV.get(KEYS.profile).catch(() => null);
    const name = typeof profile?.name === 'string' ? profile.name.trim() : '';
    if (name) slot(m, 'title').textContent = 'هلا ' + name + '، نورت!';

    const st = built('Progress') ? await maybe('Progress', 'stats', Library.readyBooks()) : null;
    const stats = slot(m, 'stats');
    if (!st) stats.remove();
    else {
      const h = Number(st.hours) || 0;
      const values = { hours: h < 10 ? r1(h) : Math.round(h), lessons: st.lessons || 0, streak: st.streak || 0, earned: (st.earned || []).length };
      for (const el of stats.querySelectorAll('[data-stat]')) el.textContent = AR(values[el.dataset.stat]);
    }

    // The study news take a copy of the continue card before its rows are filled.
    news(m, slot(m, 'continue').cloneNode(true));

    // Where to continue: an unfinished exam, then the current book (both only with their screens).
    const book = Library.current();
    const list = $(m, '.n-study-list');
    const model = slot(list, 'row');
    const rows = [];
    const row = (title, sub, act, extra = {}) => {
      const r = model.cloneNode(true);
      r.removeAttribute('data-slot');
      r.dataset.act = act;
      for (const [k, v] of Object.entries(extra)) r.dataset[k] = v;
      $(r, 'strong').textContent = title;
      $(r, '.n-sub').textContent = sub;
      rows.push(r);
      return r;
    };
    const exam = built('Exam') ? maybe('Exam', 'get') : null;
    if (exam && !exam.submitted && built('UI2X')) {
      const r = row('كمّل اختبارك', exam.title + FIGURE_SEP + AR(exam.pos + 1) + ' من ' + AR(exam.items.length), 'resume-exam');
      $(r, '.n-tile').dataset.tone = 'gold';
    }
    if (built('UI2R') && g) {
      if (book) {
        const subject = Library.subject(book.subject);
        const pos = await call('Layout', 'readPos', book.id);
        const ch = (book.chapters || [])[0];
        const title = subject.name + (book.main ? '' : ' — ' + (book.short || '')) + ' — ' + g.name;
        const sub = pos?.n
          ? 'أكمل من صفحة ' + AR(pageLabel(book, pos.n) ?? pos.n) + FIGURE_SEP + chapterLabel(chapterOf(book, pos.n) || ch)
          : 'ابدأ القراءة' + (ch ? FIGURE_SEP + chapterLabel(ch) : '');
        // No page on the row: the reader restores the whole kept position (page, place and zoom).
        const r = row(title, sub, 'read', { book: book.id });
        setIcon($(r, '.n-tile'), subject.icon);
      } else row('كتب ' + g.name + ' تنضاف قريبًا', 'نجهّز الكتب المنهجية لصفّك، وتوصلك هنا أول ما تجهز.', 'soon');
    }
    model.replaceWith(...rows);
    if (!rows.length) slot(m, 'continue').remove();
    const readBtn = slot(m, 'read');
    if (!book || !built('UI2R')) readBtn?.remove();

    // Today's steps: the progress record's three goals.
    const plan = slot(m, 'plan');
    if (!st?.goals) plan.remove();
    else {
      for (const goal of st.goals) {
        const r = plan.querySelector(`[data-goal="${goal.key}"]`);
        if (!r) continue;
        const chk = $(r, '.n-check');
        chk.setAttribute('aria-checked', String(!!goal.done));
        chk.setAttribute('aria-label', goal.done ? 'مكتملة' : 'غير مكتملة');
        if (goal.key === 'pages') $(r, 'strong').textContent = 'اقرا ' + plPages(goal.need).replace(/\d+/g, (d) => AR(d));
        if (goal.key === 'focus') $(r, 'strong').textContent = 'ركّز ' + AR(goal.need) + ' دقيقة';
        $(r, '.n-count').textContent = goal.key === 'focus' ? AR(goal.have) + ' د' : AR(Math.min(goal.have, goal.need)) + '/' + AR(goal.need);
      }
    }
    const cols = $(m, '.n-two-col');
    if (cols && !cols.children.length) cols.remove();

    // The grade's subjects.
    const sec = slot(m, 'subjects');
    if (!g) sec.remove();
    else {
      $(sec, 'h2').textContent = 'مواد ' + g.name + '، كل مادة بمساحتها';
      const card = slot(sec, 'subject');
      const cards = Library.subjects().map((s) => {
        const c = card.cloneNode(true);
        c.removeAttribute('data-slot');
        tone(c, s.id);
        setIcon($(c, '.n-tile'), s.icon);
        $(c, 'strong').textContent = s.name;
        const tag = $(c, 'span:last-child');
        if (s.ready) {
          c.setAttribute('href', '/study/note?kind=subject&id=' + s.id);
          const n = s.books.length;
          tag.textContent = chaptersN(s.books[0]) + (n === 2 ? FIGURE_SEP + 'كتابين' : n > 2 ? FIGURE_SEP + AR(n) + ' كتب' : '');
        } else {
          c.setAttribute('aria-disabled', 'true');
          c.dataset.act = 'soon';
          c.dataset.what = 'كتاب ' + s.name;
          tag.className = 'n-badge';
          tag.dataset.variant = 'ghost';
          tag.textContent = 'قريبًا';
        }
        return c;
      });
      card.replaceWith(...cards);
    }
    return st || undefined;
  }

  /**
   * The bottom bar of narrow windows (the look's `nav` "bar"; the stylesheet shows it at 800 px
   * and below): Home, Library, the tests and games when built, and More for the side menu. The
   * place of the page on screen is marked; any other page marks More.
   */
  function mountBar(shell) {
    if (!shell || shell.querySelector('.nzh-bar')) return;
    const bar = document.createElement('nav');
    bar.className = 'nzh-bar';
    bar.setAttribute('aria-label', 'أهم الصفحات');
    for (const [page, text, icon] of BAR) {
      if (page && !nav.known(page)) continue;
      const el = document.createElement(page ? 'a' : 'button');
      el.className = 'nzh-place';
      if (page) el.setAttribute('href', '/study/' + page); else { el.type = 'button'; el.dataset.more = ''; }
      const span = document.createElement('span');
      span.textContent = text;
      el.append(span);
      setIcon(el, icon);
      bar.appendChild(el);
    }
    bar.querySelector('[data-more]')?.addEventListener('click', () => nav.menu(true));
    shell.appendChild(bar);
    const mark = (page, q) => {
      const n = PAGES[page]?.nav ?? page;
      const at = typeof n === 'function' ? n(q) : n;
      let hit = null;
      for (const el of bar.querySelectorAll('.nzh-place')) if (el.getAttribute('href') === '/study/' + at) hit = el;
      hit ??= bar.querySelector('[data-more]');
      for (const el of bar.querySelectorAll('.nzh-place')) {
        if (el === hit) el.setAttribute('aria-current', 'page'); else el.removeAttribute('aria-current');
      }
    };
    onShow((page, q, full) => { if (!full) mark(page, q); });
  }

  return { fill: home, mountBar };
}
