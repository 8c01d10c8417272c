// How the typesetter marks left-to-right stretches inside Arabic text: what it wraps decides
// which way LibreOffice prints numbers, signs and brackets.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { isolateLtr } from './fodt.mjs';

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
