// The render scheduler: pages of different sizes settle without a jump, a page that always fails is
// given up without stopping the others, a render that ends after the book closed leaves nothing,
// and a fast scroll keeps canvases only near the view.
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
  // Page 1 sets the size every page starts with; the others are wider or taller.
  servePdf(routes, '/b/mixed.pdf', makePdf(12, 200, { size: (k) => (k === 0 ? [300, 400] : k % 2 ? [420, 400] : [300, 520]) }));
  servePdf(routes, '/b/ten.pdf', makePdf(10, 200));
  servePdf(routes, '/b/long.pdf', makePdf(200, 100));
  page = await h.open('/index.html');
  await page.waitForFunction(() => Velmora.Offline.base !== '');
  await page.setViewportSize({ width: 700, height: 740 });
});
after(() => h?.close());

const book = (id, path) => ({ id, title: id, textbook: true, url: `${h.url}${path}` });

test('pages of other sizes lay out again when read, keeping the point in the middle of the view in place', async () => {
  await page.evaluate(() => Velmora.KV.del('pos:ren-mixed'));
  await page.evaluate(() => Velmora.KV.set('pos:ren-mixed', { n: 6, f: 0.3, z: 1, at: 1 }));
  const got = await page.evaluate(async (b) => {
    const L = Velmora.Layout;
    await Velmora.Reader.openReader(b);
    const c = L.viewCenter();
    const before = L.anchorAt(c.x, c.y);
    await Velmora.Render.idle();
    const after = L.anchorAt(c.x, c.y);
    const st = Velmora.Reader.st;
    return { before, after, sizes: st.pages.slice(4, 8).map((p) => [p.sized, Math.round(p.w), Math.round(p.h)]) };
  }, book('ren-mixed', '/b/mixed.pdf'));
  assert.equal(got.after.i, got.before.i, 'the same page under the middle');
  assert.ok(Math.abs(got.after.fy - got.before.fy) < 0.01, `the same point of it: ${JSON.stringify(got)}`);
  assert.deepEqual(got.sizes.filter((s) => s[0]).map((s) => s.slice(1)).slice(0, 2).length > 0, true, 'own sizes read');
  assert.ok(got.sizes.some((s) => s[0] && s[2] === 520), `a taller page took its own size: ${JSON.stringify(got.sizes)}`);
});

test('a page that always fails is tried once per scale, shows the failed look from the second, never after the third', async () => {
  await page.evaluate(() => Velmora.KV.del('pos:ren-bad'));
  await page.evaluate(async (b) => {
    window.__tries = 0;
    await Velmora.Reader.openReader(b);
    const doc = Velmora.Reader.st.doc;
    const get = doc.getPage.bind(doc);
    // Page 2 throws on every render.
    doc.getPage = async (n) => {
      const p = await get(n);
      if (n !== 2) return p;
      return Object.assign(Object.create(Object.getPrototypeOf(p)), p, {
        getViewport: (o) => p.getViewport(o),
        cleanup: () => {},
        render: () => { window.__tries++; return { promise: Promise.reject(new Error('broken page')), cancel() {} }; },
      });
    };
    Velmora.Reader.st.pages[1].proxy = null;
    Velmora.Layout.jumpTo(2, 0);
  }, book('ren-bad', '/b/ten.pdf'));
  const look = () => page.evaluate(async () => {
    await Velmora.Render.idle();
    const el = document.querySelector('.page[data-n="2"]');
    return { tries: window.__tries, failed: el.classList.contains('failed'), next: document.querySelector('.page[data-n="3"]').classList.contains('ready') };
  });
  const steps = [
    [null, { tries: 1, failed: false, next: true }, 'first failure at fit'],
    [1.1, { tries: 2, failed: true, next: true }, 'second failure at a new scale: the failed look'],
    [1.2, { tries: 3, failed: true, next: true }, 'third failure'],
    [1.3, { tries: 3, failed: true, next: true }, 'given up for as long as the book is open'],
  ];
  for (const [z, want, why] of steps) {
    if (z) await page.evaluate((z) => { Velmora.Layout.setZoom(z); Velmora.Layout.jumpTo(2, 0); }, z);
    assert.deepEqual(await look(), want, why);
  }
  assert.ok((await page.evaluate(() => Velmora.Log.lines().filter((l) => /Render: page 2 failed/.test(l)).length)) === 3, 'each failure logged');
});

test('a render that finishes after the book closed leaves no canvas behind', async () => {
  await page.evaluate(() => Velmora.KV.del('pos:ren-late'));
  const left = await page.evaluate(async (b) => {
    // Every render is held back until the test lets it go, and cannot be cancelled.
    let release;
    const gate = new Promise((ok) => { release = ok; });
    const open = Velmora.Reader.openReader(b);
    await open;
    const doc = Velmora.Reader.st.doc;
    const get = doc.getPage.bind(doc);
    doc.getPage = async (n) => {
      const p = await get(n);
      const render = p.render.bind(p);
      p.render = (o) => { const t = render(o); return { promise: gate.then(() => t.promise), cancel() {} }; };
      return p;
    };
    for (const p of Velmora.Reader.st.pages) p.proxy = null;
    Velmora.Layout.jumpTo(3, 0);
    const until = async (check) => { while (!check()) await new Promise((ok) => requestAnimationFrame(ok)); };
    await until(() => Velmora.Render.stats.busy); // a render is held at the gate
    const busy = Velmora.Render.stats.busy;
    await Velmora.Reader.closeReader();
    await Velmora.Reader.closeBook();
    release();
    await until(() => !Velmora.Render.stats.busy); // the held render has come back, to a closed book
    return { busy, canvases: document.querySelectorAll('#reader canvas').length, alive: Velmora.Reader.st.alive.size };
  }, book('ren-late', '/b/ten.pdf'));
  assert.deepEqual(left, { busy: true, canvases: 0, alive: 0 });
});

test('a fast scroll through 200 pages keeps canvases only on the pages in view and three on each side', async () => {
  await page.evaluate(() => Velmora.KV.del('pos:ren-long'));
  await openBook(page, book('ren-long', '/b/long.pdf'));
  const strays = await page.evaluate(async () => {
    const s = document.querySelector('#scroller');
    const L = Velmora.Layout;
    const bad = [];
    const frame = () => new Promise((ok) => requestAnimationFrame(() => ok()));
    const check = (when) => {
      const [a, b] = L.visRange();
      for (const c of document.querySelectorAll('#pages canvas')) {
        const i = Number(c.closest('.page').dataset.n) - 1;
        if (i < a - 3 || i > b + 3) bad.push(`${when}: page ${i + 1} outside ${a + 1}..${b + 1}`);
      }
    };
    const end = s.scrollHeight - s.clientHeight;
    for (let y = 0; y < end + 2500; y += 2500) {
      s.scrollTop = Math.min(y, end);
      await frame();
      await frame();
      check(`at ${y}`);
    }
    await Velmora.Render.idle();
    check('after');
    return { bad, last: Velmora.Reader.st.cur, alive: Velmora.Reader.st.alive.size };
  });
  assert.deepEqual(strays.bad, []);
  assert.equal(strays.last, 200);
  assert.ok(strays.alive > 0 && strays.alive <= 8, `canvases kept at the end: ${strays.alive}`);
});

test('a page picture for the notes list is drawn once, then comes from the cache at once', async () => {
  await page.evaluate(() => Velmora.KV.del('pos:ren-thumb'));
  await openBook(page, book('ren-thumb', '/b/ten.pdf'));
  const got = await page.evaluate(async () => {
    const host = () => { const h = document.createElement('span'); document.body.append(h); return h; };
    const a = host();
    Velmora.Render.queueThumb(4, a);
    for (let i = 0; i < 200 && !a.querySelector('img'); i++) await new Promise((ok) => setTimeout(ok, 25));
    const img = a.querySelector('img');
    const size = await new Promise((ok) => { const i = new Image(); i.onload = () => ok([i.naturalWidth, i.naturalHeight]); i.src = img.src; });
    const b = host();
    Velmora.Render.queueThumb(4, b);
    return { size, cachedAtOnce: b.querySelector('img')?.src === img.src };
  });
  assert.deepEqual(got, { size: [52, 69], cachedAtOnce: true }, '52 CSS pixels wide at device pixel ratio 1');
});
