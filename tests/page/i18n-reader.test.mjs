// The reader's loading card in English: every error kind, its buttons and its progress line are
// shown in English by the page's live translation (the dictionary knows each line).
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from './harness.mjs';
import { KINDS } from '../../app/reader/errors.js';

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

const ARABIC = /[\u0600-\u06FF]/;

test('the loading card shows every reader error, its buttons and its progress in English', async () => {
  const page = await h.open('/index.html?lang=en');
  await page.waitForFunction(() => window.Velmora?.Reader && Velmora.I18N.on);
  const read = () => {
    const card = document.querySelector('#load');
    const shown = [...card.querySelectorAll('p, button')].filter((el) => !el.closest('[hidden]') && el.textContent);
    return shown.map((el) => el.textContent).concat(document.querySelector('#reader').getAttribute('aria-label'));
  };
  // The card is translated by an observer a moment after it is drawn: its texts once none is
  // Arabic any more (or as they stand after a while, for the assertion to name).
  const cardText = () => page.waitForFunction(`(${read})().every((t) => !${ARABIC}.test(t))`, null, { timeout: 5000 })
    .catch(() => {}).then(() => page.evaluate(read));

  for (const [kind, local] of [...Object.keys(KINDS).map((k) => [k, false]), ['corrupt', true]]) {
    await page.evaluate(([k, l]) => Velmora.Reader.showError({ kind: k, detail: 'TypeError: x' }, { local: l }), [kind, local]);
    const texts = await cardText();
    assert.deepEqual(texts.filter((t) => ARABIC.test(t)), [], `${kind}${local ? ' (local file)' : ''}`);
  }
  // The code is for support; the technical detail goes to the log, never on the card.
  const last = (await cardText()).join('|');
  assert.match(last, /Error code: .*BOOK_INVALID/);
  assert.ok(!last.includes('TypeError'), last);

  await page.evaluate(() => Velmora.Reader.showLoad('progress', 0.42, 'جاري فتح الكتاب'));
  assert.equal((await cardText())[0], 'Opening the book 42%');
});
