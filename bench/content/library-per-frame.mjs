// How much a frame pays for the library and content lookups the screens make on every draw.
// Prints the time per call of each operation and its ratio to a baseline measured in the same run
// (one Map lookup), with a bank of 5000 visible questions over four books.
//
//   node bench/content/library-per-frame.mjs
import { V } from '../../app/core/registry.js';
import { makeLibrary } from '../../app/content/library.js';
import { makeContent } from '../../app/content/content.js';
import { fakeKV } from '../../app/content/fake-kv.mjs';

const books = ['ar3m-1', 'math3m', 'chem3m', 'phys3m', 'isl3m', 'en3m-sb', 'soc3m', 'health3m'].map((id, i) => ({
  id, subject: ['arabic', 'math', 'chem', 'physics', 'islamic', 'english', 'social', 'health'][i], grades: ['mid3'],
  main: true, pages: 150, url: 'https://x/' + id, chapters: [], bank: i < 4,
}));
const items = Array.from({ length: 5000 }, (_, i) => ({ id: 'q' + i, book: books[i % 4].id }));
V.Bank = { stamp: 1, list: () => items, bookOf: (it) => it.book };

const lib = makeLibrary(fakeKV({ 'ui:grade': 'mid3' }));
await lib.init(books, { soon: ['sci6', 'lit6'], at: 0 });

const lessons = Array.from({ length: 40 }, (_, i) => ({ id: 'l' + i, chapter: 'c' + (i % 8), title: 't', page: 10 + i * 7, top: 100 }));
const content = makeContent(fakeKV());
await content.init({ kind: 'content-pack', version: 1, book: { id: 'chem-6sci-2025' },
  chapters: Array.from({ length: 8 }, (_, i) => ({ id: 'c' + i, n: i + 1, title: 't', from: 1 + i * 36, to: 36 + i * 36 })),
  lessons: lessons.map((l, i) => ({ ...l, chapter: 'c' + Math.min(7, Math.floor((l.page - 1) / 36)), id: 'l' + i })) });

function perCall(fn, n = 200_000) {
  for (let i = 0; i < 1000; i++) fn(i);
  const t = performance.now();
  for (let i = 0; i < n; i++) fn(i);
  return ((performance.now() - t) * 1e6) / n; // nanoseconds
}

const map = new Map(books.map((b) => [b.id, b]));
const base = perCall((i) => map.get(books[i & 7].id));
const rows = [
  ['baseline Map.get', base],
  ['Library.current()', perCall(() => lib.current())],
  ['Library.booksOf(subject)', perCall((i) => lib.booksOf(books[i & 7].subject))],
  ['Library.subjects()', perCall(() => lib.subjects(), 50_000)],
  ['Library.bankBook()', perCall(() => lib.bankBook())],
  ['Content.lessonAt(page, y)', perCall((i) => content.lessonAt(1 + (i % 288), 300))],
  ['Library.current() after a bank change', perCall(() => { V.Bank.stamp++; return lib.current(); }, 200)],
];
for (const [name, ns] of rows) console.log(name.padEnd(40), (ns / 1000).toFixed(3).padStart(10), 'µs/call', (ns / base).toFixed(1).padStart(10), '× baseline');
