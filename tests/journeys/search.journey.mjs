// Searching the book, in the real window: the sixth scientific grade (opened by the channel's
// sync), the chemistry book, the search sheet; «الاتزان» and the same word with another hamza form
// find the same lines; a tap on a result takes the student to that page with the line outlined,
// and the back pill returns. A booklet item found by the search opens the booklet at that item,
// and its source button the line it quotes. Then a third intermediate book without a content pack: its own text
// is read, a word is found and its line outlined.
import assert from 'node:assert/strict';
import { journey } from './harness.mjs';
import { on, openScienceBook, pageDrawn, pickGrade, sixthScientific, unpublishRelease } from './student.mjs';

const CHEM = 'chem-6sci-2025';
const OTHER = 'chem3m';

journey('search', async (j) => {
  const note = () => j.text('[data-r="searchNote"]');
  const rows = () => j.read(`return [...document.querySelectorAll('.nzr-hit')].map((e) => e.dataset.kind + ':' + e.dataset.page + ':' + e.textContent)`);
  const openSearch = async () => {
    await j.until(async () => { const r = await j.rect({ css: '[data-r="search"]' }); return r && !r.covered; }, 'the search button free');
    await j.click({ css: '[data-r="search"]' });
    await j.waitUntil('return document.querySelector(\'[data-r="sheet"][data-kind="search"]\')?.classList.contains(\'shown\')', 'the search sheet shown');
    // The sheet slides in: its field is pressed once it stands inside the window.
    await j.until(async () => { const r = await j.rect({ css: '[data-r="searchField"]' }); return r && r.inView && !r.covered; }, 'the search sheet in place');
  };
  // Pastes the words into the field (it has the focus) and presses Enter; waits for the note to answer them.
  const search = async (words, answered) => {
    await j.click({ css: '[data-r="searchField"]' });
    await j.key('ctrl+a');
    await j.paste(words);
    await j.waitUntil(`return document.querySelector('[data-r="searchField"]').value === ${JSON.stringify(words)}`, 'the words in the field');
    await j.key('Return');
    await j.waitUntil(`const n = document.querySelector('[data-r="searchNote"]')?.textContent || ''; return ${answered}.test(n)`, 'the search answered', 90000);
    return rows();
  };
  // Clicks result `i` (scrolled into the sheet first); resolves with the result the page listed.
  const tap = async (i) => {
    const hit = await j.read(`return window.Velmora.UI2R.searchResults[${i}]`);
    await j.read(`document.querySelector('.nzr-hit[data-i="${i}"]').scrollIntoView({ block: 'center' }); return true`);
    await j.click({ css: `.nzr-hit[data-i="${i}"]` });
    await j.waitFor({ css: `#pages > .page[data-n="${hit.page}"] > .nzr-found` });
    return hit;
  };
  // Where the outlined line sits: its middle as a share of the view's height.
  const lineAt = (page) => j.read(`const s = document.getElementById('scroller');
    const o = document.querySelector('#pages > .page[data-n="${page}"] > .nzr-found').getBoundingClientRect();
    const v = s.getBoundingClientRect();
    return ((o.top + o.bottom) / 2 - v.top) / s.clientHeight`);

  // Where a booklet source's first line sits, from the laid-out page (the outline lasts four seconds).
  const quotedAt = (src) => j.read(`const s = document.getElementById('scroller');
    const box = window.Velmora.Booklets.linesOf(window.Velmora.Booklets.resolve(${JSON.stringify(src)}))[0];
    const p = window.Velmora.Reader.st.pages[${src.page} - 1];
    return (p.top + ((box[1] + box[3]) / 2) * (p.ch / p.h) - s.scrollTop) / s.clientHeight`);

  try {
    await j.step('sixth scientific, opened by the channel\'s sync, and its chemistry book', async () => {
      await sixthScientific(j, { email: 'zainab.search@velmora.iq', password: 'قمر-2027-نجمة', name: 'زينب علي حسين', school: 'إعدادية الرافدين' });
      await openScienceBook(j, CHEM);
      await pageDrawn(j);
    });

    let plain;
    await j.step('the search sheet: «الاتزان», then «الإتزان»', async () => {
      await openSearch();
      assert.equal(await note(), 'يشمل البحث نص كل فصول الكتاب وعناوين كل دروسه.');
      plain = await search('الاتزان', '/نتيجة$/');
      assert.ok(plain.length >= 10, `${plain.length} results`);
      await j.shot('results for الاتزان');
      const hamza = await search('الإتزان', '/نتيجة$/');
      assert.deepEqual(hamza, plain, 'another hamza form finds the same lines');
      await j.shot('results for الإتزان');
    });

    await j.step('a tap on a result: its page, the line on the reading line and outlined', async () => {
      const i = await j.read('return window.Velmora.UI2R.searchResults.findIndex((r) => r.kind === "block" && r.page > 40)');
      assert.ok(i >= 0);
      const hit = await tap(i);
      const at = await lineAt(hit.page);
      assert.ok(Math.abs(at - 0.4) < 0.05, `the line's middle at ${at} of the view`);
      assert.equal(await j.read(`return document.querySelectorAll('#pages > .page[data-n="${hit.page}"] > .nzr-found').length`), hit.lines.length);
      await j.shot('the found line outlined');
      await j.waitUntil('return !document.querySelector(\'.nzr-found\')', 'the outline gone after four seconds', 15000);
      await j.click({ css: '#backPill' });
      await j.waitUntil('return document.getElementById(\'backPill\').hidden', 'back at the spot left');
    });

    await j.step('a booklet item found by the search: the booklet at that item, then its source line in the book', async () => {
      await openSearch();
      await search('قانون هيس', '/نتيجة$/');
      const i = await j.read('return window.Velmora.UI2R.searchResults.findIndex((r) => r.kind === "booklet" && r.id === "c1-46")');
      assert.ok(i >= 0, 'the booklet\'s item among the results');
      await j.click({ css: `.nzr-hit[data-i="${i}"]` });
      await on(j, 'notes');
      await j.waitUntil(`const a = document.querySelector('.nzk-item[data-item="c1-46"]');
        if (!a) return false;
        const host = a.closest('.nz-app');
        const y = (a.getBoundingClientRect().top - host.getBoundingClientRect().top) / host.clientHeight;
        return Math.abs(y - 0.3) < 0.05`, 'the item at 30 % of the view');
      await j.shot('the booklet at the item found');
      const src = await j.read(`return window.Velmora.Booklets.get('bkl.${CHEM}.c1.velmora').items.find((x) => x.id === 'c1-46').sources[0]`);
      await j.click({ css: '.nzk-item[data-item="c1-46"] .nzk-src' });
      await j.waitUntil(`return document.body.classList.contains('reading')
        && !!document.querySelector('#pages > .page[data-n="${src.page}"] > .nzr-found')`, 'the source line outlined', 60000);
      const at = await quotedAt(src);
      assert.ok(Math.abs(at - 0.4) < 0.05, `the source line's middle at ${at} of the view`);
      await j.shot('the item\'s source line in the book');
      // Back to the booklet, then to the book from the library, as the steps after this one expect.
      await j.click({ css: '[data-r="back"]' });
      await on(j, 'notes');
      await openScienceBook(j, CHEM);
      await pageDrawn(j);
    });

    await j.step('narrow: the sheet in a 400 px window', async () => {
      await j.resize(400, 740);
      await openSearch();
      await search('ثابت الاتزان', '/نتيجة$/');
      await j.shot('the sheet in a narrow window');
      await j.click({ css: '[data-r="sheetClose"]' });
      await j.resize(1200, 740);
    });

    await j.step('a third intermediate book without a pack: its text is searched and the line outlined', async () => {
      await j.click({ css: '[data-r="back"]' });
      await on(j, 'note');
      await j.click({ css: '.n-app-sidebar a[href="/study/dashboard"]' });
      await on(j, 'dashboard');
      await pickGrade(j, 'mid3');
      await openScienceBook(j, OTHER);
      await pageDrawn(j);
      await openSearch();
      await j.waitUntil('return (document.querySelector(\'[data-r="searchNote"]\')?.textContent || \'\').startsWith(\'ابحث بكلمات هذا الكتاب\')', 'the book\'s text read', 90000);
      const found = await search('الفلزات القلوية', '/نتيجة$/');
      assert.ok(found.length > 0 && found.every((r) => r.startsWith('pdf:')));
      await j.shot('PdfFind results');
      const hit = await tap(0);
      const at = await lineAt(hit.page);
      assert.ok(Math.abs(at - 0.4) < 0.08, `the line's middle at ${at} of the view`);
      await j.shot('the word found in the book without a pack');
    });
  } finally {
    unpublishRelease(j.content);
  }
}, { timeout: 480000 });
