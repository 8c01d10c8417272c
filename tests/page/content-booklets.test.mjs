// The booklets page in a browser, on our built books served by the test server: the sixth
// scientific grade's booklets as cards, a booklet's items by lesson with the book's own words, a
// source button that opens the chemistry book with the quoted line on the reading line and
// outlined, an item whose line this edition lacks, a search result that lands on its item, and a
// grade without booklets of ours.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, startPage } from './harness.mjs';
import { openOverBuiltBooks, serveBuiltBooks } from './reader-fixture.mjs';

const SEED = JSON.parse(readFileSync(join(ROOT, 'app/data/seed-booklets.json'), 'utf8'));
const C1 = SEED[0];
const routes = {};
let h;
let page;

before(async () => {
  serveBuiltBooks(routes, ROOT);
  h = await startPage({ routes });
  page = await openOverBuiltBooks(h);
  await page.waitForFunction(() => Velmora.Booklets.stamp > 0);
  // A student of the sixth scientific grade (opened as a release opens it).
  await page.evaluate(async () => {
    await Velmora.KV.set('ui:onboarded', true);
    await Velmora.KV.set('ui:session', { kind: 'guest', at: 1 });
    Velmora.Library.applySoon(['lit6'], 4e9);
    await Velmora.Library.setGrade('sci6');
    Velmora.UI2.setExp('motion', false);
  });
});
after(() => h?.close());

const go = async (q = '') => {
  await page.evaluate((q) => Velmora.UI2.go('notes', q), q);
  await page.waitForFunction((q) => Velmora.UI2.current === 'notes' && document.querySelector(q ? '.nzk-item' : '.nzk-card, .n-empty:not([hidden])'), q);
};

test('the grade\'s booklets are cards, and a card opens its booklet by lesson with the book\'s words', async () => {
  await go();
  const cards = await page.$$eval('.nzk-card', (els) => els.map((e) => ({ id: e.dataset.booklet, text: e.textContent })));
  assert.deepEqual(cards.map((c) => c.id), [C1.id], 'the built-in booklet (others arrive by the channel)');
  assert.match(cards[0].text, /ملزمة الفصل الأول: الثرموداينمك/);
  assert.match(cards[0].text, new RegExp(`الفقرات: ${C1.items.length.toLocaleString('ar-EG')}،`));
  assert.equal(await page.isVisible('[data-act="mine"]'), true, 'the student\'s own booklet keeps its way in');
  assert.equal(await page.$eval('.n-nav-link[href="/study/notes"]', (a) => a.dataset.act || ''), '', 'the menu entry is no longer "coming soon"');

  await page.click(`.nzk-card[data-booklet="${C1.id}"]`);
  await page.waitForSelector('.nzk-item');
  const view = await page.evaluate(() => ({
    title: document.querySelector('.n-page-head h1').textContent,
    sections: [...document.querySelectorAll('.nzk-section h2')].map((e) => e.textContent),
    items: document.querySelectorAll('.nzk-item').length,
    first: document.querySelector('.nzk-item .nzk-cite')?.textContent,
    buttons: document.querySelectorAll('.nzk-src').length,
  }));
  assert.equal(view.title, C1.title);
  assert.equal(view.items, C1.items.length);
  assert.equal(view.sections[0], '1-1 مقدمة في الثرموداينمك', 'lessons in the book\'s order');
  assert.equal(view.sections.at(-1), 'ملخص الفصل', 'items without a lesson close the booklet');
  assert.equal(view.first, `«${C1.items[0].cite}»`);
  assert.equal(view.buttons, C1.items.reduce((n, it) => n + (it.sources?.length || 0), 0), 'every source of this edition has its button');

  // The filters show one kind at a time.
  await page.click('.n-tabs .n-tab:nth-child(3)');
  const solved = await page.$$eval('.nzk-item:not([hidden])', (els) => els.map((e) => e.dataset.type));
  assert.ok(solved.length > 0 && solved.every((t) => t === 'example'), solved.join());
  await page.click('.n-tabs .n-tab:nth-child(1)');
});

test('a source button opens the book with the quoted line on the reading line, outlined; back returns to the booklet', async () => {
  await go('b=' + encodeURIComponent(C1.id));
  const it = C1.items.find((x) => x.id === 'c1-46');
  await page.click(`.nzk-item[data-item="${it.id}"] .nzk-src`);
  const want = it.sources[0];
  await page.waitForSelector(`#pages > .page[data-n="${want.page}"] > .nzr-found`, { timeout: 60000 });
  const at = await page.evaluate((src) => {
    const s = document.getElementById('scroller');
    const p = Velmora.Reader.st.pages[src.page - 1];
    const found = document.querySelector(`#pages > .page[data-n="${src.page}"] > .nzr-found`);
    const fr = found.getBoundingClientRect();
    const sr = s.getBoundingClientRect();
    return { book: Velmora.Reader.st.book.id, line: ((fr.top + fr.bottom) / 2 - sr.top) / s.clientHeight, ok: !!p };
  }, want);
  assert.equal(at.book, C1.book);
  assert.ok(Math.abs(at.line - 0.4) < 0.04, `the quoted line at the reading line (${at.line})`);
  // The outline is where the block's quoted words are printed.
  const boxes = await page.evaluate((src) => {
    const r = Velmora.Booklets.resolve(src);
    return Velmora.Booklets.linesOf(r);
  }, want);
  const outlines = await page.$$eval(`#pages > .page[data-n="${want.page}"] > .nzr-found`, (els) => els.length);
  assert.equal(outlines, boxes.length);
  await page.evaluate(() => Velmora.UI2R.close());
  await page.waitForFunction(() => !document.body.classList.contains('reading') && Velmora.UI2.current === 'notes');
  assert.equal(await page.isVisible(`.nzk-item[data-item="${it.id}"]`), true, 'the booklet is where it was');
});

test('a source this edition lacks says so, and a search result lands on its item', async () => {
  // A release's booklet written against another edition: one line the book here does not hold.
  await page.evaluate(async (c1) => {
    const b = { ...c1, id: 'bkl.chem-6sci-2025.c2.test', chapters: ['c2'], title: 'ملزمة تجربة', version: 1,
      items: [{ id: 'x1', type: 'definition', title: 'سطر من طبعة أخرى', cite: 'سطر لا تحمله هذه الطبعة من الكتاب', sources: [{ block: 'zzz', quote: 'سطر لا تحمله هذه الطبعة من الكتاب' }] }] };
    await Velmora.Booklets.applyRelease(b);
  }, C1);
  await go('b=bkl.chem-6sci-2025.c2.test');
  assert.equal(await page.textContent('.nzk-item[data-item="x1"] .nzk-lost'), 'المصدر غير متوفر في هذه الطبعة');
  assert.equal(await page.$$eval('.nzk-src', (els) => els.length), 0);

  // Search in the reader finds a booklet item; a tap shows it on the booklets page.
  const hit = await page.evaluate(() => Velmora.Search.query('قانون هيس', 30).find((r) => r.kind === 'booklet' && r.id === 'c1-46'));
  assert.ok(hit, 'booklet items are indexed');
  await page.evaluate((r) => Velmora.Booklets.openItem(r.booklet, r.id), hit);
  await page.waitForFunction((id) => document.querySelector(`.nzk-item[data-item="${id}"].nzk-flash`), hit.id);
  const y = await page.$eval(`.nzk-item[data-item="${hit.id}"]`, (e) => {
    const host = e.closest('.nz-app');
    return (e.getBoundingClientRect().top - host.getBoundingClientRect().top) / host.clientHeight;
  });
  assert.ok(Math.abs(y - 0.3) < 0.05, `the item at 30 % of the view (${y})`);
});

test('a grade without booklets of ours says they are coming, and keeps the student\'s own', async () => {
  await page.evaluate(() => Velmora.Library.setGrade('mid3'));
  await go();
  assert.equal(await page.$$eval('.nzk-card', (els) => els.length), 0);
  assert.equal(await page.isVisible('.n-empty'), true);
  assert.equal(await page.isVisible('[data-act="mine"]'), true);
  await page.evaluate(() => Velmora.Library.setGrade('sci6'));
});
