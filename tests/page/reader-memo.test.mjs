// The memo sheet over the book: which memo a book shares, its text kept to 50000 characters, moving
// and sizing with the real mouse within the screen's edges, an enlarged memo fitted to a narrow
// window without changing what is kept, everything back after a reload, and nothing done on the
// sheet reaching the pages under it.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { startPage } from './harness.mjs';
import { makePdf, servePdf, openBook } from './reader-fixture.mjs';

const routes = {};
const WIDE = { width: 1200, height: 740 };
let h;
let page;

before(async () => {
  h = await startPage({ routes });
  servePdf(routes, '/b/six.pdf', makePdf(6, 200));
  servePdf(routes, '/b/long.pdf', makePdf(30, 200));
  page = await h.open('/index.html');
  await page.waitForFunction(() => Velmora.Offline.base !== '');
  // The library has read the stored grade (it does so before the first screen) before one is chosen.
  await page.waitForFunction(() => !!Velmora.UI2.current);
  assert.equal(await page.evaluate(() => Velmora.Library.setGrade('mid3')), true);
});
after(() => h?.close());

const textbook = (id, extra = {}) => ({ id, title: id, textbook: true, url: `${h.url}/b/six.pdf`, ...extra });
/** A PDF without a subject: it has a memo of its own. */
const file = (id, path = '/b/six.pdf') => ({ id, title: id, url: `${h.url}${path}` });

/** Where the sheet stands once its animation is over, and what its module keeps. */
const memoState = (p = page) => p.evaluate(async () => {
  const el = document.querySelector('#memo');
  await Promise.all((el?.getAnimations() || []).map((a) => a.finished.catch(() => {})));
  const r = el && !el.hidden ? el.getBoundingClientRect() : null;
  const d = Velmora.UI2M.data;
  return {
    open: Velmora.UI2M.open, id: Velmora.UI2M.id, text: document.querySelector('#memoText')?.value ?? null,
    shown: r && { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) },
    kept: Number.isFinite(d.x) ? { x: d.x, y: d.y, w: d.w, h: d.h } : null,
    size: document.querySelector('[data-m="memoSize"]')?.getAttribute('aria-label') ?? null,
    pressed: document.querySelector('#mMemo')?.getAttribute('aria-pressed') ?? null,
    dot: document.querySelector('#mMemo .nzm-dot') ? !document.querySelector('#mMemo .nzm-dot').hidden : null,
  };
});

/** Opens `book` in the reader and its memo on it (a click on the tabs row's button). */
async function openMemo(book, p = page) {
  await openBook(p, book);
  if (!(await p.evaluate(() => Velmora.UI2M.open))) await p.click('#mMemo');
  await p.waitForFunction(() => Velmora.UI2M.open && !document.querySelector('#memo').hidden);
  return memoState(p);
}

/** A real mouse drag from (x, y) by (dx, dy). */
async function drag(x, y, dx, dy, p = page) {
  await p.mouse.move(x, y);
  await p.mouse.down();
  await p.mouse.move(x + dx / 2, y + dy / 2, { steps: 4 });
  await p.mouse.move(x + dx, y + dy, { steps: 4 });
  await p.mouse.up();
}

/** Drags the sheet by its head (on the title, clear of its buttons). */
async function dragHead(dx, dy) {
  const r = await page.locator('#memo .nzm-words').boundingBox();
  await drag(r.x + r.width / 2, r.y + r.height / 2, dx, dy);
  return memoState();
}

/** Drags the grip in the bottom-left corner. */
async function dragGrip(dx, dy) {
  const s = await memoState();
  await drag(s.shown.x + 8, s.shown.y + s.shown.h - 8, dx, dy);
  return memoState();
}

/**
 * The saved record of a memo once every pending save is written: the window's pause starts the
 * write within the event, and the store reads a key only after the writes to it that came first.
 */
const stored = (id) => page.evaluate(async (id) => {
  await Velmora.Native.life('pause');
  return Velmora.KV.get(`ui2:memo:${id}`);
}, id);

test('a subject memo is shared by the subject\'s books of the grade; another grade or a file has its own', async () => {
  const cases = [
    [{ id: 'chem3m', subject: 'chem', grades: ['mid3'], textbook: true }, 'subject:mid3:chem', 'مذكرة الكيمياء', 'the chemistry book'],
    [{ id: 'chem3m-2', subject: 'chem', grades: ['mid3'], main: false, textbook: true }, 'subject:mid3:chem', 'مذكرة الكيمياء', 'its second part shares it'],
    [{ id: 'local-ab12', local: true, subject: 'chem', title: 'ملزمة' }, 'subject:mid3:chem', 'مذكرة الكيمياء', 'an own PDF of the subject shares it'],
    [{ id: 'phys3m', subject: 'physics', grades: ['mid3'], textbook: true }, 'subject:mid3:physics', 'مذكرة الفيزياء', 'another subject has another'],
    [{ id: 'odd-1', subject: 'astronomy', textbook: true }, 'subject:mid3:astronomy', 'مذكرتك', 'a subject this build does not name'],
    [{ id: 'local-cd34', local: true, title: 'ورقة' }, 'file:local-cd34', 'مذكرة هذا الملف', 'an own PDF without a subject'],
    [{ id: 'some-file', title: 'x' }, 'file:some-file', 'مذكرة هذا الملف', 'any other file'],
    [null, null, null, 'no book, no memo'],
  ];
  for (const [book, id, name, why] of cases) {
    const got = await page.evaluate((b) => Velmora.UI2M.memoOf(b), book);
    assert.deepEqual(got && [got.id, got.name], id && [id, name], why);
  }
  // The sixth scientific grade opened, as a release would open it: its chemistry is another memo.
  const other = await page.evaluate(async () => {
    const L = Velmora.Library;
    L.applySoon([], Math.floor(Date.now() / 1000));
    await L.setGrade('sci6');
    const m = Velmora.UI2M.memoOf({ id: 'chem-6sci-2025', subject: 'chem', grades: ['sci6'], textbook: true });
    await L.setGrade('mid3');
    return m.id;
  });
  assert.equal(other, 'subject:sci6:chem');

  // On screen: written over the book, found again over its second part; a file starts blank.
  const first = await openMemo(textbook('memo-chem-1', { subject: 'chem', grades: ['mid3'] }));
  assert.deepEqual([first.id, first.pressed, first.dot], ['subject:mid3:chem', 'true', false]);
  await page.keyboard.type('قانون بويل');
  await openBook(page, textbook('memo-chem-2', { subject: 'chem', grades: ['mid3'], main: false }));
  const second = await memoState();
  assert.deepEqual([second.open, second.id, second.text, second.dot], [true, 'subject:mid3:chem', 'قانون بويل', true], 'the second part shows the same memo, still open');
  await openBook(page, file('memo-file-1'));
  const own = await memoState();
  assert.deepEqual([own.id, own.text, own.dot], ['file:memo-file-1', '', false]);
  assert.equal((await stored('subject:mid3:chem'))?.t, 'قانون بويل', 'switching saved the subject memo');

  // Leaving the reader closes the memo; the button stays where it was.
  await page.evaluate(() => Velmora.Reader.closeReader());
  assert.deepEqual(await page.evaluate(() => [Velmora.UI2M.open, document.querySelector('#memo').hidden]), [false, true]);
});

test('typing 60000 characters keeps the first 50000, on screen and on the device', async () => {
  await openMemo(file('memo-long'));
  const long = 'أ'.repeat(30000) + 'b'.repeat(30000);
  await page.fill('#memoText', long);
  const s = await memoState();
  assert.equal(s.text.length, 50000);
  assert.equal(s.text, long.slice(0, 50000));
  const rec = await stored('file:memo-long');
  assert.equal(rec.t.length, 50000);
  assert.ok(rec.at > 0, 'the save is stamped');
});

test('dragging the memo off each edge of the screen stops 8 px inside it, and the place is kept', async () => {
  await page.setViewportSize(WIDE);
  const start = await openMemo(file('memo-drag'));
  const { w, h: ht } = start.shown;
  const cases = [
    [-start.shown.x - 200, 0, (b) => b.x, 8, 'off the left edge'],
    [2000, 0, (b) => b.x + w, WIDE.width - 8, 'off the right edge'],
    [0, -start.shown.y - 100, (b) => b.y, 8, 'off the top'],
    [0, 2000, (b) => b.y + ht, WIDE.height - 8, 'off the bottom'],
  ];
  for (const [dx, dy, edge, want, why] of cases) {
    // The pointer itself stays in the window; the box alone would leave it.
    const r = await page.locator('#memo .nzm-words').boundingBox();
    const px = r.x + r.width / 2;
    const py = r.y + r.height / 2;
    const tx = Math.max(2, Math.min(WIDE.width - 2, px + dx));
    const ty = Math.max(2, Math.min(WIDE.height - 2, py + dy));
    await drag(px, py, tx - px, ty - py);
    const s = await memoState();
    assert.equal(edge(s.shown), want, why);
    assert.deepEqual([s.shown.w, s.shown.h], [w, ht], `${why}: moving keeps the size`);
    assert.deepEqual(s.kept, s.shown, `${why}: the place is stored`);
  }
  const rec = await stored('file:memo-drag');
  assert.deepEqual({ x: rec.x, y: rec.y, w: rec.w, h: rec.h }, (await memoState()).shown);
});

test('sizing from the grip never moves the right edge, within the smallest size and the screen', async () => {
  await page.setViewportSize(WIDE);
  const start = await openMemo(file('memo-grip'));
  const right = start.shown.x + start.shown.w;
  const cases = [
    [-200, 100, { w: start.shown.w + 200, h: start.shown.h + 100 }, 'wider to the left and taller'],
    [600, -600, { w: 220, h: 170 }, 'no smaller than 220 × 170'],
    [-2000, 2000, { w: right - 8, h: WIDE.height - 8 - start.shown.y }, 'no further than 8 px from the left and bottom edges'],
  ];
  for (const [dx, dy, size, why] of cases) {
    const before = await memoState();
    const gx = before.shown.x + 8;
    const gy = before.shown.y + before.shown.h - 8;
    const tx = Math.max(1, Math.min(WIDE.width - 2, gx + dx));
    const ty = Math.max(1, Math.min(WIDE.height - 2, gy + dy));
    const s = await dragGrip(tx - gx, ty - gy);
    assert.equal(s.shown.x + s.shown.w, right, `${why}: the right edge stays`);
    assert.equal(s.shown.y, start.shown.y, `${why}: the top stays`);
    assert.deepEqual({ w: s.shown.w, h: s.shown.h }, size, why);
    assert.deepEqual(s.kept, s.shown, `${why}: the size is stored`);
  }
});

test('an enlarged memo fits a narrow window without changing what is kept, and is whole again on a wide one', async () => {
  await page.setViewportSize(WIDE);
  const small = await openMemo(file('memo-big'));
  assert.equal(small.size, 'كبّرها لحجم ورقة');
  await page.click('[data-m="memoSize"]');
  const big = await memoState();
  const sheet = { x: (WIDE.width - 794) / 2, y: 8, w: 794, h: WIDE.height - 16 };
  assert.deepEqual(big.shown, sheet, 'an A4 width, the window\'s height less its edges, centred');
  assert.deepEqual([big.kept, big.size], [sheet, 'رجّعها لحجمها']);

  const cases = [
    [{ width: 360, height: 640 }, { x: 8, y: 8, w: 344, h: 624 }, 'a phone-wide window'],
    [{ width: 700, height: 500 }, { x: 8, y: 8, w: 684, h: 484 }, 'a small laptop window'],
    [WIDE, sheet, 'the wide window again: the stored size'],
  ];
  for (const [vp, shown, why] of cases) {
    await page.setViewportSize(vp);
    await page.waitForFunction(([w]) => innerWidth === w, [vp.width]);
    // The sheet is fitted again on the window's and the visual viewport's resize events, which a
    // busy machine may deliver after the new width shows.
    let s = await memoState();
    for (let end = Date.now() + 5000; !isDeepStrictEqual(s.shown, shown) && Date.now() < end;) {
      await new Promise((ok) => setTimeout(ok, 50));
      s = await memoState();
    }
    assert.deepEqual(s.shown, shown, why);
    assert.deepEqual(s.kept, sheet, `${why}: what is stored stays`);
  }
  await page.click('[data-m="memoSize"]');
  const back = await memoState();
  assert.deepEqual([back.shown, back.kept, back.size], [small.shown, small.shown, 'كبّرها لحجم ورقة'], 'the size button brings back the size before');
});

test('text, place and size come back after a reload in the same profile', async () => {
  await page.setViewportSize(WIDE);
  const book = textbook('memo-math', { subject: 'math', grades: ['mid3'] });
  await openMemo(book);
  await page.keyboard.type('سطر أول\nsecond line');
  await dragHead(-150, 60);
  await dragGrip(-40, 50);
  const before = await memoState();
  // What was typed is in the store's journal the moment it shows, before any save's timer.
  const journaled = await page.evaluate((id) => JSON.parse(localStorage.getItem('vl-j:ui2:memo:' + id) || 'null'), before.id);
  assert.equal(journaled?.v?.t, 'سطر أول\nsecond line');
  // And the journal alone carries it: no store write made on the way out is let through.
  await page.evaluate(() => { IDBDatabase.prototype.transaction = () => { throw new DOMException('gone', 'AbortError'); }; });
  await page.reload();
  await page.waitForFunction(() => Velmora.Offline.base !== '' && Velmora.Library.grade === 'mid3');
  const closed = await page.evaluate(async (b) => {
    await Velmora.Reader.openReader(b);
    return Velmora.UI2M.open;
  }, book);
  assert.equal(closed, false, 'a memo opens only when asked');
  const dot = await page.waitForFunction(() => !document.querySelector('#mMemo .nzm-dot').hidden, null, { timeout: 3000 }).then(() => true, () => false);
  assert.equal(dot, true, 'the button shows the memo holds text before it opens');
  const after = await openMemo(book);
  assert.deepEqual([after.id, after.text, after.shown, after.kept], [before.id, 'سطر أول\nsecond line', before.shown, before.shown]);
});

test('wheel, pointer and touch on the sheet never reach the pages', async () => {
  await page.setViewportSize(WIDE);
  await openMemo(file('memo-iso', '/b/long.pdf'));
  await page.evaluate(() => {
    const heard = window.__heard = [];
    const s = document.querySelector('#scroller');
    for (const t of ['pointerdown', 'wheel', 'click', 'dblclick', 'contextmenu', 'touchstart']) {
      s.addEventListener(t, () => heard.push(`pages ${t}`));
      window.addEventListener(t, () => heard.push(`window ${t}`));
    }
  });
  await page.evaluate(() => window.addEventListener('keyup', (e) => { if (e.key === 'Shift') window.__heard.push('sentinel'); }));
  // Input is handled in the order it comes: once a key pressed after the act is heard, every
  // event the act set off has been heard too.
  const heardAfter = async (act, { moves = false } = {}) => {
    await page.evaluate(() => { window.__heard.length = 0; });
    const top = await page.evaluate(() => document.querySelector('#scroller').scrollTop);
    await act();
    await page.keyboard.press('Shift');
    await page.waitForFunction(() => window.__heard.includes('sentinel'));
    if (moves) await page.waitForFunction((t0) => document.querySelector('#scroller').scrollTop !== t0, top).catch(() => {});
    return page.evaluate((t0) => ({
      heard: [...new Set(window.__heard)].filter((e) => e !== 'sentinel').sort(),
      moved: document.querySelector('#scroller').scrollTop !== t0,
    }), top);
  };
  const r = await page.locator('#memoText').boundingBox();
  const cx = r.x + r.width / 2;
  const cy = r.y + r.height / 2;
  const cases = [
    ['a wheel over the text', () => page.mouse.wheel(0, 400)],
    ['a click and a double click in the text', () => page.mouse.dblclick(cx, cy)],
    ['a right click in the text', () => page.mouse.click(cx, cy, { button: 'right' })],
    ['a drag of the head', () => dragHead(30, 20)],
    ['a touch on the text', () => page.evaluate(([x, y]) => {
      const t = document.querySelector('#memoText');
      const touch = new Touch({ identifier: 1, target: t, clientX: x, clientY: y });
      t.dispatchEvent(new TouchEvent('touchstart', { bubbles: true, cancelable: true, touches: [touch], targetTouches: [touch], changedTouches: [touch] }));
    }, [cx, cy])],
  ];
  await page.mouse.move(cx, cy);
  for (const [why, act] of cases) assert.deepEqual(await heardAfter(act), { heard: [], moved: false }, why);

  // The same wheel beside the sheet does reach the pages: the listeners above are live.
  await page.mouse.move(40, 400);
  const beside = await heardAfter(() => page.mouse.wheel(0, 400), { moves: true });
  assert.deepEqual(beside, { heard: ['pages wheel', 'window wheel'], moved: true });
});

test('Escape while typing lets go of the text and nothing more; closing keeps it saved', async () => {
  await page.setViewportSize(WIDE);
  await openMemo(file('memo-esc'));
  await page.evaluate(() => Velmora.UI2R.full(true));
  await page.focus('#memoText');
  await page.keyboard.type('x');
  await page.keyboard.press('Escape');
  const got = await page.evaluate(() => ({ full: Velmora.UI2R.isFull(), focus: document.activeElement?.id || '', open: Velmora.UI2M.open }));
  assert.deepEqual(got, { full: true, focus: '', open: true });
  await page.evaluate(() => Velmora.UI2R.full(false));
  await page.click('[data-m="memoClose"]');
  const closed = await memoState();
  assert.deepEqual([closed.open, closed.pressed, closed.dot], [false, 'false', true]);
  assert.equal((await page.evaluate(() => Velmora.KV.get('ui2:memo:file:memo-esc')))?.t, 'x', 'closing saved at once');
});

test('a save asked for while the next memo is still being read never writes over it', async () => {
  await page.setViewportSize(WIDE);
  await openMemo(file('memo-race-a'));
  await page.evaluate(async () => {
    const { KV, UI2M, Reader } = Velmora;
    await KV.set('ui2:memo:file:memo-race-b', { t: 'kept', x: 40, y: 120, w: 300, h: 200, prev: null, at: 1 });
    const st = Reader.st;
    const was = st.book;
    st.book = { id: 'memo-race-b', title: 'b' };
    UI2M.sync();                                                  // the switch starts reading b
    document.querySelector('[data-m="memoSize"]').click();        // a change lands before b is read
    await Velmora.Native.life('pause');                            // and the window pauses at once
    window.__was = was;
  });
  // The sheet shows b once its read is done (at once on an idle machine, later on a busy one);
  // whatever the change and the pause wrote is in the store by then.
  const shown = await page.waitForFunction(() => document.querySelector('#memoText').value === 'kept').then(() => 'kept', () => page.evaluate(() => document.querySelector('#memoText').value));
  const got = await page.evaluate(async () => {
    const { KV, UI2M, Reader } = Velmora;
    await KV.flush();
    const rec = await KV.get('ui2:memo:file:memo-race-b');
    Reader.st.book = window.__was;
    UI2M.sync();
    return { t: rec.t, box: [rec.x, rec.y, rec.w, rec.h] };
  });
  assert.deepEqual({ ...got, shown }, { t: 'kept', box: [40, 120, 300, 200], shown: 'kept' });
});
