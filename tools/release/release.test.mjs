// The release tool over the repository's own content: what it carries, how versions move between
// releases, and that an app holding the built-in data accepts it whole and opens the sixth
// scientific grade with it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import path from 'node:path';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';

import { buildRelease, repositoryItems } from './release.mjs';
import { generate, verify } from '../../app/content/sign.js';
import { V } from '../../app/core/registry.js';
import { KEYS } from '../../app/core/keys.js';
import { makeLibrary, validDef, CHEM_ID } from '../../app/content/library.js';
import { makeCatalog } from '../../app/content/catalog.js';
import { makePremium } from '../../app/content/premium.js';
import { makeRemoved } from '../../app/content/removed.js';
import { makeBank } from '../../app/practice/bank.js';
import { valid as validPieces, entries as pieceEntries } from '../../app/reader/manifest.js';
import { makeSync } from '../../app/content/sync.js';
import { fakeKV } from '../../app/content/fake-kv.mjs';
import { makeBooklets } from '../../app/content/booklets.js';
import { makeContent } from '../../app/content/content.js';
import { buildAll } from '../booklets/build.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const data = path.join(root, 'app', 'data');
const content = path.join(root, 'tools', 'release', 'content');
const seed = async (name) => JSON.parse(await readFile(path.join(data, name + '.json'), 'utf8'));
const BUILD_AT = 1_790_000_000;
const NOW = (BUILD_AT + 600) * 1000;

test('the repository release carries every bank, the public catalog and a list newer than the build', async () => {
  const { privateJwk, publicJwk } = await generate();
  const items = await repositoryItems({ data, content });
  const rel = await buildRelease({ items, key: privateJwk, now: NOW, floor: { books: BUILD_AT } });
  const names = Object.keys(rel.manifest.files).sort();
  const banks = [CHEM_ID, ...(await seed('seed-banks')).map((b) => b.book)].map((id) => 'bank-' + id + '.json').sort();
  // Our booklets travel unless the app carries them built in.
  const builtIn = new Set((await seed('seed-booklets')).map((b) => b.id));
  const booklets = buildAll().channel.map((b) => b.id);
  assert.ok(booklets.length >= 2 && booklets.every((id) => !builtIn.has(id)), booklets.join());
  assert.deepEqual(names, [...banks, ...booklets.map((id) => 'booklet-' + id + '.json'), 'books.json', 'catalog.json', 'premium.json', 'removed.json'].sort());
  for (const id of booklets) assert.equal(rel.manifest.versions.booklets[id].book, CHEM_ID);
  const env = JSON.parse(rel.envelope);
  assert.equal(await verify(publicJwk, env.manifest, env.sig), true);
  const chem = JSON.parse(rel.byName['bank-' + CHEM_ID + '.json']);
  assert.equal(chem.items.length, (await seed('seed-bank')).items.length, 'the whole bank of chemistry');
  const books = JSON.parse(rel.byName['books.json']);
  assert.deepEqual(books.soon, ['lit6']);
  assert.ok(books.version >= BUILD_AT);
  assert.ok(Object.keys(pieceEntries(books)).includes(CHEM_ID));
  const catalog = JSON.parse(rel.byName['catalog.json']);
  assert.deepEqual(catalog.books.map((b) => [b.id, b.status]), [[CHEM_ID, 'published']]);

  // Built again unchanged: every version kept. Built for a newer app: the list gets a new version.
  const again = await buildRelease({ items, prev: rel.manifest, now: NOW + 60_000, floor: { books: BUILD_AT } });
  assert.deepEqual(again.manifest.versions, rel.manifest.versions);
  const later = BUILD_AT + 3600;
  const newer = await buildRelease({ items, prev: rel.manifest, now: (later + 1) * 1000, floor: { books: later } });
  assert.ok(newer.manifest.versions.books >= later, 'a list no newer than the build would keep the grade closed');
  assert.equal(newer.manifest.versions.catalog, rel.manifest.versions.catalog);
});

test('an app with the built-in data accepts the repository release whole and opens the sixth scientific grade', async () => {
  const { privateJwk, publicJwk } = await generate();
  const rel = await buildRelease({ items: await repositoryItems({ data, content }), key: privateJwk, now: NOW, floor: { books: BUILD_AT } });
  const BASE = 'https://content.test/';
  const served = new Map([[BASE + 'latest/release.json', rel.envelope], ...Object.entries(rel.files).map(([p, t]) => [BASE + p, t])]);
  const fetch = async (url) => (served.has(url) ? new Response(served.get(url)) : new Response('', { status: 404 }));

  const kv = fakeKV();
  const pack = await seed('seed-pack');
  V.Content = { pack, ix: { ready: false }, readerChapters: () => [] };
  V.Offline = { has: (id) => id === CHEM_ID, valid: validPieces, entries: pieceEntries, update: () => 0 };
  V.Removed = makeRemoved(kv);
  V.Premium = makePremium(kv);
  V.Library = makeLibrary(kv);
  V.Bank = makeBank({ kv, removed: () => V.Removed });
  V.Catalog = makeCatalog({ kv });
  const pages = makeContent(kv);
  await pages.init(pack);
  V.Booklets = makeBooklets({ kv, content: pages, log: () => {}, emit: () => {} });
  await V.Booklets.init(await seed('seed-booklets'));
  await V.Removed.init(await seed('seed-removed'));
  await V.Premium.init(await seed('seed-premium'));
  await V.Library.init(await seed('seed-books'), { ...(await seed('seed-grades')), at: BUILD_AT });
  await V.Bank.init(await seed('seed-bank'), await seed('seed-banks'));
  V.Library.setBanks(V.Bank.books());
  await V.Catalog.init(await seed('seed-catalog'));
  assert.equal(V.Library.isSoon('sci6'), true);

  const sync = makeSync({ kv, fetch, keys: () => [publicJwk], log: () => {} });
  const r = await sync.run(BASE);
  assert.equal(r.error, undefined, JSON.stringify(r.problems?.slice(0, 5)));
  assert.equal(r.ok, true);
  assert.equal(V.Library.isSoon('sci6'), false);
  assert.equal(await V.Library.setGrade('sci6'), true);
  assert.deepEqual(V.Library.readyBooks().map((b) => b.id), [CHEM_ID]);
  assert.equal(V.Bank.list({ book: CHEM_ID }).length, (await seed('seed-bank')).items.length);
  assert.ok(kv.data.get(KEYS.contentBooks).version >= BUILD_AT);
  assert.equal(validDef({}), false);
  // Every chapter with a booklet of ours, each item's sources in this build's book.
  const chapters = V.Booklets.forBook(CHEM_ID).flatMap((b) => b.chapters).sort();
  assert.deepEqual(chapters, [...new Set(pack.chapters.map((c) => c.id))].filter((c) => chapters.includes(c)).sort());
  assert.ok(chapters.length >= 3, chapters.join());
  for (const b of V.Booklets.all()) assert.equal(V.Booklets.lost(b), 0, b.id);
  assert.ok(r.applied.some((line) => line.startsWith('booklet bkl.' + CHEM_ID + '.c2.')), r.applied.join());
});
