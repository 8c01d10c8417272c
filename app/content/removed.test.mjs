// Removed topics: validity, what a release may replace, and what counts as removed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { makeRemoved, valid } from './removed.js';
import { fakeKV } from './fake-kv.mjs';
import { V } from '../core/registry.js';

// The bank: an item's own book, else the engine bank's.
V.Bank = { bookOf: (it) => it.book || 'chem-6sci-2025' };

const SEED = JSON.parse(readFileSync(new URL('../data/seed-removed.json', import.meta.url), 'utf8'));
const file = (version, books = {}, more = {}) => ({ schema: 1, kind: 'removed', version, exam: '', source: null, books, ...more });
const BOOK = { id: 'phys3m', chapters: [{ id: 'u2', from: 40, to: 60 }] };

test('the built-in list removes nothing', async () => {
  const r = makeRemoved(fakeKV());
  await r.init(SEED);
  assert.deepEqual([valid(SEED), r.version, r.any(), r.word(), r.item({ chapter: 'c1' })], [true, 1, false, 'محذوف', false]);
});

test('what counts as removed', async () => {
  const r = makeRemoved(fakeKV());
  await r.init(file(2, {
    'chem-6sci-2025': { chapters: ['c8'], topics: ['c2t3'] },
    phys3m: { chapters: ['u2'], pages: [[120, 135]] },
  }, { exam: '٢٠٢٧', source: 'https://moe.gov.iq/a' }));
  const cases = [
    [() => r.page('phys3m', 120, BOOK), true, 'first page of a range'],
    [() => r.page('phys3m', 135, BOOK), true, 'last page of a range'],
    [() => r.page('phys3m', 136, BOOK), false, 'past the range'],
    [() => r.page('phys3m', 45, BOOK), true, 'inside a removed chapter of the book'],
    [() => r.page('math3m', 120), false, 'another book'],
    [() => r.chapter('phys3m', 'u2'), true, ''],
    [() => r.item({ chapter: 'c8' }), true, 'a question without a book is judged against the engine book'],
    [() => r.item({ topic: 'c2t3', chapter: 'c2' }), true, 'removed topic'],
    [() => r.item({ book: 'phys3m', chapter: 'c8' }), false, 'the chapter is removed for another book'],
    [() => r.item({ book: 'phys3m', chapter: 'u1', page: 130 }), true, 'page in a range'],
    [() => r.word(), 'محذوف من امتحان ٢٠٢٧', ''],
    [() => r.any('phys3m'), true, ''],
    [() => r.any('math3m'), false, ''],
  ];
  for (const [run, want, why] of cases) assert.equal(run(), want, why);
});

test('invalid lists are refused; a kept or released list wins only when newer', async () => {
  const kv = fakeKV({ 'removed:cfg': file(3, { b: { topics: ['t'] } }) });
  const r = makeRemoved(kv);
  await r.init(SEED);
  assert.equal(r.version, 3);
  const bad = [
    [file(9, { 'a b': {} }), 'book id with a space'],
    [file(9, { b: { pages: [[5, 4]] } }), 'first page after the last'],
    [file(9, { b: { pages: [[0, 4]] } }), 'page 0'],
    [file(9, { b: { topics: Array(401).fill('t') } }), 'more than 400 entries'],
    [file(9, { b: { chapters: ['x'.repeat(61)] } }), 'id of 61 characters'],
    [file(9, {}, { source: 'http://moe.gov.iq' }), 'source not https'],
    [file(9, {}, { source: 'https://a b' }), 'source with white space'],
    [file(9, {}, { exam: 2027 }), 'exam not text'],
    [{ ...file(9), books: [] }, 'books not an object'],
  ];
  for (const [f, why] of bad) assert.throws(() => r.apply(f), { message: 'قائمة المحذوفات غير صالحة' }, why);
  assert.equal(r.apply(file(3)), false);
  assert.equal(r.apply(file(4)), true);
  assert.equal(r.any(), false);
  await new Promise((ok) => setTimeout(ok, 0));
  assert.equal(kv.data.get('removed:cfg').version, 4);
});
