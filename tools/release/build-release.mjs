#!/usr/bin/env node
// Builds a content release from the repository's content, signs it with the private key file
// given by path, and writes it into a content folder the web service serves (latest/ and files/).
//
// Usage: node tools/release/build-release.mjs --key FILE [--out build/content] [--data app/data]
//          [--content tools/release/content] [--note TEXT] [--dev] [--not-before SECONDS]
//
//   --dev          makes the key file when it is missing (development keys live under build/)
//   --not-before   the textbooks list's lowest version (default: the app build's time), so a list
//                  kept unchanged since an older build is still newer than the build that reads it
import path from 'node:path';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';

import { buildRelease, fingerprint, loadKeys, previousManifest, publicKeys, repositoryItems, writeRelease } from './release.mjs';
import { buildTime } from '../build-app.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const { values } = parseArgs({
  options: {
    key: { type: 'string' },
    out: { type: 'string', default: path.join(root, 'build', 'content') },
    data: { type: 'string', default: path.join(root, 'app', 'data') },
    content: { type: 'string', default: path.join(root, 'tools', 'release', 'content') },
    note: { type: 'string', default: 'local development release' },
    dev: { type: 'boolean', default: false },
    'not-before': { type: 'string' },
  },
});
if (!values.key) {
  console.error('build-release: --key FILE is required (the private key file; development keys: build/release-keys.json with --dev)');
  process.exit(2);
}

const keys = await loadKeys(values.key, { make: values.dev });
const items = await repositoryItems({ data: values.data, content: values.content });
const prev = await previousManifest(values.out);
const floor = { books: Number(values['not-before'] ?? buildTime()) };
const release = await buildRelease({ items, prev, key: keys.release, note: values.note, by: 'release-tool', floor });
await writeRelease(values.out, release);

const pub = publicKeys(keys);
console.log(`release ${release.manifest.id}: ${Object.keys(release.manifest.files).join(', ')} -> ${values.out}`);
console.log(`signed by ${await fingerprint(pub[0])}`);
