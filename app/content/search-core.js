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
// Per code point: '' dropped, ' ' a separator, else the folded character. Cached by code for the
// basic plane, since a book repeats the same few hundred characters.
const folded = new Array(0x10000);
function foldOf(ch, c) {
  if (DROP(c)) return '';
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
  return WORDISH.test(g) ? g : ' ';
}
function fold(s, i, c) {
  if (c < 0x10000) {
    let f = folded[c];
    if (f === undefined) f = folded[c] = foldOf(s[i], c);
    return f;
  }
  return foldOf(String.fromCodePoint(c), c);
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
    const f = fold(s, i, c);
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
    i += c > 0xffff ? 2 : 1;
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
    const f = fold(s, i, c);
    if (f === ' ') sep = true;
    else if (f) {
      if (sep && text) text += ' ';
      sep = false;
      text += f;
    }
    i += c > 0xffff ? 2 : 1;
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
 * The first `k` of `list` in the order `before` gives, without sorting the whole list: a broad
 * word holds hundreds of documents and only a sheet of them is shown.
 */
function topK(list, k, before) {
  if (list.length <= k * 2) return list.sort(before).slice(0, k);
  const heap = []; // the k best so far, worst first
  const worse = (a, b) => before(a, b) > 0;
  const up = (i) => {
    while (i > 0) {
      const p = (i - 1) >> 1;
      if (!worse(heap[i], heap[p])) break;
      [heap[i], heap[p]] = [heap[p], heap[i]];
      i = p;
    }
  };
  const down = (i) => {
    for (;;) {
      const l = 2 * i + 1;
      const r = l + 1;
      let m = i;
      if (l < heap.length && worse(heap[l], heap[m])) m = l;
      if (r < heap.length && worse(heap[r], heap[m])) m = r;
      if (m === i) return;
      [heap[i], heap[m]] = [heap[m], heap[i]];
      i = m;
    }
  };
  for (const n of list) {
    if (heap.length < k) { heap.push(n); up(heap.length - 1); } else if (k && before(n, heap[0]) < 0) { heap[0] = n; down(0); }
  }
  return heap.sort(before);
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
    mark = new Uint32Array(docs.length);
    got = new Uint8Array(docs.length);
    stamp = 0;
  }

  // Per term, in `got`: 3 for a document holding it exactly, 2 for one holding only a longer term
  // it begins; `mark` says which lookup set it (a counter, so nothing is cleared between queries).
  let mark = new Uint32Array(0);
  let got = new Uint8Array(0);
  let stamp = 0;

  function lookup(term, collect) {
    if (++stamp === 0xffffffff) { mark.fill(0); stamp = 1; }
    const list = collect ? [] : null;
    const exact = terms.get(term);
    if (exact) {
      for (const n of exact) { mark[n] = stamp; got[n] = 3; if (list) list.push(n); }
    }
    if (term.length >= 3) {
      for (let i = lowerBound(keys, term); i < keys.length && keys[i].startsWith(term); i++) {
        if (keys[i] === term) continue;
        for (const n of terms.get(keys[i])) {
          if (mark[n] !== stamp) { mark[n] = stamp; got[n] = 2; if (list) list.push(n); }
        }
      }
    }
    return list;
  }

  /**
   * Best documents for `raw`: those holding every term (as a word, a stem, or for three letters
   * and more a prefix), scored by how they hold them times their boost, plus 4 for the whole query
   * as it was typed; ties by page, then by place on the page.
   */
  function query(raw, limit = 30) {
    const { q, terms: list } = termsOf(raw);
    if (!list.length || !docs.length) return [];
    let cand = lookup(list[0], true);
    for (const n of cand) score[n] = got[n];
    for (let t = 1; t < list.length && cand.length; t++) {
      lookup(list[t], false);
      const next = [];
      for (const n of cand) if (mark[n] === stamp) { score[n] += got[n]; next.push(n); }
      cand = next;
    }
    if (!cand.length) return [];
    // A one-word query that is its own stem is inside every candidate (it holds the word, or a
    // word beginning with it): the whole-query bonus is then everyone's.
    const everyone = list.length === 1 && list[0] === q;
    for (const n of cand) {
      const d = docs[n];
      score[n] = score[n] * d.boost + (everyone || d.norm.includes(q) ? 4 : 0);
    }
    const before = (a, b) => score[b] - score[a] || docs[a].page - docs[b].page || (docs[a].top || 0) - (docs[b].top || 0);
    const best = topK(cand, Math.max(0, limit), before);
    return best.map((n) => ({ doc: docs[n], score: score[n], spans: spansOf(docs[n], list) }));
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
  const wd = doc.words || (doc.words = wordsOf(doc));
  const src = doc.text;
  const map = doc.map;
  const long = list.map((t) => t.length >= 3);
  for (let k = 0; k < wd.w.length; k++) {
    const w = wd.w[k];
    const s = wd.s[k];
    let hit = false;
    for (let j = 0; j < list.length && !hit; j++) {
      const t = list[j];
      hit = long[j] ? w.startsWith(t) || (s !== w && s.startsWith(t)) : w === t || s === t;
    }
    if (!hit) continue;
    const from = map[wd.at[k]];
    let to = map[wd.end[k] - 1] + 1;
    while (to < src.length && DROP(src.charCodeAt(to))) to++;
    if (out.length && out[out.length - 1][1] >= from) out[out.length - 1][1] = to; else out.push([from, to]);
  }
  return out;
}

/** A document's normalised words, their stems and where each lies in the normalised text. */
function wordsOf(doc) {
  const out = { w: [], s: [], at: [], end: [] };
  const text = doc.norm;
  let at = 0;
  while (at < text.length) {
    let end = text.indexOf(' ', at);
    if (end < 0) end = text.length;
    const w = text.slice(at, end);
    out.w.push(w); out.s.push(stem(w)); out.at.push(at); out.end.push(end);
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
