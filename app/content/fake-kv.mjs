// A store for the content modules' tests: the KV interface over a Map, with reads that can be made
// to fail and a log of writes, so a test sees what a module kept and how (now or deferred).
export function fakeKV(initial = {}, { failGet = false } = {}) {
  const data = new Map(Object.entries(initial));
  const pending = new Map();
  const writes = [];
  return {
    data, pending, writes,
    ready: Promise.resolve(),
    mode: () => 'mem',
    async get(k) {
      if (failGet) throw new Error('read failed');
      return pending.has(k) ? pending.get(k) : data.get(k);
    },
    async set(k, v) { pending.delete(k); data.set(k, v); writes.push(['set', k]); },
    async del(k) { pending.delete(k); data.delete(k); },
    later(k, v) { pending.set(k, v); writes.push(['later', k]); },
    copyLater(k, v) { pending.set(k, v); writes.push(['copy', k]); },
    async flush() { for (const [k, v] of pending) data.set(k, v); pending.clear(); },
  };
}
