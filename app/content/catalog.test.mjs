// The catalog's record rules, its public form, the home's news order, the release's one kept
// catalog, and the signatures that carry it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeCatalog, validate, checkStructure, publicCatalog } from './catalog.js';
import { generate, sign, verify, fingerprint, sha256Hex } from './sign.js';
import { makePerm } from '../core/perm.js';
import { fakeKV } from './fake-kv.mjs';
import { KEYS } from '../core/keys.js';

const STRUCT = { chapters: [{ id: 'c1', title: 'ف', from: 1, to: 9 }], topics: [{ id: 't1', chapter: 'c1' }] };
const BOOK = { id: 'chem-6', title: 'الكيمياء', subject: 'chem', grade: 'sci6', edition: '2025', structure: STRUCT };
const NEWS = { id: 'n1', title: 'خبر', body: 'نص', source: 'فلمورا', published_at: '2026-01-05' };
const VIDEO = { id: 'v1', title: 'شرح', url: 'https://www.youtube.com/watch?v=abcdefghijk', subject: 'chem', chapter: 'c1' };

test('catalog records: each rule refuses what it names and passes the rest', () => {
  const cases = [
    ['news', NEWS, [], 'a dated record'],
    ['news', { ...NEWS, published_at: '2026/01/05' }, ['تاريخ النشر غير صالح'], 'slashes are not a date'],
    ['news', { ...NEWS, published_at: '2026-01-05T10:00' }, [], 'a date and a time'],
    ['news', { ...NEWS, url: 'https://localhost' }, ['رابط الخبر غير صالح'], 'an address without a dot'],
    ['news', { ...NEWS, body: '' }, ['ينقصه النص'], 'a missing body'],
    ['videos', VIDEO, [], 'a watch address'],
    ['videos', { ...VIDEO, url: 'https://youtu.be/abcdefghij' }, ['الرابط ليس رابط YouTube صالحًا'], 'a ten-character id'],
    ['videos', { ...VIDEO, url: 'https://youtube.com/shorts/abcdefghijk' }, [], 'a short'],
    ['books', { ...BOOK, status: 'published' }, ['لا يُنشر كتاب قبل رفع ملفه'], 'published without its file'],
    ['books', { ...BOOK, status: 'draft' }, [], 'a draft without its file'],
    ['books', { ...BOOK, file_url: 'http://x.test/b.pdf' }, ['رابط ملف الكتاب غير صالح'], 'a plain http file'],
    ['books', { ...BOOK, id: 'Chem' }, ['المعرف: حروف إنجليزية صغيرة وأرقام وشرطات فقط'], 'an upper-case id'],
    ['books', { title: 'x' }, ['لا يوجد معرف'], 'no id'],
  ];
  for (const [coll, rec, want, why] of cases) assert.deepEqual(validate(coll, rec), want, why);
  assert.deepEqual(validate('videos', { ...VIDEO, chapter: 'c9' }, STRUCT), ['فصل غير موجود: c9']);
  assert.deepEqual(checkStructure({ chapters: [{ id: 'c1', title: 'ف', from: 5, to: 2 }, { id: 'c1' }], topics: [{ id: 't', chapter: 'c7' }] }),
    ['صفحات الفصل c1 غير صحيحة', 'معرف فصل مكرر أو ناقص: c1', 'الموضوع t يشير إلى فصل غير موجود']);
  assert.deepEqual(checkStructure({}), ['بنية الكتاب ناقصة (الفصول والمواضيع)']);
});

test('the public catalog keeps published, live records without the editors\' stamps; the home gets four news, newest first', async () => {
  const news = ['2026-01-01', '2026-03-01', '2026-02-01', '2025-12-01', '2026-04-01'].map((d, i) => ({ ...NEWS, id: 'n' + i, published_at: d, status: 'published', rev: 3, by: 'u' }));
  const cat = { schema: 1, kind: 'catalog', version: 4, books: [], videos: [], news: [...news, { ...NEWS, id: 'd', status: 'draft' }, { ...NEWS, id: 'x', status: 'published', deleted: true }] };
  const pub = publicCatalog(cat);
  assert.deepEqual(pub.news.map((n) => n.id), ['n0', 'n1', 'n2', 'n3', 'n4']);
  assert.equal(pub.news[0].rev, undefined);
  const kv = fakeKV();
  const c = makeCatalog({ kv, perm: makePerm() });
  await c.init({ schema: 1, kind: 'catalog', version: 1 });
  assert.deepEqual([c.version, c.list('news')], [1, []]);
  await c.applyCatalog(pub);
  assert.deepEqual(c.news().map((n) => n.published_at), ['2026-04-01', '2026-03-01', '2026-02-01', '2026-01-01']);
  assert.equal(kv.data.get(KEYS.catalogCurrent).version, 4);
  await assert.rejects(c.applyCatalog({ kind: 'books' }), /ليس كتالوج محتوى/);
  // Kept across a restart: the kept catalog wins over the built-in one.
  const again = makeCatalog({ kv, perm: makePerm() });
  await again.init({ schema: 1, kind: 'catalog', version: 1 });
  assert.equal(again.version, 4);
  await assert.rejects(again.upsert('news', NEWS), { name: 'PermissionError' });
});

test('a signature verifies only the exact text, under its own key, and never throws on junk', async () => {
  const a = await generate();
  const b = await generate();
  const text = '{"kind":"content-release","note":"ملاحظة"}';
  const sig = await sign(a.privateJwk, text);
  assert.equal(Uint8Array.from(atob(sig), (ch) => ch.charCodeAt(0)).length, 64);
  const cases = [
    [a.publicJwk, text, sig, true, 'the signed text'],
    [a.publicJwk, text.replace('ملاحظة', 'ملاحظه'), sig, false, 'one letter changed'],
    [a.publicJwk, JSON.stringify(JSON.parse(text), null, 1), sig, false, 'the same object respaced'],
    [b.publicJwk, text, sig, false, 'another key'],
    [{ kty: 'EC', crv: 'P-256', x: 'AA', y: 'BB' }, text, sig, false, 'a malformed key'],
    [a.publicJwk, text, 'not base64!', false, 'a malformed signature'],
    [a.publicJwk, text, sig.slice(0, 40), false, 'a short signature'],
  ];
  for (const [key, t, s, want, why] of cases) assert.equal(await verify(key, t, s), want, why);
  assert.equal(await fingerprint(a.publicJwk), (await sha256Hex(a.publicJwk.x + '.' + a.publicJwk.y)).slice(0, 16));
});
