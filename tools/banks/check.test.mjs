// The bank checker: our built-in banks pass it whole, and each kind of fault in a bank is named.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdtempSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { bankFiles, checkBanks, loadContext, readBanks, ministryWording, modelResponse, nearMiss } from './check.mjs';
import { seedBlocks } from './build.mjs';
import { gradeItem, validateItem } from '../../app/practice/grade.js';

const CTX = loadContext();
const FIXTURE = new URL('./fixtures/chem3m.json', import.meta.url);
// The fixture's items sit in lesson 1-2 of chemistry's first chapter, which is named by the page it
// starts on in the built book: the name is taken from the built data, so a remade book keeps it valid.
const LESSON = (() => {
  const c = CTX.books.find((b) => b.id === 'chem3m')?.chapters.find((x) => x.id === 'chem3m-c1');
  const l = c && (c.lessons.find(([title]) => /^1-2 /.test(title)) || c.lessons[0]);
  return l ? `${c.id}:${l[1]}` : null;
})();
const fixture = () => {
  const bank = JSON.parse(readFileSync(FIXTURE, 'utf8'));
  for (const it of bank.items) if (Array.isArray(it.lessons) && LESSON) it.lessons = it.lessons.map(() => LESSON);
  return bank;
};
const problemsOf = (bank) => checkBanks([{ file: 'b.json', bank }], CTX).map((p) => p.id + ': ' + p.problem);

test('every built-in bank passes the checker: valid items, right on the model answer, wrong on a near miss', () => {
  const files = readBanks(bankFiles());
  assert.deepEqual(checkBanks(files, CTX).map((p) => `${p.file}: ${p.id}: ${p.problem}`), []);
  // The same, item by item, so a failure names the item even if the checker changes.
  for (const { bank } of files) {
    for (const it of bank.items) {
      assert.deepEqual(validateItem(it), [], it.id);
      if (it.answer.kind === 'essay') continue;
      assert.equal(gradeItem(it, modelResponse(it.answer)).correct, true, it.id + ' on its model answer');
      assert.equal(gradeItem(it, nearMiss(it.answer)).correct, false, it.id + ' on a near miss');
    }
  }
});

test('the fixture bank is clean', () => assert.deepEqual(problemsOf(fixture()), []));

test('each fault is named with its record', () => {
  const cases = [
    [(b) => { b.kind = 'bank'; }, 'chem3m.bank: kind must be "question-bank"'],
    [(b) => { b.book = 'chem9'; }, 'chem3m.bank: book not in the library: chem9'],
    [(b) => { b.items[1].id = b.items[0].id; }, 'chem3m-m1#س1/أ/1: item id used twice (also in b.json)'],
    [(b) => { b.items[1].id = 'chem3m-m1#x'; }, 'chem3m-m1#x: id must be "<paper>#<path>": chem3m-m1#س1/أ/2'],
    [(b) => { b.items[1].exam = 'chem3m-m9'; }, 'chem3m-m1#س1/أ/2: paper (exam) missing or unknown: chem3m-m9'],
    [(b) => { b.items[1].answer.value = 3; }, 'chem3m-m1#س1/أ/2: الإجابة المخزونة 3 لا تطابق ناتج الحساب 2'],
    [(b) => { b.items[1].src_kind = 'ministry'; }, 'chem3m-m1#س1/أ/2: src_kind must be "practice"'],
    [(b) => { b.items[1].prov.source_name = 'كتاب'; }, 'chem3m-m1#س1/أ/2: prov.source_name must be "فلمورا"'],
    [(b) => { b.items[1].chapter = 'chem3m-c2'; }, 'chem3m-m1#س1/أ/2: الموضوع لا يعود للفصل chem3m-c2'],
    [(b) => { b.items[1].lessons = ['chem3m-c1-l9']; }, 'chem3m-m1#س1/أ/2: unknown lesson: chem3m-c1-l9'],
    [(b) => { b.items[1].type = 'sum'; }, 'chem3m-m1#س1/أ/2: unknown printed type: sum'],
    [(b) => { b.items[1].ready = false; }, 'chem3m-m1#س1/أ/2: ready must be true'],
    [(b) => { b.items[4].answer.accept = [' ']; }, 'chem3m-m2#س2: أكمل بلا إجابات مقبولة'],
    [(b) => { delete b.items[2].answer.model; }, 'chem3m-m1#س1/ب: essay without a model answer'],
    [(b) => { b.items[3].repeat_of = ['chem3m-m2#س3']; }, 'chem3m-m2#س1/أ: repeat_of names an item of the same paper: chem3m-m2#س3'],
    [(b) => { b.items[3].repeat_of = []; }, 'chem3m-m1#س1/أ/1: repeat_of is not mirrored: chem3m-m2#س1/أ does not link back'],
    [(b) => { b.exams[0].session = 'وزاري ٢٠٢٢'; }, 'chem3m.bank: ministry wording «وزاري» at exams[0].session'],
    [(b) => { b.exams[0].year = 1980; }, 'chem3m-m1: year must be an integer in 1990..2100'],
    [(b) => { b.questions[0].id = 'chem3m-m1#س٩'; }, 'chem3m-m1#س٩: printed question id must be "<paper>#<n>"'],
    [(b) => { b.topics[0].chapter = 'c1'; }, 'chem3m-c1t1: topic of an unknown chapter: c1'],
    [(b) => { b.sets[0].items.push('x'); }, 'chem3m-set1: set items missing: x'],
    [(b) => { b.items[1].answer.tol = 1000; }, 'chem3m-m1#س1/أ/2: a wrong answer grades right (×1000): "2000 mol"'],
    [(b) => { b.items[1].answer.tol = 2; }, 'chem3m-m1#س1/أ/2: a wrong answer grades right (sign flipped): "-2 mol"'],
    [(b) => { b.items[1].answer = { kind: 'numeric', value: 100, expr: '4*25' }; }, 'chem3m-m1#س1/أ/2: a wrong answer grades right (+1 on an exact key): "101"'],
    [(b) => { b.items[4].answer.accept = ['غير فلز']; }, 'chem3m-m2#س2: a wrong answer grades right (negated): "غير غير فلز"'],
    [(b) => { b.items[1].text = 'احسب pH للمحلول.'; b.items[1].answer = { kind: 'numeric', value: 12, expr: '14-2' }; }, 'chem3m-m1#س1/أ/2: a pH-like key needs a tolerance of ±0.05 at most'],
    [(b) => { delete b.items[5].instr; }, 'chem3m-m2#س3: a true/false item without its instruction («صح أو خطأ»)'],
  ];
  for (const [spoil, want] of cases) {
    const b = fixture();
    spoil(b);
    assert.ok(problemsOf(b).includes(want), `${want}\n  got: ${problemsOf(b).join('\n       ')}`);
  }
});

test('ministry wording: what our content may and may not say', () => {
  const cases = [
    ['أسئلة وزارية', 'وزاري'], ['وزاري 2022 — الدور الأول', 'وزاري'], ['اللي الوزارة سألتها', 'الوزارة'],
    ['الكتاب المقرر · وزارة التربية', 'وزارة التربية'], ['Ministry exam', 'ministry'],
    ['أسئلة بنمط الوزاري', null], ['نموذج فلمورا ٢', null], ['وزارة الصحة تنصح بغسل اليدين', null],
  ];
  for (const [text, want] of cases) assert.equal(ministryWording(text), want, text);
});

test('the build puts the engine book\'s bank in seed-bank and the others, by book, in seed-banks', () => {
  const files = [{ bank: { book: 'phys3m' } }, { bank: { book: 'chem-6sci-2025' } }, { bank: { book: 'chem3m' } }];
  const { seedBank, seedBanks } = seedBlocks(files);
  assert.deepEqual([seedBank.book, seedBanks.map((b) => b.book)], ['chem-6sci-2025', ['chem3m', 'phys3m']]);
  assert.deepEqual(seedBlocks([]), { seedBank: null, seedBanks: [] });
});

test('make build stops on a faulty bank, naming the item, and writes nothing', () => {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-banks-'));
  try {
    const b = fixture();
    b.items[1].answer.value = 3;
    writeFileSync(join(dir, 'chem3m.json'), JSON.stringify(b));
    const run = spawnSync(process.execPath, [new URL('./build.mjs', import.meta.url).pathname, '--dir', dir, '--out', dir], { encoding: 'utf8' });
    assert.equal(run.status, 1);
    assert.match(run.stderr, /chem3m\.json: chem3m-m1#س1\/أ\/2: الإجابة المخزونة 3 لا تطابق ناتج الحساب 2/);
    assert.equal(existsSync(join(dir, 'seed-banks.json')), false);
    writeFileSync(join(dir, 'chem3m.json'), JSON.stringify(fixture()));
    const ok = spawnSync(process.execPath, [new URL('./build.mjs', import.meta.url).pathname, '--dir', dir, '--out', dir], { encoding: 'utf8' });
    assert.equal(ok.status, 0, ok.stderr);
    assert.deepEqual(JSON.parse(readFileSync(join(dir, 'seed-banks.json'), 'utf8')).map((x) => x.book), ['chem3m']);
    assert.equal(JSON.parse(readFileSync(join(dir, 'seed-bank.json'), 'utf8')), null);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
