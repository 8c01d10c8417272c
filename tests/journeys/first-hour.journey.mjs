// A new student's first hour, as it was tried by hand: the landing's help, policy and language
// links go where they say; the start through the grade and sign-up to the home, which offers to
// start (not continue) reading; a way in while signed in leads home; the library card opens its
// book; with the network gone, a book never downloaded says so under its own name and the home's
// continue row stays; the settings change the language on the spot and the look to dark; the
// reader's arrow keys turn pages; a 400 px window keeps the home inside it.
import assert from 'node:assert/strict';
import { journey } from './harness.mjs';
import { on, reach, signUp } from './student.mjs';

// A book of the grade that is not the one the home offers first: its failed opening must not move
// the continue row to it.
const FAILING = 'soc3m';

journey('first-hour', async (j) => {
  const current = () => j.read('return window.Velmora?.UI2?.current ?? null');
  const lang = () => j.read('return document.documentElement.lang');
  const has = (name) => j.read(`return !!window.Velmora?.[${JSON.stringify(name)}]`);
  // The side menu's name at its top leads to the landing; it stays in view however long the menu.
  const toLanding = async () => {
    await j.click({ css: '.n-app-sidebar .n-brand' });
    await on(j, 'landing');
  };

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

  await j.step('help from the landing: the help page, with a way to write to us', async () => {
    await reach(j, { css: '.n-landing-footer a[href="/study/help"]' });
    await on(j, 'help');
    const mail = await j.read('return document.querySelector(\'.n-help-card a[href^="mailto:"]\')?.getAttribute(\'href\') ?? null');
    assert.match(mail, /^mailto:[^@\s]+@[^@\s]+$/);
    const answers = await j.read('return document.querySelector(\'.nz-page[data-page="help"]\').textContent');
    if (!(await has('Mine'))) assert.ok(!answers.includes('زر الملزمة'), 'no booklet button is promised');
    assert.equal(await j.read('return window.Velmora.Library.grade'), null, 'no grade was asked for');
    await toLanding();
  });

  await j.step('the policy from the landing, before consenting to anything', async () => {
    await reach(j, { css: '.n-landing-footer a[href="/study/policy"]' });
    await on(j, 'policy');
    const text = await j.text('.nz-page[data-page="policy"] .n-policy');
    if (!(await has('Reports'))) assert.ok(!text.includes('تحت السؤال'), 'no error report under a question');
    await toLanding();
  });

  await j.step('English and back from the landing: the landing again each time', async () => {
    let before = j.loads();
    await j.click({ css: '#langToggle' });
    await j.until(() => j.loads() > before, 'the page to load in English');
    await j.waitFor({ css: '.n-landing-header' });
    assert.deepEqual([await current(), await lang()], ['landing', 'en']);
    before = j.loads();
    await j.click({ css: '#langToggle' });
    await j.until(() => j.loads() > before, 'the page to load in Arabic');
    await j.waitFor({ css: '.n-landing-header' });
    assert.deepEqual([await current(), await lang()], ['landing', 'ar']);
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

  await j.step('signed in, the landing\'s ways in lead home', async () => {
    for (const css of ['.n-hero-actions a[href="/login?mode=signup"]', '.n-landing-nav a[href="/login"]']) {
      await toLanding();
      await j.click({ css });
      await on(j, 'dashboard');
    }
  });

  await j.step('the library: a card opens its book from anywhere on it', async () => {
    await j.click({ css: '.n-app-sidebar a[href="/study/books"]' });
    await on(j, 'books');
    await reach(j, { css: `.n-library-card[data-book="${FAILING}"] h3` });
    await on(j, 'note');
    assert.equal(await j.read('return new URLSearchParams(window.Velmora.UI2.query).get(\'id\')'), FAILING);
  });

  await j.step('offline, a book never downloaded: its own name and the student\'s words', async () => {
    const before = await j.read('return window.Velmora.Library.current()?.id ?? null');
    assert.notEqual(before, FAILING);
    await j.network(false);
    await j.click({ css: '.nz-page[data-page="note"] .n-detail-hero [data-act="read"]' });
    await j.waitUntil('const c = document.querySelector(\'#load\'); return !!c && !c.hidden && c.dataset.kind === \'error\'', 'the reader\'s error', 60000);
    const shown = await j.read(`return { code: document.querySelector('#load').dataset.code,
      line: document.querySelector('#errCode').textContent, crumb: document.querySelector('[data-r="crumb1"]')?.textContent ?? null }`);
    assert.equal(shown.code, 'BOOK_NOT_DOWNLOADED');
    assert.ok(!/Error|failed/i.test(shown.line), shown.line);
    assert.equal(shown.crumb, 'الاجتماعيات');
    await j.click({ css: '#loadBack' });
    await j.waitUntil('return !document.body.classList.contains(\'reading\')', 'the reader closed');
    assert.equal(await j.read('return window.Velmora.Library.current()?.id ?? null'), before, 'the continue row stays');
    await j.network(true);
  });

  await j.step('the settings: the language changes where the student is, then the dark look', async () => {
    await j.click({ css: '.n-app-sidebar a[href="/study/settings"]' });
    await on(j, 'settings');
    const before = j.loads();
    await reach(j, { css: '#langRow' });
    await j.waitFor({ css: '.nz-lang-pick button[lang="en"]' });
    await j.click({ css: '.nz-lang-pick button[lang="en"]' });
    await j.until(() => j.loads() > before, 'the page to load in English');
    await on(j, 'settings');
    assert.equal(await lang(), 'en');
    await reach(j, { css: '[data-look="dark"]' });
    await j.waitUntil('return document.documentElement.classList.contains(\'n-dark\')', 'the dark look');
    const back = j.loads();
    await reach(j, { css: '#langRow' });
    await j.waitFor({ css: '.nz-lang-pick button[lang="ar"]' });
    await j.click({ css: '.nz-lang-pick button[lang="ar"]' });
    await j.until(() => j.loads() > back, 'the page to load in Arabic');
    await on(j, 'settings');
    assert.equal(await lang(), 'ar');
  });

  await j.step('the reader: the left arrow turns to the next page of an Arabic book', async () => {
    await j.click({ css: '.n-app-sidebar a[href="/study/dashboard"]' });
    await on(j, 'dashboard');
    const book = await j.read('return window.Velmora.Library.current().id');
    await reach(j, { css: `.nz-page[data-page="dashboard"] .n-study-row[data-book="${book}"]` });
    await j.waitUntil(`return window.Velmora?.Reader?.st?.book?.id === ${JSON.stringify(book)} && window.Velmora.Reader.st.pages.length > 0`, 'the book in the reader', 60000);
    const first = await j.read('return window.Velmora.Reader.st.cur');
    await j.key('Left');
    await j.until(async () => (await j.read('return window.Velmora.Reader.st.cur')) > first, 'the next page');
    const next = await j.read('return window.Velmora.Reader.st.cur');
    await j.key('Right');
    await j.until(async () => (await j.read('return window.Velmora.Reader.st.cur')) < next, 'the page before');
    await j.click({ css: '[data-r="back"]' });
    await j.waitUntil('return !document.body.classList.contains(\'reading\')', 'the reader closed');
    await on(j, 'dashboard');
  });

  await j.step('400 px: the home stays inside the window', async () => {
    await j.resize(400, 740);
    await j.waitUntil('return document.documentElement.clientWidth <= 400', 'the narrow window');
    // Out of the window is what a student would see cut or scroll sideways to: a part an
    // ancestor clips (a card's decoration) is not.
    const out = await j.read(`const W = document.documentElement.clientWidth;
      const clipped = (el) => {
        for (let a = el.parentElement; a; a = a.parentElement) {
          if (getComputedStyle(a).overflowX === 'visible') continue;
          const r = a.getBoundingClientRect();
          if (r.left >= -1 && r.right <= W + 1) return true;
        }
        return false;
      };
      return [...document.querySelectorAll('.nz-page[data-page="dashboard"] *')].filter((el) => {
        const r = el.getBoundingClientRect(); return r.width > 0 && (r.left < -1 || r.right > W + 1) && !clipped(el);
      }).map((el) => el.tagName + '.' + (el.getAttribute('class') || '')).slice(0, 5)`);
    assert.deepEqual(out, []);
    assert.ok(await j.read('return document.scrollingElement.scrollWidth <= document.documentElement.clientWidth'), 'no sideways scroll');
  });
}, { timeout: 600000 });
