// The curriculum modules in the running page: the start-up sequence brings them up from the
// document's data blocks, and support staff and tests reach them as Velmora.Library and the rest.
// The page is served with a two-chapter content pack in place of the built-in one, so the test
// does not depend on the size of the real book.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startPage, withConfig, ROOT } from './harness.mjs';

const PACK = {
  schema: 1, kind: 'content-pack', version: 2, book: { id: 'chem-6sci-2025' },
  chapters: [
    { id: 'c1', n: 1, name: 'الفصل الأول', title: 'الثرموداينمك', from: 9, to: 40, q: 38 },
    { id: 'c2', n: 2, name: 'الفصل الثاني', title: 'الاتزان', from: 41, to: 70, lessons: [{ id: 'c2l1', title: 'مقدمة', page: 42 }] },
  ],
  lessons: [{ id: 'c1l01', chapter: 'c1', n: 1, title: 'الطاقة', page: 10, top: 120 }],
  topics: [{ id: 'c1t1', chapter: 'c1', name: 'الطاقة' }],
  blocks: [{ id: 'b01', p: 10, k: 'heading', b: [50, 120, 500, 140], x: 'الطاقة', l: 'c1l01' }],
};

async function pageWithPack() {
  const built = await readFile(join(ROOT, 'build', 'app', 'index.html'), 'utf8');
  const html = built.replace(/(<script type="application\/json" id="seed-pack">)[\s\S]*?(<\/script>)/,
    (_, open, close) => open + JSON.stringify(PACK).replace(/</g, '\\u003c') + close);
  assert.notEqual(html, built, 'the document carries a seed-pack block');
  // Served as it is, past the harness's own rewriting: the channel and the API off here too.
  const page = withConfig(() => ({ api: '', content: '' }))('/index.html', Buffer.from(html), '');
  return startPage({ routes: { '/index.html': (req, res) => res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(page) } });
}

test('the curriculum modules start from the data blocks and guard every edit', async () => {
  const h = await pageWithPack();
  try {
    const page = await h.open('/index.html', { kv: 'local' });
    await page.waitForFunction(() => window.Velmora?.Log?.lines().some((l) => l.includes('app start: ')));
    const facts = await page.evaluate(async () => {
      const { Library, Perm, Premium, Removed, Content, Log } = window.Velmora;
      const threw = (fn) => { try { fn(); return 'no error'; } catch (e) { return e.name; } };
      return {
        grades: Library.grades().map((g) => [g.id, g.soon]),
        sci6: await Library.setGrade('sci6'),
        mid3: await Library.setGrade('mid3'),
        grade: Library.grade,
        chem: Library.book('chem-6sci-2025').chapters.map((c) => [c.id, c.lessons.length]),
        mid3Books: Library.gradeBooks('mid3').length,
        perm: threw(() => Perm.assert('questions:write')),
        upsert: threw(() => Content.upsert('topics', { id: 'x', chapter: 'c1', name: 'x' })),
        premium: [Premium.version, Premium.allows('exams', 'chem', 'mid3'), Premium.soon('quizzes', 'lit6')],
        removed: [Removed.version, Removed.any()],
        log: Log.lines().filter((l) => /content|Premium|Removed|Library/.test(l)),
      };
    });
    assert.deepEqual(facts.grades, [['mid3', false], ['sci6', true], ['lit6', true]]);
    assert.deepEqual([facts.sci6, facts.mid3, facts.grade], [false, true, 'mid3']);
    assert.deepEqual(facts.chem, [['c1', 1], ['c2', 1]], 'the chemistry book takes its chapters from the pack');
    assert.ok(facts.mid3Books > 0, 'the built-in books are on the shelf');
    assert.equal(facts.perm, 'PermissionError');
    assert.equal(facts.upsert, 'PermissionError');
    assert.deepEqual(facts.premium, [6, true, true]);
    assert.deepEqual(facts.removed, [1, false]);
    assert.ok(facts.log.some((l) => l.includes('content: seed pack v2 (2 chapters, 1 lessons, 1 topics, 1 blocks)')), facts.log.join('\n'));
    assert.deepEqual(page.errors, []);

    // The grade survives a reload; the pack is kept under its book's key once the app is idle.
    await page.evaluate(() => window.Velmora.KV.flush());
    await page.reload();
    await page.waitForFunction(() => window.Velmora?.Log?.lines().some((l) => l.includes('app start: ')));
    const again = await page.evaluate(() => [window.Velmora.Library.grade,
      window.Velmora.Log.lines().some((l) => l.includes('content: installed pack v2'))]);
    assert.deepEqual(again, ['mid3', true]);
  } finally {
    await h.close();
  }
});
