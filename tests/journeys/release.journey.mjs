// Content releases as a student meets them. A fresh install shows the sixth scientific grade as
// coming soon; the local service then publishes the development release; after a relaunch (the
// sync at start) the grade opens, the student picks it, and the library's chemistry book opens and
// reads. The release also brings our booklets of the chapters the app does not carry built in: the
// side menu's booklets page lists them, and an item's source button opens the book with the quoted
// line on the reading line, outlined. Then a tampered release: after a relaunch nothing changes and
// the app keeps working.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { journey } from './harness.mjs';
import { on, publishRelease, reach, signUp, unpublishRelease } from './student.mjs';

const CHEM = 'chem-6sci-2025';
const PASSWORD = 'قمر-2027-نجمة';

const publish = publishRelease;
const unpublish = unpublishRelease;

// The way in: the grade picker (sixth scientific coming soon), the third intermediate grade, an account.
async function wayIn(j, email) {
  await j.launch();
  await j.resize(1200, 740);
  await j.waitFor({ css: '.n-landing-header' });
  await j.click({ css: '.n-hero-actions a[href="/login?mode=signup"]' });
  await on(j, 'grade');
  const sci6 = await j.read(`const r = document.querySelector('.nzg-grades input[value="sci6"]');
    return [r.disabled, r.closest('label').textContent]`);
  assert.equal(sci6[0], true, 'the sixth scientific grade cannot be chosen');
  assert.match(sci6[1], /قريبًا/);
  await j.click({ css: '.nzg-grades label:has(input[value="mid3"])' });
  await j.click({ css: '.nzg-grades button[type="submit"]' });
  await signUp(j, { email, password: PASSWORD, name: 'زينب علي حسين', school: 'إعدادية الرافدين' });
}

const soonIn = (j) => j.read(`return window.Velmora.Library.isSoon('sci6')`);
const lastSync = (j) => j.read('return window.Velmora.Sync.last()');

journey('release', async (j) => {
  try {
    await j.step('a fresh install: sixth scientific is coming soon', async () => {
      await wayIn(j, 'zainab.release@velmora.iq');
      assert.equal(await soonIn(j), true);
    });

    await j.step('the service publishes the development release; the app is started again', async () => {
      publish(j.content);
      assert.equal(await j.quit(), 0);
      await j.launch();
      await on(j, 'dashboard');
      await j.waitUntil('return !!window.Velmora.Sync.last()', 'the sync at start to end', 90000);
      const r = await lastSync(j);
      assert.equal(r.error, undefined, r.error);
      assert.ok(r.applied.some((a) => a.startsWith('books v')), JSON.stringify(r.applied));
      assert.equal(await soonIn(j), false, 'the grade is open');
    });

    await j.step('the grade picker: the student picks sixth scientific', async () => {
      await j.click({ css: '.nz-page[data-page="dashboard"] [data-act="go-grade"]' });
      await on(j, 'grade');
      await j.waitUntil(`return document.querySelector('.nzg-grades input[value="sci6"]')?.disabled === false`, 'sixth scientific choosable');
      await j.click({ css: '.nzg-grades label:has(input[value="sci6"])' });
      await j.click({ css: '.nzg-grades button[type="submit"]' });
      await on(j, 'dashboard');
      assert.equal(await j.read('return window.Velmora.Library.grade'), 'sci6');
      await j.waitUntil(`return document.querySelector('.nz-page[data-page="dashboard"] [data-slot="grade"]')?.textContent.includes('السادس العلمي')`, 'the home names the grade');
    });

    await j.step('the library shows chemistry', async () => {
      await j.click({ css: '.n-app-sidebar a[href="/study/books"]' });
      await on(j, 'books');
      await j.waitFor({ css: `.n-library-card[data-book="${CHEM}"] .n-cover` });
    });

    await j.step('chemistry opens and reads', async () => {
      await j.click({ text: 'المواد العلمية' });
      await reach(j, { css: `.n-library-card[data-book="${CHEM}"] .n-cover` });
      await on(j, 'note');
      await j.click({ css: '.nz-page[data-page="note"] .n-detail-hero [data-act="read"]' });
      await j.waitUntil(`return window.Velmora?.Reader?.st?.book?.id === ${JSON.stringify(CHEM)}`, 'chemistry in the reader', 60000);
      await j.waitUntil(`const el = document.querySelector('#pages canvas.pdf');
        return document.body.classList.contains('reading') && !!el && el.width > 0`, 'a page drawn', 90000);
    });

    await j.step('the booklets page lists a booklet for every chapter, seven of them from the release', async () => {
      const r = await lastSync(j);
      assert.equal(r.applied.filter((a) => a.startsWith('booklet ')).length, 7, JSON.stringify(r.applied));
      await j.click({ css: '[data-r="back"]' });
      await j.waitUntil(`return !document.body.classList.contains('reading')`, 'the reader closed');
      await j.click({ css: '.n-app-sidebar a[href="/study/notes"]' });
      await on(j, 'notes');
      await j.waitFor({ css: '.nzk-card' });
      const cards = await j.read(`return [...document.querySelectorAll('.nzk-card')].map((a) => a.dataset.booklet)`);
      assert.deepEqual(cards, [1, 2, 3, 4, 5, 6, 7, 8].map((n) => `bkl.${CHEM}.c${n}.velmora`));
    });

    await j.step('a booklet item\'s source opens the book on the quoted line', async () => {
      await reach(j, { css: `.nzk-card[data-booklet="bkl.${CHEM}.c2.velmora"]` });
      await on(j, 'notes');
      await j.waitFor({ css: '.nzk-item[data-item="c2-09"] .nzk-src' });
      const src = await j.read(`const b = window.Velmora.Booklets.get('bkl.${CHEM}.c2.velmora');
        return b.items.find((i) => i.id === 'c2-09').sources[0]`);
      await reach(j, { css: '.nzk-item[data-item="c2-09"] .nzk-src' }, 6);
      await j.waitUntil(`return document.body.classList.contains('reading')
        && !!document.querySelector('#pages > .page[data-n="${src.page}"] > .nzr-found')`, 'the quoted line outlined', 90000);
      // Where the quoted line's middle sits, from the laid-out page (the outline lasts four seconds).
      const line = await j.read(`const s = document.getElementById('scroller');
        const box = window.Velmora.Booklets.linesOf(window.Velmora.Booklets.resolve(${JSON.stringify(src)}))[0];
        const p = window.Velmora.Reader.st.pages[${src.page} - 1];
        return (p.top + ((box[1] + box[3]) / 2) * (p.ch / p.h) - s.scrollTop) / s.clientHeight`);
      assert.ok(Math.abs(line - 0.4) < 0.05, `the line on the reading line (${line})`);
      await j.shot('the source line in the book');
      await j.click({ css: '[data-r="back"]' });
      await on(j, 'notes');
      await j.waitUntil(`return !document.body.classList.contains('reading') && !!document.querySelector('.nzk-item[data-item="c2-09"]')`, 'back at the booklet');
    });
  } finally {
    unpublish(j.content);
  }
}, { timeout: 360000 });

journey('release-tampered', async (j) => {
  try {
    await j.step('a fresh install on the third intermediate grade', async () => {
      await wayIn(j, 'zainab.tampered@velmora.iq');
    });

    await j.step('the service publishes a release whose manifest was changed after signing', async () => {
      publish(j.content);
      const file = join(j.content, 'latest', 'release.json');
      const env = JSON.parse(readFileSync(file, 'utf8'));
      writeFileSync(file, JSON.stringify({ ...env, manifest: env.manifest.replace('"note":', '"note" :') }));
      assert.equal(await j.quit(), 0);
      await j.launch();
      await on(j, 'dashboard');
      await j.waitUntil('return !!window.Velmora.Sync.last()', 'the sync at start to end', 90000);
      const r = await lastSync(j);
      assert.equal(r.ok, false);
      assert.equal(r.error, 'توقيع الإصدار غير صحيح — رُفض كاملًا');
      assert.deepEqual(r.applied, []);
    });

    await j.step('nothing changed and the app keeps working', async () => {
      assert.equal(await soonIn(j), true);
      assert.equal(await j.read('return window.Velmora.Library.grade'), 'mid3');
      await j.click({ css: '.n-app-sidebar a[href="/study/books"]' });
      await on(j, 'books');
      await j.waitFor({ css: '.n-library-card[data-book="chem3m"] .n-cover' });
    });
  } finally {
    unpublish(j.content);
  }
}, { timeout: 300000 });
