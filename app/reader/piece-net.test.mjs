// Fetching one piece against a server that fails on purpose: which failures are tried again, which
// end at once, and that a stalled answer ends at the time-out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';
import { fetchPiece } from './piece-net.js';

const body = Buffer.alloc(70000, 7).map((_, i) => (i * 31) & 255);
const prefix = createHash('sha256').update(body).digest('hex').slice(0, 24);
const asked = new Map();
const modes = {
  ok: (res) => res.end(body),
  gone: (res) => res.writeHead(404).end(),
  flaky: (res, n) => (n === 1 ? res.writeHead(500).end() : res.end(body)),
  broken: (res) => res.writeHead(503).end(),
  short: (res) => res.end(body.subarray(1)),
  wrong: (res) => { const b = Buffer.from(body); b[5] ^= 1; res.end(b); },
  cut: (res, n) => { if (n < 3) { res.writeHead(200, { 'content-length': body.length }); res.write(body.subarray(0, 100), () => res.destroy()); } else res.end(body); },
  stall: () => {},
};
let server, base;

before(async () => {
  server = createServer((req, res) => {
    const mode = req.url.slice(1);
    const n = (asked.get(mode) || 0) + 1;
    asked.set(mode, n);
    modes[mode](res, n);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${server.address().port}`;
});
after(() => { server.closeAllConnections(); server.close(); });

test('each server fault ends with its kind after the right number of attempts', async () => {
  // Only the stalled answer waits for its time-out; a generous one for the others keeps a busy
  // machine's slow answer from counting as an extra attempt.
  const fast = (mode) => ({ backoff: 5, timeout: mode === 'stall' ? 300 : 20000 });
  const cases = [
    ['ok', null, 1, 'a good piece on the first try'],
    ['gone', 'missing', 1, 'a 404 is not tried again'],
    ['flaky', null, 2, 'a 500 then the piece'],
    ['broken', 'http', 3, 'a lasting 503'],
    ['short', 'size', 3, 'a body one byte short'],
    ['wrong', 'hash', 3, 'one byte changed'],
    ['cut', null, 3, 'the connection dropped twice mid-body'],
    ['stall', 'network', 3, 'no answer: the time-out'],
  ];
  await Promise.all(cases.map(async ([mode, kind, tries, why]) => {
    const got = await fetchPiece(`${base}/${mode}`, body.length, prefix, fast(mode)).then((b) => b, (e) => e);
    if (kind) assert.equal(got.kind, kind, why);
    else assert.equal(Buffer.compare(Buffer.from(got), body), 0, why);
    assert.equal(asked.get(mode), tries, `${why}: attempts`);
  }));
});

test('no network fails at once; the caller aborting ends the wait', async () => {
  const e = await fetchPiece(`${base}/ok`, body.length, prefix, { online: () => false }).catch((x) => x);
  assert.equal(e.kind, 'offline');
  const ac = new AbortController();
  const p = fetchPiece(`${base}/stall`, body.length, prefix, { signal: ac.signal });
  setTimeout(() => ac.abort(), 50);
  assert.equal((await p.catch((x) => x)).kind, 'aborted');
});
