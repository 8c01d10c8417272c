// Where LibreOffice ended a line inside a word. In right-to-left text it may end a line inside a
// left-to-right stretch wherever the stretch changes (a lowered atomic number, "₁₃Al"), after a
// dash in it ("O–H···O"), or between a bracket and the number it opens ("(3.0"), and no mark in
// the text forbids it there. Such a break is found by reading the made PDF's lines back: the end
// of one line and the start of the next run together in the sources, with no space between them.
// The typesetter then ends that line at the space before the word (fodt.mjs, withBreaks).
import { openPdf, pageLines } from './pdftext.mjs';
import { isolateLtr } from './fodt.mjs';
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
// Two words as the text layer and the sources give them: the text layer may run a word into the
// next where a bracket stood between them ("V(أي").
const near = (x, y) => !!x && !!y && (x === y || x.startsWith(y) || y.startsWith(x));
const key = (w) => w.toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');

/** Every block of the model that prints running text: its words that hold letters or figures. */
function textBlocks(model) {
  const out = [];
  const rtl = model.meta.dir !== 'ltr';
  const add = (b) => {
    if (!b.runs || !['paragraph', 'note', 'list_item'].includes(b.k)) return;
    const [t, at] = cleaned(plain(b.runs));
    // The left-to-right stretches the typesetter isolates, as ranges of the cleaned text.
    const stretches = [];
    let open = -1;
    let n = 0;
    for (const ch of rtl ? isolateLtr([{ t }])[0].t : t) {
      if (ch === '\u2066') open = n; else if (ch === '\u2069') { stretches.push([open, n]); open = -1; } else n++;
    }
    const words = [];
    for (const m of t.matchAll(/\S+/g)) {
      if (!key(m[0])) continue;
      const s = stretches.find(([from, to]) => m.index >= from && m.index < to);
      // A word inside a stretch is placed by the stretch's first word, when the stretch is short.
      const short = !!s && s[1] - s[0] <= STRETCH_MAX;
      const lead = short ? s[0] : m.index;
      words.push({ key: key(m[0]), raw: m[0], stretch: short ? s[0] : -1, space: lead > 0 && t[lead - 1] === ' ' ? at[lead - 1] : -1 });
    }
    out.push({ b, words, chapter });
  };
  let chapter = -1;
  model.preface.forEach(add);
  model.chapters.forEach((c, i) => { chapter = i; c.opening.forEach(add); for (const l of c.lessons) l.blocks.forEach(add); });
  return out;
}

// A bracket or a sign left at the end of a line belongs to the first word of the next.
const DANGLING = /^[([{⁽₍)\]}−+±√∓~–-]+$/;
// A left-to-right stretch up to this length moves to the next line whole.
const STRETCH_MAX = 36;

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
      // A bracket or a sign left at the end of the line, which belongs to the next line's word.
      const dangling = DANGLING.test(lines[i].raw.at(-1)) ? lines[i].raw.at(-1) : null;
      const p = lines[i].p;
      // Only the blocks of the chapter the page belongs to, and among them the one place where
      // the most words around agree with the two lines: the same words recur.
      const here = (c) => !layout || (c < 0 ? p < layout.first : p >= layout.chapters[c].page && p <= layout.chapters[c].to);
      const agree = (words, k, split) => {
        let n = 0;
        const back = split ? a.slice(0, -1) : a;
        for (let j = 1; j <= Math.min(6, back.length) && near(words[k - j]?.key, back[back.length - j]); j++) n++;
        const ahead = split ? b.slice(1) : b;
        const from = split ? k + 1 : k;
        for (let j = 0; j < Math.min(6, ahead.length) && near(words[from + j]?.key, ahead[j]); j++) n++;
        return n;
      };
      let best = null;
      for (const { b: block, words, chapter } of blocks) {
        if (!here(chapter)) continue;
        for (let k = 1; k < words.length; k++) {
          const nextOk = b.length < 2 || near(words[k + 1]?.key, b[1]);
          let score = -1;
          // The last word of one line and the first of the next are one word of the sources.
          if (words[k].key === a.at(-1) + b[0] && words[k - 1].key === a.at(-2) && nextOk && (b.length > 1 || words[k].key.length > 2)) {
            score = agree(words, k, true);
          } else if (words[k].key === b[0] && words[k - 1].key === a.at(-1) && nextOk) {
            // Two words in their order: a mid-word break when a bracket or a sign of the second
            // was left behind, or a break inside a short left-to-right stretch ("60 | g/mol").
            const signLeft = dangling && DANGLING.test(words[k].raw[0]);
            const inStretch = words[k].stretch >= 0 && words[k].stretch === words[k - 1].stretch;
            // Short lines agree by chance (figure labels, table cells): a word beyond the two.
            if ((signLeft || inStretch) && agree(words, k, false) >= 4) score = agree(words, k, false);
          }
          if (score > (best?.score ?? -1)) best = { score, block, word: words[k] };
          else if (best && score === best.score) best.tie = true;
        }
      }
      if (best && !best.tie) mark(best.block, best.word, `page ${p}: "${lines[i].raw.at(-1)}" | "${lines[i + 1].raw[0]}"`);
    }
  } finally {
    await doc.destroy();
  }
  return added;
}
