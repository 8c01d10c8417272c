// How the typesetter marks left-to-right stretches inside Arabic text: what it wraps decides
// which way LibreOffice prints numbers, signs and brackets.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { isolateLtr, joinNumbered, latinSmall, withBreaks } from './fodt.mjs';
import { parseInline, printedRuns } from './source.mjs';

const L = '\u2066';
const P = '\u2069';
const marked = (t) => isolateLtr([{ t }]).map((r) => r.t).join('');

test('Latin, signs and signed numbers in Arabic text are wrapped as left-to-right stretches', () => {
  const cases = [
    ['عند 100 °C تحت', `عند ${L}100 °C${P} تحت`, 'a unit after its number'],
    ['ومن أمثلتها √2 و', `ومن أمثلتها ${L}√2${P} و`, 'a root sign stays before its number (was "2√")'],
    ['العدد −7/3 نسبي', `العدد ${L}−7/3${P} نسبي`, 'a minus stays before its number (was "7/3−")'],
    ['الخاصية a + b ∈ R و', `الخاصية ${L}a + b ∈ R${P} و`, 'a sign of mathematics does not cut the stretch'],
    ['الشكل 1-2 مسعر', `الشكل ${L}1-2${P} مسعر`, 'a numbered label reads as its heading prints it'],
    ['سنة 1869، إذ', 'سنة 1869، إذ', 'a bare number is left to the bidirectional rules'],
    ['(كربونات الكالسيوم CaCO3) والجبس', `(كربونات الكالسيوم ${L}CaCO3${P}) والجبس`, 'a bracket opened in Arabic is closed in Arabic'],
    ['بشدة (نحو 900°C) في', `بشدة (نحو ${L}900°C${P}) في`, 'the same with a unit'],
    ['ومحلول [Ti(H2O)6]3+ بنفسجي', `ومحلول ${L}[Ti(H2O)6]3+${P} بنفسجي`, 'brackets of a formula stay inside it'],
  ];
  for (const [text, want, why] of cases) assert.equal(marked(text), want, why);
});

test('marks between runs (a subscript) land in the right run', () => {
  const runs = isolateLtr([{ t: 'الجير CaCO' }, { t: '3', sub: true }, { t: ' يتفكك' }]);
  assert.deepEqual(runs.map((r) => r.t), [`الجير ${L}CaCO`, `3${P}`, ' يتفكك']);
});

test('subscripts and superscripts print as small figures where all have one, so a formula is one stretch', () => {
  const cases = [
    ['[Cr(H~2~O)~6~]^3+^', '[Cr(H₂O)₆]³⁺', 'an ion: every raised and lowered part has its small form'],
    ['10^−7^ mol', '10⁻⁷ mol', 'a power of ten with the minus sign'],
    ['ΔH~f~ و E~a~', 'ΔHf و Eₐ', 'a lowered "f" has no small form and keeps its own run; "a" has one'],
    ['~11~Na و H~2~O', '11Na و H₂O', 'an atomic number before its symbol stays lowered: a stretch may not start with small figures'],
  ];
  for (const [src, want, why] of cases) assert.equal(printedRuns(parseInline(src)).map((r) => r.t).join(''), want, why);
  assert.deepEqual(printedRuns(parseInline('ΔH~f~')).map((r) => !!r.sub), [false, true], 'the run without a small form stays lowered');
});

test('a left-to-right stretch with small figures is set in the Latin face, and only that stretch', () => {
  const runs = latinSmall(isolateLtr([{ t: 'أكبر من 10⁻⁷ و 25 °C' }]), true);
  assert.deepEqual(runs.map((r) => [r.t.replace(/[\u2066\u2069]/g, ''), r.latin]), [['أكبر من ', false], ['10⁻⁷', true], [' و 25 °C', false]]);
});

test('a line can be made to end at the space before a word, and a numbered name is kept whole', () => {
  const runs = withBreaks([{ t: 'والكلور ' }, { t: '(3.0 تقريبًا)' }], new Set([7]));
  assert.deepEqual(runs.map((r) => r.t), ['والكلور\u2028', '(3.0 تقريبًا)'], 'the space before "(3.0" becomes a line break');
  assert.deepEqual(withBreaks(runs, new Set([0])).map((r) => r.t), runs.map((r) => r.t), 'only a space is replaced');
  assert.equal(joinNumbered('3-مثيل-1-بيوتانول و 1-2'), '3-\u2060مثيل-1-\u2060بيوتانول و 1-2', 'a hyphen after a figure before a letter');
});
