// Loud wiring: a call into a module the build lacks is logged and thrown, unless the module (or
// the operation) is one the build does not have yet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { V, LATER, built, call, define, maybe, setReport } from './registry.js';

test('calls into present, not-yet-built and missing modules', () => {
  const lines = [];
  setReport((l) => lines.push(l));
  define('TestMod', () => ({ twice: (n) => n * 2 }));
  const later = LATER.find((n) => !n.includes('.') && !V[n]);
  const cases = [
    // [what, run, expected value or Error, expected log line or null]
    ['a present operation runs', () => call('TestMod', 'twice', 4), 8, null],
    ['maybe on a present operation runs too', () => maybe('TestMod', 'twice', 5), 10, null],
    ['a module not built yet is quietly absent', () => maybe(later, 'anything'), undefined, null],
    ['a missing operation of a present module is loud', () => call('TestMod', 'thrice', 1), Error, 'missing module: TestMod.thrice'],
    ['maybe does not hide a module the build should have', () => maybe('Nowhere', 'go'), Error, 'missing module: Nowhere.go'],
    ['call does not hide a module not built yet either', () => call(later, 'open'), Error, `missing module: ${later}.open`],
  ];
  for (const [why, run, want, line] of cases) {
    lines.length = 0;
    if (want === Error) assert.throws(run, /missing module/, why); else assert.equal(run(), want, why);
    assert.deepEqual(lines, line ? [line] : [], why);
  }
  lines.length = 0;
  assert.equal(built(later), false);
  assert.equal(built('TestMod'), true);
  assert.deepEqual(lines, []);
  assert.equal(built('Nowhere'), false);
  assert.deepEqual(lines, ['missing module: Nowhere.*'], 'asking whether an expected module is built, when it is not, is loud');
  setReport(null);
});
