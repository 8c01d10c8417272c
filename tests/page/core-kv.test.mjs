/* global Velmora */
// The store in each of its backends, as the page uses it: deferred writes, binary values, erasing,
// what survives a reload, and the one failure notice per page load.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from './harness.mjs';

const NOTICE = 'تعذّر حفظ ملاحظاتك على هذا الجهاز';

// Counts how often the failure notice is put on screen: each batch of document changes that adds
// it (a new element or a changed text) counts once.
const COUNT_NOTICES = `(() => {
  window.__notices = 0;
  new MutationObserver((records) => {
    const shown = records.some((r) => (r.type === 'characterData' ? [r.target] : [...r.addedNodes])
      .some((n) => (n.textContent || '').includes(${JSON.stringify(NOTICE)})));
    if (shown) window.__notices++;
  }).observe(document, { childList: true, subtree: true, characterData: true });
})();`;

const BACKENDS = [
  // harness backend, mode the store reports, does it keep data across a reload, can it keep Blobs
  { kv: 'idb', mode: 'idb', persists: true, blobs: true },
  { kv: 'local', mode: 'ls', persists: true, blobs: false },
  { kv: 'memory', mode: 'mem', persists: false, blobs: false },
];

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

for (const b of BACKENDS) {
  describe(`store in ${b.mode} mode`, () => {
    let page;
    before(async () => {
      page = await h.open('/index.html', { kv: b.kv === 'idb' ? undefined : b.kv, init: COUNT_NOTICES });
      await page.evaluate(() => Velmora.KV.ready);
    });
    after(async () => { await page?.close(); });

    test('chooses the expected backend and reads a missing key as undefined', async () => {
      const r = await page.evaluate(async () => [Velmora.KV.mode(), await Velmora.KV.get('never:written')]);
      assert.deepEqual(r, [b.mode, undefined]);
    });

    test('deferred writes: readable at once, overtaken by set, and a newer value during a flush wins', async () => {
      const r = await page.evaluate(async () => {
        const KV = Velmora.KV;
        const a = { v: 'a' };
        KV.later('t:early', a);
        const early = (await KV.get('t:early')) === a;        // the same object, before any write
        KV.later('t:set', 'a');
        await KV.set('t:set', 'b');
        await KV.flush();
        KV.later('t:race', 'a');
        const first = KV.flush();                              // the write of "a" is under way
        KV.later('t:race', 'b');
        await first;
        const during = await KV.get('t:race');                 // still pending, still readable
        await KV.flush();
        return { early, set: await KV.get('t:set'), during, race: await KV.get('t:race') };
      });
      assert.deepEqual(r, { early: true, set: 'b', during: 'b', race: 'b' });
    });

    test(`after a reload the flushed values are ${b.persists ? 'kept' : 'gone'}`, async () => {
      await page.reload();
      const r = await page.evaluate(async () => [await Velmora.KV.get('t:set'), await Velmora.KV.get('t:race')]);
      assert.deepEqual(r, b.persists ? ['b', 'b'] : [undefined, undefined]);
    });

    test(`put ${b.blobs ? 'keeps a Blob' : 'is refused with NotSupportedError'}`, async () => {
      const r = await page.evaluate(async () => {
        try {
          await Velmora.KV.put('bk:x:1:0', new Blob([new Uint8Array([1, 2, 3])]));
          const got = await Velmora.KV.get('bk:x:1:0');
          return { size: got.size, bytes: [...new Uint8Array(await got.arrayBuffer())] };
        } catch (e) { return { error: e.name }; }
      });
      assert.deepEqual(r, b.blobs ? { size: 3, bytes: [1, 2, 3] } : { error: 'NotSupportedError' });
    });

    test(`putAll ${b.blobs ? 'keeps all of a batch or, when one value is refused, none' : 'is refused with NotSupportedError'}`, async () => {
      const r = await page.evaluate(async () => {
        const KV = Velmora.KV;
        const blob = (x) => new Blob([new Uint8Array([x])]);
        const sizes = async (keys) => Promise.all(keys.map(async (k) => (await KV.get(k))?.size ?? null));
        let refused;
        try { await KV.putAll([['bk:y:1:0', blob(1)], ['bk:y:1:1', blob(2)]]); } catch (e) { return { error: e.name }; }
        try { await KV.putAll([['bk:z:1:0', blob(1)], ['bk:z:1:1', () => {}]]); } catch (e) { refused = e.name; }
        return { kept: await sizes(['bk:y:1:0', 'bk:y:1:1']), refused, none: await sizes(['bk:z:1:0', 'bk:z:1:1']) };
      });
      assert.deepEqual(r, b.blobs
        ? { kept: [1, 1], refused: 'DataCloneError', none: [null, null] }
        : { error: 'NotSupportedError' });
    });

    test('clear removes every store key and spares the direct "vl-" settings', async () => {
      const r = await page.evaluate(async (mode) => {
        const KV = Velmora.KV;
        const hasLs = mode !== 'mem';
        if (hasLs) { localStorage.setItem('vl-lang', 'en'); localStorage.setItem('vl-theme', 'dark'); localStorage.setItem('other', '1'); }
        await KV.set('prog:v1', { n: 1 });
        KV.later('pos:b', { n: 2 });
        await KV.clear();
        const vl = hasLs ? [localStorage.getItem('vl-lang'), localStorage.getItem('vl-theme'), localStorage.getItem('other')] : null;
        const stored = hasLs ? Object.keys(localStorage).filter((k) => k.startsWith('vl:')) : [];
        if (hasLs) { localStorage.removeItem('vl-lang'); localStorage.removeItem('vl-theme'); localStorage.removeItem('other'); }
        return { prog: await KV.get('prog:v1'), pos: await KV.get('pos:b'), vl, stored };
      }, b.mode);
      assert.equal(r.prog, undefined);
      assert.equal(r.pos, undefined);
      assert.deepEqual(r.stored, []);
      if (b.mode !== 'mem') assert.deepEqual(r.vl, ['en', 'dark', '1']);
    });

    if (b.mode === 'ls') {
      test('keys appear in localStorage as "vl:" plus the key, as JSON text', async () => {
        const r = await page.evaluate(async () => {
          await Velmora.KV.set('ui:grade', 'sci6');
          return localStorage.getItem('vl:ui:grade');
        });
        assert.equal(r, '"sci6"');
      });
    }

    if (b.mode !== 'mem') {
      test('two failed writes show the failure notice once, and the run goes on', async () => {
        const r = await page.evaluate(async () => {
          const KV = Velmora.KV;
          window.__notices = 0; // the page's own script holds the text too
          // A BigInt cannot be JSON text and a function cannot be cloned: each backend refuses it.
          await KV.set('bad:1', { n: 1n, f() {} });
          await KV.set('bad:2', { n: 2n, f() {} });
          await KV.set('good', 1);
          // The notice is put on screen within the failed write, and its observer has run by now.
          return { notices: window.__notices, good: await KV.get('good') };
        });
        assert.deepEqual(r, { notices: 1, good: 1 });
      });
    }
  });
}

// The journal of deferred writes: what `later` was given survives a reload or a killed page that
// came before the store write, and reaches the store at the next start.
describe('deferred writes survive the page going away', () => {
  let h2;
  before(async () => { h2 = await startPage(); });
  after(async () => { await h2?.close(); });

  const JOURNALED = [
    // backend, what the page does before it goes, how it goes, then what the key reads
    { kv: 'idb', act: 'later', gone: 'reload', expect: { n: 7 }, why: 'a reload drops the store write under way' },
    { kv: 'idb', act: 'later', gone: 'crash', expect: { n: 7 }, why: 'a killed page runs no pagehide at all' },
    { kv: 'local', act: 'later', gone: 'crash', expect: { n: 7 }, why: 'the localStorage backend too' },
    { kv: 'idb', act: 'delete', gone: 'crash', expect: undefined, why: 'a deferred delete is journaled as one' },
    { kv: 'idb', act: 'newer', gone: 'crash', expect: { n: 8 }, why: 'the newest of two deferred values wins' },
    // A copy of built-in data is not journaled (the next start copies it again), and takes with it
    // the entry of an older deferred value, which must not come back over the copy.
    { kv: 'idb', act: 'copy', gone: 'crash', expect: { n: 1 }, why: 'a copy is made again, not replayed' },
  ];

  JOURNALED.forEach((c, i) => {
    test(`${c.act} then a ${c.gone} (${c.kv}): ${c.why}`, async () => {
      const key = `j:${i}`;
      const kv = c.kv === 'idb' ? undefined : c.kv;
      const page = await h2.open('/index.html', { kv });
      await page.evaluate(async ({ act, key }) => {
        const KV = Velmora.KV;
        await KV.ready;
        await KV.set(key, { n: 1 });
        if (act === 'delete') KV.later(key, undefined);
        else KV.later(key, { n: 7 });
        if (act === 'newer') KV.later(key, { n: 8 });
        if (act === 'copy') KV.copyLater(key, { n: 9 });
        // From here on no store write goes through (a flush's timer, the way out): only the journal
        // can carry the value.
        IDBDatabase.prototype.transaction = () => { throw new DOMException('gone', 'AbortError'); };
        const setItem = Storage.prototype.setItem;
        Storage.prototype.setItem = function (k, v) {
          if (k.startsWith('vl:')) throw new DOMException('the disk is full', 'QuotaExceededError');
          return setItem.call(this, k, v);
        };
      }, { act: c.act, key });
      let next = page;
      if (c.gone === 'reload') {
        await page.reload();
      } else {
        const crashed = new Promise((ok) => page.once('crash', ok));
        const cdp = await page.context().newCDPSession(page);
        cdp.send('Page.crash').catch(() => {}); // answered by no one: the page is gone
        await crashed;
        await page.close();
        next = await h2.open('/index.html', { kv });
      }
      const r = await next.evaluate(async (key) => {
        const KV = Velmora.KV;
        const early = await KV.get(key);
        await KV.flush();
        const journal = Object.keys(localStorage).filter((k) => k.startsWith('vl-j:'));
        return { early: early ?? null, journal };
      }, key);
      assert.deepEqual(r, { early: c.expect ?? null, journal: [] });
      // Replayed into the store itself: with the journal empty, a reload reads it there.
      await next.reload();
      const stored = await next.evaluate(async (key) => (await Velmora.KV.get(key)) ?? null, key);
      assert.deepEqual(stored, c.expect ?? null);
      await next.close();
    });
  });

  test('an entry stays until the store holds its value, and replaying it twice is harmless', async () => {
    const page = await h2.open('/index.html');
    const r = await page.evaluate(async () => {
      const KV = Velmora.KV;
      await KV.ready;
      const entry = () => localStorage.getItem('vl-j:j:twice');
      KV.later('j:twice', { n: 1 });
      const before = entry();
      const first = KV.flush();   // the write of n:1 is under way
      KV.later('j:twice', { n: 2 });
      await first;
      const during = entry();      // n:1 is stored, n:2 is not: the entry still holds n:2
      await KV.flush();
      return { before, during, after: entry() };
    });
    assert.deepEqual(r, { before: '{"v":{"n":1}}', during: '{"v":{"n":2}}', after: null });
    // The same entry left twice (as after a replay cut short) reads and stores the same value.
    for (let i = 0; i < 2; i++) {
      await page.evaluate(() => localStorage.setItem('vl-j:j:twice', '{"v":{"n":3}}'));
      await page.reload();
      assert.deepEqual(await page.evaluate(() => Velmora.KV.get('j:twice')), { n: 3 });
    }
    const done = await page.evaluate(async () => { await Velmora.KV.flush(); return [localStorage.getItem('vl-j:j:twice'), await Velmora.KV.get('j:twice')]; });
    assert.deepEqual(done, [null, { n: 3 }]);
    await page.close();
  });
});
