#!/usr/bin/env node
// Makes a textbook's PDF from its sources, then refreshes the built-in data that describes it.
//   node tools/books/make.mjs <book id> [<book id> ...]    one or more books
//   node tools/books/make.mjs --all                          every book under content/books
//   node tools/books/make.mjs --data                         only the data files (no PDF)
// Each PDF made is checked by the drawn-word check (drawn.mjs), which writes drawn.json beside it.
// Lessons are named by the page they start on, so the book's question bank (content/banks) is
// carried over to the lessons' new pages.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { toFodt } from './fodt.mjs';
import { layoutOf } from './layout.mjs';
import { fixTextLayer } from './textmap.mjs';
import { addBreaks } from './breaks.mjs';
import { findBook, listBooks, pdfPathOf, readBook } from './source.mjs';
import { DATA_DIR, writeData } from './data.mjs';
import { remapBankFile } from './remap.mjs';
import { checkAndRecord, report } from './drawn.mjs';

/** One LibreOffice run with a private profile, so parallel runs by others do not collide. */
export function soffice(fodtFile, outDir, profile) {
  const filter = 'pdf:writer_pdf_Export:' + JSON.stringify({
    ExportBookmarks: { type: 'boolean', value: 'true' },
    ExportNotes: { type: 'boolean', value: 'false' },
    UseTaggedPDF: { type: 'boolean', value: 'false' },
  });
  execFileSync('soffice', [`-env:UserInstallation=file://${profile}`, '--headless', '--norestore',
    '--convert-to', filter, '--outdir', outDir, fodtFile], { stdio: ['ignore', 'pipe', 'pipe'], timeout: 600000 });
  return path.join(outDir, path.basename(fodtFile).replace(/\.fodt$/, '.pdf'));
}

/** Two or more passes: the index needs the printed pages, which need the index's length. */
export async function makeBook(id) {
  const book = findBook(id);
  const model = readBook(book);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), `book-${id}-`));
  const profile = path.join(work, 'profile');
  try {
    let toc = {};
    let pdf = null;
    let layout = null;
    const typeset = async () => {
      for (let pass = 1; pass <= 4; pass++) {
        const fodt = path.join(work, `${id}.fodt`);
        fs.writeFileSync(fodt, toFodt(model, toc));
        pdf = soffice(fodt, work, profile);
        layout = await layoutOf(model, pdf);
        const next = {};
        layout.chapters.forEach((c, i) => {
          next[`c${i}`] = layout.labels[c.page - 1];
          c.lessons.forEach((l, j) => { next[`c${i}l${j}`] = layout.labels[l.page - 1]; });
        });
        const same = JSON.stringify(next) === JSON.stringify(toc);
        toc = next;
        if (same) return;
      }
      throw new Error(`${id}: index pages do not settle`);
    };
    await typeset();
    // Lines that LibreOffice ended inside a word end at the space before it instead; each round
    // can move later lines, so the text is read again until no line ends inside a word.
    for (let round = 1; ; round++) {
      fs.writeFileSync(pdfPathOf(book), fixTextLayer(fs.readFileSync(pdf)));
      const added = await addBreaks(model, pdfPathOf(book), layout);
      if (!added) break;
      if (round > 4) throw new Error(`${id}: lines still end inside words after ${round - 1} rounds`);
      console.log(`${id}: ${added} lines ended inside a word; set again`);
      await typeset();
    }
    const size = fs.statSync(pdfPathOf(book)).size;
    console.log(`${id}: ${layout.pages} pages (chapter 1 on file page ${layout.first}), ${(size / 1024).toFixed(0)} KiB → ${path.relative(process.cwd(), pdfPathOf(book))}`);
    // Every made PDF is checked word by word against its sources; the result, with the PDF's
    // hash, lands beside the book whether it passes or not.
    const drawn = checkAndRecord(book);
    console.log(report(id, drawn));
    return { ...layout, drawn };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

function shelf() {
  const file = path.join(DATA_DIR, 'seed-books.json');
  const list = fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : [];
  return new Map(list.map((e) => [e.id, e]));
}

async function main() {
  const args = process.argv.slice(2);
  if (!args.length) {
    console.error('usage: node tools/books/make.mjs <book id>... | --all | --data');
    process.exit(2);
  }
  const ids = args.includes('--all') ? listBooks().map((b) => b.meta.id) : args.filter((a) => !a.startsWith('--'));
  const failed = [];
  // The shelf entries before the remake, so the question banks can follow the lessons that move.
  const before = shelf();
  for (const id of ids) if (!(await makeBook(id)).drawn.pass) failed.push(id);
  await writeData();
  const after = shelf();
  for (const id of ids) {
    const moved = remapBankFile(id, before.get(id), after.get(id));
    if (moved) console.log(`${id}: ${moved} lesson citations in content/banks/${id}.json follow their lessons (then: node tools/banks/build.mjs)`);
  }
  if (failed.length) {
    console.error(`drawn words unlike their sources in: ${failed.join(', ')} (see drawn.json beside each book)`);
    process.exit(1);
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  main().catch((e) => { console.error(e.message || e); process.exit(1); });
}
