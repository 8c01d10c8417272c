// The content channel against a device made of the real content modules over one store: a good
// release opens a grade and replaces banks, catalog and lists; every kind of bad release or bad
// host is refused whole with its reason; a kill half-way leaves each item old or new and the next
// run finishes it; nothing of the student's is ever written.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { V } from '../core/registry.js';
import { KEYS } from '../core/keys.js';
import { makeLibrary, validDef, CHEM_ID } from './library.js';
import { makeCatalog } from './catalog.js';
import { makePremium } from './premium.js';
import { makeRemoved } from './removed.js';
import { makeBank } from '../practice/bank.js';
import { valid as validPieces, entries as pieceEntries } from '../reader/manifest.js';
import { makeSync, MSG } from './sync.js';
import { buildRelease, item } from './release.js';
import { generate, fingerprint, publicOf } from './sign.js';
import { fakeKV } from './fake-kv.mjs';
import { makeBooklets } from './booklets.js';

const BASE = 'https://content.test/c/';
const AT = 1_750_000_000;
const NOW = (AT + 100) * 1000;
const PACK = { book: null, chapters: [{ id: 'c1' }, { id: 'c2' }], topics: [{ id: 'c1t1', chapter: 'c1' }, { id: 'c2t1', chapter: 'c2' }] };
const q = (id, more = {}) => ({ id, book: CHEM_ID, chapter: 'c1', topic: 'c1t1', ready: true, ...more });
const BANK_V1 = { schema: 1, kind: 'question-bank', id: 'bank-chem', version: 1, book: CHEM_ID, items: [q('q1')], exams: [], sets: [] };
const BANK_NEW = { ...BANK_V1, items: [q('q1'), q('q2')] };
const CATALOG = { schema: 1, kind: 'catalog', version: 0, videos: [],
  books: [{ id: CHEM_ID, status: 'published', title: 'الكيمياء', subject: 'chem', grade: 'sci6', edition: '2025', file_url: 'https://books.test/chem.pdf',
    structure: { chapters: [{ id: 'c1', title: 'الثرموداينمك', from: 1, to: 10 }], topics: [{ id: 'c1t1', chapter: 'c1' }] } }],
  news: [{ id: 'n1', status: 'published', title: 'نماذج جديدة', body: 'نص', source: 'فلمورا', published_at: '2026-01-05' }] };
const BOOKS = { kind: 'books', version: 0, pieces: {}, defs: [], soon: ['lit6'] };
const PREMIUM = { schema: 1, kind: 'premium-config', version: 7, features: [], grades: {} };
const REMOVED = { schema: 1, kind: 'removed', version: 2, exam: '', source: null, books: {} };
// What the student wrote: no run may touch it.
const STUDENT = { 'pos:chem-6sci-2025': { page: 12, at: 5 }, 'a:chem-6sci-2025:3': [{ t: 'pen' }], 'ui2:memo:chem': 'ملاحظتي', 'prog:v1': { days: {} }, 'ui:grade': 'sci6' };

const keys = { release: await generate(), backup: await generate(), stranger: await generate() };
const PUB = [keys.release.publicJwk, keys.backup.publicJwk];

async function release({ bank = BANK_NEW, catalog = CATALOG, books = BOOKS, premium = PREMIUM, removed = REMOVED, key = keys.release.privateJwk, now = NOW, ...more } = {}) {
  const items = [item('bank', bank), item('catalog', catalog), item('books', books), item('premium', premium), item('removed', removed)];
  return buildRelease({ items, key, now, ...more });
}

/** Waits until `cond()` holds, looking again every few milliseconds. */
async function until(cond, ms = 5000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((ok) => setTimeout(ok, 2));
  }
}

/** A host serving releases by base: `serve(base, rel)`; `fail(url)` may answer instead. */
function host() {
  const files = new Map();
  let fault = null;
  const fetch = async (url, { signal } = {}) => {
    if (fault) { const r = await fault(url, signal); if (r) return r; }
    const text = files.get(url);
    if (text === undefined) return new Response('', { status: 404 });
    return new Response(text, { status: 200 });
  };
  return {
    fetch,
    serve(base, rel, envelope = rel.envelope) {
      files.set(base + 'latest/release.json', envelope);
      for (const [p, t] of Object.entries(rel.files)) files.set(base + p, t);
    },
    set(url, text) { files.set(url, text); },
    fail(f) { fault = f; },
  };
}

/** A device: the content modules over one store, registered as the page registers them. */
async function device(store = fakeKV({ ...STUDENT }), deps = {}) {
  V.Content = { pack: PACK, ix: { ready: false }, readerChapters: () => [] };
  V.Offline = { has: () => false, valid: validPieces, entries: pieceEntries, update: () => 0 };
  V.Removed = makeRemoved(store);
  V.Premium = makePremium(store);
  V.Library = makeLibrary(store);
  V.Bank = makeBank({ kv: store, removed: () => V.Removed });
  V.Catalog = makeCatalog({ kv: store });
  V.Booklets = makeBooklets({ kv: store, content: V.Content, log: () => {}, emit: () => {} });
  await V.Removed.init({ ...REMOVED, version: 1 });
  await V.Premium.init({ ...PREMIUM, version: 6 });
  await V.Library.init([], { soon: ['sci6', 'lit6'], at: AT });
  const kept = await store.get(KEYS.contentBooks);
  if (kept) { V.Library.addRemote(kept.defs); V.Library.applySoon(kept.soon, kept.version); }
  await V.Bank.init(BANK_V1, []);
  await V.Catalog.init({ schema: 1, kind: 'catalog', version: 1, books: [], videos: [], news: [] });
  const lines = [];
  const sync = makeSync({ kv: store, keys: () => PUB, base: () => BASE, log: (l) => lines.push(l), online: () => true, now: () => NOW, ...deps });
  return { store, sync, lines };
}

// What the device shows of the release's content.
const state = () => ({
  bank: V.Bank.metaOf(CHEM_ID).version, catalog: V.Catalog.version, sci6Open: !V.Library.isSoon('sci6'),
  premium: V.Premium.version, removed: V.Removed.version,
});
const OLD = { bank: 1, catalog: 1, sci6Open: false, premium: 6, removed: 1 };

function studentUntouched(store) {
  for (const [k, v] of Object.entries(STUDENT)) assert.deepEqual(store.data.get(k), v, 'the student\'s ' + k);
}

test('a good release is applied in order, opens the sixth scientific grade and brings back the stored grade', async () => {
  const h = host();
  const d = await device(undefined, { fetch: h.fetch });
  const rel = await release();
  h.serve(BASE, rel);
  const r = await d.sync.run(BASE, { pubkey: PUB, book: CHEM_ID });
  const v = rel.manifest.versions;
  assert.equal(r.error, undefined);
  assert.equal(r.ok, true);
  assert.deepEqual(r.applied, ['bank v' + v.banks[CHEM_ID], 'catalog v' + v.catalog, 'books v' + v.books, 'premium v' + v.premium, 'removed v' + v.removed]);
  assert.deepEqual(state(), { bank: v.banks[CHEM_ID], catalog: v.catalog, sci6Open: true, premium: v.premium, removed: v.removed });
  assert.equal(V.Library.grade, 'sci6', 'the grade the student had chosen is in force again');
  assert.equal(V.Bank.item('q2')?.id, 'q2');
  assert.equal(V.Catalog.news()[0].title, 'نماذج جديدة');
  assert.equal(r.signer, await fingerprint(PUB[0]));
  assert.equal(d.store.data.has(KEYS.syncStaged), false, 'the stage is gone once switched');
  assert.deepEqual(d.store.data.get(KEYS.syncLast).applied, r.applied);
  studentUntouched(d.store);

  // The same release again: nothing is newer.
  const again = await d.sync.run(BASE, { pubkey: PUB });
  assert.deepEqual([again.ok, again.applied], [true, []]);
  assert.deepEqual(again.skipped.sort(), ['bank', 'books', 'catalog', 'premium', 'removed']);
  assert.equal(d.sync.line(again), 'sync: up to date');
});

test('a bad release or a bad host is refused whole, with its reason, and nothing is applied', async () => {
  const good = await release();
  const sha = (name) => good.manifest.files[name].sha256;
  const fileUrl = (name) => BASE + good.manifest.files[name].path;
  const fp = await fingerprint(PUB[0]);
  const cases = [
    ['one byte of the manifest changed after signing', async (h) => {
      const env = JSON.parse(good.envelope);
      h.serve(BASE, good, JSON.stringify({ ...env, manifest: env.manifest.replace('"note":""', '"note":" "') }));
    }, MSG.badSig],
    ['the manifest re-serialised (same content, other spacing)', async (h) => {
      const env = JSON.parse(good.envelope);
      h.serve(BASE, good, JSON.stringify({ ...env, manifest: JSON.stringify(JSON.parse(env.manifest), null, 1) }));
    }, MSG.badSig],
    ['a bank file differing by one character from its hash', async (h) => {
      h.serve(BASE, good);
      h.set(fileUrl('bank-' + CHEM_ID + '.json'), good.files['files/' + sha('bank-' + CHEM_ID + '.json') + '.json'].replace('q2', 'q3'));
    }, MSG.badHash('bank-' + CHEM_ID + '.json')],
    ['a truncated file', async (h) => {
      h.serve(BASE, good);
      const t = good.byName['catalog.json'];
      h.set(fileUrl('catalog.json'), t.slice(0, t.length >> 1));
    }, MSG.badHash('catalog.json')],
    ['signed by a key outside the build\'s list', async (h) => h.serve(BASE, await release({ key: keys.stranger.privateJwk })), MSG.badSig],
    ['not signed', async (h) => h.serve(BASE, await release({ key: null })), MSG.unsigned],
    ['signed by a revoked key', async (h, store) => { await store.set(KEYS.syncRevoked, [fp]); h.serve(BASE, good); }, MSG.badSig],
    ['a set pointing to a question the bank lacks', async (h) => h.serve(BASE, await release({ bank: { ...BANK_NEW, sets: [{ id: 's1', items: ['q1', 'q9'] }] } })), MSG.badRefs],
    ['a question on a topic the book lacks', async (h) => h.serve(BASE, await release({ bank: { ...BANK_NEW, items: [q('q1'), q('q2', { topic: 'c9t9' })] } })), MSG.badRefs],
    ['a video of a book the catalog lacks', async (h) => h.serve(BASE, await release({ catalog: { ...CATALOG, videos: [{ id: 'v1', status: 'published', title: 'ش', url: 'https://youtu.be/abcdefghijk', subject: 'chem', chapter: 'c1', book: 'nobook-x' }] } })), MSG.badRefs],
    ['a textbooks list opening an unknown grade', async (h) => h.serve(BASE, await release({ books: { ...BOOKS, soon: ['sci7'] } })), MSG.badRefs],
    ['a file the manifest names in its versions but not in its files', async (h) => {
      const rel = await release();
      const m = JSON.parse(rel.text);
      delete m.files['catalog.json'];
      const text = JSON.stringify(m);
      const { sign } = await import('./sign.js');
      h.serve(BASE, rel, JSON.stringify({ manifest: text, sig: await sign(keys.release.privateJwk, text) }));
    }, MSG.notListed('catalog.json')],
    ['a move to a plain http address', async (h) => h.serve(BASE, await release({ moved_to: 'http://elsewhere.test/' })), MSG.unsafeMove],
    ['an unreachable host', async (h) => { h.fail(async () => { throw new TypeError('Failed to fetch'); }); }, MSG.network(BASE + 'latest/release.json') + ' (Failed to fetch)'],
    ['a host that never answers', async (h) => {
      h.fail((url, signal) => new Promise((_, no) => signal.addEventListener('abort', () => no(new DOMException('aborted', 'AbortError')))));
    }, MSG.timeout(BASE + 'latest/release.json')],
    ['a host that answers but never ends the file', async (h) => {
      h.serve(BASE, good);
      h.fail((url, signal) => url.endsWith('.json') && url.includes('/files/')
        ? new Response(new ReadableStream({ start(c) { c.enqueue(new TextEncoder().encode('{')); signal.addEventListener('abort', () => c.error(new Error('aborted'))); } }))
        : null);
    }, MSG.timeout(fileUrl('bank-' + CHEM_ID + '.json'))],
    ['a huge file', async (h) => {
      h.serve(BASE, good);
      h.fail((url) => url.includes('/files/') ? new Response(new ReadableStream({ pull(c) { c.enqueue(new Uint8Array(64 * 1024)); } })) : null);
    }, MSG.tooBig(fileUrl('bank-' + CHEM_ID + '.json'))],
    ['a server error', async (h) => { h.fail(async () => new Response('', { status: 503 })); }, 'HTTP 503 ' + BASE + 'latest/release.json'],
    ['an envelope that is not JSON', async (h) => h.serve(BASE, good, '<html>'), MSG.badRelease],
  ];
  for (const [why, setUp, error] of cases) {
    const h = host();
    const d = await device(undefined, { fetch: h.fetch, timeoutMs: 40, maxFile: 1 << 20 });
    await setUp(h, d.store);
    const r = await d.sync.run(BASE, { pubkey: PUB });
    assert.equal(r.error, error, why);
    assert.equal(r.ok, false, why);
    assert.deepEqual(r.applied, [], why);
    assert.deepEqual(state(), OLD, why + ': what the device had stays in force');
    assert.equal(d.store.data.has(KEYS.contentBooks), false, why);
    assert.equal(d.store.data.has(KEYS.syncStaged), false, why);
    assert.equal(d.store.data.get(KEYS.syncLast).error, error, why);
    if (error === MSG.badRefs) assert.ok(r.problems.length > 0, why + ': the problems are kept');
    assert.equal(d.sync.line(r), 'sync: failed — ' + error, why);
    studentUntouched(d.store);
  }
});

test('an older release replayed after a newer one applies nothing and loses nothing', async () => {
  const h = host();
  const d = await device(undefined, { fetch: h.fetch });
  const older = await release({ now: NOW - 50_000, bank: { ...BANK_NEW, items: [q('q1'), q('q2'), q('q_old')] } });
  const newer = await release({ now: NOW });
  h.serve(BASE, newer);
  assert.equal((await d.sync.run(BASE, { pubkey: PUB })).ok, true);
  const before = state();
  h.serve(BASE, older);
  const r = await d.sync.run(BASE, { pubkey: PUB });
  assert.deepEqual([r.ok, r.applied], [true, []]);
  assert.deepEqual(state(), before);
  assert.equal(V.Bank.item('q_old'), null);
  studentUntouched(d.store);
});

test('a move is followed to the new base and kept; a chain of three moves stops at the third', async () => {
  const h = host();
  const d = await device(undefined, { fetch: h.fetch });
  const NEW = 'https://new.test/content/';
  h.serve(BASE, await release({ moved_to: NEW }));
  h.serve(NEW, await release());
  const r = await d.sync.run(BASE, { pubkey: PUB });
  assert.deepEqual([r.ok, r.moved, r.base], [true, NEW, NEW]);
  assert.equal(state().sci6Open, true);
  assert.equal(d.store.data.get(KEYS.syncBase), NEW);
  // From now on the kept base wins over the built-in one.
  const next = await d.sync.run(BASE, { pubkey: PUB });
  assert.equal(next.base, NEW);

  const h2 = host();
  const d2 = await device(undefined, { fetch: h2.fetch });
  const chain = ['https://a.test/', 'https://b.test/', 'https://c.test/', 'https://d.test/'];
  h2.serve(BASE, await release({ moved_to: chain[0] }));
  for (let i = 0; i < 3; i++) h2.serve(chain[i], await release({ moved_to: chain[i + 1] }));
  const r2 = await d2.sync.run(BASE, { pubkey: PUB });
  assert.equal(r2.error, MSG.longChain);
  assert.deepEqual(state(), OLD);
});

test('the backup key can revoke the release key for ever; the release key cannot revoke its backup', async () => {
  const h = host();
  const d = await device(undefined, { fetch: h.fetch });
  const [fpRelease, fpBackup] = [await fingerprint(PUB[0]), await fingerprint(PUB[1])];
  h.serve(BASE, await release({ key: keys.release.privateJwk, revoke: [fpBackup] }));
  const r1 = await d.sync.run(BASE, { pubkey: PUB });
  assert.equal(r1.ok, true);
  assert.equal(r1.revoked, undefined);
  h.serve(BASE, await release({ key: keys.backup.privateJwk, revoke: [fpRelease], now: NOW + 1000 }));
  const r2 = await d.sync.run(BASE, { pubkey: PUB });
  assert.deepEqual([r2.ok, r2.signer, r2.revoked], [true, fpBackup, [fpRelease]]);
  h.serve(BASE, await release({ key: keys.release.privateJwk, now: NOW + 2000 }));
  assert.equal((await d.sync.run(BASE, { pubkey: PUB })).error, MSG.badSig);
  assert.deepEqual(d.store.data.get(KEYS.syncRevoked), [fpRelease]);
});

test('an app killed half-way through applying keeps every item old or new, and the next start finishes the release', async () => {
  const rel = await release();
  // Kill the app at each write of the apply in turn: the stage, the bank, the catalog, the list…
  for (let alive = 1; alive <= 5; alive++) {
    const data = fakeKV({ ...STUDENT });
    let writes = 0;
    let dead = false;
    const dying = {
      ...data,
      get: (k) => (dead ? new Promise(() => {}) : data.get(k)),
      async set(k, v) {
        if (dead || ++writes > alive) { dead = true; return new Promise(() => {}); }
        return data.set(k, v);
      },
      async del(k) { if (dead) return new Promise(() => {}); return data.del(k); },
      later: data.later,
    };
    const h = host();
    const d = await device(dying, { fetch: h.fetch });
    h.serve(BASE, rel);
    writes = 0;
    // The process dies: the run never ends. What is on the store is what a restart reads.
    let ended = false;
    d.sync.run(BASE, { pubkey: PUB }).then(() => { ended = true; });
    await until(() => dead || ended);
    assert.ok(dead, 'the kill happened during the run (after ' + alive + ' writes)');

    const restarted = await device(data, { fetch: host().fetch });
    const s = state();
    for (const [k, v] of Object.entries(s)) {
      const rv = rel.manifest.versions;
      const fresh = { bank: rv.banks[CHEM_ID], catalog: rv.catalog, sci6Open: true, premium: rv.premium, removed: rv.removed }[k];
      assert.ok(v === OLD[k] || v === fresh, `kill after ${alive} writes: ${k} is ${v}, neither old nor new`);
    }
    studentUntouched(data);
    // The next start finishes the stage before the network is even asked (here it is not there).
    const r = await restarted.sync.run(BASE, { pubkey: PUB });
    assert.match(r.error, /تعذّر الاتصال|HTTP 404/);
    assert.equal(state().sci6Open, true, `kill after ${alive} writes: the stage was finished`);
    assert.equal(state().bank, rel.manifest.versions.banks[CHEM_ID]);
    assert.equal(data.data.has(KEYS.syncStaged), false);
  }
});

test('requests during a run cause exactly one more run; a grade change runs only when it can bring something', async () => {
  let fetches = 0;
  let release_ = null;
  const gate = new Promise((ok) => { release_ = ok; });
  const d = await device(undefined, {
    fetch: async () => { fetches++; await gate; return new Response('', { status: 404 }); },
  });
  const first = d.sync.syncContent();
  d.sync.syncContent(); d.sync.syncContent(); d.sync.syncContent();
  release_();
  await first;
  await until(() => !d.sync.busy);
  assert.equal(fetches, 2, 'one run and one follow-up');
  assert.equal(d.lines.filter((l) => l.startsWith('sync: failed — HTTP 404')).length, 2);

  // A last run that carried the grade's banks and the device has them: a grade change runs nothing.
  const h = host();
  h.serve(BASE, await release());
  const ok = await device(undefined, { fetch: h.fetch });
  await ok.sync.syncContent();
  assert.equal(await ok.sync.gradeSync('sci6'), undefined);
});

test('the release checks accept the real textbooks-list rules and refuse a definition the library refuses', async () => {
  await device();
  const list = { kind: 'books', version: AT, pieces: {}, defs: [{ id: 'X', subject: 'chem', grades: ['sci6'], pages: 0, chapters: [] }] };
  const { checkBooks } = await import('./sync.js');
  assert.deepEqual(checkBooks(list, validPieces, validDef), ['books/X: تعريف كتاب غير صالح']);
  assert.deepEqual(checkBooks({ ...list, pieces: [] }, validPieces, validDef), ['قائمة الكتب غير صالحة']);
  assert.deepEqual(publicOf(keys.release.privateJwk), keys.release.publicJwk);
});
