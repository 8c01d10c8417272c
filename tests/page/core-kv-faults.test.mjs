/* global Velmora */
// The store under write faults, the way SQLite tests its own: one batch of writes runs again and
// again, each time with another write failing (the first, each in the middle, the last). After
// every step the student must read back what they just did (a failed write's value, or nothing
// after a failed delete) until a later write of that key succeeds; after a reload, the last value
// stored successfully. Binary writes (`put`, `putAll`) still reject and keep nothing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, storageFaults } from './harness.mjs';

// One batch: each step is one write to the backend (the two deferred values are written by one
// flush, c before a). Every key is written again after its first write, so a failure is followed
// by a later successful write of the same key in some rounds and is a key's last word in others.
const STEPS = [
  { op: 'set', key: 'a', value: 1 },
  { op: 'set', key: 'b', value: { n: 2 } },
  { op: 'later', key: 'c', value: 'three' },
  { op: 'later', key: 'a', value: [4], flush: true },
  { op: 'del', key: 'b' },
  { op: 'set', key: 'c', value: 5 },
  { op: 'del', key: 'a' },
  { op: 'later', key: 'd', value: 'eight', flush: true },
  { op: 'set', key: 'd', value: 9 },
];
const KEYS = ['a', 'b', 'c', 'd'];

// What the keys hold after `steps` have been applied: absent keys are left out.
function model(steps) {
  const state = {};
  for (const s of steps) {
    if (s.op === 'del') delete state[s.key]; else state[s.key] = s.value;
  }
  return state;
}

// Rounds: no failure, then write n failing for every n. Same-run reads always show the student's
// intent (every prefix of the batch); after a reload the failed write is missing.
const ROUNDS = [-1, ...STEPS.map((_, n) => n)].map((failAt) => ({
  failAt,
  why: failAt < 0 ? 'no write fails'
    : `write ${failAt + 1} of ${STEPS.length} (${STEPS[failAt].op} ${STEPS[failAt].key}) fails`,
  seen: STEPS.map((_, i) => model(STEPS.slice(0, i + 1))),
  kept: model(STEPS.filter((_, i) => i !== failAt)),
}));

// Runs the batch in the page under the prefix `p`, failing write `failAt`; answers the keys' values
// after each step (objects without the absent keys).
function runBatch({ p, failAt, steps, keys }) {
  const KV = Velmora.KV;
  const read = async () => {
    const out = {};
    for (const k of keys) {
      const v = await KV.get(p + k);
      if (v !== undefined) out[k] = v;
    }
    return out;
  };
  return (async () => {
    window.__faults.arm(p, failAt);
    const seen = [];
    for (const s of steps) {
      if (s.op === 'set') await KV.set(p + s.key, s.value);
      else if (s.op === 'del') await KV.del(p + s.key);
      else KV.later(p + s.key, s.value);
      if (s.flush) await KV.flush();
      seen.push(await read());
    }
    window.__faults.disarm();
    return seen;
  })();
}

function readKeys({ p, keys }) {
  return (async () => {
    const out = {};
    for (const k of keys) {
      const v = await Velmora.KV.get(p + k);
      if (v !== undefined) out[k] = v;
    }
    return out;
  })();
}

const BACKENDS = [
  // harness backend, whose writes the injector can fail, does it keep data across a reload
  { kv: undefined, mode: 'idb', faults: true, persists: true },
  { kv: 'local', mode: 'ls', faults: true, persists: true },
  { kv: 'memory', mode: 'mem', faults: false, persists: false },
];

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

for (const b of BACKENDS) {
  describe(`store in ${b.mode} mode with a failing write`, () => {
    let page;
    before(async () => {
      page = await h.open('/index.html', { kv: b.kv, init: storageFaults() });
      assert.equal(await page.evaluate(async () => { await Velmora.KV.ready; return Velmora.KV.mode(); }), b.mode);
    });
    after(async () => { await page?.close(); });

    test('each step reads back what the student did, whichever write fails', async () => {
      for (const [i, r] of ROUNDS.entries()) {
        const seen = await page.evaluate(runBatch, { p: `f${i}:`, failAt: r.failAt, steps: STEPS, keys: KEYS });
        assert.deepEqual(seen, r.seen, r.why);
      }
    });

    test(`after a reload ${b.persists ? 'the last value stored successfully is back' : 'nothing is left'}`, async () => {
      await page.reload();
      await page.evaluate(() => Velmora.KV.ready);
      for (const [i, r] of ROUNDS.entries()) {
        const got = await page.evaluate(readKeys, { p: `f${i}:`, keys: KEYS });
        const failed = b.faults ? r.kept : model(STEPS);
        assert.deepEqual(got, b.persists ? failed : {}, r.why);
      }
    });

    if (b.mode === 'idb') {
      test('a binary write that fails rejects and keeps nothing, in the run and after a reload', async () => {
        // putAll of three values with the first, the middle and the last failing; then a lone put.
        const cases = [0, 1, 2].map((failAt) => ({ p: `pa${failAt}:`, failAt, why: `putAll: value ${failAt + 1} of 3 fails` }))
          .concat([{ p: 'pu:', failAt: 0, single: true, why: 'put fails' }]);
        const blobKeys = ['x', 'y', 'z'];
        const sizes = ({ p, keys }) => Promise.all(keys.map(async (k) => (await Velmora.KV.get(p + k))?.size ?? null));
        for (const c of cases) {
          const r = await page.evaluate(async ({ p, failAt, single, keys }) => {
            const KV = Velmora.KV;
            await KV.set(p + 'x', new Blob([new Uint8Array([9])]));    // stored before the batch
            window.__faults.arm(p, failAt);
            let error = null;
            try {
              if (single) await KV.put(p + 'x', new Blob([new Uint8Array([1, 2])]));
              else await KV.putAll(keys.map((k) => [p + k, new Blob([new Uint8Array([1, 2])])]));
            } catch (e) { error = e.name; }
            window.__faults.disarm();
            return error;
          }, { ...c, keys: blobKeys });
          assert.equal(r, 'AbortError', c.why);
          assert.deepEqual(await page.evaluate(sizes, { p: c.p, keys: blobKeys }), [1, null, null], c.why);
        }
        await page.reload();
        await page.evaluate(() => Velmora.KV.ready);
        for (const c of cases) {
          assert.deepEqual(await page.evaluate(sizes, { p: c.p, keys: blobKeys }), [1, null, null], `${c.why}, after a reload`);
        }
      });
    }
  });
}
