// The search's text rules and its inverted index, without the page: Arabic normalisation with a
// map back to the source text, light stemming, and an index of documents queried by exact term and
// by prefix. `Search` fills it from the content pack and the booklets; the node tests and the
// search benchmark use it as it is.

// What is dropped before anything else: the combining marks (diacritics, Quranic marks), the
// elongation stroke, and the invisible direction and joining controls. The book tool puts
// direction isolates around every Latin or numeric stretch of the PDF's text layer (the layout
// needs them), and a line copied out of a PDF brings them along: they are no part of any word.
const DROP = (c) => (c >= 0x610 && c <= 0x61a) || (c >= 0x64b && c <= 0x65f) || c === 0x670
  || (c >= 0x6d6 && c <= 0x6dc) || (c >= 0x6df && c <= 0x6e8) || (c >= 0x6ea && c <= 0x6ed) || c === 0x640
  || (c >= 0x200c && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2060 && c <= 0x2069) || c === 0xfeff;

/** The direction and joining controls a copied line must not carry. */
export const INVISIBLE = /[\u200c-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/g;

const WORDISH = /^[\p{L}\p{N}]$/u;
// Per code point: '' dropped, ' ' a separator, else the folded character. Cached, since a book
// repeats the same few hundred characters.
const folded = new Map();
function fold(ch, c) {
  let f = folded.get(ch);
  if (f !== undefined) return f;
  if (DROP(c)) f = '';
  else {
    let g;
    if (c === 0x622 || c === 0x623 || c === 0x625 || c === 0x671 || c === 0x672 || c === 0x673) g = 'ا';
    else if (c === 0x649) g = 'ي';
    else if (c === 0x629) g = 'ه';
    else if (c === 0x624 || c === 0x626) g = 'ء';
    else if (c === 0x2206) g = 'δ';
    else if (c >= 0x660 && c <= 0x669) g = String(c - 0x660);
    else if (c >= 0x6f0 && c <= 0x6f9) g = String(c - 0x6f0);
    else {
      const l = ch.toLowerCase();
      g = [...l].length === 1 ? l : ch;
    }
    f = WORDISH.test(g) ? g : ' ';
  }
  folded.set(ch, f);
  return f;
}

/**
 * Normalised text with its map: `text` is letters and digits in single-space-separated words;
 * `map[i]` is the offset in the source of the character `text[i]` came from (a separator maps to
 * the first separator character it replaced).
 * @param {string} source
 * @returns {{ text: string, map: number[] }}
 */
export function normMap(source) {
  const s = String(source ?? '');
  let text = '';
  const map = [];
  let pendingSep = -1; // where the separator run began, or -1
  for (let i = 0; i < s.length;) {
    const c = s.codePointAt(i);
    const ch = c > 0xffff ? s.slice(i, i + 2) : s[i];
    const f = fold(ch, c);
    if (f === ' ') {
      if (pendingSep < 0) pendingSep = i;
    } else if (f) {
      if (pendingSep >= 0) {
        if (text) { text += ' '; map.push(pendingSep); }
        pendingSep = -1;
      }
      text += f;
      for (let k = 0; k < f.length; k++) map.push(i);
    }
    i += ch.length;
  }
  return { text, map };
}

/** Normalised text alone. */
export function norm(source) {
  const s = String(source ?? '');
  let text = '';
  let sep = false;
  for (let i = 0; i < s.length;) {
    const c = s.codePointAt(i);
    const ch = c > 0xffff ? s.slice(i, i + 2) : s[i];
    const f = fold(ch, c);
    if (f === ' ') sep = true;
    else if (f) {
      if (sep && text) text += ' ';
      sep = false;
      text += f;
    }
    i += ch.length;
  }
  return text;
}

const CLITIC = new Set(['و', 'ف', 'ب', 'ك', 'ل']);

/**
 * Light prefix stripping of a normalised word: a conjunction or preposition before the article,
 * then the article (or the «لل» of «للماء»). Nothing else: a wrong stem costs more than a missed one.
 */
export function stem(word) {
  let w = String(word);
  if (w.length > 4 && CLITIC.has(w[0]) && w[1] === 'ا' && w[2] === 'ل') w = w.slice(1);
  if (w.length > 3 && w[0] === 'ا' && w[1] === 'ل') return w.slice(2);
  if (w.length > 4 && w[0] === 'ل' && w[1] === 'ل') return w.slice(2);
  return w;
}

/** The distinct stems of a query's words, in order. */
export function termsOf(raw) {
  const q = norm(raw);
  return { q, terms: q ? [...new Set(q.split(' ').map(stem))] : [] };
}

/** Binary search: the first index of `keys` not below `term`. */
function lowerBound(keys, term) {
  let lo = 0;
  let hi = keys.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (keys[mid] < term) lo = mid + 1; else hi = mid;
  }
  return lo;
}

/**
 * An inverted index. `add(doc)` takes { kind, ref, text, page, top, lesson, boost } (text: the
 * source text searched) and returns its number; `query(raw, limit)` returns the best documents
 * with their score and the spans of the matched words in the source text.
 */
export function makeIndex() {
  const docs = [];
  const terms = new Map(); // term → document numbers (each at most once, ascending)
  let keys = [];
  let score = new Float64Array(0);

  const enter = (term, n) => {
    const list = terms.get(term);
    if (!list) terms.set(term, [n]);
    else if (list[list.length - 1] !== n) list.push(n);
  };

  function add(doc) {
    const n = docs.length;
    const { text, map } = normMap(doc.text);
    docs.push({ ...doc, norm: text, map });
    if (text) {
      for (const w of text.split(' ')) {
        enter(w, n);
        const s = stem(w);
        if (s !== w) enter(s, n);
      }
    }
    return n;
  }

  /** Sorts the keys for prefix lookup; call once after the last `add`. */
  function finish() {
    keys = [...terms.keys()].sort();
    score = new Float64Array(docs.length);
  }

  // Per term: documents holding it exactly score 3; holding only a longer term it begins, 2.
  function lookup(term, into) {
    const exact = terms.get(term);
    if (exact) for (const n of exact) into.set(n, 3);
    if (term.length < 3) return;
    for (let i = lowerBound(keys, term); i < keys.length && keys[i].startsWith(term); i++) {
      if (keys[i] === term) continue;
      for (const n of terms.get(keys[i])) if (!into.has(n)) into.set(n, 2);
    }
  }

  /**
   * Best documents for `raw`: those holding every term (as a word, a stem, or for three letters
   * and more a prefix), scored by how they hold them times their boost, plus 4 for the whole query
   * as it was typed; ties by page, then by place on the page.
   */
  function query(raw, limit = 30) {
    const { q, terms: list } = termsOf(raw);
    if (!list.length || !docs.length) return [];
    let cand = null;
    for (const term of list) {
      const found = new Map();
      lookup(term, found);
      if (!cand) {
        cand = [];
        for (const [n, s] of found) { cand.push(n); score[n] = s; }
      } else {
        const next = [];
        for (const n of cand) {
          const s = found.get(n);
          if (s !== undefined) { score[n] += s; next.push(n); }
        }
        cand = next;
      }
      if (!cand.length) return [];
    }
    const ranked = cand.map((n) => {
      const d = docs[n];
      return { n, score: score[n] * d.boost + (d.norm.includes(q) ? 4 : 0) };
    });
    ranked.sort((a, b) => b.score - a.score || docs[a.n].page - docs[b.n].page || (docs[a.n].top || 0) - (docs[b.n].top || 0));
    return ranked.slice(0, Math.max(0, limit)).map(({ n, score: s }) => ({ doc: docs[n], score: s, spans: spansOf(docs[n], list) }));
  }

  return {
    add, finish, query,
    get size() { return docs.length; },
    get termCount() { return terms.size; },
    docs,
  };
}

/**
 * The source spans of a document's words that match a term: for three letters or more the word or
 * its stem begins with it, for fewer it equals it. A span runs over the word's trailing marks.
 */
export function spansOf(doc, list) {
  const out = [];
  const { norm: text, map, text: src } = doc;
  let at = 0;
  while (at < text.length) {
    let end = text.indexOf(' ', at);
    if (end < 0) end = text.length;
    const w = text.slice(at, end);
    const s = stem(w);
    const hit = list.some((t) => (t.length >= 3 ? w.startsWith(t) || s.startsWith(t) : w === t || s === t));
    if (hit) {
      const from = map[at];
      let to = map[end - 1] + 1;
      while (to < src.length && DROP(src.charCodeAt(to))) to++;
      if (out.length && out[out.length - 1][1] >= from) out[out.length - 1][1] = to; else out.push([from, to]);
    }
    at = end + 1;
  }
  return out;
}

/**
 * The text around the first span: 45 characters before it to 75 after its start, marked with
 * ellipses where cut; every span inside, relative to the snippet.
 * @returns {{ text: string, marks: number[][] }}
 */
export function snippet(text, spans, before = 45, after = 75) {
  const s = String(text || '');
  if (!spans?.length) return { text: s.slice(0, before + after), marks: [] };
  const a = Math.max(0, spans[0][0] - before);
  const b = Math.min(s.length, spans[0][0] + after);
  const head = a > 0 ? '… ' : '';
  const marks = spans.filter(([x, y]) => x >= a && y <= b).map(([x, y]) => [x - a + head.length, y - a + head.length]);
  return { text: head + s.slice(a, b) + (b < s.length ? ' …' : ''), marks };
}
