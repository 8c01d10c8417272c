// The progress record: pages counted once, the reading clock, answers and exams, the streak across
// midnight, a changed time zone and a clock set back, mastery and the map's figures, the awards,
// and a store that fails to load or write.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeProgress, streakOf, dayBefore, dayOf, lessonSpans, normalise } from './progress.js';
import { fakeKV } from '../content/fake-kv.mjs';
import { KEYS } from '../core/keys.js';

const at = (y, m, d, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const book = (more = {}) => ({
  id: 'b1', chapters: [
    { id: 'c1', n: 1, title: 'أ', from: 9, to: 50, lessons: [['1-1', 9], ['1-2', 30], ['1-3', 30]] },
    { id: 'c2', n: 2, title: 'ب', from: 51, to: 60, lessons: [['2-1', 51]] },
  ], ...more,
});

function fresh({ stored, clock = at(2026, 3, 10), items = () => [], reading = () => false, kv } = {}) {
  const store = kv || fakeKV(stored ? { [KEYS.progress]: stored } : {});
  let t = clock;
  const p = makeProgress({ kv: store, now: () => t, items, reading });
  return { p, kv: store, set: (v) => { t = v; } };
}

test('pages are counted once each, both pages of a spread count', async () => {
  const { p } = fresh();
  await p.load();
  for (const n of [3, 3, 4, 5]) p.page('b1', n);
  p.page('b1', 0); // not a page
  assert.deepEqual(p.state.pages.b1, [3, 4, 5]);
  assert.equal(p.stats().today.pages, 3);
  p.stop();
});

test('the streak walks the calendar back from today', () => {
  const day = (pages = 1, secs = 0) => ({ secs, pages, exams: 0, focus: 0, answered: 0, graded: 0, right: 0 });
  const cases = [
    // days active (by offset from today), expected, why
    [{ 1: day(), 2: day() }, 2, 'active yesterday and the day before, nothing yet today'],
    [{ 0: day(), 2: day() }, 1, 'nothing yesterday but today'],
    [{ 2: day() }, 0, 'nothing yesterday, nothing today'],
    [{ 0: day(0, 59) }, 0, '59 reading seconds are not a study day'],
    [{ 0: day(0, 60) }, 1, 'a minute of reading is'],
    [{ [-1]: day(), 0: day(), 1: day() }, 2, 'a day after today (clock set back) is not counted'],
  ];
  const today = '2026-03-01';
  for (const [active, want, why] of cases) {
    const days = Object.fromEntries(Object.entries(active).map(([k, v]) => [dayBefore(today, Number(k)), v]));
    assert.equal(streakOf(days, today), want, why);
  }
  // Across a month end and a leap day.
  assert.equal(dayBefore('2024-03-01'), '2024-02-29');
  assert.equal(dayBefore('2026-01-01'), '2025-12-31');
});

test('a record belongs to the day it was made: midnight, a time zone change, a clock set back', async (t) => {
  await t.test('reading just before and after midnight makes two days in a row', async () => {
    const { p, set } = fresh({ clock: at(2026, 3, 10, 23, 59) });
    await p.load();
    p.page('b1', 1);
    set(at(2026, 3, 11, 0, 1));
    assert.equal(p.stats().streak, 1, 'yesterday counts while today is empty');
    p.page('b1', 2);
    assert.equal(p.stats().streak, 2);
    assert.deepEqual(Object.keys(p.state.days).sort(), ['2026-03-10', '2026-03-11']);
    p.stop();
  });
  await t.test('the time zone moving does not move stored days', async () => {
    const tz = process.env.TZ;
    try {
      process.env.TZ = 'Asia/Baghdad';
      const when = Date.UTC(2026, 2, 10, 22, 30); // 01:30 on the 11th in Baghdad
      const { p, set } = fresh({ clock: when });
      await p.load();
      p.page('b1', 1);
      assert.deepEqual(Object.keys(p.state.days), ['2026-03-11']);
      process.env.TZ = 'America/New_York'; // the same moment is the 10th there
      set(when + 60_000);
      p.page('b1', 2);
      assert.deepEqual(Object.keys(p.state.days).sort(), ['2026-03-10', '2026-03-11']);
      // Today is the 10th: the 11th is ahead of today and is not part of the streak.
      assert.equal(p.stats().streak, 1);
      p.stop();
    } finally { process.env.TZ = tz; if (tz === undefined) delete process.env.TZ; }
  });
  await t.test('a clock set back a day counts on the earlier day and keeps the later one', async () => {
    const { p, set } = fresh({ clock: at(2026, 3, 12) });
    await p.load();
    p.page('b1', 1);
    set(at(2026, 3, 11));
    p.answer(true);
    set(at(2026, 3, 12, 18));
    assert.equal(p.stats().streak, 2);
    assert.equal(p.stats().today.pages, 1);
    p.stop();
  });
});

test('answers, essays marked later, exams and item outcomes', async () => {
  const { p, set } = fresh();
  await p.load();
  p.answer(true);
  p.answer(false);
  p.answer(null); // an essay before its mark
  let d = p.stats().today;
  assert.deepEqual([d.answered, d.graded, d.right], [3, 2, 1]);
  set(at(2026, 3, 11));
  p.graded(true); // the essay marked the next day counts on that day
  d = p.stats().today;
  assert.deepEqual([d.answered, d.graded, d.right], [0, 1, 1]);
  const attempt = (percent, items) => ({ finished: at(2026, 3, 11, 13), title: 'ت', scope: 'chapter', chapter: 'c1', percent, items });
  p.exam(attempt(50, [{ id: 'q1', correct: true, given: 0 }, { id: 'q2', correct: false, given: 1 }, { id: 'q3', correct: false, given: null }]));
  assert.deepEqual(p.state.items.q1, { r: 1, w: 0, t: at(2026, 3, 11, 13) });
  assert.deepEqual(p.state.items.q2, { r: 0, w: 1, t: at(2026, 3, 11, 13) });
  assert.equal(p.state.items.q3, undefined, 'an item left unanswered has no outcome');
  for (let i = 0; i < 300; i++) p.exam(attempt(i === 0 ? 90 : 10, []));
  assert.equal(p.state.exams.length, 300, 'the 301st exam drops the oldest');
  assert.equal(p.stats().best, 90);
  p.exam(attempt(10, []));
  assert.equal(p.stats().best, 10, 'best is over the kept results only');
  p.stop();
});

test('mastery: half reading, half questions solved at least once', async () => {
  const qs = Array.from({ length: 20 }, (_, i) => ({ id: 'c1q' + i }));
  const { p } = fresh({ items: (ch) => (ch === 'c1' ? qs : []) });
  await p.load();
  for (let n = 9; n < 30; n++) p.page('b1', n); // 21 of 42 pages
  p.items(qs.slice(0, 10).map((q) => ({ id: q.id, ok: true })));
  p.items([{ id: 'c1q15', ok: false }]);
  const banked = p.mastery(book({ bank: true }));
  assert.equal(banked[0].pct, 50);
  assert.deepEqual([banked[0].read, banked[0].pages, banked[0].firstUnread, banked[0].qs, banked[0].solved], [21, 42, 30, 20, 10]);
  assert.equal(banked[1].q, null, 'a chapter without questions counts reading alone');
  const plain = p.mastery(book());
  assert.equal(plain[0].pct, 50, 'without a bank: reading alone');
  assert.equal(plain[0].qs, 0);
  const o = p.overall(book({ bank: true }));
  assert.deepEqual([o.pct, o.reading, o.questions], [25, 25, 50]);
  assert.deepEqual(p.overall({ id: 'x', chapters: [] }).pct, 0);
  p.stop();
});

test('lesson spans, and lessons done when every page of the span is read', async () => {
  const spans = lessonSpans(book());
  assert.deepEqual(spans.map((s) => [s.from, s.to]), [[9, 29], [30, 30], [30, 50], [51, 60]],
    'two lessons on one page: that page is each one\'s');
  const { p } = fresh();
  await p.load();
  p.page('b1', 30);
  const st = p.stats([book()]);
  assert.deepEqual([st.lessons, st.lessonsAll], [1, 4]);
  assert.equal(st.awards.find((a) => a.id === 'first-step').earned, true);
  p.stop();
});

test('goals and awards come from the record only; a fresh record earns nothing', async () => {
  const { p } = fresh();
  await p.load();
  const zero = p.stats([book()]);
  assert.deepEqual([zero.pages, zero.streak, zero.earned.length, zero.points, zero.hours], [0, 0, 0, 0, 0]);
  assert.deepEqual(zero.goals.map((g) => [g.key, g.have, g.need, g.done]), [['pages', 0, 10, false], ['exams', 0, 1, false], ['focus', 0, 25, false]]);
  for (let n = 1; n <= 10; n++) p.page('b1', n);
  p.exam({ percent: 80, items: [] });
  p.focus(25);
  const st = p.stats([book()]);
  assert.ok(st.goals.every((g) => g.done));
  assert.equal(st.goalDays, 1);
  assert.deepEqual(st.earned.map((a) => a.id), ['challenge']);
  assert.equal(st.points, 100);
  p.stop();
});

test('the reading clock counts only while a book is open on a visible page', async (t) => {
  t.mock.timers.enable({ apis: ['setInterval', 'setTimeout'] });
  let open = false;
  const { p } = fresh({ reading: () => open });
  await p.init();
  t.mock.timers.tick(30_000);
  assert.equal(p.state.secs, 0);
  open = true;
  t.mock.timers.tick(60_000);
  assert.equal(p.state.secs, 60);
  assert.equal(p.stats().today.secs, 60);
  p.stop();
});

test('the store: what is loaded, written, and kept when it fails', async (t) => {
  await t.test('a broken stored record loads as blank fields, never as a crash', () => {
    const r = normalise({ pages: { b1: [1, 1, 'x', 2] }, secs: -5, days: { nope: {}, '2026-03-01': { pages: '3' } }, items: 3 });
    assert.deepEqual(r.pages.b1, [1, 2]);
    assert.equal(r.secs, 0);
    assert.deepEqual(Object.keys(r.days), ['2026-03-01']);
    assert.equal(r.days['2026-03-01'].pages, 0);
  });
  await t.test('a failed load starts blank and what was recorded before the load is kept', async () => {
    const kv = fakeKV({}, { failGet: true });
    const { p } = fresh({ kv });
    p.page('b1', 4);
    await p.load();
    assert.deepEqual(p.state.pages.b1, [4]);
    p.stop();
  });
  await t.test('changes go to the store after a quiet moment; flush writes at once', async (t2) => {
    t2.mock.timers.enable({ apis: ['setTimeout'] });
    const { p, kv } = fresh({ stored: { pages: { b1: [1] }, secs: 90, days: {}, exams: [], focus: 0, items: {} } });
    await p.load();
    p.page('b1', 2);
    p.page('b1', 3);
    assert.equal(kv.writes.length, 0);
    t2.mock.timers.tick(400);
    assert.deepEqual(kv.writes, [['later', KEYS.progress]]);
    assert.deepEqual(kv.pending.get(KEYS.progress).pages.b1, [1, 2, 3]);
    p.page('b1', 4);
    await p.flush();
    assert.deepEqual(kv.data.get(KEYS.progress).pages.b1, [1, 2, 3, 4]);
    p.stop();
  });
  await t.test('a write that fails leaves the figures right and the next write carries them', async () => {
    const kv = fakeKV();
    let fail = true;
    const set = kv.set;
    kv.set = async (k, v) => { if (fail) throw new Error('disk full'); return set(k, v); };
    const { p } = fresh({ kv });
    await p.load();
    p.page('b1', 7);
    await p.flush();
    assert.equal(p.stats().pages, 1);
    fail = false;
    await p.flush();
    assert.deepEqual(kv.data.get(KEYS.progress).pages.b1, [7]);
    p.stop();
  });
});

test('day() is the local calendar date', () => {
  assert.equal(dayOf(at(2026, 12, 31, 23, 59)), '2026-12-31');
});
