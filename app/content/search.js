// Offline search, two engines over one normalisation of Arabic (search-core.js):
// - `Search`: an inverted index over the structured book (the content pack's blocks and lesson
//   titles) and the booklet items that point into it; results are ranked and carry the line boxes
//   to outline on the page.
// - `PdfFind`: a phrase search in the text layer of any other open PDF (another textbook, the
//   student's own file), read page by page when the search first opens on that book and held only
//   while the book is open.
import { define, built, call, V } from '../core/registry.js';
import { diag } from '../core/core.js';
import { Content } from './content.js';
import { makeIndex, normMap, norm, stem, snippet, termsOf, INVISIBLE } from './search-core.js';

export { norm, normMap, stem, snippet, INVISIBLE };

/** Weight of a document by what it is: a heading says more than a paragraph, a formula less. */
const BOOST = Object.freeze({ heading: 1.6, formula: 0.8, lesson: 2, booklet: 1.4 });
const LIMIT = 30;
const PDF_LIMIT = 60;

const box4 = (b) => (Array.isArray(b) && b.length >= 4 ? b.slice(0, 4) : null);

/** The content's blocks and lessons, and the booklets' items, as the index's documents. */
function documentsOf() {
  const docs = [];
  for (const b of call('Content', 'all', 'blocks')) {
    if (b.k === 'figure_label') continue;
    docs.push({ kind: 'block', ref: b, text: b.x, page: b.p, top: b.b?.[1] || 0, lesson: b.l, boost: BOOST[b.k] || 1 });
  }
  for (const c of call('Content', 'chapters')) {
    for (const l of call('Content', 'lessonsOf', c.id)) {
      docs.push({ kind: 'lesson', ref: l, text: l.title, page: l.page, top: l.top || 0, lesson: l.id, boost: BOOST.lesson });
    }
  }
  // Booklet items join when the booklets are built into the page.
  if (built('Booklets')) {
    for (const bk of call('Booklets', 'all')) {
      for (const it of call('Booklets', 'live', bk)) {
        const text = [it.title, it.body, it.cite, it.formula].filter(Boolean).join(' ');
        const src = (it.sources || [])[0];
        const hit = src ? call('Booklets', 'resolve', src) : null;
        const lesson = it.lesson ? call('Content', 'get', 'lessons', it.lesson) : null;
        docs.push({
          kind: 'booklet', ref: it, booklet: bk.id, text, page: hit?.block?.p || lesson?.page || 0,
          top: 0, lesson: it.lesson || null, boost: BOOST.booklet,
        });
      }
    }
  }
  return docs;
}

/**
 * Text copied from the page leaves behind the invisible direction controls it carries (the isolates
 * around an English title, a PDF's text layer): pasted elsewhere, or back into the search, they
 * would split or hide words.
 */
function cleanCopies() {
  if (typeof document === 'undefined') return;
  document.addEventListener('copy', (e) => {
    const field = document.activeElement;
    const inField = /^(INPUT|TEXTAREA)$/.test(field?.tagName || '') && typeof field.selectionStart === 'number'
      && field.selectionEnd > field.selectionStart;
    const text = inField ? field.value.slice(field.selectionStart, field.selectionEnd) : String(globalThis.getSelection?.() || '');
    const clean = text.replace(INVISIBLE, '');
    if (clean === text || !e.clipboardData) return;
    e.clipboardData.setData('text/plain', clean);
    e.preventDefault();
  });
}

export const Search = define('Search', () => {
  let index = null;
  let builtFor = '';
  cleanCopies();

  const stampNow = () => `${Content.ix.stamp}:${built('Booklets') ? V.Booklets.stamp ?? 0 : 0}`;

  /** Rebuilds the index now (the content pack or the booklets changed). */
  function build() {
    const t0 = performance.now();
    const ix = makeIndex();
    for (const d of documentsOf()) ix.add(d);
    ix.finish();
    index = ix;
    builtFor = stampNow();
    diag(`search: indexed ${ix.size} entries, ${ix.termCount} terms in ${Math.round(performance.now() - t0)} ms`);
    return ix.size;
  }

  const ready = () => !!Content.ix.ready;

  /** The heading block of a lesson (its first `heading`, else its first block). */
  function headOf(lessonId) {
    const blocks = call('Content', 'blocksOf', lessonId);
    return blocks.find((b) => b.k === 'heading') || blocks[0] || null;
  }

  /**
   * Up to `limit` results for `raw`, best first; none while the content is not ready.
   * @returns {Array<{kind: string, id: string, page: number, lesson: string|null, score: number,
   *   text: string, spans: number[][], bbox: number[]|null, lines: number[][], booklet?: string,
   *   btype?: string, title?: string}>}
   */
  function query(raw, limit = LIMIT) {
    if (!ready()) return [];
    if (!index || builtFor !== stampNow()) build();
    return index.query(raw, limit).map(({ doc, score, spans }) => {
      const r = { kind: doc.kind, id: doc.ref.id, page: doc.page, lesson: doc.lesson || null, score, text: doc.text, spans, bbox: null, lines: [] };
      if (doc.kind === 'block') {
        const b = doc.ref;
        r.bbox = box4(b.b);
        for (const ln of b.ln || []) {
          const at = ln[4];
          const end = at + ln[5];
          for (const sp of spans) if (sp[0] < end && sp[1] > at) { r.lines.push(box4(ln)); break; }
        }
      } else if (doc.kind === 'lesson') {
        // A lesson points at its heading on the page, not at the title the index holds.
        const head = doc.head === undefined ? (doc.head = headOf(doc.ref.id)) : doc.head;
        if (head) { r.bbox = box4(head.b); r.lines = (head.ln || []).map(box4); r.page = head.p; }
      } else if (doc.kind === 'booklet') {
        Object.assign(r, { booklet: doc.booklet, btype: doc.ref.type, title: doc.ref.title || '' });
      }
      return r;
    });
  }

  /** What the pack holds: its chapters with text, and how many chapters there are. */
  function coverage() {
    const chapters = ready() ? call('Content', 'chapters') : [];
    const withText = new Set(call('Content', 'all', 'blocks').map((b) => call('Content', 'get', 'lessons', b.l)?.chapter));
    return { chapters: chapters.length, withText: chapters.filter((c) => withText.has(c.id)).map((c) => c.n) };
  }

  return {
    norm, normMap, stem, query, build, ready, coverage, terms: (raw) => termsOf(raw).terms,
    get size() { return index ? index.size : 0; },
  };
});

// ---- PdfFind -------------------------------------------------------------------------------------

const STEP_EVERY = 6;

/** The rectangle of a text item in viewport units (page units, origin top-left, y down). */
function itemBox(item, viewport) {
  const [, , c, d, e, f] = Array.isArray(item.transform) && item.transform.length >= 6 ? item.transform : [1, 0, 0, 1, 0, 0];
  const h = Math.hypot(c, d) || 10;
  const w = Number(item.width) || 0;
  const p = viewport.convertToViewportRectangle([e, f - 0.22 * h, e + w, f + 0.9 * h]);
  return [Math.min(p[0], p[2]), Math.min(p[1], p[3]), Math.max(p[0], p[2]), Math.max(p[1], p[3])];
}

export const PdfFind = define('PdfFind', () => {
  // The text held: one book's pages; `run` identifies the build under way so a newer one wins.
  let key = null;
  let doc = null;
  let pages = [];
  let done = false;
  let pct = 0;
  let run = 0;
  let building = null;

  function reset() {
    run++;
    key = null; doc = null; pages = []; done = false; pct = 0; building = null;
  }

  /** Reads one page: its raw text, normalised form with map, and items with raw offsets and boxes. */
  async function readPage(d, n) {
    const page = await d.getPage(n);
    const vp = page.getViewport({ scale: 1 });
    const tc = await page.getTextContent();
    let raw = '';
    const items = [];
    for (const it of tc.items || []) {
      const str = typeof it.str === 'string' ? it.str.replace(INVISIBLE, '') : '';
      if (!str) {
        if (it.hasEOL && raw && !/\s$/.test(raw)) raw += '\n';
        continue;
      }
      const start = raw.length;
      raw += str;
      items.push({ start, end: raw.length, box: itemBox(it, vp) });
      raw += it.hasEOL ? '\n' : ' ';
    }
    // The pages the reader shows keep their resources; the others are let go at once.
    let keep = false;
    try { keep = call('Layout', 'nearIdx', n - 1); } catch { keep = false; }
    if (!keep) page.cleanup?.();
    const { text, map } = normMap(raw);
    return { raw, norm: text, map, items };
  }

  /**
   * Reads the book's text page by page; resolves true when read, false when abandoned (another
   * book asked for, or the document changed).
   */
  function build(d, book, onStep) {
    const id = book?.id;
    if (!d || !id) return Promise.resolve(false);
    if (key === id && doc === d && (done || building)) return done ? Promise.resolve(true) : building;
    reset();
    key = id;
    doc = d;
    const mine = run;
    const current = () => mine === run;
    building = (async () => {
      const count = d.numPages || 0;
      const list = [];
      for (let n = 1; n <= count; n++) {
        let p;
        try { p = await readPage(d, n); } catch (e) {
          diag(`PdfFind: page ${n}: ${e?.message || e}`);
          p = { raw: '', norm: '', map: [], items: [] };
        }
        if (!current()) return false;
        list.push(p);
        pages = list;
        pct = Math.round((n / count) * 100);
        if (n % STEP_EVERY === 0) try { onStep?.(pct); } catch { /* a closed sheet */ }
      }
      done = true;
      pct = 100;
      building = null;
      return true;
    })();
    return building;
  }

  /** Every occurrence of the whole normalised query, page by page, left to right; no stemming. */
  function query(q, limit = PDF_LIMIT) {
    const needle = norm(q);
    const out = [];
    if (!needle) return out;
    for (let i = 0; i < pages.length && out.length < limit; i++) {
      const p = pages[i];
      let at = p.norm.indexOf(needle);
      while (at >= 0 && out.length < limit) {
        const from = p.map[at];
        const to = p.map[at + needle.length - 1] + 1;
        const lines = p.items.filter((it) => it.start < to && it.end > from).map((it) => it.box);
        const a = Math.max(0, from - 60);
        const before = p.raw.slice(a, from).replace(/\s+/g, ' ');
        const hit = p.raw.slice(from, to).replace(/\s+/g, ' ');
        const after = p.raw.slice(to, Math.min(p.raw.length, to + 80)).replace(/\s+/g, ' ');
        out.push({
          kind: 'pdf', id: `p${i + 1}:${from}`, page: i + 1, lesson: null, score: 1, bbox: null, lines,
          text: before + hit + after, spans: [[before.length, before.length + hit.length]],
        });
        at = p.norm.indexOf(needle, at + needle.length);
      }
    }
    return out;
  }

  /** Whether the book has typed text: enough pages with more than 40 characters. */
  function hasText() {
    const withText = pages.filter((p) => p.raw.trim().length > 40).length;
    return withText >= Math.max(3, Math.ceil(pages.length * 0.03));
  }

  return {
    build, query, hasText, reset,
    get done() { return done; },
    get key() { return key; },
    get pct() { return pct; },
  };
});
