// Feature availability: the built-in list, what a release may replace, and the answers screens ask.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { makePremium, valid } from './premium.js';
import { fakeKV } from './fake-kv.mjs';

const SEED = JSON.parse(readFileSync(new URL('../data/seed-premium.json', import.meta.url), 'utf8'));
const file = (version, grades = {}, more = {}) => ({ schema: 1, kind: 'premium-config', version,
  features: [{ id: 'exams', page: 'quizzes' }, { id: 'games', page: 'games' }], grades, ...more });

test('the built-in list: every grade and tool as shipped', async () => {
  assert.equal(valid(SEED), true);
  const p = makePremium(fakeKV());
  await p.init(SEED);
  assert.equal(p.version, 6);
  const cases = [
    ['exams', 'chem', 'mid3', true], ['exams', 'arabic', 'mid3', false], ['prep', 'english', 'mid3', true],
    ['exams', 'chem', 'sci6', true], ['battle', 'physics', 'sci6', false], ['map', 'bio', 'sci6', true],
    ['exams', 'history', 'lit6', false], ['grades', 'history', 'lit6', true], ['compete', undefined, 'lit6', true],
  ];
  for (const [f, s, g, want] of cases) assert.equal(p.allows(f, s, g), want, `${f} ${s} ${g}`);
  assert.deepEqual(p.at('battle', 'sci6').soon, ['physics', 'math', 'bio']);
  assert.deepEqual(p.at('review', 'mid3').soon, []);
  assert.equal(p.soon('games', 'lit6'), true);
  assert.equal(p.soon('games', 'mid3'), false);
  assert.deepEqual(p.config.features.map((f) => f.id),
    ['compete', 'games', 'prep', 'battle', 'events', 'exams', 'review', 'map', 'grades', 'books']);
});

test('availability answers', async () => {
  const p = makePremium(fakeKV());
  await p.init(file(1, { mid3: { exams: { status: 'available' }, games: { status: 'available', subjects: ['chem'] } } }));
  const cases = [
    [() => p.allows('exams', 'bio', 'mid3'), true, 'available with no subject list: every subject'],
    [() => p.allows('games', 'chem', 'mid3'), true, 'listed subject'],
    [() => p.allows('games', 'bio', 'mid3'), false, 'unlisted subject'],
    [() => p.at('exams', 'sci6').status, 'none', 'a grade missing from the list reads none'],
    [() => p.soon('quizzes', 'sci6'), true, 'a page answers for the tool shown on it'],
    [() => p.soon('quizzes', 'mid3'), false, ''],
    [() => p.soon('nowhere', 'sci6'), false, 'no such tool'],
    [() => p.ofPage('quizzes')?.id, 'exams', ''],
  ];
  for (const [run, want, why] of cases) assert.equal(run(), want, why);
});

test('start and release: an invalid built-in list is empty, a kept or released one wins only when newer', async () => {
  const kv = fakeKV({ 'premium:cfg': file(3) });
  const p = makePremium(kv);
  await p.init({ kind: 'premium-config' });
  assert.equal(p.version, 3, 'invalid seed: empty (0), then the kept file');
  const newerSeed = makePremium(fakeKV({ 'premium:cfg': file(3) }));
  await newerSeed.init(file(5));
  assert.equal(newerSeed.version, 5, 'a kept file older than the built-in one is ignored');
  const bad = [
    [{ ...file(9), kind: 'removed' }, 'wrong kind'],
    [{ ...file(9), features: {} }, 'features not a list'],
    [file(9, { mid3: { exams: { status: 'maybe' } } }), 'unknown status'],
    [file(9, { mid3: [] }), 'grade entry not an object'],
    [{ ...file(9), features: [{ id: 'X' }] }, 'feature id'],
    [{ ...file(9), events: {} }, 'events not a list'],
  ];
  for (const [f, why] of bad) assert.throws(() => p.apply(f), { message: 'قائمة المزايا غير صالحة' }, why);
  assert.equal(p.apply(file(3)), false, 'not newer');
  assert.equal(p.apply(file(4)), true);
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(kv.data.get('premium:cfg').version, 4, 'kept');
});

test('events of the grade not yet ended, by start; an end date runs to the end of that day', async () => {
  const p = makePremium(fakeKV());
  const ev = (id, starts, ends, more) => ({ id, title: 't' + id, starts, ends, ...more });
  await p.init(file(1, {}, { events: [
    ev('b', '2025-03-10', '2025-03-20'), ev('a', '2025-03-01', '2025-03-15'), ev('old', '2025-01-01', '2025-02-01'),
    ev('lit', '2025-03-01', '2025-04-01', { grades: ['lit6'] }), ev('bad', 'soon', '2025-04-01'), { id: 'x', starts: '2025-03-01', ends: '2025-04-01' },
  ] }));
  const noon = (d) => new Date(d + 'T12:00:00').getTime();
  assert.deepEqual(p.events('mid3', noon('2025-03-12')).map((e) => e.id), ['a', 'b']);
  assert.deepEqual(p.events('mid3', noon('2025-03-15')).map((e) => e.id), ['a', 'b'], 'still on its last day');
  assert.deepEqual(p.events('lit6', noon('2025-03-16')).map((e) => e.id), ['lit', 'b']);
});
