// Progress and review on screen: a fresh profile shows true zeros on the home, the achievements
// page, the map and the review page; what the student reads and answers shows on the home the same
// day; the next day (the page's clock moved as the host moves it at launch) the streak counts, the
// week ticks yesterday, and the wrong answer is due in review.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from './harness.mjs';

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

const DAY = 24 * 3600 * 1000;
const text = (page, css) => page.evaluate((c) => [...document.querySelectorAll(c)].map((e) => e.textContent.replace(/\s+/g, ' ').trim()), css);
const go = (page, name, q = '') => page.evaluate(async ([n, query]) => { await Velmora.UI2.go(n, query); return Velmora.UI2.current; }, [name, q]);

async function openApp(init) {
  const page = await h.open('/index.html', { init });
  await page.waitForFunction(() => window.Velmora?.UI2?.current);
  await page.evaluate(async () => {
    await Velmora.KV.set('ui:onboarded', true);
    await Velmora.KV.set('ui:session', { kind: 'guest', at: 1 });
    await Velmora.Library.setGrade('mid3');
    Velmora.UI2.setExp('motion', false);
  });
  return page;
}

test('fresh profile, a day of study, and the next day', async () => {
  const page = await openApp();
  const book = await page.evaluate(() => Velmora.Library.current().id);

  await test('a fresh profile shows true zeros', async () => {
    assert.equal(await go(page, 'dashboard'), 'dashboard');
    // Every figure of the progress parts is a zero, a goal's need, or today's date.
    const figs = await page.evaluate(() => {
      const parts = document.querySelectorAll('.nz-page [data-slot="stats"], .nz-page [data-slot="plan"], .nz-page [data-slot="week"], .nz-page [data-slot="goal"], .nz-page .nzh-ring, .nz-page .nzt-home');
      return [...parts].flatMap((p) => p.textContent.match(/[٠-٩]+/g) || []);
    });
    const today = await page.evaluate(() => new Date().getDate());
    const AR = (n) => String(n).replace(/[0-9]/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d]);
    const allowed = new Set(['٠', '١٠', '١', '٢٥', '٣', AR(today)]);
    assert.ok(figs.length >= 10, 'the progress parts are on the home');
    assert.deepEqual(figs.filter((f) => !allowed.has(f)), [], 'nothing but zeros, goals and the date');
    assert.deepEqual(await text(page, '[data-slot="stats"] [data-stat]'), ['٠', '٠', '٠', '٠']);
    assert.deepEqual(await text(page, '.nzh-week-line'), ['ابدأ سلسلتك اليوم: صفحة وحدة تكفي.']);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.nzh-day[data-state="done"]').length), 0);
    assert.deepEqual(await text(page, '.nzh-goal-title'), ['ثلاث خطوات صغيرة وتخلّص هدف اليوم']);
    assert.equal(await page.evaluate(() => !!document.querySelector('[data-slot="review-due"]')), false, 'nothing due');

    assert.equal(await go(page, 'achievements'), 'achievements');
    assert.deepEqual(await text(page, '.n-award-banner p'), ['حصلت على ٠ من ٦ شارات، ٠ نقطة تشجيعية']);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.n-award-grid .n-award').length), 6);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.n-award-grid .n-award[data-earned], .n-award-grid .n-badge').length), 0, 'no award is given for nothing');

    assert.equal(await go(page, 'map'), 'map');
    assert.deepEqual((await text(page, '.nzt-banner h2')), ['تقدّمك بالكتاب ٠٪']);
    assert.deepEqual(await text(page, '.nzt-tip'), ['ابدأ من الفصل الأول، وكل صفحة تحسب']);
    const chapters = await page.evaluate(() => Velmora.Library.current().chapters.length);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.nzt-stop-btn').length), chapters);

    assert.equal(await go(page, 'review'), 'review');
    assert.deepEqual(await text(page, '.nzt-review-banner h2'), ['مراجعتك تبدأ بعد أول اختبار']);
    assert.deepEqual(await text(page, '[data-stat] .n-stat-value'), ['٠', '٠', '٠', '٠']);
  });

  // A day of study, as the reader and the exam engine report it.
  const wrongId = await page.evaluate(async (b) => {
    for (let n = 5; n <= 9; n++) Velmora.Progress.page(b, n);
    const items = Velmora.Bank.list({ book: b, visible: true });
    Velmora.Progress.answer(true);
    Velmora.Progress.answer(true);
    Velmora.Progress.answer(false);
    Velmora.Progress.items([{ id: items[0].id, ok: true }, { id: items[1].id, ok: true }, { id: items[2].id, ok: false }]);
    Velmora.Review.record(items[0].id, true);
    Velmora.Review.record(items[2].id, false);
    await Velmora.Progress.flush();
    await Velmora.Review.flush();
    return items[2].id;
  }, book);

  await test('the same day: the home shows the pages, the answers and the streak begun', async () => {
    await go(page, 'dashboard');
    const rows = await text(page, '[data-slot="today"] .n-study-row strong');
    assert.deepEqual(rows, ['قرأت ٥ صفحات', 'حللت ٣ أسئلة', 'أول يوم بسلسلتك']);
    assert.deepEqual(await text(page, '[data-slot="today"] [data-goal="questions"] .n-sub'), ['صح ٢، دقّتك ٦٧٪']);
    assert.deepEqual(await text(page, '.nzh-week-line'), ['بديت سلسلتك اليوم. ارجع باچر وكبّرها.']);
    assert.equal(await page.evaluate(() => document.querySelector('.nzh-day[aria-current="date"]').dataset.state), 'done');
    assert.deepEqual(await text(page, '[data-stat="streak"]'), ['١']);
    assert.equal(await page.evaluate(() => document.querySelector('.n-welcome-art').dataset.share), '17', 'half the pages goal of three');
    await go(page, 'achievements');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.n-award-grid .n-award')].map((c) => !!c.querySelector('.n-badge'))),
      [true, false, false, false, false, false], 'the pages read hold a whole lesson (a one-page lesson): the first step, and nothing else yet');
  });
  await page.close();

  await test('the next day: the streak counts, the wrong answer is due, answering it right moves it out', async () => {
    const next = await openApp(`window.VelmoraClockOffset = ${DAY + 3600 * 1000};`);
    await go(next, 'dashboard');
    assert.deepEqual(await text(next, '[data-stat="streak"]'), ['١'], 'yesterday counts while today is still empty');
    assert.deepEqual(await text(next, '.nzh-week-line'), ['درست أمس. ادرس اليوم وتصير يومين ورا بعض.']);
    assert.deepEqual(await text(next, '[data-slot="review-due"] .n-sub'), ['سؤال واحد حان وقت مراجعتها']);
    assert.equal(await go(next, 'review'), 'review');
    assert.deepEqual(await text(next, '.nzt-review-banner h2'), ['سؤال واحد حان وقتها']);
    const left = await next.evaluate(async (id) => {
      Velmora.Review.record(id, true);
      return Velmora.Review.session();
    }, wrongId);
    assert.deepEqual(left, [], 'answered right, it leaves today\'s list');
    await go(next, 'dashboard');
    assert.equal(await next.evaluate(() => !!document.querySelector('[data-slot="review-due"]')), false);
    await next.close();
  });
});

test('the map: a chapter in the address opens its dialog with its lessons', async () => {
  const page = await openApp();
  const [book, chapter, lessons] = await page.evaluate(() => {
    const b = Velmora.Library.current();
    return [b.id, b.chapters[0].id, b.chapters[0].lessons.length];
  });
  await go(page, 'map', `book=${book}&chapter=${chapter}`);
  await page.waitForSelector('.nzt-lessons');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.nzt-lessons .nzt-lesson').length), lessons);
  await page.close();
});
