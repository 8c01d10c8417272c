// Booklets without the page: what a booklet must hold, how an item's source is found again in a
// book whose text was extracted again, how items group by lesson, which copy wins at start, what a
// release may bring, and who may edit.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { makeBooklets, validateBooklet, linesOf } from './booklets.js';
import { makeContent } from './content.js';
import { fakeKV } from './fake-kv.mjs';
import { KEYS } from '../core/keys.js';

// Two lessons; three blocks, the first printed on two lines.
const DEF = 'الانتروبي مقياس لدرجة العشوائية في النظام، ويزداد بارتفاع درجة الحرارة.';
const PACK = {
  schema: 1, kind: 'content-pack', version: 1, book: { id: 'chem' },
  chapters: [{ id: 'c1', n: 1, title: 'الثرموداينمك', from: 10, to: 20 }],
  lessons: [
    { id: 'c1l02', chapter: 'c1', title: '1-2 الانتروبي', page: 14, top: 50 },
    { id: 'c1l01', chapter: 'c1', title: '1-1 الحرارة', page: 12, top: 300 },
  ],
  blocks: [
    { id: 'b1', p: 14, k: 'paragraph', b: [50, 100, 500, 140], x: DEF, l: 'c1l02', ln: [[60, 100, 500, 118, 0, 40], [50, 122, 480, 140, 41, DEF.length - 41]] },
    { id: 'b2', p: 12, k: 'paragraph', b: [50, 300, 500, 320], x: 'تنتقل الحرارة من الجسم الأسخن إلى الجسم الأبرد.', l: 'c1l01', ln: [[50, 300, 500, 320, 0, 47]] },
    { id: 'b3', p: 14, k: 'formula', b: [200, 160, 300, 175], x: 'ΔG = ΔH − TΔS', l: 'c1l02' },
  ],
};

async function setup({ kept = {}, role, can = () => true } = {}) {
  const kv = fakeKV(kept);
  const content = makeContent(fakeKV());
  await content.init(PACK);
  const lines = [];
  const bk = makeBooklets({ kv, content, perm: { can }, log: (l) => lines.push(l), emit: () => {}, now: () => Date.UTC(2025, 0, 1) });
  if (role) bk.setRole(role);
  return { kv, bk, lines };
}

const booklet = (over = {}) => ({
  schema: 1, kind: 'booklet', id: 'bkl.chem.c1.velmora', version: 2, book: 'chem', chapters: ['c1'], title: 'ملزمة الفصل الأول', status: 'published',
  items: [
    { id: 'i1', type: 'definition', lesson: 'c1l02', sort: 2, title: 'الانتروبي', cite: 'مقياس لدرجة العشوائية', sources: [{ block: 'b1', start: 10, end: 31, quote: 'مقياس لدرجة العشوائية' }] },
    { id: 'i2', type: 'law', lesson: 'c1l02', sort: 1, formula: 'ΔG = ΔH − TΔS' },
    { id: 'i3', type: 'key_idea', lesson: 'c1l01', body: 'الحرارة تنتقل من الأسخن.' },
    { id: 'i4', type: 'summary', body: 'خلاصة الفصل.' },
    { id: 'i5', type: 'warning', lesson: 'c1l01', body: 'محذوف', deleted: true },
  ],
  ...over,
});

describe('validation', () => {
  test('each fault is named, the first one found', () => {
    const base = booklet();
    const cases = [
      [{ ...base, kind: 'pack' }, 'kind must be "booklet"'],
      [{ ...base, title: '' }, 'id, book and title are required'],
      [{ ...base, version: 0 }, 'version must be a positive integer'],
      [{ ...base, version: 1.5 }, 'version must be a positive integer'],
      [{ ...base, items: {} }, 'items must be an array'],
      [{ ...base, items: [...base.items, { id: 'i1', type: 'summary', body: 'x' }] }, 'item id missing or duplicated: i1'],
      [{ ...base, items: [{ type: 'summary', body: 'x' }] }, 'item id missing or duplicated: '],
      [{ ...base, items: [{ id: 'x', type: 'poem', body: 'x' }] }, 'item x: unknown type poem'],
      [{ ...base, items: [{ id: 'x', type: 'law', title: 'only a title' }] }, 'item x: needs a body, formula or cite'],
      [{ ...base, items: [{ id: 'x', type: 'law', body: 'b', lesson: 'c9l01' }] }, 'item x: unknown lesson c9l01'],
      [{ ...base, items: [{ id: 'x', type: 'law', body: 'b', sources: {} }] }, 'item x: sources must be an array'],
    ];
    const known = (id) => PACK.lessons.some((l) => l.id === id);
    for (const [b, message] of cases) {
      assert.throws(() => validateBooklet(b, known), (e) => e.name === 'BookletError' && e.message === message, message);
    }
    // A deleted item is not held to the item rules.
    assert.equal(validateBooklet({ ...base, items: [{ id: 'x', type: 'poem', deleted: true }] }, known), true);
  });
});

describe('finding a source', () => {
  test('exact, re-found in its block, re-anchored elsewhere, or not found', async () => {
    const { bk } = await setup();
    const cases = [
      // [source, block, [start, end], exact, anchored, why]
      [{ block: 'b1', start: 10, end: 31, quote: 'مقياس لدرجة العشوائية' }, 'b1', [10, 31], true, false, 'offsets and quote agree'],
      [{ block: 'b1', start: 0, end: 9 }, 'b1', [0, 9], true, false, 'offsets alone'],
      [{ block: 'b1', start: 3, end: 24, quote: 'مقياس لدرجة العشوائية' }, 'b1', [10, 31], false, false, 'the text moved: found by the quote in its block'],
      [{ block: 'b1', quote: 'مِقياسٌ لِدرجةِ العشوائيّة' }, 'b1', [10, 31], false, false, 'diacritics do not matter'],
      [{ block: 'b1' }, 'b1', [0, DEF.length], false, false, 'no quote: the whole block'],
      [{ block: 'gone', quote: 'من الجسم الأسخن إلى الجسم الأبرد' }, 'b2', [14, 46], false, true, 'the block id vanished: found anywhere'],
      [{ block: 'b3', quote: 'الجسم الأسخن' }, 'b2', [17, 29], false, true, 'not in the block named: found anywhere'],
    ];
    for (const [src, block, range, exact, anchored, why] of cases) {
      const r = bk.resolve(src);
      assert.ok(r, why);
      assert.deepEqual([r.block.id, [r.start, r.end], r.exact, r.anchored], [block, range, exact, anchored], why);
    }
    assert.equal(bk.resolve({ block: 'gone', quote: 'الجسم' }), null, 'a quote under 8 letters is not looked for across the book');
    assert.equal(bk.resolve({ block: 'b1', quote: 'نص لا يحمله الكتاب أبدًا' }), null, 'words the book does not hold');
    assert.equal(bk.resolve(null), null);
  });

  test('the lines of a range are the printed lines it touches, else the block box', async () => {
    const { bk } = await setup();
    assert.deepEqual(linesOf(bk.resolve({ block: 'b1', start: 10, end: 31 })), [[60, 100, 500, 118]]);
    assert.deepEqual(linesOf(bk.resolve({ block: 'b1', start: 35, end: 50 })), [[60, 100, 500, 118], [50, 122, 480, 140]]);
    assert.deepEqual(linesOf(bk.resolve({ block: 'b3' })), [[200, 160, 300, 175]]);
    assert.deepEqual(linesOf(null), []);
  });
});

describe('booklets on the device', () => {
  test('items group by lesson in the book\'s order, sorted, the chapter summary last', async () => {
    const { bk } = await setup();
    await bk.init([booklet()]);
    const s = bk.sections(bk.get('bkl.chem.c1.velmora'));
    assert.deepEqual(s.map((g) => [g.lesson, g.items.map((i) => i.id)]), [['c1l01', ['i3']], ['c1l02', ['i2', 'i1']], [null, ['i4']]]);
    assert.equal(s[0].title, '1-1 الحرارة');
    assert.deepEqual(bk.target(bk.get('bkl.chem.c1.velmora').items[0]), { page: 14, lines: [[60, 100, 500, 118]], bbox: [50, 100, 500, 140], block: 'b1', exact: true });
    assert.deepEqual(bk.forBook('chem', 'c1').length, 1);
    assert.deepEqual(bk.forBook('chem', 'c2').length, 0);
    assert.deepEqual(bk.forBook('other').length, 0);
  });

  test('a kept copy newer than the build stays; an older one gives way; a broken one is logged and replaced', async () => {
    const id = 'bkl.chem.c1.velmora';
    const cases = [
      // [kept version or 'broken', built-in version, version in force]
      [3, 2, 3],
      [3, 4, 4],
      ['broken', 2, 2],
      [null, 2, 2],
    ];
    for (const [kept, seedV, want] of cases) {
      const store = kept === null ? {} : { [KEYS.bookletsIndex]: [id], [KEYS.booklet(id)]: kept === 'broken' ? { ...booklet(), version: 'x' } : booklet({ version: kept }) };
      const { bk, kv, lines } = await setup({ kept: store });
      await bk.init([booklet({ version: seedV })]);
      assert.equal(bk.get(id).version, want, `kept ${kept}, built in ${seedV}`);
      assert.equal(kv.data.get(KEYS.booklet(id)).version, want);
      assert.deepEqual(kv.data.get(KEYS.bookletsIndex), [id]);
      if (kept === 'broken') assert.ok(lines.some((l) => l.startsWith('booklet ' + id + ': installed copy rejected (version must be')), lines.join('\n'));
    }
  });

  test('a broken built-in booklet stops the start', async () => {
    const { bk } = await setup();
    await assert.rejects(bk.init([booklet({ items: 'none' })]), (e) => e.name === 'BookletError');
  });

  test('a release\'s booklet is saved even when this edition lacks some of its lines, and says how many', async () => {
    const { bk, kv, lines } = await setup();
    await bk.init([]);
    const before = bk.stamp;
    await assert.rejects(bk.applyRelease({ ...booklet(), kind: 'bank' }), /not a booklet/);
    const lost = booklet({ id: 'bkl.chem.c2.velmora', items: [{ id: 'x', type: 'definition', cite: 'سطر من طبعة أحدث', sources: [{ block: 'b99', quote: 'سطر من طبعة أحدث للكتاب' }] }] });
    await bk.applyRelease(lost);
    assert.ok(bk.stamp > before);
    assert.equal(kv.data.get(KEYS.booklet('bkl.chem.c2.velmora')).items.length, 1);
    assert.equal(bk.target(lost.items[0]), null, 'its source shows as unavailable');
    assert.ok(lines.some((l) => l === 'booklet bkl.chem.c2.velmora v2: 1 sources not in this edition'), lines.join('\n'));
  });
});

describe('editing', () => {
  test('only a founder or an admin holding booklets:write may edit', async () => {
    for (const [role, can] of [['student', () => true], ['admin', () => false]]) {
      const { bk } = await setup({ role, can });
      await assert.rejects(bk.create({ id: 'b', book: 'chem', title: 't' }),
        (e) => e.name === 'PermissionError' && e.message === `editing a booklet needs the booklets:write permission (current: ${role})`);
    }
  });

  test('create, add items whose sources resolve, publish, and refuse an older import', async () => {
    const { bk } = await setup({ role: 'admin' });
    await bk.init([]);
    const b = await bk.create({ id: 'bkl.chem.c1.t', book: 'chem', title: 'تجربة' });
    assert.deepEqual([b.version, b.status, b.owner, b.kind], [1, 'draft', 'admin', 'booklet']);
    await assert.rejects(bk.create({ id: 'bkl.chem.c1.t', book: 'chem', title: 'x' }), /already exists/);
    await assert.rejects(bk.upsertItem('bkl.chem.c1.t', { id: 'a', type: 'law', cite: 'x', sources: [{ quote: 'كلمات ليست في الكتاب أبدًا' }] }),
      (e) => e.name === 'BookletSource' && e.message === 'item a: source not found in the book (كلمات ليست في الكتاب أبدًا)');
    const it = await bk.upsertItem('bkl.chem.c1.t', { id: 'a', type: 'law', formula: 'ΔG = ΔH − TΔS', sources: [{ block: 'b3' }] });
    assert.equal(it.rev, 1);
    assert.equal((await bk.upsertItem('bkl.chem.c1.t', { ...it, body: 'ب' })).rev, 2);
    assert.equal(await bk.removeItem('bkl.chem.c1.t', 'a'), true);
    assert.equal(bk.live(bk.get('bkl.chem.c1.t')).length, 0);
    assert.equal(await bk.removeItem('bkl.chem.c1.t', 'a'), false);
    const pub = await bk.publish('bkl.chem.c1.t');
    assert.deepEqual([pub.version, pub.status, pub.dirty], [2, 'published', false]);
    assert.deepEqual(bk.published().map((x) => x.id), ['bkl.chem.c1.t']);
    await assert.rejects(bk.importBooklet({ ...pub, version: 1 }), (e) => e.name === 'BookletVersion' && e.message === 'booklet v1 is older than installed v2');
    assert.equal((await bk.importBooklet(JSON.stringify({ ...pub, version: 1 }), true)).version, 1);
    await bk.updateMeta('bkl.chem.c1.t', { title: 'جديد', version: 99, id: 'other' });
    assert.deepEqual([bk.get('bkl.chem.c1.t').title, bk.get('bkl.chem.c1.t').version], ['جديد', 1]);
    await bk.removeBooklet('bkl.chem.c1.t');
    assert.equal(bk.get('bkl.chem.c1.t'), null);
  });
});
