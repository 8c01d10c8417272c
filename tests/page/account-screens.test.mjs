// The sign-in screens in a browser against a scripted web API: the input rules, the words of every
// answer, the way on without a network, and the gate with accounts on and off.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from './harness.mjs';
import { SAY } from '../../app/online/auth-rules.js';

// ---- a scripted API: `reply[path](body)` gives [status, body]; every call is recorded ----
const calls = [];
let reply = {};
const PATHS = ['auth/methods', 'auth/password', 'auth/google/start', 'auth/code/start', 'auth/code/check', 'auth/finish', 'me', 'me/update', 'me/password', 'me/logout', 'me/delete'];
const routes = {};
for (const p of PATHS) {
  routes['/api/v1/' + p] = async (req, res) => {
    let text = '';
    for await (const c of req) text += c;
    let body = null;
    try { body = text ? JSON.parse(text) : null; } catch { body = text; }
    calls.push({ path: p, body });
    const [status, out] = reply[p] ? reply[p](body) : [404, { error: 'not_found' }];
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(out));
  };
}
const ALL_WAYS = () => [200, { password: true, email: true, google: true }];
function script(more = {}) {
  calls.length = 0;
  reply = { 'auth/methods': ALL_WAYS, ...more };
}
const sent = (path) => calls.filter((c) => c.path === path).map((c) => c.body);

let h;
let hOff;
before(async () => {
  h = await startPage({ routes, accounts: true, config: (base) => ({ api: base + '/api/v1', site: base, books: base, content: base + '/content/' }) });
});
after(async () => { await h?.close(); await hOff?.close(); });

/** A fresh page with a grade, the welcome done and the start-up finished. */
async function fresh(lang = 'ar', o = {}) {
  // Pages of one browser share their storage: each test starts from none.
  const page = await h.open('/index.html?lang=' + lang, { kv: 'local', init: 'localStorage.clear()', ...o });
  await page.waitForFunction(() => window.Velmora?.UI2?.current);
  await page.evaluate(async () => {
    await Velmora.KV.set('ui:onboarded', true);
    await Velmora.Library.setGrade('mid3');
    Velmora.UI2.setExp('motion', false);
  });
  return page;
}

/** Goes to an account screen and waits until its buttons can be used. */
async function show(page, name, query = '') {
  await page.evaluate(([n, q]) => Velmora.UI2.go(n, q), [name, query]);
  await page.waitForFunction((n) => {
    const p = document.querySelector('.nz-full .nz-page[data-page="' + n + '"]');
    const b = p?.querySelector('[data-auth="submit"]');
    return b && !b.disabled;
  }, name);
}
const errorText = (page) => page.$eval('.nz-full [data-auth="error"]', (e) => e.textContent);
async function submitAndWait(page) {
  await page.evaluate(() => { document.querySelector('.nz-full [data-auth="error"]').textContent = ''; });
  await page.click('.nz-full [data-auth="submit"]');
  await page.waitForFunction(() => document.querySelector('.nz-full [data-auth="error"]')?.textContent || !document.querySelector('.nz-full [data-auth="error"]'));
  return errorText(page).catch(() => '');
}
const local = (n) => 'a'.repeat(n - '@velmora.iq'.length) + '@velmora.iq';

test('the input rules: emails at 120 and 121 characters, short passwords, names, code digits', async () => {
  script({
    'auth/password': () => [200, { flow: 'F1', kind: 'password' }],
    'auth/finish': (b) => (b.profile ? [200, { token: 'T'.repeat(40), kind: 'signup', student: { id: 1, name: b.profile.name, email: 'x@y.iq', grade: 'mid3', password: true } }] : [200, { need: 'profile', hint: { email: local(120) } }]),
  });
  const page = await fresh();

  const first = [
    // screen, email, password, error shown, email sent (or none)
    ['signup', local(121), 'good-pass-1', SAY.email, null],
    ['signup', ' A' + local(120).slice(1).toUpperCase() + '\u200f', '1234567', SAY.pw_short, null],
    ['login', 'ali@velmora.iq', '', 'اكتب كلمة السر.', null],
    ['signup', local(120).toUpperCase(), 'good-pass-1', '', local(120)],
  ];
  for (const [screen, email, pw, error, want] of first) {
    calls.length = 0;
    await show(page, screen);
    await page.fill('.nz-full [data-auth="email"]', email);
    await page.fill('.nz-full [data-auth="password"]', pw);
    await page.click('.nz-full [data-auth="submit"]');
    if (want) await page.waitForFunction(() => Velmora.UI2.current === 'signup' && document.querySelector('[data-auth="name"]'));
    else await page.waitForFunction(() => document.querySelector('.nz-full [data-auth="error"]')?.textContent);
    assert.equal(want ? '' : await errorText(page), error, email);
    assert.deepEqual(sent('auth/password').map((b) => b.email), want ? [want] : [], email);
  }

  // The details step: names as typed, what is sent or what is said.
  const names = [
    ['محمد علي', null, 'two words'],
    ['محمد ع حسن', null, 'a word of one letter'],
    ['علي حسن 3', null, 'a digit'],
    ['  مُحَمَّد\u200b عَلِيّ   حَسَن ', 'مُحَمَّد عَلِيّ حَسَن', 'marks kept, invisible characters and spaces cleaned'],
    ['علـــي حســـن كاظـــم', 'علي حسن كاظم', 'elongation removed'],
  ];
  for (const [typed, want, why] of names) {
    calls.length = 0;
    await show(page, 'signup', 'need=1');
    await page.fill('.nz-full [data-auth="name"]', typed);
    await page.selectOption('.nz-full [data-auth="province"]', 'البصرة');
    await page.click('.nz-full .n-check');
    await page.click('.nz-full [data-auth="submit"]');
    if (want) {
      await page.waitForFunction(() => Velmora.UI2.current === 'dashboard');
      assert.equal(sent('auth/finish')[0].profile.name, want, why);
      assert.deepEqual(sent('auth/finish')[0].profile, { name: want, province: 'البصرة', school: '', grade: 'mid3', consent: true });
      // Back to a pending, proved flow for the next name.
      await page.evaluate(async () => { await Velmora.Account.logout(); await Velmora.Account.password('signup', 'a@b.iq', 'good-pass-1'); await Velmora.Account.finish(); });
    } else {
      await page.waitForFunction(() => document.querySelector('.nz-full [data-auth="error"]')?.textContent);
      assert.equal(await errorText(page), SAY.name, why);
      assert.equal(await page.$eval('.nz-full [data-auth="name"]', (e) => e.getAttribute('aria-invalid')), 'true');
      assert.equal(sent('auth/finish').length, 0, why);
    }
  }

  // Consent and governorate are asked for, in order.
  await show(page, 'signup', 'need=1');
  await page.fill('.nz-full [data-auth="name"]', 'زينب علي حسين');
  assert.equal(await submitAndWait(page), SAY.province);
  await page.selectOption('.nz-full [data-auth="province"]', 'بغداد');
  assert.equal(await submitAndWait(page), SAY.consent);

  // A code typed in Arabic-Indic digits is sent as ASCII, by itself at the sixth digit.
  script({
    'auth/code/start': () => [200, { flow: 'C1', to: 'a…@velmora.iq', ttl: 600 }],
    'auth/code/check': () => [400, { error: 'wrong', field: 'code', left: 4 }],
  });
  await page.evaluate(async () => { await Velmora.Account.logout(); await Velmora.Account.sendCode('email', 'ali@velmora.iq', { from: 'login' }); });
  await show(page, 'verify');
  assert.equal(await page.$eval('.nz-full [data-auth="resend"]', (b) => b.disabled), true, 'no resend in the first minute');
  await page.type('.nz-full [data-auth="code"]', '١٢٣x۴٥٦');
  await page.waitForFunction(() => document.querySelector('.nz-full [data-auth="error"]')?.textContent);
  assert.deepEqual(sent('auth/code/check'), [{ flow: 'C1', code: '123456' }]);
  assert.equal(await errorText(page), 'الرمز غلط، بقت ٤ محاولات');
  assert.equal(await page.$eval('.nz-full [data-auth="code"]', (e) => e.value), '', 'a wrong code empties the field');
  await page.close();
});

test('every answer of the service is shown in its words', async () => {
  const page = await fresh();
  const cases = [
    // code, extra reply fields, words
    ['password', { why: 'short' }, SAY.pw_short],
    ['password', { why: 'weak' }, SAY.pw_weak],
    ['password', { why: 'long' }, SAY.pw_long],
    ['wrong', { field: 'password', left: 3 }, 'كلمة السر غلط. بقت ٣ محاولات.'],
    ['wrong', { field: 'password', left: 0 }, 'كلمة السر غلط.'],
    ['tries', { field: 'password' }, SAY.pw_tries],
    ...['no_password', 'email_refused', 'slow_down', 'busy', 'method_off', 'expired', 'used', 'flow', 'cancelled', 'waiting', 'email', 'name', 'province', 'grade', 'school', 'consent', 'session']
      .map((c) => [c, {}, SAY[c]]),
    ['something_new', {}, SAY.offline],
  ];
  for (const [code, extra, words] of cases) {
    script({ 'auth/password': () => [400, { error: code, ...extra }] });
    await show(page, 'login');
    await page.fill('.nz-full [data-auth="email"]', 'ali@velmora.iq');
    await page.fill('.nz-full [data-auth="password"]', 'some password');
    assert.equal(await submitAndWait(page), words, code);
  }

  // No service at all: the connection's words.
  script({ 'auth/password': () => { throw new Error('down'); } });
  const scripted = routes['/api/v1/auth/password'];
  routes['/api/v1/auth/password'] = (req, res) => res.destroy();
  await show(page, 'login');
  await page.fill('.nz-full [data-auth="email"]', 'ali@velmora.iq');
  await page.fill('.nz-full [data-auth="password"]', 'x');
  assert.equal(await submitAndWait(page), SAY.offline);
  routes['/api/v1/auth/password'] = scripted;

  // The two answers that open a dialog leading to the other screen, with the email.
  for (const [code, from, to] of [['email_taken', 'signup', 'login'], ['no_account', 'login', 'signup']]) {
    script({ 'auth/password': () => [409, { error: code, field: 'email' }] });
    await show(page, from);
    await page.fill('.nz-full [data-auth="email"]', 'ali@velmora.iq');
    await page.fill('.nz-full [data-auth="password"]', 'good-pass-1');
    await page.click('.nz-full [data-auth="submit"]');
    await page.waitForSelector('.nz-layer .nz-dlg [data-slot="dialog-footer"] button');
    await page.click('.nz-layer .nz-dlg [data-slot="dialog-footer"] button');
    await page.waitForFunction((t) => Velmora.UI2.current === t, to);
    await page.waitForFunction(() => document.querySelector('.nz-full [data-auth="email"]')?.value === 'ali@velmora.iq');
  }

  // Code answers on the verify screen; after an expired code the resend opens at once.
  for (const [code, words, resend] of [['expired', SAY.expired, 'اطلب رمز جديد'], ['tries', SAY.tries, 'اطلب رمز جديد'], ['slow_down', SAY.slow_down, null]]) {
    script({ 'auth/code/start': () => [200, { flow: 'C', to: 'a…@velmora.iq' }], 'auth/code/check': () => [400, { error: code }] });
    await page.evaluate(() => Velmora.Account.sendCode('email', 'ali@velmora.iq', { from: 'login' }));
    await show(page, 'verify');
    await page.fill('.nz-full [data-auth="code"]', '');
    await page.type('.nz-full [data-auth="code"]', '123456');
    await page.waitForFunction(() => document.querySelector('.nz-full [data-auth="error"]')?.textContent);
    assert.equal(await errorText(page), words, code);
    const b = await page.$eval('.nz-full [data-auth="resend"]', (e) => [e.disabled, e.textContent]);
    if (resend) assert.deepEqual(b, [false, resend], code);
    else assert.equal(b[0], true, code);
  }

  // In English the words are the dictionary's, numbers included.
  const en = await fresh('en');
  script({ 'auth/password': () => [400, { error: 'wrong', field: 'password', left: 2 }] });
  await show(en, 'login');
  await en.fill('.nz-full [data-auth="email"]', 'ali@velmora.iq');
  await en.fill('.nz-full [data-auth="password"]', 'x');
  await en.click('.nz-full [data-auth="submit"]');
  await en.waitForFunction(() => /Wrong password/.test(document.querySelector('.nz-full [data-auth="error"]')?.textContent || ''));
  assert.match(await errorText(en), /^Wrong password\. 2 attempts left\.$/);
  assert.deepEqual(page.errors.filter((e) => !/Failed to load resource|ERR_/.test(e)), []);
  await page.close();
  await en.close();
});

test('without a network the student goes on studying and is asked again later', async () => {
  script();
  const page = await fresh();
  await h.context.setOffline(true);
  try {
    await show(page, 'signup');
    const notice = await page.$eval('.nz-full [data-auth="notice"]', (e) => e.textContent);
    assert.equal(notice, 'تحتاج إنترنت حتى تسوّي حسابك. تقدر تكمّل دراستك هسه، ونطلب منك أول ما يرجع الإنترنت.');
    assert.equal(await page.$eval('.nz-full [data-auth="email"]', (e) => e.offsetParent === null), true, 'the fields are hidden');
    await page.click('.nz-full [data-auth="later"]');
    await page.waitForFunction(() => Velmora.UI2.current === 'dashboard');
    await page.evaluate(() => Velmora.UI2.go('books'));
    assert.equal(await page.evaluate(() => Velmora.UI2.current), 'books', 'the gate lets the student through for the run');
  } finally {
    await h.context.setOffline(false);
  }
  // The next run asks again.
  const next = await fresh();
  await next.evaluate(() => Velmora.UI2.go('books'));
  assert.equal(await next.evaluate(() => Velmora.UI2.current), 'signup');

  // A service that offers no way yet lets everyone in at start.
  script({ 'auth/methods': () => [200, { password: false, email: false, google: false }] });
  const none = await h.open('/index.html', { kv: 'local', init: 'localStorage.clear();localStorage.setItem("vl:ui:onboarded","true");localStorage.setItem("vl:ui:grade","\\"mid3\\"")' });
  await none.waitForFunction(() => window.Velmora?.UI2?.current);
  assert.equal(await none.evaluate(() => [Velmora.UI2.current, Velmora.UI2A.grace].join()), 'dashboard,true');
  for (const p of [page, next, none]) await p.close();
});

test('the gate: study pages behind an account when accounts are on, never when off', async () => {
  script();
  const page = await fresh();
  const visits = [['books', 'signup'], ['policy', 'policy'], ['settings', 'signup']];
  for (const [asked, shown] of visits) {
    await page.evaluate((p) => Velmora.UI2.go(p), asked);
    assert.equal(await page.evaluate(() => Velmora.UI2.current), shown, asked);
  }
  script({ 'auth/code/start': () => [200, { flow: 'C', to: 'a…@velmora.iq' }] });
  await page.evaluate(() => Velmora.Account.sendCode('email', 'ali@velmora.iq', { from: 'login' }));
  await page.evaluate(() => Velmora.UI2.go('books'));
  assert.equal(await page.evaluate(() => Velmora.UI2.current), 'verify', 'a flow under way');
  await page.close();

  hOff = await startPage();
  const off = await hOff.open('/index.html', { kv: 'local' });
  await off.waitForFunction(() => window.Velmora?.UI2?.current);
  await off.evaluate(async () => { await Velmora.KV.set('ui:onboarded', true); await Velmora.Library.setGrade('mid3'); await Velmora.UI2.go('books'); });
  assert.deepEqual(await off.evaluate(() => [Velmora.UI2.current, Velmora.Account.required(), Velmora.Account.signedIn()]), ['books', false, true]);
  await off.evaluate(() => Velmora.UI2.go('login'));
  await off.waitForSelector('.nz-full [data-auth="notice"]');
  const words = await off.evaluate(() => [document.querySelector('.nz-full [data-auth="notice"]').textContent, document.querySelector('.nz-full [data-auth="guest"]').textContent.trim()]);
  assert.deepEqual(words, ['فلمورا ما يحتاج حساب: ابدأ الآن كزائر، وتقدّمك يبقى محفوظ على جهازك. حسابات الطلبة (للنقل بين الأجهزة) تجي قريبًا.', 'ادخل كزائر']);
  await off.close();
});
