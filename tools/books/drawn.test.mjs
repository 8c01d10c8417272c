// The drawn-word check's record for each committed book PDF, and the rules the check reads
// sources by. The check itself (HarfBuzz against every page) runs with `make check-books` and
// whenever a book is made; here only its recorded result is held against the PDF as committed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { ALLOW, isolateRule, keyOf, RESULT, sha256, visualOrder } from './drawn.mjs';
import { listBooks, pdfPathOf } from './source.mjs';

describe('drawn-word results', () => {
  test('every committed book PDF has a passing drawn-word result for its current bytes and allow-list', () => {
    const made = listBooks().filter((b) => fs.existsSync(pdfPathOf(b)));
    assert.ok(made.length > 0);
    for (const book of made) {
      const id = book.meta.id;
      const again = `rerun: node tools/books/drawn.mjs ${id} (or make check-books)`;
      const file = path.join(book.dir, RESULT);
      assert.ok(fs.existsSync(file), `${id}: no ${RESULT}; ${again}`);
      const r = JSON.parse(fs.readFileSync(file, 'utf8'));
      assert.equal(r.pdf, sha256(fs.readFileSync(pdfPathOf(book))), `${id}: the PDF changed since it was checked; ${again}`);
      const allowFile = path.join(book.dir, ALLOW);
      const allow = fs.existsSync(allowFile) ? fs.readFileSync(allowFile) : null;
      assert.equal(r.allow, allow && sha256(allow), `${id}: ${ALLOW} changed since the check; ${again}`);
      if (allow) for (const e of JSON.parse(allow.toString('utf8'))) assert.ok(e.word && e.reason?.trim(), `${id}: allow-list entry without its reason`);
      assert.ok(r.words > 0 && r.lines > 0, `${id}: the check read no words`);
      assert.deepEqual(r.failures, [], `${id}: words drawn unlike their sources`);
      assert.equal(r.pass, true, id);
    }
  });
});

describe('reading the sources', () => {
  test('left-to-right stretches in Arabic text follow the books\' rule', () => {
    const L = '\u2066';
    const P = '\u2069';
    const cases = [
      ['ومن أمثلتها √2 و', `ومن أمثلتها ${L}√2${P} و`, 'a root sign reads with its number'],
      ['سنة 1869، إذ', 'سنة 1869، إذ', 'a bare number keeps the bidirectional rules'],
      ['تساوي −286 kJ.', `تساوي ${L}−286 kJ${P}.`, 'a sign and a unit join the number; the full stop stays Arabic'],
      ['(كربونات الكالسيوم CaCO3) والجبس', `(كربونات الكالسيوم ${L}CaCO3${P}) والجبس`, 'a bracket opened in Arabic closes in Arabic'],
      ['الخاصية a + b ∈ R و', `الخاصية ${L}a + b ∈ R${P} و`, 'several words of mathematics are one stretch'],
      ['الدرس 1-2 يبين', `الدرس ${L}1-2${P} يبين`, 'a lesson number reads as its heading prints it'],
    ];
    for (const [text, want, why] of cases) assert.equal(isolateRule(text), want, why);
  });

  test('visual order reverses right-to-left levels and keeps left-to-right stretches inside them', () => {
    assert.deepEqual(visualOrder([0, 0, 0]), [0, 1, 2]);
    assert.deepEqual(visualOrder([1, 1, 1]), [2, 1, 0]);
    // Arabic word, a left-to-right number, Arabic word: the number keeps its own order.
    assert.deepEqual(visualOrder([1, 2, 2, 1]), [3, 1, 2, 0]);
  });

  test('a drawn word matches its source word by letters, mirrored brackets and ligature forms folded', () => {
    assert.equal(keyOf('(CaCO3'), keyOf('CaCO3)'));
    assert.equal(keyOf('\ufefb'), keyOf('لا'));
    assert.notEqual(keyOf('√2'), keyOf('√3'));
  });
});
