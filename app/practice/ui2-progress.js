// The progress and review pages and their cards on the home, composed of the tool pieces (UI2T):
// the spaced review («نسيت الدرس؟»), the progress map («خريطة التقدم»), and on the home the due
// review, «إنجازك اليوم» and the map in brief. Every figure comes from `Progress` and `Review`; a
// page with nothing recorded says so, it never shows sample numbers.
import { built, call, maybe } from '../core/registry.js';
import { diag, now } from '../core/core.js';
import { LANG } from '../core/ui2-en.js';
import { Library, chapterName, isUnit } from '../content/library.js';
import { UI2 } from '../shell/ui2.js';
import { AR } from '../shell/text.js';
import { FIGURE_SEP } from '../shell/ui2-home.js';
import { UI2T } from './ui2-tools.js';
import * as W from './words.js';

// Counts and times in words, on the page's clock.
const pagesN = (n) => W.pagesN(n, AR);
const qsN = (n) => W.qsN(n, AR);
const daysN = (n) => W.daysN(n, AR);
const streakTitle = (n) => W.streakTitle(n, AR);
const when = (t) => W.when(t, now(), AR);
const dateText = () => W.today(now(), AR, LANG);

const { heading, surface, statsGrid, callout, button, el } = UI2T.parts;
/** A continue row; `data` goes on the element's data attributes. */
function row(icon, tone, title, line, action, data = {}) {
  const r = UI2T.parts.row(icon, tone, title, line, action);
  for (const [k, v] of Object.entries(data)) r.dataset[k] = v;
  return r;
}
function stat(icon, tone, value, label, id) {
  const s = UI2T.parts.stat(icon, tone, value, label);
  s.dataset.stat = id;
  return s;
}
function tile(icon, tone) {
  const t = el('span', 'n-tile');
  if (tone) t.dataset.tone = tone;
  UI2.setIcon(t, icon);
  return t;
}

/** A ring filled to `pct`: a circle path of length 100 whose dash offset is what is left. */
function ring(pct, { size = 64, label, under, done } = {}) {
  const NS = 'http://www.w3.org/2000/svg';
  const box = el('div', 'nzt-ring' + (done ? ' nzt-done' : ''));
  box.style.setProperty('--size', size + 'px');
  box.setAttribute('role', 'img');
  box.setAttribute('aria-label', label || AR(pct) + '٪');
  const svg = document.createElementNS(NS, 'svg');
  svg.setAttribute('viewBox', '0 0 36 36');
  svg.setAttribute('aria-hidden', 'true');
  for (const [cls, off] of [['nzt-track', 0], ['nzt-fill', 100 - Math.max(0, Math.min(100, pct))]]) {
    const c = document.createElementNS(NS, 'circle');
    c.setAttribute('cx', '18'); c.setAttribute('cy', '18'); c.setAttribute('r', '15.5');
    c.setAttribute('pathLength', '100');
    c.setAttribute('class', cls);
    if (cls === 'nzt-fill') { c.setAttribute('stroke-dasharray', '100'); c.setAttribute('stroke-dashoffset', String(off)); }
    svg.append(c);
  }
  const v = el('div', 'nzt-ring-value');
  v.append(el('strong', null, done ? '' : AR(pct) + '٪'));
  if (done) { const i = el('i'); UI2.setIcon(i, 'Check'); v.firstChild.append(i); }
  if (under) v.append(el('small', null, under));
  box.append(svg, v);
  return box;
}

// ---- what the pages read ----

const P = (op, ...a) => call('Progress', op, ...a);
const R = (op, ...a) => call('Review', op, ...a);
const examsHere = () => built('UI2X');

/** The book the map is about: the address's, else the one being read. */
function mapBook(q) {
  const id = q?.get?.('book');
  const b = id ? Library.book(id) : Library.current();
  return b && Library.ready(b) ? b : null;
}

const removedChapter = (book, c) => { try { return !!maybe('Removed', 'chapter', book.id, c.id); } catch (e) { diag('UI2T: ' + (e?.message || e)); return false; } };

/** The chapter nearest to 100 %: the highest below 100, the lower number first on ties. */
function nearest(list) {
  let best = null;
  for (const c of list) if (c.pct < 100 && (!best || c.pct > best.pct)) best = c;
  return best;
}

/** The three chapters below 100 % with the highest percent (lower number first on ties). */
const topThree = (list) => list.filter((c) => c.pct < 100).map((c, i) => [c, i]).sort((a, b) => b[0].pct - a[0].pct || a[1] - b[1]).slice(0, 3).map(([c]) => c);

// ---- the progress map ----

function mapPage(m, q) {
  const root = el('div', 'nzt-page nzt-map');
  m.replaceChildren(root);
  const book = mapBook(q);
  root.append(heading('خريطة التقدم', null));
  if (!book) {
    root.append(callout('خريطة التقدم تبدأ أول ما توصل كتب صفّك.'));
    return;
  }
  // Tabs: every ready book of the grade.
  const books = Library.readyBooks();
  if (books.length > 1) {
    const tabs = el('div', 'n-tabs nzt-tabs');
    tabs.setAttribute('role', 'tablist');
    for (const b of books) {
      const s = Library.subject(b.subject);
      // The subject and the book's short name apart, so each is translated on its own.
      const t = el('a', 'n-tab');
      t.append(el('span', null, s?.name || ''));
      if (!b.main) t.append(' — ', el('span', null, b.short || ''));
      t.setAttribute('role', 'tab');
      t.setAttribute('aria-selected', String(b.id === book.id));
      t.href = '/study/map?book=' + encodeURIComponent(b.id);
      tabs.append(t);
    }
    root.append(tabs);
  }
  const o = P('overall', book);
  const unit = isUnit(book);
  const banner = el('section', 'n-card nzt-banner');
  const text = el('div');
  const high = o.chapters.filter((c) => c.pct >= 80).length;
  const allDone = o.chapters.length > 0 && o.chapters.every((c) => c.pct >= 100);
  text.append(el('h2', null, allDone ? (unit ? 'وصلت ١٠٠٪ بكل الوحدات!' : 'وصلت ١٠٠٪ بكل الفصول!') : 'تقدّمك بالكتاب ' + AR(o.pct) + '٪'));
  text.append(el('p', null, 'قراءة ' + AR(o.reading) + '٪' + (o.questions !== null ? FIGURE_SEP + 'أسئلة ' + AR(o.questions) + '٪' : '')
    + FIGURE_SEP + AR(high) + (unit ? ' وحدات فوق ٨٠٪' : ' فصول فوق ٨٠٪')));
  const near = nearest(o.chapters);
  let tip;
  if (allDone) tip = 'راجع بـ«نسيت الدرس؟» حتى يبقى ثابت';
  else if (near && near.pct === 0) tip = unit ? 'ابدأ من الوحدة الأولى، وكل صفحة تحسب' : 'ابدأ من الفصل الأول، وكل صفحة تحسب';
  else if (near) tip = 'أقرب ' + (unit ? 'وحدة' : 'فصل') + ' لـ١٠٠٪: ' + (near.title || chapterName(near)) + FIGURE_SEP + AR(near.pct) + '٪';
  if (tip) text.append(el('p', 'nzt-tip', tip));
  banner.append(ring(o.pct, { size: 96 }), text);
  root.append(banner);

  const path = el('ol', 'nzt-path');
  const stop = (cls, content) => { const li = el('li', 'nzt-stop ' + cls); li.append(...content); path.append(li); return li; };
  stop('nzt-start', [tile('Flag', null), el('strong', null, 'البداية')]);
  for (const c of o.chapters) {
    const ch = (book.chapters || []).find((x) => x.id === c.id) || c;
    let line = 'قرأت ' + AR(c.read) + ' من ' + AR(c.pages) + ' صفحة';
    if (removedChapter(book, ch)) line += FIGURE_SEP + 'محذوف';
    else if (c.qs) line += FIGURE_SEP + 'حللت صح ' + AR(c.solved) + ' من ' + AR(c.qs) + ' سؤال';
    else if (book.bank) line += FIGURE_SEP + 'أسئلته تنضاف قريبًا';
    const b = el('button', 'nzt-stop-btn');
    b.type = 'button';
    b.dataset.chapter = c.id;
    const body = el('div');
    body.append(el('strong', null, chapterName(ch) + (ch.title ? ': ' + ch.title : '')), el('span', 'n-sub', line));
    b.append(ring(c.pct, { size: 48, done: c.pct >= 100 }), body);
    b.addEventListener('click', () => chapterDialog(book, c, ch));
    stop(c.pct >= 100 ? 'nzt-full' : '', [b]);
  }
  stop('nzt-goal', [tile('Trophy', 'gold'), el('strong', null, '١٠٠٪')]);
  root.append(path);
  root.append(callout(unit
    ? 'نسبة الوحدة: نصها من قراءة صفحاته، ونصها من أسئلته اللي حليتها صح ولو مرة. الوحدة اللي أسئلته ما انضافت بعد تنحسب نسبته من القراءة.'
    : 'نسبة الفصل: نصها من قراءة صفحاته، ونصها من أسئلته اللي حليتها صح ولو مرة. الفصل اللي أسئلته ما انضافت بعد تنحسب نسبته من القراءة.', 'nzt-rule'));
  const want = q?.get?.('chapter');
  const c = want && o.chapters.find((x) => x.id === want);
  if (c) chapterDialog(book, c, (book.chapters || []).find((x) => x.id === c.id) || c);
}

function chapterDialog(book, c, ch) {
  const body = el('div', 'nzt-lessons');
  body.append(el('p', null, 'قراءة ' + AR(Math.round(100 * c.r)) + '٪' + (c.q !== null ? FIGURE_SEP + 'أسئلة ' + AR(Math.round(100 * c.q)) + '٪' : '')));
  for (const l of c.lessons) {
    const r = el('div', 'nzt-lesson');
    r.append(el('span', null, l.title), el('span', 'nzt-pct', AR(l.pct) + '٪'), UI2.miniBar(l.pct));
    body.append(r);
  }
  const actions = [{ label: 'كمّل القراءة', variant: 'default', onClick: () => { call('UI2R', 'openBook', c.firstUnread ?? ch.from, book); } }];
  if (c.qs && examsHere()) actions.push({ label: 'اختبر الفصل', variant: 'outline', onClick: () => { maybe('UI2X', 'openSetup', { book: book.id, scope: 'chapter', chapter: c.id, source: 'mixed' }); } });
  UI2.dialog({ title: chapterName(ch) + (ch.title ? ': ' + ch.title : ''), body, actions });
}

// ---- the review page ----

function reviewPage(m) {
  const root = el('div', 'nzt-page nzt-review');
  m.replaceChildren(root);
  root.append(heading('نسيت الدرس؟', 'اللي حليته يرجعلك قبل ما تنساه: الصح بعد أسبوع، والخطأ بعد يوم، واللي تغلط بيه مرتين يتكرر عليك خلال ساعات وأيام.'));
  const st = R('stats');
  const banner = el('section', 'n-card nzt-banner nzt-review-banner');
  const text = el('div');
  text.append(el('span', 'n-badge', 'مراجعة ذكية'));
  let act = null;
  if (st.due) {
    text.append(el('h2', null, qsN(st.due) + ' حان وقتها'), el('p', null, 'مراجعة قصيرة الآن تثبّتها بذاكرتك، وكل جواب صح يبعّد موعدها الجاي.'));
    if (examsHere()) act = button('default', 'ابدأ المراجعة', () => maybe('UI2X', 'review'), 'nztReviewStart');
  } else if (st.total) {
    text.append(el('h2', null, 'ما عندك مراجعة الآن'), el('p', null, 'أقرب مراجعة ' + when(st.next) + '. تقدر تراجع مبكرًا إذا حاب.'));
    if (examsHere()) act = button('outline', 'راجع مبكرًا', () => maybe('UI2X', 'review', R('soonest', 10), 'مراجعة مبكرة'), 'nztReviewEarly');
  } else {
    text.append(el('h2', null, 'مراجعتك تبدأ بعد أول اختبار'), el('p', null, UI2.known('battle')
      ? 'حل اختبار من «اختبر نفسك» أو العب «معركتك»، ونرجعلك كل سؤال بوقته.'
      : 'حل اختبار من «اختبر نفسك»، ونرجعلك كل سؤال بوقته.'));
    if (examsHere()) act = button('default', 'ابدأ اختبار', () => UI2.go('quizzes'));
  }
  if (act) text.append(act);
  banner.append(text);
  root.append(banner);
  root.append(statsGrid([
    stat('Clock', 'peach', AR(st.due), 'مستحقة الآن', 'due'),
    stat('Target', 'gold', AR(st.hard), 'تحتاج تثبيت', 'hard'),
    stat('CircleCheck', 'success', AR(st.steady), 'ثابتة بذاكرتك', 'steady'),
    stat('BrainCircuit', null, AR(st.total), 'كل أسئلة المراجعة', 'total'),
  ]));
  const plan = R('plan');
  const sched = surface('جدول المراجعة');
  const list = el('div', 'n-study-list');
  for (const [k, title, icon] of [['hours', 'خلال ساعات', 'Clock'], ['tomorrow', 'باچر', 'CalendarDays'], ['week', 'هذا الأسبوع', 'CalendarDays'], ['later', 'بعدين', 'Sparkles']]) {
    const b = plan[k];
    const r = row(icon, null, title, b.n ? qsN(b.n) + FIGURE_SEP + 'أولها ' + when(b.at) : 'ولا سؤال');
    r.dataset.bucket = k;
    list.append(r);
  }
  sched.dataset.slot = 'plan';
  sched.append(list, el('p', 'nzt-note', 'الصح يرجع بعد أسبوع، ثم بعد ثلاث أسابيع، ثم بعد شهرين. الخطأ يرجع باچر. واللي تغلط بيه مرتين: بعد ٤ ساعات، ثم يوم، ثم ٣ أيام، ثم أسبوع.'));
  const hard = surface('اللي تغلط بيها');
  hard.dataset.slot = 'hard';
  const hl = el('div', 'n-study-list');
  for (const id of st.hardIds.slice(0, 6)) {
    let item;
    try { item = call('Bank', 'present', id); } catch { continue; }
    const c = R('card', id);
    const wrongs = c?.wrongs || 0;
    const line = 'غلطت بيه ' + W.times(wrongs, AR) + FIGURE_SEP + (c && c.due > now() ? 'يرجع ' + when(c.due) : 'حان وقته');
    const text = item.text.length > 120 ? item.text.slice(0, 118) + '…' : item.text;
    hl.append(row('Target', 'peach', text, line, examsHere() ? () => maybe('UI2X', 'review', [id], 'سؤال تغلط بيه') : null, { id }));
  }
  if (hl.children.length) {
    hard.append(hl);
    if (examsHere()) hard.append(button('outline', 'راجعها كلها الآن', () => maybe('UI2X', 'review', st.hardIds.slice(0, 20), 'اللي تغلط بيها'), 'nztReviewHard'));
  } else hard.append(el('p', 'nzt-note', st.total ? 'ما عندك أسئلة تتكرر غلطتك بيها. استمر!' : 'هنا تظهر الأسئلة اللي تغلط بيها أكثر من مرة، حتى تركّز عليها.'));
  const two = el('section', 'n-two-col');
  two.append(sched, hard);
  root.append(two);
}

// ---- the home's cards ----

async function homeCards(m, st) {
  if (!st) return;
  await Promise.all([maybe('Review', 'init'), P('load')]);
  // The due review first among the continue rows.
  const due = R('dueNow').length;
  const list = m.querySelector('[data-slot="continue"] .n-study-list');
  if (due && list) list.prepend(row('BrainCircuit', null, 'نسيت الدرس؟', qsN(due) + ' حان وقت مراجعتها', 'go-review', { slot: 'review-due' }));

  const t = st.today || {};
  const today = surface('إنجازك اليوم', { badge: dateText() });
  today.dataset.slot = 'today';
  const rows = el('div', 'n-study-list');
  const goal = 10;
  const pagesLine = t.pages >= goal ? 'وصلت هدف اليوم: ١٠ صفحات'
    : t.pages > 0 ? 'باقي ' + pagesN(goal - t.pages) + ' على هدف اليوم' : 'ابدأ بصفحتين، والباقي يجي';
  rows.append(row('BookOpen', 'success', t.pages > 0 ? 'قرأت ' + pagesN(t.pages) : 'ما قريت اليوم بعد', pagesLine, 'read', { goal: 'pages' }));
  const acc = t.graded ? Math.round((100 * t.right) / t.graded) : null;
  const qTitle = t.answered > 0 ? 'حللت ' + qsN(t.answered) : 'ما حليت أسئلة اليوم بعد';
  const qLine = t.answered > 0
    ? (t.graded ? 'صح ' + AR(t.right) + FIGURE_SEP + 'دقّتك ' + AR(acc) + '٪' : 'أسئلة مقالية بانتظار تقييمك')
    : UI2.known('battle') ? 'جرّب «معركتك» أو «اختبر نفسك»' : 'جرّب «اختبر نفسك»';
  rows.append(row('ClipboardCheck', 'gold', qTitle, qLine, examsHere() ? 'go-quizzes' : null, { goal: 'questions' }));
  const studied = isStudied(t);
  const sLine = studied ? 'درست اليوم، سلسلتك محفوظة'
    : st.streak > 0 ? 'ادرس اليوم حتى توصل ' + daysN(st.streak + 1) : 'أي دراسة اليوم تبدأ سلسلتك';
  rows.append(row('Flame', 'peach', streakTitle(st.streak), sLine, 'go-achievements', { goal: 'streak' }));
  today.append(rows);

  const cards = [today];
  const book = Library.current();
  if (book && Library.ready(book)) {
    const o = P('overall', book);
    const card = surface('خريطة التقدم', { link: { text: 'افتح الخريطة', fn: () => UI2.go('map', 'book=' + encodeURIComponent(book.id)) } });
    card.dataset.slot = 'map';
    const head = el('div', 'nzt-map-brief');
    const facts = el('div');
    facts.append(el('strong', null, 'تقدّمك بالكتاب ' + AR(o.pct) + '٪'),
      el('span', 'n-sub', 'قراءة ' + AR(o.reading) + '٪' + (o.questions !== null ? FIGURE_SEP + 'أسئلة ' + AR(o.questions) + '٪' : '')));
    head.append(ring(o.pct, { size: 64 }), facts);
    card.append(head);
    const next = topThree(o.chapters);
    if (!next.length && o.chapters.length) card.append(el('p', 'nzt-note', 'كل الفصول ١٠٠٪! راجعها بـ«نسيت الدرس؟» حتى تبقى ثابتة.'));
    else {
      const cl = el('div', 'n-study-list');
      for (const c of next) {
        const ch = (book.chapters || []).find((x) => x.id === c.id) || c;
        const r = row('Map', null, chapterName(ch) + (ch.title ? ': ' + ch.title : ''), AR(c.pct) + '٪', null);
        const a = el('a', r.className);
        a.href = '/study/map?book=' + encodeURIComponent(book.id) + '&chapter=' + encodeURIComponent(c.id);
        a.append(...r.childNodes);
        const i = el('i'); UI2.setIcon(i, 'ChevronLeft'); a.append(i);
        cl.append(a);
      }
      card.append(cl);
    }
    cards.push(card);
  }
  const two = el('section', 'n-two-col nzt-home');
  two.append(...cards);
  const after = m.querySelector('.n-two-col') || m.querySelector('[data-slot="stats"]') || m.querySelector('.n-welcome');
  if (after) after.after(two); else m.append(two);
}

/** A studied day: any pages, exams, focus or answers, or a minute of reading. */
export const isStudied = (t) => !!t && (t.pages > 0 || t.exams > 0 || t.focus > 0 || t.answered > 0 || t.secs >= 60);

UI2.page('review', {
  title: 'نسيت الدرس؟', level: 1, order: 30, menu: { text: 'نسيت الدرس؟', icon: 'BrainCircuit' },
  build: () => el('div'),
  wire: async (m) => { await call('Review', 'init'); reviewPage(m); },
});
UI2.page('map', {
  title: 'خريطة التقدم', level: 1, order: 40, menu: { text: 'خريطة التقدم', icon: 'Map' },
  build: () => el('div'),
  wire: async (m, q) => { await P('load'); mapPage(m, q); },
});
UI2.onDashboard(homeCards);
Object.assign(UI2.ACTS, {
  'go-achievements'() { UI2.go('achievements'); },
  'go-review'() { UI2.go('review'); },
  'go-map'(e) { UI2.go('map', e?.dataset?.book ? 'book=' + encodeURIComponent(e.dataset.book) : ''); },
});
