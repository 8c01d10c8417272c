// Builds our question banks into the page's data: checks every content/banks/*.json (the build
// fails naming each problem's item), then writes app/data/seed-bank.json (the engine book's bank,
// or null) and app/data/seed-banks.json (the other books' banks, by book id). Files are rewritten
// only when their content changes.
//
//   node tools/banks/build.mjs [--dir content/banks] [--out app/data]
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { BANKS_DIR, ENGINE_BOOK, bankFiles, checkBanks, loadContext, readBanks } from './check.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

/** The two data blocks made from checked banks: `seedBank` (engine book's or null) and `seedBanks`. */
export function seedBlocks(files) {
  const banks = files.map((f) => f.bank);
  const seedBank = banks.find((b) => b.book === ENGINE_BOOK) ?? null;
  const seedBanks = banks.filter((b) => b.book !== ENGINE_BOOK).sort((a, b) => (a.book < b.book ? -1 : a.book > b.book ? 1 : 0));
  return { seedBank, seedBanks };
}

function writeIfChanged(file, value) {
  const text = JSON.stringify(value, null, 1) + '\n';
  if (existsSync(file) && readFileSync(file, 'utf8') === text) return false;
  writeFileSync(file, text);
  return true;
}

function main() {
  const { values } = parseArgs({ options: { dir: { type: 'string' }, out: { type: 'string' } } });
  const dir = values.dir ? resolve(values.dir) : BANKS_DIR;
  const out = values.out ? resolve(values.out) : join(ROOT, 'app/data');
  let files;
  try { files = readBanks(bankFiles(dir)); } catch (e) { console.error('banks: ' + e.message); return 1; }
  const problems = checkBanks(files, loadContext());
  if (problems.length) {
    for (const p of problems) console.error(`banks: ${basename(p.file)}: ${p.id}: ${p.problem}`);
    console.error(`banks: ${problems.length} problem(s); fix them or run node tools/banks/check.mjs`);
    return 1;
  }
  const { seedBank, seedBanks } = seedBlocks(files);
  const changed = [writeIfChanged(join(out, 'seed-bank.json'), seedBank), writeIfChanged(join(out, 'seed-banks.json'), seedBanks)];
  if (changed.some(Boolean)) console.log(`banks: ${files.length} bank(s) built into ${out}`);
  return 0;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) process.exitCode = main();
