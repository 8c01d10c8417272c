// A reading as a student makes it, on one of our mid3 textbooks: open the book at page 12, zoom with
// Ctrl+wheel, the contents and a chapter, a bookmark, the reading settings, quit; a fresh start opens
// the same book (the continue row's call) at the same page and zoom. Also the go-to sheet's digits
// and printed numbers, and the scrim that ignores the opening tap.
// VELMORA_SCREENS=1 saves the steps under build/screens/reader-*.png.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startPage, ROOT } from './harness.mjs';
import { openOverBuiltBooks, serveBuiltBooks } from './reader-fixture.mjs';

const ar = (n) => String(n).replace(/\d/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d]);

const routes = {};
let h;
const BOOK = 'chem3m';
const SHOTS = process.env.VELMORA_SCREENS ? join(ROOT, 'build', 'screens') : null;

before(async () => {
  serveBuiltBooks(routes, ROOT);
  h = await startPage({ routes });
});
after(() => h?.close());

const shot = async (page, name) => {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `reader-${name}.png`) });
};
const settle = (page) => page.evaluate(() => Velmora.Render.idle());
const where = (page) => page.evaluate(() => ({
  cur: Velmora.Reader.st.cur, zoom: Math.round(Velmora.Reader.st.zoom * 1000) / 1000,
  caption: document.querySelector('[data-r="caption"]').textContent,
}));

test('library book → page 12 → Ctrl+wheel zoom → contents → chapter → bookmark → settings → quit → continue: same page and zoom', async () => {
  const page = await openOverBuiltBooks(h); // the library has read the stored grade
  await page.setViewportSize({ width: 900, height: 740 });
  await page.evaluate(() => Velmora.Library.setGrade('mid3')); // chosen once, before the library shows
  // What the library card calls.
  await page.evaluate((id) => Velmora.UI2R.open(id, 12), BOOK);
  await settle(page);
  let w = await where(page);
  assert.equal(w.cur, 12);
  // The printed numbers come from the book's built data: its front pages carry none.
  const labels = await page.evaluate((id) => Velmora.Library.book(id).labels, BOOK);
  assert.equal(w.caption, `الصفحة ${ar(labels[11])} من ${ar(labels.at(-1))}`, 'file page 12 by its printed number, of the numbered pages');
  await shot(page, '1-page12');

  // Ctrl+wheel over the page zooms about the pointer.
  await page.mouse.move(450, 400);
  await page.keyboard.down('Control');
  for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -100);
  await page.keyboard.up('Control');
  await settle(page);
  w = await where(page);
  assert.ok(w.zoom > 1.3 && w.zoom < 5, `zoomed in: ${w.zoom}`);
  assert.equal(await page.locator('#zoomPill').isVisible(), true);

  // The contents: the current chapter open, a lesson of the next chapter chosen.
  await page.click('[data-r="toc"]');
  const toc = page.locator('[data-r="sheet"][data-kind="toc"]');
  await toc.waitFor();
  assert.equal(await toc.locator('details[open] .nzr-row.current').count(), 1, 'the current row is marked in the open chapter');
  const chapters = await page.evaluate((id) => Velmora.Library.book(id).chapters.map((c) => ({ from: c.from, title: c.title })), BOOK);
  const third = chapters[2];
  await toc.locator('details').nth(2).locator('summary').click();
  await toc.locator('details').nth(2).locator('.nzr-row').first().click();
  await settle(page);
  w = await where(page);
  assert.equal(w.cur, third.from, 'at the chapter start');
  assert.equal(await page.locator('[data-r="crumb2"]').textContent(), third.title);

  // A bookmark, seen in the contents.
  await page.click('[data-r="mark"]');
  assert.equal(await page.locator('[data-r="mark"]').getAttribute('aria-pressed'), 'true');
  assert.equal(await page.locator('[data-r="toastText"]').textContent(), 'وُضعت علامة على هذه الصفحة');
  await page.click('[data-r="toc"]');
  assert.equal(await page.locator('.nzr-marks .nzr-chip').count(), 1);
  await page.keyboard.press('Escape');

  // Reading settings: sepia paper, 80 % brightness, the ruler in the middle.
  await page.click('[data-r="prefs"]');
  const dlg = page.locator('[data-r="sheet"][data-kind="prefs"]');
  await dlg.getByRole('tab', { name: 'سيبيا' }).click();
  await dlg.getByRole('tab', { name: '٨٠٪' }).click();
  await dlg.getByRole('tab', { name: 'بالوسط' }).click();
  await shot(page, '2-settings');
  await dlg.locator('[data-r="done"]').click();
  const look = await page.evaluate(() => ({
    filter: getComputedStyle(document.querySelector('#pages canvas.pdf')).filter,
    ruler: !document.querySelector('[data-r="ruler"]').hidden,
  }));
  assert.deepEqual(look, { filter: 'sepia(0.45) saturate(1.15) brightness(0.8)', ruler: true });
  const before = await where(page);
  await shot(page, '3-read');

  // Quit: the position is kept (the window's pause saves at once).
  await page.evaluate(() => window.VelmoraLife('pause'));
  await page.click('[data-r="back"]');
  await page.waitForFunction(() => !document.body.classList.contains('reading'));
  await page.close();

  // A fresh start; the continue row opens the current book where it was left.
  const again = await openOverBuiltBooks(h);
  await again.setViewportSize({ width: 900, height: 740 });
  const current = await again.evaluate(() => Velmora.Library.current()?.id);
  assert.equal(current, BOOK, 'the book read last is the current one');
  await again.evaluate(() => Velmora.UI2R.openBook());
  await settle(again);
  const after = await where(again);
  assert.deepEqual(after, before, 'same page and zoom');
  const kept = await again.evaluate(() => ({
    marks: Velmora.UI2R.marks, prefs: Velmora.UI2R.prefs, pressed: document.querySelector('[data-r="mark"]').getAttribute('aria-pressed'),
  }));
  assert.deepEqual(kept, { marks: [third.from], prefs: { page: 'sepia', bright: 0.8, ruler: 'mid' }, pressed: 'true' });

  await again.close();

  // Another start: the subject space's «continue from page» opens the same place, zoom included.
  // The shell's first screen is in place before it is asked to go elsewhere: a later start-up
  // navigation would replace the subject space.
  const later = await openOverBuiltBooks(h);
  await later.setViewportSize({ width: 900, height: 740 });
  await later.evaluate(() => Velmora.UI2.go('note', 'kind=subject&id=chem'));
  await later.waitForFunction(() => /تابع من صفحة/.test(document.querySelector('.n-detail-hero [data-act="read"]')?.textContent || ''));
  await later.click('.n-detail-hero [data-act="read"]');
  await later.waitForFunction(() => Velmora.Reader.st.pages.length > 0);
  await settle(later);
  assert.deepEqual(await where(later), before, 'same page and zoom from the subject space');
  await later.close();
});

test('go-to takes printed numbers in any digits; the scrim ignores the tap that opened the sheet', async () => {
  const page = await openOverBuiltBooks(h);
  await page.setViewportSize({ width: 900, height: 740 });
  await page.evaluate((id) => Velmora.UI2R.open(id, 5), BOOK);
  await settle(page);
  // A printed number's file page, from the book's built data (its front pages come first).
  const labels = await page.evaluate((id) => Velmora.Library.book(id).labels, BOOK);
  const file = (printed) => labels.indexOf(printed) + 1;
  const cases = [
    ['٢٦', file(26), 'Arabic-Indic printed 26'],
    ['۱۲', file(12), 'Extended Arabic-Indic'],
    ['ص 9', file(9), 'everything but digits dropped'],
  ];
  for (const [typed, n, why] of cases) {
    await page.click('[data-r="caption"]');
    const field = page.locator('[data-r="goField"]');
    await field.fill(typed);
    await field.press('Enter');
    await settle(page);
    assert.equal((await where(page)).cur, n, why);
  }
  await page.click('[data-r="caption"]');
  await page.locator('[data-r="goField"]').fill('');
  await page.click('[data-r="goBtn"]');
  assert.equal(await page.locator('[data-r="sheet"]').getAttribute('data-kind'), 'go', 'no number: the sheet stays');

  const scrim = await page.evaluate(async () => {
    const U = Velmora.UI2R;
    U.openGo();
    const s = document.querySelector('[data-r="scrim"]');
    s.click();
    const early = !document.querySelector('[data-r="sheet"]').hidden && document.querySelector('[data-r="sheet"]').classList.contains('shown');
    await new Promise((ok) => setTimeout(ok, 450));
    s.click();
    return { early, late: document.querySelector('[data-r="sheet"]').classList.contains('shown') };
  });
  assert.deepEqual(scrim, { early: true, late: false });
  await page.close();
});
