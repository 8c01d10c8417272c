// What a new student met in the first hour, in a browser: help and the policy open before a grade
// and without entering the app, a language change keeps the screen, English lines are whole
// (no Arabic part left beside an English one), the home's first button starts reading, the library
// card opens from anywhere on it, and the reader's notes list draws its page pictures.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from './harness.mjs';

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

async function fresh(lang = 'ar') {
  const page = await h.open(`/index.html?lang=${lang}`);
  await page.waitForFunction(() => window.Velmora?.UI2?.current);
  await page.evaluate(async () => { await Velmora.KV.clear(); localStorage.removeItem('vl-lang'); });
  await page.reload();
  await page.waitForFunction(() => window.Velmora?.UI2?.current === 'landing');
  await page.evaluate(() => Velmora.UI2.setExp('motion', false));
  return page;
}

async function student(lang = 'ar') {
  const page = await fresh(lang);
  await page.evaluate(async () => {
    await Velmora.KV.set('ui:onboarded', true);
    await Velmora.KV.set('ui:session', { kind: 'guest', at: 1 });
    await Velmora.Library.setGrade('mid3');
  });
  return page;
}

const shown = (page, name) => page.waitForFunction((n) => Velmora.UI2.current === n && !!document.querySelector(`.nz-page[data-page="${n}"]`), name);

test('help and the policy open from the landing before a grade, without entering the app', async () => {
  const page = await fresh();
  for (const [link, name] of [['/study/help', 'help'], ['/study/policy', 'policy']]) {
    await page.click(`.n-landing-footer a[href="${link}"]`);
    await shown(page, name);
    assert.deepEqual(await page.evaluate(async () => [Velmora.Library.grade, !!(await Velmora.KV.get('ui:onboarded'))]), [null, false], name);
    await page.goBack();
    await shown(page, 'landing');
  }
  // A study page still asks for the grade first.
  await page.click('.n-cta a[href="/study/dashboard"]');
  await shown(page, 'grade');
});

test('the help page gives a mail link to us and promises only buttons this build has', async () => {
  const page = await fresh();
  await page.click('.n-landing-footer a[href="/study/help"]');
  await shown(page, 'help');
  const got = await page.evaluate(() => ({
    mail: document.querySelector('.n-help-card a[href^="mailto:"]')?.getAttribute('href') ?? null,
    text: document.querySelector('.nz-page[data-page="help"]').textContent,
    mine: !!window.Velmora.Mine,
  }));
  assert.match(got.mail, /^mailto:[^@\s]+@[^@\s]+\.[a-z]+$/);
  if (!got.mine) assert.ok(!got.text.includes('زر الملزمة'), 'no booklet button before there is one');
  assert.ok(!got.text.includes('راسلنا،'), 'no «write to us» without a way to write');
});

test('a language change reloads on the screen the student was on', async () => {
  const cases = [
    // [screen, query, why]
    ['settings', '', 'the settings, where the language is changed'],
    ['note', 'kind=book&id=soc3m', 'a page with a query keeps its query'],
  ];
  for (const [name, q, why] of cases) {
    const page = await student();
    await page.evaluate(([n, qq]) => Velmora.UI2.go(n, qq), [name, q]);
    await shown(page, name);
    await Promise.all([page.waitForEvent('load'), page.evaluate(() => Velmora.I18N.set('en'))]);
    await page.waitForFunction(() => window.Velmora?.UI2?.current && document.documentElement.lang === 'en');
    await shown(page, name);
    assert.equal(await page.evaluate(() => Velmora.UI2.query), q, why);
    await page.close();
  }
});

test('English lines are whole: the library cards and the home\'s continue row', async () => {
  const page = await student('en');
  await page.evaluate(() => Velmora.UI2.go('books'));
  await shown(page, 'books');
  // The translation follows the drawing by a moment: wait for it (at most 5 s), then read what is left.
  const arabicLeft = () => [...document.querySelectorAll('.n-library-card[data-book] p, .n-library-card[data-book] h3, .n-page-head .n-eyebrow')]
    .map((el) => el.textContent.trim()).filter((t) => /[\u0600-\u06FF]/.test(t));
  await page.waitForFunction(() => ![...document.querySelectorAll('.n-library-card[data-book] p, .n-library-card[data-book] h3, .n-page-head .n-eyebrow')]
    .some((el) => /[\u0600-\u06FF]/.test(el.textContent)), null, { timeout: 5000 }).catch(() => {});
  assert.deepEqual(await page.evaluate(arabicLeft), [], 'no Arabic left in an English line');
  await page.evaluate(() => Velmora.UI2.go('dashboard'));
  await shown(page, 'dashboard');
  await page.waitForFunction(() => document.querySelector('.n-study-row[data-act="read"] .n-sub > span')?.textContent === 'Start reading', null, { timeout: 5000 }).catch(() => {});
  const first = await page.evaluate(() => document.querySelector('.n-study-row[data-act="read"] .n-sub > span')?.textContent);
  assert.equal(first, 'Start reading');
});

test('a new student\'s home starts reading; the whole library card opens its book', async () => {
  const page = await student();
  await page.evaluate(() => Velmora.UI2.go('dashboard'));
  await shown(page, 'dashboard');
  assert.equal(await page.evaluate(() => document.querySelector('[data-slot="read"]')?.textContent.trim()), 'ابدأ القراءة');
  await page.evaluate(() => Velmora.UI2.go('books'));
  await shown(page, 'books');
  await page.click('.n-library-card[data-book="soc3m"] .n-library-body p');
  await shown(page, 'note');
  assert.equal(await page.evaluate(() => Velmora.UI2.query), 'kind=book&id=soc3m');
});
