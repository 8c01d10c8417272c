// Opening books in the reader: from pieces with nothing kept, again with the network off, every
// reader error for its cause on the loading card, and a newer opening winning over an older one.
/* global Velmora */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from './harness.mjs';
import { makePdf, cut, servePieces, FAULTS } from './reader-fixture.mjs';

const routes = {};
let h;

before(async () => { h = await startPage({ routes }); });
after(() => h?.close());

function book(id, pages = 8, opts = {}) {
  const pdf = makePdf(pages, 40000);
  const b = cut(pdf, 65536, opts);
  return { id, pdf, ...b, ctl: servePieces(routes, id, b) };
}

/** Opens `book` in the page's reader; returns what the reader shows afterwards. */
const open = (page, b, target) => page.evaluate(async ([b, target]) => {
  await Velmora.Reader.openReader(b, target);
  await Velmora.Render.idle();
  const card = document.querySelector('#load');
  // The page asked for (in a spread the current page is the first of its pair), drawn.
  const want = target?.n || Velmora.Reader.st.cur;
  const canvas = document.querySelector(`#pages > .page[data-n="${want}"] > canvas.pdf`);
  return {
    page: canvas && Velmora.Reader.st.pages.length ? want : 0,
    code: card.hidden ? '' : card.dataset.code || '',
    title: card.hidden ? '' : document.querySelector('#loadTxt').textContent,
    line: card.hidden ? '' : document.querySelector('#errCode').textContent,
    book: Velmora.Reader.st.book?.id || '',
  };
}, [b, target]);

/** Points the offline store at this test's books, once the app's own start-up has set it up. */
async function initPieces(page, seed) {
  await page.waitForFunction(() => Velmora.Offline.base !== '');
  return page.evaluate(({ seed, base }) => Velmora.Offline.init(seed, base), { seed, base: h.url });
}
const asBook = (id) => ({ id, title: id, textbook: true });

test('a textbook opens from pieces with nothing kept, in a real worker, and again offline once kept', async () => {
  const a = book('op-a', 10);
  const page = await h.open('/index.html');
  await initPieces(page, { 'op-a': a.entry });
  assert.deepEqual(await open(page, asBook('op-a'), { n: 7 }), { page: 7, code: '', title: '', line: '', book: 'op-a' });
  const engine = await page.evaluate(() => ({ engine: Velmora.Engine.st.engine, fake: typeof globalThis.pdfjsWorker }));
  assert.deepEqual(engine, { engine: 'worker thread', fake: 'undefined' }, 'not the main-thread stand-in');
  const dir = await page.evaluate(() => [document.dir, getComputedStyle(document.querySelector('#pages canvas.pdf')).direction]);
  assert.deepEqual(dir, ['rtl', 'ltr'], 'the page canvas draws left to right inside the right-to-left page');
  assert.ok(a.ctl.delivered.every((x) => x <= 1), 'no piece fetched twice');
  await page.evaluate(() => Velmora.Offline.download('op-a'));
  await page.close();

  // A fresh run of the app; the engine's files are built in (in this harness they come over HTTP,
  // so they are loaded before the network goes).
  const again = await h.open('/index.html');
  await initPieces(again, { 'op-a': a.entry, 'op-b': book('op-b', 3, { v: 'b'.repeat(16) }).entry });
  await again.evaluate(() => Velmora.Engine.ensureLib().then(() => true));
  await h.context.setOffline(true);
  try {
    assert.equal((await open(again, asBook('op-a'), { n: 10 })).page, 10, 'kept pieces open offline');
    const none = await open(again, asBook('op-b'));
    assert.deepEqual([none.code, none.page], ['BOOK_NOT_DOWNLOADED', 0], 'nothing kept and no network');
    await again.close();
  } finally {
    await h.context.setOffline(false);
  }
});

test('each cause shows its reader error on the loading card', async () => {
  const pdf = makePdf(2, 2000);
  const html = '<!doctype html><html><body>Sign in</body></html>';
  const reply = (status, type, body) => (req, res) => { res.writeHead(status, { 'content-type': type }); res.end(body); };
  Object.assign(routes, {
    '/b/good.pdf': reply(200, 'application/pdf', pdf),
    '/b/404.pdf': reply(404, 'text/plain', 'no'),
    '/b/403.pdf': reply(403, 'text/plain', 'no'),
    '/b/500.pdf': reply(500, 'text/plain', 'no'),
    '/b/login.pdf': reply(200, 'application/octet-stream', html),
    '/b/text.pdf': reply(200, 'application/pdf', 'hello, not a PDF at all'),
  });
  const hashBad = book('er-hash', 3, { v: '1'.repeat(16) });
  hashBad.ctl.faults.set(0, FAULTS.wrongByte());
  const junk = Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.alloc(70000, 0x41)]);
  const broken = cut(junk, 65536, { v: '2'.repeat(16) });
  servePieces(routes, 'er-junk', broken);

  const page = await h.open('/index.html');
  await initPieces(page, { 'er-hash': hashBad.entry, 'er-junk': broken.entry });
  const url = (u) => ({ id: `u-${u}`, title: u, url: u });
  const cases = [
    [url('/b/good.pdf'), '', 'a good file at an address opens'],
    [url('/b/404.pdf'), 'BOOK_NOT_FOUND', 'a missing file'],
    [url('/b/403.pdf'), 'BOOK_PERMISSION', 'a refused file'],
    [url('/b/login.pdf'), 'BOOK_PERMISSION', 'a sign-in page instead of the file', 'وصلت صفحة ويب بدل ملف الكتاب'],
    [url('/b/500.pdf'), 'BOOK_SERVER', 'a server error'],
    [url('/b/text.pdf'), 'BOOK_INVALID', 'no PDF signature', 'ملف الكتاب تالف أو ليس PDF'],
    [url('http://127.0.0.1:9/elsewhere.pdf'), 'BOOK_CSP', 'an address the security policy refuses'],
    [url('%%BOOK_URL%%'), 'BOOK_NO_SOURCE', 'the unreplaced placeholder'],
    [{ id: 'nothing', title: 'x' }, 'BOOK_NO_SOURCE', 'neither pieces nor an address'],
    [asBook('er-hash'), 'BOOK_NETWORK', 'a piece that never matches its hash', 'فشل تحميل ملف الكتاب'],
    [asBook('er-junk'), 'BOOK_INVALID', 'pieces that pass their hashes but are no PDF'],
  ];
  for (const [b, code, why, title] of cases) {
    const got = await open(page, b);
    assert.equal(got.code, code, why);
    if (!code) assert.equal(got.page, 1, why);
    if (title) assert.equal(got.title, title, why);
    if (code) assert.ok(got.line.includes(`\u2066${code}`), `${why}: the code reads left to right`);
  }
  await h.context.setOffline(true);
  try {
    assert.equal((await open(page, url('/b/good.pdf?again'))).code, 'BOOK_NETWORK', 'an address with no network');
  } finally {
    await h.context.setOffline(false);
  }
  await page.close();
});

test('an engine or worker file that does not load is named as such', async () => {
  const pdfB = book('eng-a', 2, { v: '3'.repeat(16) });
  const cases = [
    ['/pdfjs/pdf.mjs', 'PDFJS_LOAD_FAILED'],
    ['/pdfjs/pdf.worker.mjs', 'PDFJS_WORKER_FAILED'],
  ];
  for (const [path, code] of cases) {
    routes[path] = (req, res) => res.writeHead(404).end();
    try {
      const page = await h.open('/index.html');
      await initPieces(page, { 'eng-a': pdfB.entry });
      assert.equal((await open(page, asBook('eng-a'))).code, code, path);
      await page.close();
    } finally {
      delete routes[path];
    }
  }
});

test('a newer opening wins; a fourth book lets the least recently used document go; device files', async () => {
  const slow = book('nw-a', 4, { v: '4'.repeat(16) });
  const others = ['nw-b', 'nw-c', 'nw-d'].map((id, k) => book(id, 3, { v: `${5 + k}`.repeat(16) }));
  slow.ctl.faults.set(2, FAULTS.hold(slow.ctl));
  const page = await h.open('/index.html');
  await initPieces(page, Object.fromEntries([slow, ...others].map((b) => [b.id, b.entry])));
  const first = open(page, asBook('nw-a'));
  while (slow.ctl.held.length === 0) await new Promise((ok) => setTimeout(ok, 20));
  assert.equal((await open(page, asBook('nw-b'))).book, 'nw-b');
  const { res, body } = slow.ctl.held.shift();
  res.end(body);
  assert.equal((await first).book, 'nw-b', 'the older opening stopped without showing its book');

  for (const id of ['nw-c', 'nw-d', 'nw-b']) assert.equal((await open(page, asBook(id))).book, id);
  const kept = await page.evaluate(() => Velmora.Reader.docIds());
  assert.equal(kept.length, 3);
  assert.ok(!kept.includes('nw-a') && kept.includes('nw-b'), `kept ${kept}`);

  const local = await page.evaluate(async (bytes) => {
    const R = Velmora.Reader;
    const pdf = new Uint8Array(bytes);
    const a = await R.openLocal(new File([pdf], 'My Notes.PDF'));
    const b = await R.openLocal(new File([pdf], 'scan', { type: 'application/pdf' }));
    const c = await R.openLocal(new File(['x'], 'notes.txt', { type: 'text/plain' }));
    return { a: a?.title, aId: /^local-[0-9a-z]+$/.test(a?.id), b: b?.title, c: c === undefined, shown: R.st.book?.id === b?.id };
  }, [...makePdf(2, 1000)]);
  assert.deepEqual(local, { a: 'My Notes', aId: true, b: 'scan', c: true, shown: true });
  await page.close();
});

test('the continue button with no book ready in the student\'s grade says so and opens no other book', async () => {
  const page = await h.open('/index.html');
  await page.waitForFunction(() => Velmora.Offline.base !== '' && Velmora.UI2R);
  const got = await page.evaluate(async () => {
    // No grade chosen yet: the library has no current book.
    const current = Velmora.Library.current();
    await Velmora.UI2R.openBook();
    const said = [...document.querySelectorAll('body *')].some((e) => !e.children.length && e.textContent.includes('كتب صفّك تنضاف قريبًا'));
    return { current, book: Velmora.Reader.st.book?.id || '', reading: document.body.classList.contains('reading'), said };
  });
  assert.deepEqual(got, { current: null, book: '', reading: false, said: true });
  await page.close();
});
