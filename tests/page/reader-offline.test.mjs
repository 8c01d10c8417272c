// Textbooks in pieces against a books server we control, with the real IndexedDB of Chromium:
// exact ranges, pieces kept once, records put right, updates that keep the old printing readable,
// every server fault, and downloads cut by the network or by closing the app.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startPage } from './harness.mjs';
import { makePdf, cut, servePieces, FAULTS } from './reader-fixture.mjs';

const sha = (b) => createHash('sha256').update(b).digest('hex');
const routes = {};
let h, page;

before(async () => {
  h = await startPage({ routes });
  page = await h.open('/index.html');
});
after(() => h?.close());

/** A fresh book of `pages` pages served under `id`; returns its pdf, entry and server control. */
function book(id, pages = 6, opts = {}) {
  const pdf = makePdf(pages, 40000 + pages);
  const b = cut(pdf, 65536, opts);
  return { id, pdf, ...b, ctl: servePieces(routes, id, b) };
}

/** Points the offline store at this test's books, once the app's own start-up has set it up. */
async function init(p, seed) {
  await p.waitForFunction(() => Velmora.Offline.base !== '');
  return p.evaluate(({ seed, base }) => Velmora.Offline.init(seed, base), { seed, base: h.url });
}

/** Runs `fn(Offline, arg)` in the page. */
const inPage = (fn, arg, p = page) =>
  p.evaluate(([src, a]) => (0, eval)(src)(Velmora.Offline, a), [`(${fn})`, arg]);

async function until(check, what) {
  for (let i = 0; i < 200; i++) {
    if (await check()) return;
    await new Promise((ok) => setTimeout(ok, 25));
  }
  assert.fail(`timed out waiting for ${what}`);
}

/** The connection of a held piece dies after half its body (a dead line, not a refused request). */
function dropHeld(ctl) {
  const { res, body } = ctl.held.shift();
  res.writeHead(200, { 'content-length': body.length });
  res.write(body.subarray(0, body.length >> 1), () => res.destroy());
}

const statusOf = (id, p = page) => inPage((O, id) => O.status(id), id, p);

/** The digest of bytes begin..end of a book as the page serves them, or the failure's kind. */
const rangeDigest = (id, begin, end, p = page) => inPage(async (O, [id, begin, end]) => {
  try {
    const bytes = await O.range(id, begin, end);
    const d = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return { len: bytes.length, sha: [...d].map((x) => x.toString(16).padStart(2, '0')).join('') };
  } catch (e) { return { kind: e.kind }; }
}, [id, begin, end], p);

test('a book read online is served in exact ranges, kept piece by piece, and its record put right', async () => {
  const a = book('rd-a');
  const broken = { ...a.entry, n: a.entry.n + 1 };
  assert.equal(await init(page, { 'rd-a': a.entry, 'rd-bad': broken }), 1, 'a broken entry is ignored');
  const { size, chunk } = a.entry;
  assert.ok(size % chunk, 'the last piece is short');

  // Every write the store is asked for while the book is read, by the keys it touches: each piece
  // goes with its mark in the record, so the two never disagree and a piece costs one write.
  await page.evaluate(() => {
    const KV = Velmora.KV;
    window.__writes = [];
    window.__unspy = ['put', 'putAll', 'set', 'later'].map((op) => {
      const real = KV[op];
      KV[op] = (...a) => {
        window.__writes.push(op === 'putAll' ? a[0].map(([k]) => k) : [a[0]]);
        return real(...a);
      };
      return () => { KV[op] = real; };
    });
  });
  for (const [begin, end] of [[0, size], [size - chunk - 999, size - 5], [10, 20]]) {
    const got = await rangeDigest('rd-a', begin, end);
    assert.deepEqual(got, { len: end - begin, sha: sha(a.pdf.subarray(begin, end)) }, `range ${begin}-${end}`);
  }
  assert.equal((await statusOf('rd-a')).state, 'ready');
  assert.deepEqual(a.ctl.delivered, [1, 1, 1, 1], 'each piece fetched once, then from memory or the device');
  const writes = await page.evaluate(() => { window.__unspy.forEach((f) => f()); return window.__writes; });
  const pieceKeys = writes.flat().filter((k) => k.startsWith('bk:rd-a:'));
  assert.equal(new Set(pieceKeys).size, 4, 'every piece kept');
  assert.equal(pieceKeys.length, 4, 'each piece written once');
  for (const keys of writes.filter((ks) => ks.some((k) => /^bkm?:rd-a(:|$)/.test(k)))) {
    assert.ok(keys.includes('bkm:rd-a'), `a write of the book without its record: ${keys}`);
  }

  // Piece 2 vanishes from the device while the record still claims it; the server has lost it too.
  await page.evaluate((v) => Velmora.KV.del(`bk:rd-a:${v}:2`), a.entry.v);
  await init(page, { 'rd-a': a.entry });
  a.ctl.faults.set(2, FAULTS.status(404));
  assert.deepEqual(await rangeDigest('rd-a', 2 * chunk, 2 * chunk + 10), { kind: 'missing' });
  const s = await statusOf('rd-a');
  assert.deepEqual([s.state, s.have], ['partial', 3], 'the record no longer claims the lost piece');
  a.ctl.faults.clear();
  assert.equal((await inPage((O, id) => O.download(id), 'rd-a')).state, 'ready');
  assert.deepEqual(a.ctl.delivered, [1, 1, 2, 1], 'only the lost piece is fetched again');
});

test('an update keeps the kept printing readable until the new one is whole, then prunes it', async () => {
  const old = book('up-b', 5);
  await init(page, { 'up-b': old.entry });
  await inPage((O, id) => O.download(id), 'up-b');
  const fresh = book('up-b', 7, { v: 'feedfacefeedface' });
  assert.equal(await inPage((O, e) => O.update({ 'up-b': e }), fresh.entry), 1);
  let s = await statusOf('up-b');
  assert.deepEqual([s.state, s.newer, s.v], ['update', fresh.entry.size, old.entry.v]);
  assert.equal((await rangeDigest('up-b', 0, old.entry.size)).sha, sha(old.pdf), 'the reader still opens the kept printing');

  fresh.ctl.faults.set(1, FAULTS.hold(fresh.ctl));
  const done = inPage((O, id) => O.download(id).then((r) => r.state, (e) => e.kind), 'up-b');
  await until(() => fresh.ctl.held.length === 1, 'the held piece');
  await until(async () => fresh.ctl.delivered.filter(Boolean).length === fresh.entry.n - 1, 'the other pieces');
  s = await statusOf('up-b');
  assert.deepEqual([s.state, s.busy], ['update', true], 'half a new printing is not "partial"');
  const { res, body } = fresh.ctl.held[0];
  res.end(body);
  assert.equal(await done, 'ready');
  s = await statusOf('up-b');
  assert.deepEqual([s.state, s.v], ['ready', fresh.entry.v]);
  const left = await page.evaluate(({ v, n }) => Promise.all(Array.from({ length: n }, (_, i) => Velmora.KV.get(`bk:up-b:${v}:${i}`))), old.entry);
  assert.ok(left.every((x) => x === undefined), 'the old printing is pruned');
});

test('the same file in smaller pieces replaces an entry; in larger pieces never', async () => {
  const pdf = makePdf(4, 90000);
  const big = cut(pdf, 131072, { v: 'aaaaaaaaaaaaaaaa' }).entry, small = cut(pdf, 65536, { v: 'bbbbbbbbbbbbbbbb' }).entry;
  await init(page, { sz: big });
  assert.equal(await inPage((O, e) => O.update({ sz: e }), small), 1);
  assert.equal(await inPage((O, e) => O.update({ sz: e }), big), 0);
  assert.equal(await inPage((O) => O.latest('sz').chunk), 65536);
});

test('a book kept in the older 1 MiB layout is read and moved to fine pieces without the network', async () => {
  const pdf = makePdf(5, 50000); // under 1 MiB: one older piece, four fine ones
  const oldCut = cut(pdf, 1048576), fineCut = cut(pdf, 65536, { v: 'f1f1f1f1f1f1f1f1' });
  oldCut.entry.v = oldCut.entry.f.slice(0, 16);
  const oldCtl = servePieces(routes, 'lg-o', oldCut), fineCtl = servePieces(routes, 'lg-o', fineCut);
  await init(page, { 'lg-o': oldCut.entry });
  assert.equal((await inPage((O, id) => O.download(id), 'lg-o')).state, 'ready');
  assert.equal(await inPage((O, e) => O.update({ 'lg-o': e }), fineCut.entry), 1, 'the same file in smaller pieces replaces it');
  const [begin, end] = [70000, 200000];
  assert.deepEqual(await rangeDigest('lg-o', begin, end), { len: end - begin, sha: sha(pdf.subarray(begin, end)) }, 'read from the older piece');
  const s = await inPage((O, id) => O.download(id), 'lg-o');
  assert.deepEqual([s.state, s.v, s.have], ['ready', fineCut.entry.v, fineCut.entry.n]);
  assert.deepEqual(fineCtl.delivered, [0, 0, 0, 0], 'every fine piece cut from the kept one');
  assert.deepEqual(oldCtl.delivered, [1]);
  assert.equal(await page.evaluate((v) => Velmora.KV.get(`bk:lg-o:${v}:0`), oldCut.entry.v), undefined, 'the older piece is pruned');
  assert.equal((await rangeDigest('lg-o', 0, pdf.length)).sha, sha(pdf), 'the fine pieces read back whole');
});

test('each server fault stops or survives a download as it should', async () => {
  const cases = [
    ['f-404', 1, FAULTS.status(404), 'missing', 1, 'a 404 is not tried again'],
    ['f-500', 1, FAULTS.status(500, 1), 'ready', 2, 'a 500, then the piece'],
    ['f-cut', 2, FAULTS.truncated(1), 'ready', 2, 'the connection drops mid-body once'],
    ['f-byte', 3, FAULTS.wrongByte(), 'hash', 3, 'one wrong byte, every time'],
    ['f-short', 3, FAULTS.short(), 'size', 3, 'a short body'],
  ];
  const books = cases.map(([id, i, fault], k) => {
    const b = book(id, 6, { v: `${k}`.repeat(16) });
    b.ctl.faults.set(i, fault);
    return b;
  });
  await init(page, Object.fromEntries(books.map((b) => [b.id, b.entry])));
  const results = await inPage((O, ids) => Promise.all(ids.map((id) => O.download(id).then((s) => s.state, (e) => e.kind))), books.map((b) => b.id));
  cases.forEach(([, i, , want, asked, why], k) => {
    assert.equal(results[k], want, why);
    assert.equal(books[k].ctl.asked[i], asked, `${why}: requests`);
  });
});

test('a download cut by the network resumes without fetching a kept piece again', async () => {
  const d = book('net-d');
  await init(page, { 'net-d': d.entry });
  d.ctl.faults.set(3, FAULTS.hold(d.ctl));
  const first = inPage((O, id) => O.download(id).then((s) => s.state, (e) => e.kind), 'net-d');
  await until(() => d.ctl.held.length === 1 && d.ctl.delivered.slice(0, 3).every(Boolean), 'three pieces');
  // The line drops (the connection dies), and the device then reports no network.
  dropHeld(d.ctl);
  await h.context.setOffline(true);
  assert.equal(await first, 'offline');
  assert.equal((await statusOf('net-d')).have, 3);

  await h.context.setOffline(false);
  d.ctl.faults.clear();
  const again = await inPage(async (O, id) => {
    const seen = [];
    const s = await O.download(id, (p) => seen.push(p.have));
    return { state: s.state, seen };
  }, 'net-d');
  assert.deepEqual(again, { state: 'ready', seen: [3, 4, 4] });
  assert.deepEqual(d.ctl.delivered, [1, 1, 1, 1]);
});

test('a download cut by closing the app continues from the kept pieces when it opens again', async () => {
  const e = book('app-e');
  const p1 = await h.open('/index.html');
  await init(p1, { 'app-e': e.entry });
  e.ctl.faults.set(3, FAULTS.hold(e.ctl));
  p1.evaluate(() => { Velmora.Offline.download('app-e').catch(() => {}); });
  await until(async () => (await statusOf('app-e', p1)).have === 3, 'three pieces kept');
  await p1.close();
  dropHeld(e.ctl);
  e.ctl.faults.clear();

  const p2 = await h.open('/index.html');
  await init(p2, { 'app-e': e.entry });
  const again = await inPage(async (O, id) => {
    const seen = [];
    const s = await O.download(id, (p) => seen.push(p.have));
    return { state: s.state, first: seen[0] };
  }, 'app-e', p2);
  assert.deepEqual(again, { state: 'ready', first: 3 });
  assert.deepEqual(e.ctl.delivered, [1, 1, 1, 1]);

  // The record is lost while the pieces stay: the next download finds them instead of fetching.
  await p2.evaluate(() => Velmora.KV.del('bkm:app-e'));
  await init(p2, { 'app-e': e.entry });
  assert.equal((await inPage((O, id) => O.download(id), 'app-e', p2)).state, 'ready');
  assert.deepEqual(e.ctl.delivered, [1, 1, 1, 1]);
  await p2.close();
});

test('a full disk stops a download with "storage"; the next download keeps the book whole', async () => {
  const g = book('full-g');
  await init(page, { 'full-g': g.entry });
  const first = await page.evaluate(async () => {
    const KV = Velmora.KV, putAll = KV.putAll;
    KV.putAll = () => Promise.reject(new DOMException('full', 'QuotaExceededError'));
    try {
      return await Velmora.Offline.download('full-g').then((s) => s.state, (e) => [e.kind, e.message]);
    } finally { KV.putAll = putAll; }
  });
  assert.deepEqual(first, ['storage', 'QuotaExceededError']);
  assert.equal((await inPage((O, id) => O.download(id), 'full-g')).state, 'ready');
  assert.equal((await rangeDigest('full-g', 0, g.entry.size)).sha, sha(g.pdf));
});

test('a download whose write fails leaves pieces and record that agree; the next start fetches only the rest, checking kept pieces off the page\'s thread', async () => {
  // Ten pieces and at most six to a write: the download writes at least twice, so either write can fail.
  for (const [failAt, why] of [[1, 'the first write fails'], [2, 'a later write fails']]) {
    const id = `cut-${failAt}`;
    const k = book(id, 10, { v: `c${failAt}`.repeat(8) });
    const p1 = await h.open('/index.html');
    await init(p1, { [id]: k.entry });
    const kind = await p1.evaluate(async ([id, failAt]) => {
      const KV = Velmora.KV, putAll = KV.putAll;
      let writes = 0;
      KV.putAll = (entries) => (entries.some(([key]) => key.startsWith(`bk:${id}:`)) && ++writes === failAt
        ? Promise.reject(new DOMException('full', 'QuotaExceededError')) : putAll(entries));
      try {
        return await Velmora.Offline.download(id).then((s) => s.state, (e) => e.kind);
      } finally { KV.putAll = putAll; }
    }, [id, failAt]);
    assert.equal(kind, 'storage', why);
    await p1.close();

    // The next start: what the record claims is exactly what the device holds.
    const p2 = await h.open('/index.html');
    await init(p2, { [id]: k.entry });
    const held = await p2.evaluate(async ([id, { v, n }]) => {
      const r = await Velmora.KV.get(`bkm:${id}`);
      const kept = await Promise.all(Array.from({ length: n }, (_, i) => Velmora.KV.get(`bk:${id}:${v}:${i}`)));
      return { got: Array.from({ length: n }, (_, i) => !!r?.got?.[i]), kept: kept.map((x) => x instanceof Blob) };
    }, [id, k.entry]);
    assert.deepEqual(held.got, held.kept, `${why}: the record claims what the device holds`);
    const keptIdx = held.kept.flatMap((x, i) => (x ? [i] : []));
    if (failAt > 1) assert.ok(keptIdx.length > 0, `${why}: the first write stays`);
    assert.equal((await statusOf(id, p2)).have, keptIdx.length);

    // A kept piece is damaged and the record lost: the download finds the good pieces, checks them
    // in the piece worker, and fetches the damaged one and the missing ones once.
    const bad = keptIdx[0];
    const before = [...k.ctl.delivered];
    const got = await p2.evaluate(async ([id, v, bad]) => {
      if (bad !== undefined) await Velmora.KV.put(`bk:${id}:${v}:${bad}`, new Blob([new Uint8Array(65536)]));
      await Velmora.KV.del(`bkm:${id}`);
      Velmora.Offline.init({ [id]: Velmora.Offline.latest(id) }, Velmora.Offline.base); // as a fresh start reads it
      const real = crypto.subtle.digest;
      let here = 0;
      crypto.subtle.digest = function (...a) { here++; return real.apply(this, a); };
      try {
        const s = await Velmora.Offline.download(id);
        return { here, state: s.state };
      } finally { crypto.subtle.digest = real; }
    }, [id, k.entry.v, bad]);
    assert.deepEqual(got, { here: 0, state: 'ready' }, `${why}: the book is whole, no piece hashed on the page's thread`);
    const fetched = k.ctl.delivered.map((x, i) => x - before[i]);
    assert.deepEqual(fetched, fetched.map((_, i) => (keptIdx.includes(i) && i !== bad ? 0 : 1)), `${why}: only the damaged and the missing pieces fetched`);
    assert.equal((await rangeDigest(id, 0, k.entry.size, p2)).sha, sha(k.pdf));
    await p2.close();
  }
});

test('two callers share one download; removing it mid-way leaves no piece behind', async () => {
  const f = book('rm-f');
  await init(page, { 'rm-f': f.entry });
  f.ctl.faults.set(2, FAULTS.hold(f.ctl));
  const out = page.evaluate(async () => {
    const O = Velmora.Offline;
    const a = [], b = [];
    const p1 = O.download('rm-f', (p) => a.push(p.have));
    const p2 = O.download('rm-f', (p) => b.push(p.have));
    const kind = await p1.then(() => 'done', (e) => e.kind);
    return { same: p1 === p2, kind, a: a.length > 0, b: b.length > 0 };
  });
  await until(() => f.ctl.held.length === 1 && f.ctl.delivered.filter(Boolean).length === 3, 'the other pieces');
  await page.evaluate(() => Velmora.Offline.remove('rm-f'));
  assert.deepEqual(await out, { same: true, kind: 'aborted', a: true, b: true });
  dropHeld(f.ctl);
  const left = await page.evaluate(({ v, n }) => Promise.all([
    ...Array.from({ length: n }, (_, i) => Velmora.KV.get(`bk:rm-f:${v}:${i}`)),
    Velmora.KV.get('bkm:rm-f'), Velmora.KV.get('bkm:rm-f:vers'),
  ]), f.entry);
  assert.ok(left.every((x) => x === undefined), 'no piece, record or version list left');
  assert.equal((await statusOf('rm-f')).state, 'none');
});

test('book news reaches its listeners through the page bus: a failing one is logged, the next still hears', async () => {
  const g = book('news-g');
  await init(page, { 'news-g': g.entry });
  const heard = await page.evaluate(async () => {
    const O = Velmora.Offline;
    const out = { changed: [], progress: 0, late: 0 };
    const offs = [
      O.onChange(() => { throw new Error('broken change listener'); }),
      O.onChange((id) => out.changed.push(id)),
    ];
    const done = O.download('news-g', () => { throw new Error('broken progress listener'); });
    O.listen('news-g', () => { out.progress++; });
    await done;
    // A download's listeners leave with it: a second download is heard only by its own.
    const before = out.progress;
    await O.remove('news-g');
    await O.download('news-g');
    out.late = out.progress - before;
    offs.forEach((off) => off());
    const lines = Velmora.Log.lines().join('\n');
    return { ...out, logged: ['bus bookkept: broken change listener', 'bus download: broken progress listener'].filter((x) => lines.includes(x)) };
  });
  assert.ok(heard.changed.includes('news-g'), 'the second change listener heard the book kept');
  assert.ok(heard.progress > 0, 'listen heard the download');
  assert.equal(heard.late, 0, 'listen ended with its download');
  assert.equal(heard.logged.length, 2, 'both failures logged by the page bus');
});

test('a download fetches and checks its pieces off the page\'s thread and keeps them whole', async () => {
  const w = book('off-w', 8);
  await init(page, { 'off-w': w.entry });
  const got = await page.evaluate(async () => {
    // Any piece fetched on the page's own thread shows here; the worker's requests do not.
    const real = window.fetch;
    let here = 0;
    window.fetch = (url, ...rest) => { if (String(url).includes('/books/off-w/')) here++; return real(url, ...rest); };
    try {
      const s = await Velmora.Offline.download('off-w');
      return { here, state: s.state };
    } finally { window.fetch = real; }
  });
  assert.deepEqual(got, { here: 0, state: 'ready' });
  for (const [begin, end] of [[0, w.pdf.length], [70000, 140000]]) {
    assert.deepEqual(await rangeDigest('off-w', begin, end), { len: end - begin, sha: sha(w.pdf.subarray(begin, end)) }, `bytes ${begin}-${end} read back`);
  }
});

test('room is known from the storage estimate, and assumed where the web view has none', async () => {
  const g = book('room-g');
  await init(page, { 'room-g': g.entry });
  const known = await inPage((O) => O.room('room-g'));
  assert.equal(known.need, g.entry.size);
  assert.ok(known.ok && Number.isFinite(known.free));
  const p = await h.open('/index.html', { init: 'Object.defineProperty(StorageManager.prototype, "estimate", { value: undefined })' });
  await init(p, { 'room-g': g.entry });
  assert.deepEqual(await inPage((O) => O.room('room-g'), null, p), { ok: true, need: g.entry.size, free: null });
  await p.close();
});
