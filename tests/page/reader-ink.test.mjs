// The student's ink on the pages, driven through the annotation module's own operations (the
// pointer routing that calls them is tested with the tool row): strokes and shapes kept or dropped,
// what is stored, the eraser's sweep and one undo for it, undo and redo across pages, the history's
// depth, text notes, painting again after a zoom, loading, and saving the moment the window goes.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from './harness.mjs';
import { makePdf, servePdf } from './reader-fixture.mjs';

const routes = {};
let h;
let page;
let seq = 0;

before(async () => {
  h = await startPage({ routes });
  servePdf(routes, '/b/ink.pdf', makePdf(12, 200));
  page = await h.open('/index.html');
  await page.waitForFunction(() => Velmora.Offline.base !== '');
  await page.setViewportSize({ width: 700, height: 740 });
  // Page-side helpers: a client point from a point of page n, and the alpha under it on the ink canvas.
  await page.evaluate(() => {
    const st = () => Velmora.Reader.st;
    window.__ink = {
      at(n, x, y) {
        const p = st().pages[n - 1];
        const r = p.el.getBoundingClientRect();
        return { x: r.left + (x / p.w) * r.width, y: r.top + (y / p.h) * r.height };
      },
      alpha(n, x, y) {
        const p = st().pages[n - 1];
        if (!p.ink) return -1;
        const cx = Math.round((x / p.w) * p.ink.width), cy = Math.round((y / p.h) * p.ink.height);
        return p.ink.getContext('2d').getImageData(cx, cy, 1, 1).data[3];
      },
      draw(tool, n, pts, opts) {
        const s = st();
        s.tool = tool;
        s.opts = opts || { pen: { c: 1, s: 1 }, hl: { c: 0, s: 1 }, shape: { c: 2, k: 'rect' }, text: { c: 0, s: 1 } };
        const p = s.pages[n - 1];
        const c = pts.map(([x, y]) => window.__ink.at(n, x, y));
        Velmora.Ink.startStroke(p, c[0].x, c[0].y);
        if (c.length > 1) Velmora.Ink.extendStroke(c.slice(1));
        return Velmora.Ink.endStroke(false);
      },
      toast: () => { const t = document.querySelector('#reader [data-r="toast"]'); return t && !t.hidden ? t.querySelector('[data-r="toastText"]').textContent : ''; },
    };
  });
});
after(() => h?.close());

/** Opens a fresh book (its own id, so nothing of another test is in the store) at page `n`. */
async function fresh(n = 1, seed) {
  const id = `ink-${++seq}`;
  await page.evaluate(async ([id, url, n, seed]) => {
    for (const [k, v] of seed || []) await Velmora.KV.set(k.replace('$', id), v);
    await Velmora.Reader.openReader({ id, title: id, textbook: true, url }, { n });
    await Velmora.Render.idle();
  }, [id, `${h.url}/b/ink.pdf`, n, seed]);
  return id;
}

const stored = (id, n) => page.evaluate(async ([id, n]) => ({
  list: await Velmora.KV.get(`a:${id}:${n}`), index: await Velmora.KV.get(`i:${id}`),
}), [id, n]);

test('a pen stroke is painted, thinned and stored under its page; a tap stores a one-point dot', async () => {
  const id = await fresh(2);
  const got = await page.evaluate(async () => {
    const pts = [];
    for (let i = 0; i <= 60; i++) pts.push([40 + i * 2, 100 + (i % 2) * 0.05]); // a straight line, sampled densely
    const line = window.__ink.draw('pen', 2, pts);
    const dot = window.__ink.draw('pen', 2, [[200, 300]]);
    await Velmora.Ink.flushSave();
    return { line, dot, onLine: window.__ink.alpha(2, 100, 100), onDot: window.__ink.alpha(2, 200, 300), off: window.__ink.alpha(2, 100, 200) };
  });
  assert.deepEqual(got.line.p, [40, 100, 160, 100], 'a straight line keeps only its ends');
  assert.deepEqual([got.line.t, got.line.c, got.line.w], ['pen', '#1F5BD6', 2], 'the chosen colour and size');
  assert.deepEqual(got.dot.p, [200, 300], 'a tap is one point');
  assert.ok(got.onLine > 0 && got.onDot > 0, `the line and the dot are painted: ${JSON.stringify(got)}`);
  assert.equal(got.off, 0, 'nothing elsewhere');
  const s = await stored(id, 2);
  assert.deepEqual(s.list, [got.line, got.dot], 'the page\'s list as drawn');
  assert.deepEqual(s.index, { 2: 2 }, 'the index counts the page\'s items');
});

test('a shape is kept only when its diagonal on screen is longer than 6 px, with its numbers rounded', async () => {
  await fresh(1);
  const cases = [
    [[4, 4], false, 'a 5.7 px slip'],
    [[6, 0], false, 'exactly 6 px'],
    [[5, 5], true, 'a 7.1 px shape'],
    [[-40, 30], true, 'dragged up and to the left'],
  ];
  for (const [[dx, dy], kept, why] of cases) {
    const got = await page.evaluate(([dx, dy]) => {
      const s = Velmora.Reader.st;
      s.tool = 'shape';
      s.opts = { pen: { c: 0, s: 1 }, hl: { c: 0, s: 1 }, shape: { c: 3, k: 'arrow' }, text: { c: 0, s: 1 } };
      const p = s.pages[0];
      const a = window.__ink.at(1, 150.03, 200.04);
      Velmora.Ink.startStroke(p, a.x, a.y);
      Velmora.Ink.extendStroke([{ x: a.x + dx / 2, y: a.y + dy / 2 }, { x: a.x + dx, y: a.y + dy }]);
      return { item: Velmora.Ink.endStroke(false), K: s.K };
    }, [dx, dy]);
    assert.equal(!!got.item, kept, why);
    if (kept) {
      assert.deepEqual([got.item.s, got.item.c, got.item.w], ['arrow', '#138A57', 2.1], `${why}: kind, the fourth pen colour, the shapes' width`);
      assert.deepEqual(got.item.a.slice(0, 2), [150, 200], `${why}: start rounded to 0.1`);
      assert.ok(got.item.a.every((v) => Math.round(v * 10) / 10 === v), `${why}: every number rounded`);
    }
  }
});

test('one eraser sweep takes every item it crosses, and one undo brings them all back', async () => {
  const id = await fresh(1);
  const got = await page.evaluate(async () => {
    const I = Velmora.Ink;
    const p = Velmora.Reader.st.pages[0];
    // Five thin lines across the page, a note and a line the sweep never reaches.
    const lines = [60, 80, 100, 120, 140].map((y) => window.__ink.draw('pen', 1, [[30, y], [270, y]]));
    const far = window.__ink.draw('pen', 1, [[30, 380], [100, 380]]);
    const a = window.__ink.at(1, 150, 40), b = window.__ink.at(1, 150, 160);
    // A fast sweep: one pointer event carries the whole move, far more than the eraser's radius.
    I.beginErase(p, a.x, a.y);
    const live = I.erasing() && I.busyOn(p);
    I.moveErase([{ x: b.x, y: b.y }]);
    const during = I.shown() && Velmora.Reader.st.ann.get(1).length;
    I.endErase();
    const afterErase = Velmora.Reader.st.ann.get(1).map((it) => it.id);
    const undoLen = Velmora.Reader.st.undo.length;
    I.undo();
    const restored = Velmora.Reader.st.ann.get(1).map((it) => it.id);
    await I.flushSave();
    return { ids: lines.map((l) => l.id), far: far.id, live, during, afterErase, undoLen, restored };
  });
  assert.ok(got.live, 'the page is busy while the eraser is down');
  assert.equal(got.during, 1, 'the page shows the sweep\'s result at once');
  assert.deepEqual(got.afterErase, [got.far], 'all five lines went');
  assert.equal(got.undoLen, 7, 'six strokes and one entry for the whole sweep');
  assert.deepEqual(got.restored, [...got.ids, got.far], 'one undo, everything back in order');
  assert.equal((await stored(id, 1)).list.length, 6, 'and stored so');
});

test('undo and redo of a change on a page out of view go there and say which page', async () => {
  await fresh(1);
  await page.evaluate(() => { Velmora.Layout.jumpTo(9, 0); window.__ink.draw('hl', 9, [[50, 50], [150, 52]]); Velmora.Layout.jumpTo(1, 0); });
  const steps = [
    ['undo', 9, 0],
    ['jump', 1, 0],
    ['redo', 9, 1],
    ['jump', 1, 1],
    ['undo', 9, 0],
  ];
  for (const [op, wantPage, wantItems] of steps) {
    const got = await page.evaluate(async (op) => {
      const s = Velmora.Reader.st;
      if (op === 'jump') Velmora.Layout.jumpTo(1, 0);
      else Velmora.Ink[op]();
      return { cur: s.cur, items: (s.ann.get(9) || []).length, toast: window.__ink.toast() };
    }, op);
    assert.equal(got.cur, wantPage, `${op}: the page in view`);
    assert.equal(got.items, wantItems, `${op}: the highlight there or not`);
    if (op !== 'jump') assert.equal(got.toast, 'صفحة ٩', `${op}: the toast names the page`);
  }
  const refused = await page.evaluate(() => [Velmora.Ink.undo(), Velmora.Ink.canUndo(), Velmora.Ink.canRedo()]);
  assert.deepEqual(refused, [false, false, true], 'nothing left to undo: refused, redo still there');
});

test('the 151st change drops the oldest history entry, and any new change empties redo', async () => {
  await fresh(1);
  const got = await page.evaluate(() => {
    const s = Velmora.Reader.st;
    const I = Velmora.Ink;
    for (let i = 0; i < 151; i++) I.commit(1 + (i % 3), (list) => [...list, { id: `h${i}`, t: 'pen', c: '#1D2422', w: 2, p: [i, i] }]);
    const depth = s.undo.length;
    const oldest = s.undo[0].after.at(-1).id;
    I.undo();
    const redo = s.redo.length;
    const same = I.commit(1, (list) => list);
    I.commit(1, (list) => list.slice(1));
    return { depth, oldest, redo, same, redoAfter: s.redo.length };
  });
  assert.deepEqual(got, { depth: 150, oldest: 'h1', redo: 1, same: false, redoAfter: 0 });
});

test('text notes: saved, an unchanged edit records nothing, a deletion can be taken back, 700 characters keep 600', async () => {
  const id = await fresh(3);
  const open = (x, y) => page.evaluate(([x, y]) => {
    const s = Velmora.Reader.st;
    s.tool = 'text';
    s.opts = { pen: { c: 0, s: 1 }, hl: { c: 0, s: 1 }, shape: { c: 0, k: 'rect' }, text: { c: 1, s: 2 } };
    const a = window.__ink.at(3, x, y);
    Velmora.Ink.openTextAt(s.pages[2], a.x, a.y);
    const sheet = document.querySelector('#reader [data-r="sheet"]');
    return {
      title: sheet.querySelector('[data-r="sheetTitle"]').textContent,
      text: sheet.querySelector('[data-r="noteText"]').value,
      del: !sheet.querySelector('[data-r="noteDelete"]').hidden,
      colour: [...sheet.querySelectorAll('[data-r="noteColours"] > *')].findIndex((b) => b.getAttribute('aria-checked') === 'true'),
      size: [...sheet.querySelectorAll('[data-r="noteSizes"] > *')].findIndex((b) => b.getAttribute('aria-checked') === 'true'),
      // Each colour is painted on its swatch: a see-through one would be a blank circle.
      painted: [...sheet.querySelectorAll('[data-r="noteColours"] > *')].every((b) => getComputedStyle(b).backgroundColor !== 'rgba(0, 0, 0, 0)'),
    };
  }, [x, y]);
  const press = (r, text) => page.evaluate(([r, text]) => {
    const sheet = document.querySelector('#reader [data-r="sheet"]');
    if (text != null) sheet.querySelector('[data-r="noteText"]').value = text;
    sheet.querySelector(`[data-r="${r}"]`).click();
    const s = Velmora.Reader.st;
    return { items: (s.ann.get(3) || []).filter((it) => it.t === 'text'), undo: s.undo.length, open: !!document.querySelector('#reader [data-r="sheet"].shown'), toast: window.__ink.toast() };
  }, [r, text]);

  const fresh1 = await open(200, 100);
  assert.deepEqual(fresh1, { title: 'ملاحظة على الصفحة', text: '', del: false, colour: 1, size: 2, painted: true }, 'a new note: the text tool\'s colour and size, no delete');
  let s = await press('noteSave', '  قانون نيوتن الثاني  ');
  assert.equal(s.items.length, 1);
  assert.deepEqual([s.items[0].txt, s.items[0].c, s.items[0].fs, s.items[0].x, s.items[0].y], ['قانون نيوتن الثاني', '#1F5BD6', 23, 200, 100], 'trimmed, anchored at the tap');
  assert.equal(s.undo, 1);
  const shown = await page.evaluate(() => document.querySelector('.page[data-n="3"] .notes .note')?.textContent);
  assert.equal(shown, 'قانون نيوتن الثاني', 'the note is on the page');

  const edit = await open(195, 104); // inside the note's box
  assert.deepEqual(edit, { title: 'ملاحظة على الصفحة', text: 'قانون نيوتن الثاني', del: true, colour: 1, size: 2, painted: true }, 'the note under the tap is edited');
  s = await press('noteSave');
  assert.equal(s.undo, 1, 'an unchanged edit adds no history entry');
  assert.equal(s.open, false, 'the sheet closed');

  await open(195, 104);
  s = await press('noteDelete');
  assert.deepEqual([s.items.length, s.undo, s.toast], [0, 2, 'حُذفت الملاحظة'], 'deleted, with its toast');
  s = await page.evaluate(() => { document.querySelector('#reader [data-r="toastAct"]').click(); return (Velmora.Reader.st.ann.get(3) || []).length; });
  assert.equal(s, 1, 'the toast\'s undo brings it back');

  await open(100, 300);
  s = await press('noteSave', 'ب'.repeat(700));
  const long = s.items.find((it) => it.y === 300);
  assert.equal(long.txt.length, 600, 'a 700-character note keeps its first 600');
  await page.evaluate(() => Velmora.Ink.flushSave());
  assert.equal((await stored(id, 3)).list.length, 2, 'both notes stored');
});

test('clearing a page says when there is nothing, and its toast can undo the clearing while it is the last change', async () => {
  await fresh(1);
  const got = await page.evaluate(() => {
    const I = Velmora.Ink;
    const s = Velmora.Reader.st;
    const out = {};
    out.empty = [I.clearPage(), window.__ink.toast()];
    window.__ink.draw('pen', 1, [[20, 20], [80, 20]]);
    out.cleared = [I.clearPage(), window.__ink.toast(), (s.ann.get(1) || []).length];
    document.querySelector('#reader [data-r="toastAct"]').click();
    out.back = (s.ann.get(1) || []).length;
    I.clearPage();
    const act = document.querySelector('#reader [data-r="toastAct"]');
    window.__ink.draw('pen', 1, [[20, 60], [80, 60]]); // another change comes after the clearing
    act.click();
    out.late = (s.ann.get(1) || []).length;
    return out;
  });
  assert.deepEqual(got, {
    empty: [false, 'لا توجد كتابة في صفحة ١'],
    cleared: [true, 'مُسحت كتابتك في صفحة ١', 0],
    back: 1,
    late: 1,
  });
});

test('after a zoom the ink canvas takes the new scale at once and still shows the stroke', async () => {
  await fresh(1);
  const got = await page.evaluate(() => {
    const s = Velmora.Reader.st;
    window.__ink.draw('pen', 1, [[50, 150], [250, 150]]);
    const p = s.pages[0];
    const before = p.ink.width;
    Velmora.Layout.setZoom(2);
    const o = Velmora.Render.outScale(p.cw, p.ch);
    return { before, after: p.ink.width, want: Math.round(p.cw * o), wantH: Math.round(p.ch * o), h: p.ink.height, inkK: p.inkK, K: s.K, alpha: window.__ink.alpha(1, 150, 150) };
  });
  assert.ok(got.after > got.before, `the canvas grew: ${JSON.stringify(got)}`);
  assert.deepEqual([got.after, got.h, got.inkK], [got.want, got.wantH, got.K], 'sized for the new scale, painted at it');
  assert.ok(got.alpha > 0, 'the stroke is there');
  await page.evaluate(() => Velmora.Layout.setZoom(1));
});

test('loading a book keeps only the valid items and counts them again', async () => {
  const good = { id: 'g1', t: 'pen', c: '#1D2422', w: 2, p: [10, 10, 50, 50] };
  const note = { id: 'g2', t: 'text', c: '#1D2422', x: 200, y: 40, fs: 17, txt: 'ملاحظة' };
  const id = await fresh(1, [
    ['i:$', { 1: 4, 2: 1, 5: 3, x: 1, '-1': 1 }],
    ['a:$:1', [good, { id: 'b1', t: 'pen', c: '#1D2422', w: 2, p: [1] }, note, 'junk']],
    ['a:$:2', [{ id: 'b2', t: 'shape', s: 'star', c: '#1D2422', w: 2, a: [0, 0, 1, 1] }]],
    ['a:$:5', 'not a list'],
  ]);
  const got = await page.evaluate(async () => {
    const s = Velmora.Reader.st;
    for (let i = 0; i < 50 && !s.ann.size; i++) await new Promise((ok) => setTimeout(ok, 20));
    return { ann: [...s.ann].map(([n, l]) => [n, l.map((it) => it.id)]), index: s.index, painted: window.__ink.alpha(1, 30, 30), note: !!document.querySelector('.page[data-n="1"] .note') };
  });
  assert.deepEqual(got.ann, [[1, ['g1', 'g2']]]);
  assert.deepEqual(got.index, { 1: 2 });
  assert.ok(got.painted > 0 && got.note, 'the page shows what was kept');
  assert.ok(id);
});

test('a stroke is written at once when the window pauses, hides or goes away', async () => {
  const events = [
    ['pagehide', 'pagehide'],
    ['vl-pause', 'the host\'s pause'],
    ['visibilitychange', 'the page hidden'],
  ];
  for (const [ev, why] of events) {
    const id = await fresh(1);
    const got = await page.evaluate(async ([ev, id]) => {
      // The 400 ms save timer never fires here: only the event can write the stroke.
      const realSet = window.setTimeout;
      window.setTimeout = (fn, ms, ...a) => (ms === 400 ? 0 : realSet(fn, ms, ...a));
      let item;
      try { item = window.__ink.draw('pen', 1, [[20, 20], [90, 40]]); } finally { window.setTimeout = realSet; }
      const before = await Velmora.KV.get(`a:${id}:1`);
      if (ev === 'visibilitychange') {
        Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
        delete document.visibilityState;
      } else if (ev === 'vl-pause') await Velmora.Native.life('pause');
      else window.dispatchEvent(new Event(ev));
      await new Promise((ok) => realSet(ok, 50));
      return { before, after: await Velmora.KV.get(`a:${id}:1`), item };
    }, [ev, id]);
    assert.equal(got.before ?? null, null, `${why}: nothing written before`);
    assert.deepEqual(got.after, [got.item], `${why}: the stroke is stored`);
  }
});

test('hiding the annotations takes the ink and notes off every page and keeps the records', async () => {
  await fresh(1);
  const got = await page.evaluate(() => {
    const I = Velmora.Ink;
    window.__ink.draw('pen', 1, [[50, 150], [250, 150]]);
    I.setInk(false);
    const hidden = { ink: !!Velmora.Reader.st.pages[0].ink, items: Velmora.Reader.st.ann.get(1).length, shown: I.shown() };
    I.setInk(true);
    return { hidden, back: window.__ink.alpha(1, 150, 150) > 0 };
  });
  assert.deepEqual(got, { hidden: { ink: false, items: 1, shown: false }, back: true });
});

test('a page scrolled far away gives its ink back and shows it again when it returns', async () => {
  await fresh(1);
  const got = await page.evaluate(async () => {
    const s = Velmora.Reader.st;
    window.__ink.draw('pen', 1, [[50, 150], [250, 150]]);
    Velmora.Layout.jumpTo(12, 0);
    await Velmora.Render.idle();
    const away = { ink: !!s.pages[0].ink, alive: s.alive.has(s.pages[0]) };
    Velmora.Layout.jumpTo(1, 0);
    await Velmora.Render.idle();
    return { away, back: window.__ink.alpha(1, 150, 150) };
  });
  assert.deepEqual(got.away, { ink: false, alive: false }, 'released with the page');
  assert.ok(got.back > 0, 'painted again with the page');
});
