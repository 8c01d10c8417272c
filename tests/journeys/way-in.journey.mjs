// A new student's way in: the landing, the start, the grade picker (the sixth grades coming soon and
// not choosable), the third intermediate grade, signing up (the accounts journey walks it closely),
// the home, the library with its ten books and their real page counts, a subject's space; then the
// app is quit and started again: the home comes back with the grade kept.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { journey, ROOT } from './harness.mjs';
import { signUp } from './student.mjs';

// The page counts of our third intermediate books, as the built-in list has them.
const BOOKS = Object.fromEntries(JSON.parse(readFileSync(join(ROOT, 'app', 'data', 'seed-books.json'), 'utf8'))
  .filter((b) => (b.grades || []).includes('mid3')).map((b) => [b.id, b.pages]));
const AR = (n) => String(n).replace(/[0-9]/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d]);

journey('way-in', async (j) => {
  const current = () => j.read('return window.Velmora?.UI2?.current ?? null');
  const on = (page) => j.waitUntil(`return window.Velmora?.UI2?.current === ${JSON.stringify(page)}`, `the ${page} screen`);

  await j.step('the landing on a fresh profile', async () => {
    await j.launch();
    await j.resize(1200, 740);
    await j.waitFor({ css: '.n-landing-header' });
    assert.equal(await current(), 'landing');
  });

  await j.step('start: the grade picker comes first', async () => {
    await j.click({ css: '.n-hero-actions a[href="/login?mode=signup"]' });
    await on('grade');
    await j.waitFor({ css: '.nzg-grades' });
    const options = await j.read(`return [...document.querySelectorAll('.nzg-grades input[name="grade"]')]
      .map((r) => [r.value, r.disabled, r.checked, r.closest('label').querySelector('small').textContent])`);
    const soon = options.filter(([id]) => id !== 'mid3');
    assert.deepEqual(soon.map(([id, disabled, checked, sub]) => [id, disabled, checked, sub]).sort(),
      [['lit6', true, false, 'يوصل قريبًا'], ['sci6', true, false, 'يوصل قريبًا']], 'the sixth grades are coming soon and disabled');
    assert.deepEqual(options.find(([id]) => id === 'mid3').slice(1, 3), [false, true], 'the third intermediate grade is open and preselected');
  });

  await j.step('a sixth grade cannot be chosen', async () => {
    await j.click({ css: '.nzg-grades label:has(input[value="sci6"])' });
    await j.waitUntil(`return [...document.querySelectorAll('.nz-toast')].some((t) => t.textContent.includes('السادس العلمي قريبًا'))`, 'the coming-soon notice');
    assert.equal(await j.read('return document.querySelector(\'.nzg-grades input[value="sci6"]\').checked'), false);
    assert.equal(await j.read('return window.Velmora.Library.grade'), null, 'no grade is set');
  });

  await j.step('third intermediate: the sign-up screen', async () => {
    await j.click({ css: '.nzg-grades label:has(input[value="mid3"])' });
    await j.click({ text: 'يلا نبدأ' });
    await on('signup');
    assert.equal(await j.read('return window.Velmora.Library.grade'), 'mid3');
  });

  await j.step('signed up: the home', async () => {
    await signUp(j, { email: 'ali.hassan@velmora.iq', password: 'قمر-2027-نجمة', name: 'علي حسن كاظم', school: 'متوسطة الرافدين' });
    assert.equal(await j.read('return window.Velmora.Library.grade'), 'mid3');
    assert.equal(await j.text('.nz-page[data-page="dashboard"] [data-slot="grade"]'), 'الثالث المتوسط');
  });

  await j.step('the library: ten books with their page counts', async () => {
    await j.click({ css: '.n-app-sidebar a[href="/study/books"]' });
    await on('books');
    await j.waitFor({ css: '.n-library-card[data-book]' });
    const cards = await j.read(`return Object.fromEntries([...document.querySelectorAll('.n-library-card[data-book]')]
      .map((c) => [c.dataset.book, c.querySelector('p').textContent]))`);
    assert.deepEqual(Object.keys(cards).sort(), Object.keys(BOOKS).sort(), 'one card per book of the grade');
    assert.equal(Object.keys(cards).length, 10);
    for (const [id, pages] of Object.entries(BOOKS)) assert.ok(cards[id].endsWith(AR(pages) + ' صفحة'), `${id}: ${cards[id]}`);
  });

  await j.step('a subject space', async () => {
    await j.click({ css: '.n-library-card[data-book="isl3m"] .n-cover' });
    await on('note');
    await j.waitFor({ css: '.nz-page[data-page="note"] .n-chapter-row' });
    assert.equal(await j.text('.nz-page[data-page="note"] .n-detail-hero h1'), 'نكتشف التربية الإسلامية سوا');
    assert.equal(await j.read('return document.querySelectorAll(\'.nz-page[data-page="note"] .n-chapter-row\').length'), 5);
  });

  await j.step('quit and relaunch: the home with the grade kept', async () => {
    assert.equal(await j.quit(), 0);
    await j.launch();
    await on('dashboard');
    assert.equal(await j.read('return window.Velmora.Library.grade'), 'mid3');
    await j.waitFor({ css: '.nz-page[data-page="dashboard"] [data-slot="grade"]' });
    assert.equal(await j.text('.nz-page[data-page="dashboard"] [data-slot="grade"]'), 'الثالث المتوسط');
  });
});
