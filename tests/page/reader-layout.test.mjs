// The reader's layout: when pages pair into spreads and how they pair by printed number, where the
// end cards sit, zoom clamps about the point under the pointer, and the reading position kept.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from './harness.mjs';
import { makePdf, servePdf, openBook } from './reader-fixture.mjs';

const routes = {};
let h;
let page;

before(async () => {
  h = await startPage({ routes });
  servePdf(routes, '/b/six.pdf', makePdf(6, 200));
  servePdf(routes, '/b/sixty.pdf', makePdf(60, 200));
  page = await h.open('/index.html');
  await page.waitForFunction(() => Velmora.Offline.base !== '');
});
after(() => h?.close());

const textbook = (id, path, extra = {}) => ({ id, title: id, textbook: true, url: `${h.url}${path}`, ...extra });

test('spreads show only on a view at least 960 wide and wider than 1.1 times its height', async () => {
  const cases = [
    [960, 800, true, '960 is more than 1.1 × 800'],
    [960, 880, false, '960 is not more than 1.1 × 880'],
    [959, 600, false, 'narrower than 960'],
    [1200, 740, true, 'the usual desktop window'],
  ];
  const b = textbook('lay-six', '/b/six.pdf', { labels: [1, 2, 3, 4, 5, 6] });
  await openBook(page, b);
  for (const [w, hgt, spread, why] of cases) {
    await page.setViewportSize({ width: w, height: hgt });
    const look = () => {
      const st = Velmora.Reader.st;
      return { spread: st.spread, pairTops: st.pages[1].top === st.pages[2].top };
    };
    // Laid out for this window: the pages' width is the view's (each case changes the width or
    // the spread), and the spread as it should be; else, after a while, as it stands.
    await page.waitForFunction(([w, want]) => {
      const s = document.querySelector('#scroller');
      const st = Velmora.Reader.st;
      return innerWidth === w && document.querySelector('#pages').style.width === `${s.clientWidth}px`
        && st.spread === want && (st.pages[1].top === st.pages[2].top) === want;
    }, [w, spread], { timeout: 5000 }).catch(() => {});
    const got = await page.evaluate(look);
    assert.deepEqual(got, { spread, pairTops: spread }, why);
  }
  await page.setViewportSize({ width: 1200, height: 740 });
});

test('a textbook pairs its pages by printed number', async () => {
  const cases = [
    [[3, 4, 5, 6, 7, 8], [2, 1, 2, 1, 2, 1], 'a file starting at printed 3: printed 4 opens a pair with 5, the first page stands alone'],
    [[8, 9, 10, null, 12, 13], [1, 2, 1, 2, 1, 2], 'a page without a label between 10 and 12 counts as 11'],
    [[null, null, 1, 2, 3, 4], [2, 1, 2, 1, 2, 1], 'front pages count back from the first printed number (0, -1)'],
    [[1, 2, 3, 4, null, null], [2, 1, 2, 1, 2, 1], 'pages after the last number count on'],
    [null, [2, 1, 2, 1, 2, 1], 'no labels: page 1 counts as 1'],
  ];
  for (const [labels, cols, why] of cases) {
    const got = await page.evaluate((labels) => Velmora.Layout.spreadCols({ id: 'x', textbook: true, labels }, 6), labels);
    assert.deepEqual(got, cols, why);
  }
  const own = await page.evaluate(() => Velmora.Layout.spreadCols({ id: 'local-1', local: true, labels: [3, 4, 5, 6, 7, 8] }, 6));
  assert.deepEqual(own, [1, 2, 1, 2, 1, 2], 'a file of the student pairs by place in the file');

  // On screen: the first file page (printed 3) alone on its row, printed 4 and 5 side by side.
  await openBook(page, textbook('lay-from3', '/b/six.pdf', { labels: [3, 4, 5, 6, 7, 8] }));
  const rows = await page.evaluate(() => {
    const st = Velmora.Reader.st;
    return { spread: st.spread, rows: st.pages.map((p) => Velmora.Layout.rowOf(p.n - 1).map((i) => i + 1).join('-')) };
  });
  assert.deepEqual(rows, { spread: true, rows: ['1-1', '2-3', '2-3', '4-5', '4-5', '6-6'] });
});

test('end cards follow each chapter, end the row in spreads, and a chapter past the file ends with the book', async () => {
  const chapters = [
    { id: 'c1', n: 1, title: 'الأول', from: 1, to: 3, lessons: [] },
    { id: 'c2', n: 2, title: 'الثاني', from: 4, to: 9, lessons: [] },
  ];
  await openBook(page, textbook('lay-ends', '/b/six.pdf', { labels: [2, 3, 4, 5, 6, 7], chapters }));
  const got = await page.evaluate(() => {
    const st = Velmora.Reader.st;
    const slots = [...document.querySelectorAll('#pages > .cend')].map((s) => ({
      after: Number(s.dataset.after), height: s.offsetHeight,
      kinds: st.pages[Number(s.dataset.after) - 1].ends.map((c) => c.kind),
    }));
    const slot3 = document.querySelector('.cend[data-after="3"]');
    return {
      spread: st.spread, slots,
      // Printed 2 opens a pair with printed 3; the chapter's card closes that row.
      row1: Velmora.Layout.rowOf(0).map((i) => i + 1),
      nextRowBelowCard: st.pages[3].top >= slot3.offsetTop + slot3.offsetHeight,
      page4Col: st.pages[3].col,
    };
  });
  assert.equal(got.spread, true);
  assert.deepEqual(got.row1, [1, 2]);
  assert.deepEqual(got.slots.map((s) => [s.after, s.kinds]), [[3, ['chapter_end']], [6, ['chapter_end', 'book_end']]]);
  assert.ok(got.slots[0].height >= 380 && got.slots[1].height >= 800, `minimum heights: ${JSON.stringify(got.slots)}`);
  assert.ok(got.nextRowBelowCard, 'the next chapter starts a new row under the card');
});

test('zoom stops at 5 and 0.6, keeping the point under the pointer in place', async () => {
  await openBook(page, textbook('lay-zoom', '/b/sixty.pdf'), { n: 10 });
  const cases = [[7, 5], [0.3, 0.6], [1.25, 1.25]];
  for (const [z, want] of cases) {
    const got = await page.evaluate((z) => {
      const L = Velmora.Layout;
      const r = document.querySelector('#scroller').getBoundingClientRect();
      const x = r.left + r.width * 0.62, y = r.top + r.height * 0.55;
      const a = L.anchorAt(x, y);
      L.setZoom(z, x, y);
      const b = L.anchorAt(x, y);
      return { zoom: Velmora.Reader.st.zoom, same: a.i === b.i, dx: Math.abs(a.fx - b.fx), dy: Math.abs(a.fy - b.fy) };
    }, z);
    assert.equal(got.zoom, want, `zoom ${z}`);
    // Zoomed out, the page column is narrower than the view and centred: only the height can hold.
    assert.ok(got.same && got.dy < 0.01 && (want < 1 || got.dx < 0.01), `the point stays under the pointer at ${z}: ${JSON.stringify(got)}`);
  }
});

test('the reading position is saved and reopens with the page half scrolled past; none opens page 1', async () => {
  const b = textbook('lay-pos', '/b/sixty.pdf');
  await page.evaluate(() => Velmora.KV.del('pos:lay-pos'));
  const fresh = await openBook(page, b);
  assert.equal(fresh.cur, 1);
  assert.equal(await page.evaluate(() => document.querySelector('#scroller').scrollTop), 0, 'no position: page 1 at its top');
  const saved = await page.evaluate(async () => {
    Velmora.Layout.setZoom(1.25);
    Velmora.Layout.jumpTo(40, 0.5);
    const pos = Velmora.Layout.savePosNow();
    await Velmora.Reader.closeReader();
    await Velmora.Reader.closeBook();
    const kept = await Velmora.KV.get('pos:lay-pos');
    return { pos, kept: { n: kept.n, f: kept.f, z: kept.z } };
  });
  assert.deepEqual({ ...saved.kept, f: Math.round(saved.kept.f * 100) / 100 }, { n: 40, f: 0.5, z: 1.25 }, 'f to the pixel');
  const again = await openBook(page, b);
  const where = await page.evaluate(() => {
    const st = Velmora.Reader.st;
    const p = st.pages[39];
    return { f: (document.querySelector('#scroller').scrollTop - (p.top - st.pages[0].top)) / p.ch, zoom: st.zoom };
  });
  assert.equal(again.cur, 40);
  assert.ok(Math.abs(where.f - 0.5) < 0.01, `half of page 40 scrolled past: ${where.f}`);
  assert.equal(where.zoom, 1.25);
});

test('a place scrolled to right before a reload is where the book opens after it', async () => {
  const b = textbook('lay-reload', '/b/sixty.pdf');
  await page.evaluate(() => Velmora.KV.del('pos:lay-reload'));
  await openBook(page, b);
  // No store write goes through from here: the store's journal alone can carry the place.
  await page.evaluate(() => {
    IDBDatabase.prototype.transaction = () => { throw new DOMException('gone', 'AbortError'); };
    Velmora.Layout.jumpTo(30, 0);
  });
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('vl-j:pos:lay-reload') || 'null')?.v?.n === 30);
  await page.reload();
  await page.waitForFunction(() => Velmora.Offline.base !== '');
  const again = await openBook(page, b);
  assert.equal(again.cur, 30);
});

test('the host\'s pause writes the reading position, the page\'s drawings and the memo once each', async () => {
  await openBook(page, textbook('lay-pause', '/b/sixty.pdf'), { n: 12 });
  const writes = await page.evaluate(async () => {
    const { KV, Layout } = Velmora;
    Layout.jumpTo(12, 0.25);
    Layout.savePosSoon();
    const seen = [];
    const realSet = KV.set;
    KV.set = (key, ...rest) => { seen.push(key); return realSet(key, ...rest); };
    try { await Velmora.Native.life('pause'); } finally { KV.set = realSet; }
    return seen;
  });
  assert.deepEqual(writes.filter((k) => k === 'pos:lay-pause'), ['pos:lay-pause'], `written once: ${writes.join(', ')}`);
  assert.equal(new Set(writes).size, writes.length, `no key written twice by one pause: ${writes.join(', ')}`);
});

test('zooming on a lone left page of a spread keeps that page under the pointer', async () => {
  await openBook(page, textbook('lay-lone', '/b/six.pdf', { labels: [3, 4, 5, 6, 7, 8] }), { n: 1 });
  const got = await page.evaluate(() => {
    const L = Velmora.Layout;
    const st = Velmora.Reader.st;
    // Printed 3, the file's first page, opens the book alone in the left column.
    const lone = st.pages[0];
    const box = lone.el.getBoundingClientRect();
    const x = box.left + box.width * 0.5, y = box.top + Math.min(box.height * 0.5, 200);
    const spread = st.spread && L.rowOf(0).join() === '0,0';
    const left = lone.left < st.pages[1].left;
    L.setZoom(2, x, y);
    const under = document.elementFromPoint(x, y)?.closest('.page');
    return { spread, left, zoom: st.zoom, under: under ? Number(under.dataset.n) : null };
  });
  assert.deepEqual(got, { spread: true, left: true, zoom: 2, under: 1 });
});
