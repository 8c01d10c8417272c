// The library's rules over small fixtures: grades coming soon, release definitions, page labels,
// the current book and the chapter wording.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { V } from '../core/registry.js';
import { makeLibrary, validDef, label, pageOf, chaptersN, chapterName, chapterLabel, CHEM_ID } from './library.js';
import { fakeKV } from './fake-kv.mjs';

// No book kept in pieces on this device; the content pack not loaded; nothing removed.
V.Offline = { has: () => false };
const NO_PACK = { ix: { ready: false }, pack: null, readerChapters: () => [] };
V.Content = NO_PACK;
V.Removed = { version: 1 };

const AT = 1_750_000_000;
const GRADES_FILE = { soon: ['sci6', 'lit6'], at: AT };
const book = (id, subject, grades, more = {}) => ({ id, subject, grades, main: true, kind: 'student', pages: 10, url: 'https://x/' + id + '.pdf', ...more });
const SEED = [
  book('ar3m-1', 'arabic', ['mid3'], { units: true }),
  book('math3m', 'math', ['mid3']),
  book('chem3m', 'chem', ['mid3']),
  book('phys3m', 'physics', ['mid3'], { url: '' }),
  book('en6-sb', 'english', [], { rev: 1, url: '' }),
];

async function started(stored = {}, opts) {
  const kv = fakeKV(stored, opts);
  const lib = makeLibrary(kv, undefined, (id) => kv.get('pos:' + id));
  await lib.init(SEED, GRADES_FILE);
  return { lib, kv };
}

function withBank(items, fn) {
  let passes = 0;
  V.Bank = { stamp: 1, list: () => { passes++; return items; }, bookOf: (it) => it.book };
  try { return fn(() => passes); } finally { delete V.Bank; }
}

test('built-in grades: the third intermediate first, the sixth grades coming soon and refused', async () => {
  const { lib } = await started();
  assert.deepEqual(lib.grades().map((g) => [g.id, g.soon]), [['mid3', false], ['sci6', true], ['lit6', true]]);
  assert.equal(await lib.setGrade('sci6'), false);
  assert.equal(await lib.setGrade('nope'), false);
  assert.equal(lib.grade, null);
  assert.equal(await lib.setGrade('mid3'), true);
  assert.equal(lib.grade, 'mid3');
});

test('a closed stored grade leaves none in force; a release not older than the build reopens it', async () => {
  const { lib } = await started({ 'ui:grade': 'sci6' });
  assert.equal(lib.grade, null);
  assert.equal(lib.storedGrade, 'sci6');
  const cases = [
    // list, version, applied, grade in force after, why
    [['lit6'], AT - 1, false, null, 'a release made before this build changes no grade'],
    ['lit6', AT + 5, false, null, 'a list that is not a list is ignored'],
    [['lit6'], 'x', false, null, 'a version that is not a number is ignored'],
    [['lit6', 'zz'], AT, true, 'sci6', 'same time as the build: applied, unknown ids dropped'],
    [['sci6'], AT + 10, true, null, 'closed again by a newer release'],
    [[], AT + 5, false, null, 'older than the list in force'],
    [[], AT + 20, true, 'sci6', 'opened again without the student choosing'],
  ];
  for (const [list, version, applied, grade, why] of cases) {
    assert.equal(lib.applySoon(list, version), applied, why);
    assert.equal(lib.grade, grade, why);
  }
  assert.equal(lib.isSoon('lit6'), false);
});

test('validDef refuses what a release may not carry', () => {
  const good = { id: 'phys6s', subject: 'physics', grades: ['sci6'], pages: 3, chapters: [{ from: 1, to: 3, title: 'ت' }], labels: [null, 1, 2] };
  assert.equal(validDef(good), true);
  const bad = [
    [{ id: 'p' }, 'id of one character'],
    [{ id: 'Phys6s' }, 'upper-case letter'],
    [{ id: '-phys' }, 'starts with a hyphen'],
    [{ subject: 'music' }, 'subject outside the table'],
    [{ grades: ['sci6', 'prep5'] }, 'grade outside the table'],
    [{ grades: 'sci6' }, 'grades not a list'],
    [{ pages: 0 }, 'pages 0'],
    [{ pages: 2.5, labels: null }, 'pages not an integer'],
    [{ labels: [null, 1] }, 'labels one element short'],
    [{ chapters: [{ from: 1, to: '3', title: 'ت' }] }, 'chapter page not an integer'],
    [{ chapters: [{ from: 1, to: 3 }] }, 'chapter without a title'],
    [{ chapters: null }, 'no chapter list'],
  ];
  for (const [change, why] of bad) assert.equal(validDef({ ...good, ...change }), false, why);
  assert.equal(validDef({ ...good, labels: undefined }), true, 'labels may be absent');
});

test('release definitions: a higher rev replaces the copied fields and keeps url and bank', async () => {
  const { lib } = await started();
  lib.setBanks(['math3m']);
  const def = (id, rev, more = {}) => ({ id, subject: 'math', grades: ['mid3'], pages: 12, chapters: [], rev, ...more });
  const cases = [
    // defs, counted, check, why
    [[def('math3m', 0, { label: 'x' })], 0, (b) => b.label === undefined, 'same rev (absent) changes nothing'],
    [[def('math3m', 2, { label: 'new', url: 'https://evil/', bank: false, grades: ['mid3'] })], 1,
      (b) => b.label === 'new' && b.url === 'https://x/math3m.pdf' && b.bank === true && b.pages === 12, 'higher rev'],
    [[def('math3m', 1, { label: 'older' })], 0, (b) => b.label === 'new', 'lower rev changes nothing'],
    [[def('math3m', 3, { grades: ['sci6'] }), { id: 'bad' }], 1, (b) => b.grades.join() === 'sci6', 'invalid one skipped, the rest applies'],
  ];
  for (const [defs, counted, check, why] of cases) {
    assert.equal(lib.addRemote(defs), counted, why);
    assert.ok(check(lib.book('math3m')), why);
  }
  assert.equal(lib.addRemote([def('geo6', 1, { subject: 'geography', grades: ['lit6'] })]), 1);
  assert.deepEqual([lib.book('geo6').url, lib.book('geo6').textbook], ['', true]);
  assert.equal(lib.addRemote([def(CHEM_ID, 99, { subject: 'chem' })]), 0, 'the built-in chemistry book is never replaced');
  assert.equal(lib.book(CHEM_ID).pages, 288);
  assert.equal(lib.addRemote([{ ...def('en6-sb', 2), subject: 'english', grades: ['sci6'] }]), 1, 'a sixth-grade book put on a shelf');
  assert.ok(lib.gradeBooks('sci6').some((b) => b.id === 'en6-sb'));
});

test('the chemistry book takes its page count and printed numbers from the content pack, else 288', async () => {
  const labels = [null, null, null, 1, 2, 3];
  const chapters = [{ n: 1, id: 'c1', name: 'الفصل الأول', title: 'ت', from: 4, to: 6, q: null, lessons: [] }];
  const packBook = (more) => ({ id: CHEM_ID, sha256: 'ab', page_size: [538, 737], ...more });
  const cases = [
    // pack book, pages, labels, why
    [packBook({ pages: 6, labels }), 6, labels, 'the shipped PDF as the pack describes it'],
    [packBook({ pages: 6 }), 6, undefined, 'a pack without labels: file pages are the printed ones'],
    [packBook({ pages: 6, labels: labels.slice(1) }), 6, undefined, 'labels one short are left out'],
    [packBook({ pages: 6, labels: [null, 'x', null, 1, 2, 3] }), 6, undefined, 'a label that is no number'],
    [packBook({ pages: 0, labels: [] }), 288, undefined, 'no page count: the fixed one'],
    [{ ...packBook({ pages: 6, labels }), id: 'other' }, 288, undefined, 'a pack of another book'],
    [undefined, 288, undefined, 'no pack'],
  ];
  try {
    for (const [book, pages, want, why] of cases) {
      V.Content = { ix: { ready: true }, readerChapters: () => chapters, pack: book ? { book } : null };
      const { lib } = await started();
      const chem = lib.book(CHEM_ID);
      assert.deepEqual([chem.pages, chem.labels], [pages, want], why);
      assert.deepEqual([chem.title, chem.url, chem.bank, chem.grades, chem.chapters], ['الكيمياء', '', true, ['sci6'], chapters], why);
      if (want) assert.deepEqual([label(chem, 2), label(chem, 5), pageOf(chem, 3)], [null, 2, 6], why);
    }
  } finally { V.Content = NO_PACK; }
});

test('printed page numbers', () => {
  const b = { labels: [null, null, 3, null, 5] };
  const cases = [
    [label, b, 1, null, 'a page without a printed number'],
    [label, b, 3, 3, 'a numbered page'],
    [label, b, 9, null, 'past the end'],
    [label, {}, 7, 7, 'no labels: the file page'],
    [pageOf, b, 4, 3, 'the greatest label not above the number'],
    [pageOf, b, 5, 5, 'exact'],
    [pageOf, b, 2, 1, 'below every label: page 1'],
    [pageOf, { labels: [1, 1, 2] }, 1, 1, 'the first page of a repeated label'],
    [pageOf, {}, 40, 40, 'no labels: the number itself'],
  ];
  for (const [fn, bk, n, want, why] of cases) assert.equal(fn(bk, n), want, why);
});

test('chapter wording', () => {
  const ch = (names, more = {}) => ({ chapters: names.map((name, i) => ({ n: i + 1, name })), ...more });
  const n = (k, more) => ch(Array.from({ length: k }, () => 'الفصل'), more);
  const cases = [
    [ch([]), '٠ فصول', 'no chapter counts zero'],
    [ch(['الفصل الأول', 'مرجع']), 'فصل واحد', 'a reference section is not counted'],
    [ch(['أ', 'الأدب', 'تمرينات', 'ب']), 'فصلين', 'literature and exercises are not counted'],
    [n(3), '٣ فصول', ''], [n(10), '١٠ فصول', ''], [n(11), '١١ فصلًا', ''],
    [n(1, { units: true }), 'وحدة واحدة', ''], [n(2, { subject: 'english' }), 'وحدتين', 'english counts units'],
    [n(4, { units: true }), '٤ وحدات', ''], [n(13, { units: true }), '١٣ وحدة', ''],
  ];
  for (const [bk, want, why] of cases) assert.equal(chaptersN(bk), want, why);
  assert.equal(chapterName({ n: 2 }), 'الفصل الثاني');
  assert.equal(chapterName({ n: 13 }), 'الفصل 13');
  assert.equal(chapterName({ n: 1, name: 'الوحدة الأولى' }), 'الوحدة الأولى');
  assert.equal(chapterLabel({ n: 1, title: 'الذرة' }), 'الفصل الأول · الذرة');
  assert.equal(chapterLabel({ n: 1, title: 'الفصل الأول' }), 'الفصل الأول');
  assert.equal(chapterLabel({ n: 1, name: 'الوحدة الأولى', title: '\u2068Unit 1\u2069' }), 'الوحدة الأولى');
  assert.equal(chapterLabel({ n: 1 }), 'الفصل الأول');
});

test('the current book: the last one, else the banked book with the most questions, ties by subject order', async () => {
  const { lib } = await started({ 'ui:grade': 'mid3' });
  assert.equal(lib.current().id, 'ar3m-1', 'no bank anywhere: the first subject with a ready book');
  lib.setBanks(['math3m', 'chem3m', 'phys3m']);
  const items = (m, c) => [...Array(m).fill({ book: 'math3m' }), ...Array(c).fill({ book: 'chem3m' })];
  withBank(items(2, 2), (passes) => {
    assert.equal(lib.current().id, 'math3m', 'equal counts: math comes before chem in the grade');
    for (let i = 0; i < 50; i++) lib.current();
    assert.equal(passes(), 1, 'the counts are made once per bank change');
    V.Bank.stamp = 2;
    lib.current();
    assert.equal(passes(), 2);
  });
  withBank(items(1, 3), () => assert.equal(lib.current().id, 'chem3m'));
  lib.setLast('ar3m-1');
  withBank(items(1, 3), () => assert.equal(lib.current().id, 'ar3m-1', 'the grade\'s last book wins'));
  assert.equal(lib.current('lit6'), null);
});

test('the bank book: wanted, current, then the first banked book in subject order; ready not needed', async () => {
  const { lib } = await started({ 'ui:grade': 'mid3' });
  lib.setBanks(['phys3m', 'math3m']);
  const cases = [
    ['phys3m', undefined, 'phys3m', 'wanted and acceptable, although its PDF is not ready'],
    ['ar3m-1', undefined, 'math3m', 'wanted has no bank: the current book'],
    [null, (b) => b.subject === 'physics', 'phys3m', 'the caller\'s test rules out the current book'],
    [null, () => false, null, 'nothing passes'],
  ];
  for (const [want, only, id, why] of cases) assert.equal(lib.bankBook(want, undefined, only)?.id ?? null, id, why);
  assert.equal(lib.bankBook('math3m', 'sci6')?.id, CHEM_ID, 'wanted is not on that shelf: the grade\'s own banked book');
  assert.equal(lib.bankBook('math3m', 'lit6'), null);
});

test('start: grade and last book read together; the most recently read book becomes the last one', async () => {
  const pos = (at) => ({ n: 1, f: 0, z: 1, at });
  const cases = [
    [{ 'pos:math3m': pos(5), 'pos:chem3m': pos(9) }, 'chem3m', 'greatest time wins'],
    [{ 'pos:math3m': pos(9), 'pos:chem3m': pos(9) }, 'math3m', 'a tie keeps list order'],
    [{ 'ui:lastBook': { mid3: 'ar3m-1' }, 'pos:chem3m': pos(9) }, 'ar3m-1', 'a stored last book is kept'],
    [{ 'ui:lastBook': [1, 2], 'pos:chem3m': pos(9) }, 'chem3m', 'a map that is not an object is ignored'],
  ];
  for (const [stored, want, why] of cases) {
    const { lib, kv } = await started({ 'ui:grade': 'mid3', ...stored });
    assert.equal(lib.current().id, want, why);
    assert.equal(kv.writes.length, 0, 'nothing written back at start: ' + why);
  }
  const { lib } = await started({ 'ui:grade': 'mid3' }, { failGet: true });
  assert.equal(lib.grade, null, 'a failed read counts as nothing');
});

test('grade listeners and the last-book record', async () => {
  const { lib, kv } = await started();
  const heard = [];
  lib.onGrade(() => { throw new Error('a broken listener'); });
  const off = lib.onGrade((g, prev) => heard.push([g, prev]));
  await lib.setGrade('mid3');
  await lib.setGrade('mid3');
  assert.deepEqual(heard, [['mid3', null]], 'the same grade again calls no listener');
  assert.equal(kv.writes.filter(([, k]) => k === 'ui:grade').length, 2, 'but writes it again');
  off();
  lib.setLast('math3m');
  lib.setLast('math3m');
  lib.setLast({ id: 'mine-1' });
  lib.setLast('en6-sb');
  // The choice is written once its turn in the queue comes; wait for that write, not for a time.
  for (let i = 0; i < 1000 && !kv.writes.some(([, k]) => k === 'ui:lastBook'); i++) await Promise.resolve();
  assert.equal(kv.writes.filter(([, k]) => k === 'ui:lastBook').length, 1);
  assert.deepEqual(kv.data.get('ui:lastBook'), { mid3: 'math3m' });
});

test('shelves: main books first, subjects with their ready books', async () => {
  const { lib } = await started({ 'ui:grade': 'mid3' });
  lib.addRemote([{ id: 'ar3m-2', subject: 'arabic', grades: ['mid3'], pages: 5, chapters: [], main: false }]);
  lib.addRemote([{ id: 'ar3m-0', subject: 'arabic', grades: ['mid3'], pages: 5, chapters: [], main: true }]);
  assert.deepEqual(lib.booksOf('arabic').map((b) => b.id), ['ar3m-1', 'ar3m-0', 'ar3m-2']);
  const s = lib.subjects();
  assert.deepEqual(s.map((x) => x.id), ['islamic', 'arabic', 'english', 'math', 'social', 'health', 'chem', 'physics']);
  assert.deepEqual(s.filter((x) => x.ready).map((x) => x.id), ['arabic', 'math', 'chem']);
  V.Offline = { has: (id) => id === 'phys3m' };
  try { assert.equal(lib.subjects().at(-1).ready, true, 'a piece list makes a book ready'); } finally { delete V.Offline; }
  assert.equal(lib.subject('chem').name, 'الكيمياء');
  assert.equal(lib.book(CHEM_ID).label, 'كتاب الكيمياء');
});
