// The piece manifest's rules, the hash check and the contents built from a PDF outline.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { valid, same, entries, pieceLen, pieceOk, hasOlder, olderV } from './manifest.js';
import { outlineToc } from './outline.js';
import { asReaderError, codeOf, fail } from './errors.js';

const hex = (n, c = 'a') => c.repeat(n);
const good = { v: hex(16), size: 300000, chunk: 65536, n: 5, h: Array(5).fill(hex(32)), f: hex(32, 'b') };

test('a manifest entry is kept only when every rule holds', () => {
  const cases = [
    [good, true, 'the published shape'],
    [{ ...good, f: undefined }, true, 'the file digest is optional'],
    [{ ...good, n: 4, h: Array(4).fill(hex(32)) }, false, 'n is not ceil(size / chunk)'],
    [{ ...good, h: Array(4).fill(hex(32)) }, false, 'one hash missing'],
    [{ ...good, h: [...Array(4).fill(hex(32)), hex(15)] }, false, 'a prefix shorter than 16 digits'],
    [{ ...good, h: [...Array(4).fill(hex(32)), hex(65)] }, false, 'a prefix longer than 64 digits'],
    [{ ...good, h: [...Array(4).fill(hex(32)), 'A'.repeat(32)] }, false, 'upper-case hex'],
    [{ ...good, chunk: 65535, n: 5 }, false, 'pieces smaller than 64 KiB'],
    [{ ...good, v: 'abc' }, false, 'a version of 3 digits'],
    [{ ...good, f: hex(31) }, false, 'a file digest of 31 digits'],
    [{ ...good, size: 0, n: 0, h: [] }, false, 'an empty file'],
    [null, false, 'nothing'],
  ];
  for (const [e, want, why] of cases) assert.equal(valid(e), want, why);
});

test('two entries are the same file when one file id is a prefix of the other', () => {
  const a = { v: '1'.repeat(16), f: 'abcdef'.repeat(6) };
  assert.equal(same(a, { v: '2'.repeat(16), f: 'abcdef'.repeat(6).slice(0, 32) }), true);
  assert.equal(same(a, { v: '2'.repeat(16), f: 'bbcdef'.repeat(6) }), false);
  assert.equal(same({ v: '1234567890abcdef' }, { v: '1234567890abcdef' }), true, 'no f: the version is the file id');
  assert.equal(olderV(a), 'abcdef'.repeat(6).slice(0, 16));
  assert.equal(hasOlder({ ...good, chunk: 262144 }), true);
  assert.equal(hasOlder({ ...good, chunk: 3 * 65536 }), false, '1 MiB is not a multiple of the piece');
});

test('a release overlays its fine pieces on the older layout', () => {
  assert.deepEqual(entries({ pieces: { a: 1, b: 2 }, fine: { b: 3, c: 4 } }), { a: 1, b: 3, c: 4 });
  assert.deepEqual(entries(null), {});
});

test('a piece passes only at its length with a digest starting with its prefix, for any prefix length', async () => {
  const bytes = new Uint8Array(300000 - 4 * 65536).map((_, i) => i * 7);
  const digest = createHash('sha256').update(bytes).digest('hex');
  assert.equal(pieceLen(good, 4), bytes.length, 'the last piece is short');
  for (const len of [16, 17, 33, 64]) {
    const e = { ...good, h: [...good.h.slice(0, 4), digest.slice(0, len)] };
    assert.equal(await pieceOk(e, 4, bytes), true, `prefix of ${len}`);
    const miss = digest.slice(0, len - 1) + (digest[len - 1] === '0' ? '1' : '0');
    assert.equal(await pieceOk({ ...e, h: [...good.h.slice(0, 4), miss] }, 4, bytes), false, `last digit of ${len} wrong`);
  }
  const e = { ...good, h: [...good.h.slice(0, 4), digest] };
  assert.equal(await pieceOk(e, 4, bytes.subarray(1)), false, 'one byte short');
});

test('engine exceptions become reader errors with stable codes', () => {
  const named = (name, message, more = {}) => Object.assign(new Error(message), { name }, more);
  const cases = [
    [named('PasswordException', 'No password given'), 'password', 'BOOK_PASSWORD'],
    [named('InvalidPDFException', 'Invalid PDF structure.'), 'corrupt', 'BOOK_INVALID'],
    [named('MissingPDFException', 'Missing PDF'), 'not_found', 'BOOK_NOT_FOUND'],
    [named('ResponseException', 'Unexpected server response', { status: 403 }), 'forbidden', 'BOOK_PERMISSION'],
    [named('UnexpectedResponseException', 'bad', { status: 503 }), 'server', 'BOOK_SERVER'],
    [named('ResponseException', 'x', { status: 418 }), 'download', 'BOOK_NETWORK'],
    [new Error('Setting up fake worker failed: "x".'), 'lib_worker', 'PDFJS_WORKER_FAILED'],
    [new Error('Failed to fetch'), 'download', 'BOOK_NETWORK'],
    [new Error('something else'), 'unknown', 'UNKNOWN'],
  ];
  for (const [err, kind, code] of cases) {
    const r = asReaderError(err);
    assert.deepEqual([r.kind, r.code], [kind, code], err.message);
  }
  assert.equal(codeOf('no_such_kind'), 'UNKNOWN');
  assert.equal(fail('offline_book', 'x').message, 'offline_book: x');
  assert.equal(fail('no_source').message, 'no_source');
});

test('contents from an outline: chapters sorted, a chapter without a page starts at its first lesson', async () => {
  const ref = (n) => ({ num: n, gen: 0 });
  const doc = {
    numPages: 40,
    getOutline: async () => [
      { title: 'B', dest: [ref(20)], items: [] },
      { title: '', dest: null, items: [{ title: 'L1', dest: 'named12' }, { title: '', dest: [ref(14)] }] },
      { title: 'gone', dest: 'nowhere', items: [] },
      { title: 'C', dest: [29], items: [] },
    ],
    getDestination: async (name) => (name === 'named12' ? [ref(11)] : null),
    getPageIndex: async (r) => r.num,
  };
  assert.deepEqual(await outlineToc(doc), [
    { n: 1, title: 'بدون عنوان', from: 12, to: 20, lessons: [['L1', 12], ['بدون عنوان', 15]] },
    { n: 2, title: 'B', from: 21, to: 29, lessons: [] },
    { n: 3, title: 'C', from: 30, to: 40, lessons: [] },
  ]);
  assert.equal(await outlineToc({ getOutline: async () => [] }), null);
});
