// The release tool's side: builds a content release from the repository's content with the page's
// own modules (the catalog's public form, the question banks' release copies, the release format
// and its signature) and writes it where the web service serves the content channel.
//
// What a release carries: the bank of every book (built-in ones first), the public catalog, the
// textbooks list (piece lists, grades still coming, definitions), feature availability, removed
// topics and our booklets that the app does not carry built in. The content pack is built into the
// app and never travels in a release.
import { mkdir, readFile, rename, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';

import { makeBank } from '../../app/practice/bank.js';
import { publicCatalog } from '../../app/content/catalog.js';
import { buildRelease, item } from '../../app/content/release.js';
import { generate, fingerprint, publicOf } from '../../app/content/sign.js';
import { fakeKV } from '../../app/content/fake-kv.mjs';
import { buildAll } from '../booklets/build.mjs';

export { buildRelease, fingerprint, publicOf };

const readJson = async (file) => JSON.parse(await readFile(file, 'utf8'));
const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

/**
 * The signing keys from `keyFile`: `{ release, backup }` private JSON Web Keys. A missing file is
 * made only when `make` is set (development keys under build/); a release key is never committed.
 */
export async function loadKeys(keyFile, { make = false } = {}) {
  if (existsSync(keyFile)) {
    const k = await readJson(keyFile);
    if (isObj(k.release) && k.release.d) return k;
    if (isObj(k) && k.d) return { release: k, backup: null };
    throw new Error(keyFile + ': not a release key file');
  }
  if (!make) throw new Error(keyFile + ': no such key file');
  const keys = { release: (await generate()).privateJwk, backup: (await generate()).privateJwk };
  await mkdir(path.dirname(keyFile), { recursive: true });
  await writeFile(keyFile, JSON.stringify(keys, null, 2) + '\n', { mode: 0o600 });
  return keys;
}

/** The public keys an app build trusts, release key first. */
export const publicKeys = (keys) => [keys.release, keys.backup].filter(Boolean).map(publicOf);

/**
 * The release's items from the repository: `data` is the page's data folder (banks, piece lists,
 * availability, removed topics, the content pack), `content` the publisher's folder (catalog,
 * textbooks list), `booklets` the booklets' sources.
 */
export async function repositoryItems({ data, content, booklets }) {
  const [seedBank, seedBanks, pieces, premium, removed, catalog, books] = await Promise.all([
    readJson(path.join(data, 'seed-bank.json')), readJson(path.join(data, 'seed-banks.json')),
    readJson(path.join(data, 'seed-pieces.json')), readJson(path.join(data, 'seed-premium.json')),
    readJson(path.join(data, 'seed-removed.json')), readJson(path.join(content, 'catalog.json')),
    readJson(path.join(content, 'books.json')),
  ]);
  // The page's bank module over a store of its own gives each book's copy exactly as the app
  // would publish it.
  const bank = makeBank({ kv: fakeKV(), removed: () => null });
  await bank.init(seedBank, seedBanks);
  const pub = publicCatalog(catalog);
  const ids = [...new Set([...bank.books(), ...pub.books.map((b) => b.id)])].filter((id) => bank.has(id));
  const items = ids.map((id) => item('bank', bank.bankFor(id)));
  items.push(item('catalog', pub));

  // Pieces of 1 MiB are what older copies of the app read; smaller ones are the fine layout.
  const coarse = {};
  const fine = {};
  for (const [id, e] of Object.entries(pieces)) if (isObj(e)) (e.chunk < 1048576 ? fine : coarse)[id] = e;
  const list = { kind: 'books', version: 0, pieces: coarse, fine, defs: Array.isArray(books.defs) ? books.defs : [] };
  if (Array.isArray(books.soon)) list.soon = books.soon;
  items.push(item('books', list));
  items.push(item('premium', premium));
  items.push(item('removed', removed));

  // Our booklets for the chapters the built-in data leaves out, made against the app's own pack;
  // the built-in ones are not sent again (a release copy would outrank every later build's).
  const made = buildAll({ ...(booklets ? { dir: booklets } : {}), pack: await readJson(path.join(data, 'seed-pack.json')) });
  if (made.problems.length) throw new Error('booklets: ' + made.problems.join('; '));
  for (const b of made.channel) if (b.status === 'published') items.push(item('booklet', b));
  return items;
}

/** Writes the release under contentDir; the envelope last, so a reader never sees it before its files. */
export async function writeRelease(contentDir, release) {
  await mkdir(path.join(contentDir, 'files'), { recursive: true });
  await mkdir(path.join(contentDir, 'latest'), { recursive: true });
  for (const [rel, text] of Object.entries(release.files)) await writeFile(path.join(contentDir, rel), text);
  const env = path.join(contentDir, 'latest', 'release.json');
  await writeFile(env + '.tmp', release.envelope);
  await rename(env + '.tmp', env);
}

/** The manifest of the release published in contentDir, or null. */
export async function previousManifest(contentDir) {
  try {
    const env = await readJson(path.join(contentDir, 'latest', 'release.json'));
    return JSON.parse(env.manifest);
  } catch {
    return null;
  }
}
