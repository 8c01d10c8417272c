#!/usr/bin/env node
// Builds the local demo content release from app/data/ into a content folder,
// signed with a development key kept under build/ (made on first use), and
// prints the public keys in the form the page's build takes them.
//
// Usage: node tools/release/build-release.mjs [--data app/data] [--out build/content]
//          [--keys build/release-keys.json] [--note TEXT]
import path from 'node:path';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';

import { buildRelease, fingerprint, loadKeys, previousManifest, publicOf, readBlocks, writeRelease } from './release.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const { values } = parseArgs({
  options: {
    data: { type: 'string', default: path.join(root, 'app', 'data') },
    out: { type: 'string', default: path.join(root, 'build', 'content') },
    keys: { type: 'string', default: path.join(root, 'build', 'release-keys.json') },
    note: { type: 'string', default: 'local development release' },
  },
});

const keys = await loadKeys(values.keys);
const blocks = await readBlocks(values.data);
const prev = await previousManifest(values.out);
const release = await buildRelease({ blocks, prev, key: keys.release, note: values.note });
await writeRelease(values.out, release);

const pub = [publicOf(keys.release), publicOf(keys.backup)];
console.log(`release ${release.manifest.id}: ${Object.keys(release.manifest.files).join(', ') || 'no files'} -> ${values.out}`);
console.log(`signed by ${fingerprint(pub[0])} (backup ${fingerprint(pub[1])})`);
console.log(`RELEASE_PUBKEY=${JSON.stringify(pub)}`);
