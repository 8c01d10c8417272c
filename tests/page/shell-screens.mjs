// Screenshots of every screen on a fresh profile, for a person's eye (written to build/screens/,
// compared with nothing): Arabic and English, light and dark, wide and narrow (400 px).
//
//   make screens            (or: node tests/page/shell-screens.mjs)
/* global Velmora */
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { ROOT, startPage } from './harness.mjs';

const OUT = join(ROOT, 'build', 'screens');
const SCREENS = ['landing', 'grade', 'login', 'dashboard', 'books', 'note?kind=subject&id=chem', 'note?kind=subject&id=english', 'note?kind=subject&id=bio', 'notes', 'videos', 'focus', 'map', 'achievements', 'review', 'profile', 'settings', 'help', 'policy'];
const SIZES = [[1200, 740], [400, 700]];
// `make screens ONLY=books,note` (or VELMORA_SCREENS) keeps the pictures of those screens alone.
const ONLY = (process.env.VELMORA_SCREENS || process.env.ONLY || '').split(',').filter(Boolean);

await mkdir(OUT, { recursive: true });
const h = await startPage();
let shots = 0;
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
    for (const dark of [false, true]) {
      await page.evaluate((d) => Velmora.UI2.setExp('dark', d), dark);
      for (const [w, hgt] of SIZES) {
        await page.setViewportSize({ width: w, height: hgt });
        for (const screen of SCREENS) {
          const [name, q = ''] = screen.split('?');
          if (ONLY.length && !ONLY.includes(name)) continue;
          await page.evaluate(([n, query]) => Velmora.UI2.go(n, n === 'grade' ? 'change=1' : query), [name, q]);
          await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
          await page.screenshot({ path: join(OUT, `${name}${q ? '-' + q.replace(/[^a-z0-9]+/g, '-') : ''}-${lang}-${dark ? 'dark' : 'light'}-${w}.png`) });
          shots += 1;
        }
      }
    }
  }
} finally {
  await h.close();
}
console.log(`screens: ${shots} pictures in ${OUT}`);
