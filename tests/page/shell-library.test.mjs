// The library's screens in a browser: the library's tabs and search, the grade picker's refusals
// and its way into the home, the subject space and the booklets page's coming-soon notice, all
// from the built-in library of the third intermediate grade.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startPage, ROOT } from './harness.mjs';

// The page counts of our books, as the built-in list has them, in Arabic-Indic digits.
const PAGES = Object.fromEntries(JSON.parse(readFileSync(join(ROOT, 'app', 'data', 'seed-books.json'), 'utf8'))
  .map((b) => [b.id, String(b.pages).replace(/[0-9]/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d])]));

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

// A fresh profile: the store emptied (the tests share one browser context), the page on its landing screen.
async function fresh(lang = 'ar') {
  const page = await h.open(`/index.html?lang=${lang}`);
  await page.waitForFunction(() => window.Velmora?.UI2?.current);
  await page.evaluate(() => Velmora.KV.clear());
  await page.reload();
  await page.waitForFunction(() => window.Velmora?.UI2?.current === 'landing');
  await page.evaluate(() => Velmora.UI2.setExp('motion', false));
  return page;
}

// A student of the third intermediate grade, on `name`.
async function student(name, query = '', lang = 'ar') {
  const page = await fresh(lang);
  await page.evaluate(async ([n, q]) => {
    await Velmora.KV.set('ui:onboarded', true);
    await Velmora.KV.set('ui:session', { kind: 'guest', at: 1 });
    await Velmora.Library.setGrade('mid3');
    await Velmora.UI2.go(n, q);
  }, [name, query]);
  return page;
}

const lastToast = (page) => page.evaluate(() => [...document.querySelectorAll('.nz-toast')].pop()?.textContent.trim() || '');

// What the library shows: the visible cards' book ids (or subject names for coming-soon cards) and the empty notice.
const shown = (page) => page.evaluate(() => {
  const m = document.querySelector('.nz-page[data-page="books"]');
  const cards = [...m.querySelectorAll('.n-library-card')].filter((c) => !c.hidden);
  const empty = m.querySelector('#libEmpty');
  return { books: cards.map((c) => c.dataset.book || c.dataset.subject).sort(), empty: empty.hidden ? null : empty.textContent.trim() };
});

const ALL = ['ar3m-1', 'ar3m-2', 'chem3m', 'en3m-ab', 'en3m-sb', 'health3m', 'isl3m', 'math3m', 'phys3m', 'soc3m'];

test('the library narrows its cards by tab and search', async () => {
  const page = await student('books');
  const line = await page.evaluate(() => document.querySelector('[data-slot="line"]').textContent);
  assert.equal(line, 'كتب الثالث المتوسط المنهجية، كل مادة بمكانها. وكل صفحة تقرّبك خطوة.');
  const pages = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.n-library-card')].map((c) => [c.dataset.book, c.querySelector('p').textContent])));
  assert.equal(pages['chem3m'], `الثالث المتوسط، ${PAGES.chem3m} صفحة`, 'a main book: grade and its real page count');
  assert.equal(pages['ar3m-2'], `الجزء الثاني، الثالث المتوسط، ${PAGES['ar3m-2']} صفحة`, 'a second book names its part first');

  const cases = [
    // [tab, query, expected books, expected empty notice, why]
    [0, '', ALL, null, 'all subjects: the ten ready books of the grade'],
    [1, '', ['chem3m', 'health3m', 'math3m', 'phys3m'], null, 'science subjects only'],
    [2, '', ['ar3m-1', 'ar3m-2', 'en3m-ab', 'en3m-sb', 'isl3m', 'soc3m'], null, 'languages and humanities only'],
    [0, 'الكيمياء', ['chem3m'], null, 'the Arabic text of a card'],
    [0, '  الجزء الثاني  ', ['ar3m-2'], null, 'the query is trimmed'],
    [1, 'العربية', [], 'ما لقينا شي بهذا البحث.', 'a query outside the tab finds nothing'],
    [0, 'لا يوجد كتاب بهذا الاسم', [], 'ما لقينا شي بهذا البحث.', 'nothing matches'],
    [0, '', ALL, null, 'clearing the search brings the cards back'],
  ];
  for (const [tab, q, books, empty, why] of cases) {
    await page.click(`.nz-page[data-page="books"] [role="tab"]:nth-child(${tab + 1})`);
    await page.fill('.nz-page[data-page="books"] .n-search input', q);
    assert.deepEqual(await shown(page), { books, empty }, why);
  }
  assert.deepEqual(page.missing, []);

  const en = await student('books', '', 'en');
  await en.fill('.nz-page[data-page="books"] .n-search input', 'Chemistry');
  assert.deepEqual(await shown(en), { books: ['chem3m'], empty: null }, 'in English the English rendering of a card is searched');
});

test('the grade picker refuses coming grades and an empty choice, then lets the student in', async () => {
  const page = await fresh();
  await page.evaluate(() => Velmora.UI2.go('grade'));
  const options = await page.evaluate(() => [...document.querySelectorAll('.nzg-grades input[name="grade"]')]
    .map((r) => ({ id: r.value, checked: r.checked, disabled: r.disabled, sub: r.closest('label').querySelector('small').textContent })));
  assert.deepEqual(options.map((o) => [o.id, o.checked, o.disabled]), [['sci6', false, true], ['lit6', false, true], ['mid3', true, false]]
    .sort((a, b) => options.findIndex((o) => o.id === a[0]) - options.findIndex((o) => o.id === b[0])));
  assert.equal(options.find((o) => o.id === 'sci6').sub, 'يوصل قريبًا');
  assert.equal(options.find((o) => o.id === 'mid3').checked, true, 'the only open grade is preselected on a first run');

  const cases = [
    // [what the student does, expected notice, why]
    ['sci6', 'السادس العلمي قريبًا', 'a coming grade cannot be chosen; a tap says it is coming'],
    ['lit6', 'السادس الأدبي قريبًا', 'the other coming grade likewise'],
    ['none', 'اختار صفّك أولًا', 'saving with nothing chosen is refused'],
  ];
  for (const [what, notice, why] of cases) {
    if (what === 'none') {
      await page.evaluate(() => { for (const r of document.querySelectorAll('.nzg-grades input')) r.checked = false; });
      await page.click('.nzg-grades button[type="submit"]');
    } else await page.click(`.nzg-grades label:has(input[value="${what}"])`, { force: true });
    assert.equal(await lastToast(page), notice, why);
    assert.equal(await page.evaluate(() => Velmora.Library.grade), null, why + ': no grade is set');
    assert.equal(await page.evaluate(() => Velmora.UI2.current), 'grade', why + ': the picker stays');
  }

  await page.click('.nzg-grades label:has(input[value="mid3"])');
  await page.click('.nzg-grades button[type="submit"]');
  await page.waitForFunction(() => Velmora.UI2.current === 'dashboard');
  assert.equal(await page.evaluate(() => Velmora.Library.grade), 'mid3');
  assert.equal(await lastToast(page), 'أهلًا بيك بالثالث المتوسط');
  assert.equal(await page.evaluate(() => Velmora.KV.get('ui:session').then((s) => s?.kind)), 'guest', 'entering starts a guest session');
  assert.deepEqual(page.missing, []);
});

test('the subject space shows the book, its chapters and the subject\'s books; a subject without a book is coming', async () => {
  const page = await student('note', 'kind=subject&id=arabic');
  const space = await page.evaluate(() => {
    const m = document.querySelector('.nz-page[data-page="note"]');
    return {
      title: m.querySelector('.n-detail-hero h1').textContent,
      badge: m.querySelector('.n-detail-hero .n-badge').textContent.trim(),
      label: m.querySelector('[data-slot="label"]').textContent,
      chapters: m.querySelectorAll('.n-chapter-row').length,
      books: [...m.querySelectorAll('.n-side-list .n-study-row strong')].map((s) => s.textContent),
    };
  });
  assert.deepEqual(space, {
    title: 'نكتشف اللغة العربية سوا',
    badge: 'على منهج وزارة التربية',
    label: 'اللغة العربية · الجزء الأول — للصف الثالث المتوسط — الطبعة الأولى ٢٠٢٥',
    chapters: 4,
    books: ['اللغة العربية · الجزء الأول', 'اللغة العربية · الجزء الثاني'],
  });

  await page.evaluate(() => Velmora.UI2.go('note', 'kind=subject&id=bio'));
  const soon = await page.evaluate(() => {
    const m = document.querySelector('.nz-page[data-page="note"]');
    return [m.querySelector('h1').textContent, m.querySelector('.n-detail-hero .n-badge').textContent.trim(), m.querySelectorAll('.n-chapter-row, .n-buttons').length];
  });
  assert.deepEqual(soon, ['كتاب الأحياء', 'قريبًا', 0], 'no book: the coming-soon state without buttons or chapters');

  await page.evaluate(() => Velmora.UI2.go('notes'));
  const notes = await page.evaluate(() => {
    const m = document.querySelector('.nz-page[data-page="notes"]');
    return [m.querySelectorAll('.nzk-card, .n-filter-bar').length, !m.querySelector('.n-empty').hidden, !!m.querySelector('[data-act="mine"]')];
  });
  assert.deepEqual(notes, [0, true, true], 'no booklets of ours for this grade yet: a notice, and the way to the student\'s own');
  assert.deepEqual(page.missing, []);
});

test('the landing answers from the open grades and keeps the videos as coming', async () => {
  const page = await fresh();
  const faq = await page.evaluate(() => [...document.querySelectorAll('.n-faq .n-accordion-content')].map((d) => d.textContent));
  // The questions are promised only by a build that has the tests' screens.
  const tests = await page.evaluate(() => !!window.Velmora?.UI2X);
  assert.equal(faq[0], 'لا، فلمورا لكل مواد صفّك. هسه هو للثالث المتوسط بكل كتبه، والسادس العلمي والسادس الأدبي يوصلون قريبًا. كتب فلمورا على منهج الوزارة'
    + (tests ? '، وأسئلة كل صف تنضاف تباعًا.' : '.'));
  assert.equal(faq[1], 'إي، اختار صفّك وابدأ. تقدّمك وملاحظاتك تبقى على جهازك.', 'without accounts no account is needed');
  await page.click('.n-landing-nav [data-what="الفيديوهات"]', { force: true });
  assert.equal(await lastToast(page), 'الفيديوهات قريبًا');
  assert.equal(await page.evaluate(() => Velmora.UI2.current), 'landing', 'the videos link stays on the landing');
  assert.deepEqual(page.missing, []);
});
