// A booklet of the student's own in the real window: from the physics book's «الملزمة» tab the list
// opens for physics; its add button brings up the desktop's file chooser, where a path is typed
// (pasted) and a PDF of ours is added; it opens at once, and is listed under physics. A pen stroke
// on it survives quitting and relaunching (the tab opens the subject's last booklet again). A text
// file renamed .pdf is refused with its sentence and nothing is added. Then the settings' app check
// runs its seven rows and its report is copied to the X clipboard.
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { journey, ROOT } from './harness.mjs';
import { on, openScienceBook, reach, startSignedUp } from './student.mjs';

const BOOK = 'phys3m';
const CHOOSER = 'Select File'; // the title WebKitGTK gives the file chooser it shows for an input
const ROWS = ['net', 'lib', 'file', 'open', 'render', 'store', 'dev'];

journey('mine', async (j) => {
  const R = 'window.Velmora.Reader';
  const dir = mkdtempSync(join(tmpdir(), 'velmora-mine-'));
  const booklet = join(dir, 'ملزمة الفيزياء.pdf');
  copyFileSync(join(ROOT, 'content', 'books', BOOK, `${BOOK}.pdf`), booklet);
  const fake = join(dir, 'notes.pdf');
  writeFileSync(fake, 'these are my notes, not a PDF\n'.repeat(50));
  const list = () => j.read('return window.Velmora.Mine.all().map((x) => [x.name, x.subject])');
  const drawn = () => j.waitUntil(`const el = document.querySelector('#pages [data-n="' + ${R}.st.cur + '"] canvas.pdf');
    return document.body.classList.contains('reading') && !!el && el.width > 0`, 'the page drawn', 90000);
  const strokes = () => j.read(`return [...(${R}.st.ann?.values() || [])].flat().filter((i) => i.t === 'pen').length`);
  const toastSays = (text) => j.waitUntil(`return [...document.querySelectorAll('[data-r="toast"], .nz-toast')]
    .some((t) => t.textContent.includes(${JSON.stringify(text)}))`, `the notice «${text}»`);

  /** The add button, then the file chooser: the path pasted into its location field. */
  async function addThroughChooser(path) {
    await j.click({ css: '#mineAdd' });
    await j.clip(path);
    const shown = () => j.otherWindow(CHOOSER, 300).then(() => true, () => false);
    // A chooser that has only just appeared may miss the first keys: type the path again until it closes.
    for (let tries = 1; ; tries++) {
      const win = await j.otherWindow(CHOOSER);
      await j.keyIn(win, 'ctrl+l');
      await j.keyIn(win, 'ctrl+a', 'ctrl+v');
      await j.keyIn(win, 'Return');
      const closed = await j.until(async () => !(await shown()), 'the file chooser to close', 8000).then(() => true, () => false);
      if (closed) return;
      assert.ok(tries < 4, 'the file chooser took the path');
    }
  }

  async function openPhysics() {
    await openScienceBook(j, BOOK);
    await drawn();
  }

  try {
    await j.step('a fresh profile: the third intermediate grade and an account', async () => {
      await startSignedUp(j, { email: 'zainab.mine@velmora.iq', password: 'ملزمة-2027-فيزياء', name: 'زينب علي حسن', school: 'ثانوية الكندي' });
    });

    await j.step('the physics book, then its booklet tab: the list for physics, still empty', async () => {
      await openPhysics();
      await j.click({ css: '[data-r="tabBooklet"]' });
      await j.waitFor({ css: '.nzb-picker #mineAdd' });
      assert.match(await j.text('.nzb-picker [data-m="note"]'), /^ما أضفت ملزمة بعد للفيزياء\./);
    });

    let id;
    await j.step('a PDF of ours added through the file chooser opens at once', async () => {
      await addThroughChooser(booklet);
      await toastSays('أُضيفت');
      await j.waitUntil(`return ${R}.st.book?.own && ${R}.st.pages.length > 0`, 'the booklet in the reader', 90000);
      id = await j.read(`return ${R}.st.book.own`);
      assert.deepEqual(await list(), [['ملزمة الفيزياء', 'physics']]);
      await drawn();
      assert.equal(await j.read('return document.querySelector(\'[data-r="tabBooklet"]\').getAttribute("aria-selected")'), 'true');
    });

    await j.step('the booklet tab again: the list, with the booklet under physics', async () => {
      await j.click({ css: '[data-r="tabBooklet"]' });
      await j.waitFor({ css: `.nzb-card[data-mine="${id}"][data-subject="physics"]` });
      assert.equal(await j.text(`.nzb-card[data-mine="${id}"] h3`), 'ملزمة الفيزياء');
      await j.click({ css: '.nzb-picker [data-m="back"]' });
      await j.waitUntil('return !document.querySelector(".nzb-picker")', 'the list closed');
    });

    await j.step('a pen stroke on the booklet', async () => {
      await j.click({ name: 'قلم' });
      await j.waitUntil(`return ${R}.st.tool === 'pen'`, 'the pen');
      const box = await j.read(`const el = document.querySelector('#pages [data-n="' + ${R}.st.cur + '"]');
        const b = el.getBoundingClientRect(); const top = document.querySelector('[data-r="top"]').getBoundingClientRect().bottom;
        const dock = document.querySelector('[data-r="dock"]').getBoundingClientRect().top;
        return { x: b.left, w: b.width, y: Math.max(b.top, top) + 30, h: Math.min(b.bottom, dock) - Math.max(b.top, top) - 60 }`);
      await j.drag([0.3, 0.45, 0.6, 0.75].map((f, i) => [box.x + f * box.w, box.y + (i % 2 ? 0.4 : 0.2) * box.h]));
      await j.until(async () => (await strokes()) === 1, 'the stroke kept');
      // Kept on the device, not only on screen.
      await j.waitUntil(`return window.Velmora.KV.get('i:mine-${id}').then((i) => !!i && Object.keys(i).length > 0)`, 'the stroke saved');
      assert.equal(await j.quit(), 0);
    });

    await j.step('relaunched: the physics book\'s booklet tab opens the booklet with its stroke', async () => {
      await j.launch();
      await openPhysics();
      await j.click({ css: '[data-r="tabBooklet"]' });
      await j.waitUntil(`return ${R}.st.book?.own === ${JSON.stringify(id)} && ${R}.st.pages.length > 0`, 'the booklet reopened', 90000);
      await drawn();
      await j.until(async () => (await strokes()) === 1, 'the stroke back');
    });

    await j.step('a text file renamed .pdf is refused with its sentence and nothing is added', async () => {
      await j.click({ css: '[data-r="tabBooklet"]' }); // a booklet is open: the list
      await j.waitFor({ css: '.nzb-picker #mineAdd' });
      await addThroughChooser(fake);
      await toastSays('هذا الملف مو PDF صحيح');
      assert.deepEqual(await list(), [['ملزمة الفيزياء', 'physics']]);
      await j.click({ css: '.nzb-picker [data-m="back"]' });
      await j.waitUntil('return !document.querySelector(".nzb-picker")', 'the list closed');
    });

    await j.step('the settings\' app check: seven rows, and the report copied', async () => {
      await j.click({ css: '[data-r="back"]' });
      await j.waitUntil('return !document.body.classList.contains("reading")', 'the reader closed');
      await j.click({ css: '.n-app-sidebar a[href="/study/settings"]' });
      await on(j, 'settings');
      await reach(j, { css: '[data-act="diag"]' }, 3);
      await j.waitFor({ css: '[data-sheet="diag"] .nzd-rows' });
      await j.waitUntil(`const rows = [...document.querySelectorAll('[data-sheet="diag"] .nzd-row')];
        return rows.length === 7 && rows.every((r) => r.dataset.ok !== '')`, 'the seven rows checked', 120000);
      const rows = await j.read(`return [...document.querySelectorAll('[data-sheet="diag"] .nzd-row')].map((r) => [r.dataset.row, r.dataset.ok])`);
      assert.deepEqual(rows.map(([k]) => k), ROWS);
      assert.deepEqual(rows.filter(([, ok]) => ok !== 'true'), [], 'every row passes on this machine');
      await j.click({ css: '#diagCopy' });
      await j.until(() => j.clipboard().startsWith('Velmora reader self-test'), 'the report on the clipboard');
      const report = j.clipboard().split('\n');
      assert.deepEqual(report.filter((l) => /^(OK {3}|FAIL |SKIP )/.test(l)).map((l) => l.split(' | ')[0].split(/\s+/)[1]), ROWS);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}, { timeout: 480000 });
