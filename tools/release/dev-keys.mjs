#!/usr/bin/env node
// Makes the development signing keys on first use (build/release-keys.json, never committed) and
// writes the public keys the page build trusts (build/release-pubkeys.json). A release build
// gives its own public keys instead, through VELMORA_RELEASE_KEYS.
//
// Usage: node tools/release/dev-keys.mjs [--keys build/release-keys.json] [--public build/release-pubkeys.json]
import path from 'node:path';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';

import { loadKeys, publicKeys } from './release.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const { values } = parseArgs({
  options: {
    keys: { type: 'string', default: path.join(root, 'build', 'release-keys.json') },
    public: { type: 'string', default: path.join(root, 'build', 'release-pubkeys.json') },
  },
});

const text = JSON.stringify(publicKeys(await loadKeys(values.keys, { make: true }))) + '\n';
let old = '';
try { old = await readFile(values.public, 'utf8'); } catch {}
if (old !== text) {
  await mkdir(path.dirname(values.public), { recursive: true });
  await writeFile(values.public, text);
}
