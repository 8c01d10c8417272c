// UI2X: the exam engine on screen. Three screens on the templates `quizzes` (the setup), `quiz`
// (one question) and `result`, shown as pages of the shell, or, while a book is open, in a window
// of their own over the reader so that the reader is never left. It also offers the ways in that
// other features use: the setup, the open exam, a lesson's questions, reviews and games.
// Everything is decided by `Exam`; this module draws it and passes the student's clicks on.
import { built, call, define, maybe } from '../core/registry.js';
import { diag } from '../core/core.js';
import { LANG } from '../core/ui2-en.js';
import { Library } from '../content/library.js';
import { UI2 } from '../shell/ui2.js';
import { AR, ascii, iso } from '../shell/text.js';
import { Bank } from './bank.js';
import { Exam, isBlank } from './exam.js';
import { UI2T } from './ui2-tools.js';
import { qn as qnWords, times as timesWords, ago } from './words.js';

const KIND_LABEL = Object.freeze({
  choice: 'اختيار من متعدد', multi: 'اختر كل الإجابات الصحيحة', bool: 'صح أو خطأ',
  numeric: 'مسألة حسابية', exact: 'أكمل', essay: 'سؤال مقالي',
});
// The setup's question sources; the first is named the way our model papers are described.
const SOURCES = Object.freeze([['ministry', 'بنمط الوزاري'], ['monthly', 'شهري'], ['practice', 'تدريبي'], ['mixed', 'مختلط']]);
const COUNTS = Object.freeze([10, 20, 30, 50, 100]);
const CHAPTER_MAX = 50;
const NEXT_AFTER_RIGHT_MS = 900;
const TYPING_SAVE_MS = 500;
const KEY_LETTERS = Object.freeze(['أ', 'ب', 'ج', 'د', 'هـ', 'و', 'ز', 'ح']);
// Parts of a line are joined with the Arabic comma: beside Arabic-Indic digits " · " reads as a zero.
const SEP = LANG === 'en' ? ', ' : '، ';

const STYLE = `
.nz-exam { position: fixed; inset: 0; z-index: 60; overflow-y: auto; background: var(--background); }
.nz-exam .nzx-bar { position: sticky; top: 0; z-index: 2; display: flex; align-items: center; gap: 10px; padding: 10px 20px; background: var(--card); border-bottom: 1px solid var(--border); }
.nz-exam .nzx-main { max-inline-size: 1080px; margin-inline: auto; padding: 22px 24px 64px; display: flex; flex-direction: column; gap: 22px; }
.nz .n-question { color: var(--foreground); }
.nzx-field { display: flex; flex-direction: column; gap: 8px; }
.nzx-field label { font-weight: 700; font-size: 14px; }
.nzx-stem { display: flex; flex-direction: column; gap: 6px; font-size: 15px; color: var(--muted-foreground); }
.nzx-verdict { flex-direction: column; gap: 8px; font-weight: 500; color: var(--foreground); }
.nzx-verdict > strong { color: var(--success); font-weight: 800; }
.nzx-verdict[data-state="wrong"] { background: var(--peach-soft); }
.nzx-verdict[data-state="wrong"] > strong { color: #c2612f; }
.nzx-verdict[data-state="essay"] { background: var(--secondary); }
.nzx-verdict[data-state="essay"] > strong { color: var(--primary); }
html.n-dark .nzx-verdict[data-state="essay"] > strong, html.n-dark .nzx-verdict[data-state="wrong"] > strong { color: var(--foreground); }
.nzx-verdict p { color: inherit; white-space: pre-wrap; }
.nzx-verdict .n-buttons, .nzx-actions { display: flex; flex-wrap: wrap; gap: 10px; }
.n-option[data-locked] { cursor: default; }
.n-option input:disabled + .n-option-key { opacity: .8; }
.nzx-rep { display: inline-flex; align-items: center; gap: 6px; cursor: pointer; font: inherit; }
.nzx-rep[data-many] { background: var(--gold-soft); color: var(--gold-deep); border-color: transparent; }
html.n-dark .nzx-rep[data-many] { color: var(--gold); }
.nzx-chapters { display: flex; flex-wrap: wrap; gap: 8px; }
.nzx-chapters label { display: inline-flex; gap: 6px; align-items: center; padding: 6px 12px; border: 1px solid var(--border); border-radius: 10px; font-size: 14px; }
.n-mistake .nzx-sol { color: var(--muted-foreground); font-size: 13.5px; white-space: pre-wrap; }
.n-medal[data-tone="purple"] { background: radial-gradient(circle at 35% 30%, #efe6ff, var(--primary) 70%); color: #fff; box-shadow: 0 16px 36px -16px var(--primary); }
.n-medal[data-tone="peach"] { background: radial-gradient(circle at 35% 30%, #fff0e6, var(--peach) 70%); color: #6b2e0d; box-shadow: 0 16px 36px -16px var(--peach); }
.nzx-papers { display: flex; flex-direction: column; gap: 8px; margin: 0; padding: 0; list-style: none; font-size: 14px; }
.nzx-papers li { padding: 8px 12px; border-radius: 10px; background: var(--muted); }
.nzx-papers small { display: block; color: var(--muted-foreground); }
@media (max-width: 600px) { .nz-exam .nzx-main { padding: 16px 14px 56px; } .n-quiz-foot .n-btn { flex: 1; } }
`;

export const UI2X = define('UI2X', () => {
  const setup = { book: null, count: 10, source: 'mixed', scope: 'book', chapter: null, chapters: [] };
  let mode = 'instant';
  let last = null;
  let win = null;         // the window over the reader: { root, host }
  let pendingFill = null; // a fill waiting for its page: { page }
  let typing = 0;
  let advance = 0;
  let seq = 0;

  const toast = (t) => UI2.toast(t);
  const el = (tag, cls, text) => UI2T.parts.el(tag, cls, text);
  const qn = (n) => qnWords(n, AR);
  const times = (n) => timesWords(n, AR);
  const fail = (e) => { toast(e?.message || String(e)); };
  // Parts of a line, each its own text so that each is put into English on its own.
  const joined = (parts) => parts.filter(Boolean).flatMap((t, i) => (i ? [document.createTextNode(SEP), el('span', null, t)] : [el('span', null, t)]));

  function addStyle() {
    if (document.getElementById('nzx-style')) return;
    const s = document.createElement('style');
    s.id = 'nzx-style';
    s.textContent = STYLE;
    document.head.appendChild(s);
  }

  // ---------------------------------------------------------------------------------------------
  // Where a screen goes

  const reading = () => document.body.classList.contains('reading');
  const isOpen = () => !!win;

  function openWindow() {
    if (win) return win;
    addStyle();
    const root = el('div', 'nz nz-exam');
    root.id = 'xView';
    root.dir = LANG === 'en' ? 'ltr' : 'rtl';
    root.lang = LANG === 'en' ? 'en' : 'ar';
    const bar = el('div', 'nzx-bar');
    const back = el('a', 'n-btn');
    back.id = 'xClose';
    back.href = '#';
    back.dataset.variant = 'ghost';
    back.append(UI2.icon(LANG === 'en' ? 'ArrowLeft' : 'ArrowRight', 16), document.createTextNode('رجوع للقراءة'));
    back.addEventListener('click', (e) => { e.preventDefault(); close(); });
    bar.append(back);
    const host = el('div', 'nzx-main');
    root.append(bar, host);
    // The shell's named actions work in the window too.
    root.addEventListener('click', (e) => {
      const a = e.target instanceof Element ? e.target.closest('[data-act]') : null;
      if (a && root.contains(a) && Object.hasOwn(UI2.ACTS, a.dataset.act)) { e.preventDefault(); UI2.ACTS[a.dataset.act](a, e); }
    });
    document.body.append(root);
    try { history.pushState({ ...(history.state || {}), xView: true }, ''); } catch (e) { diag('UI2X: history: ' + e.message); }
    if (!UI2.motion.still() && root.animate) root.animate([{ transform: 'translateY(40px)', opacity: 0 }, { transform: 'none', opacity: 1 }], { duration: 420, easing: 'cubic-bezier(.2,.8,.2,1)' });
    win = { root, host };
    return win;
  }

  /** Closes the window over the reader; the open exam stays for later. */
  function close() {
    if (!win) return;
    const { root } = win;
    win = null;
    clearTimeout(advance);
    flushTyping();
    // Still on our own history entry: the close came from a button, not from the back key.
    if (history.state?.xView) { UI2.expectPop(); history.back(); }
    const still = UI2.motion.still() || !root.animate;
    if (still) root.remove();
    else root.animate([{ transform: 'none', opacity: 1 }, { transform: 'translateY(36px)', opacity: 0 }], { duration: 220, easing: 'ease-in' }).finished.then(() => root.remove(), () => root.remove());
    if (Exam.get()) toast('الاختبار محفوظ، تقدر تكمله من «اختبر نفسك»');
  }

  const FILL = { quizzes: (m) => setupInto(m), quiz: (m) => questionInto(m), result: (m) => resultInto(m) };

  /** Shows one of the three screens where it belongs (see the header). */
  function show(page, query = '', o = {}) {
    if (reading() || win) {
      const w = openWindow();
      FILL[page](w.host);
      w.root.scrollTop = 0;
      UI2T.parts.arrive(w.host, 'fade');
      return;
    }
    if (UI2.current === page && !query) {
      const m = document.querySelector('.nz-app .nz-page[data-page="' + page + '"]');
      if (m) { FILL[page](m); UI2T.parts.arrive(m, 'fade'); return; }
    }
    pendingFill = { page };
    // The result takes the place of the finished exam's page: back leads to where the exam began.
    UI2.go(page, query, { replace: page === 'result' && UI2.current === 'quiz', ...o });
  }

  /** The shell's hand-off: the fill waiting for a page, taken once. */
  function takePending() { const p = pendingFill; pendingFill = null; return p; }

  // ---------------------------------------------------------------------------------------------
  // The setup screen

  const grade = () => Library.grade;
  function bankBookFor(want) { try { return Library.bankBook(want, grade()); } catch (e) { diag('UI2X: ' + e.message); return null; } }
  const chaptersOf = (book) => (Array.isArray(book?.chapters) ? book.chapters.filter((c) => c?.id) : []);
  const removedChapter = (book, c) => { try { return !!maybe('Removed', 'chapter', book.id, c.id); } catch { return false; } };

  /** The items the setup's choices match: the book's visible items in its chapters and source. */
  function matching(s = setup) {
    if (!s.book) return [];
    let list = Bank.list({ visible: true, book: s.book });
    const ch = s.scope === 'chapter' && s.chapter ? [s.chapter] : s.scope === 'custom' ? s.chapters : null;
    if (ch) { const set = new Set(ch); list = list.filter((it) => set.has(it.chapter)); }
    if (s.source && s.source !== 'mixed') list = list.filter((it) => (it.src_kind ?? 'ministry') === s.source);
    return list;
  }
  /** How many questions these choices offer. */
  const availableFor = (s) => matching({ ...setup, ...(s || {}) }).length;

  const countsFor = (s) => (s.scope === 'chapter' ? COUNTS.filter((n) => n <= CHAPTER_MAX) : COUNTS);
  function nearestCount(n, offered) {
    let best = offered[0];
    for (const c of offered) if (Math.abs(c - n) < Math.abs(best - n)) best = c;
    return best;
  }

  function normaliseSetup() {
    const b = bankBookFor(setup.book);
    setup.book = b?.id ?? null;
    const chapters = chaptersOf(b);
    if (setup.scope === 'chapter' && !chapters.some((c) => c.id === setup.chapter)) setup.scope = 'book';
    if (setup.scope !== 'chapter') setup.chapter = null;
    setup.chapters = (setup.chapters || []).filter((id) => chapters.some((c) => c.id === id));
    if (!SOURCES.some(([v]) => v === setup.source)) setup.source = 'mixed';
    setup.count = nearestCount(Number(setup.count) || 10, countsFor(setup));
    return b;
  }

  /** Opens the setup with `book`, `scope` ("book", "chapter", "custom"), `chapter`, `source`. */
  function openSetup(options = {}) {
    applySetup(options);
    show('quizzes');
  }
  function applySetup(o) {
    if (o.book) setup.book = o.book;
    if (o.scope) setup.scope = o.scope;
    if (o.chapter !== undefined) setup.chapter = o.chapter;
    if (Array.isArray(o.chapters)) setup.chapters = o.chapters.slice();
    if (o.source) setup.source = o.source;
    if (o.count) setup.count = Number(o.count);
  }

  const slot = (m, name) => m.querySelector(`[data-slot="${name}"]`);

  function setupInto(m, params) {
    addStyle();
    if (params && (params.get('scope') || params.get('book'))) {
      applySetup({ book: params.get('book') || undefined, scope: params.get('scope') || undefined, chapter: params.get('chapter') || undefined, source: params.get('source') || undefined });
    }
    m.replaceChildren(UI2.tpl('quizzes'));
    m.querySelector('.n-eyebrow').lastChild.nodeValue = 'أسئلة بنمط الوزاري وشهرية';
    const book = normaliseSetup();
    const g = Library.gradeOf(grade());
    const form = slot(m, 'setup');
    const steps = [...form.querySelectorAll('.n-step')];
    const redraw = () => setupInto(m);
    const radios = (step, name, items, current, pick) => {
      const group = step.querySelector('.n-choices');
      const model = group.querySelector('.n-choice');
      group.replaceChildren(...items.map((it) => {
        const c = model.cloneNode(true);
        c.replaceChildren();
        const input = document.createElement('input');
        input.type = 'radio';
        input.name = name;
        input.value = String(it.value);
        input.checked = it.value === current;
        input.disabled = !!it.disabled;
        input.addEventListener('change', () => { if (input.checked) pick(it.value); });
        c.append(input, document.createTextNode(it.text));
        return c;
      }));
    };

    // 1. The subject: its bank book, or "soon".
    const subjects = g ? g.subjects.map((id) => Library.subject(id)).filter(Boolean) : [];
    const bankOf = (sid) => Library.booksOf(sid, grade()).find((b) => b.bank) || null;
    radios(steps[0], 'qSubject', subjects.map((s) => {
      const b = bankOf(s.id);
      return { value: s.id, text: b ? s.name : s.name + ' · قريبًا', disabled: !b };
    }), book?.subject ?? null, (sid) => {
      setup.book = bankOf(sid)?.id ?? null;
      setup.scope = 'book';
      redraw();
    });

    const start = form.querySelector('button[type="submit"]');
    const callout = slot(m, 'available');
    if (!book) {
      for (const s of steps.slice(1, 5)) s.remove();
      callout.textContent = 'أسئلة ' + (g?.name ?? '') + ' تنضاف قريبًا: أسئلة بنمط الوزاري وشهرية وتدريبية لكل مادة.';
      start.disabled = true;
      UI2.setText(start, 'أسئلة صفّك تنضاف قريبًا');
    } else {
      // 2. The scope.
      const chapters = chaptersOf(book);
      const scopes = [{ value: 'book', text: 'الكتاب كله' }];
      for (const c of chapters) {
        const gone = removedChapter(book, c);
        scopes.push({ value: 'ch:' + c.id, text: Library.chapterName(c) + (c.title ? ' · ' + c.title : '') + (gone ? ' · محذوف' : ''), disabled: gone });
      }
      scopes.push({ value: 'custom', text: 'فصول أختارها' });
      const scopeNow = setup.scope === 'chapter' ? 'ch:' + setup.chapter : setup.scope;
      radios(steps[1], 'qScope', scopes, scopeNow, (v) => {
        if (v.startsWith('ch:')) { setup.scope = 'chapter'; setup.chapter = v.slice(3); } else { setup.scope = v; setup.chapter = null; }
        redraw();
      });
      if (setup.scope === 'custom') {
        const box = el('div', 'nzx-field');
        box.append(el('label', null, 'الفصول'));
        const list = el('div', 'nzx-chapters');
        for (const c of chapters) {
          if (removedChapter(book, c)) continue;
          const l = document.createElement('label');
          const cb = document.createElement('input');
          cb.type = 'checkbox';
          cb.value = c.id;
          cb.checked = setup.chapters.includes(c.id);
          cb.addEventListener('change', () => {
            setup.chapters = cb.checked ? [...setup.chapters, c.id] : setup.chapters.filter((x) => x !== c.id);
            redraw();
          });
          l.append(cb, document.createTextNode(Library.chapterName(c)));
          list.append(l);
        }
        box.append(list);
        steps[1].append(box);
      }
      // 3. The source; 4. the count; 5. the mode.
      radios(steps[2], 'qSource', SOURCES.map(([value, text]) => ({ value, text })), setup.source, (v) => { setup.source = v; redraw(); });
      radios(steps[3], 'qCount', countsFor(setup).map((n) => ({ value: n, text: AR(n) })), setup.count, (v) => { setup.count = v; redraw(); });
      radios(steps[4], 'qMode', [{ value: 'instant', text: 'تدريب على راحتك' }, { value: 'review', text: 'مراجعة ذاتية' }], mode, (v) => { mode = v; redraw(); });

      const n = matching().length;
      if (!n) {
        callout.textContent = 'لا توجد أسئلة بهذه الاختيارات بعد.';
        start.disabled = true;
      } else {
        callout.textContent = n < setup.count
          ? 'المتاح بهذه الاختيارات: ' + AR(n) + ' سؤالًا، فيتكوّن الاختبار من ' + AR(n) + ' فقط.'
          : 'المتاح بهذه الاختيارات: ' + AR(n) + ' سؤالًا.';
      }
      if (setup.scope === 'custom' && !setup.chapters.length) start.disabled = true;
    }
    form.addEventListener('submit', (e) => { e.preventDefault(); if (!start.disabled) startFromSetup(book); });
    sideInto(m, book);
    return m;
  }

  function examTitle(book) {
    if (setup.scope === 'chapter') {
      const c = chaptersOf(book).find((x) => x.id === setup.chapter);
      return 'اختبار ' + (c?.title || Library.chapterName(c));
    }
    return setup.scope === 'custom' ? 'اختبار مخصص' : 'اختبار شامل';
  }

  /** Asks before an answered open exam is replaced; `go` runs when there is nothing to lose. */
  function guardOpen(go, what = 'إذا بديت اختبار جديد، يروح هذا الاختبار.', yes = 'ابدأ الاختبار') {
    const e = Exam.get();
    if (!e || !Object.keys(e.answers || {}).length) { go(); return; }
    UI2.dialog({
      title: 'عندك اختبار ما كملته',
      desc: iso(e.title) + SEP + 'السؤال ' + AR(e.pos + 1) + ' من ' + AR(e.items.length) + '. ' + what,
      actions: [{ label: yes, variant: 'default', onClick: () => { go(); } }, { label: 'إلغاء', variant: 'outline' }],
    });
  }

  function startFromSetup(book) {
    guardOpen(async () => {
      try {
        await Exam.build({
          book: book.id, count: setup.count, sources: [setup.source], scope: setup.scope, title: examTitle(book),
          ...(setup.scope === 'chapter' ? { chapter: setup.chapter } : {}),
          ...(setup.scope === 'custom' ? { chapters: setup.chapters } : {}),
        });
        openExam();
      } catch (e) { fail(e); }
    });
  }

  async function sideInto(m, book) {
    const my = ++seq;
    const list = m.querySelector('aside .n-study-list');
    if (!list) return;
    const [resumeRow, reviewRow, weakRow] = list.querySelectorAll('.n-study-row');
    const e = Exam.get();
    if (e) {
      resumeRow.querySelector('.n-sub').replaceChildren(...joined([e.title, AR(e.pos + 1) + ' من ' + AR(e.items.length)]));
    } else resumeRow.remove();
    const due = built('Review', 'dueNow') ? (maybe('Review', 'dueNow') || []).length : 0;
    if (due) reviewRow.querySelector('.n-sub').textContent = qn(due) + ' حان وقت مراجعتها';
    else reviewRow.remove();
    // Ready-made exams of the book (of the chapter, for a chapter scope).
    if (book) {
      const sets = Bank.sets({ published: true, book: book.id, ...(setup.scope === 'chapter' ? { chapter: setup.chapter } : {}) }).slice(0, 6);
      for (const s of sets) {
        const r = UI2T.parts.row('FileText', 'success', s.title, AR((s.items || []).length) + ' سؤالًا · من إعداد فلمورا', () => guardOpen(() => startSet(s.id)));
        weakRow.before(r);
      }
      weakRow.removeAttribute('href');
      weakRow.setAttribute('href', '#');
      weakRow.addEventListener('click', (ev) => { ev.preventDefault(); weakness(book.id); });
    } else weakRow.remove();
    if (e) {
      const b = UI2T.parts.button('outline', 'إلغاء الاختبار غير المكتمل', async () => {
        await Exam.abandon();
        toast('أُلغي الاختبار');
        show('quizzes');
      });
      b.dataset.size = 'sm';
      b.dataset.x = 'abandon';
      list.after(b);
    }
    // The latest attempts.
    const tries = await Exam.attempts(5).catch(() => []);
    if (my !== seq || !m.isConnected || !tries.length) return;
    const card = UI2T.parts.surface('محاولاتك', { icon: 'Clock' });
    card.dataset.x = 'attempts';
    const rows = el('div', 'n-study-list');
    for (const a of tries) {
      const r = UI2T.parts.row(a.percent >= 60 ? 'Award' : 'Target', a.percent >= 85 ? 'gold' : a.percent >= 60 ? 'purple' : 'peach',
        a.title || 'اختبار', ' ', () => { last = a; show('result'); });
      r.dataset.attempt = a.id;
      r.querySelector('.n-sub').replaceChildren(...joined([AR(a.percent) + (LANG === 'en' ? '%' : '٪'), ago(a.finished, Date.now(), AR)]));
      rows.append(r);
    }
    card.append(rows);
    m.querySelector('aside').append(card);
  }

  async function startSet(id) {
    try { await Exam.build({ set: id }); openExam(); } catch (e) { fail(e); }
  }

  // ---------------------------------------------------------------------------------------------
  // The question screen

  /** The question screen of the open exam. */
  function openExam() { show('quiz'); }

  function flushTyping() {
    if (!typing) return;
    clearTimeout(typing.t);
    const { id, read } = typing;
    typing = 0;
    const e = Exam.get();
    if (!e || e.graded[id] && mode === 'instant') return;
    Promise.resolve(Exam.answer(id, read())).catch((x) => diag('UI2X: answer: ' + (x?.message || x)));
  }

  function responseText(view, given) {
    if (given === null || given === undefined || given === '') return '—';
    if (view.kind === 'choice') return view.options?.[Number(given)] ?? String(given);
    if (view.kind === 'multi') return (Array.isArray(given) ? given : []).map((i) => view.options?.[i] ?? i).join(' ، ') || '—';
    if (view.kind === 'bool') return given === true || given === 'true' ? 'صح' : given === false || given === 'false' ? 'خطأ' : String(given);
    return String(given);
  }

  /** The words of the repeat badge, in our words for our model papers. */
  function repText(r, item) {
    if (!r || !(r.count >= 1)) return '';
    if (r.ours) return r.count === 1 ? 'ورد بنماذج فلمورا مرة وحدة' : 'تكرر بنماذج فلمورا ' + times(r.count);
    if ((item?.src_kind ?? 'ministry') === 'ministry') return r.count === 1 ? 'ورد وزاريًا مرة وحدة' : 'تكرر وزاريًا ' + times(r.count);
    return 'جاء وزاريًا ' + times(r.count);
  }

  function paperLine(p, ours) {
    if (ours) {
      const n = /\d+/.exec(ascii(p.session));
      return 'نموذج فلمورا ' + AR(n ? n[0] : '');
    }
    return 'وزاري ' + AR(p.year) + ' — ' + (p.session ?? '');
  }

  /** The repeat badge of an item, a button opening the papers it came in; null without a repeat. */
  function repBadge(id) {
    let r;
    try { r = Bank.repeats(id); } catch { return null; }
    const item = Bank.item(id);
    const text = repText(r, item);
    if (!text) return null;
    const b = el('button', 'n-badge nzx-rep');
    b.type = 'button';
    b.dataset.variant = 'outline';
    if (r.count > 1) { b.dataset.many = ''; b.append(UI2.icon('Flame', 14)); }
    b.append(document.createTextNode(text));
    b.addEventListener('click', () => {
      const list = el('ul', 'nzx-papers');
      for (const p of r.papers) {
        const li = el('li', null, paperLine(p, r.ours));
        if (p.track) li.append(el('small', null, p.track));
        list.append(li);
      }
      const span = r.years && r.years[0] !== r.years[1] ? ' (' + AR(r.years[0]) + '–' + AR(r.years[1]) + ')' : r.years ? ' (' + AR(r.years[0]) + ')' : '';
      const desc = r.ours
        ? 'حسب نماذج فلمورا: ' + AR(r.of) + ' نماذج' + span + '. كل ما تنضاف نماذج أكثر، يصير العدد أدق.'
        : 'حسب الامتحانات الوزارية الموجودة في فلمورا: ' + AR(r.of) + ' امتحانات' + span + '. كل ما تنضاف امتحانات أكثر، يصير العدد أدق.';
      UI2.dialog({ title: text, desc, body: list, actions: [{ label: 'تم', variant: 'default' }] });
    });
    return b;
  }

  function questionInto(m) {
    addStyle();
    clearTimeout(advance);
    flushTyping();
    const e = Exam.get();
    m.replaceChildren(UI2.tpl('quiz'));
    const [head, body] = m.querySelectorAll(':scope > section');
    if (!e) {
      head.remove();
      body.replaceChildren(el('p', 'n-question', 'ما عندك اختبار مفتوح. ابدأ واحد من «اختبر نفسك».'));
      const go = UI2T.parts.button('default', 'اختبر نفسك', () => show('quizzes'));
      body.append(go);
      return m;
    }
    const pos = e.pos;
    const id = e.items[pos];
    let view;
    try { view = Bank.present(id); } catch (x) { fail(x); return m; }
    const verdict = e.graded[id] || null;
    const locked = mode === 'instant' && !!verdict && view.kind !== 'essay';
    const total = e.items.length;
    m.dataset.item = id;

    // Heading.
    head.querySelector('h1').textContent = e.title;
    const src = slot(head, 'source');
    src.replaceChildren(...joined([view.sourceLabel || KIND_LABEL[view.kind] || '', view.marks ? AR(view.marks) + ' درجات' : '']));
    slot(head, 'count').textContent = 'السؤال ' + AR(pos + 1) + ' من ' + AR(total);
    const rep = repBadge(id);
    if (rep) slot(head, 'count').after(rep);
    const pct = Math.round((100 * (pos + (verdict ? 1 : 0))) / total);
    const bar = head.querySelector('.n-progress');
    bar.setAttribute('aria-valuenow', String(pct));
    slot(bar, 'progress-indicator').style.width = pct + '%';

    // The question.
    const q = body.querySelector('.n-question');
    // The book's own words keep their direction in the English interface too.
    q.dir = view.dir || 'auto';
    if (view.lang) q.lang = view.lang;
    const above = el('div', 'nzx-stem');
    if (view.dir) above.dir = view.dir;
    if (view.instr) above.append(el('p', null, view.instr));
    for (const s of view.stem || []) above.append(el('p', null, s.label + ' - ' + s.text));
    if (view.kind === 'multi') above.append(el('p', null, 'اختر كل الإجابات الصحيحة'));
    if (above.childNodes.length) q.before(above);
    q.textContent = !view.verbatim && view.stem?.length ? 'المطلوب: ' + view.text : view.text;

    // The answer field.
    const opts = body.querySelector('.n-options');
    const optModel = slot(opts, 'option');
    const verdictBox = body.querySelector('.n-verdict');
    const given = Object.hasOwn(e.answers, id) ? e.answers[id] : null;
    let read = () => null;
    const submitBtn = () => {
      const b = UI2T.parts.button('default', view.kind === 'essay' ? 'أظهر الإجابة النموذجية' : mode === 'instant' ? 'تحقق' : 'احفظ إجابتي', () => submit(false));
      b.dataset.x = 'check';
      return b;
    };
    const option = (text, i, type, checked) => {
      const o = optModel.cloneNode(true);
      o.removeAttribute('data-slot');
      const input = o.querySelector('input');
      input.type = type;
      input.name = 'qAns';
      input.value = String(i);
      input.checked = checked;
      input.disabled = locked;
      o.querySelector('.n-option-key').textContent = LANG === 'en' || view.dir === 'ltr' ? String.fromCharCode(65 + i) : KEY_LETTERS[i] || AR(i + 1);
      const t = el('span', null, text);
      t.dir = view.dir || 'auto';
      o.append(t);
      if (locked) o.dataset.locked = '';
      return o;
    };
    let actions = null;
    if (view.kind === 'choice' || view.kind === 'bool') {
      const items = view.kind === 'bool' ? ['صح', 'خطأ'] : view.options || [];
      const value = (i) => (view.kind === 'bool' ? i === 0 : i);
      const chosen = (i) => given !== null && (view.kind === 'bool' ? (given === true || given === 'true') === (i === 0) : Number(given) === i);
      opts.replaceChildren(...items.map((t, i) => {
        const o = option(t, i, 'radio', chosen(i));
        const input = o.querySelector('input');
        input.addEventListener('change', () => { if (input.checked) { read = () => value(i); submit(true); } });
        if (locked) {
          const want = view.kind === 'bool' ? (verdict.wantText === 'صح') === (i === 0) : verdict.wantText === t;
          if (want) o.dataset.state = 'right'; else if (chosen(i)) o.dataset.state = 'wrong';
        }
        return o;
      }));
      const at = items.findIndex((_, i) => chosen(i));
      read = () => (at >= 0 ? value(at) : null);
    } else if (view.kind === 'multi') {
      const set = new Set(Array.isArray(given) ? given : []);
      opts.setAttribute('role', 'group');
      opts.replaceChildren(...(view.options || []).map((t, i) => {
        const o = option(t, i, 'checkbox', set.has(i));
        if (locked) {
          const right = String(verdict.wantText).split(' ، ').includes(t);
          if (right) o.dataset.state = 'right'; else if (set.has(i)) o.dataset.state = 'wrong';
        }
        return o;
      }));
      read = () => [...opts.querySelectorAll('input:checked')].map((x) => Number(x.value));
      opts.addEventListener('change', () => { if (!locked) typingSoon(id, read); });
      if (!locked) actions = submitBtn();
    } else {
      opts.remove();
      const field = el('div', 'nzx-field');
      const fid = 'xAns';
      const label = el('label', null, view.kind === 'numeric' ? 'اكتب الناتج' : view.kind === 'essay' ? 'اكتب إجابتك، بعدين قارنها بالإجابة النموذجية' : 'اكتب الإجابة');
      label.htmlFor = fid;
      const unit = view.kind === 'numeric' ? Bank.item(id)?.answer?.unit : '';
      if (unit) { const u = el('span', null, '(' + unit + ')'); u.dir = 'ltr'; label.append(' ', u); }
      const input = document.createElement(view.kind === 'essay' ? 'textarea' : 'input');
      input.className = view.kind === 'essay' ? 'n-textarea' : 'n-input';
      input.id = fid;
      input.dataset.x = 'answer';
      input.maxLength = 20000;
      if (view.kind === 'numeric') { input.inputMode = 'decimal'; input.dir = 'auto'; }
      if (view.dir) input.dir = view.dir;
      input.value = typeof given === 'string' ? given : given == null ? '' : String(given);
      input.disabled = locked || (view.kind === 'essay' && !!verdict && mode === 'instant');
      read = () => input.value;
      input.addEventListener('input', () => typingSoon(id, read));
      if (input.tagName === 'INPUT') input.addEventListener('keydown', (ev) => { if (ev.key === 'Enter' && !ev.isComposing) { ev.preventDefault(); submit(false); } });
      field.append(label, input);
      verdictBox.before(field);
      if (!locked && !(view.kind === 'essay' && verdict)) actions = submitBtn();
    }
    if (actions) { const row = el('div', 'nzx-actions'); row.append(actions); verdictBox.before(row); }

    // The verdict.
    const showVerdict = verdict && (mode === 'instant' || view.kind === 'essay');
    if (showVerdict) drawVerdict(verdictBox, verdict, view, pos === total - 1);
    else verdictBox.remove();

    // The footer.
    const [prev, next] = body.querySelectorAll('.n-quiz-foot .n-btn');
    prev.dataset.x = 'prev';
    next.dataset.x = 'next';
    if (pos === 0) prev.style.visibility = 'hidden';
    if (LANG === 'en') { UI2.setIcon(prev, 'ChevronLeft'); UI2.setIcon(next, 'ChevronRight'); }
    if (pos === total - 1) UI2.setText(next, 'شوف النتيجة');
    prev.addEventListener('click', () => leave(pos - 1));
    next.addEventListener('click', () => leave(pos + 1));

    async function submit(byOption) {
      const r = read();
      if (isBlank(r)) { toast('اكتب إجابتك أولًا'); return; }
      clearTimeout(typing?.t);
      typing = 0;
      let v;
      try { v = await Exam.check(id, r); } catch (x) { fail(x); return; }
      if (!stillOn()) return;
      if (mode === 'review' && view.kind !== 'essay') {
        if (!byOption) toast('حُفظت إجابتك');
        return;
      }
      questionInto(m);
      if (v.correct === true && view.kind !== 'essay') {
        advance = setTimeout(() => { if (stillOn()) leave(pos + 1); }, NEXT_AFTER_RIGHT_MS);
      }
    }
    const stillOn = () => m.isConnected && m.dataset.item === id && Exam.get()?.pos === pos;

    async function leave(to) {
      clearTimeout(advance);
      const cur = Exam.get();
      if (!cur) return;
      // In self-review, an answer in hand that was never saved is checked on the way out.
      if (mode === 'review' && view.kind !== 'essay' && !Object.hasOwn(cur.graded, id)) {
        const r = read();
        if (!isBlank(r)) { try { await Exam.check(id, r); } catch (x) { diag('UI2X: check: ' + (x?.message || x)); } }
      }
      flushTyping();
      if (to >= cur.items.length) { finish(); return; }
      await Exam.move(to);
      questionInto(m);
      if (!UI2.motion.still()) {
        const card = m.querySelectorAll(':scope > section')[1];
        const dx = (to > pos ? -30 : 30) * (LANG === 'en' ? -1 : 1);
        card?.animate?.([{ transform: `translateX(${dx}px)`, opacity: 0 }, { transform: 'none', opacity: 1 }], { duration: 380, easing: 'cubic-bezier(.2,.8,.2,1)' });
      }
    }
    return m;
  }

  function typingSoon(id, read) {
    if (typing && typing.id !== id) flushTyping();
    clearTimeout(typing?.t);
    typing = { id, read, t: setTimeout(flushTyping, TYPING_SAVE_MS) };
  }

  function drawVerdict(box, v, view, lastOne) {
    box.hidden = false;
    box.classList.add('nzx-verdict');
    box.replaceChildren();
    box.dataset.x = 'verdict';
    if (view.kind === 'essay') {
      box.dataset.state = 'essay';
      const model = el('p', null, v.wantText || v.solution || '');
      model.dir = 'auto';
      box.append(el('strong', null, 'الإجابة النموذجية'), model);
      if (v.keysMissing?.length) box.append(el('p', null, 'نقاط لم تذكرها: ' + iso(v.keysMissing.join(' ، '))));
      const row = el('div', 'n-buttons');
      const mark = (ok) => async () => {
        try {
          await Exam.selfMark(view.id, ok);
          const e = Exam.get();
          if (!e) return;
          if (lastOne) finish(); else { await Exam.move(e.pos + 1); openExam(); }
        } catch (x) { fail(x); }
      };
      const yes = UI2T.parts.button('default', 'إجابتي صحيحة', mark(true));
      const no = UI2T.parts.button('outline', 'إجابتي ناقصة', mark(false));
      yes.dataset.x = 'self-right';
      no.dataset.x = 'self-wrong';
      row.append(yes, no);
      box.append(row);
    } else if (v.correct) {
      box.dataset.state = 'right';
      box.append(el('strong', null, 'إجابة صحيحة، أحسنت'));
    } else {
      box.dataset.state = 'wrong';
      box.append(el('strong', null, 'إجابة غير صحيحة'));
      box.append(el('p', null, 'الإجابة الصحيحة: ' + iso(v.wantText)));
      if (v.solution && v.solution !== v.wantText) { const sol = el('p', null, v.solution); sol.dir = 'auto'; box.append(sol); }
      if (v.cheer) box.append(el('p', null, v.cheer));
    }
    if ((view.kind === 'essay' || v.correct === false) && built('Reports', 'visible') && maybe('Reports', 'visible')) {
      const a = el('a', 'n-more', 'بلّغ عن خطأ بهذا السؤال');
      a.href = '#';
      a.addEventListener('click', (e) => { e.preventDefault(); reportDialog(view.id); });
      box.append(a);
    }
    if (!UI2.motion.still()) box.animate?.([{ transform: 'translateY(10px)', opacity: 0 }, { transform: 'none', opacity: 1 }], { duration: 360 });
  }

  function reportDialog(itemId) {
    const body = el('div', 'n-choices');
    body.setAttribute('role', 'radiogroup');
    const choices = [['answer', 'الجواب النموذجي غلط'], ['question', 'السؤال ناقص أو مكتوب غلط'], ['place', 'مو من هذا الدرس أو الفصل'], ['other', 'شي ثاني']];
    for (const [value, text] of choices) {
      const l = el('label', 'n-choice');
      const r = document.createElement('input');
      r.type = 'radio';
      r.name = 'xReport';
      r.value = value;
      l.append(r, document.createTextNode(text));
      body.append(l);
    }
    UI2.dialog({
      title: 'بلّغ عن خطأ', desc: 'شنو الغلط بهذا السؤال؟ نراجعه ونصلّحه للكل. ما ينرسل أي شي عنك.', body,
      actions: [
        {
          label: 'أرسل', variant: 'default', onClick: async () => {
            const v = body.querySelector('input:checked')?.value;
            if (!v) { toast('اختار شنو الغلط'); return false; }
            const r = await maybe('Reports', 'send', itemId, v);
            toast(r === 'sent' ? 'وصل بلاغك، شكرًا. نراجعه ونصلّحه.' : r === 'queued' ? 'ينرسل بلاغك أول ما يرجع الإنترنت.' : 'ما قدرنا نرسل البلاغ.');
            return true;
          },
        },
        { label: 'إلغاء', variant: 'outline' },
      ],
    });
  }

  /** Submits the open exam and shows the result. */
  async function finish() {
    flushTyping();
    try {
      last = await Exam.submit();
      show('result');
    } catch (e) { fail(e); }
  }

  // ---------------------------------------------------------------------------------------------
  // The result screen

  function topicName(id) {
    if (!id) return '—';
    try {
      const t = call('Content', 'get', 'topics', id);
      if (t?.name || t?.title) return t.name || t.title;
    } catch { /* not in the pack */ }
    return Bank.topic(id)?.name || id;
  }

  function resultInto(m) {
    addStyle();
    m.replaceChildren(UI2.tpl('result'));
    const [hero, cols] = m.querySelectorAll(':scope > section');
    const a = last;
    if (!a) {
      cols.remove();
      hero.replaceChildren(el('p', null, 'ما عندك نتيجة بعد. ابدأ اختبار من «اختبر نفسك».'));
      hero.append(UI2T.parts.button('default', 'اختبر نفسك', () => show('quizzes')));
      return m;
    }
    const medal = hero.querySelector('.n-medal');
    if (a.percent >= 85) UI2.setIcon(medal, 'Trophy');
    else if (a.percent >= 60) { UI2.setIcon(medal, 'Medal'); medal.dataset.tone = 'purple'; } else { UI2.setIcon(medal, 'Target'); medal.dataset.tone = 'peach'; }
    if (!UI2.motion.still()) medal.animate?.([{ transform: 'scale(.55)', opacity: 0 }, { transform: 'none', opacity: 1 }], { duration: 700, delay: 120, fill: 'backwards', easing: 'cubic-bezier(.2,.9,.3,1.3)' });
    hero.querySelector('.n-badge').textContent = a.title || 'نتيجة الاختبار';
    const right = a.items.filter((x) => x.correct === true).length;
    slot(hero, 'score').textContent = AR(right) + ' من ' + AR(a.items.length) + ' — ' + AR(a.percent) + '٪';
    const words = a.percent >= 85 ? 'ممتاز، أداء قوي.' : a.percent >= 60 ? 'أداء جيد، واصل التقدّم.' : 'بداية طيبة، راجع مواضيع الضعف.';
    slot(hero, 'line').replaceChildren(el('span', null, words), ' ',
      el('span', null, AR(a.score) + ' من ' + AR(a.total) + ' درجة' + (a.pending ? SEP + AR(a.pending) + ' بانتظار تقييمك' : '')));
    const [again, second] = hero.querySelectorAll('.n-buttons .n-btn');
    const wrong = a.items.filter((x) => x.correct === false);
    again.dataset.x = 'retry';
    again.disabled = !wrong.length;
    again.addEventListener('click', async () => {
      try { await Exam.build({ ids: wrong.map((x) => x.id), title: 'إعادة الأخطاء' }); openExam(); } catch (e) { fail(e); }
    });
    if (win) {
      UI2.setText(second, 'رجوع للقراءة');
      UI2.setIcon(second, 'BookOpen');
      second.addEventListener('click', () => close());
    } else {
      second.addEventListener('click', () => weakness(a.book));
    }
    // The review summary, when reviews are built.
    const r = a.review;
    const counts = r ? [[r.hours, ' ترجعلك خلال ساعات'], [r.tomorrow, ' ترجعلك باچر'], [r.week, ' بعد أسبوع'], [r.later, ' بعدين']].filter(([n]) => n > 0) : [];
    if (counts.length) {
      const c = UI2T.parts.callout('نسيت الدرس؟ رتّبنا مراجعتك: ' + counts.map(([n, w]) => qn(n) + w).join(SEP) + '.');
      if (!win && UI2.PAGES && built('Review')) {
        const link = el('a', 'n-more', 'شوف جدول المراجعة');
        link.href = '/study/review';
        c.append(link);
      }
      hero.after(c);
    }

    // Topics, most wrong first.
    const [topicsCard, mistakesCard] = cols.querySelectorAll('.n-card');
    const tModel = slot(topicsCard, 'topic');
    const topics = [...a.topics].sort((x, y) => y.wrong - x.wrong);
    tModel.replaceWith(...topics.map((t) => {
      const row = tModel.cloneNode(true);
      row.removeAttribute('data-slot');
      const share = t.right + t.wrong ? Math.round((100 * t.right) / (t.right + t.wrong)) : 0;
      row.querySelector('strong').textContent = topicName(t.topic);
      row.querySelector(':scope > span:not(.n-bar)').textContent = AR(share) + '٪';
      row.querySelector('.n-bar i').style.width = share + '%';
      return row;
    }));

    // The mistakes, with the right answer and its working.
    const mModel = slot(mistakesCard, 'mistake');
    if (!wrong.length) {
      mModel.replaceWith(el('p', null, 'ما عندك أخطاء بهذا الاختبار، أحسنت.'));
    } else {
      mModel.replaceWith(...wrong.map((x) => {
        const row = mModel.cloneNode(true);
        row.removeAttribute('data-slot');
        row.dataset.item = x.id;
        let view = null;
        try { view = Bank.present(x.id); } catch { /* gone from the bank since */ }
        const n = a.items.indexOf(x) + 1;
        let rep = '';
        try { rep = repText(Bank.repeats(x.id), Bank.item(x.id)); } catch { rep = ''; }
        row.querySelector('small').replaceChildren(...joined([view?.sourceLabel || KIND_LABEL[view?.kind] || '', 'السؤال ' + AR(n), rep]));
        const text = row.querySelector('strong');
        text.textContent = view?.text || x.id;
        text.dir = view?.dir || 'auto';
        const [yours, want] = row.querySelectorAll(':scope > span');
        yours.textContent = 'إجابتك: ' + iso(responseText(view || {}, x.given));
        want.textContent = 'الصحيح: ' + iso(x.want || '—');
        const sol = x.result?.solution;
        if (sol && sol !== x.want) { const s = el('span', 'nzx-sol', sol); s.dir = 'auto'; row.append(s); }
        return row;
      }));
    }
    return m;
  }

  // ---------------------------------------------------------------------------------------------
  // The ways in

  /** A spaced review: the given ids, else the first 20 due questions. */
  async function review(ids, title) {
    let list = Array.isArray(ids) && ids.length ? ids : null;
    if (!list) { try { list = (await maybe('Review', 'session', 20)) || []; } catch { list = []; } }
    if (!list.length) { toast('ما عندك أسئلة مستحقة الآن'); return; }
    await play(list, title || 'نسيت الدرس؟ — مراجعة', 'review', 'instant');
  }

  /** A lesson's paper questions, checked at once; asks first when an answered exam would be lost. */
  function drill(ids, title) {
    guardOpen(() => play(ids, title, 'lesson', 'instant'), 'إذا بديت أسئلة هذا الدرس، يروح هذا الاختبار.', 'ابدأ أسئلة الدرس');
  }

  /** Questions chosen by a game: `how` "exam" checks at the end, anything else at once. */
  async function play(ids, title, scope, how) {
    try {
      await Exam.build({ ids, title, scope: scope ?? null });
      mode = how === 'exam' ? 'review' : 'instant';
      openExam();
    } catch (e) { fail(e); }
  }

  /** The weak-spot exam of a book. */
  async function weakness(book) {
    try {
      await Exam.buildWeakness({ book: book || undefined, count: 10 });
      openExam();
    } catch (e) { fail(e); }
  }

  /** At start-up: the styles, the open exam, the review cards. */
  async function init() {
    addStyle();
    const r = await Exam.resume().catch((e) => { diag('UI2X: resume: ' + (e?.message || e)); return null; });
    if (r?.dropped) toast('تغيّرت أسئلة اختبارك المفتوح، فانلغى. ابدأ اختبار جديد من «اختبر نفسك».');
    try { await maybe('Review', 'init'); } catch (e) { diag('UI2X: review: ' + (e?.message || e)); }
  }

  // The shell fills the three pages through us.
  UI2.page('quizzes', { wire: (m, params) => { pendingFill = null; return setupInto(m, params); } });
  UI2.page('quiz', { wire: (m) => { pendingFill = null; return questionInto(m); } });
  UI2.page('result', { wire: (m) => { pendingFill = null; return resultInto(m); } });

  return {
    init, openSetup, openExam, finish, review, drill, play, weakness,
    close, isOpen, availableFor, lastResult: () => last, takePending,
    setupInto, questionInto, resultInto, repBadge, repText, qn, times,
    get setup() { return setup; },
    get mode() { return mode; },
    set mode(v) { if (v === 'instant' || v === 'review') mode = v; },
    get last() { return last; },
  };
});
