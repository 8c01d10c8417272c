// The built page as a browser meets it: one document with its blocks, no errors on load.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from './harness.mjs';

test('the built page loads without errors and publishes its modules', async () => {
  const h = await startPage();
  try {
    const page = await h.open('/index.html');
    const facts = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      dir: document.documentElement.dir,
      theme: document.documentElement.dataset.theme,
      config: JSON.parse(document.getElementById('seed-config').textContent),
      velmora: typeof window.Velmora,
    }));
    assert.equal(facts.lang, 'ar');
    assert.equal(facts.dir, 'rtl');
    assert.ok(facts.theme);
    assert.equal(facts.config.platform, 'linux');
    assert.equal(facts.velmora, 'object');
    assert.deepEqual(page.errors, []);
  } finally {
    await h.close();
  }
});
