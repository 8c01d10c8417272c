// What several journeys do the same way, with the mouse and the keyboard only: the screen the app
// shows, filling a field, reaching something further down a page, signing up with a password.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './harness.mjs';

/** The screen the app shows now. */
export const current = (j) => j.read('return window.Velmora?.UI2?.current ?? null');

/** Waits for `page` to be the screen shown. */
export const on = (j, page) => j.waitUntil(`return window.Velmora?.UI2?.current === ${JSON.stringify(page)}
  && !!document.querySelector('.nz-page[data-page=${JSON.stringify(page)}]')`, `the ${page} screen`);

/** Waits until a sign-in screen's button can be pressed (not busy). */
export const ready = (j) => j.waitUntil(`const b = document.querySelector('.nz-full [data-auth="submit"]');
  return !!b && !b.disabled`, 'the form to be ready');

/** Clicks a field, selects what it holds and pastes `text` over it. */
export async function fill(j, target, text) {
  await j.click(target);
  await j.key('ctrl+a');
  await j.paste(text);
  const css = target.css;
  if (css) await j.waitUntil(`return document.querySelector(${JSON.stringify(css)})?.value === ${JSON.stringify(text)}`, `${css} to hold the text`);
}

/** Turns the wheel until the target is in the window, then clicks it. */
export async function reach(j, target, notches = 3) {
  await reveal(j, target, notches);
  await j.click(target);
}

/** Turns the wheel until the target is in the window and stands still there. */
export async function reveal(j, target, notches = 3) {
  for (let i = 0; i < 12; i++) {
    const r = await j.waitFor(target);
    if (r.inView && !r.covered) break;
    await j.scroll(r.y < 0 ? -notches : notches);
    await new Promise((ok) => setTimeout(ok, 250));
  }
  // A smooth scroll may still be moving the target: click once it stands still.
  let last = null;
  await j.until(async () => {
    const r = await j.waitFor(target);
    const still = last && Math.abs(r.y - last.y) < 1 && Math.abs(r.x - last.x) < 1;
    last = r;
    return still;
  }, `${JSON.stringify(target)} to stand still`, 5000).catch(() => {});
}

/** The words a sign-in screen says about what went wrong (waits for some). */
export async function errorShown(j) {
  await j.waitUntil(`return !!document.querySelector('.nz-full [data-auth="error"]')?.textContent`, 'the form\'s error');
  return j.text('.nz-full [data-auth="error"]');
}

/** Presses the confirming button of the dialog shown. */
export async function confirm(j) {
  await j.click({ css: '.nz-layer .nz-dlg [data-slot="dialog-footer"] button' });
}

/**
 * From the sign-up screen to the home: e-mail and password, then the details (full name, the
 * first governorate of the list, school, consent). Resolves with the student the app keeps.
 */
export async function signUp(j, { email, password, name, school }) {
  await on(j, 'signup');
  await ready(j);
  await fill(j, { css: '[data-auth="email"]' }, email);
  await fill(j, { css: '[data-auth="password"]' }, password);
  await j.click({ css: '.nz-full [data-auth="submit"]' });
  await j.waitFor({ css: '[data-auth="name"]' });
  await fill(j, { css: '[data-auth="name"]' }, name);
  // The governorate: the list is a native menu; from the focused list, the Down key picks the next one.
  await j.key('Tab');
  await j.waitUntil('return document.activeElement?.dataset.auth === "province"', 'the governorate list focused');
  await j.key('Down');
  await j.waitUntil('return document.querySelector(\'[data-auth="province"]\').value === "بغداد"', 'Baghdad chosen');
  await fill(j, { css: '[data-auth="school"]' }, school);
  await j.click({ css: '.nza-consent .n-check' });
  await j.waitUntil('return document.querySelector(\'.nza-consent .n-check\').getAttribute("aria-checked") === "true"', 'the consent ticked');
  await j.shot('the details filled in');
  await j.click({ css: '.nz-full [data-auth="submit"]' });
  await on(j, 'dashboard');
  const student = await j.read('return window.Velmora.Account.student()');
  assert.deepEqual([student.name, student.email, student.province, student.school, student.password],
    [name, email, 'بغداد', school, true]);
  return student;
}

/**
 * A fresh profile from the landing: the start button, the third intermediate grade, then an
 * account (see `signUp`). The window is `size` wide and tall.
 */
export async function startSignedUp(j, account, size = [940, 760]) {
  await j.launch();
  await j.resize(...size);
  await j.click({ css: '.n-hero-actions a[href="/login?mode=signup"]' });
  await on(j, 'grade');
  await j.click({ css: '.nzg-grades label:has(input[value="mid3"])' });
  await j.click({ css: '.nzg-grades button[type="submit"]' });
  return signUp(j, account);
}

/** From the side menu's library to `book` open in the reader (a science book, by its card). */
export async function openScienceBook(j, book, timeout = 60000) {
  await j.click({ css: '.n-app-sidebar a[href="/study/books"]' });
  await on(j, 'books');
  await j.click({ text: 'المواد العلمية' });
  await reach(j, { css: `.n-library-card[data-book="${book}"] .n-cover` }, 2);
  await on(j, 'note');
  await j.click({ css: '.nz-page[data-page="note"] .n-detail-hero [data-act="read"]' });
  await j.waitUntil(`return window.Velmora?.Reader?.st?.book?.id === ${JSON.stringify(book)}`, `${book} in the reader`, timeout);
}

/** Publishes the development release into the service's content folder, as `make run` does. */
export function publishRelease(dir) {
  execFileSync('node', [join(ROOT, 'tools', 'release', 'build-release.mjs'), '--out', dir,
    '--key', join(ROOT, 'build', 'release-keys.json')], { stdio: 'ignore' });
}

/** Takes the release back, so the journeys after this one see the app as built. */
export const unpublishRelease = (dir) => { for (const d of ['latest', 'files']) rmSync(join(dir, d), { recursive: true, force: true }); };

/** The grade picker from the home: the grade chosen, back on the home. */
export async function pickGrade(j, grade) {
  await j.click({ css: '.nz-page[data-page="dashboard"] [data-act="go-grade"]' });
  await on(j, 'grade');
  await j.waitUntil(`return document.querySelector('.nzg-grades input[value="${grade}"]')?.disabled === false`, `${grade} choosable`);
  await j.click({ css: `.nzg-grades label:has(input[value="${grade}"])` });
  await j.click({ css: '.nzg-grades button[type="submit"]' });
  await on(j, 'dashboard');
  assert.equal(await j.read('return window.Velmora.Library.grade'), grade);
}

/**
 * The sixth scientific grade, opened by the channel: a fresh profile signs up on the third
 * intermediate grade, the service publishes the development release, the app is started again
 * (the sync at start opens the grade) and the student picks sixth scientific on the grade picker.
 */
export async function sixthScientific(j, account, size = [1200, 740]) {
  await startSignedUp(j, account, size);
  publishRelease(j.content);
  assert.equal(await j.quit(), 0);
  await j.launch();
  await on(j, 'dashboard');
  await j.waitUntil('return !!window.Velmora.Sync.last()', 'the sync at start to end', 90000);
  await pickGrade(j, 'sci6');
}

/** Waits until the reader shows its current page drawn. */
export const pageDrawn = (j, ms = 90000) => j.waitUntil(`const el = document.querySelector('#pages [data-n="' + window.Velmora.Reader.st.cur + '"] canvas.pdf');
  return document.body.classList.contains('reading') && !!el && el.width > 0`, 'the page drawn', ms);
