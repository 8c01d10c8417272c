// The exam engine: building (sets, ids, filters spread over topics, least seen first), answering
// and checking, marks and pending essays, what reaches progress and the competition, the open exam
// across a restart, weak topics, and the refusals and bad input a student can cause.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeBank } from './bank.js';
import { makeExam, ERR, CHEER, TEXT_MAX } from './exam.js';
import { makePerm } from '../core/perm.js';
import { fakeKV } from '../content/fake-kv.mjs';
import { KEYS } from '../core/keys.js';

const BOOK = 'phys3m';
const num = (value, unit = '') => ({ kind: 'numeric', value, unit, expr: String(value), solution: 'الحل' });
const choice = { kind: 'choice', options: ['أ', 'ب', 'ج'], correct: 1, model: 'لأن' };
const essay = { kind: 'essay', keys: ['الضوء', 'ينعكس', 'السطح'], model: 'الضوء ينعكس عن السطح' };
const item = (id, more = {}) => ({
  id, text: 'سؤال ' + id, topic: 't1', chapter: 'c1', ready: true, src_kind: 'practice', marks: 2, answer: num(4.5, 'N'), ...more,
});
const bankOf = (items, more = {}) => ({ schema: 1, kind: 'question-bank', id: 'b', version: 1, book: BOOK, items, ...more });

/** 25 items over four topics, 7/6/6/6. */
const spread = () => Array.from({ length: 25 }, (_, i) => item('q' + i, { topic: 't' + (i % 4), chapter: i < 13 ? 'c1' : 'c2' }));

async function setup(items, { stored = {}, bankMore = {}, kv: kvIn } = {}) {
  const kv = kvIn || fakeKV(stored);
  const bank = makeBank({ kv: fakeKV(), perm: makePerm(), removed: () => null });
  await bank.init(bankOf(items, bankMore), []);
  const calls = [];
  const later = (name, op, ...a) => { calls.push([name + '.' + op, ...a]); return name === 'Review' ? { hours: 1 } : undefined; };
  const exam = makeExam({ kv, bank, later });
  return { exam, bank, kv, calls, count: (what) => calls.filter((c) => c[0] === what).length };
}
/** The same device after the app closed: what was stored, read by a new engine. */
const reopen = (kv) => fakeKV(structuredClone(Object.fromEntries(kv.data)));

test('building: what goes into an exam and in what order', async (t) => {
  await t.test('a count of 10 over four topics starts with one item of each topic', async () => {
    const { exam } = await setup(spread());
    const e = await exam.build({ count: 10 });
    assert.equal(e.items.length, 10);
    assert.equal(e.available, 25);
    const topics = e.items.slice(0, 4).map((id) => Number(id.slice(1)) % 4);
    assert.equal(new Set(topics).size, 4);
  });
  await t.test('two builds over the same pool differ; after a submission the seen items come last', async () => {
    const { exam } = await setup(spread());
    const a = (await exam.build({ count: 25 })).items.join();
    const first = await exam.build({ count: 10 });
    const b = (await exam.build({ count: 25 })).items.join();
    assert.notEqual(a, b, 'shuffled');
    await exam.build({ ids: first.items });
    await exam.submit();
    const c = await exam.build({ count: 25 });
    const seenAt = c.items.map((id, i) => (first.items.includes(id) ? i : -1)).filter((i) => i >= 0);
    assert.deepEqual(seenAt, [15, 16, 17, 18, 19, 20, 21, 22, 23, 24]);
  });
  await t.test('filters narrow the pool; "mixed" keeps every source; the open exam is saved', async () => {
    const items = [item('a', { chapter: 'c1' }), item('b', { chapter: 'c2', src_kind: 'ministry' }), item('c', { chapter: 'c2', answer: choice })];
    const cases = [
      [{ chapter: 'c2' }, ['b', 'c'], 'one chapter'],
      [{ chapters: ['c1', 'c2'], sources: ['ministry'] }, ['b'], 'a source'],
      [{ sources: ['mixed', 'ministry'] }, ['a', 'b', 'c'], 'mixed ignores the rest'],
      [{ kinds: ['choice'] }, ['c'], 'an answer kind'],
      [{ exclude: ['a', 'b'] }, ['c'], 'exclusions'],
    ];
    for (const [filter, want, why] of cases) {
      const { exam, kv } = await setup(items);
      const e = await exam.build(filter);
      assert.deepEqual([...e.items].sort(), want, why);
      assert.deepEqual(kv.data.get(KEYS.examCurrent), e, why);
    }
  });
  await t.test('ids and published sets are taken whole and in order', async () => {
    const items = spread();
    const { exam } = await setup(items, { bankMore: { sets: [{ id: 's1', title: 'نموذج', status: 'published', items: ['q3', 'q1', 'q2'] }] } });
    assert.deepEqual((await exam.build({ ids: ['q9', 'q2'] })).items, ['q9', 'q2']);
    const s = await exam.build({ set: 's1' });
    assert.deepEqual(s.items, ['q3', 'q1', 'q2']);
    assert.equal(s.title, 'نموذج');
  });
  await t.test('refusals', async () => {
    const items = [item('a'), item('draft', { status: 'review' })];
    const sets = [{ id: 'd', title: 'مسودة', status: 'draft', items: ['a'] }];
    const cases = [
      [{ set: 'd' }, ERR.unpublished, 'an unpublished set'],
      [{ set: 'nope' }, ERR.unpublished, 'an unknown set'],
      [{ ids: ['a', 'gone'] }, ERR.missing, 'a missing item'],
      [{ ids: ['draft'] }, ERR.missing, 'an item not approved'],
      [{ chapter: 'c9' }, ERR.none, 'nothing matches'],
      [{ sources: ['monthly'] }, ERR.none, 'nothing approved from that source'],
    ];
    for (const [o, msg, why] of cases) {
      const { exam } = await setup(items, { bankMore: { sets } });
      await assert.rejects(exam.build(o), { message: msg }, why);
    }
    const { exam } = await setup(items, { bankMore: { sets } });
    assert.deepEqual((await exam.build({ set: 'd', preview: true })).items, ['a'], 'a preview may open a draft');
  });
});

test('answering: verdicts, encouragements and what is counted', async (t) => {
  await t.test('checking an item three times counts it once for progress and the competition', async () => {
    const { exam, count, calls } = await setup([item('a'), item('b')]);
    await exam.build({ ids: ['a', 'b'], scope: 'chapter' });
    for (const r of ['1', '٤٫٥ N', '4.5']) await exam.check('a', r);
    assert.equal(count('Progress.answer'), 1);
    assert.deepEqual(calls.find((c) => c[0] === 'Compete.answer'), ['Compete.answer', 'a', '1', 'chapter']);
    assert.equal(exam.get().graded.a.correct, true, 'the latest check stands');
  });
  await t.test('wrong answers take the encouragements in turn', async () => {
    const ids = ['a', 'b', 'c', 'd', 'e'];
    const { exam } = await setup(ids.map((id) => item(id)));
    await exam.build({ ids });
    const cheers = [];
    for (const id of ids) cheers.push((await exam.check(id, '99')).cheer);
    assert.deepEqual(cheers, [CHEER[0], CHEER[1], CHEER[2], CHEER[3], CHEER[0]]);
    assert.equal((await exam.check('a', '4.5')).cheer, null);
  });
  await t.test('a shown verdict carries the right answer and the worked solution', async () => {
    const { exam } = await setup([item('a')]);
    await exam.build({ ids: ['a'] });
    const v = await exam.check('a', '3');
    assert.deepEqual({ correct: v.correct, wantText: v.wantText, solution: v.solution, topic: v.topic }, { correct: false, wantText: '4.5 N', solution: 'الحل', topic: 't1' });
  });
  await t.test('bad input', async () => {
    const { exam } = await setup([item('a'), item('e', { answer: essay })]);
    await exam.build({ ids: ['a', 'e'] });
    for (const blank of ['', '   ', 'ًٌٍَُِّْ', 'ـــ', []]) {
      await assert.rejects(exam.check('a', blank), { message: ERR.blank }, JSON.stringify(blank));
    }
    await exam.answer('a', '4.5');
    await exam.answer('a', '  ');
    assert.equal('a' in exam.get().answers, false, 'a blank answer takes the kept one away');
    const long = 'الضوء ينعكس عن السطح '.repeat(250).slice(0, 5000);
    const v = await exam.check('e', long);
    assert.equal(exam.get().answers.e.length, 5000, 'a 5,000-character answer is kept whole');
    assert.deepEqual(v.keysMissing, []);
    await exam.check('a', '9'.repeat(TEXT_MAX + 50));
    assert.equal(exam.get().answers.a.length, TEXT_MAX, 'an answer beyond the limit is cut');
    await assert.rejects(exam.check('zz', '1'), { message: ERR.notInExam });
  });
  await t.test('without an open exam, or after it was submitted, changes are refused', async () => {
    const { exam } = await setup([item('a')]);
    await assert.rejects(exam.check('a', '1'), { message: ERR.noExam });
    await exam.build({ ids: ['a'] });
    await exam.submit();
    assert.equal(exam.get(), null);
    assert.throws(() => exam.move(1), { message: ERR.noExam });
  });
  await t.test('move clamps to the questions', async () => {
    const { exam } = await setup([item('a'), item('b')]);
    await exam.build({ ids: ['a', 'b'] });
    for (const [to, want] of [[5, 1], [-3, 0], ['1', 1]]) { await exam.move(to); assert.equal(exam.get().pos, want); }
  });
});

test('submitting: marks, pending essays, attempts and the steps after', async (t) => {
  const items = [
    item('num', { marks: null }),
    item('big', { marks: 11, answer: choice, topic: 't2' }),
    item('ess', { marks: 5, answer: essay, topic: 't2' }),
    item('skip', { marks: 0 }),
  ];
  await t.test('unanswered counts wrong, an unmarked essay is pending and adds only to the total', async () => {
    const { exam, kv, calls } = await setup(items);
    const e = await exam.build({ ids: ['num', 'big', 'ess', 'skip'], title: 'فصل', scope: 'chapter' });
    await exam.check('num', '٤٫٥');
    await exam.answer('big', 1);
    await exam.check('ess', 'الضوء');
    const a = await exam.submit();
    assert.deepEqual({ score: a.score, total: a.total, pending: a.pending, percent: a.percent }, { score: 12, total: 18, pending: 1, percent: 67 });
    assert.deepEqual(a.items.map((x) => [x.id, x.marks, x.correct]), [['num', 1, true], ['big', 11, true], ['ess', 5, null], ['skip', 1, false]]);
    assert.deepEqual(a.review, { hours: 1 }, 'the review summary rides on the returned attempt');
    assert.equal(kv.data.get(KEYS.attempt(e.id)).review, undefined, 'and is not stored');
    assert.deepEqual(kv.data.get(KEYS.attemptsIndex), [e.id]);
    assert.deepEqual(kv.data.get(KEYS.examSeen), { num: 1, big: 1, ess: 1, skip: 1 });
    assert.equal(kv.data.get(KEYS.examCurrent), null);
    assert.deepEqual(calls.filter((c) => c[0] === 'Compete.answer').map((c) => c[1]), ['num', 'ess', 'big'], 'the answer kept unchecked goes at submission');
    assert.deepEqual(calls.map((c) => c[0]).slice(-2), ['Progress.exam', 'Review.attempt']);
    const t2 = a.topics.find((x) => x.topic === 't2');
    assert.deepEqual({ asked: t2.asked, right: t2.right, pending: t2.pending }, { asked: 2, right: 1, pending: 1 });
  });
  await t.test('self-marks count, given before or at submission', async () => {
    const { exam, count } = await setup(items);
    await exam.build({ ids: ['ess'] });
    await exam.check('ess', 'شي');
    await exam.selfMark('ess', true);
    await exam.selfMark('ess', false);
    assert.equal(count('Progress.graded'), 1);
    assert.equal(exam.get().graded.ess.correct, false);
    const a = await exam.submit({ ess: true });
    assert.deepEqual([a.score, a.pending], [5, 0]);
  });
  await t.test('a failing hook does not undo the attempt', async () => {
    const { exam, kv } = await setup(items);
    const got = [];
    exam.onSubmit(() => { throw new Error('boom'); });
    exam.onSubmit((a) => got.push(a.id));
    const e = await exam.build({ ids: ['num'] });
    const a = await exam.submit();
    assert.deepEqual(got, [e.id]);
    assert.equal(kv.data.get(KEYS.attempt(e.id)).id, a.id);
    assert.deepEqual((await exam.attempts()).map((x) => x.id), [e.id]);
  });
  await t.test('weak topics and the weak-spot exam', async () => {
    const { exam } = await setup(spread());
    await assert.rejects(exam.buildWeakness(), { message: ERR.noMistakes });
    await exam.build({ ids: ['q0', 'q4', 'q1'] });
    await exam.check('q0', '4.5');
    await exam.check('q4', '1');
    await exam.check('q1', '1');
    await exam.submit();
    assert.deepEqual(exam.weakness().map((w) => [w.topic, w.rate]), [['t1', 1], ['t0', 0.5]]);
    const w = await exam.buildWeakness();
    assert.equal(w.scope, 'weakness');
    assert.deepEqual(w.items.slice(0, 2).sort(), ['q1', 'q4'], 'the wrong items first');
    assert.ok(w.items.every((id) => ['t0', 't1'].includes('t' + (Number(id.slice(1)) % 4))));
  });
});

test('the open exam across a restart', async (t) => {
  await t.test('resumes where it was, answers and verdicts kept', async () => {
    const { exam, kv } = await setup([item('a'), item('b')]);
    const e = await exam.build({ ids: ['a', 'b'] });
    await exam.check('a', '4.5');
    await exam.answer('b', '٣');
    await exam.move(1);
    const again = await setup([item('a'), item('b')], { kv: reopen(kv) });
    const r = await again.exam.resume();
    assert.equal(r.exam.id, e.id);
    assert.deepEqual([r.exam.pos, r.exam.answers.b, r.exam.graded.a.correct], [1, '٣', true]);
  });
  await t.test('an exam whose bank lost an item is dropped, and says so', async () => {
    const { exam, kv } = await setup([item('a'), item('b')]);
    await exam.build({ ids: ['a', 'b'] });
    const stored = reopen(kv);
    const again = await setup([item('a')], { kv: stored });
    assert.deepEqual(await again.exam.resume(), { exam: null, dropped: true });
    assert.equal(stored.data.get(KEYS.examCurrent), null);
    assert.deepEqual(await (await setup([item('a')], { kv: stored })).exam.resume(), { exam: null, dropped: false });
  });
  await t.test('an abandoned or submitted exam does not come back', async () => {
    for (const end of ['abandon', 'submit']) {
      const { exam, kv } = await setup([item('a')]);
      await exam.build({ ids: ['a'] });
      await exam[end]();
      assert.equal((await (await setup([item('a')], { kv: reopen(kv) })).exam.resume()).exam, null, end);
    }
  });
  await t.test('a failed write keeps the answer, and the next change saves it', async () => {
    const kv = fakeKV();
    const set = kv.set;
    let fail = false;
    kv.set = async (k, v) => { if (fail && k === KEYS.examCurrent) { fail = false; throw new Error('quota'); } return set(k, structuredClone(v)); };
    const { exam } = await setup([item('a'), item('b')], { kv });
    await exam.build({ ids: ['a', 'b'] });
    fail = true;
    assert.equal((await exam.check('a', '4.5')).correct, true);
    assert.equal(kv.data.get(KEYS.examCurrent).answers.a, undefined);
    await exam.move(1);
    assert.equal(kv.data.get(KEYS.examCurrent).answers.a, '4.5');
  });
  await t.test('every change is in the deferred write before the store has it, as it was then', async () => {
    // The store's writes never finish (a window killed mid-write): what survives is the deferred
    // write, which the next start replays.
    const kv = fakeKV();
    kv.set = () => new Promise(() => {});
    const { exam } = await setup([item('a'), item('b'), item('c', { answer: essay })], { kv });
    exam.build({ ids: ['a', 'b', 'c'] });
    await new Promise((ok) => setImmediate(ok));
    const steps = [
      [() => exam.answer('a', '٤٫٥'), (e) => e.answers.a === '٤٫٥', 'an answer kept unchecked'],
      [() => exam.check('b', '1'), (e) => e.graded.b?.correct === false, 'a check and its verdict'],
      [() => exam.selfMark('c', true), (e) => e.selfMarks.c === true, 'a self-mark'],
      [() => exam.move(2), (e) => e.pos === 2, 'the question on screen'],
    ];
    const kept = [];
    for (const [act, has, why] of steps) {
      act();
      await new Promise((ok) => setImmediate(ok));
      const e = kv.pending.get(KEYS.examCurrent);
      assert.ok(e && has(e), why);
      kept.push(e);
    }
    assert.equal(new Set(kept).size, kept.length, 'each change deferred as its own copy');
    assert.equal(kept[0].pos, 0, 'a later move does not alter what was deferred before it');
    const again = await setup([item('a'), item('b'), item('c', { answer: essay })], { kv: fakeKV(Object.fromEntries(kv.pending)) });
    const r = (await again.exam.resume()).exam;
    assert.deepEqual([r.answers, r.graded.b.correct, r.selfMarks, r.pos], [{ a: '٤٫٥', b: '1' }, false, { c: true }, 2]);
  });
  await t.test('a restart in the middle of a check finds the exam before or after it, never half', async () => {
    const kv = fakeKV();
    const snaps = [];
    const set = kv.set;
    kv.set = async (k, v) => { if (k === KEYS.examCurrent) snaps.push(structuredClone(v)); return set(k, v); };
    const { exam } = await setup([item('a')], { kv });
    await exam.build({ ids: ['a'] });
    await exam.check('a', '4.5');
    for (const s of snaps) assert.equal('a' in s.answers, 'a' in s.graded, 'a response is stored with its verdict');
  });
  await t.test('reset forgets the counts and the list, not the attempts', async () => {
    const { exam, kv } = await setup([item('a')]);
    const e = await exam.build({ ids: ['a'] });
    await exam.check('a', '1');
    await exam.submit();
    await exam.reset();
    assert.deepEqual([exam.topicStats(), await exam.attempts()], [[], []]);
    assert.ok(kv.data.get(KEYS.attempt(e.id)));
  });
});
