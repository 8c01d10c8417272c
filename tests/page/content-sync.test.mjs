// The content channel in a browser: the page, trusting a key of this test, syncs at start from a
// release the test server publishes; the home then shows the catalog's study news and a row opens
// its dialog. Pictures in build/screens/ (Arabic and English, light and dark, 400 px wide).
/* global Velmora */
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startPage, ROOT } from './harness.mjs';
import { buildRelease, item } from '../../app/content/release.js';
import { generate } from '../../app/content/sign.js';

const OUT = join(ROOT, 'build', 'screens');
mkdirSync(OUT, { recursive: true });

const news = (id, date, more = {}) => ({ id, status: 'published', title: 'نماذج الفصل ' + id, body: 'نزلت نماذج جديدة للفصل، جرّبها من صفحة الاختبارات.', source: 'فلمورا', published_at: date, ...more });
const CATALOG = { schema: 1, kind: 'catalog', version: 0, books: [], videos: [],
  news: [news('a', '2026-01-05'), news('b', '2026-02-10', { url: 'https://velmora.iq/news/b' }), news('c', '2025-12-01'), news('d', '2026-01-20'), news('e', '2025-11-01')] };

const key = await generate();
const rel = await buildRelease({ items: [item('catalog', CATALOG)], key: key.privateJwk });
const send = (text) => (req, res) => res.writeHead(200, { 'content-type': 'application/json' }).end(text);
const routes = { '/content/latest/release.json': send(rel.envelope) };
for (const [p, text] of Object.entries(rel.files)) routes['/content/' + p] = send(text);

const h = await startPage({ routes, config: (base) => ({ content: base + '/content/', releaseKeys: [key.publicJwk] }) });
after(async () => { await h?.close(); });

test('a release at start brings the study news to the home, newest first, each opening its dialog', async () => {
  const page = await h.open('/index.html');
  await page.waitForFunction(() => window.Velmora?.UI2?.current);
  await page.evaluate(async () => {
    await Velmora.KV.set('ui:onboarded', true);
    await Velmora.KV.set('ui:session', { kind: 'guest', at: 1 });
    await Velmora.Library.setGrade('mid3');
  });
  await page.waitForFunction(() => Velmora.Sync.last()?.ok === true);
  assert.deepEqual(await page.evaluate(() => Velmora.Sync.last().applied), ['catalog v' + rel.manifest.versions.catalog]);

  for (const [lang, dark, width] of [['ar', false, 1200], ['ar', true, 400], ['en', false, 400]]) {
    await page.setViewportSize({ width, height: 900 });
    await page.goto(h.url + '/index.html?lang=' + lang);
    await page.waitForFunction(() => window.Velmora?.UI2?.current);
    await page.evaluate(async (d) => { Velmora.UI2.setExp('dark', d); Velmora.UI2.setExp('motion', false); await Velmora.UI2.go('dashboard'); }, dark);
    await page.waitForSelector('.nz-page[data-page="dashboard"] [data-slot="news"] [data-act="news"]');
    const rows = await page.evaluate(() => [...document.querySelectorAll('[data-slot="news"] [data-act="news"]')]
      .map((r) => [r.dataset.id, r.querySelector('.n-sub').textContent]));
    assert.deepEqual(rows.map(([id]) => id), ['b', 'd', 'a', 'c'], 'four, newest first');
    if (lang === 'ar') assert.equal(rows[0][1], 'فلمورا · \u20662026-02-10\u2069');
    const name = `home-news-${lang}-${dark ? 'dark' : 'light'}-${width}`;
    await page.locator('[data-slot="news"]').screenshot({ path: join(OUT, name + '.png') });
    await page.click('[data-slot="news"] [data-act="news"][data-id="b"]');
    await page.waitForSelector('.nz-dlg');
    const dlg = await page.evaluate(() => [...document.querySelectorAll('.nz-dlg [data-slot="dialog-footer"] button')].map((b) => b.textContent));
    assert.equal(dlg.length, 2, 'the source and done');
    await page.screenshot({ path: join(OUT, name + '-dialog.png') });
    await page.click('.nz-dlg [data-slot="dialog-footer"] button:last-child');
    await page.waitForSelector('.nz-dlg', { state: 'detached' });
  }
});
