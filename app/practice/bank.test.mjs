// The Bank store: loading the device's and the built-in banks, merging, the clash test, filters,
// the printed view, the release copy, authoring behind the permission matrix, and repeated
// questions grouped by wording and by link.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeBank, visible } from './bank.js';
import { makePerm } from '../core/perm.js';
import { fakeKV } from '../content/fake-kv.mjs';
import { KEYS } from '../core/keys.js';

const num = (value, expr = String(value)) => ({ kind: 'numeric', value, expr });
const it = (id, more = {}) => {
  const [exam, path] = id.split('#');
  return { id, exam, path, text: 'سؤال ' + id, topic: 'c1t1', chapter: 'c1', ready: true, answer: num(1), ...more };
};
const bank = (book, version, items, more = {}) => ({ schema: 1, kind: 'question-bank', id: book + '.bank', version, book, items, ...more });
const CHEM = 'chem-6sci-2025';
const chem = (version, items = [it('chem6-2022-d1#س1/أ')], more = {}) => bank(CHEM, version, items, {
  subject: 'chem', exams: [{ id: 'chem6-2022-d1', book: CHEM, year: 2022, session: 'الدور الأول' }], ...more,
});
const phys = (version = 1, more = {}) => bank('phys3m', version, [
  it('phys3m-m1#س1', { topic: 'phys3m-c1t1', chapter: 'phys3m-c1', src_kind: 'practice' }),
], { subject: 'physics', topics: [{ id: 'phys3m-c1t1', chapter: 'phys3m-c1', name: 'الحركة' }], exams: [{ id: 'phys3m-m1', year: 2025, session: 'نموذج ١' }], ...more });

function fresh(stored = {}, opts = {}) {
  const kv = fakeKV(stored, opts);
  const perm = makePerm();
  let removedItems = new Set();
  const b = makeBank({ kv, perm, removed: () => ({ item: (q) => removedItems.has(q.id) }), now: () => 1000 });
  return { b, kv, perm, remove: (ids) => { removedItems = new Set(ids); } };
}

test('loading: which copy of each bank is used and what is written back', async (t) => {
  await t.test('an older stored engine bank gives way to the built-in one, which is kept', async () => {
    const { b, kv } = fresh({ [KEYS.bankCurrent]: chem(2) });
    await b.init(chem(3), []);
    assert.equal(b.meta.version, 3);
    assert.deepEqual(kv.writes, [['copy', KEYS.bankCurrent]]);
  });
  await t.test('a newer stored engine bank wins and nothing is written', async () => {
    const { b, kv } = fresh({ [KEYS.bankCurrent]: chem(4) });
    await b.init(chem(3), []);
    assert.equal(b.meta.version, 4);
    assert.deepEqual(kv.writes, []);
  });
  await t.test('a stored engine bank without items never wins', async () => {
    const { b } = fresh({ [KEYS.bankCurrent]: chem(9, []) });
    await b.init(chem(3), []);
    assert.equal(b.meta.version, 3);
  });
  await t.test('an absent version reads as 1', async () => {
    const stored = chem(undefined);
    delete stored.version;
    const { b } = fresh({ [KEYS.bankCurrent]: stored });
    await b.init(chem(1), []);
    assert.equal(b.meta.version, undefined, 'the stored copy (version absent = 1) is at least the built-in 1');
  });
  await t.test('failed reads count as no stored copy', async () => {
    const { b } = fresh({}, { failGet: true });
    await b.init(chem(3), [phys()]);
    assert.deepEqual(b.books(), [CHEM, 'phys3m']);
  });
  await t.test('built-in books of other subjects are loaded and listed once', async () => {
    const { b, kv } = fresh();
    await b.init(chem(1), [phys(), phys(), { kind: 'question-bank', book: 'x' }, chem(7), null]);
    assert.deepEqual(b.books(), [CHEM, 'phys3m'], 'non-banks, repeats and the engine book are left out');
    await kv.flush();
    assert.deepEqual(kv.data.get(KEYS.banksMore), ['phys3m']);
    assert.equal(kv.data.get(KEYS.bank('phys3m')).version, 1);
  });
  await t.test('a kept bank of a book listed on the device loads without a built-in copy', async () => {
    const { b, kv } = fresh({ [KEYS.banksMore]: ['phys3m'], [KEYS.bank('phys3m')]: phys(5) });
    await b.init(chem(1), []);
    assert.deepEqual([b.books(), b.metaOf('phys3m').version, kv.writes.filter(([, k]) => k !== KEYS.bankCurrent)], [[CHEM, 'phys3m'], 5, []]);
  });
  await t.test('a bank that reuses another book\'s ids is left out, the others load', async () => {
    const bad = phys(1, { book: 'math3m', id: 'math3m.bank' });
    bad.items = [it('math3m-m1#س1', { chapter: 'c1', topic: 'math3m-t' })];
    const { b } = fresh();
    await b.init(chem(1), [bad, phys()]);
    assert.deepEqual(b.books(), [CHEM, 'phys3m']);
  });
  await t.test('nothing at all gives an empty bank', async () => {
    const { b } = fresh();
    await b.init(null, null);
    assert.deepEqual([b.size, b.books(), b.list()], [0, [], []]);
  });
});

test('merging gives other books\' records their book and keeps bank order', async () => {
  const { b } = fresh();
  await b.init(chem(1), [phys()]);
  assert.deepEqual(b.list().map((x) => [x.id, b.bookOf(x)]), [['chem6-2022-d1#س1/أ', CHEM], ['phys3m-m1#س1', 'phys3m']]);
  assert.deepEqual(b.papers('phys3m').map((p) => p.id), ['phys3m-m1']);
  assert.deepEqual(b.topic('phys3m-c1t1'), { id: 'phys3m-c1t1', chapter: 'phys3m-c1', name: 'الحركة', book: 'phys3m' });
  assert.equal(b.meta.book, CHEM);
  assert.equal(b.has('phys3m'), true);
});

test('list filters', async () => {
  const { b, remove } = fresh();
  await b.init(chem(1, [
    it('p#1', { topic: 'c1t5', chapter: 'c1', type: 'calc' }),
    it('p#2', { topic: 'c2t1', chapter: 'c2', type: 'choose', answer: { kind: 'choice', options: ['a', 'b'], correct: 0 } }),
    it('p#3', { topic: 'c2t1', chapter: 'c2', status: 'draft' }),
    it('p#4', { topic: 'c2t2', chapter: 'c2', ready: false, src_kind: 'practice' }),
    it('q#1', { topic: 'c2t2', chapter: 'c2', deleted: true }),
  ]), []);
  const ids = (f) => b.list(f).map((x) => x.id);
  const cases = [
    [{ topic: 'c1t5', chapter: 'c2' }, ['p#1'], 'a topic wins over a chapter'],
    [{ chapter: 'c2' }, ['p#2', 'p#3', 'p#4'], 'deleted items are never indexed'],
    [{ exam: 'p', chapter: 'c1' }, ['p#1'], 'a chapter wins over a paper'],
    [{ visible: true }, ['p#1', 'p#2'], 'drafts and unready items are not visible'],
    [{ ready: false }, ['p#4'], ''],
    [{ type: 'calc' }, ['p#1'], ''],
    [{ kind: 'choice' }, ['p#2'], ''],
    [{ source: 'ministry' }, ['p#1', 'p#2', 'p#3'], 'an absent source reads as ministry'],
    [{ source: 'practice' }, ['p#4'], ''],
    [{ status: 'approved' }, ['p#1', 'p#2', 'p#4'], 'an absent status reads as approved'],
    [{ book: 'phys3m' }, [], ''],
  ];
  for (const [f, want, why] of cases) assert.deepEqual(ids(f), want, why + ' ' + JSON.stringify(f));
  remove(['p#2']);
  assert.deepEqual(ids({ visible: true }), ['p#1'], 'a question taken out of this year\'s exam is not offered');
  assert.equal(visible({ ready: true }), true);
  assert.equal(visible({ ready: false }), false);
});

test('the printed view', async () => {
  const { b } = fresh();
  const q = { id: 'p#س1', exam: 'p', n: 'س1', instr: 'أجب عن الأسئلة', passage: 'نص القطعة',
    parts: [{ label: 'ب', text: 'اختر الإجابة الصحيحة', instr: 'اختر' }] };
  await b.init(chem(1, [
    it('p#س1/ب/2', { q: 'p#س1', marks: 4 }),
    it('p#س1/ب', { q: 'p#س1', instr: 'علل' }),
    it('p#س9', { number: 'س9', src_kind: 'practice' }),
  ], { questions: [q], exams: [{ id: 'p', year: 2025, session: 'نموذج ٢' }] }), [
    bank('en3m-sb', 1, [it('en3m-sb-m1#Q1', { q: 'en3m-sb-m1#Q1', chapter: 'en3m-sb-u1', topic: 'en3m-sb-t1' })], {
      subject: 'english', questions: [{ id: 'en3m-sb-m1#Q1', exam: 'en3m-sb-m1', n: 'Q1', passage: 'Read.' }] }),
  ]);
  const sub = b.present('p#س1/ب/2');
  assert.deepEqual([sub.number, sub.stem, sub.instr, sub.marks, sub.dir, sub.exam.id],
    ['س1 / ب / 2', [{ label: 'النص', text: 'نص القطعة' }, { label: 'ب', text: 'اختر الإجابة الصحيحة' }], 'اختر', 4, null, 'p']);
  const part = b.present('p#س1/ب');
  assert.deepEqual([part.number, part.stem.length, part.instr], ['س1 / ب', 1, 'علل'], 'a part shows no part stem; its own instruction wins');
  const loose = b.present('p#س9');
  assert.deepEqual([loose.number, loose.stem, loose.sourceLabel, loose.source], ['س9', [], 'نموذج فلمورا ٢', 'practice']);
  const en = b.present('en3m-sb-m1#Q1');
  assert.deepEqual([en.dir, en.lang, en.stem[0].label], ['ltr', 'en', 'Text']);
  assert.throws(() => b.present('nope'), { name: 'BankError', message: 'no such question: nope' });
  assert.throws(() => b.grade('nope', 1), { name: 'BankError' });
  assert.equal(b.grade('p#س9', '١').correct, true);
});

test('short answers of an English bank compare without letter case; elsewhere case stays', async () => {
  const { b } = fresh();
  const went = { kind: 'exact', accept: ['went'], model: 'went' };
  await b.init(chem(1, [it('p#س1', { answer: { kind: 'exact', accept: ['CO'], model: 'CO' } })]), [
    bank('en3m-sb', 1, [it('en3m-sb-m1#Q1', { chapter: 'en3m-sb-u1', topic: 'en3m-sb-t1', answer: went })], { subject: 'english' }),
  ]);
  assert.deepEqual(['Went', 'WENT', 'wented'].map((r) => b.grade('en3m-sb-m1#Q1', r).correct), [true, true, false]);
  assert.deepEqual(['CO', 'Co'].map((r) => b.grade('p#س1', r).correct), [true, false]);
});

test('source labels: the ministry\'s papers by year and round, ours by model number', async () => {
  const { b } = fresh();
  await b.init(chem(1, [], { exams: [{ id: 'm', year: 2022, session: 'الدور الأول' }, { id: 'ours', year: 2025, session: 'الجولة' }] }), []);
  const cases = [
    [{ exam: 'm' }, 'وزاري 2022 — الدور الأول'],
    [{ ministry: { year: 2019, session: 'الدور الثاني' } }, 'وزاري 2019 — الدور الثاني'],
    [{ ministry: { year: 2019 } }, 'وزاري 2019'],
    [{}, 'وزاري'],
    [{ src_kind: 'monthly', prov: { source_name: 'ثانوية' } }, 'شهري — ثانوية'],
    [{ src_kind: 'practice' }, 'تدريبي'],
    [{ src_kind: 'practice', exam: 'ours' }, 'نموذج فلمورا ٢', 'without a number in the round, its place among the papers'],
    [{ src_kind: 'generated' }, 'مولّد'],
  ];
  for (const [item, want, why] of cases) assert.equal(b.sourceLabel(item), want, why);
});

test('clash: a second book may not reuse the engine book\'s ids', async () => {
  const { b, kv } = fresh();
  await b.init(chem(1), []);
  const bad = phys(1);
  bad.items.push(it('phys3m-m1#س2', { chapter: 'c1', topic: 'phys3m-c1t1' }));
  assert.deepEqual(b.clash(bad), ['c1']);
  await assert.rejects(b.applyBank(bad), { message: 'بنك أسئلة يعيد معرّفات كتاب آخر: c1' });
  assert.equal(kv.data.has(KEYS.bank('phys3m')), false, 'nothing is stored');
  assert.deepEqual(b.books(), [CHEM]);
  assert.deepEqual(b.clash(phys(1), [bank(CHEM, 1, [it('x#1', { topic: 'phys3m-c1t1' })])]), ['phys3m-c1t1'], 'an extra bank stands in for the device\'s copy');
});

test('applyBank keeps each book\'s bank under its key', async () => {
  const { b, kv } = fresh();
  await b.init(chem(1), []);
  const stamp = b.stamp;
  await b.applyBank(phys(2));
  assert.deepEqual([kv.data.get(KEYS.banksMore), kv.data.get(KEYS.bank('phys3m')).version, b.books()], [['phys3m'], 2, [CHEM, 'phys3m']]);
  await b.applyBank(chem(5));
  assert.deepEqual([kv.data.get(KEYS.bankCurrent).version, b.meta.version, b.books()], [5, 5, [CHEM, 'phys3m']]);
  assert.ok(b.stamp > stamp);
  await assert.rejects(b.applyBank({ kind: 'booklet', items: [] }), { message: 'هذا الملف ليس بنك أسئلة' });
});

test('the release copy of one book holds only what a student may see, without stamps', async () => {
  const { b } = fresh();
  await b.init(null, []);
  b.load(bank(CHEM, 3, [
    it('a#1', { q: 'a#س1', rev: 4, by: 'x:admin', updated: 5, dirty: true }),
    it('a#2', { status: 'review' }),
    it('a#3', { book: 'phys3m' }),
  ], {
    subject: 'chem',
    exams: [{ id: 'a', year: 2022, session: 'د', questions: ['a#س1'] }, { id: 'b', year: 2021, session: 'د', status: 'draft' }],
    questions: [{ id: 'a#س1', exam: 'a', n: 'س1' }, { id: 'a#س2', exam: 'a', n: 'س2' }],
    sets: [{ id: 's1', title: 't', status: 'published', items: ['a#1'] }, { id: 's2', title: 't', status: 'published', items: ['a#2'] }],
    topics: [{ id: 't1', chapter: 'c1', name: 'موضوع', rev: 2 }],
  }));
  const copy = b.bankFor(CHEM);
  assert.deepEqual(copy.topics, [{ id: 't1', chapter: 'c1', name: 'موضوع' }], 'the book\'s topics travel with its questions');
  assert.deepEqual(copy.items, [{ ...it('a#1', { q: 'a#س1' }), book: CHEM, ready: true, status: 'approved' }]);
  assert.deepEqual(copy.exams, [{ id: 'a', year: 2022, session: 'د' }]);
  assert.deepEqual([copy.questions.map((q) => q.id), copy.sets.map((s) => s.id)], [['a#س1'], ['s1']]);
  assert.deepEqual([copy.id, copy.version, copy.kind, copy.subject], ['bank-' + CHEM, 0, 'question-bank', 'chem']);
});

test('authoring: every write asks the permission matrix, stamps who and when', async () => {
  const { b, perm, kv } = fresh();
  await b.init(chem(1), []);
  await assert.rejects(b.upsertItem(it('n#1')), { name: 'PermissionError' }, 'a student writes nothing');

  perm.setUser({ id: 'w', role: 'admin', grants: ['questions:write', 'exams:write'] });
  await assert.rejects(b.upsertItem({ id: 'n#1' }), { name: 'ValidationError', message: /^السؤال مرفوض: لا يوجد نص للسؤال ، لا يوجد موضوع$/ });
  const rec = await b.upsertItem(it('n#1', { status: 'approved', src_kind: 'practice', chapter: 'c1', prov: { source_name: 'فلمورا', subject: 'chem', grade: 'sci6' } }));
  assert.deepEqual([rec.status, rec.rev, rec.by, rec.updated, rec.ready, rec.book], ['review', 1, 'w:admin', 1000, true, CHEM],
    'without approval rights an approved item goes to review');
  assert.equal((await b.upsertItem({ ...rec, answer: null })).rev, 2);
  assert.equal(b.item('n#1').ready, false);
  await assert.rejects(b.setStatus('n#1', 'approved'), { name: 'PermissionError' });

  perm.setUser({ id: 'f', role: 'founder' });
  await assert.rejects(b.setStatus('n#1', 'approved'), { message: 'لا يمكن اعتماد سؤال بلا إجابة' });
  await assert.rejects(b.setStatus('n#1', 'live'), { message: 'حالة غير معروفة: live' });
  await b.upsertItem({ ...b.item('n#1'), answer: num(2) });
  const ok = await b.setStatus('n#1', 'approved', 'تمام');
  assert.deepEqual([ok.status, ok.review_note, ok.reviewed_by], ['approved', 'تمام', 'f:founder']);
  assert.equal(kv.data.get(KEYS.bankCurrent).items.find((x) => x.id === 'n#1').status, 'approved', 'every write is saved');
  assert.equal(await b.removeItem('n#1'), true);
  assert.equal(b.item('n#1'), null);
  assert.equal(await b.removeItem('nope'), false);
});

test('authoring: sets and papers are refused with the reason', async () => {
  const { b, perm } = fresh();
  await b.init(chem(1, [it('a#1'), it('a#2', { status: 'review' })]), []);
  perm.setUser({ id: 'w', role: 'admin', grants: ['exams:write', 'questions:write'] });
  const refusals = [
    [{ title: 't' }, 'الاختبار يحتاج معرفًا وعنوانًا'],
    [{ id: 's', title: 't', items: ['a#1', 'x', 'y', 'z', 'w'] }, 'أسئلة غير موجودة في البنك: x, y, z'],
    [{ id: 's', title: 't', kind: 'monthly' }, 'الاختبار الشهري يحتاج مصدرًا'],
    [{ id: 's', title: 't', kind: 'weekly' }, 'نوع اختبار غير معروف'],
    [{ id: 's', title: 't', kind: 'chapter_end' }, 'اختبار نهاية الفصل يحتاج فصلًا'],
    [{ id: 's', title: 't', book: 'phys3m', items: ['a#1'] }, 'أسئلة من كتاب آخر: a#1'],
  ];
  for (const [set, message] of refusals) await assert.rejects(b.saveSet(set), { name: 'ValidationError', message });
  const s = await b.saveSet({ id: 's', title: 't', items: ['a#1', 'a#2'], status: 'published' });
  assert.equal(s.status, 'draft', 'publishing needs its own right');
  await assert.rejects(b.publishSet('s'), { name: 'PermissionError' });
  perm.setUser({ id: 'f', role: 'founder' });
  await assert.rejects(b.publishSet('s'), { message: 'لا يُنشر اختبار فيه أسئلة غير معتمدة: a#2' });
  assert.equal((await b.publishSet('s', false)).status, 'hidden');
  await assert.rejects(b.savePaper({ year: '1980' }), { message: 'الامتحان مرفوض: لا يوجد معرف ، لم يُحدَّد الكتاب ، السنة غير صحيحة ، ينقصه الدور' });
  const p = await b.savePaper({ id: 'p2', book: CHEM, year: '2024', session: 'نموذج ٣' });
  assert.deepEqual([p.year, p.status, p.questions], [2024, 'approved', []]);
  assert.equal(await b.publish(), 2);
  assert.equal(b.meta.version, 2);
  await assert.rejects(b.importBank(phys()), { message: 'بنك أسئلة لكتاب آخر' });
});

test('authoring: a device holding several books\' banks refuses edits; the server copy is kept when set', async () => {
  const { b, perm } = fresh();
  await b.init(chem(1), [phys()]);
  perm.setUser({ id: 'f', role: 'founder' });
  await assert.rejects(b.removeItem('chem6-2022-d1#س1/أ'), { message: 'هذا التطبيق يحمل أسئلة أكثر من كتاب: التعديل من لوحة المحتوى' });
  const { b: dash, perm: p2 } = fresh();
  dash.load(chem(1));
  p2.setUser({ id: 'f', role: 'founder' });
  dash.setRemote(async (coll, rec) => ({ ...rec, id: rec.id, server: coll }));
  const rec = await dash.upsertItem(it('z#1'));
  assert.equal(rec.server, 'question_items');
  assert.equal(dash.item('z#1').server, 'question_items');
});

// Repeats: papers of our own model papers count like the ministry's.
const LONG = 'احسب التغير في الانثالبي القياسي لتفاعل احتراق غاز الميثان';
test('repeats are grouped both ways: by wording and by the bank\'s links', async (t) => {
  const { b, remove } = fresh();
  const P = (id, year, session) => ({ id, year, session, book: CHEM });
  await b.init(chem(1, [
    it('m18#1', { text: LONG + ' عند 25C', lessons: ['L1'] }),
    it('m20#1', { text: LONG + ' عند 25C.', lessons: ['L1'] }),
    it('m22#3', { text: LONG + ' عند 35C', lessons: ['L1'] }),
    it('m22#4', { text: LONG + ' عند 25C', lessons: ['L2'] }),
    it('m22#5', { text: LONG + ' عند 25C', lessons: ['L2'] }),
    it('m20#2', { text: 'Define pH', repeat_of: ['m22#6'], lessons: ['L2'] }),
    it('m22#6', { text: 'What is pH?', lessons: ['L2'] }),
    it('o1#1', { text: LONG + ' عند 25C', src_kind: 'practice', lessons: ['L1'] }),
    it('x#1', { text: LONG + ' عند 25C', src_kind: 'practice', chapter: 'c1' }),
    it('m20#9', { text: LONG + ' عند 25C', chapter: 'c2', lessons: ['L3'] }),
    it('m18#7', { text: 'اكتب معادلة تفاعل الصوديوم مع الماء', lessons: ['L4'] }),
    it('m18#8', { text: 'اكتب معادلة تفاعل الصوديوم مع الماء', lessons: ['L4'] }),
  ], { exams: [P('m18', 2018, 'الدور الأول'), P('m20', 2020, 'الدور الثاني'), P('m22', 2022, 'الدور الأول'), P('o1', 2025, 'نموذج ١'), P('gone', 2019, 'د')].map((p) => (p.id === 'gone' ? { ...p, deleted: true } : p)) }), []);

  await t.test('same words and numbers in different papers are one question', () => {
    const r = b.repeats('m18#1');
    assert.deepEqual(r.papers.map((p) => p.id), ['m18', 'm20', 'm22', 'o1'], 'oldest first; our model paper counts too');
    assert.deepEqual([r.count, r.of, r.years, r.ours], [4, 4, [2018, 2025], false]);
  });
  await t.test('different numbers make a different question', () => assert.equal(b.repeats('m22#3').count, 1));
  await t.test('two items of the same paper with one text are never grouped by wording', () => {
    assert.deepEqual(b.ofLessons(['L4']).map((x) => x.id), ['m18#7', 'm18#8']);
  });
  await t.test('short texts group only through repeat_of', () => {
    assert.deepEqual(b.repeats('m22#6').papers.map((p) => p.id), ['m20', 'm22']);
  });
  await t.test('a practice item outside any paper adds no paper but reports its group\'s', () => {
    assert.equal(b.repeats('x#1').count, 4);
  });
  await t.test('items of another chapter are never compared', () => assert.equal(b.repeats('m20#9').count, 1));
  await t.test('unknown item', () => assert.equal(b.repeats('nope'), null));
  await t.test('ofLessons: each question once, most repeated first, then the newest', () => {
    assert.deepEqual(b.ofLessons(['L1', 'L2', 'L1']).map((x) => x.id), ['o1#1', 'm22#6', 'm22#3'], 'our newest model paper leads its group');
    remove(['o1#1']);
    assert.deepEqual(b.ofLessons(['L1', 'L2']).map((x) => x.id)[0], 'm22#4', 'a removed question makes way for the next of its group');
  });
});
