// The reader's search, on our built books served by the test server: the sheet over the chemistry
// pack (hamza forms, digits in either script, Latin, bad input), a tap that puts the found line on
// the reading line and outlines it for four seconds, PdfFind in a textbook without a pack and in a
// student's own PDF, and copying without the invisible direction controls.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, startPage } from './harness.mjs';
import { makePdf, openOverBuiltBooks, serveBuiltBooks } from './reader-fixture.mjs';

const routes = {};
let h;
let page;

before(async () => {
  serveBuiltBooks(routes, ROOT);
  h = await startPage({ routes });
  page = await openOverBuiltBooks(h);
});
after(() => h?.close());

/** Opens a book of the shelf (or a booklet of the student's) and waits for its first pages. */
async function openBook(id, n = 1) {
  await page.evaluate(async ([id, n]) => {
    const b = Velmora.Library.book(id);
    await Velmora.UI2R.openBook(n, b);
    await Velmora.Render.idle();
  }, [id, n]);
  await page.waitForFunction((id) => Velmora.Reader.st.book?.id === id && Velmora.Reader.st.pages.length > 0, id);
}

const note = () => page.locator('[data-r="searchNote"]').textContent();
const rows = () => page.$$eval('.nzr-hit', (els) => els.map((e) => ({ kind: e.dataset.kind, page: Number(e.dataset.page), text: e.textContent })));

async function openSearch() {
  await page.click('[data-r="search"]');
  await page.waitForSelector('.nzr-sheet[data-kind="search"].shown [data-r="searchField"]');
}

/**
 * Types a query and presses Enter, which searches at once. The last answer is wiped first, so
 * what is read back can only be this search's.
 */
async function search(q) {
  await page.fill('[data-r="searchField"]', q);
  await page.$eval('.nzr-search', (el) => {
    el.querySelector('[data-r="searchNote"]').textContent = '';
    el.querySelector('[data-r="searchList"]').replaceChildren();
  });
  await page.press('[data-r="searchField"]', 'Enter');
  await page.waitForFunction(() => !!document.querySelector('[data-r="searchNote"]')?.textContent);
  return { note: await note(), rows: await rows() };
}

test('the chemistry sheet: what it covers, a word in two hamza forms, digits, Latin, and bad input', async () => {
  await openBook('chem-6sci-2025');
  assert.equal(await page.isHidden('[data-r="search"]'), false, 'the search button shows');
  await openSearch();
  assert.equal(await note(), 'يشمل البحث نص كل فصول الكتاب وعناوين كل دروسه.', 'the pack holds every chapter\'s text');

  const plain = await search('الاتزان');
  assert.match(plain.note, /^٣٠\+ نتيجة$/, 'more than a sheet of results');
  const hamza = await search('الإتزان');
  assert.deepEqual(hamza.rows, plain.rows, 'another hamza form finds the same lines');
  assert.ok(plain.rows.some((r) => r.kind === 'lesson'), 'a lesson title is among them');
  assert.ok(plain.rows.filter((r) => r.kind !== 'booklet').every((r) => /صفحة [٠-٩]+/.test(r.text)), 'every row of the book names its page');
  assert.ok(plain.rows.filter((r) => r.kind === 'booklet').every((r) => r.text.includes('في الملزمة، ')), 'a booklet row says it is in the booklet');

  const western = await search('49');
  const eastern = await search('٤٩');
  assert.ok(western.rows.length > 0);
  assert.deepEqual(eastern.rows, western.rows, 'digits in either script');

  const latin = await search('Kc');
  assert.ok(latin.rows.length > 0 && latin.rows.every((r) => /Kc/i.test(r.text)), 'Latin in the Arabic book');

  const cases = [
    ['ا', 'اكتب حرفين أو أكثر حتى نبحث.', 'one letter'],
    ['\u064E\u0650\u0651', 'يشمل البحث نص كل فصول الكتاب وعناوين كل دروسه.', 'only diacritics: nothing to search'],
    ['بروتونات كوارك', 'لا نتائج لـ «بروتونات كوارك». جرّب كلمة أقصر أو بدون «ال».', 'words the book does not have'],
    ['quark', 'لا نتائج لـ «quark». جرّب كلمة أقصر أو بدون «ال».', 'Latin the book does not have'],
  ];
  for (const [q, want, why] of cases) {
    const r = await search(q);
    assert.equal(r.note, want, why);
    assert.equal(r.rows.length, 0, why);
  }
  const long = `${'الاتزان الكيميائي '.repeat(300)}`.slice(0, 4990) + ' نيوترون';
  const big = await search(long);
  assert.match(big.note, /^لا نتائج لـ «الاتزان الكيميائي [^»]{10,40}…»\. /, 'a pasted page is answered, its echo cut short');

  const pasted = await search('\u2066الاتزان\u2069');
  assert.deepEqual(pasted.rows, plain.rows, 'direction isolates pasted with the word are ignored');
  await page.click('.nzr-sheet [data-r="sheetClose"]');
});

test('a tap on a result puts its line on the reading line and outlines it for four seconds', async () => {
  await openBook('chem-6sci-2025', 1);
  await openSearch();
  await search('الإتزان');
  const pick = await page.$$eval('.nzr-hit', (els) => els.findIndex((e) => e.dataset.kind === 'block' && Number(e.dataset.page) > 40));
  assert.ok(pick >= 0);
  const want = await page.evaluate((i) => Velmora.UI2R.searchResults[i], pick);
  await page.click(`.nzr-hit[data-i="${pick}"]`);
  await page.waitForSelector(`#pages > .page[data-n="${want.page}"] > .nzr-found`);
  const at = await page.evaluate((r) => {
    const s = document.getElementById('scroller');
    const p = Velmora.Reader.st.pages[r.page - 1];
    const box = r.lines[0];
    const mid = p.top + ((box[1] + box[3]) / 2) * (p.ch / p.h) - s.scrollTop;
    const found = [...document.querySelectorAll(`#pages > .page[data-n="${r.page}"] > .nzr-found`)];
    return {
      line: mid / s.clientHeight, outlines: found.length, row: Velmora.Layout.rowOf(Velmora.Reader.st.cur - 1).map((i) => i + 1),
      sheet: document.querySelector('.nzr-sheet').classList.contains('shown'),
      pill: !document.getElementById('backPill').hidden,
    };
  }, want);
  assert.ok(Math.abs(at.line - 0.4) < 0.02, `the line's middle at 40 % of the view (${at.line})`);
  assert.ok(at.row[0] <= want.page && want.page <= at.row.at(-1), 'the current page (or pair) follows');
  assert.equal(at.outlines, want.lines.length, 'every matched line outlined');
  assert.deepEqual([at.sheet, at.pill], [false, true], 'the sheet closed; the back pill returns to the spot left');
  await page.waitForFunction(() => !document.querySelector('.nzr-found'), null, { timeout: 15000 });
  await page.click('#backPill');
  await page.waitForFunction(() => Velmora.Reader.st.cur === 1);
});

test('PdfFind reads a textbook without a pack, finds a word and outlines it', async () => {
  await openBook('chem3m');
  await openSearch();
  await page.waitForFunction(() => document.querySelector('[data-r="searchNote"]')?.textContent.startsWith('ابحث بكلمات هذا الكتاب'), null, { timeout: 60000 });
  const r = await search('الفلزات القلوية');
  assert.ok(r.rows.length > 0, r.note);
  assert.ok(r.rows.every((x) => x.kind === 'pdf' && x.text.includes('الفلزات القلوية')));
  const same = await search('الفلزات   القلويّة');
  assert.deepEqual(same.rows.map((x) => x.page), r.rows.map((x) => x.page), 'spaces and marks do not matter');
  const want = await page.evaluate(() => Velmora.UI2R.searchResults[0]);
  await page.click('.nzr-hit[data-i="0"]');
  await page.waitForSelector(`#pages > .page[data-n="${want.page}"] > .nzr-found`);
  const row = await page.evaluate(() => Velmora.Layout.rowOf(Velmora.Reader.st.cur - 1).map((i) => i + 1));
  assert.ok(row[0] <= want.page && want.page <= row.at(-1), 'the current page (or pair) is the hit\'s');
});

test('PdfFind in the student\'s own PDFs: a typed booklet is searched, a scanned one says so', async () => {
  const add = (name, bytes) => page.evaluate(async ([n, data]) => {
    const raw = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    return (await Velmora.Mine.add(new File([raw], n, { type: 'application/pdf' }), 'chem')).id;
  }, [name, Buffer.from(bytes).toString('base64')]);
  const typed = await add('ملزمة الكيمياء.pdf', readFileSync(join(ROOT, 'content/books/chem3m/chem3m.pdf')));
  const scanned = await add('صور.pdf', makePdf(4, 200));
  const openMine = async (id) => {
    await page.evaluate(async (id) => { await Velmora.UI2R.openMine(id); await Velmora.Render.idle(); }, id);
    await page.waitForFunction((id) => Velmora.Reader.st.book?.id === `mine-${id}` && Velmora.Reader.st.pages.length > 0, id);
  };
  await openMine(typed);
  assert.notEqual(await page.evaluate(() => Velmora.PdfFind.key), 'chem3m', 'the closed book\'s text is forgotten');
  await openSearch();
  await page.waitForFunction(() => document.querySelector('[data-r="searchNote"]')?.textContent.startsWith('ابحث بكلمات هذا الكتاب'), null, { timeout: 60000 });
  const r = await search('الزمرتين');
  assert.ok(r.rows.length > 0 && r.rows.every((x) => x.kind === 'pdf'), r.note);
  await page.click('.nzr-sheet [data-r="sheetClose"]');
  await openMine(scanned);
  await openSearch();
  await page.waitForFunction(() => document.querySelector('[data-r="searchNote"]')?.textContent.startsWith('صفحات هذا الكتاب صور ممسوحة'), null, { timeout: 60000 });
  await page.click('.nzr-sheet [data-r="sheetClose"]');
});

test('text copied from the page carries no direction controls', async () => {
  await openBook('en3m-sb', 8);
  // The breadcrumb names an English book's lesson, isolated for the right-to-left layout.
  await page.waitForFunction(() => /[\u2066-\u2069]/.test(document.querySelector('[data-r="crumb2"]')?.textContent || ''));
  const copied = await page.evaluate(() => {
    const el = document.querySelector('[data-r="crumb2"]');
    const range = document.createRange();
    range.selectNodeContents(el);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    let got = null;
    const hear = (e) => { got = e.clipboardData.getData('text/plain'); };
    document.addEventListener('copy', hear);
    document.execCommand('copy');
    document.removeEventListener('copy', hear);
    getSelection().removeAllRanges();
    return { got, shown: el.textContent };
  });
  assert.ok(copied.got, 'something was copied');
  assert.equal(copied.got, copied.shown.replace(/[\u2066-\u2069]/g, ''), 'copied without the isolates');
});
