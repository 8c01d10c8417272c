// Soak: pen strokes against kill -9. The real desktop app under Xvfb (the journeys' harness: the
// page host, the local service, a fresh profile), strokes drawn on a textbook page with the mouse
// as X input, and the app killed (SIGKILL to it and its web processes) at a random moment while
// the hand is still drawing; then relaunched on the same profile. Every stroke the page showed
// more than a second before the kill must be on the page again after the relaunch.
//
//   node tools/soak/ink-kill.mjs [cycles]        (default 100; not part of make test)
//
// Prints one line per cycle and the totals: strokes shown, of those shown more than 1 s before
// the kill how many came back, and the youngest stroke that came back (how close to the kill a
// stroke may be and still be kept). Screenshots and the service log: build/journeys/soak-ink/.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { journey } from '../../tests/journeys/harness.mjs';
import { on, openScienceBook, reach, startSignedUp } from '../../tests/journeys/student.mjs';

const CYCLES = Number(process.argv[2] || 100);
const BOOK = 'chem3m';
const GRACE_MS = 1000;
const R = 'window.Velmora.Reader';

journey('soak-ink', async (j) => {
  const drawn = () => j.waitUntil(`const el = document.querySelector('#pages [data-n="' + ${R}.st.cur + '"] canvas.pdf');
    return document.body.classList.contains('reading') && !!el && el.width > 0`, 'the page drawn', 120000);
  const ids = (n) => j.read(`return (${R}.st.ann?.get(${n}) || []).map((i) => i.id)`);
  const region = (n) => j.read(`const b = document.querySelector('#pages [data-n="${n}"]').getBoundingClientRect();
    const top = document.querySelector('[data-r="top"]').getBoundingClientRect().bottom;
    const dock = document.querySelector('[data-r="dock"]').getBoundingClientRect().top;
    return { left: b.left, right: b.right, top: Math.max(b.top, top) + 20, bottom: Math.min(b.bottom, dock) - 20 }`);
  // The home's blocks fill in as their data comes: a button scrolled to may move on before the
  // click, so the way to the book is tried again on a home that has settled further.
  const openFromHome = async () => {
    for (let tries = 1; ; tries++) {
      try {
        await reach(j, { css: `.nz-page[data-page="dashboard"] [data-act="read"][data-book="${BOOK}"]` });
        return;
      } catch (e) {
        if (tries >= 4 || !/outside the window|covered/.test(e?.message || '')) throw e;
      }
    }
  };
  const pen = async () => {
    await j.click({ name: 'قلم' });
    await j.waitUntil(`return ${R}.st.tool === 'pen'`, 'the pen');
  };

  await j.step('a fresh profile with an account, the book open', async () => {
    await startSignedUp(j, { email: 'soak.ink@velmora.iq', password: 'قلم-2027-حبر', name: 'سعد كريم جاسم', school: 'ثانوية الرافدين' });
    await openScienceBook(j, BOOK, 120000);
    await drawn();
  });

  const totals = { shown: 0, due: 0, lost: 0, keptYoungest: Infinity, cycles: 0 };
  const page = await j.read(`return ${R}.st.cur`);
  for (let cycle = 1; cycle <= CYCLES; cycle++) {
    if (cycle > 1) {
      await j.launch();
      await j.resize(940, 760);
      await on(j, 'dashboard');
      await openFromHome();
      await j.waitUntil(`return ${R}?.st?.book?.id === ${JSON.stringify(BOOK)} && ${R}.st.cur === ${page}`, 'the book at the page', 120000);
      await drawn();
    }
    await pen();
    const before = new Set(await ids(page));
    const shown = new Map(); // stroke id → when the page first showed it
    const r = await region(page);
    // The kill comes from another process at a random moment, whatever the hand is doing then.
    // Long enough for strokes to be shown well before it even on a busy machine, where a drawn and
    // read stroke takes a second or more.
    const delay = 6000 + Math.random() * 12000;
    const pid = j.appPid();
    let killedAt = 0;
    const killer = spawn('sh', ['-c', `sleep ${(delay / 1000).toFixed(3)}; kill -9 -${pid}; date +%s%3N`], { stdio: ['ignore', 'pipe', 'ignore'] });
    const killed = new Promise((ok) => { let out = ''; killer.stdout.on('data', (d) => { out += d; }); killer.on('exit', () => { killedAt = Number(out.trim()); ok(); }); });
    try {
      while (!killedAt) {
        const x0 = r.left + Math.random() * (r.right - r.left - 60);
        const y0 = r.top + Math.random() * (r.bottom - r.top - 60);
        try {
          await j.drag([[x0, y0], [x0 + 20 + Math.random() * 40, y0 + Math.random() * 40], [x0 + 50, y0 + 50]], { step: 10, pause: 8 });
          const now = Date.now();
          for (const id of await ids(page)) if (!before.has(id) && !shown.has(id)) shown.set(id, now);
        } catch { break; } // the app is gone
      }
    } finally {
      await killed;
    }
    await j.kill();
    const due = [...shown].filter(([, at]) => at < killedAt - GRACE_MS).map(([id]) => id);

    await j.launch();
    await j.resize(940, 760);
    await on(j, 'dashboard');
    await openFromHome();
    await j.waitUntil(`return ${R}?.st?.book?.id === ${JSON.stringify(BOOK)}`, 'the book in the reader', 120000);
    await j.waitUntil(`return ${R}.st.cur === ${page}`, 'the page written on', 60000);
    // The page's ink is read from the store after the page shows: wait for at least what the page
    // held before this cycle (a minute at most, then count what is there).
    await j.until(async () => (await ids(page)).length >= before.size, 'the earlier ink loaded', 60000).catch(() => {});
    const back = new Set(await ids(page));
    const lost = due.filter((id) => !back.has(id));
    for (const [id, at] of shown) if (back.has(id)) totals.keptYoungest = Math.min(totals.keptYoungest, killedAt - at);
    totals.shown += shown.size;
    totals.due += due.length;
    totals.lost += lost.length;
    totals.cycles = cycle;
    console.log(`cycle ${cycle}: killed after ${Math.round(delay)} ms; ${shown.size} strokes shown, ${due.length} of them > ${GRACE_MS} ms before the kill, ${lost.length} of those lost; ${[...shown.keys()].filter((id) => back.has(id)).length} of ${shown.size} back`);
    await j.kill(); // the next cycle starts from a fresh launch on the same profile
  }
  console.log(`soak: ${totals.cycles} cycles, ${totals.shown} strokes shown, ${totals.due} shown > ${GRACE_MS} ms before a kill, ${totals.lost} of those lost; youngest stroke kept: ${totals.keptYoungest} ms before the kill`);
  assert.equal(totals.lost, 0, 'no stroke shown more than a second before a kill is lost');
}, { timeout: 24 * 3600 * 1000 });
