// The content release: signature over the exact manifest text, files named by
// their hash, and versions kept for unchanged content.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { buildRelease, generateKey, publicOf, sha256Hex, verify } from './release.mjs';

const blocks = () => new Map([
  ['seed-bank-chem', { schema: 1, kind: 'question-bank', book: 'chem-6sci-2025', version: 3, items: [{ id: 'q1' }] }],
  ['seed-catalog', { schema: 1, kind: 'catalog', version: 1, books: [], videos: [],
    news: [{ id: 'n1', status: 'published', title: 't', rev: 4, by: 'u1' }, { id: 'n2', status: 'draft' }] }],
  ['seed-pieces', { 'chem-6sci-2025': { v: 'aaaaaaaaaaaaaaaa', size: 300000, chunk: 262144, n: 2, h: ['a'.repeat(32), 'b'.repeat(32)] } }],
  ['seed-grades', { whatever: true }],
]);

test('a release is signed over its exact text and names each file by its hash', async () => {
  const key = await generateKey();
  const rel = await buildRelease({ blocks: blocks(), key, now: 1_800_000_000_000 });
  assert.equal(rel.manifest.kind, 'content-release');
  assert.deepEqual(Object.keys(rel.manifest.files).sort(), ['bank-chem-6sci-2025.json', 'books.json', 'catalog.json']);
  for (const entry of Object.values(rel.manifest.files)) {
    assert.equal(sha256Hex(rel.files[entry.path]), entry.sha256);
  }
  const env = JSON.parse(rel.envelope);
  assert.equal(await verify(publicOf(key), env.manifest, env.sig), true);
  assert.equal(Buffer.from(env.sig, 'base64').length, 64);
  assert.equal(await verify(publicOf(key), env.manifest.replace('"schema":2', '"schema":3'), env.sig), false);
  const catalog = JSON.parse(rel.files[rel.manifest.files['catalog.json'].path]);
  assert.deepEqual(catalog.news, [{ id: 'n1', status: 'published', title: 't' }]);
  const books = JSON.parse(rel.files[rel.manifest.files['books.json'].path]);
  assert.deepEqual(Object.keys(books.fine), ['chem-6sci-2025']);
});

test('unchanged content keeps its version; a changed item gets at least the build time', async () => {
  const first = await buildRelease({ blocks: blocks(), now: 1_800_000_000_000 });
  const second = await buildRelease({ blocks: blocks(), prev: first.manifest, now: 1_800_000_500_000 });
  assert.deepEqual(second.manifest.versions, first.manifest.versions);
  const changed = blocks();
  changed.get('seed-bank-chem').items.push({ id: 'q2' });
  const third = await buildRelease({ blocks: changed, prev: first.manifest, now: 1_800_000_900_000 });
  assert.equal(third.manifest.versions.banks['chem-6sci-2025'], 1_800_000_900);
  assert.equal(third.manifest.versions.catalog, first.manifest.versions.catalog);
});
