// A book prints one kind of digits: Arabic-Indic or Latin, never both on its pages.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { openPdf, pageLines } from './pdftext.mjs';
import { listBooks, pdfPathOf } from './source.mjs';
import { mixedDigits } from './stats.mjs';

test('lines with the book\'s rarer kind of digits are found', () => {
  const cases = [
    [['١. الماء', '٢. الهواء', 'الصفحة ١٢'], [], 'Arabic-Indic only'],
    [['1. H2O', '2. CO2', 'page 12'], [], 'Latin only'],
    [['١. الماء', '2. الهواء', 'الصفحة ١٢'], ['2. الهواء'], 'a list numbered in Latin among Arabic-Indic figures'],
    [['H2O و CO2', '٣٥'], ['٣٥'], 'an Arabic-Indic page number among Latin formulas'],
  ];
  for (const [lines, want, why] of cases) assert.deepEqual(mixedDigits(lines), want, why);
});

test('every made book\'s PDF text uses one kind of digits', async () => {
  for (const book of listBooks().filter((b) => fs.existsSync(pdfPathOf(b)))) {
    const doc = await openPdf(pdfPathOf(book));
    try {
      const lines = [];
      for (let p = 1; p <= doc.numPages; p++) for (const l of await pageLines(doc, p)) lines.push(`${p}: ${l.text}`);
      const texts = lines.map((l) => l.replace(/^\d+: /, ''));
      const odd = mixedDigits(texts);
      assert.deepEqual(odd, [], `${book.meta.id}: ${odd.length} lines in the other kind of digits, e.g. ${lines.filter((l) => odd.includes(l.replace(/^\d+: /, ''))).slice(0, 3).join(' / ')}`);
    } finally { await doc.destroy(); }
  }
});
