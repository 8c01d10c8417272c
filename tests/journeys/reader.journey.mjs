// A reading as a student makes it in the real window: a fresh profile's way in (the grade, then the
// account the build asks for), the library, one of our third intermediate textbooks opened from its
// subject space, page 12 through the go-to sheet, a zoom with Ctrl+wheel over the page, the contents
// and a chapter, a bookmark, the reading settings; then the app is quit and started again, and the
// home's continue row opens the same book at the same page and zoom.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { journey } from './harness.mjs';
import { reach as scrollTo } from './student.mjs';

const BOOK = 'chem3m';
const EMAIL = 'noor.reader@velmora.iq';
const PASSWORD = 'قمر-2027-نجمة';
const AR = (n) => String(n).replace(/[0-9]/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d]);

journey('reader', async (j) => {
  const on = (page) => j.waitUntil(`return window.Velmora?.UI2?.current === ${JSON.stringify(page)}`, `the ${page} screen`, 60000);
  const screen = () => j.read('return window.Velmora?.UI2?.current ?? null');
  const xdo = (...args) => execFileSync('xdotool', args.map(String), { env: { ...process.env, DISPLAY: j.display } }).toString();
  // Where the reader is: the page, the zoom (to a thousandth) and the caption under the page.
  const where = () => j.read(`const R = window.Velmora.Reader; const c = document.querySelector('[data-r="caption"]');
    return { cur: R.st.cur, zoom: Math.round(R.st.zoom * 1000) / 1000, caption: c ? c.textContent : null }`);
  // The reader has drawn the current page: its canvas is in place and nothing is waiting to render.
  const drawn = () => j.waitUntil(`const R = window.Velmora.Reader;
    const el = document.querySelector('#pages [data-n="' + R.st.cur + '"] canvas.pdf') || document.querySelector('#pages canvas.pdf');
    return document.body.classList.contains('reading') && !!el && el.width > 0`, 'the page drawn', 90000);
  const sheet = (kind) => j.waitFor({ css: `[data-r="sheet"][data-kind="${kind}"]` });
  const geometry = () => Object.fromEntries(xdo('getwindowgeometry', '--shell', j.window).split('\n')
    .map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
  // Turns the wheel over `over` until `css` is wholly in the window (a sheet's list scrolls under the mouse).
  const reach = async (css, over) => {
    for (let tries = 0; tries < 12; tries++) {
      const r = await j.waitFor({ css });
      if (r.inView && r.y + r.height <= await j.read('return innerHeight')) return;
      const o = await j.waitFor({ css: over });
      const g = geometry();
      j.pointAt(g.X + (o.x + o.width / 2) * o.scale, g.Y + (o.y + o.height / 2) * o.scale);
      xdo('click', r.y < 0 ? '4' : '5');
      await sleep(250);
    }
  };

  await j.step('the landing on a fresh profile', async () => {
    await j.launch();
    await j.resize(1200, 740);
    await j.waitFor({ css: '.n-landing-header' });
    assert.equal(await screen(), 'landing');
  });

  await j.step('start: the third intermediate grade', async () => {
    await j.click({ css: '.n-hero-actions a[href="/login?mode=signup"]' });
    await on('grade');
    await j.click({ css: '.nzg-grades label:has(input[value="mid3"])' });
    await j.click({ css: '.nzg-grades button[type="submit"]' });
    await j.until(async () => ['dashboard', 'signup'].includes(await screen()), 'the home or the sign-up');
  });

  if ((await screen()) === 'signup') {
    await j.step('sign up with e-mail and password', async () => {
      await j.waitUntil(`const b = document.querySelector('.nz-full [data-auth="submit"]'); return b && !b.disabled`, 'the sign-up form');
      await j.click({ css: '[data-auth="email"]' });
      await j.paste(EMAIL);
      await j.click({ css: '[data-auth="password"]' });
      await j.paste(PASSWORD);
      await j.click({ css: '[data-auth="submit"]' });
      await j.waitFor({ css: '[data-auth="name"]' });
    });
    await j.step('the details: name, governorate, consent', async () => {
      await j.click({ css: '[data-auth="name"]' });
      await j.paste('نور حسن علي');
      // The governorate: from the name field to the list with Tab, then an arrow key picks one.
      await j.key('Tab');
      await j.key('Down');
      await j.waitUntil(`return !!document.querySelector('[data-auth="province"]').value`, 'a governorate chosen');
      await j.click({ css: '.nza-consent .n-check' });
      await j.click({ css: '[data-auth="submit"]' });
      await on('dashboard');
    });
  }

  await j.step('the home, then the library', async () => {
    await on('dashboard');
    assert.equal(await j.read('return window.Velmora.Library.grade'), 'mid3');
    await j.click({ css: '.n-app-sidebar a[href="/study/books"]' });
    await on('books');
    await j.waitFor({ css: '.n-library-card[data-book]' });
  });

  await j.step('the sciences: the chemistry card in view', async () => {
    await j.click({ text: 'المواد العلمية' });
    for (let tries = 0; tries < 8; tries++) {
      const r = await j.rect({ css: `.n-library-card[data-book="${BOOK}"] .n-cover` });
      if (r?.inView && !r.covered) break;
      await j.scroll(2);
      await sleep(300);
    }
    await j.waitFor({ css: `.n-library-card[data-book="${BOOK}"] .n-cover` });
  });

  await j.step('the chemistry card: its subject space', async () => {
    await j.click({ css: `.n-library-card[data-book="${BOOK}"] .n-cover` });
    await on('note');
    await j.waitFor({ css: '.nz-page[data-page="note"] .n-detail-hero [data-act="read"]' });
  });

  await j.step('open the book', async () => {
    await j.click({ css: '.nz-page[data-page="note"] .n-detail-hero [data-act="read"]' });
    await j.waitUntil(`return window.Velmora?.Reader?.st?.book?.id === ${JSON.stringify(BOOK)}`, 'the book in the reader', 60000);
    await drawn();
  });

  await j.step('go to page 12', async () => {
    await j.click({ css: '[data-r="caption"]' });
    await sheet('go');
    await j.waitUntil('return document.querySelector(\'[data-r="sheet"]\').classList.contains(\'shown\')', 'the go-to sheet in place');
    // The sheet's slide has ended: nothing on it is animating.
    await j.waitUntil('return document.querySelector(\'[data-r="sheet"]\').getAnimations({ subtree: true }).length === 0', 'the go-to sheet at rest');
    await j.click({ css: '[data-r="goField"]' });
    await j.key('1', '2');
    await j.waitUntil('return document.querySelector(\'[data-r="goField"]\').value === \'12\'', 'the number typed');
    await j.key('Return');
    // Printed page 12 follows the book's unnumbered front pages: its file page is in the book's data.
    const file = await j.read(`return window.Velmora.Library.book(${JSON.stringify(BOOK)}).labels.indexOf(12) + 1`);
    await j.waitUntil(`return window.Velmora.Reader.st.cur === ${file}`, 'page 12 in view');
    await drawn();
    const w = await where();
    // A wide window shows spreads: page 12 alone or with its neighbour.
    assert.match(w.caption, new RegExp('^الصفح(ة|تين) ' + AR(12) + '( و' + AR(13) + ')? من '), w.caption);
  });

  let zoomed;
  await j.step('zoom in over the page', async () => {
    // Over the page in view (the first canvas in the document may be a page scrolled far away).
    const cur = await j.read('return window.Velmora.Reader.st.cur');
    const r = await j.waitFor({ css: `#pages [data-n="${cur}"] canvas.pdf` });
    const view = await j.waitFor({ css: '#scroller' });
    const g = geometry();
    const px = Math.round(g.X + (r.x + r.width / 2) * r.scale);
    const py = Math.round(g.Y + (Math.max(r.y, view.y) + Math.min(r.y + r.height, view.y + view.height)) / 2 * r.scale);
    const before = (await where()).zoom;
    // Ctrl+wheel over the page, as a student with a mouse zooms.
    xdo('windowfocus', '--sync', j.window);
    j.pointAt(px, py);
    xdo('keydown', 'Control_L');
    try {
      xdo('click', '--repeat', '5', '--delay', '80', '4');
    } finally {
      xdo('keyup', 'Control_L');
    }
    await j.until(async () => (await where()).zoom > before * 1.2, 'the page zoomed in by Ctrl+wheel');
    await j.waitFor({ css: '#zoomPill' });
    await drawn();
    zoomed = await where();
    assert.ok(zoomed.zoom > 1.2 && zoomed.zoom <= 5, `zoomed in: ${zoomed.zoom}`);
  });

  let chapter;
  await j.step('the contents: a chapter', async () => {
    chapter = await j.read(`return window.Velmora.Library.book(${JSON.stringify(BOOK)}).chapters.map((c) => ({ from: c.from, title: c.title }))[2]`);
    await j.click({ css: '[data-r="toc"]' });
    await sheet('toc');
    const open = await j.read('return document.querySelectorAll(\'[data-r="sheet"][data-kind="toc"] details[open] .nzr-row.current\').length');
    assert.equal(open, 1, 'the current row is marked in the open chapter');
    const third = '[data-r="sheet"][data-kind="toc"] details:nth-of-type(3)';
    await reach(`${third} > summary`, '[data-r="sheet"][data-kind="toc"] .nzr-toc');
    await j.click({ css: `${third} > summary` });
    await reach(`${third}[open] .nzr-row`, '[data-r="sheet"][data-kind="toc"] .nzr-toc');
    await j.click({ css: `${third}[open] .nzr-row` });
    await j.waitUntil(`return window.Velmora.Reader.st.cur === ${chapter.from}`, 'the chapter start');
    await drawn();
    assert.equal(await j.text('[data-r="crumb2"]'), chapter.title);
  });

  await j.step('a bookmark', async () => {
    await j.click({ css: '[data-r="mark"]' });
    await j.waitUntil('return document.querySelector(\'[data-r="mark"]\').getAttribute(\'aria-pressed\') === \'true\'', 'the bookmark set');
    assert.equal(await j.text('[data-r="toastText"]'), 'وُضعت علامة على هذه الصفحة');
  });

  let before;
  await j.step('the reading settings: sepia, 80 %, the ruler in the middle', async () => {
    await j.click({ css: '[data-r="prefs"]' });
    await sheet('prefs');
    for (const name of ['سيبيا', '٨٠٪', 'بالوسط']) await j.click({ text: name });
    await j.click({ css: '[data-r="sheet"][data-kind="prefs"] [data-r="done"]' });
    await j.waitUntil('return !document.querySelector(\'[data-r="sheet"]\').classList.contains(\'shown\')', 'the sheet closed');
    const look = await j.read(`return { filter: getComputedStyle(document.querySelector('#pages canvas.pdf')).filter,
      ruler: !document.querySelector('[data-r="ruler"]').hidden }`);
    assert.deepEqual(look, { filter: 'sepia(0.45) saturate(1.15) brightness(0.8)', ruler: true });
    before = await where();
    assert.equal(before.cur, chapter.from);
    assert.equal(before.zoom, zoomed.zoom, 'the zoom kept through the contents');
  });

  await j.step('quit: the position is kept', async () => {
    assert.equal(await j.quit(), 0);
  });

  await j.step('relaunch: the home offers to continue the book', async () => {
    await j.launch();
    await on('dashboard');
    const row = `.nz-page[data-page="dashboard"] [data-act="read"][data-book="${BOOK}"]`;
    await j.waitFor({ css: row });
    const sub = await j.text(`${row} .n-sub`);
    assert.ok(sub.startsWith('أكمل من صفحة '), sub);
  });

  await j.step('continue: the same page and zoom', async () => {
    await scrollTo(j, { css: `.nz-page[data-page="dashboard"] [data-act="read"][data-book="${BOOK}"]` }); // the home's day and week come first
    await j.waitUntil(`return window.Velmora?.Reader?.st?.book?.id === ${JSON.stringify(BOOK)}`, 'the book in the reader', 60000);
    await drawn();
    await j.until(async () => (await where()).cur === before.cur, 'the page read last');
    assert.deepEqual(await where(), before, 'same page and zoom');
    const kept = await j.read(`return { marks: window.Velmora.UI2R.marks, prefs: window.Velmora.UI2R.prefs,
      pressed: document.querySelector('[data-r="mark"]').getAttribute('aria-pressed') }`);
    assert.deepEqual(kept, { marks: [chapter.from], prefs: { page: 'sepia', bright: 0.8, ruler: 'mid' }, pressed: 'true' });
  });
}, { timeout: 480000 });
