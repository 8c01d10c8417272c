// No printed line of a made book ends inside a word or inside a short left-to-right stretch
// ("[Cr(H2O)6]3+", "−4.07 V", "(3.0"): make.mjs sets such a line again to end before it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { addBreaks } from './breaks.mjs';
import { layoutOf } from './layout.mjs';
import { listBooks, pdfPathOf, readBook } from './source.mjs';

test('every made book\'s lines end between words', async () => {
  for (const book of listBooks().filter((b) => fs.existsSync(pdfPathOf(b)))) {
    const model = readBook(book);
    const found = [];
    const n = await addBreaks(model, pdfPathOf(book), await layoutOf(model, pdfPathOf(book)), (what) => found.push(what));
    assert.equal(n, 0, `${book.meta.id}: ${found.slice(0, 5).join('; ')} (remake: node tools/books/make.mjs ${book.meta.id})`);
  }
});
