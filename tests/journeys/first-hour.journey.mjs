// A new student's first hour, as it was tried by hand: the start through the grade and sign-up to
// the home, which offers to start (not continue) reading; the library card opens its book.
import assert from 'node:assert/strict';
import { journey } from './harness.mjs';
import { on, reach, signUp } from './student.mjs';

// A book of the grade that is not the one the home offers first: its failed opening must not move
// the continue row to it.
const FAILING = 'soc3m';

journey('first-hour', async (j) => {
  const has = (name) => j.read(`return !!window.Velmora?.[${JSON.stringify(name)}]`);

  await j.step('the landing on a fresh profile promises only what this build has', async () => {
    await j.launch();
    await j.resize(1200, 740);
    await j.waitFor({ css: '.n-landing-header' });
    const hero = await j.text('.n-hero-text > p');
    const tests = await has('UI2X');
    const plan = await has('Progress');
    assert.equal(hero.includes('أسئلة بنمط الوزاري محلولة'), tests, hero);
    assert.equal(hero.includes('خطة يومية'), plan, hero);
    assert.ok(!(await j.read('return document.body.textContent.includes(\'بشكلها المطبوع\')')), 'no «as printed»');
  });

  await j.step('start: the grade, sign-up without a Google promise the service does not keep', async () => {
    await j.click({ css: '.n-hero-actions a[href="/login?mode=signup"]' });
    await on(j, 'grade');
    await j.click({ css: '.nzg-grades label:has(input[value="mid3"])' });
    await j.click({ css: '.nzg-grades button[type="submit"]' });
    await on(j, 'signup');
    await j.waitUntil('return !document.querySelector(\'.nz-full [data-auth="submit"]\')?.disabled', 'the form ready');
    const google = await j.read('return !document.querySelector(\'[data-auth="google"]\')?.hidden');
    const lead = await j.text('.nz-full [data-auth="lead"]');
    assert.equal(lead.includes('Google'), google, lead);
  });

  await j.step('signed up: the home offers to start reading, not to continue', async () => {
    await signUp(j, { email: 'zahra.first@velmora.iq', password: 'نهر-2027-ورد', name: 'زهراء علي حسين', school: 'متوسطة الفراهيدي' });
    await on(j, 'dashboard');
    await j.waitUntil('return !!document.querySelector(\'.nz-page[data-page="dashboard"] .n-study-row[data-act="read"] .n-sub span\')', 'the home filled');
    const button = await j.read('return document.querySelector(\'.nz-page[data-page="dashboard"] [data-slot="read"]\')?.textContent.trim() ?? null');
    assert.equal(button, 'ابدأ القراءة');
    const sub = await j.text('.nz-page[data-page="dashboard"] .n-study-row[data-act="read"] .n-sub');
    assert.ok(sub.startsWith('ابدأ القراءة'), sub);
  });

  await j.step('the library: a card opens its book from anywhere on it', async () => {
    await j.click({ css: '.n-app-sidebar a[href="/study/books"]' });
    await on(j, 'books');
    await reach(j, { css: `.n-library-card[data-book="${FAILING}"] h3` });
    await on(j, 'note');
    assert.equal(await j.read('return new URLSearchParams(window.Velmora.UI2.query).get(\'id\')'), FAILING);
  });
}, { timeout: 600000 });
