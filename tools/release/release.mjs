// Builds a signed content release from the page's built-in data blocks:
// every file stored under its SHA-256, a manifest naming them, and the
// manifest's exact text signed with ECDSA P-256 (SHA-256, r||s, Base64).
// Unchanged content keeps the version the previous release gave it.
import { createHash, webcrypto } from 'node:crypto';
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';

const { subtle } = webcrypto;
const ECDSA = { name: 'ECDSA', namedCurve: 'P-256' };
const PRIVATE_ONLY = ['rev', 'updated', 'by', 'updated_by', 'updated_at'];

export const sha256Hex = (text) => createHash('sha256').update(text, 'utf8').digest('hex');

/** Fingerprint of a public key: first 16 hex digits of SHA-256 of "x.y". */
export const fingerprint = (jwk) => sha256Hex(`${jwk.x}.${jwk.y}`).slice(0, 16);

export const publicOf = ({ kty, crv, x, y }) => ({ kty, crv, x, y });

export async function generateKey() {
  const pair = await subtle.generateKey(ECDSA, true, ['sign', 'verify']);
  return subtle.exportKey('jwk', pair.privateKey);
}

export async function sign(privateJwk, text) {
  const key = await subtle.importKey('jwk', privateJwk, ECDSA, false, ['sign']);
  const sig = await subtle.sign({ name: 'ECDSA', hash: 'SHA-256' }, key, new TextEncoder().encode(text));
  return Buffer.from(sig).toString('base64');
}

export async function verify(publicJwk, text, sigB64) {
  try {
    const key = await subtle.importKey('jwk', publicJwk, ECDSA, false, ['verify']);
    return await subtle.verify({ name: 'ECDSA', hash: 'SHA-256' }, key, Buffer.from(sigB64, 'base64'),
      new TextEncoder().encode(text));
  } catch {
    return false;
  }
}

/**
 * The release key and its backup, made on first use and kept in keyFile
 * (under build/, never committed).
 */
export async function loadKeys(keyFile) {
  if (existsSync(keyFile)) return JSON.parse(await readFile(keyFile, 'utf8'));
  const keys = { release: await generateKey(), backup: await generateKey() };
  await mkdir(path.dirname(keyFile), { recursive: true });
  await writeFile(keyFile, JSON.stringify(keys, null, 2) + '\n', { mode: 0o600 });
  return keys;
}

/** Reads every app/data/*.json block; a block that is not JSON is skipped. */
export async function readBlocks(dataDir) {
  const blocks = new Map();
  if (!existsSync(dataDir)) return blocks;
  for (const name of (await readdir(dataDir)).sort()) {
    if (!name.endsWith('.json')) continue;
    try {
      blocks.set(name.slice(0, -5), JSON.parse(await readFile(path.join(dataDir, name), 'utf8')));
    } catch {
      // not a data block this tool understands
    }
  }
  return blocks;
}

const isObject = (v) => v && typeof v === 'object' && !Array.isArray(v);
const published = (r) => isObject(r) && !r.deleted && (r.status === undefined || r.status === 'published');

function publicCatalog(catalog) {
  const out = { ...catalog };
  for (const coll of ['books', 'videos', 'news']) {
    out[coll] = (Array.isArray(catalog[coll]) ? catalog[coll] : [])
      .filter((r) => isObject(r) && !r.deleted && r.status === 'published')
      .map((r) => Object.fromEntries(Object.entries(r).filter(([k]) => !PRIVATE_ONLY.includes(k))));
  }
  return out;
}

/** The release's content items by key, from the data blocks. */
export function contentItems(blocks) {
  const items = [];
  for (const [id, block] of blocks) {
    if (!isObject(block)) continue;
    if (block.kind === 'question-bank' && typeof block.book === 'string') {
      items.push({ key: `bank-${block.book}`, file: `bank-${block.book}.json`, type: 'bank', book: block.book, obj: block });
    } else if (block.kind === 'catalog') {
      items.push({ key: 'catalog', file: 'catalog.json', type: 'catalog', obj: publicCatalog(block) });
    } else if (block.kind === 'booklet' && published(block) && typeof block.id === 'string') {
      items.push({ key: `booklet-${block.id}`, file: `booklet-${block.id}.json`, type: 'booklet', obj: block });
    } else if (id === 'seed-pieces') {
      // Pieces smaller than 1 MiB are the fine layout; 1 MiB ones the older one.
      const pieces = {}, fine = {};
      for (const [book, entry] of Object.entries(block)) {
        if (isObject(entry)) (entry.chunk < 1048576 ? fine : pieces)[book] = entry;
      }
      items.push({ key: 'books', file: 'books.json', type: 'books', obj: { kind: 'books', version: 0, pieces, fine, defs: [] } });
    } else if (block.kind === 'premium' || id === 'seed-premium') {
      items.push({ key: 'premium', file: 'premium.json', type: 'premium', obj: block });
    } else if (block.kind === 'removed' || id === 'seed-removed') {
      items.push({ key: 'removed', file: 'removed.json', type: 'removed', obj: block });
    }
  }
  return items;
}

const versionOf = (prev, item) => {
  const v = prev?.versions;
  if (!v) return 0;
  if (item.type === 'bank') return v.banks?.[item.book] ?? 0;
  if (item.type === 'booklet') return v.booklets?.[item.obj.id]?.version ?? 0;
  return v[item.type === 'catalog' ? 'catalog' : item.type] ?? 0;
};

/**
 * Builds the release: { manifest, text, sig, envelope, files } where files
 * maps "files/<sha>.json" to its text.
 */
export async function buildRelease({ blocks, prev = null, key = null, note = '', by = 'local-dev', now = Date.now() }) {
  const stamp = Math.floor(now / 1000);
  const versions = { banks: {}, catalog: 0, booklets: {} };
  const hashes = {};
  const files = {};
  const entries = {};
  for (const item of contentItems(blocks)) {
    const hash = sha256Hex(JSON.stringify({ ...item.obj, version: 0 }));
    const before = versionOf(prev, item);
    const version = prev?.hashes?.[item.key] === hash && before ? before : Math.max(before + 1, stamp);
    hashes[item.key] = hash;
    const text = JSON.stringify({ ...item.obj, version });
    const sha = sha256Hex(text);
    entries[item.file] = { sha256: sha, bytes: text.length, path: `files/${sha}.json` };
    files[`files/${sha}.json`] = text;
    if (item.type === 'bank') versions.banks[item.book] = version;
    else if (item.type === 'booklet') versions.booklets[item.obj.id] = { version, book: item.obj.book ?? null };
    else versions[item.type] = version;
  }
  const manifest = {
    schema: 2, kind: 'content-release', id: `rel-${now.toString(36)}`, created: new Date(now).toISOString(),
    by, note, versions, hashes, files: entries,
  };
  const text = JSON.stringify(manifest);
  const sig = key ? await sign(key, text) : null;
  return { manifest, text, sig, envelope: JSON.stringify({ manifest: text, sig }), files };
}

/** Writes the release under contentDir: latest/release.json last, so a reader never sees a manifest without its files. */
export async function writeRelease(contentDir, release) {
  await mkdir(path.join(contentDir, 'files'), { recursive: true });
  await mkdir(path.join(contentDir, 'latest'), { recursive: true });
  for (const [rel, text] of Object.entries(release.files)) await writeFile(path.join(contentDir, rel), text);
  await writeFile(path.join(contentDir, 'latest', 'release.json'), release.envelope);
}

export async function previousManifest(contentDir) {
  try {
    const env = JSON.parse(await readFile(path.join(contentDir, 'latest', 'release.json'), 'utf8'));
    return JSON.parse(env.manifest);
  } catch {
    return null;
  }
}
