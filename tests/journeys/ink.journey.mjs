// Writing on a book in the real window, with the mouse as a student without a stylus has it: one of
// our third intermediate textbooks opened at its second printed page, the memo opened, written in
// and dragged to a new place; a pen stroke, a highlight and a text note on the page; the eraser over
// the stroke and an undo that brings it back; the window closed at once after that last change.
// After the relaunch the page shows the same marks: the page's region of the screenshots before and
// after is compared pixel by pixel where the marks are (the pixels that differ from a shot of the
// page taken before any ink), and the memo comes back in its place with its text. Then the ink is
// looked at zoomed to 3, in the app's dark look at 3 and at 1, and on dark paper.
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { journey } from './harness.mjs';
import { compareMarks, marksOf, readPicture } from './pixels.mjs';
import { on, openScienceBook, reach, startSignedUp } from './student.mjs';

const BOOK = 'chem3m';
const PRINTED = 2; // the page written on, by its printed number
const NOTE = 'قانون نيوتن الثاني: القوة = الكتلة × التعجيل';
const MEMO = 'راجع الفصل الثاني قبل الامتحان\nسؤال: ليش يطفو الجليد فوق الماء؟';
const AR = (n) => String(n).replace(/[0-9]/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d]);

// Where each mark goes, as fractions of the part of the page in view (between the bars): the
// three never share a box, so each is compared on its own, and the memo's new place (the window's
// left edge) covers none of them; nor does it cover a control.
const PEN = [[0.46, 0.1], [0.56, 0.26], [0.66, 0.12], [0.76, 0.28], [0.86, 0.14]];
const HIGHLIGHT = [[0.5, 0.42], [0.9, 0.42]];
const NOTE_AT = [0.92, 0.62];

journey('ink', async (j) => {
  const R = 'window.Velmora.Reader';
  // Where the reader is: the page, the zoom (to a thousandth).
  const where = () => j.read(`return { cur: ${R}.st.cur, zoom: Math.round(${R}.st.zoom * 1000) / 1000 }`);
  // The current page is drawn: its canvas in place and sized.
  const drawn = () => j.waitUntil(`const el = document.querySelector('#pages [data-n="' + ${R}.st.cur + '"] canvas.pdf');
    return document.body.classList.contains('reading') && !!el && el.width > 0`, 'the page drawn', 90000);
  // The page's items by kind, as the reader keeps them: [t, colour, text or point count].
  const items = (n) => j.read(`return (${R}.st.ann?.get(${n}) || []).map((i) => [i.t, i.c, i.t === 'text' ? i.txt : i.p?.length ?? 0])`);
  const kinds = async (n) => (await items(n)).map(([t]) => t).sort();
  // The page's region in the window and what lies over it in this shot (bars, toasts, sheets, memo).
  const region = (n) => j.read(`const el = document.querySelector('#pages [data-n="${n}"]');
    const box = (e) => { const b = e.getBoundingClientRect(); return { x: b.left, y: b.top, width: b.width, height: b.height }; };
    const shown = (e) => { const s = getComputedStyle(e); const b = e.getBoundingClientRect();
      return !e.hidden && s.display !== 'none' && s.visibility !== 'hidden' && Number(s.opacity) > 0 && b.width > 0 && b.height > 0; };
    const over = '[data-r="top"], [data-r="dock"], [data-r="toast"], [data-r="sheet"], [data-r="scrim"], #zoomPill, #backPill, [data-r="unfull"], #memo, .nz-toast';
    const top = document.querySelector('[data-r="top"]').getBoundingClientRect().bottom;
    const dock = document.querySelector('[data-r="dock"]').getBoundingClientRect().top;
    return { ...box(el), scale: devicePixelRatio, clear: { top, bottom: dock },
      covers: [...document.querySelectorAll(over)].filter(shown).map(box) }`);
  // A point of the page's part in view, from fractions (x from the page's left, y from the top of
  // what shows between the bars).
  const spot = (r, [fx, fy]) => {
    const top = Math.max(r.y, r.clear.top) + 16;
    const bottom = Math.min(r.y + r.height, r.clear.bottom) - 16;
    return [r.x + fx * r.width, top + fy * (bottom - top)];
  };
  // A spot's rectangle in the region's own CSS pixels, grown by `pad` on each side.
  const area = (r, points, pad) => {
    const xs = points.map(([x]) => x - r.x);
    const ys = points.map(([, y]) => y - r.y);
    return { x: Math.min(...xs) - pad, y: Math.min(...ys) - pad,
      width: Math.max(...xs) - Math.min(...xs) + 2 * pad, height: Math.max(...ys) - Math.min(...ys) + 2 * pad };
  };
  const pressed = (name) => j.read(`const b = [...document.querySelectorAll('[aria-label], [title]')]
    .find((e) => (e.getAttribute('aria-label') ?? e.getAttribute('title')) === ${JSON.stringify(name)} && e.offsetParent);
    return b ? b.getAttribute('aria-pressed') : null`);
  const tool = () => j.read(`return ${R}.st.tool`);
  const choose = async (name, id) => {
    await j.click({ name });
    await j.waitUntil(`return ${R}.st.tool === ${JSON.stringify(id)}`, `the tool ${id}`);
  };
  const memoBox = () => j.read(`const m = document.getElementById('memo'); if (!m || m.hidden) return null;
    const b = m.getBoundingClientRect(); return { x: Math.round(b.left), y: Math.round(b.top), width: Math.round(b.width), height: Math.round(b.height) }`);
  // The memo's box once it has come to rest (it rises in when shown).
  const memoAtRest = async () => {
    let last = null;
    return j.until(async () => {
      const b = await memoBox();
      const same = b && JSON.stringify(b) === JSON.stringify(last);
      last = b;
      if (!same) await sleep(150);
      return same && b;
    }, 'the memo at rest');
  };
  const memoText = () => j.read('return document.querySelector(\'#memoText\')?.value ?? null');

  await j.step('a fresh profile: the third intermediate grade and an account', async () => {
    await startSignedUp(j, { email: 'huda.ink@velmora.iq', password: 'قلم-2027-حبر', name: 'هدى كريم جاسم', school: 'ثانوية الرافدين' });
  });

  await j.step('the chemistry book from the library', async () => {
    await openScienceBook(j, BOOK);
    await drawn();
  });

  let page;
  await j.step(`page ${PRINTED}, before any ink`, async () => {
    await j.click({ css: '[data-r="caption"]' });
    await j.waitFor({ css: '[data-r="sheet"][data-kind="go"]' });
    await sleep(400); // the sheet's slide ends
    await j.click({ css: '[data-r="goField"]' });
    await j.key(String(PRINTED));
    await j.key('Return');
    await j.waitUntil(`return document.querySelector('[data-r="caption"]')?.textContent.startsWith('الصفحة ${AR(PRINTED)} ')`, `page ${PRINTED} in view`);
    await j.waitUntil('return !document.querySelector(\'[data-r="sheet"]\').classList.contains(\'shown\')', 'the sheet closed');
    await drawn();
    page = (await where()).cur;
    assert.deepEqual(await kinds(page), [], 'a fresh profile has no ink');
    assert.equal(await tool(), 'browse');
  });
  const bare = { file: await j.shot('the bare page'), region: await region(page) };

  let memo;
  await j.step('the memo: opened, written in, dragged by its head to the left edge', async () => {
    await j.click({ css: '[data-r="mMemo"]' });
    await j.waitFor({ css: '#memoText' });
    await j.click({ css: '#memoText' });
    await j.paste(MEMO);
    await j.until(async () => (await memoText()) === MEMO, 'the memo to hold the text');
    const from = await memoAtRest();
    // A point of the head that is not one of its buttons.
    const [hx, hy] = await j.read(`const m = document.getElementById('memo'); const b = m.getBoundingClientRect();
      for (let x = b.left + b.width / 2; x > b.left + 8; x -= 6) {
        for (const y of [b.top + 14, b.top + 22]) {
          const e = document.elementFromPoint(x, y);
          if (e && m.contains(e) && !e.closest('button, textarea')) return [x, y];
        }
      }
      return null`) ?? assert.fail('the memo head has no free spot to hold');
    const to = [hx - from.x + 8 + 4, hy + 36]; // its left side 4 px off the kept margin, a little lower
    await j.drag([[hx, hy], [(hx + to[0]) / 2, (hy + to[1]) / 2], to], { step: 12 });
    await j.until(async () => { const b = await memoBox(); return b && Math.abs(b.x - 12) <= 1 && Math.abs(b.y - from.y - 36) <= 1; }, 'the memo in its new place');
    memo = await memoAtRest();
  });

  await j.step('the pen: a stroke', async () => {
    await choose('قلم', 'pen');
    assert.equal(await pressed('قلم'), 'true');
    const r = await region(page);
    await j.drag(PEN.map((f) => spot(r, f)));
    await j.until(async () => (await kinds(page)).join() === 'pen', 'the stroke kept');
  });

  await j.step('the highlighter: a highlight', async () => {
    await choose('تظليل', 'hl');
    const r = await region(page);
    await j.drag(HIGHLIGHT.map((f) => spot(r, f)));
    await j.until(async () => (await kinds(page)).join() === 'hl,pen', 'the highlight kept');
  });

  await j.step('the text tool: a click opens the note sheet', async () => {
    await choose('نص', 'text');
    const r = await region(page);
    const [x, y] = spot(r, NOTE_AT);
    await j.drag([[x, y], [x, y]]); // a click: down and up in place
    await j.waitFor({ css: 'textarea[placeholder="اكتب ملاحظتك هنا"]' });
    assert.ok(await j.rect({ text: 'ملاحظة على الصفحة' }), 'the sheet is titled');
  });

  await j.step('the note written and saved', async () => {
    await j.click({ css: 'textarea[placeholder="اكتب ملاحظتك هنا"]' });
    await j.paste(NOTE);
    await j.waitUntil(`return document.querySelector('textarea[placeholder="اكتب ملاحظتك هنا"]').value === ${JSON.stringify(NOTE)}`, 'the note typed');
    await j.click({ name: 'حفظ' });
    await j.until(async () => (await kinds(page)).join() === 'hl,pen,text', 'the note kept');
    assert.deepEqual((await items(page)).find(([t]) => t === 'text')[2], NOTE);
    await j.waitFor({ css: `#pages [data-n="${page}"] .notes .note` });
    await j.waitUntil('return !document.querySelector(\'textarea[placeholder="اكتب ملاحظتك هنا"]\')?.offsetParent', 'the note sheet closed');
  });
  const inked = { file: await j.shot('the page with ink'), region: await region(page) };

  await j.step('the eraser over the stroke', async () => {
    await choose('ممحاة', 'eraser');
    const r = await region(page);
    await j.drag(PEN.map((f) => spot(r, f)), { step: 4 });
    await j.until(async () => (await kinds(page)).join() === 'hl,text', 'the stroke erased, the rest kept');
  });

  let closedAfter;
  await j.step('undo brings the stroke back; the window closed at once', async () => {
    const before = await items(page);
    await j.click({ name: 'تراجع' });
    const changed = Date.now();
    await j.until(async () => (await kinds(page)).join() === 'hl,pen,text', 'the stroke back');
    const after = await items(page);
    closedAfter = Date.now() - changed;
    // Closed the moment the stroke shows: what the page keeps must not hang on how soon that is.
    assert.equal(await j.quit(), 0);
    assert.deepEqual(after.filter(([t]) => t !== 'pen'), before, 'the undo gave back only the stroke');
  });

  await j.step('relaunch: the home offers the book; it opens at the same page', async () => {
    await j.launch();
    await j.resize(940, 760); // the window as before: the same page size
    await on(j, 'dashboard');
    const row = `.nz-page[data-page="dashboard"] [data-act="read"][data-book="${BOOK}"]`;
    await reach(j, { css: row }); // the home's day and week come first
    await j.waitUntil(`return ${R}?.st?.book?.id === ${JSON.stringify(BOOK)}`, 'the book in the reader', 60000);
    await drawn();
    await j.until(async () => (await where()).cur === page, 'the page written on');
    await j.waitUntil(`return (${R}.st.ann?.get(${page}) || []).length === 3 && !!document.querySelector('#pages [data-n="${page}"] .notes .note')`, 'the ink painted');
  });

  await j.step('the page shows the stroke, the highlight and the note as they were', async () => {
    const later = { file: await j.shot('the page after the restart'), region: await region(page) };
    assert.deepEqual(await kinds(page), ['hl', 'pen', 'text']);
    const pics = Object.fromEntries(Object.entries({ bare, inked, later }).map(([k, s]) => [k, readPicture(s.file)]));
    const marks = marksOf(pics.bare, bare.region, pics.inked, inked.region);
    const r = inked.region;
    const noteBox = await j.read(`const b = document.querySelector('#pages [data-n="${page}"] .notes .note').getBoundingClientRect();
      return [[b.left, b.top], [b.right, b.bottom]]`);
    const parts = {
      stroke: area(r, PEN.map((f) => spot(r, f)), 6),
      highlight: area(r, HIGHLIGHT.map((f) => spot(r, f)), 14),
      note: area(later.region, noteBox, 2), // read now, in the page's own frame like the others
    };
    const figures = [];
    for (const [what, box] of Object.entries(parts)) {
      const seen = compareMarks(marks, pics.inked, inked.region, pics.later, later.region, { area: box });
      figures.push(`${what} ${(seen.share * 100).toFixed(1)} % of ${seen.compared} px (shift ${seen.du},${seen.dv})`);
      assert.ok(seen.compared > 40, `the ${what} left marks to compare (${seen.compared} pixels)`);
      assert.ok(seen.share >= 0.95, `the ${what} after the restart: ${(seen.share * 100).toFixed(1)} % of ${seen.compared} pixels match`);
    }
    console.log(`ink journey: closed ${closedAfter} ms after the undo; marks matching after the restart: ${figures.join('; ')}`);
  });

  await j.step('the memo again: the same place and text', async () => {
    await j.click({ css: '[data-r="mMemo"]' });
    await j.waitFor({ css: '#memoText' });
    assert.equal(await memoText(), MEMO);
    assert.deepEqual(await memoAtRest(), memo);
    await j.click({ css: '#memo [data-m="memoClose"]' });
    await j.waitUntil('return document.getElementById(\'memo\').hidden', 'the memo closed');
  });

  // The pen stroke's box in the window, and the part of the window between the bars.
  const stroke = () => j.read(`const p = ${R}.st.pages.find((q) => q.n === ${page});
    const it = (${R}.st.ann.get(${page}) || []).find((i) => i.t === 'pen');
    const b = p.el.getBoundingClientRect(); const k = b.width / p.w;
    const xs = it.p.filter((_, i) => i % 2 === 0).map((x) => b.left + x * k);
    const ys = it.p.filter((_, i) => i % 2 === 1).map((y) => b.top + y * k);
    const top = document.querySelector('[data-r="top"]').getBoundingClientRect().bottom;
    const dock = document.querySelector('[data-r="dock"]').getBoundingClientRect().top;
    return { left: Math.min(...xs), right: Math.max(...xs), top: Math.min(...ys), bottom: Math.max(...ys), clearTop: top, clearBottom: dock, width: innerWidth }`);
  // Turns the wheel until the stroke is about the middle of the window. How far a notch moves the
  // view is learnt from the turns made, so a few turns do.
  const toStroke = async () => {
    const per = { y: 80, x: 90 }; // as measured under Xvfb; corrected by the turns
    const turns = (d, px) => Math.sign(d) * Math.min(30, Math.max(1, Math.round(Math.abs(d) / px)));
    for (let tries = 0; tries < 8; tries++) {
      const b = await stroke();
      const dy = (b.top + b.bottom) / 2 - (b.clearTop + b.clearBottom) / 2;
      const dx = (b.left + b.right) / 2 - b.width / 2;
      const ny = Math.abs(dy) >= 100 ? turns(dy, per.y) : 0;
      const nx = Math.abs(dx) >= b.width / 4 ? turns(dx, per.x) : 0;
      if (!ny && !nx) return;
      if (ny) await j.scroll(ny);
      if (nx) await j.scroll(nx, { across: true });
      await sleep(400);
      const a = await stroke();
      if (ny && a.top !== b.top) per.y = Math.abs((a.top - b.top) / ny);
      if (nx && a.left !== b.left) per.x = Math.abs((a.left - b.left) / nx);
    }
    throw new Error('the stroke could not be brought into the window');
  };

  await j.step('zoomed to 3: the ink drawn sharp at the new scale', async () => {
    await j.click({ name: 'تكبير' }, { times: 5 });
    await j.until(async () => Math.abs((await where()).zoom - 3.052) < 0.01, 'the zoom at 3');
    await toStroke();
    await drawn();
    // The ink is painted again at the page's new output scale (the page drawn with well over the
    // pixels it had at zoom 1), not stretched from zoom 1.
    const before = Math.round(bare.region.width * bare.region.scale);
    await j.waitUntil(`const el = document.querySelector('#pages [data-n="${page}"]');
      const pdf = el.querySelector('canvas.pdf'); const ink = el.querySelector('canvas.ink');
      return !!pdf && !!ink && pdf.width > 1.5 * ${before} && Math.abs(ink.width - pdf.width) <= 2 && Math.abs(ink.height - pdf.height) <= 2`,
    'the ink canvas at the scale of the page drawn at zoom 3');
  });

  await j.step('the app\'s dark look, from its settings', async () => {
    await j.click({ css: '[data-r="back"]' });
    await j.waitUntil('return !document.body.classList.contains(\'reading\')', 'the reader closed');
    await j.click({ css: '.n-app-sidebar a[href="/study/settings"]' });
    await on(j, 'settings');
    const dark = 'return document.querySelector(\'[data-look="dark"]\')?.getAttribute(\'aria-checked\') === \'true\'';
    // A click made while the screen is still coming in can be lost: the switch is pressed again
    // only while it still shows off.
    for (let tries = 0; tries < 3 && !(await j.read(dark)); tries++) {
      await j.click({ css: '[data-look="dark"]' });
      await j.until(() => j.read(dark), 'the dark look on', 5000).catch(() => {});
    }
    await j.waitUntil(dark, 'the dark look on');
    await j.waitUntil('return document.documentElement.classList.contains(\'n-dark\')', 'the page dark');
  });

  await j.step('dark, zoom 3: the book again from the home', async () => {
    await j.click({ css: '.n-app-sidebar a[href="/study/dashboard"]' });
    await on(j, 'dashboard');
    await reach(j, { css: `.nz-page[data-page="dashboard"] [data-act="read"][data-book="${BOOK}"]` });
    await j.waitUntil('return document.body.classList.contains(\'reading\')', 'the reader open', 60000);
    await drawn();
    await j.until(async () => (await where()).cur === page, 'the page written on');
    await toStroke();
    await drawn();
  });

  await j.step('dark, zoom 1: the zoom pill takes the page back', async () => {
    await j.click({ css: '#zoomPill' });
    await j.until(async () => (await where()).zoom === 1, 'the zoom at 1');
    await drawn();
    assert.deepEqual(await kinds(page), ['hl', 'pen', 'text']);
  });

  await j.step('dark paper from the reading settings: the ink turned with the print', async () => {
    await j.click({ css: '[data-r="prefs"]' });
    await j.waitFor({ css: '[data-r="sheet"][data-kind="prefs"]' });
    await j.click({ text: 'داكن' });
    await j.click({ css: '[data-r="sheet"][data-kind="prefs"] [data-r="done"]' });
    await j.waitUntil('return !document.querySelector(\'[data-r="sheet"]\').classList.contains(\'shown\')', 'the sheet closed');
    await j.waitUntil('return document.querySelector(\'#pages\').dataset.page === \'dark\'', 'the pages dark');
    await drawn();
  });
}, { timeout: 480000 });
