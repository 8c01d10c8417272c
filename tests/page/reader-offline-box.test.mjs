// Books offline on screen: a book's box downloads with live progress and says so, stops without a
// reason, says why a download could not go on, deletes after a confirmation; and the words it uses.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from './harness.mjs';
import { makePdf, cut, servePieces, FAULTS } from './reader-fixture.mjs';

const routes = {};
let h, page;

before(async () => {
  h = await startPage({ routes });
  page = await h.open('/index.html');
  await page.waitForFunction(() => Velmora.Offline.base !== '' && Velmora.UI2O);
});
after(() => h?.close());

function book(id, pages = 6) {
  const b = cut(makePdf(pages, 40000 + pages), 65536);
  return { id, ...b, ctl: servePieces(routes, id, b) };
}

/** Puts the box of `id` on the page, once it has drawn. */
const place = (id) => page.evaluate(async (id) => {
  document.querySelector('#testBox')?.remove();
  const host = document.createElement('div');
  host.id = 'testBox';
  host.style.cssText = 'position:fixed;inset:0;z-index:45;background:#fff;padding:24px'; // over the shell, under its dialogs
  document.body.append(host);
  const box = Velmora.UI2O.box(id);
  host.append(box);
  for (let i = 0; i < 400 && !box.dataset.state; i++) await new Promise((ok) => setTimeout(ok, 25));
}, id);

const look = () => page.evaluate(() => {
  const b = document.querySelector('#testBox #offBox');
  return {
    state: b?.dataset.state, title: b?.querySelector('.nzo-title')?.textContent || '',
    why: b?.querySelector('#offWhy')?.textContent || '', buttons: [...(b?.querySelectorAll('.nzo-acts button') || [])].map((x) => x.id),
    bar: b?.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow') ?? null,
  };
});

async function until(check, what) {
  for (let i = 0; i < 300; i++) {
    const v = await check();
    if (v) return v;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

test('the box downloads with live progress, then says the book is kept; deleting asks first', async () => {
  const a = book('box-a', 12);
  a.ctl.faults.set(3, FAULTS.hold(a.ctl));
  await page.evaluate(({ seed, base }) => Velmora.Offline.init(seed, base), { seed: { 'box-a': a.entry }, base: h.url });
  await place('box-a');
  assert.deepEqual(await look(), { state: 'none', title: 'اقرأه بلا إنترنت', why: '', buttons: ['offGet'], bar: null });
  await page.click('#offGet');
  // Piece 3 is held: the box shows the download under way with what has come so far.
  const busy = await until(async () => { const l = await look(); return l.state === 'busy' && Number(l.bar) > 0 && l; }, 'progress');
  assert.deepEqual(busy.buttons, ['offStop']);
  assert.match(busy.title, /^يتنزّل الكتاب… [٠-٩]+٪$/);
  a.ctl.held.splice(0).forEach(({ res, body }) => { res.writeHead(200, { 'content-length': body.length }); res.end(body); });
  a.ctl.faults.delete(3);
  const done = await until(async () => { const l = await look(); return l.state === 'ready' && l; }, 'ready');
  assert.deepEqual(done, { state: 'ready', title: 'محفوظ على جهازك', why: '', buttons: ['offDel'], bar: null });

  await page.click('#offDel');
  const dialog = page.locator('[data-slot="dialog-content"]');
  assert.equal(await dialog.locator('[data-slot="dialog-title"]').textContent(), 'تحذف الكتاب من جهازك؟');
  await dialog.getByRole('button', { name: 'احذف من الجهاز' }).click();
  const gone = await until(async () => { const l = await look(); return l.state === 'none' && l; }, 'deleted');
  assert.equal(gone.title, 'اقرأه بلا إنترنت');
});

test('stopping leaves the book partly kept with no reason; a failure says why, by its kind', async () => {
  const b = book('box-b', 12);
  b.ctl.faults.set(4, FAULTS.hold(b.ctl));
  await page.evaluate(({ seed, base }) => Velmora.Offline.init(seed, base), { seed: { 'box-b': b.entry }, base: h.url });
  await place('box-b');
  await page.click('#offGet');
  await until(async () => (await look()).state === 'busy' && Number((await look()).bar) > 0, 'progress');
  await page.click('#offStop');
  const stopped = await until(async () => { const l = await look(); return l.state === 'partial' && l; }, 'partial');
  assert.deepEqual({ ...stopped, title: undefined }, { state: 'partial', title: undefined, why: '', buttons: ['offGet', 'offDel'], bar: null });
  assert.match(stopped.title, /^محفوظ منه [٠-٩]+٪ على جهازك$/);
  b.ctl.held.splice(0).forEach(({ res }) => res.destroy());

  const cases = [
    [FAULTS.status(404), 'الكتاب غير متوفر على الخادم هسه. جرّب بعدين.', 'a missing piece'],
    [FAULTS.wrongByte(), 'وصل جزء تالف، ويعيد تنزيله لمن تكمل.', 'a damaged piece'],
  ];
  // Each case waits for words other than the last case's: the box may still show them right after the click.
  let shown = '';
  for (const [fault, words, why] of cases) {
    b.ctl.faults.set(4, fault);
    await page.click('#offGet');
    const l = await until(async () => { const x = await look(); return x.why && x.why !== shown && x; }, why);
    assert.equal(l.why, `توقف التنزيل: ${words}`, why);
    shown = l.why;
  }
  b.ctl.faults.delete(4);

  await h.context.setOffline(true);
  try {
    await page.click('#offGet');
    const l = await until(async () => { const x = await look(); return x.why && x.why !== shown && x; }, 'offline');
    assert.equal(l.why, 'توقف التنزيل: انقطع الإنترنت، ويكمل من وين وقف لمن يرجع.');
    assert.equal(l.state, 'partial', 'nothing started');
  } finally {
    await h.context.setOffline(false);
  }
});

test('sizes, percentages and counted books read as the student reads them', async () => {
  const got = await page.evaluate(() => {
    const O = Velmora.UI2O;
    return {
      mb: [0, 40000, 2345678].map(O.mb),
      pct: [[1, 3], [5, 0], [9, 9]].map(([a, b]) => O.pct(a, b)),
      words: [1, 2, 3, 10, 11].map(O.booksWord),
      other: O.reasonOf('nobase'),
    };
  });
  assert.deepEqual(got, {
    mb: ['٠٫١ ميغا', '٠٫١ ميغا', '٢٫٣ ميغا'],
    pct: [33, 0, 100],
    words: ['كتاب', 'كتابين', 'كتب', 'كتب', 'كتابًا'],
    other: 'توقف التنزيل: صار خلل، جرّب مرة ثانية.',
  });
});
