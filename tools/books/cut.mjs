#!/usr/bin/env node
// Publishes the textbooks in pieces: each PDF is cut into 256 KiB pieces under
// build/books/books/<id>/<v>/<i>.bin, and its manifest entry is what seed-pieces holds.
//   node tools/books/cut.mjs            cut every book that has a PDF
//   node tools/books/cut.mjs --check    only compare the manifests with the PDFs (no files written)
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { listBooks, pdfPathOf, ROOT } from './source.mjs';

export const CHUNK = 262144;
export const OUT_DIR = path.join(ROOT, 'build/books/books');

const sha = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

/**
 * The manifest entry of a file: v = the file's digest's first 16 digits (a new printing gets a new
 * address), h = 32-digit prefixes of each piece's digest, f = 32 digits of the file's digest.
 */
export function manifestOf(bytes, chunk = CHUNK) {
  const digest = sha(bytes);
  const n = Math.ceil(bytes.length / chunk);
  const h = [];
  for (let i = 0; i < n; i++) h.push(sha(bytes.subarray(i * chunk, (i + 1) * chunk)).slice(0, 32));
  return { v: digest.slice(0, 16), size: bytes.length, chunk, n, h, f: digest.slice(0, 32) };
}

/** Every book with a PDF whose id is published: { id, file }. Example books are left out. */
export function publishedBooks() {
  return listBooks().filter((b) => !b.meta.example && fs.existsSync(pdfPathOf(b)))
    .map((b) => ({ id: b.meta.id, file: pdfPathOf(b) }));
}

export function cutAll({ write = true } = {}) {
  const manifests = {};
  for (const { id, file } of publishedBooks()) {
    const bytes = fs.readFileSync(file);
    const m = manifestOf(bytes);
    manifests[id] = m;
    if (!write) continue;
    const dir = path.join(OUT_DIR, id, m.v);
    fs.mkdirSync(dir, { recursive: true });
    for (let i = 0; i < m.n; i++) fs.writeFileSync(path.join(dir, `${i}.bin`), bytes.subarray(i * CHUNK, (i + 1) * CHUNK));
  }
  return Object.fromEntries(Object.keys(manifests).sort().map((k) => [k, manifests[k]]));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const m = cutAll({ write: !process.argv.includes('--check') });
  for (const [id, e] of Object.entries(m)) console.log(`${id}: ${e.size} bytes, ${e.n} pieces, v ${e.v}`);
}
