// Offline search over the whole chemistry pack: the time to build the index and the latency of
// 100 queries drawn from the book's own words (p50, p95), for the page's `Search` and for
// MiniSearch indexing the same documents with the same normalisation and stems, in the same run.
// Goal: faster than MiniSearch at p95, and p95 at most 2 ms.
//
//   node bench/search/run.mjs [--rounds N]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import MiniSearch from 'minisearch';
import { Content } from '../../app/content/content.js';
import { Search } from '../../app/content/search.js';
import { norm, stem } from '../../app/content/search-core.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const rounds = Number(process.argv[process.argv.indexOf('--rounds') + 1]) || 15;

const pack = JSON.parse(fs.readFileSync(path.join(ROOT, 'app/data/seed-pack.json'), 'utf8'));
await Content.init(pack);

/** The documents `Search` indexes, as plain records for MiniSearch. */
function documents() {
  const docs = [];
  const BOOST = { heading: 1.6, formula: 0.8 };
  for (const b of Content.all('blocks')) if (b.k !== 'figure_label') docs.push({ id: docs.length, text: b.x, boost: BOOST[b.k] || 1 });
  for (const c of Content.chapters()) for (const l of Content.lessonsOf(c.id)) docs.push({ id: docs.length, text: l.title, boost: 2 });
  // Booklet items join here once the booklets are part of the page: each item's title, body, cite
  // and formula joined by spaces, boost 1.4 (and `Search` picks them up through `Booklets`).
  return docs;
}

/** A fixed sequence of pseudo-random numbers, so every run asks the same queries. */
function seeded(seed) {
  let s = seed >>> 0;
  return () => { s = (s * 1664525 + 1013904223) >>> 0; return s / 2 ** 32; };
}

/** 100 queries from the book's words: 60 words, 25 two-word phrases, 15 beginnings of words. */
function queries(docs) {
  const rnd = seeded(27);
  const texts = docs.map((d) => norm(d.text).split(' ')).filter((w) => w.length > 1);
  const pickText = () => texts[Math.floor(rnd() * texts.length)];
  const out = [];
  while (out.length < 100) {
    const words = pickText();
    const i = Math.floor(rnd() * words.length);
    const w = words[i];
    if (w.length < 3) continue;
    if (out.length < 60) out.push(w);
    else if (out.length < 85 && i + 1 < words.length) out.push(`${w} ${words[i + 1]}`);
    else if (out.length >= 85 && w.length >= 5) out.push(w.slice(0, 3 + Math.floor(rnd() * 2)));
  }
  return out;
}

const docs = documents();
const qs = queries(docs);

// MiniSearch with our rules: words as our normalisation cuts them, each indexed with its stem;
// every query term a stem, a prefix from three letters, all terms required.
function miniIndex() {
  const ms = new MiniSearch({
    fields: ['text'],
    tokenize: (text) => norm(text).split(' ').filter(Boolean),
    processTerm: (term) => { const s = stem(term); return s === term ? term : [term, s]; },
    searchOptions: {
      combineWith: 'AND',
      prefix: (term) => term.length >= 3,
      processTerm: (term) => stem(term),
      tokenize: (text) => [...new Set(norm(text).split(' ').filter(Boolean))],
      boostDocument: (id) => docs[id].boost,
    },
  });
  ms.addAll(docs);
  return ms;
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)]; };

function timeBuild(make, n) {
  make();
  const t = [];
  for (let i = 0; i < n; i++) { const a = performance.now(); make(); t.push(performance.now() - a); }
  return median(t);
}

/**
 * Per query, the fastest of `rounds` runs of each engine (on a shared machine a slower run is
 * mostly time given to other processes), the two taking turns query by query so the load falls on
 * both alike, after a warm-up pass; then p50 and p95 over the 100 queries.
 */
function timeQueries(engines) {
  for (const run of engines) for (const q of qs) run(q);
  const times = engines.map(() => qs.map(() => []));
  for (let r = 0; r < rounds; r++) {
    qs.forEach((q, i) => {
      engines.forEach((run, e) => { const a = performance.now(); run(q); times[e][i].push(performance.now() - a); });
    });
  }
  return times.map((per) => {
    const m = per.map((t) => Math.min(...t));
    return { p50: pct(m, 50), p95: pct(m, 95), max: Math.max(...m), each: m };
  });
}

const ours = { build: timeBuild(() => Search.build(), rounds) };
const mini = { build: timeBuild(() => miniIndex(), rounds) };
const ms = miniIndex();
const [qo, qm] = timeQueries([(q) => Search.query(q, 30), (q) => ms.search(q).slice(0, 30)]);
Object.assign(ours, qo);
Object.assign(mini, qm);

const hits = qs.map((q) => Search.query(q, 30).length);
const f = (v) => v.toFixed(3).padStart(9);
const ratio = (a, b) => `${(a / b).toFixed(2)}×`;
console.log(`chemistry pack: ${docs.length} documents (${Content.all('blocks').length} blocks, booklets: none yet), ${Search.size} indexed by Search`);
console.log(`100 queries from the book's words (60 words, 25 phrases, 15 prefixes); ${hits.filter(Boolean).length} with results; ${rounds} rounds each`);
console.log('');
console.log('                    Search  MiniSearch    ratio (Search / MiniSearch)');
console.log(`index build ms  ${f(ours.build)} ${f(mini.build)}    ${ratio(ours.build, mini.build)}`);
console.log(`query p50 ms    ${f(ours.p50)} ${f(mini.p50)}    ${ratio(ours.p50, mini.p50)}`);
console.log(`query p95 ms    ${f(ours.p95)} ${f(mini.p95)}    ${ratio(ours.p95, mini.p95)}`);
console.log(`query max ms    ${f(ours.max)} ${f(mini.max)}    ${ratio(ours.max, mini.max)}`);
if (process.argv.includes('--detail')) {
  console.log('');
  console.log('slowest queries for Search (ms, Search / MiniSearch):');
  qs.map((q, i) => [q, ours.each[i], mini.each[i]]).sort((a, b) => b[1] - a[1]).slice(0, 8)
    .forEach(([q, a, b]) => console.log(`  ${q.padEnd(24)} ${a.toFixed(3)} / ${b.toFixed(3)}`));
}
console.log('');
console.log(`goal: p95 faster than MiniSearch (${ours.p95 < mini.p95 ? 'met' : 'NOT met'}) and at most 2 ms (${ours.p95 <= 2 ? 'met' : 'NOT met'})`);
