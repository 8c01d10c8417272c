// Where LibreOffice ended a line inside a word. In right-to-left text it may end a line inside a
// left-to-right stretch wherever the stretch changes (a lowered atomic number, "₁₃Al"), after a
// dash in it ("O–H···O"), or between a bracket and the number it opens ("(3.0"), and no mark in
// the text forbids it there. Such a break is found by reading the made PDF's lines back: the end
// of one line and the start of the next run together in the sources, with no space between them.
// The typesetter then ends that line at the space before the word (fodt.mjs, withBreaks).
import { openPdf, pageLines } from './pdftext.mjs';
import { plain } from './source.mjs';

// eslint-disable-next-line no-control-regex
const IGNORED = /[\u0000-\u001f\u00ad\u200b-\u200f\u202a-\u202e\u2060-\u206f\ufeff]/;
/** Text without invisible marks and presentation forms: [clean text, offset in the original per character]. */
function cleaned(text) {
  let out = '';
  const at = [];
  let i = 0;
  for (const ch of text) {
    if (!IGNORED.test(ch)) {
      const c = /[\ufb50-\ufdff\ufe70-\ufeff]/.test(ch) ? ch.normalize('NFKC') : ch;
      const k = /\s/.test(c) ? ' ' : c;
      for (const x of k) { out += x; at.push(i); }
    }
    i += [...ch].length;
  }
  return [out, at];
}

/** A word's letters and figures only: brackets and punctuation read back in other places. */
const key = (w) => w.toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');

/** Every block of the model that prints running text: its words that hold letters or figures. */
function textBlocks(model) {
  const out = [];
  const add = (b) => {
    if (!b.runs || !['paragraph', 'note', 'list_item'].includes(b.k)) return;
    const [t, at] = cleaned(plain(b.runs));
    const words = [];
    for (const m of t.matchAll(/\S+/g)) {
      if (key(m[0])) words.push({ key: key(m[0]), raw: m[0], space: m.index > 0 && t[m.index - 1] === ' ' ? at[m.index - 1] : -1 });
    }
    out.push({ b, words, chapter });
  };
  let chapter = -1;
  model.preface.forEach(add);
  model.chapters.forEach((c, i) => { chapter = i; c.opening.forEach(add); for (const l of c.lessons) l.blocks.forEach(add); });
  return out;
}

const OPENING = /^[([{⁽₍)\]}]+$/;

/**
 * Reads the PDF's lines and adds to each block's `breaks` the offsets of the spaces before the
 * words a line ended inside. Result: how many were added (0 when every line ends between words).
 */
export async function addBreaks(model, pdfFile, layout = null, log = null) {
  const blocks = textBlocks(model);
  const doc = await openPdf(pdfFile);
  let added = 0;
  try {
    const lines = [];
    for (let p = 1; p <= doc.numPages; p++) {
      const { height } = (await doc.getPage(p)).getViewport({ scale: 1 });
      // The running header and the page number are not the page's text; a lowered or raised
      // stretch read as a line of its own is not a line of the text either.
      const own = (await pageLines(doc, p)).filter((l) => l.box[3] > 56 && l.box[1] < height - 48);
      const sizes = own.map((l) => l.size).sort((x, y) => x - y);
      const body = sizes[sizes.length >> 1] || 0;
      for (const l of own) if (l.size >= body * 0.85) lines.push({ p, raw: cleaned(l.text)[0].split(' ').filter(Boolean) });
    }
    const mark = (block, w, what) => {
      if (w.space < 0) return;
      block.breaks ??= new Set();
      if (block.breaks.has(w.space)) return;
      block.breaks.add(w.space);
      added++;
      log?.(what);
    };
    for (let i = 0; i + 1 < lines.length; i++) {
      const a = lines[i].raw.map(key).filter(Boolean);
      const b = lines[i + 1].raw.map(key).filter(Boolean);
      if (a.length < 2 || !b.length) continue;
      // A bracket that belongs to the next line's first word, left at the end of this one.
      const bracket = OPENING.test(lines[i].raw.at(-1));
      // Only the blocks of the chapter the page belongs to: the same words recur elsewhere.
      const p = lines[i].p;
      const here = (c) => !layout || (c < 0 ? p < layout.first : p >= layout.chapters[c].page && p <= layout.chapters[c].to);
      for (const { b: block, words, chapter } of blocks) {
        if (!here(chapter)) continue;
        for (let k = 1; k < words.length; k++) {
          const nextOk = b.length < 2 || words[k + 1]?.key === b[1];
          // The last word of one line and the first of the next are one word of the sources,
          // between the same words as on the page.
          if (words[k].key === a.at(-1) + b[0] && words[k - 1].key === a.at(-2) && nextOk && (b.length > 1 || words[k].key.length > 2)) {
            mark(block, words[k], `page ${lines[i].p}: "${lines[i].raw.at(-1)}" | "${lines[i + 1].raw[0]}"`);
          } else if (bracket && words[k].key === b[0] && words[k - 1].key === a.at(-1) && nextOk && /^[([{]/.test(words[k].raw)) {
            mark(block, words[k], `page ${lines[i].p}: "${lines[i].raw.at(-1)}" | "${lines[i + 1].raw[0]}"`);
          }
        }
      }
    }
  } finally {
    await doc.destroy();
  }
  return added;
}
