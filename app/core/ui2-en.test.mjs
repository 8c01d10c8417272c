// The language module's shaping and translation rules, without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeTranslator, shape } from './ui2-en.js';

const DICT = {
  'قرأت {1} من {2} صفحة': 'I read {1} of {2} pages',
  'المكتبة': 'Library',
  '{1}٪ وتصير «{2}»': '{1}% more to become «{2}»',
  'الحديد': 'Iron',
  'فلمورا': 'Velmora',
};
const T = makeTranslator(DICT);

test('lines translate through their keys, holes and names', () => {
  const cases = [
    // [Arabic, English or null, why]
    ['قرأت ٥ من ١٠ صفحة', 'I read 5 of 10 pages', 'numbers are holes'],
    ['قرأت ١٢ من ٤٠ صفحة', 'I read 12 of 40 pages', 'the same key serves every count'],
    ['١٢ طالب · بغداد', '12 students · Baghdad', 'a count and a governorate leave nothing Arabic'],
    ['الكيمياء، الفيزياء والأحياء', 'Chemistry, Physics and Biology', 'an Arabic list of names'],
    ['٣٠٪ وتصير «الحديد»', '30% more to become «Iron»', 'a quotation translated inside its hole'],
    ['  المكتبة ', '  Library ', 'white space around a line is kept'],
    ['المكتبة · الفصل الأول من الكتاب', 'Library · الفصل الأول من الكتاب', 'parts around " · " translate apart'],
    ['المكتبة، ١٢ طالب · بغداد', 'Library · 12 students · Baghdad', 'parts around the Arabic comma translate apart and join with " · "'],
    ['قرأت ٥ من ١٠ صفحة، المكتبة', 'I read 5 of 10 pages · Library', 'a figure part before the Arabic comma'],
    ['الثالث المتوسط، ٣١ صفحة', '3rd Intermediate · 31 pages', 'a grade and a page count joined by the Arabic comma'],
    ['الكيمياء، الفيزياء، الأحياء', 'Chemistry, Physics, Biology', 'names joined by the Arabic comma, no figures: a list'],
    ['المكتبة، الفصل الأول من الكتاب', null, 'prose with a comma and no figure is one line, not parts'],
    ['الفصل الأول: المادة وخواصها', null, 'a chapter title stays Arabic'],
    ['هلا علي، نورت!', 'Hi علي, great to have you!', 'a typed name stays as written'],
    ['هلا بيك، نورت!', 'Hi, great to have you!', 'the greeting without a name'],
    ['المكتبة قريبًا', 'Library: coming soon', 'a known text followed by "soon"'],
    ['صفحتين', '2 pages', 'dual forms count two'],
    ['a@b.com', null, 'no Arabic, nothing to do'],
  ];
  for (const [ar, en, why] of cases) assert.equal(T.tr(ar), en, why);
});

test('shaping marks holes in the order they stand', () => {
  assert.deepEqual(shape('قرأت ٥ من ١٠ صفحة', false), { key: 'قرأت {1} من {2} صفحة', holes: ['5', '10'] });
  assert.deepEqual(shape('١٢٫٥ ساعة · bob@x.iq', true), { key: '{1} · {2}', holes: ['12.5 hours', 'bob@x.iq'] });
  assert.equal(T.keyOf('قرأت ٥ من ١٠ صفحة'), T.keyOf('قرأت ١٢ من ٤٠ صفحة'));
});
