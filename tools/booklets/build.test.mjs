// Our booklets against our book: every quotation is in the committed PDF's text (a remade book that
// drops a quoted line fails here), the built-in data is what the builder makes from the sources,
// and a quotation the book does not hold fails the build by name.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { ROOT, SEED, buildAll, compile, holds, pdfBodyText, quotesMissing, seedText } from './build.mjs';
import { norm } from '../../app/content/search-core.js';

const PDF = join(ROOT, 'content/books/chem-6sci-2025/chem-6sci-2025.pdf');
const pack = JSON.parse(readFileSync(join(ROOT, 'app/data/seed-pack.json'), 'utf8'));
const made = buildAll({ pack });

describe('quotations in the book', () => {
  test('the check holds a quotation as printed, or with numbers the text layer moved, and nothing else', () => {
    const text = norm('هل المزيج الذي فيه n2 1 0 mol l و 2 02 h mol l في حالة اتزان، والطاقة لا تفنى ولا تستحدث.');
    const cases = [
      ['الطاقة لا تفنى ولا تستحدث', true, 'as printed'],
      ['الطَّاقةُ لا تَفنى', true, 'diacritics are no part of a word'],
      ['و [H2] = 2.0 mol/L في حالة', true, 'the subscript read back before its symbol'],
      ['والطاقة تفنى وتستحدث', false, 'words the book does not say'],
      ['و [H2] = 3.0 mol/L في حالة', false, 'a number the book does not print'],
      ['', false, 'nothing quoted'],
    ];
    for (const [q, want, why] of cases) assert.equal(holds(text, q), want, why);
  });

  test('every quotation of our booklets is in the committed PDF, and one the book drops is named', async () => {
    const text = await pdfBodyText(PDF);
    const all = [...made.builtin, ...made.channel];
    assert.deepEqual(quotesMissing(all, text), []);
    // The book remade without one quoted line.
    const [b] = made.builtin;
    const it = b.items.find((x) => x.sources?.length);
    const cut = text.replace(norm(it.sources[0].quote), '');
    assert.deepEqual(quotesMissing([b], cut), [`${b.id}/${it.id}: «${it.sources[0].quote}»`]);
  });
});

describe('the builder', () => {
  test('the sources build without a problem, every chapter of ours once, chapter 1 built in', () => {
    assert.deepEqual(made.problems, []);
    assert.deepEqual(made.builtin.map((b) => b.chapters), [['c1']]);
    const chapters = [...made.builtin, ...made.channel].flatMap((b) => b.chapters);
    assert.equal(new Set(chapters).size, chapters.length);
    for (const b of [...made.builtin, ...made.channel]) {
      assert.equal(b.book_sha256, pack.book.sha256, b.id);
      assert.ok(b.items.length >= 25, `${b.id}: ${b.items.length} items`);
      const own = new Set(pack.lessons.filter((l) => l.chapter === b.chapters[0]).map((l) => l.id));
      for (const it of b.items) {
        if (it.lesson) assert.ok(own.has(it.lesson), `${b.id}/${it.id}: lesson ${it.lesson} of another chapter`);
        // A shown quotation is the book's own words, found exactly where the source points.
        for (const s of it.sources || []) {
          const block = pack.blocks.find((x) => x.id === s.block);
          assert.equal(block.x.slice(s.start, s.end), s.quote, `${b.id}/${it.id}`);
        }
        if (it.cite) assert.equal(it.cite, it.sources[0].quote, `${b.id}/${it.id}`);
      }
    }
  });

  test('the built-in data is what the builder makes', () => {
    assert.equal(readFileSync(SEED, 'utf8'), seedText(made.builtin));
  });

  test('a quotation the book does not hold, or too short to be found again, fails the build by name', () => {
    const src = {
      id: 'bkl.x', book: 'chem-6sci-2025', title: 'x', version: 1, chapters: ['c1'],
      items: [
        { id: 'a', type: 'law', cite: 'الطاقة تفنى وتستحدث من العدم دائمًا' },
        { id: 'b', type: 'law', cite: 'النظام' },
        { id: 'c', type: 'law', body: 'بلا اقتباس' },
      ],
    };
    assert.deepEqual(compile(src, pack).problems, [
      'bkl.x/a: quotation not found in the book: «الطاقة تفنى وتستحدث من العدم دائمًا»',
      'bkl.x/b: quotation not found in the book: «النظام»',
    ]);
  });
});
