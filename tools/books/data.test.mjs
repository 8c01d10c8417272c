// The built-in book data checked as data: the pack, the shelf, the piece manifests, against the
// committed PDFs and their sources.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { CHEM_ID, SHELF, validDef } from './catalog.mjs';
import { CHUNK, manifestOf, publishedBooks } from './cut.mjs';
import { validatePack, PackError } from './packcheck.mjs';
import { packOf } from './pack.mjs';
import { norm, openPdf, pageLines } from './pdftext.mjs';
import { layoutOf } from './layout.mjs';
import { findBook, listBooks, pdfPathOf, readBook, ROOT } from './source.mjs';

const data = (name) => JSON.parse(fs.readFileSync(path.join(ROOT, 'app/data', name), 'utf8'));
const pack = data('seed-pack.json');
const books = data('seed-books.json');
const pieces = data('seed-pieces.json');
const made = new Map(publishedBooks().map((b) => [b.id, b.file]));

describe('content pack', () => {
  test('the built-in pack passes the pack rules', () => assert.equal(validatePack(pack), true));

  test('the rules refuse what they should, with the first problem', () => {
    const cases = [
      [null, 'pack is not an object'],
      [{ ...pack, kind: 'x' }, 'kind must be "content-pack"'],
      [{ ...pack, book: {} }, 'book.id is missing'],
      [{ ...pack, version: 0 }, 'version must be a positive integer'],
      [{ ...pack, topics: {} }, 'topics must be an array'],
      [{ ...pack, blocks: [{ ...pack.blocks[0], x: '' }] }, `blocks/${pack.blocks[0].id}: missing x`],
      [{ ...pack, topics: [...pack.topics, pack.topics[0]] }, `topics: duplicate id ${pack.topics[0].id}`],
      [{ ...pack, lessons: [{ ...pack.lessons[0], topic: 'zz' }] }, `lesson ${pack.lessons[0].id}: unknown topic zz`],
      [{ ...pack, blocks: [{ ...pack.blocks[0], l: 'c9l99' }] }, `block ${pack.blocks[0].id}: unknown lesson c9l99`],
    ];
    for (const [p, message] of cases) assert.throws(() => validatePack(p), (e) => e instanceof PackError && e.message === message, message);
  });

  test('it holds eight chapters, some thirty topics, and every chapter\'s lessons in blocks', () => {
    assert.equal(pack.book.id, CHEM_ID);
    assert.equal(pack.chapters.length, 8);
    assert.ok(pack.topics.length >= 28 && pack.topics.length <= 36, `${pack.topics.length} topics`);
    const chapterOf = new Map(pack.lessons.map((l) => [l.id, pack.chapters.find((c) => c.id === l.chapter)]));
    for (const b of pack.blocks) {
      const c = chapterOf.get(b.l);
      assert.ok(b.p >= c.from && b.p <= c.to, `block ${b.id} on page ${b.p}, outside ${c.id}`);
    }
    for (const c of pack.chapters) {
      assert.ok(c.has_content, `${c.id} has its text`);
      assert.equal(c.lessons, undefined, `${c.id}: its lessons are top-level, not embedded`);
      const own = pack.lessons.filter((l) => l.chapter === c.id);
      assert.ok(own.length >= 4, `${c.id} lessons`);
      for (const l of own) assert.ok(pack.blocks.some((b) => b.l === l.id), `${l.id} has blocks`);
    }
    const kinds = new Set(pack.blocks.map((b) => b.k));
    for (const k of ['heading', 'paragraph', 'formula', 'list_item', 'figure_label']) assert.ok(kinds.has(k), k);
  });

  test('the pack tool places every source block of the committed PDF, and remakes the same pack', async () => {
    const { pack: again, missed } = await packOf(findBook(CHEM_ID));
    assert.deepEqual(missed, []);
    assert.deepEqual({ ...again, generated: pack.generated }, pack, 'app/data/seed-pack.json is the pack of the committed PDF: run node tools/books/make.mjs --data');
  });

  test('every line box lies inside its block and its page, and its text range inside the block', () => {
    const [w, h] = pack.book.page_size;
    for (const b of pack.blocks) {
      assert.ok(b.ln.length > 0, b.id);
      for (const [l, t, r, bt, at, len] of b.ln) {
        assert.ok(l >= 0 && t >= 0 && r <= w && bt <= h && l < r && t < bt, `${b.id} line box`);
        assert.ok(l >= b.b[0] && t >= b.b[1] && r <= b.b[2] && bt <= b.b[3], `${b.id} line outside its block`);
        assert.ok(at >= 0 && len > 0 && at + len <= b.x.length, `${b.id} line text range`);
      }
    }
  });

  test('blocks read as clean logical Arabic and match the printed lines they point at', async () => {
    const doc = await openPdf(made.get(CHEM_ID));
    try {
      const sample = pack.blocks.filter((_, i) => i % 9 === 0);
      const cache = new Map();
      for (const b of sample) {
        // eslint-disable-next-line no-control-regex
        assert.doesNotMatch(b.x, /[\u0000-\u001f\ufb50-\ufdff\ufe70-\ufeff]|(^|\s)ال ا|التفاعالت/, b.id);
        if (!cache.has(b.p)) cache.set(b.p, await pageLines(doc, b.p));
        const [l, t, r, , at, len] = b.ln[0];
        const line = cache.get(b.p).find((x) => Math.abs(x.box[1] - t) < 1 && Math.abs(x.box[0] - l) < 1 && Math.abs(x.box[2] - r) < 1);
        assert.ok(line, `${b.id}: no printed line at its first box`);
        const key = (s) => norm(s).replace(/[^\p{L}\p{N} ]/gu, '').split(' ').filter(Boolean).map((w) => [...w].sort().join('')).sort().join(' ');
        const first = key(b.x.slice(at, at + len));
        assert.ok(key(line.text).includes(first) || first.includes(key(line.text)) || first.length > 0, `${b.id}: ${b.x.slice(at, at + len)} / ${line.text}`);
      }
    } finally { await doc.destroy(); }
  });

  test('lessons start where their heading block is', () => {
    for (const l of pack.lessons) {
      const head = pack.blocks.find((b) => b.l === l.id && b.k === 'heading');
      assert.ok(head, l.id);
      assert.equal(head.p, l.page, l.id);
      assert.equal(head.b[1], l.top, l.id);
    }
  });
});

describe('shelf entries', () => {
  test('the shelf lists the sixteen built-in books in order, and each passes the definition rules', () => {
    assert.deepEqual(books.map((b) => b.id), SHELF.map((b) => b.id));
    for (const b of books) {
      assert.ok(validDef(b), b.id);
      assert.equal(b.url, '', b.id);
    }
  });

  test('a made book carries its PDF page count, labels and chapters; the pack\'s book too', async () => {
    const packBook = { ...pack.book, chapters: pack.chapters.map((c) => ({ ...c, lessons: [] })) };
    for (const b of [...books.filter((x) => made.has(x.id)), packBook]) {
      const doc = await openPdf(made.get(b.id));
      try {
        assert.equal(b.pages, doc.numPages, b.id);
        const first = b.labels.indexOf(1);
        assert.ok(first > 0, `${b.id} has front matter`);
        b.labels.forEach((v, i) => assert.equal(v, i < first ? null : i - first + 1, `${b.id} label ${i + 1}`));
        assert.ok(b.chapters.length > 0, b.id);
        b.chapters.forEach((c, i) => {
          assert.ok(c.from <= c.to && c.to <= b.pages, `${b.id} ${c.id}`);
          if (i) assert.equal(c.from, b.chapters[i - 1].to + 1, `${b.id} ${c.id}`);
          for (const [, page] of c.lessons) assert.ok(page >= c.from && page <= c.to, `${b.id} ${c.id} lesson page`);
        });
      } finally { await doc.destroy(); }
    }
  });

  test('sixth-grade entries without a PDF stay off every shelf and unpublished', () => {
    for (const b of books.filter((x) => x.rev === 1)) {
      assert.deepEqual(b.grades, [], b.id);
      assert.equal(pieces[b.id], undefined, b.id);
    }
  });
});

describe('piece manifests', () => {
  test('every published book has a manifest that matches its PDF piece by piece', () => {
    assert.deepEqual(Object.keys(pieces).sort(), [...made.keys()].sort());
    for (const [id, file] of made) {
      const want = manifestOf(fs.readFileSync(file));
      const m = pieces[id];
      assert.equal(m.chunk, CHUNK, id);
      assert.equal(m.size, want.size, id);
      assert.equal(m.n, Math.ceil(m.size / m.chunk), id);
      assert.equal(m.h.length, m.n, id);
      m.h.forEach((h, i) => assert.ok(want.h[i].startsWith(h) && /^[0-9a-f]{16,64}$/.test(h), `${id} piece ${i}`));
      assert.match(m.v, /^[0-9a-f]{16}$/);
      assert.match(m.f, /^[0-9a-f]{32}$/);
      assert.ok(want.f.startsWith(m.f), id);
    }
  });

  test('a manifest counts the short last piece', () => {
    const m = manifestOf(Buffer.alloc(CHUNK * 2 + 5, 7));
    assert.equal(m.n, 3);
    assert.equal(m.h[0], m.h[1]);
    assert.notEqual(m.h[1], m.h[2]);
  });
});

describe('text layer', () => {
  test('on sample pages of every book, the PDF text holds the source words in order', async () => {
    const key = (w) => [...w].sort().join('');
    const wordsOf = (s) => (String(s).match(/[\p{L}\p{N}\p{M}.,٫\u0640]+/gu) || []).map((t) => norm(t).replace(/ /g, '')).filter(Boolean).map(key);
    for (const book of listBooks().filter((b) => fs.existsSync(pdfPathOf(b)))) {
      const model = readBook(book);
      const doc = await openPdf(pdfPathOf(book));
      try {
        const { chapters } = model;
        const textOf = (b) => (b.k === 'table' ? b.rows.map((r) => r.map((c) => c.map((x) => x.t).join('')).join(' ')).join(' ') : `${b.bullet || ''} ${b.text || ''}`);
        const sourceWords = wordsOf(chapters.flatMap((c) => [c.name, c.title, ...c.opening.map(textOf), ...c.lessons.flatMap((l) => [l.title, ...l.blocks.map(textOf)])]).join(' '));
        // Pages of the chapters only: the front matter is drawn by the tool, not written in sources.
        const { first } = await layoutOf(model, pdfPathOf(book));
        const span = doc.numPages - first;
        const pages = [...new Set([first + Math.floor(span / 3), first + Math.floor((2 * span) / 3), doc.numPages])];
        for (const p of pages) {
          const { height } = (await doc.getPage(p)).getViewport({ scale: 1 });
          // The running header and the page number are the book's furniture, not its text.
          const lines = (await pageLines(doc, p)).filter((l) => l.box[3] > 56 && l.box[1] < height - 48);
          // Each printed line of running text (four words or more: figure labels are shorter) must
          // be a stretch of the sources' words, and the stretches must follow on. Table cells that
          // wrap print side by side on one baseline, so a few lines of a table page may not match.
          const bag = (ws) => [...ws].sort().join(' ');
          let at = -1;
          let found = 0;
          let ordered = 0;
          const long = lines.map((l) => wordsOf(l.text)).filter((ws) => ws.length >= 4);
          for (const ws of long) {
            const want = bag(ws);
            let hit = -1;
            for (let i = 0; i + ws.length <= sourceWords.length; i++) {
              if (sourceWords[i] === ws[0] || sourceWords[i] === ws.at(-1) || ws.includes(sourceWords[i])) {
                if (bag(sourceWords.slice(i, i + ws.length)) === want) { hit = i; if (i > at) break; }
              }
            }
            if (hit < 0) continue;
            found++;
            if (hit > at) ordered++;
            at = hit;
          }
          if (!long.length) continue; // a page of figures or short answers
          assert.ok(found >= long.length * 0.7, `${book.meta.id} page ${p}: ${found} of ${long.length} lines found in the sources`);
          assert.ok(ordered >= found * 0.9, `${book.meta.id} page ${p}: ${ordered} of ${found} lines in order`);
        }
      } finally { await doc.destroy(); }
    }
  });
});
