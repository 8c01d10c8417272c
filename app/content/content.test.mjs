// The content store over a small pack: which pack start keeps, validation, reading per frame and
// the guarded editing operations.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { makeContent, validate } from './content.js';
import { Perm } from '../core/perm.js';
import { LOG } from '../core/core.js';
import { fakeKV } from './fake-kv.mjs';

const BOOK = 'chem-6sci-2025';
const KEY = 'content:' + BOOK;

function pack(version = 2, more = {}) {
  return {
    schema: 1, kind: 'content-pack', version, generated: '2025-01-01T00:00:00Z', book: { id: BOOK },
    chapters: [
      { id: 'c1', n: 1, name: 'الفصل الأول', title: 'الأول', from: 10, to: 20, q: 19 },
      { id: 'c2', n: 2, name: 'الفصل الثاني', title: 'الثاني', from: 21, to: 30,
        lessons: [{ id: 'c2l0', title: 'افتتاحية الفصل', page: 21 }, { id: 'c2l1', title: 'ب', page: 24, top: 50 }] },
    ],
    lessons: [
      { id: 'c1l02', chapter: 'c1', n: 2, title: 'الثاني', page: 12, top: 300, topic: 'c1t1' },
      { id: 'c1l00', chapter: 'c1', n: 0, title: 'افتتاحية الفصل', page: 10 },
      { id: 'c1l01', chapter: 'c1', n: 1, title: 'الأول', page: 12, top: 100 },
      { id: 'c1lq', chapter: 'c1', n: 3, title: 'أسئلة الفصل', page: 19, top: 0 },
    ],
    topics: [{ id: 'c1t1', chapter: 'c1', name: 'موضوع' }, { id: 'c1t2', chapter: 'c1', name: 'آخر' }],
    blocks: [
      { id: 'b1', p: 12, k: 'paragraph', b: [100, 200, 300, 220], x: 'يسار', l: 'c1l01' },
      { id: 'b2', p: 12, k: 'heading', b: [100, 200, 500, 220], x: 'يمين', l: 'c1l01' },
      { id: 'b3', p: 12, k: 'paragraph', b: [100, 100, 500, 120], x: 'فوق', l: 'c1l01' },
    ],
    ...more,
  };
}

async function started(kept, seed = pack()) {
  const kv = fakeKV(kept === undefined ? {} : { [KEY]: kept });
  const c = makeContent(kv);
  await c.init(seed);
  return { c, kv };
}

afterEach(() => Perm.setUser(null));

test('start keeps a valid pack of the same or higher version, else the seed (deferred write)', async () => {
  const broken = pack(9, { blocks: [{ id: 'b9', p: 1, k: 'paragraph', b: [0, 0, 1, 1], x: 'x', l: 'nowhere' }] });
  const cases = [
    [undefined, 'seed', 2, 'nothing kept'],
    [pack(2, { topics: [] , lessons: [] , blocks: [] }), 'installed', 2, 'same version: the kept pack is used'],
    [pack(5), 'installed', 5, 'newer kept pack'],
    [pack(1), 'seed', 2, 'older kept pack is replaced'],
    [broken, 'seed', 2, 'newer but invalid: rejected, seed installed again'],
  ];
  for (const [kept, source, version, why] of cases) {
    const before = LOG.length;
    const { c, kv } = await started(kept);
    assert.equal(c.pack.version, version, why);
    assert.equal(kv.pending.has(KEY), source === 'seed', why);
    assert.equal(kv.writes.some(([how]) => how === 'set'), false, 'start never waits on a write: ' + why);
    const lines = LOG.slice(before).join('\n');
    assert.match(lines, new RegExp('content: ' + source + ' pack v' + version + ' \\('), why);
    if (kept === broken) assert.match(lines, /content: installed pack rejected \(block b9: unknown lesson nowhere\), reinstalling the seed/);
  }
  await assert.rejects(makeContent(fakeKV()).init(null), /no seed pack in this build/);
  await assert.rejects(makeContent(fakeKV()).init({ kind: 'x' }), { name: 'PackError' });
});

test('validation names the first problem', () => {
  const p = pack();
  const cases = [
    [null, 'pack is not an object'],
    [{ ...p, kind: 'bank' }, 'kind must be "content-pack"'],
    [{ ...p, book: {} }, 'book.id is missing'],
    [{ ...p, version: 0 }, 'version must be a positive integer'],
    [{ ...p, topics: {} }, 'topics must be an array'],
    [{ ...p, news: [{ id: 'n1', title: 't', source: '', date: 'd' }] }, 'news/n1: missing source'],
    [{ ...p, videos: [{ provider: 'yt', ref: 'r' }] }, 'videos/?: missing id'],
    [{ ...p, topics: [...p.topics, { id: 'c1t1', chapter: 'c1', name: 'x', deleted: true }] }, 'topics: duplicate id c1t1'],
    [{ ...p, lessons: [{ ...p.lessons[0], chapter: 'c9' }] }, 'lesson c1l02: unknown chapter c9'],
    [{ ...p, lessons: [{ ...p.lessons[0], topic: 't9' }] }, 'lesson c1l02: unknown topic t9'],
    [{ ...p, lessons: [], blocks: [], topics: [{ id: 't', chapter: 'c9', name: 'n' }] }, 'topic t: unknown chapter c9'],
    [{ ...p, blocks: [{ ...p.blocks[0], l: 'c2l1' }] }, 'block b1: unknown lesson c2l1'],
  ];
  for (const [bad, message] of cases) assert.throws(() => validate(bad), { name: 'PackError', message });
  assert.equal(validate({ kind: 'content-pack', version: 1, book: { id: 'x' } }), true, 'missing kinds are empty');
});

test('reading: chapters, lessons at the reading line, blocks in reading order', async () => {
  const { c } = await started();
  assert.deepEqual(c.chapters().map((x) => x.id), ['c1', 'c2']);
  assert.deepEqual(c.lessonsOf('c1').map((l) => l.id), ['c1l00', 'c1l01', 'c1l02', 'c1lq']);
  const cases = [
    [9, 0, null, 'no chapter'],
    [12, 99, 'c1l00', 'above the first lesson of the page: the one before it'],
    [12, 100, 'c1l01', 'exactly at top'],
    [12, 299, 'c1l01', ''],
    [12, 300, 'c1l02', ''],
    [15, 0, 'c1l02', 'a later page'],
    [21, 0, 'c2l0', 'an embedded lesson without top starts at 0'],
    [24, 49, 'c2l0', ''],
    [24, 50, 'c2l1', 'an embedded lesson keeps its own top'],
  ];
  for (const [page, y, want, why] of cases) assert.equal(c.lessonAt(page, y)?.id ?? null, want, why);
  const first = await started(undefined, pack(2, { lessons: pack().lessons.filter((l) => l.id !== 'c1l00') }));
  assert.equal(first.c.lessonAt(12, 99), null, 'on the first lesson\'s page above its top: none');
  const embedded = c.lessonsOf('c2');
  assert.deepEqual(embedded.map((l) => [l.id, l.chapter, l.top]), [['c2l0', 'c2', 0], ['c2l1', 'c2', 50]]);
  assert.equal(c.get('lessons', 'c2l1'), null, 'embedded lessons are not records');
  assert.deepEqual(c.blocksOn(12).map((b) => b.id), ['b3', 'b2', 'b1'], 'top first, then the right-most');
  assert.deepEqual(c.blocksOf('c1l01').map((b) => b.id), ['b1', 'b2', 'b3'], 'pack order');
  assert.deepEqual(c.readerChapters()[0], { n: 1, id: 'c1', name: 'الفصل الأول', title: 'الأول', from: 10, to: 20, q: 19,
    lessons: [['الأول', 12], ['الثاني', 12]] });
  assert.deepEqual(c.readerChapters()[1].lessons, [['ب', 24]]);
});

test('editing is refused to a student', async () => {
  const { c } = await started();
  const stamp = c.ix.stamp;
  for (const run of [() => c.upsert('topics', { id: 't', chapter: 'c1', name: 'n' }), () => c.remove('topics', 'c1t2'),
    () => c.publish(), () => c.importPack(pack(3)), () => c.upsert('questions', { id: 'q', chapter: 'c1' })]) {
    assert.throws(run, { name: 'PermissionError' });
  }
  assert.equal(c.ix.stamp, stamp);
  assert.equal(typeof c.exportPack(), 'string', 'reading the pack is not an edit');
});

test('editing: upsert, remove, publish, import', async () => {
  const { c, kv } = await started();
  Perm.setUser({ id: 'ed', role: 'founder' });
  const t = c.upsert('topics', { id: 'c1t3', chapter: 'c1', name: 'جديد' });
  assert.deepEqual([t.rev, t.by, c.pack.dirty, c.get('topics', 'c1t3').name], [1, 'ed', true, 'جديد']);
  assert.equal(c.upsert('topics', { id: 'c1t3', chapter: 'c1', name: 'ثاني' }).rev, 2);
  const before = c.pack;
  assert.throws(() => c.upsert('lessons', { id: 'x', chapter: 'c9', title: 't', page: 1 }), /unknown chapter c9/);
  assert.equal(c.pack, before, 'a refused edit changes nothing');
  assert.throws(() => c.upsert('songs', { id: 'x' }), /unknown kind songs/);
  assert.throws(() => c.upsert('topics', { name: 'x' }), /topics: record needs an id/);

  assert.throws(() => c.remove('topics', 'c1t1'), { name: 'PackInUse', message: 'topics/c1t1 still has content attached' });
  assert.throws(() => c.remove('lessons', 'c1l01'), { name: 'PackInUse' });
  assert.throws(() => c.remove('chapters', 'c1'), { name: 'PackInUse' });
  assert.equal(c.remove('lessons', 'c1l02'), true);
  assert.equal(c.remove('lessons', 'c1l02'), false, 'already deleted');
  assert.equal(c.remove('topics', 'c1t1'), true, 'no live lesson names it any more');
  assert.equal(c.get('lessons', 'c1l02'), null);
  assert.equal(c.upsert('lessons', { id: 'c1l02', chapter: 'c1', title: 'عاد', page: 13 }).rev, 2, 'upsert revives');

  await c.flush();
  assert.equal(kv.data.get(KEY).version, 2, 'edits are written');
  assert.equal(c.publish(), 3);
  assert.equal(c.pack.dirty, false);
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(kv.data.get(KEY).version, 3, 'publish writes at once');

  assert.throws(() => c.importPack(JSON.stringify(pack(2))), { name: 'PackVersion', message: 'pack v2 is older than installed v3' });
  assert.equal(c.importPack(JSON.stringify(pack(2)), true), 2, 'force replaces');
  assert.equal(c.get('lessons', 'c1l02').title, 'الثاني');
  assert.throws(() => c.importPack('{nope'), { name: 'PackError' });
});

test('a burst of edits writes the pack once, 300 ms after the last', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { c, kv } = await started();
  Perm.setUser({ role: 'admin', grants: ['books:write'] });
  c.upsert('topics', { id: 'a', chapter: 'c1', name: 'a' });
  t.mock.timers.tick(200);
  c.upsert('topics', { id: 'b', chapter: 'c1', name: 'b' });
  t.mock.timers.tick(200);
  assert.equal(kv.writes.filter(([how]) => how === 'set').length, 0);
  t.mock.timers.tick(100);
  assert.equal(kv.writes.filter(([how]) => how === 'set').length, 1);
  assert.throws(() => c.publish(), { name: 'PermissionError' }, 'writing is not publishing');
});
