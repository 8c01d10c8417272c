// The student's own PDFs: every file that cannot be kept is refused with its sentence and leaves
// the list as it was; a kept booklet is listed under its subject, opens by ranges from the stored
// file, keeps its ink, place and bookmarks, and takes them with it when it is deleted.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from './harness.mjs';
import { makePdf, writePdf } from './reader-fixture.mjs';

let h;
let page;

before(async () => {
  h = await startPage();
  page = await h.open('/index.html');
  await page.waitForFunction(() => !!Velmora.UI2.current);
  await page.evaluate(() => Velmora.Library.setGrade('mid3'));
});
after(() => h?.close());

const b64 = (buf) => Buffer.from(buf).toString('base64');

/** A PDF the engine asks a password for: the standard handler with a user password we do not know. */
function lockedPdf() {
  const objs = [];
  objs[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  objs[2] = '<< /Type /Pages /Kids [3 0 R] /Count 1 >>';
  objs[3] = '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>';
  objs[4] = `<< /Filter /Standard /V 1 /R 2 /O <${'7a'.repeat(32)}> /U <${'3c'.repeat(32)}> /P -4 >>`;
  const pdf = writePdf(objs).toString('latin1')
    .replace('/Root 1 0 R >>', `/Root 1 0 R /Encrypt 4 0 R /ID [<${'ab'.repeat(16)}><${'ab'.repeat(16)}>] >>`);
  return Buffer.from(pdf, 'latin1');
}

/** Mine.add of a file made in the page from `bytes` (base64); the outcome and the list after it. */
const addFile = (name, bytes, { type = 'application/pdf', subject = 'chem', size } = {}) => page.evaluate(async ([n, data, t, s, fake]) => {
  const raw = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
  const file = fake ? { name: n, type: t, size: fake, slice: () => new Blob([raw]) } : new File([raw], n, { type: t });
  let out;
  try { out = { entry: await Velmora.Mine.add(file, s) }; } catch (e) { out = { error: e.message, user: !!e.user }; }
  out.count = Velmora.Mine.count;
  out.stored = (await Velmora.KV.get('mine:list') || []).length;
  return out;
}, [name, b64(bytes), type, subject, size || 0]);

const good = makePdf(3, 200);

test('a file that cannot be kept is refused in the student\'s words and nothing already kept is touched', async () => {
  const first = await addFile('ملزمتي الأولى.pdf', good);
  assert.ok(first.entry, first.error);
  const before = await page.evaluate(() => Velmora.KV.get('mine:list'));
  const text = Buffer.from('just some notes, not a PDF\n'.repeat(40));
  const cases = [
    ['notes.pdf', text, {}, 'هذا الملف مو PDF صحيح', 'a text file renamed .pdf'],
    ['notes.txt', text, { type: 'text/plain' }, 'اختار ملف بصيغة PDF', 'neither a .pdf name nor the PDF type'],
    ['empty.pdf', Buffer.alloc(0), {}, 'الملف فارغ', 'an empty file'],
    ['half.pdf', good.subarray(0, 300), {}, 'ما قدرنا نفتح هذا الملف، يمكن تالف أو مو PDF صحيح', 'a PDF cut short'],
    ['locked.pdf', lockedPdf(), {}, 'هذا الملف مقفول بكلمة سر، افتحه وحفظه بدون قفل ثم أضفه', 'a password-protected PDF'],
    ['huge.pdf', good, { size: 301 * 1048576 }, 'الملف أكبر من ٣٠٠ ميغابايت', 'over the size limit, refused before it is read'],
    ['again.pdf', good, {}, 'هذي الملزمة مضافة عندك باسم «ملزمتي الأولى»', 'the same file a second time'],
  ];
  for (const [name, bytes, opts, message, why] of cases) {
    const r = await addFile(name, bytes, opts);
    assert.deepEqual([r.error, r.user, r.count, r.stored], [message, true, 1, 1], why);
  }
  assert.deepEqual(await page.evaluate(() => Velmora.KV.get('mine:list')), before);
  const files = await page.evaluate(() => new Promise((ok) => {
    const req = indexedDB.open('velmora');
    req.onsuccess = () => {
      const all = req.result.transaction('kv').objectStore('kv').getAllKeys();
      all.onsuccess = () => ok(all.result.filter((k) => String(k).startsWith('mine:file:')).length);
    };
  }));
  assert.equal(files, 1, 'no refused file left a stored copy');
  await page.evaluate(async () => { for (const x of Velmora.Mine.all()) await Velmora.Mine.remove(x.id); });
});

test('a name of only direction marks is kept as the default name; the 41st booklet is refused', async () => {
  const r = await addFile('\u202e\u200f.pdf', makePdf(1, 100));
  assert.equal(r.entry?.name, 'ملزمتي');
  // Forty entries already listed (only the list matters to the limit).
  await page.evaluate(async () => {
    const list = Velmora.Mine.all();
    for (let i = list.length; i < 40; i++) list.push({ id: 'seeded' + String(i).padStart(4, '0'), name: 'x' + i, subject: null, bytes: 1, pages: 1, cover: null, added: i });
    await Velmora.KV.put('mine:list', list);
  });
  await page.reload();
  await page.waitForFunction(() => !!Velmora.UI2.current);
  const over = await addFile('one-more.pdf', makePdf(2, 150));
  assert.deepEqual([over.error, over.count], ['وصلت الحد: ٤٠ ملزمة. احذف وحدة حتى تضيف غيرها', 40]);
  await page.evaluate(() => Velmora.KV.put('mine:list', []));
  await page.reload();
  await page.waitForFunction(() => !!Velmora.UI2.current);
});

test('a booklet is listed under its subject, opens from the stored file, and is deleted with its ink, place and bookmarks', async () => {
  const pdf = makePdf(4, 300);
  const { entry } = await addFile('فيزياء الفصل ٦.pdf', pdf, { subject: 'physics' });
  const kib = String(Math.floor(pdf.length / 1024)).replace(/\d/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d]);
  await page.evaluate(() => Velmora.UI2R.openPicker('physics'));
  await page.waitForSelector(`.nzb-card[data-mine="${entry.id}"]`);
  const card = await page.$eval(`.nzb-card[data-mine="${entry.id}"]`, (c) => ({
    title: c.querySelector('h3').textContent, line: c.querySelector('p').textContent,
    top: c.querySelector('.n-cover-top').textContent, thumb: !!c.querySelector('img.nzb-thumb'),
  }));
  assert.deepEqual(card, { title: 'فيزياء الفصل ٦', line: `الفيزياء، ${kib} ك.ب`, top: 'ملزمتك · على جهازك', thumb: true });
  await page.click(`.nzb-card[data-mine="${entry.id}"] [data-m="open"]`);
  await page.waitForFunction((id) => Velmora.Reader.st.book?.id === 'mine-' + id && Velmora.Reader.st.pages.length === 4, entry.id);
  assert.equal(await page.$('.nzb-picker'), null, 'the list closed');
  assert.equal(await page.getAttribute('[data-r="tabBooklet"]', 'aria-selected'), 'true');
  // Ink, a bookmark and the place, written through their owners as the student's tools do.
  await page.evaluate(async () => {
    const id = Velmora.Reader.st.book.id;
    await Velmora.KV.set('a:' + id + ':2', [{ id: 'k1', t: 'pen', c: '#1D2422', w: 2, p: [[10, 10], [60, 60]] }]);
    await Velmora.KV.set('i:' + id, { 2: 1 });
    await Velmora.KV.set('ui2:marks:' + id, [2]);
    await Velmora.KV.set('pos:' + id, { n: 2, f: 0, z: 1, at: 1 });
  });
  const keys = () => page.evaluate((id) => new Promise((ok) => {
    const req = indexedDB.open('velmora');
    req.onsuccess = () => {
      const all = req.result.transaction('kv').objectStore('kv').getAllKeys();
      all.onsuccess = () => ok(all.result.map(String).filter((k) => k.includes(id)).sort());
    };
  }), entry.id);
  assert.ok((await keys()).length >= 5, 'file, ink index and page, bookmark, place');
  await page.evaluate(() => Velmora.UI2R.close());
  await page.waitForFunction(() => !document.body.classList.contains('reading'));
  await page.evaluate(() => Velmora.UI2R.openPicker('physics'));
  await page.click(`.nzb-card[data-mine="${entry.id}"] [data-m="delete"]`);
  await page.getByRole('button', { name: 'احذفها' }).click();
  await page.waitForFunction((id) => !document.querySelector(`.nzb-card[data-mine="${id}"]`), entry.id);
  assert.equal(await page.textContent('[data-m="note"]'), 'ما عندك ملازم محفوظة. أضف وحدة من جهازك.');
  assert.deepEqual(await keys(), [], 'nothing of the booklet is left on the device');
  await page.evaluate(() => Velmora.UI2R.closePicker());
});

test('the booklet tab opens the subject\'s last booklet, and the list while a booklet is open', async () => {
  const { entry } = await addFile('chem.pdf', makePdf(2, 200), { subject: 'chem' });
  await page.evaluate(() => Velmora.UI2R.openPicker('chem'));
  await page.click(`.nzb-card[data-mine="${entry.id}"]`);
  await page.waitForFunction((id) => Velmora.Reader.st.book?.id === 'mine-' + id, entry.id);
  await page.click('[data-r="tabBooklet"]');
  await page.waitForSelector('.nzb-picker [data-m="back"]');
  assert.equal(await page.textContent('.nzb-picker [data-m="back"]'), 'رجوع للقراءة');
  // The system's back closes the list before the reader.
  await page.goBack();
  await page.waitForFunction(() => !document.querySelector('.nzb-picker'));
  assert.equal(await page.evaluate(() => document.body.classList.contains('reading')), true);
  await page.evaluate(() => Velmora.UI2R.close());
  await page.waitForFunction(() => !document.body.classList.contains('reading'));
});
