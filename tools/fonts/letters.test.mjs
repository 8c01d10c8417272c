// Every character our texts use has a glyph in the face the page draws it with. Arabic shaping
// stops where the font changes, so a letter that falls back to another face («گ» in «يگدر») breaks
// the word it stands in; a missing Latin mark or figure shows in a stranger's look.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { readFont } from '../books/fontfile.mjs';
import { FONTS } from '../build-app.mjs';

const ROOT = join(import.meta.dirname, '..', '..');
const NM = join(ROOT, 'node_modules');

/** The faces the start-up's font style declares: family, weight, built file, unicode-range. */
async function faces() {
  const css = await readFile(join(ROOT, 'app', 'templates', 'fonts.css'), 'utf8');
  const source = new Map(FONTS.map(([from, to]) => [to, from]));
  const out = [];
  for (const [, body] of css.matchAll(/@font-face\s*{([^}]*)}/g)) {
    const family = body.match(/font-family:\s*'([^']+)'/)[1];
    const file = body.match(/url\('([^']+)'\)/)[1];
    const ranges = (body.match(/unicode-range:\s*([^;]+)/)?.[1] || '').split(',').filter((r) => r.trim()).map((r) => {
      const [a, b] = r.trim().replace(/^U\+/i, '').split('-').map((h) => parseInt(h, 16));
      return [a, b ?? a];
    });
    assert.ok(source.has(file), `${file} is built from a package font`);
    const font = readFont(await readFile(join(NM, source.get(file))));
    out.push({ family, weight: body.match(/font-weight:\s*([^;]+)/)[1].trim(), file, ranges, font });
  }
  return out;
}

/** The texts the interface shows: templates, the English dictionary, the code's own lines, the built-in lists. */
async function texts() {
  const files = [];
  const walk = async (dir, keep) => {
    for (const e of await readdir(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory()) await walk(p, keep);
      else if (keep(e.name)) files.push(p);
    }
  };
  await walk(join(ROOT, 'app'), (n) => /\.(html|js|json)$/.test(n) && !n.endsWith('.test.mjs'));
  return Promise.all(files.map(async (f) => [f.slice(ROOT.length + 1), await readFile(f, 'utf8')]));
}

// Characters that are never drawn: controls, spaces, the direction and joining marks.
const UNDRAWN_RE = /[\p{Cc}\p{Zs}\p{Zl}\p{Zp}\u200b-\u200f\u2028-\u202e\u2060-\u2069\ufeff]/u;
const UNDRAWN = { test: (ch) => UNDRAWN_RE.test(ch) || (ch >= '\ufe00' && ch <= '\ufe0f') };
const ARABIC = (c) => (c >= 0x600 && c <= 0x6ff) || (c >= 0x750 && c <= 0x77f) || (c >= 0x870 && c <= 0x8ff) || (c >= 0xfb50 && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfeff);

test('every character of the interface\'s texts is drawn by a face that has it, in every weight', async () => {
  const all = await faces();
  // Every Arabic character anywhere in the page's sources (templates, dictionary, code, built-in
  // lists and banks); the other characters of the templates and the dictionary. The banks'
  // science notation (Greek letters, sub- and superscript figures, arrows) is in none of the
  // interface's faces: those stand alone, so the system's face draws them without breaking a word.
  const used = new Map();   // character → first file that uses it
  for (const [file, text] of await texts()) {
    const interfaceText = file.startsWith('app/templates/') || file === join('app', 'i18n', 'en.js');
    for (const ch of text) {
      if (UNDRAWN.test(ch) || used.has(ch)) continue;
      if (interfaceText || ARABIC(ch.codePointAt(0))) used.set(ch, file);
    }
  }
  // The interface's stacks: Arabic text is drawn by the face whose range takes it, the rest by
  // the Latin faces of both languages (Tajawal in Arabic, Readex Pro in English).
  const families = [...new Set(all.map((f) => f.family))];
  const inRange = (f, c) => !f.ranges.length || f.ranges.some(([a, b]) => c >= a && c <= b);
  const missing = [];
  for (const [ch, file] of used) {
    const c = ch.codePointAt(0);
    const stacks = ARABIC(c) ? [['Vazirmatn']] : [['Vazirmatn', 'Tajawal'], ['Vazirmatn', 'Readex Pro']];
    for (const stack of stacks) {
      const family = stack.find((fam) => all.some((f) => f.family === fam && inRange(f, c)));
      const drawn = all.filter((f) => f.family === family && inRange(f, c));
      const lacking = drawn.filter((f) => !f.font.glyphOfCode(c)).map((f) => f.file);
      if (!family) missing.push(`${ch} U+${c.toString(16)} (${file}): no face of ${stack.join(', ')} takes it`);
      else if (lacking.length) missing.push(`${ch} U+${c.toString(16)} (${file}): not in ${lacking.join(', ')}`);
    }
  }
  assert.ok(families.includes('Vazirmatn') && families.includes('Tajawal'), 'the Arabic and Latin faces are declared');
  assert.deepEqual(missing, []);
});

test('the letters of Iraqi speech and the Arabic number marks are in the Arabic face', async () => {
  const arabic = (await faces()).filter((f) => f.family === 'Vazirmatn');
  assert.equal(arabic.length, 5, 'the five weights the interface uses: 400, 500, 700, 800, 900');
  for (const ch of ['گ', 'چ', 'ژ', 'پ', 'ڤ', '٫', '٬', '٪', '،', '؟']) {
    for (const f of arabic) assert.ok(f.font.glyphOfCode(ch.codePointAt(0)), `${ch} in ${f.file}`);
  }
});
