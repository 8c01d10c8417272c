// Exam: one exam at a time, from the bank's questions to an attempt. It builds the exam (a
// ready-made set, exact ids, or a filter spread over topics, least seen first), keeps each answer
// and verdict, survives the app closing (the open exam is written after every change), and on
// submission grades everything again, stores the attempt and the per-topic statistics, and tells
// the modules that keep progress, reviews and the competition. It draws nothing: the exam screens
// (UI2X) draw it.
import { define, maybe } from '../core/registry.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { diag, now as clock } from '../core/core.js';
import { Bank } from './bank.js';

/** The four encouragements under a wrong answer, taken in turn. */
export const CHEER = Object.freeze([
  'قريب جدًا، راجع هذه النقطة وحاول مرة أخرى.',
  'لا بأس، هذه النقطة تستحق مراجعة سريعة.',
  'راجع طريقة الحل أعلاه، ستتضح في المرة القادمة.',
  'خطأ مفيد: الآن تعرف أين تركّز.',
]);

export const ERR = Object.freeze({
  unpublished: 'الاختبار غير منشور',
  missing: 'بعض الأسئلة المطلوبة غير متاحة',
  none: 'لا توجد أسئلة معتمدة بهذه المواصفات بعد',
  noExam: 'لا يوجد اختبار مفتوح',
  submitted: 'الاختبار سُلّم',
  notInExam: 'هذا السؤال ليس ضمن الاختبار',
  noMistakes: 'لا توجد أخطاء مسجلة بعد لبناء اختبار نقاط الضعف',
  blank: 'اكتب إجابتك أولًا',
});

const DEFAULT_TITLE = 'اختبار';
const WEAK_TITLE = 'اختبار نقاط ضعفك';
const INDEX_MAX = 500;
// A text answer longer than this is cut: an essay fits many times over, a pasted book does not.
export const TEXT_MAX = 20000;

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const arr = (v) => (Array.isArray(v) ? v : []);
const own = (o, k) => isObj(o) && Object.hasOwn(o, k);

/**
 * Whether a response says nothing: absent, an empty list, or text that is only spaces, diacritics
 * and tatweel. Such a response is no answer.
 */
export function isBlank(response) {
  if (response === null || response === undefined) return true;
  if (Array.isArray(response)) return response.length === 0;
  if (typeof response === 'string') return response.replace(/[\s\u064B-\u065F\u0670\u0640\u200B-\u200F\u2066-\u2069]/g, '') === '';
  return false;
}

/** A response as it is kept: text cut to `TEXT_MAX`, a list of distinct whole indices. */
function keep(response) {
  if (typeof response === 'string') return response.length > TEXT_MAX ? response.slice(0, TEXT_MAX) : response;
  if (Array.isArray(response)) return [...new Set(response.map(Number).filter(Number.isInteger))].sort((a, b) => a - b);
  return response;
}

/**
 * @param {{ kv?: typeof KV, bank?: typeof Bank, later?: (name: string, op: string, ...a: any[]) => any,
 *   now?: () => number, random?: () => number }} [deps]
 */
export function makeExam({ kv = KV, bank = Bank, later = maybe, now = clock, random = Math.random } = {}) {
  let cur = null;
  let seen = {};
  let topics = {};
  let index = [];
  let loaded = null;
  const hooks = [];

  const err = (m) => Object.assign(new Error(m), { name: 'ExamError' });
  // Another module's step: missing ones are a known state of this build, failing ones are logged.
  function tell(name, op, ...a) {
    try { return later(name, op, ...a); } catch (e) { diag('Exam: ' + name + '.' + op + ': ' + (e?.message || e)); return undefined; }
  }

  async function read(key, fallback) {
    try {
      const v = await kv.get(key);
      return v === undefined || v === null ? fallback : v;
    } catch { return fallback; }
  }

  /** Reads the counters (once); the open exam is read by `resume`. */
  function load() {
    if (!loaded) {
      loaded = Promise.all([read(KEYS.examSeen, {}), read(KEYS.statsTopics, {}), read(KEYS.attemptsIndex, [])])
        .then(([s, t, i]) => {
          seen = isObj(s) ? s : {};
          topics = isObj(t) ? t : {};
          index = arr(i).filter((x) => typeof x === 'string');
        });
    }
    return loaded;
  }

  // Every change goes first to the store's deferred write, whose journal keeps it through a reload
  // or a killed window from this moment on, and is then written at once. A copy: a later change
  // must neither alter the value on its way nor pass for it when the store reports it written. A
  // failed write loses nothing: the journal keeps the change, the exam stays in memory, and the
  // next change writes all of it.
  const save = () => {
    let copy;
    try {
      copy = cur && structuredClone(cur);
      kv.later(KEYS.examCurrent, copy);
    } catch (e) { diag('Exam: journal: ' + (e?.message || e)); copy = cur; }
    return Promise.resolve()
      .then(() => kv.set(KEYS.examCurrent, copy))
      .catch((e) => diag('Exam: save: ' + (e?.message || e)));
  };

  function open() {
    if (!cur) throw err(ERR.noExam);
    if (cur.submitted) throw err(ERR.submitted);
    return cur;
  }
  function inExam(itemId) {
    const e = open();
    if (!e.items.includes(itemId)) throw err(ERR.notInExam);
    return e;
  }

  // ---------------------------------------------------------------------------------------------
  // Building

  function shuffle(list) {
    const a = list.slice();
    for (let i = a.length - 1; i > 0; i--) {
      const j = Math.floor(random() * (i + 1));
      [a[i], a[j]] = [a[j], a[i]];
    }
    return a;
  }

  /** Preferred first, then the least seen; the shuffle before keeps ties in random order. */
  function order(pool, prefer) {
    const first = new Set(arr(prefer));
    const times = (it) => Number(seen[it.id]) || 0;
    const sorted = shuffle(pool).sort((a, b) => (first.has(b.id) - first.has(a.id)) || (times(a) - times(b)));
    // One of each topic first, so that a short exam covers as many topics as it can.
    const lead = [];
    const rest = [];
    const topicsIn = new Set();
    for (const it of sorted) {
      const t = it.topic ?? '';
      if (topicsIn.has(t)) rest.push(it); else { topicsIn.add(t); lead.push(it); }
    }
    return [...lead, ...rest];
  }

  function pick(o) {
    if (o.set) {
      const set = bank.sets({}).find((s) => s.id === o.set && (o.preview || s.status === 'published'));
      if (!set) throw err(ERR.unpublished);
      const ok = new Set(bank.list({ visible: true }).map((it) => it.id));
      const items = arr(set.items).filter((id) => ok.has(id)).map((id) => bank.item(id));
      if (!items.length) throw err(ERR.none);
      return { items, available: items.length, title: set.title, whole: true, book: set.book ?? null, chapter: set.chapter ?? null };
    }
    if (Array.isArray(o.ids) && o.ids.length) {
      const ok = new Set(bank.list({ visible: true }).map((it) => it.id));
      const ids = [...new Set(o.ids)];
      if (ids.some((id) => !ok.has(id))) throw err(ERR.missing);
      const items = ids.map((id) => bank.item(id));
      return { items, available: items.length, whole: true };
    }
    let pool = bank.list({ visible: true, ...(o.book ? { book: o.book } : {}) });
    const chapters = arr(o.chapters).length ? new Set(o.chapters) : o.chapter ? new Set([o.chapter]) : null;
    if (chapters) pool = pool.filter((it) => chapters.has(it.chapter));
    if (arr(o.topics).length) { const t = new Set(o.topics); pool = pool.filter((it) => t.has(it.topic)); }
    if (o.exam) pool = pool.filter((it) => it.exam === o.exam);
    if (arr(o.kinds).length) { const k = new Set(o.kinds); pool = pool.filter((it) => k.has(it.answer?.kind)); }
    const sources = arr(o.sources);
    if (sources.length && !sources.includes('mixed')) { const s = new Set(sources); pool = pool.filter((it) => s.has(it.src_kind ?? 'ministry')); }
    if (arr(o.exclude).length) { const x = new Set(o.exclude); pool = pool.filter((it) => !x.has(it.id)); }
    if (!pool.length) throw err(ERR.none);
    return { items: pool, available: pool.length, whole: false };
  }

  /**
   * Builds a new open exam (replacing any open one) from a ready-made set (`set`, `preview`), exact
   * `ids`, or a filter (`book`, `chapters`/`chapter`, `topics`, `exam`, `kinds`, `sources`,
   * `exclude`), with `count` (default 10), `prefer`, `title` and `scope`. Throws with the
   * student's message when nothing can be asked.
   * @returns {Promise<object>} the open exam, already saved
   */
  async function build(options = {}) {
    const o = isObj(options) ? options : {};
    await load();
    const got = pick(o);
    const count = Number.isInteger(o.count) && o.count > 0 ? o.count : 10;
    const items = got.whole ? got.items : order(got.items, o.prefer).slice(0, count);
    const books = new Set(items.map((it) => bank.bookOf(it)));
    const t = now();
    cur = {
      id: 'at' + t.toString(36) + Array.from({ length: 4 }, () => Math.floor(random() * 36).toString(36)).join(''),
      created: t,
      title: (typeof o.title === 'string' && o.title) || got.title || DEFAULT_TITLE,
      scope: o.scope ?? null,
      book: o.book ?? got.book ?? (books.size === 1 ? [...books][0] : null),
      chapter: o.chapter ?? got.chapter ?? null,
      chapters: arr(o.chapters).length ? [...o.chapters] : null,
      sources: arr(o.sources).length ? [...o.sources] : ['mixed'],
      requested: Number.isInteger(o.count) && o.count > 0 ? o.count : items.length,
      available: got.available,
      items: items.map((it) => it.id),
      pos: 0,
      answers: {},
      graded: {},
      selfMarks: {},
      submitted: false,
    };
    await save();
    return cur;
  }

  // ---------------------------------------------------------------------------------------------
  // Answering

  function shown(itemId, v, wrongBefore) {
    const it = bank.item(itemId);
    return {
      id: itemId,
      kind: v.kind,
      correct: v.correct ?? null,
      wantText: v.wantText ?? '',
      solution: v.solution || null,
      topic: it?.topic ?? null,
      keysHit: arr(v.keysHit),
      keysMissing: arr(v.keysMissing),
      cheer: v.correct === false ? CHEER[wrongBefore % CHEER.length] : null,
    };
  }

  /** Keeps a response without checking it; a blank one takes the kept response away. */
  function answer(itemId, response) {
    const e = inExam(itemId);
    if (isBlank(response)) delete e.answers[itemId]; else e.answers[itemId] = keep(response);
    return save();
  }

  /** Checks a response: keeps it and its verdict; the first check of an item is counted. */
  async function check(itemId, response) {
    const e = inExam(itemId);
    if (isBlank(response)) throw err(ERR.blank);
    const given = keep(response);
    const v = bank.grade(itemId, given);
    const wrongBefore = Object.entries(e.graded).filter(([id, g]) => id !== itemId && g?.correct === false).length;
    const first = !own(e.graded, itemId);
    e.answers[itemId] = given;
    const out = shown(itemId, v, wrongBefore);
    // An essay already marked keeps its mark when its answer is looked at again.
    if (own(e.selfMarks, itemId)) out.correct = !!e.selfMarks[itemId];
    e.graded[itemId] = out;
    await save();
    if (first) {
      tell('Progress', 'answer', out.correct);
      tell('Compete', 'answer', itemId, given, e.scope);
    }
    return out;
  }

  /** The student's own mark of an essay after reading its model answer. */
  async function selfMark(itemId, ok) {
    const e = inExam(itemId);
    const first = !own(e.selfMarks, itemId);
    e.selfMarks[itemId] = !!ok;
    if (e.graded[itemId]) e.graded[itemId] = { ...e.graded[itemId], correct: !!ok };
    await save();
    if (first) tell('Progress', 'graded', !!ok);
  }

  function move(pos) {
    const e = open();
    const n = Math.trunc(Number(pos)) || 0;
    e.pos = Math.max(0, Math.min(e.items.length - 1, n));
    return save();
  }

  // ---------------------------------------------------------------------------------------------
  // Submitting

  function tallyTopic(list, it, state) {
    const key = it?.topic ?? '';
    let t = list.get(key);
    if (!t) { t = { topic: it?.topic ?? null, chapter: it?.chapter ?? null, asked: 0, right: 0, wrong: 0, pending: 0, items: [] }; list.set(key, t); }
    t.asked++;
    t[state]++;
    t.items.push(it.id);
  }

  /**
   * Grades every item again and stores the attempt; the open exam is closed. `selfMarks` given
   * now are merged over the kept ones.
   * @returns {Promise<object>} the attempt, with the review summary as `review`
   */
  async function submit(selfMarks) {
    const e = open();
    await load();
    if (isObj(selfMarks)) for (const [id, ok] of Object.entries(selfMarks)) if (e.items.includes(id)) e.selfMarks[id] = !!ok;
    let score = 0;
    let total = 0;
    let pending = 0;
    const items = [];
    const byTopic = new Map();
    for (const id of e.items) {
      const it = bank.item(id);
      const has = own(e.answers, id);
      const given = has ? e.answers[id] : null;
      let result;
      try { result = bank.grade(id, given); } catch (x) { result = { kind: 'none', correct: null, why: String(x?.message || x) }; }
      const marks = Number(it?.marks) > 0 ? Number(it.marks) : 1;
      const essay = result.needsSelf === true || result.kind === 'essay';
      let correct;
      if (essay) correct = own(e.selfMarks, id) ? !!e.selfMarks[id] : null;
      else correct = has ? result.correct === true : false;
      total += marks;
      if (correct === true) score += marks;
      if (correct === null) pending++;
      items.push({ id, topic: it?.topic ?? null, chapter: it?.chapter ?? null, marks, correct, given, want: result.wantText ?? '', source: it?.src_kind ?? 'ministry', result });
      tallyTopic(byTopic, { id, topic: it?.topic ?? null, chapter: it?.chapter ?? null }, correct === true ? 'right' : correct === false ? 'wrong' : 'pending');
    }
    e.submitted = true;
    const t = now();
    const attempt = {
      id: e.id, kind: 'attempt', created: e.created, finished: t, title: e.title, scope: e.scope, book: e.book,
      chapter: e.chapter, chapters: e.chapters, sources: e.sources, score, total, pending,
      percent: total ? Math.round((100 * score) / total) : 0, items, topics: [...byTopic.values()],
    };
    // Answers kept but never checked reach the competition now.
    for (const id of e.items) if (own(e.answers, id) && !own(e.graded, id)) tell('Compete', 'answer', id, e.answers[id], e.scope);

    await kv.set(KEYS.attempt(attempt.id), attempt);
    index = [attempt.id, ...index.filter((x) => x !== attempt.id)].slice(0, INDEX_MAX);
    for (const id of e.items) seen[id] = (Number(seen[id]) || 0) + 1;
    recordTopicsInto(attempt);
    cur = null;
    await Promise.all([kv.set(KEYS.attemptsIndex, index), kv.set(KEYS.examSeen, seen), kv.set(KEYS.statsTopics, topics), save()]);

    const out = { ...attempt };
    try { await tell('Progress', 'exam', attempt); } catch (x) { diag('Exam: Progress.exam: ' + (x?.message || x)); }
    try { out.review = (await tell('Review', 'attempt', attempt)) ?? null; } catch (x) { out.review = null; diag('Exam: Review.attempt: ' + (x?.message || x)); }
    for (const fn of hooks) {
      try { await fn(out); } catch (x) { diag('Exam: submit hook: ' + (x?.message || x)); }
    }
    return out;
  }

  function recordTopicsInto(attempt) {
    for (const t of arr(attempt?.topics)) {
      if (!t?.topic) continue;
      const s = topics[t.topic] || (topics[t.topic] = { topic: t.topic, chapter: t.chapter ?? null, asked: 0, right: 0, wrong: 0, last: 0, wrongItems: [] });
      s.asked += t.asked || 0;
      s.right += t.right || 0;
      s.wrong += t.wrong || 0;
      s.last = attempt.finished ?? now();
      s.chapter = t.chapter ?? s.chapter;
      const wrongIds = arr(attempt.items).filter((x) => x.topic === t.topic && x.correct === false).map((x) => x.id);
      for (const id of wrongIds) if (!s.wrongItems.includes(id)) s.wrongItems.push(id);
    }
  }

  /** Adds an attempt's topics to the statistics and saves them. */
  async function recordTopics(attempt) {
    await load();
    recordTopicsInto(attempt);
    await kv.set(KEYS.statsTopics, topics);
  }

  /** Closes the open exam without an attempt. */
  async function abandon() {
    cur = null;
    await save();
  }

  // ---------------------------------------------------------------------------------------------
  // Start-up and the records

  /**
   * Reloads the kept exam. It stays open only when it was not submitted and every one of its items
   * still exists in the bank. Returns the exam, or null; `dropped` tells that one was let go.
   * @returns {Promise<{ exam: object|null, dropped: boolean }>}
   */
  async function resume() {
    await load();
    const e = await read(KEYS.examCurrent, null);
    const valid = isObj(e) && Array.isArray(e.items) && e.items.length > 0 && !e.submitted;
    if (valid && e.items.every((id) => !!bank.item(id))) {
      cur = {
        ...e,
        answers: isObj(e.answers) ? e.answers : {},
        graded: isObj(e.graded) ? e.graded : {},
        selfMarks: isObj(e.selfMarks) ? e.selfMarks : {},
        pos: Math.max(0, Math.min(e.items.length - 1, Math.trunc(Number(e.pos)) || 0)),
      };
      return { exam: cur, dropped: false };
    }
    cur = null;
    if (e !== null) {
      await save();
      return { exam: null, dropped: valid };
    }
    return { exam: null, dropped: false };
  }

  const get = (id) => (cur && (id === undefined || id === null || cur.id === id) ? cur : null);

  function topicStats() { return Object.values(topics).map((t) => ({ ...t, wrongItems: arr(t.wrongItems).slice() })); }

  /** Topics with mistakes, the highest share of wrong answers first, then the most wrong. */
  function weakness(limit = 10) {
    return topicStats()
      .filter((t) => t.asked >= 1 && t.wrong >= 1)
      .map((t) => ({ ...t, rate: t.wrong / t.asked }))
      .sort((a, b) => b.rate - a.rate || b.wrong - a.wrong)
      .slice(0, limit);
  }

  /** An exam over the weakest topics, their wrong items first. */
  async function buildWeakness(options = {}) {
    const o = isObj(options) ? options : {};
    await load();
    let weak = weakness(Infinity);
    if (o.book) {
      const has = new Set(bank.list({ visible: true, book: o.book }).map((it) => it.topic));
      weak = weak.filter((t) => has.has(t.topic));
    }
    if (arr(o.topics).length) { const want = new Set(o.topics); weak = weak.filter((t) => want.has(t.topic)); } else weak = weak.slice(0, 3);
    if (!weak.length) throw err(ERR.noMistakes);
    return build({
      book: o.book, topics: weak.map((t) => t.topic), prefer: weak.flatMap((t) => t.wrongItems),
      count: o.count ?? 10, title: o.title || WEAK_TITLE, scope: 'weakness',
    });
  }

  /** The latest attempts, newest first (default 20). */
  async function attempts(limit = 20) {
    await load();
    const ids = index.slice(0, Math.max(0, limit));
    const recs = await Promise.all(ids.map((id) => read(KEYS.attempt(id), null)));
    return recs.filter(isObj);
  }

  /** Forgets the statistics, the attempts list and the counts; stored attempts stay. */
  async function reset() {
    await load();
    topics = {};
    index = [];
    seen = {};
    cur = null;
    await Promise.all([kv.set(KEYS.statsTopics, topics), kv.set(KEYS.attemptsIndex, index), kv.set(KEYS.examSeen, seen), save()]);
  }

  /** Adds a step run after each submission with the attempt (the games, the competition). */
  function onSubmit(fn) {
    if (typeof fn !== 'function') return () => {};
    hooks.push(fn);
    return () => { const i = hooks.indexOf(fn); if (i >= 0) hooks.splice(i, 1); };
  }

  return {
    build, get, resume, answer, check, selfMark, move, submit, abandon,
    topicStats, weakness, buildWeakness, attempts, reset, recordTopics, onSubmit,
    isBlank, CHEER, ERR,
  };
}

export const Exam = define('Exam', () => makeExam());
