// The shell in a browser: navigation and history, dialogs, the look, and the English interface.
/* global Velmora, until */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from './harness.mjs';

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

// Opens the page with a grade and the shell drawn (the start-up may still be on its way).
async function openShell(path = '/index.html', o = {}) {
  const page = await h.open(path, o);
  await page.waitForFunction(() => window.Velmora?.UI2);
  await page.evaluate(async () => {
    await Velmora.KV.set('ui:onboarded', true);
    await Velmora.KV.set('ui:session', { kind: 'guest', at: 1 });
    await Velmora.Library?.setGrade?.('mid3');
    await Velmora.UI2.init({ onboarding: true });
  });
  await page.waitForFunction(() => !!Velmora.UI2.current);
  await page.evaluate(UNTIL);
  return page;
}
// In the page: `until(fn)` resolves true as soon as fn() holds (checked every frame), false after 5 s.
const UNTIL = () => {
  window.until = (fn) => new Promise((ok) => {
    const end = performance.now() + 5000;
    const look = () => { if (fn()) ok(true); else if (performance.now() > end) ok(false); else requestAnimationFrame(look); };
    look();
  });
};

test('navigation: unknown page, repeated page, back with scroll, stale fills', async () => {
  const page = await openShell();
  await page.evaluate(() => Velmora.UI2.go('no-such-page'));
  assert.equal(await page.evaluate(() => Velmora.UI2.current), 'dashboard', 'an unknown page shows the home');

  const added = await page.evaluate(async () => {
    const n0 = history.length;
    await Velmora.UI2.go('books', 'x=1');
    await Velmora.UI2.go('books', 'x=1');
    return history.length - n0;
  });
  assert.equal(added, 1, 'the same page and query twice add one history entry');

  // go() resolves once the page is on screen and filled.
  await page.evaluate(() => Velmora.UI2.go('books'));
  const y = await page.evaluate(() => { Velmora.UI2.root.scrollTop = 180; return Velmora.UI2.root.scrollTop; });
  assert.ok(y > 100, 'the library is taller than the window');
  await page.evaluate(() => Velmora.UI2.go('settings'));
  const restored = await page.evaluate((want) => {
    history.back();
    return until(() => Velmora.UI2.current === 'books' && Velmora.UI2.root.scrollTop === want);
  }, y);
  assert.equal(restored, true, 'back returns to the library at its stored scroll offset');

  const left = await page.evaluate(async () => {
    const U = Velmora.UI2;
    U.page('slowpage', {
      title: 'صفحة بطيئة',
      build: () => { const d = document.createElement('div'); d.className = 'n-card'; return d; },
      wire: async (m) => { await release; const s = document.createElement('b'); s.dataset.mark = 'old'; m.appendChild(s); },
    });
    let open;
    const release = new Promise((ok) => { open = ok; });
    U.after('slowpage', (m) => { const s = document.createElement('i'); s.dataset.mark = 'old-after'; m.appendChild(s); });
    const slow = U.go('slowpage');
    await U.go('books');
    // The first page's filling finishes only now, after the second page is on screen.
    open();
    await slow;
    return { current: U.current, marks: document.querySelectorAll('[data-mark]').length, crumb: U.shell.querySelector('.n-breadcrumb strong').textContent };
  });
  assert.deepEqual(left, { current: 'books', marks: 0, crumb: 'المكتبة الدراسية' }, 'only the second page stays, untouched by the first');
  // The content channel may try the (absent) web service; only script errors count here.
  assert.deepEqual(page.errors.filter((e) => !/Failed to load resource/.test(e)), []);
});

test('dialogs: false keeps it open, a throw shows its message', async () => {
  const page = await openShell();
  const r = await page.evaluate(async () => {
    const U = Velmora.UI2;
    const d = U.dialog({ title: 'عنوان', actions: [{ label: 'لا', id: 'tNo', onClick: () => false }, { label: 'خطأ', id: 'tErr', onClick: () => { throw new Error('رسالة الخطأ'); } }] });
    const toastNow = () => U.layer.querySelector('[role="status"]')?.textContent;
    document.getElementById('tNo').click();
    // The action's button is disabled while it runs; a closing dialog turns inert at once.
    await until(() => !document.getElementById('tNo').disabled);
    const openAfterFalse = d.el.isConnected && !d.el.inert;
    document.getElementById('tErr').click();
    await until(() => toastNow() === 'رسالة الخطأ');
    const toast = toastNow();
    const openAfterThrow = d.el.isConnected && !d.el.inert;
    d.close();
    return { openAfterFalse, openAfterThrow, toast, closed: await until(() => !d.el.isConnected) };
  });
  assert.deepEqual(r, { openAfterFalse: true, openAfterThrow: true, toast: 'رسالة الخطأ', closed: true });
});

test('settings: the navigation choice moves between the bottom bar and the side menu, says so and is kept', async () => {
  const page = await openShell();
  await page.setViewportSize({ width: 420, height: 800 });
  await page.evaluate(() => Velmora.UI2.go('settings'));
  await page.waitForSelector('#navRow [role="radio"][data-nav="side"]');
  const seen = () => page.evaluate(() => ({
    order: [...document.querySelectorAll('.nz-page[data-page="settings"] .n-settings-row')].map((r) => r.id || r.querySelector('[data-look]')?.dataset.look || '').filter((x) => ['accentRow', 'navRow', 'cont'].includes(x)),
    checked: document.querySelector('#navRow [aria-checked="true"]')?.dataset.nav,
    nav: document.documentElement.dataset.nav,
    bar: !!document.querySelector('.nzh-bar') && getComputedStyle(document.querySelector('.nzh-bar')).display !== 'none',
  }));
  assert.deepEqual(await seen(), { order: ['accentRow', 'navRow', 'cont'], checked: 'bar', nav: 'bar', bar: true }, 'the bar by default, the row after the colours');
  await page.click('#navRow [data-nav="side"]');
  await page.waitForSelector('.nz-toast:has-text("رجعت القائمة الجانبية مثل قبل")');
  assert.deepEqual(await seen(), { order: ['accentRow', 'navRow', 'cont'], checked: 'side', nav: 'side', bar: false });
  await page.waitForFunction(async () => (await Velmora.KV.get('ui2:exp'))?.nav === 'side');
  await page.click('#navRow [data-nav="bar"]');
  await page.waitForSelector('.nz-toast:has-text("صار التنقّل من الشريط اللي تحت")');
  assert.equal((await seen()).nav, 'bar');
});

test('a notice takes clicks while shown and lets them through to what lies under it once faded', async () => {
  const page = await openShell();
  const r = await page.evaluate(async () => {
    const U = Velmora.UI2;
    U.toast('نص قصير');
    const note = U.layer.querySelector('.nz-toast');
    const hitAtNote = () => {
      const b = note.getBoundingClientRect();
      return document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2) === note;
    };
    await until(() => getComputedStyle(note).opacity === '1');
    const shown = hitAtNote();
    const faded = await new Promise((ok) => {
      const end = performance.now() + 6000;
      const look = () => (!note.classList.contains('nz-on') || performance.now() > end ? ok(!note.classList.contains('nz-on')) : setTimeout(look, 50));
      look();
    });
    return { shown, faded, hitWhenFaded: hitAtNote() };
  });
  assert.deepEqual(r, { shown: true, faded: true, hitWhenFaded: false });
});

test('the look: unknown accent, instant dark without motion, newest colour wins, kept across reloads', async () => {
  const page = await h.open('/index.html');
  await page.waitForFunction(() => window.Velmora?.KV);
  await page.evaluate(() => Velmora.KV.set('ui2:exp', { accent: 'purple', dark: false, motion: true }));
  await page.reload();
  const p2 = page;
  await p2.waitForFunction(() => window.Velmora?.UI2);
  await p2.evaluate(async () => { await Velmora.KV.set('ui:onboarded', true); await Velmora.KV.set('ui:session', { kind: 'guest' }); await Velmora.Library?.setGrade?.('mid3'); await Velmora.UI2.init({}); });
  await p2.waitForFunction(() => !!Velmora.UI2.current);
  assert.equal(await p2.evaluate(() => document.documentElement.dataset.accent), 'violet', 'an unknown accent shows violet');

  const instant = await p2.evaluate(() => {
    let crossings = 0;
    const real = document.startViewTransition?.bind(document);
    document.startViewTransition = (fn) => { crossings += 1; return real ? real(fn) : fn(); };
    Velmora.UI2.setExp('motion', false, true);
    Velmora.UI2.setExp('dark', true, true);
    return { dark: document.documentElement.classList.contains('n-dark'), crossings };
  });
  assert.deepEqual(instant, { dark: true, crossings: 0 }, 'dark mode with motion off switches at once');

  // The home's picture gives way to today's goal ring: the landing's picture is repainted the same way.
  await p2.evaluate(() => Velmora.UI2.go('landing'));
  await p2.evaluate(UNTIL);
  const shown = await p2.evaluate(async () => {
    const seen = new Set();
    const img = document.querySelector('img[data-art="hero"]');
    new MutationObserver(() => { if (img.src.startsWith('blob:')) seen.add(img.src); }).observe(img, { attributes: true, attributeFilter: ['src'] });
    Velmora.UI2.setExp('accent', 'blue');
    // The second colour comes once the first one's picture has started, before it is done.
    await Promise.resolve();
    Velmora.UI2.setExp('accent', 'green');
    await until(() => img.src.startsWith('blob:') && img.style.opacity === '');
    // The picture's violet parts must now lean green: more green than blue in its strong colours.
    await img.decode();
    const c = document.createElement('canvas');
    c.width = 160; c.height = 120;
    const x = c.getContext('2d');
    x.drawImage(img, 0, 0, 160, 120);
    const px = x.getImageData(0, 0, 160, 120).data;
    let g = 0; let b = 0;
    for (let i = 0; i < px.length; i += 4) {
      const [r0, g0, b0, a0] = [px[i], px[i + 1], px[i + 2], px[i + 3]];
      if (a0 < 200 || Math.max(r0, g0, b0) - Math.min(r0, g0, b0) < 60) continue;
      if (g0 > b0) g += 1; else b += 1;
    }
    return { blobs: seen.size, greener: g > b };
  });
  assert.deepEqual(shown, { blobs: 1, greener: true }, 'blue then green quickly shows only green');

  await p2.evaluate(() => Velmora.UI2.setExp('accent', 'teal'));
  await p2.reload();
  await p2.waitForFunction(() => window.Velmora?.UI2);
  await p2.evaluate(() => Velmora.UI2.init({}));
  await p2.waitForFunction(() => !!Velmora.UI2.current);
  assert.deepEqual(await p2.evaluate(() => [document.documentElement.dataset.accent, document.documentElement.classList.contains('n-dark')]), ['teal', true], 'the record survives a reload');
});

test('English: text and attributes translated, translate="no" and text areas kept, byLabel by Arabic', async () => {
  const page = await openShell('/index.html?lang=en');
  const r = await page.evaluate(async () => {
    const box = document.createElement('div');
    box.innerHTML = '<p id="t1">الإعدادات</p><p id="t2" translate="no">الإعدادات</p><textarea id="t3" placeholder="اكتب هنا">الإعدادات</textarea><p id="t4">١٢ طالب · بغداد</p>';
    Velmora.UI2.root.appendChild(box);
    // The language module translates added text from its observer, a moment later.
    await until(() => document.getElementById('t1').textContent === 'Settings');
    const $ = (id) => document.getElementById(id);
    return {
      lang: document.documentElement.lang, dir: document.documentElement.dir,
      t1: $('t1').textContent, t2: $('t2').textContent, t3: $('t3').value, ph: $('t3').placeholder, t4: $('t4').textContent,
      orig: Velmora.I18N.text($('t1')),
      byLabel: Velmora.I18N.byLabel(document, 'إغلاق القائمة').length,
      scrim: document.querySelector('.n-sidebar-scrim').getAttribute('aria-label'),
    };
  });
  assert.deepEqual(r, {
    lang: 'en', dir: 'ltr', t1: 'Settings', t2: 'الإعدادات', t3: 'الإعدادات', ph: 'Type here', t4: '12 students · Baghdad',
    orig: 'الإعدادات', byLabel: 1, scrim: 'Close the menu',
  });
  const ar = await h.open('/index.html?lang=ar', { init: "try { localStorage.setItem('vl-lang', 'en'); } catch {}" });
  await ar.waitForFunction(() => window.Velmora?.I18N);
  assert.deepEqual(await ar.evaluate(() => [document.documentElement.lang, Velmora.I18N.on, typeof window.VL_EN]), ['ar', false, 'undefined'], 'lang=ar in the query wins');
});
