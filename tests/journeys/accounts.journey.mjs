// A student's account in the real window, against our own web service on loopback: the landing, the
// grade picker, sign-up with an e-mail and a password, the details, the home; the app quit and started
// again, still signed in; signed out, a wrong password (its words, the attempts left), the right one;
// the account deleted from the settings, and the app back on the sign-up screen.
import assert from 'node:assert/strict';
import { journey } from './harness.mjs';
import { confirm, current, errorShown, fill, on, reach, ready, signUp } from './student.mjs';

const EMAIL = 'zainab.ali@velmora.iq';
const PASSWORD = 'نجمة-2027-قمر';
const NAME = 'زينب علي حسين';
const SCHOOL = 'ثانوية المتميزات';

journey('accounts', async (j) => {
  const signedIn = () => j.read('return window.Velmora.Account.signedIn()');

  await j.step('the landing on a fresh profile', async () => {
    await j.launch();
    await j.resize(1200, 740);
    await j.waitFor({ css: '.n-landing-header' });
    assert.equal(await current(j), 'landing');
  });

  await j.step('start: the grade picker', async () => {
    await j.click({ css: '.n-hero-actions a[href="/login?mode=signup"]' });
    await on(j, 'grade');
    await j.waitFor({ css: '.nzg-grades label:has(input[value="mid3"])' });
    assert.equal(await j.read('return document.querySelector(\'.nzg-grades input[value="mid3"]\').checked'), true, 'the open grade is preselected');
  });

  await j.step('the grade chosen: the sign-up screen', async () => {
    await j.click({ css: '.nzg-grades button[type="submit"]' });
    await on(j, 'signup');
    await ready(j);
    assert.equal(await j.read('return window.Velmora.Library.grade'), 'mid3');
  });

  await j.step('sign up and the details: the home', async () => {
    await signUp(j, { email: EMAIL, password: PASSWORD, name: NAME, school: SCHOOL });
    assert.equal(await signedIn(), true);
  });

  await j.step('quit and relaunch: the home, still signed in', async () => {
    assert.equal(await j.quit(), 0);
    await j.launch();
    await on(j, 'dashboard');
    assert.equal(await signedIn(), true);
    assert.equal(await j.read('return window.Velmora.Account.student().email'), EMAIL);
  });

  await j.step('my account: the details kept', async () => {
    await j.click({ css: '.n-app-sidebar a[href="/study/profile"]' });
    await on(j, 'profile');
    await j.waitFor({ css: '[data-auth="signout"]' });
    assert.equal(await j.read('return document.querySelector("#pfName").value'), NAME);
  });

  await j.step('sign out: the sign-in screen', async () => {
    await reach(j, { css: '[data-auth="signout"]' });
    await j.waitFor({ css: '.nz-layer .nz-dlg' });
    await confirm(j);
    await on(j, 'login');
    await ready(j);
    assert.equal(await signedIn(), false);
  });

  await j.step('a wrong password: its words and the attempts left', async () => {
    await fill(j, { css: '[data-auth="email"]' }, EMAIL);
    await fill(j, { css: '[data-auth="password"]' }, 'not-my-password');
    await j.click({ css: '.nz-full [data-auth="submit"]' });
    assert.equal(await errorShown(j), 'كلمة السر غلط. بقت ٤ محاولات.');
    assert.deepEqual(await j.read(`const p = document.querySelector('[data-auth="password"]');
      return [p.value, p.getAttribute('aria-invalid')]`), ['', 'true'], 'the password is emptied and marked');
    assert.equal(await current(j), 'login');
  });

  await j.step('the right password: the home', async () => {
    await fill(j, { css: '[data-auth="password"]' }, PASSWORD);
    await j.click({ css: '.nz-full [data-auth="submit"]' });
    await on(j, 'dashboard');
    assert.equal(await signedIn(), true);
  });

  await j.step('the settings: delete my account', async () => {
    await j.click({ css: '.n-app-sidebar a[href="/study/settings"]' });
    await on(j, 'settings');
    await reach(j, { css: '[data-auth="delete"]' });
    await j.waitFor({ css: '.nz-layer .nz-dlg' });
    assert.match(await j.text('.nz-layer .nz-dlg'), /حذف حسابك/);
  });

  await j.step('deleted: the sign-up screen', async () => {
    await confirm(j);
    await on(j, 'signup');
    await ready(j);
    assert.equal(await signedIn(), false);
    await j.waitUntil(`return [...document.querySelectorAll('.nz-toast')].some((t) => t.textContent.includes('انحذف حسابك'))`, 'the notice that the account is gone');
    await j.waitFor({ css: '[data-auth="email"]' });
    await j.waitFor({ css: '[data-auth="password"]' });
  });

  await j.step('the account is gone: signing in finds none', async () => {
    await j.click({ css: '.nz-full [data-auth="footer"] a[href="/login"]' });
    await on(j, 'login');
    await ready(j);
    await fill(j, { css: '[data-auth="email"]' }, EMAIL);
    await fill(j, { css: '[data-auth="password"]' }, PASSWORD);
    await j.click({ css: '.nz-full [data-auth="submit"]' });
    await j.waitFor({ css: '.nz-layer .nz-dlg' });
    assert.match(await j.text('.nz-layer .nz-dlg'), /ما لقينا حساب بهذا البريد/);
    assert.equal(await signedIn(), false);
  });
});
