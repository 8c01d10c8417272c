// Screenshots of the four sign-in screens with an error shown, for a designer's eye (written to
// build/screens/, not compared): Arabic and English, light and dark, narrow.
/* global Velmora */
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { ROOT, startPage } from './harness.mjs';

const OUT = join(ROOT, 'build', 'screens');
const json = (res, status, body) => { res.writeHead(status, { 'content-type': 'application/json' }); res.end(JSON.stringify(body)); };
const routes = {
  '/api/v1/auth/methods': (req, res) => json(res, 200, { password: true, email: true, google: true }),
  '/api/v1/auth/password': async (req, res) => {
    let text = '';
    for await (const c of req) text += c;
    if (JSON.parse(text).mode === 'signup') json(res, 200, { flow: 'F', kind: 'password' });
    else json(res, 400, { error: 'wrong', field: 'password', left: 3 });
  },
  '/api/v1/auth/code/start': (req, res) => json(res, 200, { flow: 'C', to: 'z…@velmora.iq', ttl: 600 }),
  '/api/v1/auth/code/check': (req, res) => json(res, 400, { error: 'wrong', field: 'code', left: 4 }),
  '/api/v1/auth/finish': (req, res) => json(res, 200, { need: 'profile', hint: { email: 'zainab@velmora.iq' } }),
};

// Each screen, and how its error is brought up.
const SCREENS = [
  ['signup', '', async (p) => { await p.fill('[data-auth="email"]', 'zainab@velmora'); await p.click('[data-auth="submit"]'); }],
  ['login', '', async (p) => { await p.fill('[data-auth="email"]', 'zainab@velmora.iq'); await p.fill('[data-auth="password"]', 'x'); await p.click('[data-auth="submit"]'); }],
  ['details', 'need=1', async (p) => { await p.fill('[data-auth="name"]', 'زينب علي'); await p.click('[data-auth="submit"]'); }],
  ['verify', '', async (p) => { await p.type('[data-auth="code"]', '123456'); }],
];

test('the sign-in screens with an error, in both languages, light and dark, narrow', async () => {
  await mkdir(OUT, { recursive: true });
  const h = await startPage({ routes, accounts: true, config: (base) => ({ api: base + '/api/v1', site: base, books: base, content: base + '/content/' }) });
  const looks = [];
  try {
    for (const lang of ['ar', 'en']) {
      const page = await h.open('/index.html?lang=' + lang, { kv: 'local', init: 'localStorage.clear()' });
      await page.setViewportSize({ width: 380, height: 820 });
      await page.waitForFunction(() => window.Velmora?.UI2?.current);
      await page.evaluate(async () => {
        await Velmora.KV.set('ui:onboarded', true);
        await Velmora.Library.setGrade('mid3');
        Velmora.UI2.setExp('motion', false);
        await document.fonts.ready;
      });
      for (const dark of [false, true]) {
        await page.evaluate((d) => Velmora.UI2.setExp('dark', d), dark);
        for (const [name, query, fail] of SCREENS) {
          if (name === 'details') await page.evaluate(async () => { await Velmora.Account.password('signup', 'zainab@velmora.iq', 'x'); await Velmora.Account.finish(); });
          if (name === 'verify') await page.evaluate(() => Velmora.Account.sendCode('email', 'zainab@velmora.iq', { from: 'login' }));
          await page.evaluate(([s, q]) => Velmora.UI2.go(s === 'details' ? 'signup' : s, q), [name, query]);
          await page.waitForFunction(() => { const b = document.querySelector('.nz-full [data-auth="submit"]'); return b && !b.disabled; });
          await fail(page);
          await page.waitForFunction(() => document.querySelector('.nz-full [data-auth="error"]')?.textContent);
          const look = await page.evaluate(async () => {
            await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
            const root = document.documentElement;
            const error = document.querySelector('.nz-full [data-auth="error"]');
            const box = error.getBoundingClientRect();
            return {
              dir: getComputedStyle(document.querySelector('.nz-full')).direction,
              dark: root.classList.contains('n-dark') || root.dataset.theme === 'dark',
              errorShown: box.width > 0 && box.height > 0 && box.left >= 0 && box.right <= innerWidth,
              wider: root.scrollWidth > innerWidth,
            };
          });
          looks.push({ screen: `${name} ${lang} ${dark ? 'dark' : 'light'}`, ...look });
          assert.deepEqual(look, { dir: lang === 'ar' ? 'rtl' : 'ltr', dark, errorShown: true, wider: false },
            `${name}, ${lang}, ${dark ? 'dark' : 'light'}: the screen's direction, look and error within 380 px`);
          await page.screenshot({ path: join(OUT, `auth-${name}-${lang}-${dark ? 'dark' : 'light'}-380.png`), fullPage: true });
        }
      }
      await page.close();
    }
  } finally {
    await h.close();
  }
  assert.equal(looks.length, SCREENS.length * 4, 'every screen in both languages and both looks');
});

test('the student\'s own pages show the real state of a fresh install, no sample data', async () => {
  const h = await startPage();
  try {
    const page = await h.open('/index.html?lang=ar', { kv: 'local', init: 'localStorage.clear()' });
    await page.waitForFunction(() => window.Velmora?.UI2?.current);
    await page.evaluate(async () => { await Velmora.KV.set('ui:onboarded', true); await Velmora.Library.setGrade('mid3'); Velmora.UI2.setExp('motion', false); });
    const seen = {};
    // The achievements page comes with the progress record; this build leaves it out.
    for (const name of ['settings', 'profile', 'help', 'policy']) {
      await page.evaluate((n) => Velmora.UI2.go(n), name);
      await page.waitForFunction((n) => Velmora.UI2.current === n && !!document.querySelector(`.nz-page[data-page="${n}"]`), name);
      await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
      seen[name] = await page.evaluate(() => document.querySelector('.n-app-main').innerText);
      await page.screenshot({ path: join(OUT, `student-${name}-ar-light-1200.png`) });
    }
    assert.match(seen.profile, /الثالث المتوسط/);
    assert.doesNotMatch(seen.profile, /نموذج|١٢٠ نقطة|٥٩ صفحة/);
    assert.doesNotMatch(seen.policy, /قائمة ما قبل النشر/);
    assert.match(seen.help, /شلون أضيف ملزمتي؟/);
    // A name longer than 40 characters is kept cut to 40; a goal to 120.
    await page.evaluate((n) => Velmora.UI2.go(n), 'profile');
    await page.waitForSelector('#pfName');
    await page.fill('#pfName', 'ز'.repeat(45));
    await page.fill('#pfGoal', 'م'.repeat(130));
    await page.click('[data-slot="profile-form"] button[type="submit"]');
    await page.waitForFunction(async () => (await Velmora.KV.get('ui:profile'))?.name);
    const p = await page.evaluate(() => Velmora.KV.get('ui:profile'));
    assert.deepEqual([p.name.length, p.goal.length], [40, 120]);
    await page.close();
  } finally {
    await h.close();
  }
});
