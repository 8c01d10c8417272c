// The exam screens where a test cannot reach them by the home: the reader's on-page badge and the
// drill it starts in the window over the book, the two answering modes' behaviour on an option,
// and answers that outlive a reload the store never saw.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, ROOT } from './harness.mjs';
import { openOverBuiltBooks, serveBuiltBooks } from './reader-fixture.mjs';

const BOOK = 'phys3m';
let h;
before(async () => {
  const routes = {};
  serveBuiltBooks(routes, ROOT);
  h = await startPage({ routes });
});
after(() => h?.close());

async function fresh() {
  const page = await openOverBuiltBooks(h);
  await page.evaluate(async () => {
    await Velmora.KV.set('ui:onboarded', true);
    await Velmora.KV.set('ui:session', { kind: 'guest', at: 1 });
    await Velmora.Library.setGrade('mid3');
    Velmora.UI2.setExp('motion', false);
  });
  return page;
}

test('the on-page badge counts the lesson\'s paper questions; its drill opens over the book and closes back to it', async () => {
  const page = await fresh();
  // Lesson 6-2 (refraction), whose questions are some of our model papers': its page comes from
  // the book's built data, so a remade book moves the test along with the lesson.
  const lesson = await page.evaluate((id) => {
    const c = Velmora.Library.book(id).chapters.find((x) => x.n === 6);
    const [, at] = c.lessons.find(([title]) => /^6-2 /.test(title));
    return { at, id: `${c.id}:${at}` };
  }, BOOK);
  // One page at a time: a spread's current page is its row's first, which may be the page before.
  await page.setViewportSize({ width: 900, height: 740 });
  await page.evaluate(([id, at]) => Velmora.UI2R.open(id, at), [BOOK, lesson.at]);
  await page.waitForFunction((want) => document.querySelector('[data-r="onPage"]')?.dataset.lesson === want, lesson.id, { timeout: 60000 });
  const badge = await page.evaluate((want) => {
    const b = document.querySelector('[data-r="onPage"]');
    return { n: Number(b.dataset.n), label: b.getAttribute('aria-label'), want: Velmora.Bank.ofLessons([want]).map((it) => it.id) };
  }, lesson.id);
  assert.equal(badge.n, badge.want.length);
  assert.ok(badge.n > 0);
  assert.match(badge.label, /^أسئلة بنمط الوزاري من هذا الدرس: /, 'our model papers are not called the ministry\'s');
  // The introduction is told once per device: the badge's first showing records it.
  await page.waitForFunction(async () => !!(await Velmora.KV.get('ui:onPageTold')));

  await page.click('[data-r="onPage"]');
  await page.waitForSelector('.nz-layer .nz-dlg .nzx-papers li');
  assert.equal(await page.locator('.nz-layer .nz-dlg .nzx-papers li').count(), badge.n);
  await page.click('.nz-layer .nz-dlg [data-slot="dialog-footer"] button');
  await page.waitForSelector('#xView .n-question');
  const e = await page.evaluate(() => ({ ...Velmora.Exam.get(), mode: Velmora.UI2X.mode, reading: document.body.classList.contains('reading') }));
  assert.deepEqual([e.items, e.scope, e.mode, e.reading], [badge.want, 'lesson', 'instant', true]);

  await page.click('#xClose');
  await page.waitForFunction(() => !document.getElementById('xView'));
  assert.deepEqual(await page.evaluate(() => [Velmora.UI2X.isOpen(), document.body.classList.contains('reading'), !!Velmora.Exam.get()]), [false, true, true],
    'back to the book, the exam kept for later');
});

test('an option: instant mode shows the verdict and locks the question; self review keeps it open', async () => {
  const page = await fresh();
  const id = await page.evaluate((book) => Velmora.Bank.list({ visible: true, book, kind: 'choice' })[0].id, BOOK);
  const wrong = await page.evaluate((q) => (Velmora.Bank.item(q).answer.correct + 1) % Velmora.Bank.item(q).answer.options.length, id);
  for (const mode of ['instant', 'review']) {
    await page.evaluate(async ([q, how]) => Velmora.UI2X.play([q], 'مرة', 'custom', how), [id, mode === 'review' ? 'exam' : 'now']);
    await page.waitForFunction((q) => document.querySelector('.nz-page[data-page="quiz"]')?.dataset.item === q, id);
    await page.click(`.nz-page[data-page="quiz"] .n-option:has(input[value="${wrong}"])`);
    await page.waitForFunction((q) => !!Velmora.Exam.get()?.graded[q], id);
    const seen = await page.evaluate(() => ({
      verdict: !!document.querySelector('.nz-page[data-page="quiz"] [data-x="verdict"]'),
      locked: [...document.querySelectorAll('.nz-page[data-page="quiz"] .n-option input')].every((i) => i.disabled),
      marked: document.querySelector('.nz-page[data-page="quiz"] .n-option[data-state="wrong"]') !== null,
    }));
    const want = mode === 'instant' ? { verdict: true, locked: true, marked: true } : { verdict: false, locked: false, marked: false };
    assert.deepEqual(seen, want, mode);
  }
});

test('answers given while the store takes no write come back after a reload', async () => {
  const page = await fresh();
  const [choiceId, numId] = await page.evaluate((book) => ['choice', 'numeric'].map((kind) => Velmora.Bank.list({ visible: true, book, kind })[0].id), BOOK);
  const wrong = await page.evaluate((q) => (Velmora.Bank.item(q).answer.correct + 1) % Velmora.Bank.item(q).answer.options.length, choiceId);
  const quiz = '.nz-page[data-page="quiz"]';
  const onScreen = (q) => page.waitForFunction(([sel, id]) => document.querySelector(sel)?.dataset.item === id, [quiz, q]);
  await page.evaluate(([a, b]) => Velmora.UI2X.play([a, b], 'مرة', 'custom', 'now'), [choiceId, numId]);
  await onScreen(choiceId);
  // From here on no store write goes through: what is kept is the store's journal alone.
  await page.evaluate(() => { IDBDatabase.prototype.transaction = () => { throw new DOMException('gone', 'AbortError'); }; });
  await page.click(`${quiz} .n-option:has(input[value="${wrong}"])`);
  await page.waitForFunction((q) => Velmora.Exam.get()?.graded[q]?.correct === false, choiceId);
  await page.click(`${quiz} [data-x="next"]`);
  await onScreen(numId);
  await page.click(`${quiz} [data-x="answer"]`);
  await page.keyboard.type('٣٫٥');
  // Typed, not checked: kept once the typing pauses, and journaled the moment it is kept.
  await page.waitForFunction((q) => JSON.parse(localStorage.getItem('vl-j:exam:current') || 'null')?.v?.answers?.[q] === '٣٫٥', numId);
  await page.reload();
  await page.waitForFunction((q) => Velmora.Exam?.get()?.answers[q] === '٣٫٥', numId);
  const kept = await page.evaluate(() => { const e = Velmora.Exam.get(); return { pos: e.pos, answers: e.answers, graded: Object.keys(e.graded) }; });
  assert.deepEqual(kept, { pos: 1, answers: { [choiceId]: wrong, [numId]: '٣٫٥' }, graded: [choiceId] });
  await page.evaluate(() => Velmora.UI2X.openExam());
  await onScreen(numId);
  assert.equal(await page.inputValue(`${quiz} [data-x="answer"]`), '٣٫٥', 'the typed answer is in its field');
  await page.click(`${quiz} [data-x="prev"]`);
  await onScreen(choiceId);
  assert.equal(await page.isChecked(`${quiz} .n-option input[value="${wrong}"]`), true, 'the option chosen is chosen again');
});
