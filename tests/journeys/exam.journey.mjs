// An exam as a student takes it in the real window: from the home's «اختبر نفسك» to the setup
// (third intermediate physics, the light chapter, the smallest count, answers checked at once);
// a calculation answered right in Arabic-Indic digits with its unit and another question answered
// wrong; the app is quit in the middle and started again, and the home's continue row brings the
// exam back where it was; an option chosen a moment before the app is killed is chosen again after
// the relaunch; then the result lists the mistakes with their solutions, and the setup's list of
// attempts shows the attempt.
import assert from 'node:assert/strict';
import { journey } from './harness.mjs';
import { on, reach } from './student.mjs';

const BOOK = 'phys3m';
const CHAPTER = 'phys3m-c6';
const EMAIL = 'sara.exam@velmora.iq';
const PASSWORD = 'نهر-2027-شمس';
const AR = (s) => String(s).replace(/[0-9]/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d]).replace(/\./g, '٫');

/** A number as a student writes it: Arabic-Indic digits, "٫", and a power of ten for big ones. */
function written(value, unit) {
  let text;
  if (Math.abs(value) >= 1e6) {
    const exp = Math.floor(Math.log10(Math.abs(value)));
    text = AR(String(Number((value / 10 ** exp).toFixed(4)))) + ' × ' + AR(10) + '^' + AR(exp);
  } else text = AR(String(value));
  return unit ? text + ' ' + unit : text;
}

journey('exam', async (j) => {
  const screen = () => j.read('return window.Velmora?.UI2?.current ?? null');
  const exam = () => j.read('const e = window.Velmora.Exam.get(); return e && { id: e.id, items: e.items, pos: e.pos, answers: e.answers, graded: e.graded }');
  const shown = () => j.read('return document.querySelector(\'.nz-page[data-page="quiz"]\')?.dataset.item ?? null');
  const quizPage = '.nz-page[data-page="quiz"]';
  /** Presses the next or previous button until `id` is the question on screen. */
  async function goTo(id) {
    for (let tries = 0; tries < 12 && (await shown()) !== id; tries++) {
      const e = await exam();
      const want = e.items.indexOf(id);
      const before = await shown();
      await reach(j, { css: `${quizPage} [data-x="${want > e.pos ? 'next' : 'prev'}"]` });
      await j.waitUntil(`return document.querySelector('${quizPage}')?.dataset.item !== ${JSON.stringify(before)}`, 'the next question');
    }
    assert.equal(await shown(), id);
  }

  await j.step('a fresh profile: the third intermediate grade', async () => {
    await j.launch();
    await j.resize(1200, 740);
    await j.waitFor({ css: '.n-landing-header' });
    await j.click({ css: '.n-hero-actions a[href="/login?mode=signup"]' });
    await on(j, 'grade');
    await j.click({ css: '.nzg-grades label:has(input[value="mid3"])' });
    await j.click({ css: '.nzg-grades button[type="submit"]' });
    await j.until(async () => ['dashboard', 'signup'].includes(await screen()), 'the home or the sign-up');
  });

  if ((await screen()) === 'signup') {
    await j.step('sign up', async () => {
      await j.waitUntil(`const b = document.querySelector('.nz-full [data-auth="submit"]'); return b && !b.disabled`, 'the sign-up form');
      await j.click({ css: '[data-auth="email"]' });
      await j.paste(EMAIL);
      await j.click({ css: '[data-auth="password"]' });
      await j.paste(PASSWORD);
      await j.click({ css: '[data-auth="submit"]' });
      await j.waitFor({ css: '[data-auth="name"]' });
      await j.click({ css: '[data-auth="name"]' });
      await j.paste('سارة علي حسين');
      await j.key('Tab');
      await j.key('Down');
      await j.waitUntil('return !!document.querySelector(\'[data-auth="province"]\').value', 'a governorate chosen');
      await j.click({ css: '.nza-consent .n-check' });
      await j.click({ css: '[data-auth="submit"]' });
    });
  }

  await j.step('the home: test yourself', async () => {
    await on(j, 'dashboard');
    await j.click({ css: '.nz-page[data-page="dashboard"] .n-welcome [data-act="go-quizzes"]' });
    await on(j, 'quizzes');
  });

  await j.step('set up: physics, the light chapter, the smallest count, instant checking', async () => {
    const setup = '.nz-page[data-page="quizzes"]';
    await j.click({ css: `${setup} label:has(input[name="qSubject"][value="physics"])` });
    await j.waitUntil(`return window.Velmora.UI2X.setup.book === ${JSON.stringify(BOOK)}`, 'the physics book chosen');
    await reach(j, { css: `${setup} label:has(input[name="qScope"][value="ch:${CHAPTER}"])` });
    await j.waitUntil(`return window.Velmora.UI2X.setup.chapter === ${JSON.stringify(CHAPTER)}`, 'the chapter chosen');
    const counts = await j.read(`return [...document.querySelectorAll('${setup} input[name="qCount"]')].map((i) => Number(i.value))`);
    await reach(j, { css: `${setup} label:has(input[name="qCount"][value="${Math.min(...counts)}"])` });
    await reach(j, { css: `${setup} label:has(input[name="qMode"][value="instant"])` });
    await j.waitUntil(`return window.Velmora.UI2X.mode === 'instant' && window.Velmora.UI2X.setup.count === ${Math.min(...counts)}`, 'the count and mode chosen');
    assert.match(await j.text(`${setup} [data-slot="available"]`), /المتاح بهذه الاختيارات: ١٠ سؤالًا/);
    await reach(j, { css: `${setup} button[type="submit"]` });
    await on(j, 'quiz');
    const e = await exam();
    assert.equal(e.items.length, 10, 'the chapter\'s ten questions');
  });

  // Which questions came, and in what order, is the exam's own choice: read it, then answer them.
  const e0 = await exam();
  const items = await j.read(`return ${JSON.stringify(e0.items)}.map((id) => { const it = window.Velmora.Bank.item(id); return { id, kind: it.answer.kind, answer: it.answer }; })`);
  const calc = items.find((it) => it.kind === 'numeric');
  const other = items.find((it) => it.kind === 'choice' || it.kind === 'bool');
  assert.ok(calc && other, 'a calculation and a question with options');

  await j.step('a calculation answered right, in Arabic-Indic digits with its unit', async () => {
    await goTo(calc.id);
    const text = written(calc.answer.value, calc.answer.unit);
    await j.click({ css: `${quizPage} [data-x="answer"]` });
    await j.paste(text);
    await j.waitUntil(`return document.querySelector('${quizPage} [data-x="answer"]').value === ${JSON.stringify(text)}`, 'the answer typed');
    await j.click({ css: `${quizPage} [data-x="check"]` });
    await j.waitUntil(`return window.Velmora.Exam.get().graded[${JSON.stringify(calc.id)}]?.correct === true`, 'the answer judged right');
    // A right answer moves on by itself (not from the last question).
    if (items[items.length - 1].id !== calc.id) await j.until(async () => (await shown()) !== calc.id, 'the next question after a right answer');
  });

  await j.step('another question answered wrong', async () => {
    await goTo(other.id);
    const n = other.kind === 'bool' ? 2 : other.answer.options.length;
    const right = other.kind === 'bool' ? (other.answer.correct ? 0 : 1) : other.answer.correct;
    await j.click({ css: `${quizPage} .n-option:has(input[value="${(right + 1) % n}"])` });
    await j.waitUntil(`return window.Velmora.Exam.get().graded[${JSON.stringify(other.id)}]?.correct === false`, 'the answer judged wrong');
    await j.waitFor({ css: `${quizPage} [data-x="verdict"][data-state="wrong"]` });
  });

  let before;
  await j.step('quit in the middle of the exam', async () => {
    before = await exam();
    assert.equal(await j.quit(), 0);
  });

  // Started again: the home offers the open exam (its day and week come first, so the row may be
  // further down), and the exam comes back.
  const resume = async () => {
    await j.launch();
    await on(j, 'dashboard');
    await reach(j, { css: '.nz-page[data-page="dashboard"] [data-act="resume-exam"]' });
    await on(j, 'quiz');
  };

  await j.step('relaunch: the home offers the exam, which comes back where it was', async () => {
    await resume();
    const after = await exam();
    assert.deepEqual([after.id, after.pos, after.answers, Object.keys(after.graded).sort()],
      [before.id, before.pos, before.answers, Object.keys(before.graded).sort()]);
    assert.equal(await shown(), before.items[before.pos]);
  });

  const third = items.find((it) => it !== other && (it.kind === 'choice' || it.kind === 'bool'));
  let chosen;
  await j.step('an option chosen, then the app killed', async () => {
    assert.ok(third, 'a second question with options');
    await goTo(third.id);
    const n = third.kind === 'bool' ? 2 : third.answer.options.length;
    const right = third.kind === 'bool' ? (third.answer.correct ? 0 : 1) : third.answer.correct;
    chosen = (right + 1) % n;
    await j.click({ css: `${quizPage} .n-option:has(input[value="${chosen}"])` });
    await j.waitUntil(`return window.Velmora.Exam.get().graded[${JSON.stringify(third.id)}]?.correct === false`, 'the answer judged wrong');
    // Not a wait for the page: the promise is for what was done more than a second before a
    // crash, so the answer is given that second before the kill.
    await new Promise((ok) => setTimeout(ok, 1100));
    await j.kill();
  });

  await j.step('relaunch after the kill: the option is chosen again', async () => {
    await resume();
    const after = await exam();
    assert.equal(after.id, before.id);
    // A true-or-false answer is kept as the truth chosen ("صح" first), an option as its index.
    assert.equal(after.answers[third.id], third.kind === 'bool' ? chosen === 0 : chosen);
    await goTo(third.id);
    assert.equal(await j.read(`return document.querySelector('${quizPage} .n-option input[value="${chosen}"]')?.checked ?? null`), true);
  });

  let attemptId;
  await j.step('to the last question, then the result', async () => {
    const last = before.items[before.items.length - 1];
    await goTo(last);
    attemptId = before.id;
    await reach(j, { css: `${quizPage} [data-x="next"]` });
    await on(j, 'result');
  });

  await j.step('the result lists the wrong answer with its solution', async () => {
    const row = `.nz-page[data-page="result"] .n-mistake[data-item="${other.id}"]`;
    await reach(j, { css: row });
    const text = await j.text(row);
    assert.match(text, /الصحيح: /);
    const model = other.answer.model.replace(/\s+/g, ' ').trim();
    assert.ok(text.includes(model), 'the worked solution is shown: ' + text);
    assert.equal(await j.read(`return !!document.querySelector('.n-mistake[data-item="${calc.id}"]')`), false, 'the right one is no mistake');
  });

  await j.step('the attempts list shows the attempt', async () => {
    await j.click({ css: '.n-app-sidebar a[href="/study/quizzes"]' });
    await on(j, 'quizzes');
    await reach(j, { css: `.nz-page[data-page="quizzes"] [data-x="attempts"] [data-attempt="${attemptId}"]` });
    assert.equal(await j.read('return window.Velmora.Exam.get()'), null);
  });
}, { timeout: 360000 });
