import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AR, ascii } from './text.js';

test('digits go to Arabic-Indic and back to ASCII, the rest of the text untouched', () => {
  const cases = [
    // [input, ascii(input), why]
    ['نموذج ٢', 'نموذج 2', 'a model paper\'s number in our own text'],
    ['۱۲۳', '123', 'Extended Arabic-Indic digits from a Persian or Kurdish keyboard'],
    ['٣٫٥ × 10', '3٫5 × 10', 'only digits change: the decimal separator is the reader\'s to decide'],
    [null, '', 'nothing is empty text'],
    [42, '42', 'a number stays as it is'],
  ];
  for (const [input, want, why] of cases) assert.equal(ascii(input), want, why);
  for (const v of ['0123456789', '12.5', '٢٠٢٥']) assert.equal(ascii(AR(v, 'ar')), ascii(v).replace('.', '٫'), `round trip of ${v}`);
});
