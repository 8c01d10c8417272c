// The library's screens: the library of the grade's textbooks (`books`), a subject's space
// (`note`) and the grade picker (`grade`); the booklets page is ui2-booklets.js. Everything comes
// from `Library`: the grade's subjects and books, their page counts and chapters, what is ready and
// what is coming soon. The reading figures and the buttons into the reader, the exams and the
// student's own PDFs belong to modules this build may not have: those parts are left out until
// their modules are here.
import { built, call, maybe } from '../core/registry.js';
import { diag } from '../core/core.js';
import { I18N } from '../core/ui2-en.js';
import { Library, chaptersN, chapterLabel, chapterName, isUnit, label as pageLabel } from '../content/library.js';
import { AR, lam } from './text.js';
import { FIGURE_SEP, tone } from './ui2-home.js';

/** Grade names as one phrase: "، " between them and " و" before the last. */
export function joinNames(names) {
  return names.length < 2 ? names.join('') : names.slice(0, -1).join('، ') + ' و' + names[names.length - 1];
}

/**
 * @param {{ kit: object, layer: object, nav: object }} ui
 */
export function makeLibraryScreens({ kit: K, layer, nav }) {
  const { setText, setIcon, selectTab } = K;
  const { toast } = layer;
  const $ = (m, sel) => m.querySelector(sel);
  const slot = (m, name) => m.querySelector(`[data-slot="${name}"]`);
  const gradeNow = () => (Library.grade ? Library.gradeOf(Library.grade) : null);

  /** The library screen: the grade's books as cards, with tabs and a search field. */
  function books(m) {
    const g = gradeNow();
    slot(m, 'line').textContent = g ? 'كتب ' + g.name + ' المنهجية، كل مادة بمكانها. وكل صفحة تقرّبك خطوة.' : '';
    const model = slot(m, 'card');
    const cards = [];
    for (const s of Library.subjects()) {
      const list = s.books.length ? s.books : [null];
      for (const b of list) {
        const c = model.cloneNode(true);
        c.removeAttribute('data-slot');
        c.dataset.subject = s.name;
        c.dataset.cat = s.cat;
        tone(c, s.id);
        setIcon($(c, '.n-cover-emblem'), s.icon);
        $(c, '.n-cover-top').textContent = !b || b.main ? 'فلمورا · المكتبة الدراسية' : 'فلمورا · ' + (b.short || 'كتاب');
        $(c, '.n-cover-title').textContent = s.name;
        $(c, '.n-cover-grade').textContent = g?.name || '';
        const links = c.querySelectorAll('a');
        if (b) {
          c.dataset.book = b.id;
          for (const a of links) a.setAttribute('href', '/study/note?kind=book&id=' + encodeURIComponent(b.id));
          // The whole card lifts under the pointer, so the whole card opens the book (its links
          // keep their own way, for the keyboard and the screen reader).
          c.addEventListener('click', (e) => { if (!e.target.closest('a, button')) links[0]?.click(); });
          $(c, 'h3').textContent = b.label || 'كتاب ' + s.name;
          $(c, 'p').textContent = (b.main ? '' : (b.short || '') + FIGURE_SEP) + g.name + FIGURE_SEP + AR(b.pages) + ' صفحة';
          $(c, '.n-library-foot span').textContent = chaptersN(b);
        } else {
          c.setAttribute('aria-disabled', 'true');
          for (const a of links) a.setAttribute('aria-disabled', 'true');
          for (const a of links) { a.removeAttribute('href'); a.dataset.act = 'soon'; a.dataset.what = 'كتاب ' + s.name; }
          $(c, 'h3').textContent = 'كتاب ' + s.name;
          $(c, 'p').textContent = 'قريبًا في فلمورا';
          $(c, '.n-library-foot span').textContent = 'قريبًا';
          setText(links[1], 'قريبًا');
        }
        cards.push(c);
      }
    }
    model.replaceWith(...cards);
    // The tabs and the search narrow the cards down.
    const tabs = $(m, '[role="tablist"]');
    const input = $(m, '.n-search input');
    const empty = $(m, '#libEmpty');
    const cats = [null, 'science', 'lang'];
    let cat = null;
    const show = () => {
      const q = (input?.value || '').trim();
      let n = 0;
      for (const c of cards) {
        const on = (!cat || c.dataset.cat === cat) && (!q || c.textContent.includes(q) || I18N.text(c).includes(q));
        c.hidden = !on;
        if (on) n += 1;
      }
      if (empty) {
        empty.hidden = n > 0 || !cards.length;
        empty.textContent = q ? 'ما لقينا شي بهذا البحث.' : 'لا يوجد شي هنا بعد، يُضاف قريبًا.';
      }
    };
    [...(tabs?.querySelectorAll('[role="tab"]') || [])].forEach((t, i) => t.addEventListener('click', () => { cat = cats[i]; selectTab(tabs, i); show(); }));
    input?.addEventListener('input', show);
    show();
  }

  // ---- a subject's space ----
  /** The "soon" state of a subject's space: a heading and a line, no buttons and no chapters. */
  function noteSoon(m, title, line) {
    const hero = $(m, '.n-detail-hero');
    $(hero, 'h1').textContent = title;
    $(hero, 'h1 + p').textContent = line;
    const badge = $(hero, '.n-badge');
    setText(badge, 'قريبًا');
    badge.dataset.variant = 'ghost';
    slot(m, 'label')?.remove();
    $(hero, '.n-buttons')?.remove();
    const notice = slot(m, 'progress');
    setIcon(notice, 'Clock');
    $(notice, 'p').textContent = 'هذا الكتاب يُضاف قريبًا.';
    $(m, '.nz-links')?.remove();
    $(m, '.n-detail-content > .n-card')?.remove();
    $(m, '.n-detail-layout > aside')?.remove();
    $(m, '.n-cover-title').textContent = '';
  }

  /** A subject's space: one subject's book with its chapters and the subject's other books. */
  async function note(m, q) {
    const g = gradeNow();
    const kind = q.get('kind');
    const id = q.get('id');
    if (kind === 'booklet') {
      noteSoon(m, 'ملازم المدرّسين', 'ملازم المدرّسين المختارة تنضاف قريبًا. وتقدر هسه تضيف ملزمتك الخاصة من «الملزمة» داخل أي كتاب.');
      $(slot(m, 'progress'), 'p').textContent = 'ملازم المدرّسين المختارة تنضاف قريبًا.';
      return;
    }
    const asked = kind === 'book' ? Library.book(id) : null;
    const subject = Library.subject(asked ? asked.subject : id) || null;
    const book = kind === 'book' ? asked : kind === 'subject' && subject ? Library.booksOf(subject.id).find((b) => Library.ready(b)) : null;
    const cover = $(m, '.n-cover');
    if (subject) { tone(cover, subject.id); setIcon($(cover, '.n-cover-emblem'), subject.icon); }
    $(cover, '.n-cover-grade').textContent = g?.name || '';
    if (!book || !subject || !g || !Library.ready(book)) {
      noteSoon(m, subject ? 'كتاب ' + subject.name : 'الكتاب', 'يوصلك قريبًا، ويا كل أدواتك حوله.');
      return;
    }
    $(cover, '.n-cover-title').textContent = subject.name;
    if (!book.main) $(cover, '.n-cover-top').textContent = 'فلمورا · ' + (book.short || 'كتاب');
    $(m, '.n-detail-hero h1').textContent = 'نكتشف ' + subject.name + ' سوا';
    // A book that a release marks as the ministry's says so; ours says whose curriculum it follows.
    if (book.src_kind === 'ministry') {
      setText($(m, '.n-detail-hero .n-badge'), 'الكتاب المقرر · وزارة التربية');
      $(m, '.n-detail-hero h1 + p').textContent = 'الكتاب المقرر، وكل أدواتك حوله.';
    }
    // One text node per part, so that each part is put into English on its own.
    const parts = [book.label || 'كتاب ' + subject.name, 'للصف ' + g.name, book.edition].filter(Boolean);
    slot(m, 'label').replaceChildren(...parts.flatMap((t, i) => (i ? [' — ', Object.assign(document.createElement('span'), { textContent: t })] : [Object.assign(document.createElement('span'), { textContent: t })])));

    // The open button: at the kept position when there is one. Opening without a page restores
    // all of it (the place on the page and the zoom), not only the page.
    const open = $(m, '.n-detail-hero [data-act="read"]');
    if (open) {
      open.dataset.book = book.id;
      const pos = await call('Layout', 'readPos', book.id);
      if (pos?.n > 0) setText(open, 'تابع من صفحة ' + AR(pageLabel(book, pos.n) ?? pos.n));
    }
    // The second button: the book's tests, else the subject's other book, else the student's own booklets.
    const second = $(m, '.n-detail-hero [data-act="go-quizzes"]');
    const others = Library.booksOf(subject.id).filter((b) => Library.ready(b));
    const next = others.find((b) => b.id !== book.id);
    if (second) {
      if (book.bank) second.dataset.book = book.id;
      else if (next) { second.dataset.act = 'read'; second.dataset.book = next.id; setText(second, next.short || 'الكتاب الثاني'); } else { second.dataset.act = 'mine'; second.dataset.subject = subject.id; setText(second, 'ملازمك'); }
    }
    for (const a of m.querySelectorAll('.nz-links [data-act="mine"]')) a.dataset.subject = subject.id;

    // The share read and the lessons done come from the progress record.
    const note = slot(m, 'progress');
    if (!built('Progress')) note.remove();
    else {
      const o = call('Progress', 'overall', book);
      const ls = call('Progress', 'lessons', book);
      const read = o.chapters.reduce((a, c) => a + c.read, 0);
      const pages = o.chapters.reduce((a, c) => a + c.pages, 0);
      const qs = o.chapters.reduce((a, c) => a + c.qs, 0);
      const solved = o.chapters.reduce((a, c) => a + c.solved, 0);
      let text = 'تقدّمك بالكتاب ' + AR(o.pct) + '٪: قرأت ' + AR(read) + ' من ' + AR(pages) + ' صفحة';
      if (ls.length) text += '، وأكملت ' + AR(ls.filter((l) => l.done).length) + ' من ' + AR(ls.length) + ' درسًا';
      text += qs ? '، وحليت صح ' + AR(solved) + ' من ' + AR(qs) + ' سؤالًا.' : '.';
      $(note, 'p').textContent = text;
      const link = document.createElement('a');
      link.href = '/study/map?book=' + encodeURIComponent(book.id);
      link.textContent = 'افتح خريطة التقدم';
      $(note, 'p').after(link);
    }

    const units = isUnit(book);
    $(m, '.n-detail-content > .n-card h2').textContent = units ? 'الوحدات' : 'الفصول';
    const chModel = slot(m, 'chapter');
    const removed = (c) => { try { return !!maybe('Removed', 'chapter', book.id, c.id); } catch (e) { diag('ui2 note: ' + (e?.message || e)); return false; } };
    chModel.replaceWith(...(book.chapters || []).map((c, i) => {
      const r = chModel.cloneNode(true);
      r.removeAttribute('data-slot');
      // A chapter opens the book at its first page once the reader is built; until then it is a line.
      if (built('UI2R')) { r.dataset.book = book.id; r.dataset.page = String(c.from); } else r.removeAttribute('data-act');
      $(r, '.n-chapter-num').textContent = AR(i + 1);
      $(r, 'strong').textContent = units && /Unit/.test(c.title || '') ? chapterName(c) : chapterLabel(c);
      if (removed(c)) {
        const badge = document.createElement('span');
        badge.className = 'n-badge';
        badge.dataset.variant = 'destructive';
        badge.textContent = 'محذوف';
        $(r, 'strong').after(badge);
      }
      $(r, '.n-share').remove();
      return r;
    }));
    const bModel = slot(m, 'book');
    bModel.replaceWith(...others.map((b, i) => {
      const r = bModel.cloneNode(true);
      r.removeAttribute('data-slot');
      r.setAttribute('href', '/study/note?kind=book&id=' + encodeURIComponent(b.id));
      if (b.id === book.id) r.setAttribute('aria-current', 'page');
      $(r, '.n-tile').textContent = AR(i + 1);
      $(r, 'strong').textContent = b.label || b.short || 'كتاب ' + subject.name;
      $(r, '.n-sub').textContent = chaptersN(b);
      return r;
    }));
  }

  // ---- the grade picker (on the sign-in page's frame) ----
  /** The grade picker: the first step in the app, and where the grade is changed (`change=1`). */
  function grade(m, q) {
    const changing = q.get('change') === '1' && !!Library.grade;
    const form = $(m, '.n-auth-form');
    slot(form, 'badge').textContent = changing ? 'غيّر صفّك' : 'خطوتك الأولى';
    $(form, 'h1').textContent = changing ? 'انتقلت لصف ثاني؟' : 'بأي صف أنت؟';
    $(form, 'h1 + p').textContent = 'اختار صفّك، ونرتّبلك مواده وكتبه بمكان واحد.';
    for (const el of form.querySelectorAll('[data-slot="account"], .n-guest-link')) el.remove();
    const box = document.createElement('form');
    box.noValidate = true;
    box.className = 'nzg-grades';
    const group = document.createElement('div');
    group.className = 'n-choices';
    group.setAttribute('role', 'radiogroup');
    group.setAttribute('aria-label', 'صفّك الدراسي');
    const grades = Library.grades();
    const open = grades.filter((x) => !x.soon);
    const pre = Library.grade || (open.length === 1 ? open[0].id : '');
    for (const x of grades) {
      const lab = document.createElement('label');
      lab.className = 'n-choice';
      const r = document.createElement('input');
      r.type = 'radio';
      r.name = 'grade';
      r.value = x.id;
      r.checked = x.id === pre;
      r.disabled = x.soon;
      const txt = document.createElement('span');
      const strong = document.createElement('strong');
      strong.textContent = x.name;
      const sub = document.createElement('small');
      sub.textContent = x.soon ? 'يوصل قريبًا' : x.subjects.map((s) => Library.subject(s).name).join('، ');
      txt.append(strong, document.createElement('br'), sub);
      lab.append(r, txt);
      if (x.soon) lab.addEventListener('click', () => toast(x.name + ' قريبًا'));
      group.appendChild(lab);
    }
    const go = K.kit('btn-default-lg');
    go.type = 'submit';
    go.textContent = changing ? 'احفظ صفّي' : 'يلا نبدأ';
    box.append(group, go);
    box.addEventListener('submit', async (e) => {
      e.preventDefault();
      const id = box.querySelector('input[name="grade"]:checked')?.value;
      if (!id) { toast('اختار صفّك أولًا'); return; }
      const prev = Library.grade;
      nav.enterApp();
      await Library.setGrade(id);
      const name = Library.gradeOf(id).name;
      toast(prev && prev !== id ? 'صار صفّك ' + name : `أهلًا بيك ب${name}`);
      nav.go('dashboard', '', changing ? {} : { replace: true });
    });
    $(form, 'h1 + p').after(box);
    // A stored grade that a release closed: it waits on the device until it opens again.
    const stored = Library.storedGrade && Library.isSoon(Library.storedGrade) ? Library.gradeOf(Library.storedGrade) : null;
    $(form, '.n-soft-callout p').textContent = stored
      ? 'صفّك ' + stored.name + ' يوصل قريبًا، وكل شي سويته بيه محفوظ على جهازك ويرجعلك أول ما يفتح. لحد ذاك تقدر تستعمل فلمورا '
        + lam(joinNames(open.map((x) => x.name))) + '.'
      : 'تقدر تغيّر صفّك متى ما تريد من الإعدادات، وتقدّمك بكل كتاب يبقى محفوظ.';
  }

  return { books, note, grade };
}
