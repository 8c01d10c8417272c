// A new student opens the app: the landing screen in Arabic, then its language switch to English
// and back to Arabic.
import assert from 'node:assert/strict';
import { journey } from './harness.mjs';

journey('landing', async (j) => {
  const page = () => j.read(`return { lang: document.documentElement.lang, dir: document.documentElement.dir,
    toggle: document.querySelector('#langToggle')?.textContent.trim() ?? null }`);

  await j.step('start on a fresh profile', async () => {
    await j.launch();
    assert.equal(await j.read(`return location.href`), 'velmora://app/index.html');
  });

  await j.step('the landing screen in Arabic', async () => {
    await j.waitFor({ css: '.n-landing-header' });
    assert.deepEqual(await page(), { lang: 'ar', dir: 'rtl', toggle: 'English' });
  });

  await j.step('switch to English', async () => {
    const before = j.loads();
    await j.click({ text: 'English' });
    await j.until(() => j.loads() > before, 'the page to load again in the new language');
    await j.waitFor({ css: '.n-landing-header' });
    assert.deepEqual(await page(), { lang: 'en', dir: 'ltr', toggle: 'العربية' });
  });

  await j.step('back to Arabic', async () => {
    const before = j.loads();
    await j.click({ text: 'العربية' });
    await j.until(() => j.loads() > before, 'the page to load again in Arabic');
    await j.waitFor({ css: '.n-landing-header' });
    assert.deepEqual(await page(), { lang: 'ar', dir: 'rtl', toggle: 'English' });
  });

  await j.step('quit and relaunch: Arabic is kept', async () => {
    assert.equal(await j.quit(), 0);
    await j.launch();
    await j.waitFor({ css: '.n-landing-header' });
    assert.deepEqual(await page(), { lang: 'ar', dir: 'rtl', toggle: 'English' });
  });
});
