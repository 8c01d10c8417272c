// Pictures of the memo sheet over a book page, for a person's eye (written to build/screens/,
// compared with nothing): Arabic and English, light and dark, wide and narrow (360 px), at its
// first size and enlarged to a sheet.
//
//   node tests/page/memo-screens.mjs
/* global Velmora */
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { ROOT, startPage } from './harness.mjs';
import { makePdf, servePdf, openBook } from './reader-fixture.mjs';

const OUT = join(ROOT, 'build', 'screens');
const SIZES = [[1200, 740], [360, 640]];
const TEXT = {
  ar: 'قانون بويل: ح₁ × ض₁ = ح₂ × ض₂\nأراجع مثال ٣-٢ قبل الامتحان\nWhy does the volume drop?\nسؤال للمدرّس: وحدة الضغط؟',
  en: 'Boyle\'s law: V1 × P1 = V2 × P2\nGo over example 3-2 before the exam\nسؤال للمدرّس: وحدة الضغط؟',
};

await mkdir(OUT, { recursive: true });
const routes = {};
const h = await startPage({ routes });
servePdf(routes, '/b/six.pdf', makePdf(6, 200));
let shots = 0;
try {
  for (const lang of ['ar', 'en']) {
    const page = await h.open(`/index.html?lang=${lang}`);
    await page.waitForFunction(() => Velmora.Offline.base !== '');
    await page.evaluate(async () => {
      await Velmora.Library.setGrade('mid3');
      Velmora.UI2.setExp('motion', false);
      await document.fonts.ready;
    });
    // A subject per picture set, so each starts from its own first place.
    const subjects = lang === 'ar' ? ['chem', 'physics', 'math', 'social'] : ['arabic', 'islamic', 'health', 'english'];
    for (const dark of [false, true]) {
      await page.evaluate((d) => {
        Velmora.UI2.setExp('dark', d);
        document.documentElement.dataset.theme = d ? 'dark' : 'light';
      }, dark);
      for (const [w, hgt] of SIZES) {
        await page.setViewportSize({ width: w, height: hgt });
        const subject = subjects.shift();
        const book = { id: `memo-shot-${subject}`, title: subject, textbook: true, subject, grades: ['mid3'], url: `${h.url}/b/six.pdf` };
        await openBook(page, book);
        if (!(await page.evaluate(() => Velmora.UI2M.open))) await page.click('#mMemo');
        await page.waitForFunction(() => Velmora.UI2M.open);
        if (!(await page.inputValue('#memoText'))) await page.fill('#memoText', TEXT[lang]);
        for (const big of [false, true]) {
          const isBig = await page.evaluate(() => document.querySelector('[data-m="memoSize"]').dataset.big === 'true');
          if (isBig !== big) await page.click('[data-m="memoSize"]');
          await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
          await page.screenshot({ path: join(OUT, `memo-${lang}-${dark ? 'dark' : 'light'}-${w}${big ? '-big' : ''}.png`) });
          shots += 1;
        }
      }
    }
  }
} finally {
  await h.close();
}
console.log(`memo screens: ${shots} pictures in ${OUT}`);
