// The question banks in the running page: the start-up brings Bank up from the seed-bank and
// seed-banks blocks, the library learns which books have banks, and support staff and tests reach
// it as Velmora.Bank. The first test serves the page with a small bank of ours in place of the
// built-in ones; the second checks the built page's own banks, whatever they hold.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startPage, withConfig, ROOT } from './harness.mjs';

const FIXTURE = JSON.parse(await readFile(join(ROOT, 'tools/banks/fixtures/chem3m.json'), 'utf8'));
const PROV = { source_name: 'فلمورا', subject: 'chem', grade: 'sci6' };
const ENGINE = {
  schema: 1, kind: 'question-bank', id: 'chem-6sci-2025.bank', version: 1, book: 'chem-6sci-2025', subject: 'chem',
  exams: [{ id: 'chem6-m1', book: 'chem-6sci-2025', year: 2025, session: 'نموذج ١' }],
  items: [{
    id: 'chem6-m1#س1', exam: 'chem6-m1', path: 'س1', number: 'س1', type: 'calc', chapter: 'c1', topic: 'c1t3', lessons: ['c1l05'],
    text: 'احسب كمية الحرارة اللازمة بالجول.', ready: true, src_kind: 'practice', prov: PROV,
    answer: { kind: 'numeric', value: 3200, unit: 'J', expr: '3.2*10^3', solution: 'q = 3.2 × 10³ J' },
  }],
};

const block = (id, value) => [new RegExp(`(<script type="application/json" id="${id}">)[\\s\\S]*?(</script>)`),
  (_, open, close) => open + JSON.stringify(value).replace(/</g, '\\u003c') + close];

async function pageWithBanks(seedBank, seedBanks) {
  const built = await readFile(join(ROOT, 'build', 'app', 'index.html'), 'utf8');
  const html = built.replace(...block('seed-bank', seedBank)).replace(...block('seed-banks', seedBanks));
  // Served as it is, past the harness's own rewriting: the channel and the API off here too.
  const page = withConfig(() => ({ api: '', content: '' }))('/index.html', Buffer.from(html), '');
  return startPage({ routes: { '/index.html': (req, res) => res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(page) } });
}

const started = (page) => page.waitForFunction(() => window.Velmora?.Log?.lines().some((l) => l.includes('app start: ')));

test('Velmora.Bank gives each book\'s items, grades and labels them as our model papers', async () => {
  const h = await pageWithBanks(ENGINE, [FIXTURE]);
  try {
    const page = await h.open('/index.html', { kv: 'local' });
    await started(page);
    const facts = await page.evaluate(() => {
      const { Bank, Library, Log } = window.Velmora;
      const threw = (fn) => { try { fn(); return 'no error'; } catch (e) { return e.name + ': ' + e.message; } };
      return {
        books: Bank.books(),
        chem3m: Bank.list({ book: 'chem3m' }).map((it) => it.id),
        engine: Bank.list({ book: 'chem-6sci-2025', visible: true }).length,
        joule: Bank.grade('chem6-m1#س1', '٣٫٢ × ١٠^٣ جول').correct,
        kilo: [Bank.grade('chem6-m1#س1', '3.2 kJ').correct, Bank.grade('chem6-m1#س1', '3200 kJ').correct],
        label: Bank.present('chem3m-m2#س1/أ').sourceLabel,
        stem: Bank.present('chem3m-m1#س1/أ/1').stem,
        repeats: Bank.repeats('chem3m-m1#س1/أ/1').count,
        unknown: threw(() => Bank.present('nope')),
        marked: Library.book('chem3m')?.bank,
        log: Log.lines().filter((l) => /^[\d.]+ +Bank/.test(l) || l.includes('Bank:')),
      };
    });
    assert.deepEqual(facts.books, ['chem-6sci-2025', 'chem3m']);
    assert.deepEqual(facts.chem3m, FIXTURE.items.map((it) => it.id));
    assert.equal(facts.engine, 1);
    assert.equal(facts.joule, true, 'a power of ten followed by a unit reads 3200');
    assert.deepEqual(facts.kilo, [true, false], 'a named unit is converted to the key\'s: 3.2 kJ is right, 3200 kJ is not');
    assert.equal(facts.label, 'نموذج فلمورا ٢');
    assert.deepEqual(facts.stem, [{ label: 'أ', text: 'اختر الإجابة الصحيحة:' }]);
    assert.equal(facts.repeats, 2, 'the question appeared in both model papers');
    assert.equal(facts.unknown, 'BankError: no such question: nope');
    assert.equal(facts.marked, true, 'the library knows the book has a bank');
    assert.deepEqual(facts.log, []);
  } finally {
    await h.close();
  }
});

test('the built page carries every built-in bank and lists each book\'s items', async () => {
  const read = async (name) => JSON.parse(await readFile(join(ROOT, 'app', 'data', name), 'utf8'));
  const banks = [await read('seed-bank.json'), ...(await read('seed-banks.json'))].filter(Boolean);
  const h = await startPage();
  try {
    const page = await h.open('/index.html', { kv: 'local' });
    await started(page);
    const counts = await page.evaluate((books) => Object.fromEntries(books.map((b) => [b, window.Velmora.Bank.list({ book: b, visible: true }).length])),
      banks.map((b) => b.book));
    assert.deepEqual(counts, Object.fromEntries(banks.map((b) => [b.book, b.items.length])));
  } finally {
    await h.close();
  }
});
