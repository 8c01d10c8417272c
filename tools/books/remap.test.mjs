// Question banks follow their lessons when a book is typeset again and its lessons move pages.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { lessonMoves, lessonNumber, remapBank, remapBankFile } from './remap.mjs';

const entry = (chapters) => ({ id: 'bk', chapters });
const before = entry([
  { id: 'bk-c2', lessons: [['2-1 التيار', 15], ['2-2 فرق الجهد', 16], ['2-3 قانون أوم', 16]] },
  { id: 'bk-c6', lessons: [['6-1 الانعكاس', 38], ['6-2 الانكسار', 41]] },
  { id: 'bk-u1', lessons: [['١-١ سورة العصر', 6], ['١-٢ سورة الماعون', 7]] },
]);
const after = entry([
  { id: 'bk-c2', lessons: [['2-1 التيار', 12], ['2-2 فرق الجهد', 12], ['2-3 قانون أوم', 13]] },
  { id: 'bk-c6', lessons: [['6-1 الانعكاس', 30], ['6-2 الانكسار', 31]] },
  { id: 'bk-u1', lessons: [['١-١ سورة العصر', 6], ['١-٢ سورة الماعون', 6]] },
]);

test('a lesson is known by the number its title starts with, in either kind of digits', () => {
  const cases = [['6-2 الانكسار', '6-2'], ['١-٢ سورة الماعون', '1-2'], ['\u20681-3 Speaking\u2069', '1-3'], ['أسئلة الفصل', null]];
  for (const [title, want] of cases) assert.equal(lessonNumber(title), want, title);
});

test('every citation of a lesson moves to the same lesson\'s new page', () => {
  const bank = {
    topics: [{ id: 't-ohm', name: 'قانون أوم' }, { id: 't-volt', name: 'فرق الجهد' }],
    items: [
      { id: 'a', topic: 't-x', lessons: ['bk-c6:41'], why: 'the lesson numbered 6-2 is now on page 31' },
      { id: 'b', topic: 't-ohm', lessons: ['bk-c2:16'], why: 'two lessons began on page 16: the topic names 2-3' },
      { id: 'c', topic: 't-volt', lessons: ['bk-c2:16'], why: 'and here 2-2' },
      { id: 'd', topic: 't-x', lessons: ['bk-u1:7', 'bk-c6:38'], why: 'Arabic-Indic lesson numbers; several citations' },
      { id: 'e', topic: 't-x', lessons: ['bk-c9:5'], why: 'a lesson of no known chapter stays as it was' },
    ],
    sets: [{ id: 's', from: 'bk-c6:41' }],
  };
  const { bank: out, changed } = remapBank(bank, lessonMoves(before, after));
  assert.deepEqual(out.items.map((it) => it.lessons), [['bk-c6:31'], ['bk-c2:13'], ['bk-c2:12'], ['bk-u1:6', 'bk-c6:30'], ['bk-c9:5']]);
  assert.equal(out.sets[0].from, 'bk-c6:31', 'a citation outside the items moves too');
  assert.equal(changed, 6);
});

test('the bank file is rewritten only when a citation moved', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'remap-'));
  try {
    const file = path.join(dir, 'bk.json');
    fs.writeFileSync(file, `${JSON.stringify({ items: [{ id: 'a', lessons: ['bk-c6:41'] }] }, null, 1)}\n`);
    assert.equal(remapBankFile('bk', before, after, dir), 1);
    assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')).items[0].lessons, ['bk-c6:31']);
    assert.equal(remapBankFile('bk', after, after, dir), 0, 'nothing moves when the book did not');
    assert.equal(remapBankFile('other', before, after, dir), 0, 'a book without a bank');
  } finally { fs.rmSync(dir, { recursive: true, force: true }); }
});
