// Screenshots of the main screens for a designer's eye (written to build/screens/, not compared):
/* global Velmora */
// home, library, settings, sign-in and landing, in Arabic and English, light and dark, wide and narrow.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { ROOT, startPage } from './harness.mjs';

const OUT = join(ROOT, 'build', 'screens');
const SCREENS = ['dashboard', 'books', 'settings', 'login', 'landing'];
const SIZES = [[1200, 740], [380, 740]];

test('screens in both languages, light and dark, wide and narrow', async () => {
  await mkdir(OUT, { recursive: true });
  const h = await startPage();
  let shots = 0;
  try {
    for (const lang of ['ar', 'en']) {
      const page = await h.open(`/index.html?lang=${lang}`);
      await page.waitForFunction(() => window.Velmora?.UI2);
      await page.evaluate(async () => {
        await Velmora.KV.set('ui:onboarded', true);
        await Velmora.KV.set('ui:session', { kind: 'guest', at: 1 });
        await Velmora.Library?.setGrade?.('mid3');
        await Velmora.UI2.init({});
        await document.fonts.ready;
      });
      for (const dark of [false, true]) {
        await page.evaluate((d) => Velmora.UI2.setExp('dark', d), dark);
        for (const [w, hgt] of SIZES) {
          await page.setViewportSize({ width: w, height: hgt });
          for (const screen of SCREENS) {
            await page.evaluate((s) => Velmora.UI2.go(s), screen);
            await page.waitForTimeout(700);
            await page.screenshot({ path: join(OUT, `${screen}-${lang}-${dark ? 'dark' : 'light'}-${w}.png`) });
            shots += 1;
          }
        }
      }
    }
  } finally {
    await h.close();
  }
  assert.equal(shots, SCREENS.length * 2 * 2 * SIZES.length);
});
