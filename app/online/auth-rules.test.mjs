// The input rules of the sign-in screens and the words of every answer, as tables.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normEmail, validEmail, normName, newPasswordProblem, codeDigits, sayReply, sayCode, sayWrongCode, gateFor, SAY, PROVINCES } from './auth-rules.js';

const local = (n) => 'a'.repeat(n - '@velmora.iq'.length) + '@velmora.iq';

test('emails: cleaned, lower-cased, at most 120 characters', () => {
  const cases = [
    ['Ali.Hasan@Gmail.COM', 'ali.hasan@gmail.com', 'upper case is accepted and sent lower-cased'],
    ['  ali@school.edu.iq \u200f', 'ali@school.edu.iq', 'spaces and a direction mark around it'],
    ['a\u200bli@x.iq', 'ali@x.iq', 'a zero-width space inside is removed'],
    ['ali hasan@x.iq', '', 'a space inside is refused'],
    ['ali@x', '', 'no top-level label'],
    ['ali@x.i', '', 'a one-letter top level'],
    ['@x.iq', '', 'nothing before @'],
    ['ali@@x.iq', '', 'two @'],
    ['علي@x.iq', '', 'Arabic letters'],
    ['a+tag_1%x-y@sub-1.x.iq', 'a+tag_1%x-y@sub-1.x.iq', 'every allowed symbol'],
    [local(120), local(120), '120 characters'],
    [local(121), '', '121 characters'],
  ];
  for (const [typed, want, why] of cases) assert.equal(validEmail(typed), want, why);
  assert.equal(normEmail(' A\u00adB@X.IQ '), 'ab@x.iq');
});

test('full names: three words of letters, marks and elongation do not count', () => {
  const cases = [
    ['محمد علي حسن', 'محمد علي حسن', 'three words'],
    ['محمد علي', '', 'two words'],
    ['عبد الله حسن', 'عبد الله حسن', '«عبد الله» counts as two words'],
    ['محمد ع حسن', '', 'a word of one letter'],
    ['مُحَمَّد عَلِي حَسَن', 'مُحَمَّد عَلِي حَسَن', 'diacritics are kept'],
    ['عً حَسَن بَكر', '', 'a mark does not make a one-letter word two'],
    ['علـــي حســن كاظــم', 'علي حسن كاظم', 'elongation removed'],
    ['عـــ لي حسن', '', 'elongation does not make a word'],
    ['  علي\u200b  حسن \u202bكاظم\u202c ', 'علي حسن كاظم', 'invisible characters and extra spaces'],
    ['علي\tحسن\nكاظم', 'علي حسن كاظم', 'tabs and line breaks are spaces'],
    ["Sa'ad O'Neil Hasan", "Sa'ad O'Neil Hasan", 'apostrophes'],
    ['علي حسن 3كاظم', '', 'digits'],
    ['علي حسن كاظم!', '', 'symbols'],
    ['\u0627\u0653\u0645\u0646 \u0639\u0644\u064a \u062d\u0633\u0646', '\u0622\u0645\u0646 \u0639\u0644\u064a \u062d\u0633\u0646', 'NFC joins alef and madda'],
  ];
  for (const [typed, want, why] of cases) assert.equal(normName(typed), want, why);
  const longName = ['ا'.repeat(20), 'ب'.repeat(20), 'ج'.repeat(18)].join(' ');
  assert.equal(normName(longName), longName, '60 characters');
  assert.equal(normName(longName + 'ج'), '', '61 characters');
  const marked = ['اَ'.repeat(20), 'بِ'.repeat(20), 'جُ'.repeat(18)].join(' ');
  assert.equal(normName(marked), marked, '60 letters with a mark on each: marks count toward no length');
});

test('passwords and codes', () => {
  const pw = [
    ['1234567', 'short', 'seven characters'],
    ['كلمةسرسه', '', 'eight Arabic letters'],
    ['😀😀😀😀😀😀😀', 'short', 'seven emoji are seven characters'],
    ['x'.repeat(128), '', '128'],
    ['x'.repeat(129), 'long', '129'],
  ];
  for (const [typed, want, why] of pw) assert.equal(newPasswordProblem(typed), want, why);
  const codes = [
    ['١٢٣٤٥٦', '123456', 'Arabic-Indic digits'],
    ['۱۲۳۴۵۶', '123456', 'extended Arabic-Indic digits'],
    ['12 34-5a6', '123456', 'everything else dropped'],
    ['1234567', '123456', 'six at most'],
  ];
  for (const [typed, want, why] of codes) assert.equal(codeDigits(typed), want, why);
});

test('every answer of the service has its words', () => {
  const cases = [
    [{ error: 'password', why: 'short' }, SAY.pw_short],
    [{ error: 'password', why: 'weak' }, SAY.pw_weak],
    [{ error: 'password', why: 'long' }, SAY.pw_long],
    [{ error: 'password' }, SAY.pw_short],
    [{ error: 'wrong', field: 'password', left: 3 }, 'كلمة السر غلط. بقت ٣ محاولات.'],
    [{ error: 'wrong', field: 'password', left: 0 }, 'كلمة السر غلط.'],
    [{ error: 'tries', field: 'password' }, SAY.pw_tries],
    [{ error: 'tries' }, SAY.tries],
    [{ error: 'bad_request' }, SAY.offline],
    [{}, SAY.offline],
  ];
  for (const [reply, want] of cases) assert.equal(sayReply(reply, 'ar'), want, JSON.stringify(reply));
  for (const code of Object.keys(SAY)) assert.equal(sayReply({ error: code }, 'ar'), code === 'tries' ? SAY.tries : SAY[code], code);
  assert.equal(sayReply({ error: 'wrong', left: 2 }, 'en'), 'كلمة السر غلط. بقت 2 محاولات.');
  assert.equal(sayCode('nothing_like_it'), SAY.offline);
  assert.deepEqual([sayWrongCode(4, 'ar'), sayWrongCode(0, 'ar')], ['الرمز غلط، بقت ٤ محاولات', 'الرمز غلط']);
  assert.equal(PROVINCES.length, 19);
});

test('the gate', () => {
  const cases = [
    ['dashboard', { on: false }, null, 'accounts off'],
    ['dashboard', { on: true, grace: true }, null, 'continuing without an account'],
    ['dashboard', { on: true, signedIn: true }, null, 'signed in'],
    ['policy', { on: true }, null, 'the policy is read before signing up'],
    ['books', { on: true, pending: true }, 'verify', 'a flow under way'],
    ['books', { on: true }, 'signup', 'no account'],
  ];
  for (const [screen, state, want, why] of cases) assert.equal(gateFor(screen, state), want, why);
});
