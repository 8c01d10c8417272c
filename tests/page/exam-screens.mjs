// Screenshots of the exam screens for a person's eye (written to build/screens/exam/): every
// answer kind's question, a verdict, the setup and the result, in Arabic and English, light and
// dark, wide and 400 px. Not part of `make test`.
//
//   node tests/page/exam-screens.mjs
/* global Velmora */
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { ROOT, startPage } from './harness.mjs';

const OUT = join(ROOT, 'build', 'screens', 'exam');
const SIZES = [[1200, 740], [400, 700]];
// One item of each answer kind from the physics book, and which answer to give before the shot.
const KINDS = ['numeric', 'choice', 'multi', 'bool', 'exact', 'essay'];

await mkdir(OUT, { recursive: true });
const h = await startPage();
let shots = 0;
const frames = (page) => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
try {
  for (const lang of ['ar', 'en']) {
    const page = await h.open(`/index.html?lang=${lang}`);
    await page.waitForFunction(() => window.Velmora?.UI2?.current);
    await page.evaluate(async () => {
      await Velmora.KV.set('ui:onboarded', true);
      await Velmora.KV.set('ui:session', { kind: 'guest', at: 1 });
      await Velmora.Library.setGrade('mid3');
      Velmora.UI2.setExp('motion', false);
      await document.fonts.ready;
    });
    const ids = await page.evaluate((kinds) => kinds.map((k) => Velmora.Bank.list({ visible: true, book: 'phys3m', kind: k })[0]?.id), KINDS);
    for (const dark of [false, true]) {
      await page.evaluate((d) => Velmora.UI2.setExp('dark', d), dark);
      for (const [w, hgt] of SIZES) {
        await page.setViewportSize({ width: w, height: hgt });
        const tag = `${lang}-${dark ? 'dark' : 'light'}-${w}`;
        await page.evaluate(() => Velmora.UI2X.openSetup({ book: 'phys3m', scope: 'chapter', chapter: 'phys3m-c6' }));
        await page.waitForSelector('.nz-page[data-page="quizzes"] [data-slot="available"]:not(:empty)');
        await frames(page);
        await page.screenshot({ path: join(OUT, `setup-${tag}.png`), fullPage: false });
        shots++;
        await page.evaluate(async (list) => { Velmora.UI2X.mode = 'instant'; await Velmora.Exam.build({ ids: list, title: 'اختبار الضوء' }); Velmora.UI2X.openExam(); }, ids);
        for (let i = 0; i < KINDS.length; i++) {
          await page.evaluate(async (n) => { await Velmora.Exam.move(n); Velmora.UI2X.openExam(); }, i);
          await page.waitForFunction((id) => document.querySelector('.nz-page[data-page="quiz"]')?.dataset.item === id, ids[i]);
          await frames(page);
          await page.screenshot({ path: join(OUT, `q-${KINDS[i]}-${tag}.png`) });
          shots++;
        }
        // A wrong numeric answer and an essay's model answer, then the result.
        await page.evaluate(async (list) => {
          await Velmora.Exam.move(0); await Velmora.Exam.check(list[0], '3'); Velmora.UI2X.openExam();
        }, ids);
        await page.waitForSelector('[data-x="verdict"]');
        await frames(page);
        await page.screenshot({ path: join(OUT, `v-wrong-${tag}.png`) });
        await page.evaluate(async (list) => {
          await Velmora.Exam.move(5); await Velmora.Exam.check(list[5], 'الضوء ينعكس'); Velmora.UI2X.openExam();
        }, ids);
        await page.waitForSelector('[data-x="self-right"]');
        await frames(page);
        await page.screenshot({ path: join(OUT, `v-essay-${tag}.png`) });
        await page.evaluate(() => Velmora.UI2X.finish());
        await page.waitForSelector('.nz-page[data-page="result"] .n-mistake');
        await frames(page);
        await page.screenshot({ path: join(OUT, `result-${tag}.png`), fullPage: true });
        shots += 3;
      }
    }
  }
} finally {
  await h.close();
}
console.log(`exam screens: ${shots} pictures in ${OUT}`);
