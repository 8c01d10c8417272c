// On the real desktop host under Xvfb, with the real service serving the book pieces: a textbook
// opens from its pieces with nothing kept (loading card, page drawn, engine in a real worker),
// downloads (one from its box, as the student does, with the progress it shows), and once the
// service is gone opens again from the device, in the same run and after a fresh start. A reading
// journey rides along: page 12, Ctrl+wheel zoom, contents, a chapter, a bookmark, the reading
// settings, quit; after the fresh start the continue row's call opens the same page and zoom.
//
// The host embeds the built page, whose books address is the build's site (VELMORA_SITE, a loopback
// port the build was given), so the service listens there; the test is skipped when that port is
// taken. VELMORA_SCREENS=1 also saves build/screens/host-reader.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { ROOT } from './harness.mjs';
import { HOST, XVFB, missingReason, startHost, startXvfb } from './page-host.mjs';

const SERVER = process.env.VELMORA_SERVER || join(ROOT, 'build', 'bin', 'velmora-server');
const BOOKS = join(ROOT, 'build', 'books');
// The port of the site the built page talks to, as the host embeds it.
const PORT = (() => {
  try {
    const html = readFileSync(join(ROOT, 'build', 'app', 'index.html'), 'utf8');
    const site = JSON.parse(html.match(/<script type="application\/json" id="seed-config">([^<]*)<\/script>/)[1]).site;
    return Number(new URL(site).port) || 80;
  } catch { return 0; }
})();
const READ = 'math3m'; // opened online, then downloaded
const FETCHED = 'phys3m'; // downloaded without being opened: every piece comes over the network

const skip = missingReason([HOST, SERVER, XVFB, join(BOOKS, 'books', READ), join(BOOKS, 'books', FETCHED)]);

const portFree = (port) => new Promise((ok) => {
  const s = createServer().once('error', () => ok(false));
  s.listen(port, '127.0.0.1', () => s.close(() => ok(true)));
});

/** Starts the service on the books port; `listening` once it listens; `requests`: what it served (its log). */
function startService(data) {
  const child = spawn(SERVER, ['--listen', `127.0.0.1:${PORT}`, '--books', BOOKS, '--data', data, '--origins', 'velmora://app'],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  const requests = [];
  const exited = new Promise((ok) => child.on('exit', ok));
  const listening = new Promise((ok, no) => {
    createInterface({ input: child.stderr }).on('line', (line) => {
      let e;
      try { e = JSON.parse(line); } catch { process.stderr.write(`${line}\n`); return; }
      if (e.event === 'listening') ok();
      if (e.event === 'request') requests.push(`${e.status} ${e.path}`);
    });
    exited.then((code) => no(new Error(`velmora-server ended (${code})`)));
  });
  return { listening, requests, stop: () => { child.kill(); return exited; } };
}

// Page side: the start-up has set up the books (the piece lists and their address).
// Started: the store open, the books known and the start-up's own line written (the grade and the
// book read last are loaded by then; installing the content pack comes before it).
const STARTED = `
  await Velmora.KV.ready;
  const begun = () => Velmora.Log.lines().some((l) => / app start: /.test(String(l)));
  for (let i = 0; i < 400 && !(Velmora.Offline.base && Velmora.Library.book(${JSON.stringify(READ)}) && begun()); i++) {
    await new Promise((ok) => setTimeout(ok, 25));
  }
  return Velmora.Offline.base;`;

// Page side: opens the book at page 1 and tells what the reader showed meanwhile and afterwards.
const openAndLook = (id) => `
  const cards = [];
  const seen = new MutationObserver(() => {
    const card = document.querySelector('#load');
    if (card && !card.hidden) cards.push(card.dataset.kind);
  });
  seen.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  await Velmora.Reader.openReader(Velmora.Library.book(${JSON.stringify(id)}), { n: 1 });
  seen.disconnect();
  await Velmora.Render.idle();
  const card = document.querySelector('#load');
  const canvas = document.querySelector('#pages > .page[data-n="' + Velmora.Reader.st.cur + '"] > canvas.pdf');
  const px = canvas ? canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data : [];
  const colours = new Set();
  let opaque = 0, sampled = 0;
  for (let i = 0; i < px.length; i += 4 * 53) {
    sampled++;
    if (px[i + 3] === 255) opaque++;
    colours.add(px[i] + ',' + px[i + 1] + ',' + px[i + 2] + ',' + px[i + 3]);
  }
  return {
    cards: [...new Set(cards)], error: card.hidden ? '' : card.dataset.code || card.dataset.kind,
    page: canvas ? String(Velmora.Reader.st.cur) : '', state: document.querySelector('#reader').dataset.state || '',
    drawn: sampled > 0 && opaque === sampled && colours.size > 1,
    engine: Velmora.Engine.st.engine, mainThreadWorker: typeof globalThis.pdfjsWorker !== 'undefined',
    status: (await Velmora.Offline.status(${JSON.stringify(id)})).state,
  };`;

// Page side: downloads the book; the progress events, the status it ends with, and whether the
// change listeners heard of it.
const download = (id) => `
  const events = [];
  let changed = false;
  const off = Velmora.Offline.onChange((x) => { if (x === ${JSON.stringify(id)}) changed = true; });
  const s = await Velmora.Offline.download(${JSON.stringify(id)}, (p) => events.push(p));
  off();
  return { events, changed, status: { state: s.state, have: s.have, n: s.n, busy: s.busy } };`;

// Page side: downloads the book from its box, as the student does; what the box showed meanwhile.
const fromBox = (id) => `
  const host = document.createElement('div');
  host.style.cssText = 'position:fixed;inset:0;z-index:99;background:#fff;padding:24px';
  document.body.append(host);
  const box = Velmora.UI2O.box(${JSON.stringify(id)});
  host.append(box);
  for (let i = 0; i < 400 && !box.querySelector('#offGet'); i++) await new Promise((ok) => setTimeout(ok, 25));
  const first = box.querySelector('.nzo-title').textContent;
  const bars = [];
  const seen = new MutationObserver(() => {
    const bar = box.querySelector('[role="progressbar"]');
    if (bar) bars.push(Number(bar.getAttribute('aria-valuenow')));
  });
  seen.observe(box, { subtree: true, childList: true, attributes: true });
  box.querySelector('#offGet').click();
  for (let i = 0; i < 2400 && box.dataset.state !== 'ready'; i++) await new Promise((ok) => setTimeout(ok, 25));
  seen.disconnect();
  const out = { first, bars, state: box.dataset.state, title: box.querySelector('.nzo-title').textContent };
  host.remove();
  return out;`;

// Page side: the reading journey of a student in the real window, up to quitting; where it ended.
const JOURNEY = `
  await Velmora.Library.setGrade('mid3');
  const idle = () => Velmora.Render.idle();
  const click = (sel) => document.querySelector(sel).click();
  await Velmora.UI2R.open(${JSON.stringify(READ)}, 12);
  await idle();
  const at12 = Velmora.Reader.st.cur;
  const r = document.querySelector('#scroller').getBoundingClientRect();
  for (let i = 0; i < 3; i++) {
    document.querySelector('#scroller').dispatchEvent(new WheelEvent('wheel', {
      ctrlKey: true, deltaY: -100, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }));
  }
  await idle();
  click('[data-r="toc"]');
  const rows = [...document.querySelectorAll('[data-r="sheet"] details')[2].querySelectorAll('.nzr-row')];
  rows[0].click();
  await idle();
  const chapter = Velmora.Reader.st.cur;
  click('[data-r="mark"]');
  click('[data-r="prefs"]');
  [...document.querySelectorAll('[data-r="sheet"] [role="tab"]')].find((t) => t.textContent === 'سيبيا').click();
  click('[data-r="done"]');
  await idle();
  window.VelmoraLife('pause');
  await new Promise((ok) => setTimeout(ok, 300));
  return { at12, chapter, zoom: Math.round(Velmora.Reader.st.zoom * 1000) / 1000,
    first: Velmora.Library.book(${JSON.stringify(READ)}).chapters[2].from, marked: Velmora.UI2R.marks };`;

// Page side, after a fresh start: the continue row's call, and where the reader then stands.
const CONTINUE = `
  await Velmora.UI2R.openBook();
  await Velmora.Render.idle();
  return { book: Velmora.Reader.st.book?.id, cur: Velmora.Reader.st.cur, zoom: Math.round(Velmora.Reader.st.zoom * 1000) / 1000,
    marked: Velmora.UI2R.marks, page: Velmora.UI2R.prefs.page,
    drawn: !!document.querySelector('#pages > .page[data-n="' + Velmora.Reader.st.cur + '"] > canvas.pdf') };`;

const SHOWN = { error: '', page: '1', state: 'open', drawn: true, engine: 'worker thread', mainThreadWorker: false, status: 'ready' };

/** The progress a download reported: more than one event, never going back, ending at the whole book. */
function assertProgress({ events }, n) {
  assert.ok(events.length > 1, `more than one progress event: ${JSON.stringify(events)}`);
  for (let k = 1; k < events.length; k++) assert.ok(events[k].have >= events[k - 1].have, 'progress never goes back');
  const last = events.at(-1);
  assert.deepEqual({ have: last.have, n: last.n, done: last.done, whole: last.bytes === last.size }, { have: n, n, done: true, whole: true });
}

test('a textbook opens from its pieces, downloads, and opens again from the device without the service', { skip, timeout: 120000 }, async (t) => {
  if (!(await portFree(PORT))) { t.skip(`127.0.0.1:${PORT} is taken: the built page fetches its books there`); return; }
  const data = await mkdtemp(join(tmpdir(), 'velmora-reader-service-'));
  const home = await mkdtemp(join(tmpdir(), 'velmora-reader-host-'));
  const service = startService(data);
  const x = await startXvfb();
  const hosts = [];
  // A test that runs out of time must not leave the service, the display or a host behind.
  const end = () => Promise.all([...hosts.map((h) => h.stop()), x.stop(), service.stop()]);
  t.signal.addEventListener('abort', end);
  try {
    await service.listening;
    const first = startHost(x.display, home);
    hosts.push(first);
    await first.ready;
    assert.equal(await first.ask(STARTED), `http://127.0.0.1:${PORT}`);
    assert.equal((await first.ask(`return (await Velmora.Offline.status(${JSON.stringify(READ)})).state;`)), 'none', 'nothing kept yet');

    // Online, nothing kept: the card while it opens, then the page, drawn by the worker.
    const opened = await first.ask(openAndLook(READ));
    assert.ok(opened.cards.includes('progress'), `the loading card showed: ${JSON.stringify(opened.cards)}`);
    assert.deepEqual({ ...opened, cards: undefined }, { ...SHOWN, cards: undefined });
    assert.ok(service.requests.some((r) => r.startsWith(`200 /books/${READ}/`)), 'its pieces came from the service');
    if (process.env.VELMORA_SCREENS) {
      mkdirSync(join(ROOT, 'build', 'screens'), { recursive: true });
      const snap = (name) => execFileSync('import', ['-window', 'root', join(ROOT, 'build', 'screens', `host-reader${name}.png`)], { env: { ...process.env, DISPLAY: x.display } });
      snap('');
      // A textbook page: the spread, then one page in a narrow reader, then the same in the dark look.
      const look = (js) => first.ask(`${js}; Velmora.Reader.st.pages.length && Velmora.Layout.refit(); Velmora.Layout.jumpTo(16, 0); await Velmora.Render.idle(); await new Promise((ok) => setTimeout(ok, 300)); return true;`);
      await look('');
      snap('-spread');
      await look(`document.querySelector('#reader').style.cssText = 'inset: 0 auto 0 0; width: 420px'`);
      snap('-single');
      await look(`document.documentElement.dataset.theme = 'dark'`);
      snap('-single-dark');
      await look(`document.querySelector('#reader').style.cssText = ''`);
      snap('-spread-dark');
      await first.ask(`document.documentElement.dataset.theme = 'light'; Velmora.Layout.refit(); Velmora.Layout.jumpTo(1, 0); await Velmora.Render.idle(); return true;`);
    }

    // Reading kept the pieces it fetched; the download completes the book and says so.
    const n = await first.ask(`return Velmora.Offline.latest(${JSON.stringify(READ)}).n;`);
    const read = await first.ask(download(READ));
    assertProgress(read, n);
    assert.deepEqual(read.status, { state: 'ready', have: n, n, busy: false });
    assert.ok(read.changed, 'the change listeners heard of the download');

    // A book never opened, downloaded from its box: every piece over the network, the box showing
    // the download under way from nothing, then the book kept.
    const boxed = await first.ask(fromBox(FETCHED));
    assert.equal(boxed.first, 'اقرأه بلا إنترنت');
    assert.ok(boxed.bars.length > 0 && boxed.bars[0] === 0, `the progress bar showed from nothing: ${JSON.stringify(boxed.bars)}`);
    for (let k = 1; k < boxed.bars.length; k++) assert.ok(boxed.bars[k] >= boxed.bars[k - 1], 'progress never goes back');
    assert.deepEqual({ state: boxed.state, title: boxed.title }, { state: 'ready', title: 'محفوظ على جهازك' });
    const kept = await first.ask(`const s = await Velmora.Offline.status(${JSON.stringify(FETCHED)}); return [s.state, s.have === s.n];`);
    assert.deepEqual(kept, ['ready', true]);

    // The service goes; the book is closed and let go (document and pieces in memory), then reopened.
    await service.stop();
    const closed = await first.ask(`
      await Velmora.Reader.closeReader();
      await Velmora.Reader.closeBook();
      Velmora.Reader.trim(20);
      return Velmora.Reader.docIds();`);
    assert.deepEqual(closed, [], 'no document kept open');
    assert.deepEqual({ ...(await first.ask(openAndLook(READ))), cards: undefined }, { ...SHOWN, cards: undefined });
    // The journey, on the kept book: page 12, Ctrl+wheel, the contents and a chapter, a bookmark,
    // sepia paper, quit.
    const journey = await first.ask(JOURNEY);
    // In a spread the current page is the row's first: page 12 is on screen either way.
    assert.ok([11, 12].includes(journey.at12), `page 12 on screen: ${journey.at12}`);
    assert.equal(journey.chapter, journey.first, 'the chapter chosen in the contents');
    assert.ok(journey.zoom > 1.3, `zoomed in with Ctrl+wheel: ${journey.zoom}`);
    assert.deepEqual(journey.marked, [journey.first]);

    await first.stop();

    // A fresh start with no service: both books open from the device.
    const second = startHost(x.display, home);
    hosts.push(second);
    await second.ready;
    await second.ask(STARTED);
    // The continue row opens the book read last at the same page and zoom.
    assert.deepEqual(await second.ask(CONTINUE),
      { book: READ, cur: journey.chapter, zoom: journey.zoom, marked: journey.marked, page: 'sepia', drawn: true });
    for (const id of [READ, FETCHED]) {
      assert.deepEqual({ ...(await second.ask(openAndLook(id))), cards: undefined }, { ...SHOWN, cards: undefined }, id);
    }
    // The content channel's look for a release at start finds no service either: that is not a range.
    const failed = await second.ask(`return Velmora.Log.lines().filter((l) => /failed/.test(String(l)) && !/ sync: /.test(String(l)));`);
    assert.deepEqual(failed, [], 'no range went to the network');
  } finally {
    await end();
    await rm(home, { recursive: true, force: true });
    await rm(data, { recursive: true, force: true });
  }
});
