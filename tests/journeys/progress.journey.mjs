// A day of study and the next, in the real window: a fresh profile's home starts from true zeros;
// the student reads five pages of the first chapter of one of our third intermediate textbooks and
// answers three of its questions in a test (one wrong), and the home shows them the same day; then
// the app is started again a day later (the host's launch clock offset): the streak counts
// yesterday, the wrong answer is due in review, and answered right it leaves today's list; at the
// chapter's end the reader's card counts its three solved questions in the chapter's mastery.
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { journey } from './harness.mjs';
import { on, openScienceBook, reach, reveal, startSignedUp } from './student.mjs';

const BOOK = 'chem3m';
const DAY = 24 * 3600 * 1000;
const AR = (n) => String(n).replace(/[0-9]/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d]);

journey('progress', async (j) => {
  const R = 'window.Velmora.Reader';
  const drawn = () => j.waitUntil(`const el = document.querySelector('#pages [data-n="' + ${R}.st.cur + '"] canvas.pdf');
    return document.body.classList.contains('reading') && !!el && el.width > 0`, 'the page drawn', 90000);
  const home = (css) => `.nz-page[data-page="dashboard"] ${css}`;
  const quizPage = '.nz-page[data-page="quiz"]';
  const exam = () => j.read('const e = window.Velmora.Exam.get(); return e && { items: e.items, pos: e.pos, graded: e.graded }');
  const shown = () => j.read(`return document.querySelector('${quizPage}')?.dataset.item ?? null`);
  // Presses next or previous until `id` is the question on screen.
  const toQuestion = async (id) => {
    for (let tries = 0; tries < 20 && (await shown()) !== id; tries++) {
      const e = await exam();
      const before = await shown();
      await reach(j, { css: `${quizPage} [data-x="${e.items.indexOf(id) > e.pos ? 'next' : 'prev'}"]` });
      await j.waitUntil(`return document.querySelector('${quizPage}')?.dataset.item !== ${JSON.stringify(before)}`, 'the next question');
    }
    assert.equal(await shown(), id);
  };
  // Picks an option of a choice or true-false question: the right one, or a wrong one.
  const pick = async (it, right) => {
    const n = it.kind === 'bool' ? 2 : it.answer.options.length;
    const good = it.kind === 'bool' ? (it.answer.correct ? 0 : 1) : it.answer.correct;
    await toQuestion(it.id);
    await j.click({ css: `${quizPage} .n-option:has(input[value="${right ? good : (good + 1) % n}"])` });
    await j.waitUntil(`return window.Velmora.Exam.get().graded[${JSON.stringify(it.id)}]?.correct === ${right}`, `the answer judged ${right ? 'right' : 'wrong'}`);
  };
  // From the question on screen to the last one, then its next button (the result).
  const finish = async () => {
    const e = await exam();
    await toQuestion(e.items[e.items.length - 1]);
    await reach(j, { css: `${quizPage} [data-x="next"]` });
    await on(j, 'result');
  };
  // The go-to sheet: a printed page number, then Enter.
  const goTo = async (printed) => {
    // The last sheet's scrim fades out before the caption takes a click again.
    await j.until(async () => { const r = await j.rect({ css: '[data-r="caption"]' }); return r && !r.covered; }, 'the caption free');
    await j.click({ css: '[data-r="caption"]' });
    await j.waitFor({ css: '[data-r="sheet"][data-kind="go"]' });
    await j.waitUntil('return document.querySelector(\'[data-r="sheet"]\').classList.contains(\'shown\')', 'the go-to sheet in place');
    await sleep(400); // the sheet's slide ends
    await j.click({ css: '[data-r="goField"]' });
    await j.key('ctrl+a'); // the field keeps the last number asked for
    await j.key(...String(printed).split(''));
    await j.waitUntil(`return document.querySelector('[data-r="goField"]').value === '${printed}'`, 'the number typed');
    await j.key('Return');
    await j.waitUntil(`return document.querySelector('[data-r="caption"]')?.textContent.startsWith('الصفحة ${AR(printed)} ')`, `page ${printed} in view`);
    await j.waitUntil('return !document.querySelector(\'[data-r="sheet"]\').classList.contains(\'shown\')', 'the sheet closed');
    await drawn();
  };
  const readPages = () => j.read(`return (window.Velmora.Progress.state.pages[${JSON.stringify(BOOK)}] || []).slice().sort((a, b) => a - b)`);
  const openBook = async () => {
    await openScienceBook(j, BOOK);
    await drawn();
  };

  await j.step('a fresh profile: the third intermediate grade and an account', async () => {
    await startSignedUp(j, { email: 'zainab.progress@velmora.iq', password: 'نجمة-2027-درب', name: 'زينب علي حسين', school: 'ثانوية الكرامة' });
  });

  await j.step('the home starts from zero', async () => {
    await j.waitUntil(`return !!document.querySelector('${home('[data-slot="today"]')}')`, 'the home\'s day card');
    assert.deepEqual(await j.read(`return [...document.querySelectorAll('${home('[data-slot="stats"] [data-stat]')}')].map((e) => e.textContent)`), ['٠', '٠', '٠', '٠']);
    assert.equal(await j.text(home('.nzh-week-line')), 'ابدأ سلسلتك اليوم: صفحة وحدة تكفي.');
    assert.equal(await j.text(home('[data-slot="today"] [data-goal="pages"] strong')), 'ما قريت اليوم بعد');
  });

  let pages;
  await j.step('read five pages of the first chapter', async () => {
    await openBook();
    const ch = await j.read(`const b = window.Velmora.Library.book(${JSON.stringify(BOOK)}); return b.labels[b.chapters[0].from - 1]`);
    for (let p = ch; p < ch + 5; p++) await goTo(p);
    // Each page the reader rested on counts once (the book opened at its first page too).
    pages = await j.until(async () => { const r = await readPages(); return r.length >= 6 && r; }, 'the pages recorded');
    // Back to the subject's page the book was opened from, then home.
    await j.click({ css: '[data-r="back"]' });
    await on(j, 'note');
    await j.click({ css: '.n-app-sidebar a[href="/study/dashboard"]' });
    await on(j, 'dashboard');
  });

  let wrong;
  await j.step('a test on the chapter: three questions answered, one wrong', async () => {
    await j.click({ css: home('.n-welcome [data-act="go-quizzes"]') });
    await on(j, 'quizzes');
    const setup = '.nz-page[data-page="quizzes"]';
    await j.click({ css: `${setup} label:has(input[name="qSubject"][value="chem"])` });
    await j.waitUntil(`return window.Velmora.UI2X.setup.book === ${JSON.stringify(BOOK)}`, 'the chemistry book chosen');
    await reach(j, { css: `${setup} label:has(input[name="qScope"][value="ch:${BOOK}-c1"])` });
    await j.waitUntil(`return window.Velmora.UI2X.setup.chapter === '${BOOK}-c1'`, 'the first chapter chosen');
    // The largest count: every question of the chapter, so three with options are among them.
    const counts = await j.read(`return [...document.querySelectorAll('${setup} input[name="qCount"]')].map((i) => Number(i.value))`);
    await reach(j, { css: `${setup} label:has(input[name="qCount"][value="${Math.max(...counts)}"])` });
    await reach(j, { css: `${setup} label:has(input[name="qMode"][value="instant"])` });
    await j.waitUntil(`return window.Velmora.UI2X.mode === 'instant' && window.Velmora.UI2X.setup.count === ${Math.max(...counts)}`, 'the count and mode chosen');
    await reach(j, { css: `${setup} button[type="submit"]` });
    await on(j, 'quiz');
    const e = await exam();
    const items = await j.read(`return ${JSON.stringify(e.items)}.map((id) => { const it = window.Velmora.Bank.item(id); return { id, kind: it.answer.kind, answer: it.answer }; })`);
    const three = items.filter((it) => it.kind === 'choice' || it.kind === 'bool').slice(0, 3);
    assert.equal(three.length, 3, 'three questions with options');
    await pick(three[0], true);
    await pick(three[1], false);
    await pick(three[2], true);
    wrong = three[1];
    await finish();
    await j.click({ css: '.n-app-sidebar a[href="/study/dashboard"]' });
    await on(j, 'dashboard');
  });

  await j.step('the home shows them the same day', async () => {
    await j.waitUntil(`return !!document.querySelector('${home('[data-slot="today"]')}')`, 'the home\'s day card');
    const n = pages.length;
    assert.equal(await j.text(home('[data-slot="today"] [data-goal="pages"] strong')), `قرأت ${AR(n)} صفحات`);
    assert.equal(await j.text(home('[data-slot="today"] [data-goal="questions"] strong')), 'حللت ٣ أسئلة');
    assert.equal(await j.text(home('[data-slot="today"] [data-goal="questions"] .n-sub')), 'صح ٢، دقّتك ٦٧٪');
    assert.equal(await j.read(`return !!document.querySelector('${home('[data-slot="review-due"]')}')`), false, 'nothing due yet');
    assert.equal(await j.text(home('[data-stat="streak"]')), '١');
    assert.equal(await j.text(home('.nzh-week-line')), 'بديت سلسلتك اليوم. ارجع باچر وكبّرها.');
    assert.equal(await j.read(`return document.querySelector('${home('.nzh-day[aria-current="date"]')}').dataset.state`), 'done');
    assert.equal(await j.quit(), 0);
  });

  await j.step('a day later: the streak counts yesterday', async () => {
    await j.launch({ clockOffset: DAY });
    await on(j, 'dashboard');
    await j.waitUntil(`return !!document.querySelector('${home('[data-slot="today"]')}')`, 'the home\'s day card');
    assert.equal(await j.text(home('[data-stat="streak"]')), '١');
    assert.equal(await j.text(home('.nzh-week-line')), 'درست أمس. ادرس اليوم وتصير يومين ورا بعض.');
    assert.equal(await j.text(home('[data-slot="today"] [data-goal="pages"] strong')), 'ما قريت اليوم بعد', 'a new day starts empty');
    assert.equal(await j.text(home('[data-slot="review-due"] .n-sub')), 'سؤال واحد حان وقت مراجعتها');
  });

  await j.step('the review: the wrong answer answered right leaves today\'s list', async () => {
    await reach(j, { css: home('[data-slot="review-due"]') });
    await on(j, 'review');
    assert.equal(await j.text('.nzt-review-banner h2'), 'سؤال واحد حان وقتها');
    await j.click({ css: '#nztReviewStart' });
    await on(j, 'quiz');
    assert.deepEqual((await exam()).items, [wrong.id], 'the due question alone');
    await pick(wrong, true);
    // A right answer moves on by itself, and after the last question that is the result.
    await on(j, 'result');
    await j.click({ css: '.n-app-sidebar a[href="/study/dashboard"]' });
    await on(j, 'dashboard');
    await j.waitUntil(`return !!document.querySelector('${home('[data-slot="today"]')}')`, 'the home\'s day card');
    assert.equal(await j.read(`return !!document.querySelector('${home('[data-slot="review-due"]')}')`), false, 'no review due any more');
    assert.equal(await j.text(home('[data-slot="today"] [data-goal="questions"] strong')), 'حللت سؤال واحد');
  });

  await j.step('the chapter\'s end card: its pages read, its three questions solved, and its test', async () => {
    await openBook();
    const ch = await j.read(`const b = window.Velmora.Library.book(${JSON.stringify(BOOK)});
      const c = b.chapters[0];
      return { id: c.id, from: c.from, to: c.to, last: b.labels[c.to - 1], qs: window.Velmora.Bank.list({ chapter: c.id, visible: true }).length }`);
    await goTo(ch.last);
    const card = `.nzr-endcard[data-kind="chapter_end"][data-chapter="${ch.id}"]`;
    await reveal(j, { css: `${card} .nzr-endhint` });
    // The card counts again as it comes into view: the chapter's last page has just been read too.
    const read = await j.until(async () => {
      const r = (await readPages()).filter((p) => p >= ch.from && p <= ch.to);
      return r.includes(ch.to) && r;
    }, 'the chapter\'s last page recorded');
    const pages = ch.to - ch.from + 1;
    const pct = Math.round((100 * (read.length / pages + 3 / ch.qs)) / 2);
    await j.waitUntil(`return document.querySelector('${card}').dataset.pct === '${pct}'`, 'the card\'s figures');
    const name = await j.read(`return document.querySelector('${card}').dataset.name`);
    assert.equal(await j.text(`${card} h3`), `${name}، ${AR(pct)}٪`);
    const left = pages - read.length;
    assert.equal(await j.text(`${card} .nzr-endhint`),
      `باقي ${left === 1 ? 'صفحة وحدة' : left === 2 ? 'صفحتين' : AR(left) + (left <= 10 ? ' صفحات' : ' صفحة')} و${AR(ch.qs - 3)} ${ch.qs - 3 <= 10 ? 'أسئلة' : 'سؤالًا'} حتى توصل ١٠٠٪.`,
      'what is left: the unread pages and the questions not yet solved');
    await j.shot('the chapter\'s end card');
    // Its test is set up in the window over the book, and closing that window goes back to reading.
    await reach(j, { css: `${card} [data-act="chapter-exam"]` });
    await j.waitUntil(`return !!document.querySelector('#xView input[name="qScope"][value="ch:${ch.id}"]:checked')`, 'the chapter\'s test set up');
    assert.equal(await j.read('return window.Velmora.UI2X.setup.book'), BOOK);
    await j.click({ css: '#xClose' });
    await j.waitUntil('return !document.getElementById(\'xView\') && document.body.classList.contains(\'reading\')', 'back in the book');
  });
}, { timeout: 600000 });
