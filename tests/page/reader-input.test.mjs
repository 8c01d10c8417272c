// The page area's input in Chromium: pen, finger and mouse told apart, palm rejection, the pinch,
// taps and double taps, Ctrl+wheel, the undo keys, the watchdog, the tool row and its colours
// dialog, and the saved tool preferences. Pens and fingers exist here only as synthetic pointer
// streams: PointerEvents with pointerType "pen" or "touch" dispatched on the page (their
// `coalescedEvents` are what getCoalescedEvents returns), and for the pinch also real touches sent
// through the DevTools protocol (Input.dispatchTouchEvent).
// VELMORA_SCREENS=1 saves the tool row and the colours dialog under build/screens/input-*.png.
/* global Velmora, __p */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startPage, ROOT } from './harness.mjs';
import { makePdf, servePdf, openBook } from './reader-fixture.mjs';

const routes = {};
let h;
let page;
const SHOTS = process.env.VELMORA_SCREENS ? join(ROOT, 'build', 'screens') : null;

// Page side: pointer streams, a record of the calls into Ink, and small readings of the state.
const TOOLS = `(() => {
  const fire = (type, o) => {
    const at = document.elementFromPoint(o.x, o.y) || document.querySelector('#scroller');
    const init = (x, y) => ({
      pointerId: o.id, pointerType: o.type || 'touch', clientX: x, clientY: y, isPrimary: !!o.primary,
      button: type === 'pointermove' ? -1 : 0, buttons: type === 'pointerup' || type === 'pointercancel' ? 0 : 1,
      bubbles: true, cancelable: true, composed: true,
    });
    const co = (o.co || []).map(([x, y]) => new PointerEvent(type, init(x, y)));
    const target = type === 'pointerdown' ? at : (window.__held?.[o.id] || at);
    if (type === 'pointerdown') (window.__held ||= {})[o.id] = at;
    target.dispatchEvent(new PointerEvent(type, { ...init(o.x, o.y), coalescedEvents: co }));
  };
  window.__p = {
    down: (o) => fire('pointerdown', o), move: (o) => fire('pointermove', o),
    up: (o) => fire('pointerup', o), cancel: (o) => fire('pointercancel', o),
  };
  window.__calls = [];
  const ops = ['startStroke', 'extendStroke', 'endStroke', 'beginErase', 'moveErase', 'endErase', 'openTextAt', 'undo', 'redo', 'clearPage'];
  for (const op of ops) {
    const real = Velmora.Ink[op];
    Velmora.Ink[op] = (...args) => {
      window.__calls.push([op, ...args.map((a) => (a && a.el && a.n ? { page: a.n } : a))]);
      return real(...args);
    };
  }
  window.__items = (n) => (Velmora.Reader.st.ann.get(n) || []).length;
  window.__pt = (n, fx, fy) => {
    const r = Velmora.Reader.st.pages[n - 1].el.getBoundingClientRect();
    return { x: r.left + fx * r.width, y: r.top + fy * r.height };
  };
})();`;

before(async () => {
  h = await startPage({ routes });
  servePdf(routes, '/b/four.pdf', makePdf(4, 200));
  page = await h.open('/index.html');
  await page.waitForFunction(() => Velmora.Offline.base !== '');
  await page.setViewportSize({ width: 800, height: 740 });
  await openBook(page, { id: 'inp-four', title: 'four', textbook: true, url: `${h.url}/b/four.pdf` });
  await page.evaluate(TOOLS);
});
after(() => h?.close());

const ev = (fn, arg) => page.evaluate(fn, arg);
/** Waits until `fn` (run in the page) answers truthy; after `ms` the assertion that follows tells. */
const until = (fn, arg, ms = 10000) => page.waitForFunction(fn, arg, { timeout: ms }).catch(() => {});
// A touch this soon after a scroll only stops a fling (the reader's FLING_MS, with a margin), and
// what a reset moved (the bars back, a sheet closed, the jump to page 1) takes a few frames to land.
const SETTLED = () => !Velmora.Input.state.waiting
  && performance.now() - Math.max(Velmora.Layout.lastScrollAt, window.__resetAt || 0) > 250;

/** A clean start for each case: browsing, zoom 1, the top of page 1, no calls recorded. */
async function fresh(tool = 'browse', { penSeen = false } = {}) {
  await ev(async ([tool, penSeen]) => {
    Velmora.Input.cancelInteractions();
    Velmora.UI2R.closeSheet(true);
    Velmora.UI2R.full(false);
    Velmora.Layout.setZoom(1);
    Velmora.Layout.jumpTo(1, 0);
    Velmora.Input.setTool(tool);
    Velmora.Reader.st.penSeen = penSeen;
    window.__calls.length = 0;
    window.__held = {};
    await new Promise((ok) => requestAnimationFrame(() => ok()));
    window.__resetAt = performance.now();
  }, [tool, penSeen]);
  await until(SETTLED); // no tap wait of an earlier case, no scroll a touch would take for a fling
}

const calls = (op) => ev((op) => window.__calls.filter((c) => c[0] === op), op);

test('a pen stroke hands every coalesced sample to the stroke and lands as one stroke', async () => {
  await fresh('pen');
  const before = await ev(() => window.__items(1));
  const got = await ev(async () => {
    const a = window.__pt(1, 0.3, 0.3);
    // A zigzag whose corners exist only among the coalesced samples of one move.
    const co = [];
    for (let k = 1; k <= 24; k++) co.push([a.x + k * 4, a.y + (k % 8 < 4 ? (k % 4) * 10 : (4 - (k % 4)) * 10)]);
    const last = co[co.length - 1];
    __p.down({ id: 7, type: 'pen', x: a.x, y: a.y, primary: true });
    __p.move({ id: 7, type: 'pen', x: last[0], y: last[1], co, primary: true });
    __p.up({ id: 7, type: 'pen', x: last[0], y: last[1], primary: true });
    const ext = window.__calls.filter((c) => c[0] === 'extendStroke');
    // The stored stroke still bends at a corner that only a coalesced sample carried.
    const pg = Velmora.Reader.st.pages[0];
    const corner = Velmora.Ink.toPage(pg, pg.el.getBoundingClientRect(), co[3][0], co[3][1]);
    const p = (Velmora.Reader.st.ann.get(1) || []).at(-1)?.p || [];
    let near = Infinity;
    for (let i = 0; i < p.length; i += 2) near = Math.min(near, Math.hypot(p[i] - corner.x, p[i + 1] - corner.y));
    return { corner: near < 0.5, samples: ext.map((c) => c[1].length), first: ext[0]?.[1][3], want: { x: co[3][0], y: co[3][1] }, penSeen: Velmora.Reader.st.penSeen };
  });
  assert.deepEqual(got.samples, [24], 'one move carrying all 24 samples, in order');
  assert.equal(got.corner, true, 'the corner carried only by a coalesced sample is in the stored stroke');
  assert.deepEqual(got.first, got.want, 'the samples are the coalesced ones, as client points');
  assert.equal(got.penSeen, true, 'a pen was seen');
  assert.deepEqual((await calls('endStroke')).map((c) => c[1]), [false], 'ended and kept');
  assert.equal(await ev(() => window.__items(1)), before + 1, 'one stroke more on page 1');
});

test('a real mouse drag draws with a drawing tool and only browses without one', async () => {
  const cases = [
    ['pen', 1, 'the pen tool: one stroke'],
    ['hl', 1, 'the highlighter: one stroke'],
    ['browse', 0, 'browsing: nothing drawn'],
  ];
  for (const [tool, added, why] of cases) {
    await fresh(tool);
    const n0 = await ev(() => window.__items(1));
    const a = await ev(() => window.__pt(1, 0.25, 0.35));
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    for (let k = 1; k <= 6; k++) await page.mouse.move(a.x + k * 25, a.y - k * 8);
    await page.mouse.up();
    assert.equal(await ev(() => window.__items(1)), n0 + added, why);
  }
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, 'input-mouse-strokes.png') });
  }
});

test('two fingers pinching zoom about their centre', async () => {
  await fresh('browse');
  const cdp = await page.context().newCDPSession(page);
  const c = await ev(() => window.__pt(1, 0.5, 0.45));
  const anchor0 = await ev(([x, y]) => Velmora.Layout.anchorAt(x, y), [c.x, c.y]);
  const touch = (type, d) => cdp.send('Input.dispatchTouchEvent', {
    type, touchPoints: type === 'touchEnd' ? [] : [{ x: c.x - d, y: c.y, id: 1 }, { x: c.x + d, y: c.y, id: 2 }],
  });
  await touch('touchStart', 50);
  for (const d of [60, 75, 90, 100]) await touch('touchMove', d);
  const during = await ev(() => ({ gesturing: document.querySelector('#reader').classList.contains('gesturing'), zoom: Velmora.Reader.st.zoom }));
  await touch('touchEnd', 0);
  await cdp.detach();
  const after = await ev(([x, y]) => ({ zoom: Velmora.Reader.st.zoom, anchor: Velmora.Layout.anchorAt(x, y), state: Velmora.Input.state }), [c.x, c.y]);
  assert.deepEqual(during, { gesturing: true, zoom: 1 }, 'while the fingers move the pages are a picture; the zoom waits');
  assert.ok(Math.abs(after.zoom - 2) < 0.02, `the zoom doubled with the fingers' distance: ${after.zoom}`);
  assert.equal(after.anchor.i, anchor0.i, 'the same page under the centre');
  assert.ok(Math.abs(after.anchor.fx - anchor0.fx) < 0.01 && Math.abs(after.anchor.fy - anchor0.fy) < 0.01,
    `the same point of the page under the centre: ${JSON.stringify([anchor0, after.anchor])}`);
  assert.equal(after.state.pointers, 0, 'every finger forgotten');
});

test('a palm resting while the pen writes neither draws nor pans', async () => {
  await fresh('pen');
  const before = await ev(() => ({ items: window.__items(1), top: document.querySelector('#scroller').scrollTop }));
  const got = await ev(() => {
    const a = window.__pt(1, 0.3, 0.3);
    const palm = window.__pt(1, 0.7, 0.5);
    __p.down({ id: 1, type: 'pen', x: a.x, y: a.y, primary: true });
    __p.down({ id: 20, type: 'touch', x: palm.x, y: palm.y });
    const tracked = Velmora.Input.state.pointers;
    __p.move({ id: 20, type: 'touch', x: palm.x - 40, y: palm.y - 120 });
    __p.move({ id: 1, type: 'pen', x: a.x + 60, y: a.y + 20, co: [[a.x + 30, a.y + 10], [a.x + 60, a.y + 20]], primary: true });
    __p.up({ id: 20, type: 'touch', x: palm.x - 40, y: palm.y - 120 });
    __p.up({ id: 1, type: 'pen', x: a.x + 60, y: a.y + 20, primary: true });
    return { tracked, starts: window.__calls.filter((c) => c[0] === 'startStroke').length, top: document.querySelector('#scroller').scrollTop };
  });
  assert.equal(got.tracked, 1, 'only the pen is tracked');
  assert.equal(got.starts, 1, 'the palm started nothing');
  assert.equal(got.top, before.top, 'the palm did not pan');
  assert.equal(await ev(() => window.__items(1)), before.items + 1, 'the pen stroke is kept whole');
});

test('a finger draws until a pen has been seen, then it pans', async () => {
  const cases = [
    [false, { drew: 1, panned: false }, 'no pen yet: the finger is the pen'],
    [true, { drew: 0, panned: true }, 'after a pen: the finger scrolls the page'],
  ];
  for (const [penSeen, want, why] of cases) {
    await fresh('pen', { penSeen });
    await ev(() => { document.querySelector('#scroller').scrollTop = 200; });
    const got = await ev(() => {
      const s = document.querySelector('#scroller');
      const top0 = s.scrollTop;
      const a = window.__pt(1, 0.5, 0.5);
      __p.down({ id: 5, type: 'touch', x: a.x, y: a.y, primary: true });
      __p.move({ id: 5, type: 'touch', x: a.x, y: a.y - 90, co: [[a.x, a.y - 30], [a.x, a.y - 60], [a.x, a.y - 90]], primary: true });
      __p.up({ id: 5, type: 'touch', x: a.x, y: a.y - 90, primary: true });
      return { drew: window.__calls.filter((c) => c[0] === 'endStroke' && c[1] === false).length, panned: Math.abs(s.scrollTop - (top0 + 90)) < 1 };
    });
    assert.deepEqual(got, want, why);
  }
});

test('a finger stroke that a second finger turns into a pinch is kept only when old and long enough', async () => {
  const cases = [
    [0, 20, true, 'young (under 350 ms): dropped'],
    [400, 3, true, 'old but under 8 points: dropped'],
    [400, 20, false, 'old and long: kept'],
  ];
  for (const [age, points, dropped, why] of cases) {
    await fresh('pen');
    const items0 = await ev(() => window.__items(1));
    // One evaluation: a young stroke must not age between two round trips of a loaded machine.
    const got = await ev(async ([points, age]) => {
      const a = window.__pt(1, 0.2, 0.3);
      __p.down({ id: 11, type: 'touch', x: a.x, y: a.y, primary: true });
      const co = Array.from({ length: points }, (_, k) => [a.x + (k + 1) * 6, a.y + (k % 2) * 6]);
      __p.move({ id: 11, type: 'touch', x: co.at(-1)[0], y: co.at(-1)[1], co, primary: true });
      if (age) await new Promise((ok) => setTimeout(ok, age));
      const b = window.__pt(1, 0.8, 0.5);
      __p.down({ id: 12, type: 'touch', x: b.x, y: b.y });
      const s = Velmora.Input.state;
      __p.up({ id: 12, type: 'touch', x: b.x, y: b.y });
      __p.up({ id: 11, type: 'touch', x: 0, y: 0 });
      return { pinch: s.pinch, stroke: s.stroke, ended: window.__calls.filter((c) => c[0] === 'endStroke').map((c) => c[1]) };
    }, [points, age]);
    assert.deepEqual(got, { pinch: true, stroke: false, ended: [dropped] }, why);
    assert.equal(await ev(() => window.__items(1)), items0 + (dropped ? 0 : 1), `${why}: the page's items`);
  }
});

test('a double tap zooms to 2.2 about the tap and back to 1', async () => {
  await fresh('browse');
  const tapTwice = () => ev(async () => {
    const a = window.__pt(1, 0.4, 0.4);
    const anchor = Velmora.Layout.anchorAt(a.x, a.y);
    for (const k of [0, 1]) {
      __p.down({ id: 30 + k, type: 'touch', x: a.x, y: a.y, primary: true });
      __p.up({ id: 30 + k, type: 'touch', x: a.x + 2, y: a.y + 1, primary: true });
    }
    // The zoom's animation ends with the zoom set and its picture dropped.
    const z0 = Velmora.Reader.st.zoom;
    const pages = document.querySelector('#pages');
    for (const end = performance.now() + 10000; performance.now() < end && (Math.abs(Velmora.Reader.st.zoom - z0) < 0.01 || pages.style.transform);) {
      await new Promise((ok) => requestAnimationFrame(ok));
    }
    const now = Velmora.Layout.anchorAt(a.x, a.y);
    return { zoom: Math.round(Velmora.Reader.st.zoom * 100) / 100, still: Math.abs(now.fx - anchor.fx) < 0.02 && Math.abs(now.fy - anchor.fy) < 0.02,
      full: document.querySelector('#reader').classList.contains('immersive') };
  });
  assert.deepEqual(await tapTwice(), { zoom: 2.2, still: true, full: false }, 'at 1: to 2.2, the tapped point stays put, the bars stay');
  await until(SETTLED); // the zoom's own scroll is past: a touch right after a scroll only stops a fling
  assert.deepEqual(await tapTwice(), { zoom: 1, still: true, full: false }, 'at 2.2: back to 1');
});

test('a single tap toggles the bars only after 300 ms, and only for a finger that did not stop a fling', async () => {
  const cases = [
    ['touch', false, true, 'a finger tap'],
    ['mouse', false, false, 'a mouse click'],
    ['pen', false, false, 'a pen tap'],
    ['touch', true, false, 'a finger that stops a fling'],
  ];
  for (const [type, fling, toggles, why] of cases) {
    await fresh('browse');
    const soon = await ev(([type, fling]) => {
      const s = document.querySelector('#scroller');
      if (fling) { s.scrollTop += 30; Velmora.Layout.onScroll(); }
      const a = window.__pt(1, 0.5, 0.5);
      __p.down({ id: 40, type, x: a.x, y: a.y, primary: true });
      __p.up({ id: 40, type, x: a.x, y: a.y, primary: true });
      return document.querySelector('#reader').classList.contains('immersive');
    }, [type, fling]);
    assert.equal(soon, false, `${why}: nothing at once`);
    await until(() => !Velmora.Input.state.waiting); // the double-tap wait is over, the tap decided
    assert.equal(await ev(() => document.querySelector('#reader').classList.contains('immersive')), toggles, why);
  }
  await fresh('browse');
});

test('Ctrl+wheel zooms about the pointer without zooming the window; the wheel alone scrolls', async () => {
  await fresh('browse');
  const a = await ev(() => window.__pt(1, 0.6, 0.5));
  // While the wheel turns, the pages grow as a picture and the point under the pointer stays put.
  const pic = await ev(([x, y]) => {
    const s = document.querySelector('#scroller');
    const el = Velmora.Reader.st.pages[0].el;
    const at = () => { const r = el.getBoundingClientRect(); return [(x - r.left) / r.width, (y - r.top) / r.height, r.width]; };
    const before = at();
    for (let i = 0; i < 3; i++) s.dispatchEvent(new WheelEvent('wheel', { ctrlKey: true, deltaY: -80, clientX: x, clientY: y, bubbles: true, cancelable: true }));
    const during = at();
    return { moved: Math.hypot(during[0] - before[0], during[1] - before[1]), grew: during[2] / before[2], zoom: Velmora.Reader.st.zoom };
  }, [a.x, a.y]);
  assert.ok(pic.moved < 0.005, `the pointer's point of the page stays under it: moved ${pic.moved}`);
  assert.ok(Math.abs(pic.grew - Math.exp(0.6)) < 0.01 && pic.zoom === 1, `a picture, the zoom not yet set: ${JSON.stringify(pic)}`);
  // Once the wheel rests the picture becomes the zoom.
  await until(() => Velmora.Reader.st.zoom !== 1 && !document.querySelector('#pages').style.transform);
  assert.ok(Math.abs(await ev(() => Velmora.Reader.st.zoom) - Math.exp(0.6)) < 0.01, 'the wheel at rest sets the zoom it showed');
  await fresh('browse');
  const anchor0 = await ev(([x, y]) => Velmora.Layout.anchorAt(x, y), [a.x, a.y]);
  await page.mouse.move(a.x, a.y);
  await page.keyboard.down('Control');
  for (let i = 0; i < 2; i++) await page.mouse.wheel(0, -100);
  await page.keyboard.up('Control');
  await until(() => Velmora.Reader.st.zoom !== 1 && !document.querySelector('#pages').style.transform);
  const z = await ev(([x, y]) => ({ zoom: Velmora.Reader.st.zoom, anchor: Velmora.Layout.anchorAt(x, y), scale: visualViewport.scale, transform: document.querySelector('#pages').style.transform }), [a.x, a.y]);
  assert.ok(Math.abs(z.zoom - Math.exp(0.5)) < 0.01, `zoom e^(2 × 100 × 0.0025): ${z.zoom}`);
  assert.ok(Math.abs(z.anchor.fx - anchor0.fx) < 0.01 && Math.abs(z.anchor.fy - anchor0.fy) < 0.01, 'the point under the pointer stays');
  assert.equal(z.scale, 1, 'the window itself is not zoomed');
  assert.equal(z.transform, '', 'the picture transform is gone');

  const top0 = await ev(() => document.querySelector('#scroller').scrollTop);
  await page.mouse.wheel(0, 200);
  await until((t0) => document.querySelector('#scroller').scrollTop > t0, top0);
  const plain = await ev(() => ({ zoom: Velmora.Reader.st.zoom, top: document.querySelector('#scroller').scrollTop }));
  assert.equal(plain.zoom, z.zoom, 'no zoom without Ctrl');
  assert.ok(plain.top > top0, 'the wheel scrolled');
});

test('the undo keys act on the page, never inside a text field', async () => {
  await fresh('pen');
  const drawn0 = await ev(() => window.__items(1));
  await ev(() => {
    const a = window.__pt(1, 0.5, 0.35);
    __p.down({ id: 50, type: 'mouse', x: a.x, y: a.y, primary: true });
    __p.move({ id: 50, type: 'mouse', x: a.x + 50, y: a.y, co: [[a.x + 25, a.y + 4], [a.x + 50, a.y]], primary: true });
    __p.up({ id: 50, type: 'mouse', x: a.x + 50, y: a.y, primary: true });
    const t = document.createElement('textarea');
    t.dataset.test = 'note';
    t.style.cssText = 'position:absolute;top:120px;left:40px;z-index:9';
    document.querySelector('.nzr-layer').append(t);
  });
  await page.focus('textarea[data-test="note"]');
  await page.keyboard.type('abc');
  const n0 = await ev(() => window.__items(1));
  assert.equal(n0, drawn0 + 1, 'a stroke to undo');
  await page.keyboard.press('Control+z');
  const inField = await ev(() => ({ text: document.querySelector('textarea[data-test="note"]').value, items: window.__items(1), undo: window.__calls.filter((c) => c[0] === 'undo').length }));
  assert.notEqual(inField.text, 'abc', 'the text area undid its typing');
  assert.deepEqual([inField.items, inField.undo], [n0, 0], 'the annotations are untouched');
  await ev(() => { document.querySelector('textarea[data-test="note"]').remove(); document.querySelector('#scroller').focus(); });

  const cases = [
    [{ key: 'z', code: 'KeyZ', ctrlKey: true }, 'undo', -1, 'Ctrl+Z undoes'],
    [{ key: 'Z', code: 'KeyZ', ctrlKey: true, shiftKey: true }, 'redo', 0, 'Ctrl+Shift+Z redoes'],
    [{ key: 'ئ', code: 'KeyZ', ctrlKey: true }, 'undo', -1, 'Ctrl+Z on an Arabic keyboard layout undoes'],
    [{ key: 'y', code: 'KeyY', ctrlKey: true }, 'redo', 0, 'Ctrl+Y redoes'],
    [{ key: 'z', code: 'KeyZ', metaKey: true }, 'undo', -1, 'Cmd+Z undoes'],
    [{ key: 'z', code: 'KeyZ' }, null, -1, 'Z alone does nothing'],
  ];
  for (const [key, op, items, why] of cases) {
    const got = await ev((key) => {
      window.__calls.length = 0;
      document.querySelector('#scroller').dispatchEvent(new KeyboardEvent('keydown', { ...key, bubbles: true, cancelable: true }));
      const c = window.__calls.filter((x) => x[0] === 'undo' || x[0] === 'redo');
      return { op: c[0]?.[0] || null, items: window.__items(1) };
    }, key);
    assert.deepEqual(got, { op, items: n0 + items }, why);
  }
});

test('a pointer whose lift never came is forgotten by the watchdog', async () => {
  await fresh('pen', { penSeen: true });
  const got = await ev(() => {
    const a = window.__pt(1, 0.5, 0.5);
    __p.down({ id: 60, type: 'touch', x: a.x, y: a.y, primary: true }); // a panning finger
    return Velmora.Input.state;
  });
  assert.deepEqual([got.pointers, got.pan], [1, true], 'the finger pans');
  await until(() => Velmora.Input.state.pointers === 0, null, 20000); // 4 s of silence, checked every 2 s
  assert.deepEqual(await ev(() => { const s = Velmora.Input.state; return [s.pointers, s.pan]; }), [0, false], 'forgotten');
});

test('saved tool preferences are taken only when in range', async () => {
  const D = { pen: { c: 0, s: 1 }, hl: { c: 0, s: 1 }, shape: { c: 2, k: 'ellipse' }, text: { c: 0, s: 1 } };
  const cases = [
    [{ v: 1, opts: { pen: { c: 4, s: 2 }, hl: { c: 3, s: 0 }, shape: { c: 3, k: 'arrow' }, text: { c: 1, s: 2 } } },
      { pen: { c: 4, s: 2 }, hl: { c: 3, s: 0 }, shape: { c: 3, k: 'arrow' }, text: { c: 1, s: 2 } }, 'every last index in range is taken'],
    [{ v: 1, opts: { pen: { c: 5, s: 3 } } }, D, 'pen colour 5 and size 3 are past the ends'],
    [{ v: 1, opts: { hl: { c: 4 }, text: { c: 4 }, shape: { c: 4 } } }, D, 'the highlighter, text and shapes have four colours'],
    [{ v: 1, opts: { pen: { c: -1, s: 1.5 }, hl: { c: '2', s: null } } }, D, 'negative, fractional, text and empty indexes'],
    [{ v: 1, opts: { shape: { k: 'star' } } }, D, 'an unknown shape kind'],
    [{ v: 1, opts: { pen: { c: 3 }, hl: { c: 9 } } }, { ...D, pen: { c: 3, s: 1 } }, 'a good index is kept beside a bad one'],
    ['junk', D, 'not a record'],
    [{ v: 1 }, D, 'no options'],
  ];
  for (const [saved, want, why] of cases) {
    const got = await ev((saved) => { Velmora.Input.applyPrefs(saved); return Velmora.Reader.st.opts; }, saved);
    assert.deepEqual(got, want, why);
  }
  await ev(() => Velmora.Input.applyPrefs(null));
});

test('the tool row chooses a tool, returns to browsing, and its colours dialog keeps the choice', async () => {
  await fresh('browse');
  const state = () => ev(() => ({
    tool: Velmora.Reader.st.tool,
    pressed: [...document.querySelectorAll('button[data-tool][aria-pressed="true"]')].map((b) => b.dataset.tool),
    area: document.querySelector('#scroller').dataset.tool,
  }));
  await page.click('button[data-tool="hl"]');
  assert.deepEqual(await state(), { tool: 'hl', pressed: ['hl'], area: 'hl' }, 'the highlighter is chosen');
  await page.click('button[data-tool="hl"]');
  assert.deepEqual(await state(), { tool: 'browse', pressed: [], area: 'browse' }, 'pressed again: browsing');
  await ev(() => Velmora.Ink.setInk(false));
  await page.click('button[data-tool="pen"]');
  assert.equal(await ev(() => Velmora.Ink.shown()), true, 'a drawing tool shows hidden annotations: nothing is drawn unseen');
  await page.click('button[data-tool="pen"]');

  // The colours dialog with no coloured tool chooses the pen first.
  await page.click('[data-r="colours"]');
  assert.equal((await state()).tool, 'pen');
  const blank = await ev(() => [...document.querySelectorAll('.nzr-colours .nzr-swatch')]
    .filter((b) => getComputedStyle(b).backgroundColor === 'rgba(0, 0, 0, 0)').length);
  assert.equal(blank, 0, 'every swatch shows its colour');
  await page.click('.nzr-colours [data-colour="3"]');
  await page.click('.nzr-colours [role="tab"]:nth-child(3)');
  assert.deepEqual(await ev(() => Velmora.Reader.st.opts.pen), { c: 3, s: 2 });
  await page.click('[data-r="done"]');
  await page.click('button[data-tool="shape"]');
  await page.click('[data-r="colours"]');
  await page.click('.nzr-colours [data-kind="arrow"]');
  await until(async () => (await Velmora.KV.get('prefs'))?.opts?.shape?.k === 'arrow');
  const kept = await ev(async () => {
    const saved = await Velmora.KV.get('prefs');
    return { saved, kind: Velmora.Reader.st.opts.shape.k };
  });
  assert.equal(kept.kind, 'arrow', 'the shape kind is chosen in the dialog');
  assert.deepEqual(kept.saved?.opts?.pen, { c: 3, s: 2 }, 'the choices are saved');
  assert.equal(kept.saved?.opts?.shape?.k, 'arrow');
  await page.click('[data-r="done"]');

  // The eraser's strip clears the page.
  await page.click('button[data-tool="eraser"]');
  const strip = await ev(() => { const s = document.querySelector('[data-r="opts"]'); return { shown: !s.hidden, clear: !!s.querySelector('[data-act="clearPage"]') }; });
  assert.deepEqual(strip, { shown: true, clear: true });
  await page.click('[data-act="clearPage"]');
  assert.equal((await calls('clearPage')).length, 1, 'the clear-page button clears the current page');
  await ev(() => Velmora.Input.applyPrefs(null));
});

test('a sheet opening drops the stroke under way', async () => {
  await fresh('pen');
  const got = await ev(() => {
    const a = window.__pt(1, 0.5, 0.5);
    __p.down({ id: 70, type: 'pen', x: a.x, y: a.y, primary: true });
    __p.move({ id: 70, type: 'pen', x: a.x + 40, y: a.y, co: [[a.x + 20, a.y], [a.x + 40, a.y]], primary: true });
    Velmora.UI2R.openToc();
    const s = Velmora.Input.state;
    __p.up({ id: 70, type: 'pen', x: a.x + 40, y: a.y, primary: true });
    return { stroke: s.stroke, pointers: s.pointers, ended: window.__calls.filter((c) => c[0] === 'endStroke').map((c) => c[1]) };
  });
  assert.deepEqual(got, { stroke: false, pointers: 0, ended: [true] });
});

// What a picture of the tool row shows, read once its animations are over: the page's direction and
// look, the open colours sheet's tool, and whether anything of the reader spills out of the window.
const look = (p) => p.evaluate(async () => {
  await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
  const sheet = document.querySelector('[data-r="sheet"]');
  const open = sheet.classList.contains('shown') ? sheet : null;
  const out = [...document.querySelectorAll('#reader [data-r="dock"] button, #reader [data-r="sheet"].shown button')]
    .filter((b) => b.offsetParent)
    .some((b) => { const r = b.getBoundingClientRect(); return r.left < -1 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1; });
  return { dir: getComputedStyle(document.querySelector('#reader')).direction, theme: document.documentElement.dataset.theme,
    sheet: open ? open.querySelector('.nzr-colours')?.dataset.tool ?? open.dataset.kind : null, out,
    unfilled: [...document.querySelectorAll('[data-r="sheet"].shown .nzr-swatch')].filter((b) => getComputedStyle(b).backgroundColor === 'rgba(0, 0, 0, 0)').length };
});
const want = (lang, theme) => ({ dir: lang === 'ar' ? 'rtl' : 'ltr', theme, out: false, unfilled: 0 });

test('the tool row and the colours dialog in Arabic and English, light and dark, narrow and wide', { skip: !SHOTS }, async () => {
  mkdirSync(SHOTS, { recursive: true });
  for (const lang of ['ar', 'en']) {
    const p = await h.open(`/index.html?lang=${lang}`);
    await p.waitForFunction(() => Velmora.Offline.base !== '');
    await openBook(p, { id: 'inp-four', title: 'four', textbook: true, url: `${h.url}/b/four.pdf` });
    for (const theme of ['light', 'dark']) {
      for (const width of [360, 1100]) {
        await p.setViewportSize({ width, height: 720 });
        await p.evaluate((theme) => {
          document.documentElement.dataset.theme = theme;
          Velmora.UI2R.closeSheet(true);
          Velmora.Input.setTool('pen');
        }, theme);
        await p.waitForFunction(() => Velmora.Reader.st.tool === 'pen' && !document.querySelector('[data-r="sheet"]').classList.contains('shown'));
        assert.deepEqual(await look(p), { ...want(lang, theme), sheet: null }, `${lang} ${theme} ${width}: the pen's row`);
        await p.screenshot({ path: join(SHOTS, `input-row-${lang}-${theme}-${width}.png`) });
        await p.click('[data-r="colours"]');
        await p.waitForFunction(() => document.querySelector('[data-r="sheet"]').classList.contains('shown'));
        assert.deepEqual(await look(p), { ...want(lang, theme), sheet: 'pen' }, `${lang} ${theme} ${width}: the pen's colours`);
        await p.screenshot({ path: join(SHOTS, `input-colours-${lang}-${theme}-${width}.png`) });
        await p.evaluate(() => { Velmora.UI2R.closeSheet(true); Velmora.Input.setTool('shape'); Velmora.UI2R.openColours(); });
        await p.waitForFunction(() => document.querySelector('[data-r="sheet"]').classList.contains('shown'));
        assert.deepEqual(await look(p), { ...want(lang, theme), sheet: 'shape' }, `${lang} ${theme} ${width}: the shapes`);
        await p.screenshot({ path: join(SHOTS, `input-shapes-${lang}-${theme}-${width}.png`) });
        await p.evaluate(() => { Velmora.UI2R.closeSheet(true); Velmora.Input.setTool('eraser'); });
        await p.waitForFunction(() => Velmora.Reader.st.tool === 'eraser');
        assert.deepEqual(await look(p), { ...want(lang, theme), sheet: null }, `${lang} ${theme} ${width}: the eraser`);
        await p.screenshot({ path: join(SHOTS, `input-eraser-${lang}-${theme}-${width}.png`) });
      }
    }
    await p.close();
  }
});
