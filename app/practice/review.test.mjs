// Spaced review: the ladders, the sitting, what an exam's answers make due, the plan by the local
// calendar, and cards whose item left the bank.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeReview, step, newCard, planBucket } from './review.js';
import { fakeKV } from '../content/fake-kv.mjs';
import { KEYS } from '../core/keys.js';

const M = 60 * 1000;
const H = 60 * M;
const D = 24 * H;
const T0 = new Date(2026, 2, 10, 9, 0).getTime();

function fresh({ gone = new Set(), stored } = {}) {
  const kv = fakeKV(stored ? { [KEYS.review]: stored } : {});
  let t = T0;
  const r = makeReview({ kv, now: () => t, usable: (id) => !gone.has(id) });
  return { r, kv, set: (v) => { t = v; } };
}

test('one answer moves one card', () => {
  // Each walk: answers as [ok, minutes after the previous answer], and the waits that follow.
  const walks = [
    ['right: a week, then three weeks, then two months and two months again',
      [[true, 0], [true, 8 * 24 * 60], [true, 22 * 24 * 60], [true, 61 * 24 * 60]], [7 * D, 21 * D, 60 * D, 60 * D]],
    ['wrong waits a day; the second wrong makes it hard, then 1, 3, 7, 21, 21 days',
      [[false, 0], [false, 25 * 60], [true, 5 * 60], [true, 2 * 24 * 60], [true, 4 * 24 * 60], [true, 8 * 24 * 60], [true, 22 * 24 * 60]],
      [D, 4 * H, D, 3 * D, 7 * D, 21 * D, 21 * D]],
    ['a fix on the spot is no review: wrong then right 5 minutes later stays a day; right next day is a week',
      [[false, 0], [true, 5], [true, 24 * 60]], [D, D - 5 * M, 7 * D]],
    ['a second mistake in the same sitting counts', [[false, 0], [false, 5]], [D, 4 * H]],
  ];
  for (const [why, answers, waits] of walks) {
    const card = newCard('q', T0);
    let t = T0;
    answers.forEach(([ok, after], i) => {
      t += after * M;
      step(card, ok, t);
      assert.equal(card.due - t, waits[i], `${why}: answer ${i + 1}`);
    });
  }
  const c = step(newCard('q', T0), true, T0);
  const before = { ...c };
  step(c, true, T0 + 10 * M);
  assert.deepEqual({ ...c, rights: before.rights, last: before.last }, before, 'right twice in a sitting changes only rights and last');
  assert.equal(c.rights, 2);
});

test('after an exam: answered items get cards, counted by when they come back', async () => {
  const { r, kv } = fresh();
  const sum = await r.attempt({
    finished: T0, items: [
      { id: 'a', correct: true, given: 0 }, { id: 'b', correct: false, given: 1 },
      { id: 'c', correct: null, given: 'مقال' }, { id: 'd', correct: false, given: null },
    ],
  });
  assert.deepEqual(sum, { hours: 0, tomorrow: 1, week: 1, later: 0 });
  assert.equal(r.card('c'), null, 'an essay without a self-mark makes no card');
  assert.equal(r.card('d'), null, 'an item left unanswered makes no card');
  assert.deepEqual(Object.keys(kv.data.get(KEYS.review).cards).sort(), ['a', 'b'], 'written at once');
});

test('what is due, in what order, and the plan by the calendar', async () => {
  const gone = new Set();
  const { r, set } = fresh({ gone });
  await r.init();
  r.record('wrong1', false, T0);
  r.record('hard', false, T0 - 3 * D);
  r.record('hard', false, T0 - 2 * D); // hard, due at T0 - 2D + 4h
  r.record('right', true, T0);
  r.record('removed', false, T0 - 5 * D);
  assert.equal(r.record('essay', null, T0), null);
  gone.add('removed');
  set(T0 + D + M);
  assert.deepEqual(r.dueNow().map((c) => c.id), ['hard', 'wrong1'], 'hard first, then the longest waiting; a removed item never');
  assert.deepEqual(r.session(1), ['hard']);
  assert.deepEqual(r.soonest(), ['right']);
  const st = r.stats();
  assert.deepEqual([st.total, st.due, st.hard, st.hardIds, st.next], [3, 2, 1, ['hard'], T0 + 7 * D]);
  const p = r.plan();
  assert.equal(p.week.n, 1);
  assert.equal(p.week.at, T0 + 7 * D);
  assert.equal(p.hours.n + p.tomorrow.n + p.later.n, 0);
  // The plan's edges are local midnights, not 24-hour steps.
  const night = new Date(2026, 2, 10, 23, 0).getTime();
  assert.equal(planBucket(night + 30 * M, night), 'hours');
  assert.equal(planBucket(night + 90 * M, night), 'tomorrow', 'after the coming midnight is tomorrow, 90 minutes on');
  assert.equal(planBucket(night + 24 * H + 30 * M, night), 'tomorrow');
  assert.equal(planBucket(night + 26 * H, night), 'week');
  assert.equal(planBucket(night + 9 * D, night), 'later');
});

test('the record: a failed load starts empty, reset drops every card, single answers are written after a pause', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { r, kv } = fresh({ stored: { cards: { x: { id: 'x', rights: 1, streak: 1, due: T0 + D, last: T0 }, bad: 3 } } });
  await r.init();
  assert.deepEqual(Object.keys(r.state.cards), ['x']);
  r.record('y', true, T0);
  assert.equal(kv.data.get(KEYS.review).cards.y, undefined);
  t.mock.timers.tick(250);
  await new Promise((ok) => setImmediate(ok));
  assert.ok(kv.data.get(KEYS.review).cards.y);
  await r.reset();
  assert.deepEqual(kv.data.get(KEYS.review), { cards: {} });
});
