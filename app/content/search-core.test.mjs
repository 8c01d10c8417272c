// The search's text rules and index: normalisation (with its map back to the source), stemming,
// lookup by word, stem and prefix, ranking, and the spans of matched words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeIndex, norm, normMap, snippet, stem, termsOf } from './search-core.js';

test('normalisation folds the forms a student types differently into one word', () => {
  const cases = [
    // [typed, normalised, why]
    ['أحمد', 'احمد', 'hamza on alif'],
    ['إحمد', 'احمد', 'hamza under alif'],
    ['آمن', 'امن', 'madda'],
    ['ٱلاتزان', 'الاتزان', 'wasla'],
    ['الإتزان', 'الاتزان', 'another hamza form of the same word'],
    ['مدرسة', 'مدرسه', 'tāʾ marbūṭa'],
    ['على', 'علي', 'alif maqṣūra'],
    ['مسؤول', 'مسءول', 'hamza on wāw'],
    ['بيئة', 'بيءه', 'hamza on yāʾ'],
    ['الكِيمِيَاءُ', 'الكيمياء', 'diacritics'],
    ['الكيـــمياء', 'الكيمياء', 'elongation stroke'],
    ['٢٠٢٥', '2025', 'Arabic-Indic digits'],
    ['۲۰۲۵', '2025', 'extended Arabic-Indic digits'],
    ['∆H', 'δh', 'the increment sign is the Greek delta'],
    ['ΔH', 'δh', 'capital delta lowers to the same'],
    ['  الحرارة،   والضغط. ', 'الحراره والضغط', 'punctuation and spaces are one separator'],
    ['kJ/mol', 'kj mol', 'Latin lowers; a slash separates'],
    ['الشكل\u2066 1-1\u2069', 'الشكل 1 1', 'direction isolates of the PDF text layer are ignored'],
    ['H\u20662\u2069O', 'h2o', 'an isolate inside a word does not split it'],
    ['\u064E\u0650\u0652', '', 'only diacritics normalise to nothing'],
  ];
  for (const [typed, want, why] of cases) assert.equal(norm(typed), want, why);
});

test('the map points every normalised character at the source character it came from', () => {
  const src = '«الكِيمياء»، ١٢';
  const { text, map } = normMap(src);
  assert.equal(text, 'الكيمياء 12');
  assert.equal(map.length, text.length);
  assert.equal(src[map[0]], 'ا');
  assert.equal(src[map[3]], 'ي', 'the kasra before it is skipped');
  assert.equal(map[8], src.indexOf('»'), 'a separator maps to the first separator it replaced');
  assert.equal(src[map[9]], '١');
  assert.equal(norm(src), text, 'norm and normMap agree');
});

test('stemming strips a clitic before the article, then the article, and nothing more', () => {
  const cases = [
    ['والحراره', 'حراره', 'wa + al'],
    ['بالماء', 'ماء', 'bi + al'],
    ['للماء', 'ماء', 'lil'],
    ['الاتزان', 'اتزان', 'the article'],
    ['الي', 'الي', 'three letters stay'],
    ['وال', 'وال', 'too short for a clitic'],
    ['لله', 'لله', 'four letters keep their «لل»'],
    ['مختبر', 'مختبر', 'no prefix'],
  ];
  for (const [w, want, why] of cases) assert.equal(stem(w), want, why);
  assert.deepEqual(termsOf('الاتزان والإتزان').terms, ['اتزان'], 'distinct stems of the query');
});

/** A small book: the documents each case needs, no more. */
function book(docs) {
  const ix = makeIndex();
  docs.forEach((d, i) => ix.add({ kind: 'block', ref: { id: d.id || `b${i}` }, page: 1, top: 0, boost: 1, lesson: null, ...d }));
  ix.finish();
  return ix;
}
const ids = (hits) => hits.map((h) => h.doc.ref.id);

test('lookup and ranking, case by case', () => {
  const cases = [
    {
      why: 'a hamza form, tāʾ marbūṭa and the article all find the same word',
      docs: [{ id: 'a', text: 'ثابت الاتزان للتفاعل' }, { id: 'b', text: 'سرعة التفاعل' }],
      q: 'الإتزان', want: ['a'],
    },
    {
      why: 'a two-letter term matches whole words only, never as a prefix',
      docs: [{ id: 'a', text: 'من الماء' }, { id: 'b', text: 'منظومة' }],
      q: 'من', want: ['a'],
    },
    {
      why: 'three letters and more also match as a prefix, scored below the exact word',
      docs: [{ id: 'pre', text: 'الحرارية' }, { id: 'ex', text: 'حرار' }],
      q: 'حرار', want: ['ex', 'pre'],
    },
    {
      why: 'two words find only documents holding both',
      docs: [{ id: 'both', text: 'ضغط الغاز' }, { id: 'one', text: 'ضغط السائل' }],
      q: 'ضغط الغاز', want: ['both'],
    },
    {
      why: 'the exact phrase outranks the same words apart',
      docs: [{ id: 'apart', text: 'طاقة عالية للتنشيط', page: 1 }, { id: 'phrase', text: 'طاقة التنشيط', page: 9 }],
      q: 'طاقة التنشيط', want: ['phrase', 'apart'],
    },
    {
      why: 'a heading outranks a paragraph with the same matches',
      docs: [{ id: 'para', text: 'قانون هيس', page: 1 }, { id: 'head', text: 'قانون هيس', page: 5, boost: 1.6 }],
      q: 'هيس', want: ['head', 'para'],
    },
    {
      why: 'equal scores: the earlier page first, then the one higher on the page',
      docs: [{ id: 'p3', text: 'الانثالبي', page: 3 }, { id: 'p2low', text: 'الانثالبي', page: 2, top: 500 }, { id: 'p2high', text: 'الانثالبي', page: 2, top: 80 }],
      q: 'انثالبي', want: ['p2high', 'p2low', 'p3'],
    },
    {
      why: 'digits in either script find each other',
      docs: [{ id: 'a', text: 'عام ٢٠٢٥' }, { id: 'b', text: 'عام 1999' }],
      q: '2025', want: ['a'],
    },
    {
      why: 'Latin finds Latin in an Arabic book, without case',
      docs: [{ id: 'a', text: 'ثابت الاتزان Kc للتفاعل' }, { id: 'b', text: 'ثابت الاتزان' }],
      q: 'kc', want: ['a'],
    },
    {
      why: 'a word that is nowhere gives nothing, at once',
      docs: [{ id: 'a', text: 'الاتزان' }],
      q: 'الاتزان بروتون', want: [],
    },
    {
      why: 'only diacritics is an empty query',
      docs: [{ id: 'a', text: 'الاتزان' }],
      q: '\u064E\u064F', want: [],
    },
  ];
  for (const c of cases) assert.deepEqual(ids(book(c.docs).query(c.q)), c.want, c.why);
});

test('the spans cover the matched words in the source text, marks included', () => {
  const ix = book([{ id: 'a', text: 'يُحسب ثابتُ الاتزانِ، ثم الإتزان.' }]);
  const [hit] = ix.query('اتزان');
  const src = hit.doc.text;
  assert.deepEqual(hit.spans.map(([a, b]) => src.slice(a, b)), ['الاتزانِ', 'الإتزان']);
  const s = snippet(src, hit.spans, 4, 8);
  assert.ok(s.text.startsWith('… '), 'cut at the start');
  assert.equal(s.text.slice(s.marks[0][0], s.marks[0][1]), 'الاتزانِ');
});

test('a pasted page of 5,000 characters is answered, and a limit is kept', () => {
  const ix = book(Array.from({ length: 60 }, (_, i) => ({ id: `b${i}`, text: `الاتزان الكيميائي ${i}`, page: i + 1 })));
  assert.equal(ix.query('الاتزان', 30).length, 30);
  const long = `${'الاتزان الكيميائي '.repeat(280)}`.slice(0, 4994) + 'بروتون';
  assert.equal(long.length, 5000);
  assert.equal(ix.query(long).length, 0, 'one word in no document empties the answer');
  assert.equal(ix.query('الاتزان الكيميائي '.repeat(250)).length, 30, 'repeated words count once');
});
