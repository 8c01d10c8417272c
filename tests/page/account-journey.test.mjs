// A student's account, walked through in a browser against our own web service (a fresh SQLite
// folder on loopback): sign up, still signed in after a restart, sign out, a wrong password and the
// right one, delete the account. Then a Google sign-in left half-way when the app was closed, and
// finished at the next start through a stand-in for Google. Screenshots go to build/screens/.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { ROOT, startPage } from './harness.mjs';
import { startService, fakeIssuer } from './account-service.mjs';
import { SAY } from '../../app/online/auth-rules.js';

const SHOTS = join(ROOT, 'build', 'screens');
let h;
let service;
let issuer;

before(async () => {
  await mkdir(SHOTS, { recursive: true });
  // The page's site is the service, so its Content-Security-Policy lets the page reach it.
  h = await startPage({ accounts: true, config: () => ({ api: service.api, site: service.url, books: service.url, content: service.url + '/content/' }) });
  issuer = await fakeIssuer();
  service = await startService({ origin: h.url, issuer: issuer.url });
});
after(async () => { await h?.close(); await service?.close(); await issuer?.close(); });

// Opens the app; pages of one browser share the store, so a new page is the app started again.
async function launch(init) {
  const page = await h.open('/index.html', { kv: 'local', init });
  await page.waitForFunction(() => window.Velmora?.UI2?.current);
  await page.evaluate(() => Velmora.UI2.setExp('motion', false));
  return page;
}
const on = (page, screen) => page.waitForFunction((s) => Velmora.UI2.current === s && !!document.querySelector('.nz-page[data-page="' + s + '"]'), screen);
const ready = (page) => page.waitForFunction(() => { const b = document.querySelector('.nz-full [data-auth="submit"]'); return b && !b.disabled; });
const errorOf = async (page) => {
  await page.waitForFunction(() => document.querySelector('.nz-full [data-auth="error"]')?.textContent);
  return page.$eval('.nz-full [data-auth="error"]', (e) => e.textContent);
};
const shot = (page, name) => page.screenshot({ path: join(SHOTS, 'journey-' + name + '.png') });
async function confirm(page) {
  await page.waitForSelector('.nz-layer .nz-dlg [data-slot="dialog-footer"] button');
  await page.click('.nz-layer .nz-dlg [data-slot="dialog-footer"] button');
}

const EMAIL = 'zainab.ali@velmora.iq';
const PASSWORD = 'نجمة-2027-قمر';

test('sign up, restart, sign out, a wrong password, the right one, delete the account', async () => {
  const page = await launch('localStorage.clear()');
  await on(page, 'landing');
  await shot(page, '1-landing');
  await page.click('.nz-full a[href="/login?mode=signup"]');

  // Signing up needs the grade first: the account carries it.
  await on(page, 'grade');
  await page.check('.nzg-grades input[value="mid3"]');
  await shot(page, '2-grade');
  await page.click('.nzg-grades button[type="submit"]');
  await on(page, 'signup');
  await ready(page);
  await page.fill('[data-auth="email"]', EMAIL);
  await page.fill('[data-auth="password"]', PASSWORD);
  await shot(page, '3-signup');
  await page.click('[data-auth="submit"]');

  await page.waitForSelector('[data-auth="name"]');
  await page.fill('[data-auth="name"]', 'زينب علي حسين');
  await page.selectOption('[data-auth="province"]', 'البصرة');
  await page.fill('[data-auth="school"]', 'ثانوية المتميزات');
  await page.click('.nza-consent .n-check');
  await shot(page, '4-details');
  await page.click('[data-auth="submit"]');
  await on(page, 'dashboard');
  const student = await page.evaluate(() => Velmora.Account.student());
  assert.deepEqual([student.name, student.email, student.province, student.school, student.grade, student.password], ['زينب علي حسين', EMAIL, 'البصرة', 'ثانوية المتميزات', 'mid3', true]);
  const avatar = (p) => p.$eval('.n-app-topbar .n-avatar', (e) => e.textContent);
  assert.equal(await avatar(page), 'ز', 'the top bar shows the student\'s first letter');
  await shot(page, '5-home');
  await page.close();

  // Quit and start again: still signed in, straight to the home.
  const again = await launch();
  await on(again, 'dashboard');
  assert.equal(await again.evaluate(() => Velmora.Account.signedIn()), true);
  assert.equal(await avatar(again), 'ز');
  assert.equal(await again.evaluate(() => Velmora.Account.refresh(true)), 'ok', 'the service knows the session');

  // Sign out from the profile page.
  await again.evaluate(() => Velmora.UI2.go('profile'));
  await on(again, 'profile');
  await again.waitForSelector('[data-auth="signout"]');
  assert.equal(await again.$eval('#pfName', (e) => e.value), 'زينب علي حسين');
  await again.click('[data-auth="signout"]');
  await confirm(again);
  await on(again, 'login');
  await ready(again);

  // A wrong password: its words and the attempts left; then the right one.
  await again.fill('[data-auth="email"]', EMAIL);
  await again.fill('[data-auth="password"]', 'not-my-password');
  await again.click('[data-auth="submit"]');
  assert.equal(await errorOf(again), 'كلمة السر غلط. بقت ٤ محاولات.');
  assert.equal(await again.$eval('[data-auth="password"]', (e) => [e.value, e.getAttribute('aria-invalid')].join()), ',true');
  await shot(again, '6-wrong-password');
  await again.fill('[data-auth="password"]', PASSWORD);
  await again.click('[data-auth="submit"]');
  await on(again, 'dashboard');

  // The account's details on the profile page: a school changed, a new password refused
  // without the right current one.
  await again.evaluate(() => Velmora.UI2.go('profile'));
  await again.waitForSelector('#pfSchool');
  await again.fill('#pfSchool', 'إعدادية النجاح');
  await again.fill('#pfCurrent', 'not-my-password');
  await again.fill('#pfPassword', 'another-pass-9');
  await again.click('[data-slot="profile-form"] button[type="submit"]');
  await again.waitForFunction(() => document.querySelector('[data-slot="profile-form"] [data-auth="error"]')?.textContent);
  assert.equal(await again.$eval('[data-slot="profile-form"] [data-auth="error"]', (e) => e.textContent), 'كلمة السر الحالية غلط.');
  await shot(again, '6-profile');
  assert.equal(await again.evaluate(() => Velmora.Account.student().school), 'إعدادية النجاح');

  // Delete the account from the settings page.
  await again.evaluate(() => Velmora.UI2.go('settings'));
  await on(again, 'settings');
  await again.waitForSelector('[data-auth="delete"]');
  await again.click('[data-auth="delete"]');
  await confirm(again);
  await on(again, 'signup');
  assert.equal(await again.evaluate(() => Velmora.Account.signedIn()), false);

  // The account is gone from the service: signing in finds none.
  await again.evaluate(() => Velmora.UI2.go('login'));
  await ready(again);
  await again.fill('[data-auth="email"]', EMAIL);
  await again.fill('[data-auth="password"]', PASSWORD);
  await again.click('[data-auth="submit"]');
  await again.waitForSelector('.nz-layer .nz-dlg');
  assert.match(await again.$eval('.nz-layer .nz-dlg', (e) => e.textContent), /ما لقينا حساب بهذا البريد/);
  assert.deepEqual(again.errors.filter((e) => !/Failed to load resource|ERR_|Content Security Policy/.test(e)), []);
  await again.close();
});

test('a Google sign-in left on Google\'s page when the app closed is finished at the next start', async () => {
  // The browser window is kept from opening: the test plays the student's browser itself.
  const page = await launch('localStorage.clear();window.open = (u) => { window.__opened = u; return null; }');
  await page.evaluate(async () => { await Velmora.KV.set('ui:onboarded', true); await Velmora.Library.setGrade('mid3'); await Velmora.UI2.go('signup'); });
  await on(page, 'signup');
  await ready(page);
  await page.click('[data-auth="google"]');
  await on(page, 'verify');
  const url = await page.evaluate(() => window.__opened);
  assert.ok(url && url.startsWith(issuer.url + '/authorize'), url);
  await shot(page, '7-google-verify');
  await page.click('[data-auth="submit"]');
  assert.equal(await errorOf(page), SAY.waiting, 'not finished on Google\'s page yet');
  await page.close();

  // The student finishes on Google's page while the app is closed.
  issuer.next({ sub: 'g-77', email: 'Zahraa.Kareem@gmail.com', name: 'زهراء كريم جاسم' });
  const back = await fetch(url);
  assert.equal(back.status, 200);
  assert.match(await back.text(), /تأكدنا من حسابك/);

  // Next start: the pending flow is finished, the details come prefilled with Google's name.
  const next = await launch();
  await next.waitForSelector('[data-auth="name"]');
  assert.equal(await next.$eval('[data-auth="name"]', (e) => e.value), 'زهراء كريم جاسم');
  await next.selectOption('[data-auth="province"]', 'النجف');
  await next.click('.nza-consent .n-check');
  await next.click('[data-auth="submit"]');
  await on(next, 'dashboard');
  const st = await next.evaluate(() => Velmora.Account.student());
  assert.deepEqual([st.email, st.google, st.password, st.province], ['zahraa.kareem@gmail.com', true, false, 'النجف']);
  await next.close();
});
