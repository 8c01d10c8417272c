// Repeated questions: the items of a bank that are the same question in different papers, grouped
// once per bank change. Two items are one question when their wording nearly matches (trigrams of
// the Arabic letters) and they carry exactly the same numbers, formulas and symbols, or when the
// bank links them itself (`repeat_of`). Pure: the Bank module builds it and asks it.
import { normText } from './grade.js';
import { ascii } from '../shell/text.js';

// Shorter texts say too little to be matched by wording ("عرّف الحامض"): they group only by link.
const MIN_LETTERS = 20;
const SAME_QUESTION = 0.6;

const SUBSCRIPT = { '₀': '0', '₁': '1', '₂': '2', '₃': '3', '₄': '4', '₅': '5', '₆': '6', '₇': '7', '₈': '8', '₉': '9' };
const SUPERSCRIPT = { '⁰': '0', '¹': '1', '²': '2', '³': '3', '⁴': '4', '⁵': '5', '⁶': '6', '⁷': '7', '⁸': '8', '⁹': '9' };

/** The normalised Arabic letters of a text, single-spaced. */
export function letters(text) {
  return normText(text).replace(/[^\u0621-\u064A\s]/g, ' ').replace(/\s+/g, ' ').trim();
}

/** Every three-character piece of a string. */
export function trigrams(s) {
  const out = new Set();
  for (let i = 0; i + 3 <= s.length; i++) out.add(s.slice(i, i + 3));
  return out;
}

/** The question's data: its numbers, formulas and symbols, lower-cased, sorted, once each. */
export function dataKey(text) {
  const s = ascii(text)
    .replace(/[₀-₉]/g, (c) => SUBSCRIPT[c]).replace(/[⁰-⁹]/g, (c) => SUPERSCRIPT[c] ?? c);
  const runs = s.match(/[A-Za-z0-9]+/g) || [];
  return [...new Set(runs.map((r) => r.toLowerCase()))].sort().join(' ');
}

/** Shared ÷ union of two sets (1 as the divisor when both are empty). */
export function jaccard(a, b) {
  let shared = 0;
  for (const x of a) if (b.has(x)) shared++;
  const union = a.size + b.size - shared;
  return shared / (union || 1);
}

/**
 * Groups the items. `counts(item)` says whether an item's paper counts as a paper the question
 * appeared in (the ministry's, and our own model papers).
 * @param {object[]} items the indexed items, in bank order
 * @param {(item: object) => boolean} counts
 * @returns {{ root: (id: string) => string|null, papers: (id: string) => Set<string>, grouped: (id: string) => boolean }}
 */
export function buildRepeats(items, counts) {
  const parent = new Map();
  const withText = items.filter((it) => it && typeof it.text === 'string' && it.text !== '');
  for (const it of withText) parent.set(it.id, it.id);

  const find = (id) => {
    if (!parent.has(id)) return null;
    let x = id;
    while (parent.get(x) !== x) {
      parent.set(x, parent.get(parent.get(x)));
      x = parent.get(x);
    }
    return x;
  };
  const union = (a, b) => {
    const ra = find(a), rb = find(b);
    if (ra !== null && rb !== null && ra !== rb) parent.set(rb, ra);
  };

  const buckets = new Map();
  for (const it of withText) {
    const key = it.chapter || '';
    if (!buckets.has(key)) buckets.set(key, []);
    const l = letters(it.text);
    buckets.get(key).push({ id: it.id, exam: it.exam || '', long: l.length >= MIN_LETTERS, tri: trigrams(l), data: dataKey(it.text) });
  }
  for (const sigs of buckets.values()) {
    for (let i = 0; i < sigs.length; i++) {
      const a = sigs[i];
      if (!a.long) continue;
      for (let j = i + 1; j < sigs.length; j++) {
        const b = sigs[j];
        if (!b.long || (a.exam && a.exam === b.exam) || a.data !== b.data) continue;
        if (jaccard(a.tri, b.tri) >= SAME_QUESTION) union(a.id, b.id);
      }
    }
  }
  for (const it of withText) {
    if (Array.isArray(it.repeat_of)) for (const other of it.repeat_of) if (parent.has(other)) union(it.id, other);
  }

  const papersByRoot = new Map();
  for (const it of withText) {
    if (!it.exam || !counts(it)) continue;
    const r = find(it.id);
    if (!papersByRoot.has(r)) papersByRoot.set(r, new Set());
    papersByRoot.get(r).add(it.exam);
  }
  const NONE = new Set();
  return {
    root: find,
    papers: (id) => papersByRoot.get(find(id)) || NONE,
    grouped: (id) => parent.has(id),
  };
}
