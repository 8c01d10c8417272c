// Answer checking: the shared table of cases (tests/cases/grading-cases.json, read by every grader),
// then the numbers and expressions behind it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { gradeItem, evalExpr, normText, validateItem, parseNum } from './grade.js';

const CASES = JSON.parse(readFileSync(new URL('../../tests/cases/grading-cases.json', import.meta.url), 'utf8'));
const close = (a, b) => (a === null ? Number.isNaN(b) : Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(a)));

test('every grading case gives its verdict', () => {
  for (const c of CASES.grade) {
    const v = gradeItem(c.item, c.response);
    for (const [k, want] of Object.entries(c.verdict)) {
      if (typeof want === 'number') assert.ok(close(want, v[k]), `${c.why}: ${k} ${v[k]} ≠ ${want}`);
      else assert.deepEqual(v[k], want, `${c.why}: ${k}`);
    }
  }
});

test('every expression case gives its value', () => {
  for (const c of CASES.evalExpr) assert.ok(close(c.value, evalExpr(c.expr)), `${c.why}: ${c.expr} → ${evalExpr(c.expr)}`);
});

test('every text case normalises as listed', () => {
  for (const c of CASES.normText) assert.equal(normText(c.text), c.norm, c.why);
});

test('every validation case lists exactly its problems', () => {
  for (const c of CASES.validate) assert.deepEqual(validateItem(c.item, c.pack ?? undefined), c.problems, c.why);
});

test('a power of ten may carry a unit after it, as a plain number may, but not more digits', () => {
  const cases = [
    ['٣٫٢ × ١٠^٣ جول', 3200, 'the unit after a power'],
    ['6.02×10²³ mol⁻¹', 6.02e23, 'a superscript unit after a superscript power'],
    ['2×10^3eV', 2000, 'a unit starting with e'],
    ['3×10^2+5', 3, 'arithmetic after the power is no unit: the leading number stands'],
    ['10^3 J', 1000, 'the bare power with a unit'],
    ['1.6×10^-8.5', 1.6, 'a fraction in the exponent is no power'],
  ];
  for (const [text, want, why] of cases) assert.ok(close(want, parseNum(text)), `${why}: ${text} → ${parseNum(text)}`);
});

test('grading never throws for odd responses', () => {
  const answers = CASES.grade.map((c) => c.item);
  for (const item of answers) for (const r of [undefined, null, {}, [], NaN, 'x'.repeat(5000), Symbol.iterator.description]) gradeItem(item, r);
  assert.equal(gradeItem(null, '1').kind, 'none');
});
