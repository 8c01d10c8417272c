// The shell's own filling of its screens, until (and unless) their owners give their own: the home,
// the library, a subject's space, the grade picker, the profile, the settings' rows and the
// welcome page's basics. Everything shown comes from the student's state (the library, the store,
// the progress record); a part whose owning module this build does not have yet is left out, never
// drawn with made-up figures. Figures are drawn in Arabic-Indic digits; parts of an Arabic line
// that hold figures are joined with the Arabic comma (" · " beside those digits reads as a zero).
import { built, maybe } from '../core/registry.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { plPages, r1 } from '../core/core.js';
import { LANG, I18N } from '../core/ui2-en.js';
import { Library, chaptersN, chapterLabel, label as pageLabel } from '../content/library.js';
import { AR } from './text.js';
import { ACCENTS } from './look.js';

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

// The controls that lead into a module: left out while that module is not built.
const ACT_OWNER = Object.freeze({ read: 'UI2R', mine: 'Mine', 'resume-exam': 'UI2X', news: 'Catalog', diag: 'Diagnostics', 'go-map': 'Progress' });
// The element a left-out control takes with it.
const ROW = '.n-study-row, .n-plan-row, .n-chapter-row, .n-settings-row, .n-feature, .n-subject-card';

/**
 * @param {{ kit: object, layer: object, nav: object, look: object, setExp: Function, timer: object }} ui
 */
export function makeScreens({ kit: K, layer, nav, look, setExp, timer }) {
  const { setText, setIcon, setSwitch, selectTab } = K;
  const { toast } = layer;
  const exp = look.exp;
  const $ = (m, sel) => m.querySelector(sel);
  const slot = (m, name) => m.querySelector(`[data-slot="${name}"]`);
  const gradeNow = () => (Library.grade ? Library.gradeOf(Library.grade) : null);
  const tone = (el, subjectId) => {
    const c = PAL[subjectId];
    if (c) el.style.cssText += `;--tone:${c[0]};--deep:${c[1]};--ink:${c[2]}`;
  };

  /**
   * Leaves out what this build cannot do: links to pages it does not have and controls of modules
   * not built yet (each takes its row with it). Runs on every page after its filling.
   */
  function prune(m) {
    for (const a of m.querySelectorAll('a[href^="/study/"]')) {
      const name = a.getAttribute('href').slice(7).split(/[?#]/)[0];
      if (!nav.known(name)) (a.closest(ROW) || a).remove();
    }
    for (const el of m.querySelectorAll('[data-act]')) {
      const act = el.dataset.act;
      const gone = act === 'go-quizzes' ? !nav.known('quizzes') : ACT_OWNER[act] && !built(ACT_OWNER[act]);
      if (gone) (el.closest(ROW) || el).remove();
    }
  }

  // ---- the home ----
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
        const pos = await KV.get(KEYS.pos(book.id)).catch(() => null);
        const ch = (book.chapters || [])[0];
        const title = subject.name + (book.main ? '' : ' — ' + (book.short || '')) + ' — ' + g.name;
        const sub = pos?.n
          ? 'أكمل من صفحة ' + AR(pageLabel(book, pos.n) ?? pos.n) + FIGURE_SEP + chapterLabel(chapterOf(book, pos.n) || ch)
          : 'ابدأ القراءة' + (ch ? FIGURE_SEP + chapterLabel(ch) : '');
        const r = row(title, sub, 'read', { book: book.id, ...(pos?.n ? { page: String(pos.n) } : {}) });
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

  function chapterOf(book, n) {
    let best = null;
    for (const c of book.chapters || []) if (c.from <= n && (!best || c.from >= best.from)) best = c;
    return best;
  }

  // ---- the library ----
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
          $(c, 'h3').textContent = b.label || 'كتاب ' + s.name;
          $(c, 'p').textContent = (b.main ? '' : (b.short || '') + FIGURE_SEP) + g.name + FIGURE_SEP + AR(b.pages) + ' صفحة';
          $(c, '.n-library-foot span').textContent = chaptersN(b);
        } else {
          c.setAttribute('aria-disabled', 'true');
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
      if (empty) empty.hidden = n > 0;
    };
    [...(tabs?.querySelectorAll('[role="tab"]') || [])].forEach((t, i) => t.addEventListener('click', () => { cat = cats[i]; selectTab(tabs, i); show(); }));
    input?.addEventListener('input', show);
    show();
  }

  // ---- a subject's space ----
  function note(m, q) {
    const g = gradeNow();
    const kind = q.get('kind');
    const id = q.get('id');
    const book = kind === 'book' ? Library.book(id) : kind === 'subject' ? Library.booksOf(id).find((b) => Library.ready(b)) : null;
    const subject = book ? Library.subject(book.subject) : null;
    const layout = $(m, '.n-detail-layout');
    if (!book || !subject || !g) {
      layout.replaceChildren(Object.assign(document.createElement('p'), { className: 'n-empty', textContent: 'لا يوجد شي هنا بعد، يُضاف قريبًا.' }));
      return;
    }
    const cover = $(m, '.n-cover');
    tone(cover, subject.id);
    setIcon($(cover, '.n-cover-emblem'), subject.icon);
    $(cover, '.n-cover-title').textContent = subject.name;
    $(cover, '.n-cover-grade').textContent = g.name;
    $(m, '.n-detail-hero h1').textContent = 'نكتشف ' + subject.name + ' سوا';
    for (const el of m.querySelectorAll('.n-detail-hero [data-act]')) el.dataset.book = book.id;
    // The share read and the lessons done come from the progress record.
    slot(m, 'progress').remove();
    $(m, '.nz-links')?.replaceChildren();
    const chModel = slot(m, 'chapter');
    chModel.replaceWith(...(book.chapters || []).map((c, i) => {
      const r = chModel.cloneNode(true);
      r.removeAttribute('data-slot');
      // A chapter opens the book at its first page once the reader is built; until then it is a line.
      if (built('UI2R')) { r.dataset.book = book.id; r.dataset.page = String(c.from); } else r.removeAttribute('data-act');
      $(r, '.n-chapter-num').textContent = AR(i + 1);
      $(r, 'strong').textContent = chapterLabel(c);
      $(r, '.n-share').remove();
      return r;
    }));
    const bModel = slot(m, 'book');
    const others = Library.booksOf(subject.id).filter((b) => Library.ready(b));
    bModel.replaceWith(...others.map((b, i) => {
      const r = bModel.cloneNode(true);
      r.removeAttribute('data-slot');
      r.setAttribute('href', '/study/note?kind=book&id=' + encodeURIComponent(b.id));
      $(r, '.n-tile').textContent = AR(i + 1);
      $(r, 'strong').textContent = b.label || 'كتاب ' + subject.name;
      $(r, '.n-sub').textContent = chaptersN(b);
      return r;
    }));
  }

  // ---- the grade picker (on the sign-in page's frame) ----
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
    $(form, '.n-soft-callout p').textContent = 'تقدر تغيّر صفّك متى ما تريد من الإعدادات، وتقدّمك بكل كتاب يبقى محفوظ.';
  }

  // The sign-in and sign-up pages without the account module: only the way in as a guest.
  function guestOnly(m) {
    for (const el of m.querySelectorAll('[data-slot="account"], .n-auth-form > h1 + p')) el.remove();
  }

  // ---- the profile ----
  async function profile(m) {
    const rec = (await KV.get(KEYS.profile).catch(() => null)) || {};
    const g = gradeNow();
    const name = $(m, '#pfName');
    const goal = $(m, '#pfGoal');
    const sel = $(m, '#pfGrade');
    name.value = typeof rec.name === 'string' ? rec.name : '';
    goal.value = typeof rec.goal === 'string' ? rec.goal : '';
    for (const x of Library.grades()) {
      const o = document.createElement('option');
      o.value = x.id;
      o.textContent = x.full + (x.soon ? ' (قريبًا)' : '');
      o.disabled = x.soon;
      o.selected = x.id === Library.grade;
      sel.appendChild(o);
    }
    slot(m, 'profile-form').addEventListener('submit', async (e) => {
      e.preventDefault();
      const next = { ...rec, name: name.value.trim().slice(0, 40), goal: goal.value.trim().slice(0, 120) };
      await KV.set(KEYS.profile, next);
      const want = sel.value;
      if (want && want !== Library.grade && await Library.setGrade(want)) toast('صار صفّك ' + Library.gradeOf(want).name);
      else toast('حُفظت معلوماتك');
      nav.refresh();
    });
    slot(m, 'name').textContent = (rec.name || '').trim() || 'طالب عنده حلم';
    // The points and pages read belong to the progress record; without it, the grade alone.
    const parts = [g?.full].filter(Boolean);
    if (built('Progress')) {
      const st = await maybe('Progress', 'stats', Library.readyBooks());
      if (st) parts.push(AR(st.points || 0) + ' نقطة تشجيعية', AR(st.pages || 0) + ' صفحة مقروءة');
    }
    const facts = slot(m, 'facts');
    if (parts.length) facts.textContent = parts.join(FIGURE_SEP); else facts.remove();
    slot(m, 'signout')?.addEventListener('click', () => {
      layer.confirmDialog('تسجيل الخروج', 'تبقى بياناتك على هذا الجهاز، وتقدر ترجع لها متى ما دخلت كزائر مرة ثانية.', 'تسجيل الخروج', async () => {
        await KV.set(KEYS.session, null);
        nav.signOut();
        nav.go('login');
      }, false);
    });
  }

  // ---- settings: the look's rows, the grade, the language, erasing, the policy links ----
  let lookRowsHost = null;
  const LOOK_ROWS = [['أصوات الأزرار', 'sound'], ['حركة الواجهة', 'motion'], ['المظهر الداكن', 'dark']];
  // The three switches carry `data-look`; one that only says it in its label is found by that.
  const lookSwitches = (m, label, key) => new Set([...m.querySelectorAll(`[role="switch"][data-look="${key}"]`), ...I18N.byLabel(m, label, '[role="switch"]')]);

  function syncLookRows() {
    const m = lookRowsHost;
    if (!m || !m.isConnected) return;
    for (const [label, key] of LOOK_ROWS) for (const sw of lookSwitches(m, label, key)) setSwitch(sw, !!exp[key]);
    for (const b of m.querySelectorAll('.n-swatch[data-accent]')) {
      const k = b.dataset.accent;
      b.setAttribute('aria-checked', String(k === (exp.accent in ACCENTS ? exp.accent : 'violet')));
      b.tabIndex = b.getAttribute('aria-checked') === 'true' ? 0 : -1;
      b.style.setProperty('--sw', ACCENTS[k][exp.dark ? 'dark' : 'light'][0]);
    }
  }

  /** Binds the settings page's look rows (switches and colours) and the language row. */
  function lookRows(m) {
    lookRowsHost = m;
    for (const [label, key] of LOOK_ROWS) {
      for (const sw of lookSwitches(m, label, key)) sw.addEventListener('click', () => setExp(key, !exp[key], true));
    }
    for (const b of m.querySelectorAll('.n-swatch[data-accent]')) {
      b.addEventListener('click', () => {
        const k = b.dataset.accent;
        if (!(k in ACCENTS) || k === exp.accent) return;
        setExp('accent', k, true);
        toast('صار لون التطبيق ' + ACCENTS[k].name);
      });
    }
    const lang = m.querySelector('#langRow');
    if (lang) {
      const v = lang.querySelector('.n-value');
      if (v) { v.textContent = LANG === 'en' ? 'English' : 'العربية'; v.setAttribute('translate', 'no'); }
      const p = lang.querySelector('p');
      if (p) p.textContent = LANG === 'en' ? 'واجهة إنكليزية، من اليسار لليمين' : 'واجهة عربية، مصممة من اليمين لليسار';
      lang.addEventListener('click', () => I18N.dialog());
      lang.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); I18N.dialog(); } });
    }
    syncLookRows();
  }

  function settings(m) {
    lookRows(m);
    const g = gradeNow();
    const gradeValue = $(m, '#gradeRow .n-value');
    if (gradeValue) { if (g) gradeValue.textContent = g.name; else gradeValue.remove(); }
    for (const a of m.querySelectorAll('a[href^="/study/policy#"]')) a.setAttribute('href', '/study/policy?at=' + a.getAttribute('href').split('#')[1]);
    const erase = slot(m, 'erase');
    if (erase) setText(erase.closest('.n-settings-row').querySelector('p'), 'امسح تقدّمك وتفضيلاتك من هذا الجهاز');
    erase?.addEventListener('click', () => {
      const body = document.createElement('p');
      body.textContent = 'كل بياناتك (تقدّمك، ملاحظاتك ورسوماتك على الصفحات، نتائج اختباراتك، تفضيلاتك، والكتب اللي نزّلتها) محفوظة على هذا الجهاز فقط. مسحها نهائي ولا يمكن التراجع عنه.';
      body.style.cssText = 'margin:0;font-size:13px;line-height:1.9';
      layer.dialog({
        title: 'حذف البيانات', body,
        actions: [
          { label: 'امسح بياناتي', variant: 'destructive', onClick: async () => { await KV.clear(); toast('مُسحت بياناتك من هذا الجهاز'); setTimeout(() => location.reload(), 900); } },
          { label: 'إلغاء', variant: 'outline' },
        ],
      });
    });
  }

  // The landing page's language switch and narrow-screen menu.
  function landing(m) {
    const header = m.querySelector('.n-landing-header');
    if (header && !m.querySelector('#langToggle')) {
      const b = K.kit('btn-ghost-sm');
      b.id = 'langToggle';
      b.setAttribute('translate', 'no');
      const other = LANG === 'en' ? 'ar' : 'en';
      b.textContent = other === 'en' ? 'English' : 'العربية';
      b.lang = other;
      b.addEventListener('click', () => I18N.set(other));
      header.querySelector('.n-brand')?.after(b);
    }
    const navEl = m.querySelector('.n-landing-nav');
    m.querySelector('.n-landing-header .n-mobile-menu')?.addEventListener('click', (e) => {
      const open = navEl?.classList.toggle('n-is-open');
      e.currentTarget.setAttribute('aria-expanded', String(!!open));
    });
  }

  /** Gives the shell's own fillings to the pages whose owners have not given theirs. */
  function register() {
    nav.ownFill('focus', (m) => timer.wire(m));
    nav.ownFill('settings', settings);
    nav.ownFill('landing', landing);
    nav.ownFill('dashboard', home);
    nav.ownFill('books', books);
    nav.ownFill('note', note);
    nav.ownFill('grade', grade);
    nav.ownFill('profile', profile);
    if (!built('UI2A')) { nav.ownFill('login', guestOnly); nav.ownFill('signup', guestOnly); }
  }

  return { register, prune, lookRows, syncLookRows };
}
