// The text layer reads back what the page shows, also where LibreOffice draws one glyph for two
// texts (a ligature with a mark inside, "=" inside a built "≠", a mirrored bracket).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { toFodt } from './fodt.mjs';
import { soffice } from './make.mjs';
import { openPdf, pageLines } from './pdftext.mjs';
import { parseChapter } from './source.mjs';
import { fixTextLayer, spread, stored } from './textmap.mjs';

const J = '\u2060';

describe('sharing a drawn text among its glyphs', () => {
  test('letters go to the glyph with width, marks to the marks, the rest reads nothing', () => {
    const cases = [
      ['≠', [{ width: 572 }, { width: 0 }], ['≠', J], 'a sign built from "=" and an overlay'],
      ['لًا', [{ width: 0 }, { width: 580 }], ['ً', 'لا'], 'lam-alef drawn after its tanween'],
      ['لًّا', [{ width: 0 }, { width: 580 }], ['ًّ', 'لا'], 'two marks on one mark glyph'],
      ['أُ', [{ width: 0 }, { width: 289 }], ['ُ', 'أ'], 'a letter and its mark'],
      [')', [{ width: 390 }], [')'], 'a mirrored bracket'],
      ['ab', [{ width: 500 }, { width: 500 }], ['ab', J], 'two wide glyphs: the first takes all'],
    ];
    for (const [text, glyphs, want, why] of cases) assert.deepEqual(spread(text, glyphs), want, why);
  });

  test('a glyph of several Arabic letters is stored reversed, anything else as it is', () => {
    const cases = [['لا', 'ال'], ['\ufefb', 'ال'], ['=', '='], ['ً', 'ً'], ['x1', 'x1']];
    for (const [text, want] of cases) assert.equal(stored(text), want, text);
  });
});

const hasSoffice = (() => { try { execFileSync('soffice', ['--version'], { stdio: 'ignore' }); return true; } catch { return false; } })();

describe('a typeset page', { skip: !hasSoffice && 'LibreOffice is not installed' }, () => {
  test('lam-alef words and signs read back as written, whichever use of a glyph comes first', async () => {
    // "مثلًا" and "b ≠ 0" come first, so they are the first use of the lam-alef and "=" glyphs.
    const words = ['لا', 'الأهوار', 'ميلاهما', 'إلا', 'الأعلى', 'هلال', 'كلًا', 'فلا'];
    const lines = ['مثلًا لًّا حيث b ≠ 0 .', `${words.join(' ')} .`, 'إذا كان 0 ≤ x فإن x = |x| .'];
    const formulas = ['y = mx + c', 'b ≠ 0', '(a + b) = c'];
    const source = `# الفصل الأول | تجربة\n\n## 1-1 درس\n\n${lines.join('\n\n')}\n\n${formulas.map((f) => `= ${f}`).join('\n\n')}\n`;
    const model = { dir: os.tmpdir(), meta: { id: 'probe', title: 'تجربة' }, preface: [], chapters: [parseChapter(source, 'probe')] };
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'textmap-'));
    try {
      const fodt = path.join(work, 'probe.fodt');
      fs.writeFileSync(fodt, toFodt(model));
      const file = path.join(work, 'fixed.pdf');
      fs.writeFileSync(file, fixTextLayer(fs.readFileSync(soffice(fodt, work, path.join(work, 'profile')))));
      const doc = await openPdf(file);
      const text = (await pageLines(doc, doc.numPages)).map((l) => l.text);
      const letters = (s) => s.replace(/[\u064b-\u0652]/g, '');
      const arabic = letters(text.find((l) => l.includes('الأهوار')) || '');
      for (const w of words) assert.ok(arabic.split(/[\s.]+/).includes(letters(w)), `${w} in "${arabic}"`);
      for (const f of formulas) assert.ok(text.includes(f), `${f} in ${JSON.stringify(text)}`);
      assert.ok(text.some((l) => l.includes('≤')) && !text.some((l) => l.includes('≥')), `≤ stays ≤: ${JSON.stringify(text)}`);
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
});
