// Every screen on a fresh profile shows the student's own state and nothing made up: each figure on
// screen is compared with the record it comes from (the library's books and chapters, the focus
// timer, the system's own dated texts); pages whose owning module this build lacks are not shown;
// and every action on screen either works or says its "soon" words, never a call into nothing.
/* global Velmora, shown, expected, PROGRESS_PARTS */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from './harness.mjs';

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

// In the page: the figures (digit runs) of the visible text on screen, and those the state says
// should be there, screen by screen. Arabic-Indic and Western digits both count.
const IN_PAGE = () => {
  window.PROGRESS_PARTS = '.nz-page [data-slot="stats"], .nz-page [data-slot="plan"], .nz-page [data-slot="week"], .nz-page [data-slot="goal"], .nz-page .nzh-ring, .nz-page .nzt-home';
  const AR = (n) => String(n).replace(/[0-9]/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d]);
  const runs = (t) => String(t ?? '').match(/[0-9٠-٩]+/g) || [];
  const NOT_A_CHAPTER = /مرجع|الأدب|تمرينات/;
  // Chapter counts are written in words for one and two.
  const chapterFig = (b) => { const n = (b.chapters || []).filter((c) => !NOT_A_CHAPTER.test(c?.name || '')).length; return n > 2 ? [AR(n)] : []; };
  window.shown = (root) => {
    const out = [];
    const it = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = it.nextNode(); n; n = it.nextNode()) {
      const el = n.parentElement;
      if (!el || el.closest('[hidden], script, style, svg') || !el.getClientRects().length) continue;
      out.push(...runs(n.nodeValue));
    }
    return out.sort();
  };
  // What each screen's figures come from; a screen not listed shows none.
  window.expected = (page, q) => {
    const L = Velmora.Library;
    const figs = [];
    if (page === 'dashboard') {
      for (const s of L.subjects()) if (s.ready) figs.push(...chapterFig(s.books[0]), ...(s.books.length > 2 ? [AR(s.books.length)] : []));
      // The progress record's parts (zeros on a fresh profile) have their own test.
      for (const el of document.querySelectorAll(PROGRESS_PARTS)) figs.push(...el.textContent.match(/[0-9٠-٩]+/g) || []);
    } else if (page === 'books') {
      for (const s of L.subjects()) for (const b of s.books) figs.push(...runs(b.label), ...(b.main ? [] : runs(b.short)), AR(b.pages), ...chapterFig(b));
    } else if (page === 'note') {
      const p = new URLSearchParams(q);
      const book = L.booksOf(p.get('id')).find((b) => L.ready(b));
      figs.push(...runs(book.label), ...runs(book.edition)); // the book's line: label, grade, edition
      book.chapters.forEach((c, i) => figs.push(AR(i + 1), ...runs(L.chapterLabel(c))));
      L.booksOf(book.subject).filter((b) => L.ready(b)).forEach((b, i) => figs.push(AR(i + 1), ...runs(b.label), ...chapterFig(b)));
      // The progress notice: the share, pages read of all, lessons done of all, questions solved of all.
      const o = Velmora.Progress.overall(book);
      const sum = (k) => o.chapters.reduce((a, c) => a + c[k], 0);
      const ls = Velmora.Progress.lessons(book);
      figs.push(AR(o.pct), AR(sum('read')), AR(sum('pages')));
      if (ls.length) figs.push(AR(ls.filter((l) => l.done).length), AR(ls.length));
      if (sum('qs')) figs.push(AR(sum('solved')), AR(sum('qs')));
    } else if (page === 'focus') {
      const left = Velmora.UI2.timer.state.left;
      figs.push(AR(String(Math.floor(left / 60)).padStart(2, '0')), AR(String(left % 60).padStart(2, '0')));
      figs.push(AR(Velmora.Progress.stats().today.focus)); // today's focus minutes
    } else if (page === 'profile') {
      const st = Velmora.Progress.stats(L.readyBooks());
      figs.push(AR(st.points), AR(st.pages)); // reward points and pages read
    } else if (page === 'settings') {
      figs.push('٢٠٢٦'); // the version badge: the system's own words, "بيتا، ٢٠٢٦"
    } else if (page === 'policy') {
      figs.push('٣١', '٢٠٢٦'); // the policy's date of last change
      if (Velmora.Reports) figs.push('٤٠٠'); // error reports, kept 400 days, once a build can send them
    }
    return figs.sort();
  };
};

test('a fresh profile: landing, grade picker, then every screen shows only what the state holds', async () => {
  const page = await h.open('/index.html');
  await page.waitForFunction(() => window.Velmora?.UI2?.current);
  await page.evaluate(IN_PAGE);
  assert.equal(await page.evaluate(() => Velmora.UI2.current), 'landing', 'a student who never entered sees the welcome page');
  assert.deepEqual(await page.evaluate(() => shown(Velmora.UI2.root)), [], 'the welcome page makes up no figures');

  // Entering without a grade leads to the picker; choosing the only open grade leads home.
  await page.click('.n-hero-actions a[href="/study/dashboard"]');
  await page.waitForFunction(() => Velmora.UI2.current === 'grade');
  const picker = await page.evaluate(() => [...document.querySelectorAll('input[name="grade"]')].map((r) => [r.value, r.checked, r.disabled]));
  assert.deepEqual(picker, [['mid3', true, false], ['sci6', false, true], ['lit6', false, true]], 'the open grade first and chosen, the others coming soon');
  await page.click('.nzg-grades button[type="submit"]');
  await page.waitForFunction(() => Velmora.UI2.current === 'dashboard');
  assert.equal(await page.evaluate(() => Velmora.Library.grade), 'mid3');
  await page.evaluate(() => Velmora.UI2.setExp('motion', false)); // what is drawn, not how it moves in

  const subjects = await page.evaluate(() => Velmora.Library.subjects().filter((s) => s.ready).map((s) => s.id));
  const screens = [
    'dashboard', 'books', 'notes', 'videos', 'focus', 'profile', 'settings', 'help', 'policy',
    ...subjects.map((id) => `note?kind=subject&id=${id}`),
  ];
  for (const s of screens) {
    const [name, q = ''] = s.split('?');
    const r = await page.evaluate(async ([n, query]) => {
      await Velmora.UI2.go(n, query);
      const m = document.querySelector('.nz-page');
      return { current: Velmora.UI2.current, shown: shown(m), expected: expected(n, query) };
    }, [name, q]);
    assert.equal(r.current, name, `${s} is a page of this build`);
    assert.deepEqual(r.shown, r.expected, `${s}: every figure on screen comes from the student's state`);
  }
  // A subject's space names its own subject (the physics card opens physics).
  const titles = await page.evaluate(async (ids) => {
    const out = {};
    for (const id of ids) {
      await Velmora.UI2.go('note', 'kind=subject&id=' + id);
      out[id] = document.querySelector('.n-detail-hero h1').textContent === 'نكتشف ' + Velmora.Library.subject(id).name + ' سوا';
    }
    return out;
  }, subjects);
  assert.deepEqual(Object.values(titles).filter((ok) => !ok), [], 'each subject card leads to its own subject');
});

test('every action on every screen works or says its soon words', async () => {
  const page = await h.open('/index.html');
  await page.waitForFunction(() => window.Velmora?.UI2?.current);
  await page.evaluate(async () => {
    await Velmora.KV.set('ui:onboarded', true);
    await Velmora.KV.set('ui:session', { kind: 'guest', at: 1 });
    await Velmora.Library.setGrade('mid3');
    Velmora.UI2.setExp('motion', false);
  });
  // Actions that move to another page are left to the navigation tests, opening a book to the
  // reader's tests; those that open a layer of their own (the student's booklets, the reader check)
  // to their modules' tests.
  const said = await page.evaluate(async () => {
    const MOVES = new Set(['go-grade', 'go-focus', 'go-quizzes', 'go-map', 'go-review', 'go-achievements', 'back', 'read', 'mine', 'diag']);
    const out = {};
    const subjects = Velmora.Library.subjects().filter((s) => s.ready).map((s) => 'note?kind=subject&id=' + s.id);
    for (const s of ['dashboard', 'books', 'notes', 'videos', 'focus', 'profile', 'settings', 'help', 'policy', 'landing', 'login', 'signup', ...subjects]) {
      const [n, q = ''] = s.split('?');
      await Velmora.UI2.go(n, q);
      for (const el of document.querySelectorAll('.nz-page [data-act], .n-app-sidebar [data-act]')) {
        const act = el.dataset.act;
        if (MOVES.has(act)) continue;
        const toast = Velmora.UI2.layer.querySelector('[role="status"]');
        if (toast) toast.textContent = '';
        Velmora.UI2.ACTS[act](el);
        out[act + (el.dataset.what ? ' ' + el.dataset.what : '')] = Velmora.UI2.layer.querySelector('[role="status"]')?.textContent || '';
      }
    }
    return out;
  });
  assert.ok(Object.keys(said).length >= 1, 'the menu\'s coming-soon entries were tried');
  for (const [act, text] of Object.entries(said)) assert.match(text, /قريبًا$/, `${act} says when it is coming`);
  // The harness fails this test if any action reached a missing module.
});

test('a call into a missing module is written to the log and heard by the harness', async () => {
  const page = await h.open('/index.html');
  await page.waitForFunction(() => window.Velmora?.UI2?.current);
  // Every module of this build is here: one operation is taken away for the length of the call.
  const thrown = await page.evaluate(() => {
    const reader = Velmora.UI2R;
    const keep = reader.openPicker;
    delete reader.openPicker;
    try { Velmora.UI2.ACTS.mine(); return null; } catch (e) { return e.message; } finally { reader.openPicker = keep; }
  });
  assert.equal(thrown, 'missing module: UI2R.openPicker');
  await page.waitForFunction(() => Velmora.Log.lines().some((l) => l.endsWith('missing module: UI2R.openPicker')));
  assert.deepEqual(page.missing.map((l) => l.split('  ').pop()), ['missing module: UI2R.openPicker']);
  page.missing.length = 0; // heard on purpose: not a fault of this test
});
