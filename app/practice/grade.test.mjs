// Answer checking: the shared table of cases (tests/cases/grading-cases.json, read by every grader),
// then the numbers and expressions behind it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { gradeItem, evalExpr, normText, validateItem, parseNum, unitOf, UNIT_TABLE } from './grade.js';

const CASES = JSON.parse(readFileSync(new URL('../../tests/cases/grading-cases.json', import.meta.url), 'utf8'));
const close = (a, b) => (a === null ? Number.isNaN(b) : Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(a)));

test('every grading case gives its verdict', () => {
  for (const c of CASES.grade) {
    const v = gradeItem(c.item, c.response, { caseless: !!c.caseless });
    for (const [k, want] of Object.entries(c.verdict)) {
      if (typeof want === 'number' || (want === null && typeof v[k] === 'number')) assert.ok(close(want, v[k]), `${c.why}: ${k} ${v[k]} ≠ ${want}`);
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

test('a power of ten may carry a unit after it, as a plain number may, but nothing that is more of a number', () => {
  const cases = [
    ['٣٫٢ × ١٠^٣ جول', 3200, 'the unit after a power'],
    ['6.02×10²³ mol⁻¹', 6.02e23, 'a superscript unit after a superscript power'],
    ['2×10^3eV', 2000, 'a unit starting with e'],
    ['10^3 J', 1000, 'the bare power with a unit'],
    ['1.6×10^-8.5', null, 'a fraction in the exponent is no power, and no number'],
    ['3×10', null, 'a multiplication with no exponent'],
    ['1 5', null, 'two numbers'],
    ['5 - 6', null, 'a range'],
    ['1/0', null, 'a fraction over nothing'],
  ];
  for (const [text, want, why] of cases) assert.ok(close(want, parseNum(text)), `${why}: ${text} → ${parseNum(text)}`);
});

// The factors are typed by hand; a well-kept unit library checks every one of them.
test('the unit table agrees with js-quantities: one base per dimension, every factor and offset', () => {
  const Qty = createRequire(import.meta.url)('js-quantities');
  const baseOf = new Map();
  for (const u of UNIT_TABLE.units) {
    const q = Qty('1 ' + u.qty);
    const base = q.toBase();
    const known = baseOf.get(u.dim);
    if (known) assert.ok(q.isCompatible(known), `${u.unit} is not of the dimension ${u.dim}`);
    else baseOf.set(u.dim, base);
    const at = (x) => Qty(x + ' ' + u.qty).toBase().scalar;
    const factor = at(1) - at(0);
    assert.ok(Math.abs(factor - u.factor) <= 1e-9 * Math.abs(factor), `${u.unit}: factor ${u.factor}, js-quantities ${factor}`);
    assert.ok(Math.abs(at(0) - (u.offset || 0)) <= 1e-9, `${u.unit}: offset ${u.offset || 0}, js-quantities ${at(0)}`);
  }
  const dims = [...baseOf];
  for (const [i, [dim, units]] of dims.entries()) {
    for (const [other, otherUnits] of dims.slice(i + 1)) {
      assert.ok(!units.isCompatible(otherUnits), `${dim} and ${other} are one dimension`);
    }
  }
});

test('every symbol and name of the unit table reads back as its own unit, and none is claimed twice', () => {
  const seen = new Map();
  for (const u of UNIT_TABLE.units) {
    for (const t of [...u.symbols, ...u.names]) {
      assert.equal(unitOf(t)?.unit, u.unit, `${t} reads as ${unitOf(t)?.unit}, not ${u.unit}`);
      const key = normText(t).toLowerCase();
      if (u.names.includes(t)) {
        assert.ok(!seen.has(key) || seen.get(key) === u.unit, `${t} names both ${seen.get(key)} and ${u.unit}`);
        seen.set(key, u.unit);
      }
    }
  }
});

test('grading never throws for odd responses', () => {
  const answers = CASES.grade.map((c) => c.item);
  for (const item of answers) for (const r of [undefined, null, {}, [], NaN, 'x'.repeat(5000), Symbol.iterator.description]) gradeItem(item, r);
  assert.equal(gradeItem(null, '1').kind, 'none');
});
