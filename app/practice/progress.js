// Progress: what the student has actually done, kept in one record on the device. Pages read (each
// once, counted when the reader rests on it), reading time while a book is open and the window is
// on screen, the days with any study, questions answered, exam results, focus sessions, and per
// question how often it was answered right and wrong. The home's numbers, today's goals, the
// streak, the awards and the progress map are all read from here; nothing is estimated.
//
// Days are local calendar days ("YYYY-MM-DD") taken from the page's clock when something happens,
// so a record never moves to another day afterwards: a changed time zone or a clock set back only
// changes which day is "today", and the streak walks the calendar back from there.
import { define, maybe } from '../core/registry.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { bus, diag, now as clock } from '../core/core.js';
import { CHEM_ID } from '../content/library.js';

/** The day's goals, in the order the home lists them. */
export const GOALS = Object.freeze([
  Object.freeze({ key: 'pages', need: 10 }),
  Object.freeze({ key: 'exams', need: 1 }),
  Object.freeze({ key: 'focus', need: 25 }),
]);

/** The six awards: what earns each, and the words the achievements page shows. */
export const AWARDS = Object.freeze([
  { id: 'first-step', icon: 'Footprints', tone: 'purple', title: 'أول خطوة', requirement: 'إكمال درس واحد', points: 25, on: 'lessons', need: 1,
    description: 'أكمل أول درس في رحلتك الدراسية.' },
  { id: 'book-friend', icon: 'BookOpen', tone: 'green', title: 'صديق الكتاب', requirement: 'قراءة ٥٠ صفحة', points: 100, on: 'pages', need: 50,
    description: 'اقرأ ٥٠ صفحة، ووسّع آفاقك.' },
  { id: 'streak', icon: 'Flame', tone: 'peach', title: 'شرارة الاستمرار', requirement: '٣ أيام من الاستمرار', points: 75, on: 'streak', need: 3,
    description: 'ارجع للتعلّم ٣ أيام متتالية.' },
  { id: 'challenge', icon: 'Target', tone: 'purple', title: 'قدّ التحدي', requirement: 'درجة ٨٠٪ في اختبار واحد', points: 100, on: 'best', need: 80,
    description: 'حقق ٨٠٪ أو أكثر في اختبار تدريبي.' },
  { id: 'week', icon: 'Medal', tone: 'gold', title: 'أسبوع من الإنجاز', requirement: '٧ أهداف يومية مكتملة', points: 200, on: 'goalDays', need: 7,
    description: 'أكمل هدفك اليومي لأسبوع كامل.' },
  { id: 'star', icon: 'Trophy', tone: 'gold', title: 'نجم فلمورا', requirement: 'إكمال ٢٠ درسًا', points: 300, on: 'lessons', need: 20,
    description: 'أكمل ٢٠ درسًا واحتفل بمثابرتك.' },
].map((a) => Object.freeze(a)));

const SAVE_QUIET_MS = 400;
const CLOCK_TICK_S = 30;
const ACTIVE_SECS = 60;
const STREAK_WALK = 400;
const KEEP_EXAMS = 300;

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const int = (v) => (Number.isFinite(v) ? Math.max(0, Math.floor(v)) : 0);
const pad = (n) => String(n).padStart(2, '0');

/** The local calendar day of time `t`, as "YYYY-MM-DD". */
export function dayOf(t) {
  const d = new Date(t);
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
}

/** The calendar day `k` days before (negative: after) the day text `day`. */
export function dayBefore(day, k = 1) {
  const [y, m, d] = day.split('-').map(Number);
  return dayOf(new Date(y, m - 1, d - k, 12).getTime());
}

export const blankDay = () => ({ secs: 0, pages: 0, exams: 0, focus: 0, answered: 0, graded: 0, right: 0 });
export const blank = () => ({ pages: {}, secs: 0, days: {}, exams: [], focus: 0, items: {} });

/** A day with any pages, exams, focus or answers, or a minute of reading. */
export function isActive(rec) {
  if (!rec) return false;
  return rec.pages > 0 || rec.exams > 0 || rec.focus > 0 || rec.answered > 0 || rec.secs >= ACTIVE_SECS;
}

/** A day that met all three goals. */
export const isGoalDay = (rec) => !!rec && GOALS.every((g) => (rec[g.key] || 0) >= g.need);

/**
 * Active days in a row ending today, or ending yesterday while today is still empty. Days after
 * `today` (written before the clock was set back) are not part of it.
 */
export function streakOf(days, today) {
  let n = 0;
  let d = today;
  for (let i = 0; i < STREAK_WALK; i++, d = dayBefore(d)) {
    if (isActive(days[d])) n++;
    else if (i > 0) break;
  }
  return n;
}

/**
 * A stored record made whole: missing or broken fields take the blank value, so a record written
 * by an older page or damaged on the disk never breaks the figures.
 */
export function normalise(raw) {
  const r = blank();
  if (!isObj(raw)) return r;
  if (isObj(raw.pages)) {
    for (const [book, list] of Object.entries(raw.pages)) {
      if (Array.isArray(list)) r.pages[book] = [...new Set(list.filter((n) => Number.isInteger(n) && n > 0))];
    }
  }
  r.secs = int(raw.secs);
  if (isObj(raw.days)) {
    for (const [d, rec] of Object.entries(raw.days)) {
      if (!/^\d{4}-\d\d-\d\d$/.test(d) || !isObj(rec)) continue;
      const day = blankDay();
      for (const k of Object.keys(day)) day[k] = int(rec[k]);
      r.days[d] = day;
    }
  }
  if (Array.isArray(raw.exams)) r.exams = raw.exams.filter(isObj).slice(-KEEP_EXAMS);
  r.focus = int(raw.focus);
  if (isObj(raw.items)) {
    for (const [id, v] of Object.entries(raw.items)) if (isObj(v)) r.items[id] = { r: int(v.r), w: int(v.w), t: int(v.t) };
  }
  return r;
}

/**
 * The lesson spans of a book: lesson i of a chapter runs from its first page to the page before the
 * next lesson's first page (the last one to the chapter's end), never ending before its own start.
 */
export function lessonSpans(book) {
  const out = [];
  for (const c of book?.chapters || []) {
    const ls = Array.isArray(c.lessons) ? c.lessons : [];
    ls.forEach(([title, first], i) => {
      const next = ls[i + 1];
      const to = Math.max(first, next ? next[1] - 1 : c.to);
      out.push({ chapter: c.id, title, from: first, to });
    });
  }
  return out;
}

const hasBank = (book) => !!book && (book.bank === true || book.id === CHEM_ID);

/**
 * @param {{ kv?: typeof KV, now?: () => number, items?: (chapterId: string) => Array<{id: string}>,
 *   visible?: () => boolean, reading?: () => boolean }} [deps]
 *   `items`: the visible bank items of a chapter; `visible`: the page is on screen and a book is open.
 */
export function makeProgress({ kv = KV, now = clock, items = defaultItems, reading = defaultReading, emit = (...a) => bus.emit(...a) } = {}) {
  let state = blank();
  let loading = null;
  let loaded = false;
  let saveT = 0;
  let tick = 0;

  /** Loads the record once; a failed read starts blank. */
  function load() {
    loading ??= (async () => {
      let raw = null;
      try { raw = await kv.get(KEYS.progress); } catch (e) { diag('Progress: load: ' + (e?.message || e)); }
      // What was recorded before the load finished is added to what the store had.
      const early = state;
      state = normalise(raw);
      merge(early);
      loaded = true;
    })();
    return loading;
  }

  function merge(early) {
    for (const [book, list] of Object.entries(early.pages)) for (const n of list) addPage(book, n, false);
    state.secs += early.secs;
    state.focus += early.focus;
    for (const [d, rec] of Object.entries(early.days)) {
      const day = (state.days[d] ??= blankDay());
      for (const k of Object.keys(rec)) day[k] += rec[k];
    }
    state.exams.push(...early.exams);
    state.exams = state.exams.slice(-KEEP_EXAMS);
    for (const [id, v] of Object.entries(early.items)) {
      const it = (state.items[id] ??= { r: 0, w: 0, t: 0 });
      it.r += v.r; it.w += v.w; it.t = Math.max(it.t, v.t);
    }
  }

  async function init() {
    await load();
    if (!tick && typeof setInterval === 'function') tick = setInterval(clockTick, CLOCK_TICK_S * 1000);
  }

  // The reading clock: half a minute at a time while a book is open on a visible page.
  function clockTick() {
    if (!reading()) return;
    state.secs += CLOCK_TICK_S;
    today().secs += CLOCK_TICK_S;
    changed();
  }

  const today = () => (state.days[dayOf(now())] ??= blankDay());

  // Each change writes once things go quiet; the store's deferred write takes the copy, so a
  // failed write leaves the figures right in memory and the next change writes them again.
  function changed() {
    clearTimeout(saveT);
    saveT = setTimeout(save, SAVE_QUIET_MS);
  }
  function save() {
    clearTimeout(saveT);
    saveT = 0;
    if (!loaded) { load().then(changed); return; }
    try { kv.later(KEYS.progress, structuredClone(state)); } catch (e) { diag('Progress: save: ' + (e?.message || e)); }
  }
  /** Writes at once (the host is pausing the app, the page is hiding). */
  async function flush() {
    clearTimeout(saveT);
    saveT = 0;
    if (!loaded) await load();
    try { await kv.set(KEYS.progress, structuredClone(state)); } catch (e) { diag('Progress: flush: ' + (e?.message || e)); }
  }

  function addPage(book, n, count = true) {
    if (typeof book !== 'string' || !book || !Number.isInteger(n) || n < 1) return false;
    const list = (state.pages[book] ??= []);
    if (list.includes(n)) return false;
    list.push(n);
    if (count) today().pages += 1;
    return true;
  }

  /** The reader rests on page `n` of `book` (each page of a spread is reported). */
  function page(book, n) {
    if (!loaded) load();
    if (addPage(book, n)) {
      changed();
      // News for what shows the book's figures now (the reader's end cards).
      emit('progress:page', book, n);
    }
  }

  /** A question answered: `ok` true, false, or null when not decided (an essay before its mark). */
  function answer(ok) {
    const d = today();
    d.answered += 1;
    if (typeof ok === 'boolean') { d.graded += 1; if (ok) d.right += 1; }
    changed();
  }

  /** An essay self-marked after its answer was counted: it counts on the day it is marked. */
  function graded(ok) {
    const d = today();
    d.graded += 1;
    if (ok === true) d.right += 1;
    changed();
  }

  function itemsDone(list, at = now()) {
    for (const e of Array.isArray(list) ? list : []) {
      if (!e || typeof e.id !== 'string' || typeof e.ok !== 'boolean') continue;
      const it = (state.items[e.id] ??= { r: 0, w: 0, t: 0 });
      if (e.ok) it.r += 1; else it.w += 1;
      it.t = at;
    }
    changed();
  }

  /** A submitted attempt: its result, one more exam today, and each answered item's outcome. */
  function exam(attempt) {
    if (!isObj(attempt)) return;
    const at = Number(attempt.finished) || now();
    const percent = Number.isFinite(attempt.percent) ? attempt.percent : null;
    state.exams.push({ at, title: attempt.title || '', scope: attempt.scope || '', chapter: attempt.chapter ?? null, percent });
    if (state.exams.length > KEEP_EXAMS) state.exams.splice(0, state.exams.length - KEEP_EXAMS);
    today().exams += 1;
    const list = (attempt.items || []).filter((it) => it && it.given != null).map((it) => ({ id: it.id, ok: it.correct }));
    itemsDone(list, at);
  }

  function focus(minutes) {
    const m = int(minutes);
    if (!m) return;
    state.focus += m;
    today().focus += m;
    changed();
  }

  // ---- what is read from the record ----

  const readSet = (book) => new Set(state.pages[book?.id] || []);

  function lessons(book) {
    const read = readSet(book);
    return lessonSpans(book).map((s) => {
      let n = 0;
      for (let p = s.from; p <= s.to; p++) if (read.has(p)) n++;
      const len = s.to - s.from + 1;
      return { ...s, read: n, pages: len, pct: Math.round((100 * n) / len), done: n === len };
    });
  }

  function chapters(book) {
    const read = readSet(book);
    return (book?.chapters || []).map((c) => {
      let n = 0;
      for (let p = c.from; p <= c.to; p++) if (read.has(p)) n++;
      return { id: c.id, share: n / Math.max(1, c.to - c.from + 1) };
    });
  }

  function mastery(book) {
    const read = readSet(book);
    const spans = lessons(book);
    const banked = hasBank(book);
    return (book?.chapters || []).map((c) => {
      let n = 0;
      let firstUnread = null;
      for (let p = c.from; p <= c.to; p++) {
        if (read.has(p)) n++;
        else firstUnread ??= p;
      }
      const pages = Math.max(1, c.to - c.from + 1);
      const r = n / pages;
      let qs = 0;
      let solved = 0;
      if (banked) {
        const list = items(c.id) || [];
        qs = list.length;
        solved = list.filter((it) => (state.items[it.id]?.r || 0) > 0).length;
      }
      const q = qs ? solved / qs : null;
      const pct = q === null ? Math.round(100 * r) : Math.round((100 * (r + q)) / 2);
      return {
        id: c.id, n: c.n, title: c.title, from: c.from, to: c.to,
        read: n, pages, firstUnread, r, qs, solved, q, pct,
        lessons: spans.filter((s) => s.chapter === c.id).map((s) => ({ title: s.title, from: s.from, to: s.to, pct: s.pct })),
      };
    });
  }

  function overall(book) {
    const list = mastery(book);
    if (!list.length) return { pct: 0, reading: 0, questions: null, chapters: list };
    const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
    const withQ = list.filter((c) => c.q !== null);
    return {
      pct: Math.round(mean(list.map((c) => c.pct))),
      reading: Math.round(100 * mean(list.map((c) => c.r))),
      questions: withQ.length ? Math.round(100 * mean(withQ.map((c) => c.q))) : null,
      chapters: list,
    };
  }

  /** The figures the home, the profile and the achievements page show. */
  function stats(books) {
    const list = (Array.isArray(books) ? books : books ? [books] : []).filter(isObj);
    const day = dayOf(now());
    const all = Object.values(state.pages).reduce((a, l) => a + l.length, 0);
    let bookPages = 0;
    let done = 0;
    let spans = 0;
    for (const b of list) {
      bookPages += (state.pages[b.id] || []).length;
      const ls = lessons(b);
      spans += ls.length;
      done += ls.filter((l) => l.done).length;
    }
    const t = state.days[day] ? { ...state.days[day] } : blankDay();
    const percents = state.exams.map((e) => e.percent).filter(Number.isFinite);
    const figures = {
      pages: all, bookPages, hours: state.secs / 3600, minutes: Math.round(state.secs / 60),
      lessons: done, lessonsAll: spans, streak: streakOf(state.days, day), exams: state.exams.length,
      best: percents.length ? Math.max(...percents) : 0, focus: state.focus,
      goalDays: Object.values(state.days).filter(isGoalDay).length, today: t,
    };
    figures.goals = GOALS.map((g) => ({ key: g.key, need: g.need, have: t[g.key] || 0, done: (t[g.key] || 0) >= g.need }));
    figures.awards = AWARDS.map((a) => {
      const have = figures[a.on] || 0;
      return { ...a, have, need: a.need, earned: have >= a.need };
    });
    figures.earned = figures.awards.filter((a) => a.earned);
    figures.points = figures.earned.reduce((s, a) => s + a.points, 0);
    return figures;
  }

  return {
    init, load, page, answer, graded, items: itemsDone, exam, focus, flush,
    stats, chapters, mastery, overall, lessons,
    day: (t) => dayOf(t ?? now()),
    /** The study days kept, by calendar day. */
    days: () => state.days,
    GOALS, AWARDS,
    get state() { return state; },
    get loaded() { return loaded; },
    /** Stops the reading clock (tests). */
    stop() { clearInterval(tick); tick = 0; clearTimeout(saveT); saveT = 0; },
  };
}

function defaultItems(chapterId) {
  try { return maybe('Bank', 'list', { chapter: chapterId, visible: true }) || []; } catch { return []; }
}
function defaultReading() {
  return typeof document !== 'undefined' && document.visibilityState === 'visible' && document.body.classList.contains('reading');
}

export const Progress = define('Progress', () => {
  const p = makeProgress();
  if (typeof window !== 'undefined') {
    // The host's pause flushes through the bridge; a close or reload of the page hides it first.
    window.addEventListener('pagehide', () => { p.flush(); });
  }
  return p;
});
