// Mine: the student's own PDFs (a teacher's booklet, the ministry's printing of a book), kept whole
// on the device and read by byte ranges, so a 200 MB file never sits whole in memory. A file is
// taken only when it really is a PDF (its signature, then the engine opening it), fits on the
// device and is not locked by a password; every refusal is a sentence for the student, and a
// refused file leaves nothing behind. Its ink, place and bookmarks live under the book id
// "mine-" + id like a textbook's, with their owners; removing a booklet asks each owner to forget it.
import { define, call } from '../core/registry.js';
import { diag } from '../core/core.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { AR } from '../shell/text.js';

const MAX_MB = 300;
const MAX_N = 40;
const NAME_MAX = 80;
const COVER_W = 150;
const COVER_QUALITY = 0.7;
const COVER_MAX = 60000;
const ROOM_SLACK = 5242880;
const RANGE_CHUNK = 262144;
const SIGNATURE_WINDOW = 1024;
const DEFAULT_NAME = 'ملزمتي';
const BOOK_PREFIX = 'mine-';

const MSG = Object.freeze({
  none: 'ما اخترت ملف',
  type: 'اختار ملف بصيغة PDF',
  empty: 'الملف فارغ',
  big: () => 'الملف أكبر من ' + AR(MAX_MB) + ' ميغابايت',
  many: () => 'وصلت الحد: ' + AR(MAX_N) + ' ملزمة. احذف وحدة حتى تضيف غيرها',
  notPdf: 'هذا الملف مو PDF صحيح',
  noIdb: 'جهازك ما يسمح بحفظ الملفات داخل التطبيق (التخزين مقفول بالمتصفح)',
  room: 'ما يكفي مكان على جهازك لهذا الملف',
  locked: 'هذا الملف مقفول بكلمة سر، افتحه وحفظه بدون قفل ثم أضفه',
  broken: 'ما قدرنا نفتح هذا الملف، يمكن تالف أو مو PDF صحيح',
  save: 'ما قدرنا نحفظ الملف على جهازك',
  twice: (name) => 'هذي الملزمة مضافة عندك باسم «' + name + '»',
});
const SIG_SPAN = 65536;

/** An error whose message is meant for the student (`user`). */
function userError(message) {
  const e = new Error(message);
  e.name = 'MineError';
  e.user = true;
  return e;
}

const ID_RE = /^[a-z0-9]{8,32}$/;
const validEntry = (x) => !!x && typeof x === 'object' && typeof x.id === 'string' && ID_RE.test(x.id) && typeof x.name === 'string';

/** A new id: ten random bytes, each in base 36 padded to two characters, cut to sixteen. */
export function newId() {
  const bytes = crypto.getRandomValues(new Uint8Array(10));
  return [...bytes].map((b) => b.toString(36).padStart(2, '0')).join('').slice(0, 16);
}

// Direction controls would reorder the screen around a name; control characters have no place in it
// (a tab or a line break between two words still parts them).
// eslint-disable-next-line no-control-regex -- the control characters are what is removed
const STRIP = /[\u0000-\u001f\u007f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/** The name shown for a file: no folder, no ".pdf", no controls, one space at a time, 80 at most. */
export function clean(name) {
  let s = String(name ?? '');
  s = s.slice(Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\')) + 1);
  s = s.replace(/\.pdf$/i, '').replace(/[\t\n\r\f\v]/g, ' ').replace(STRIP, '').replace(/\s+/g, ' ').trim();
  s = [...s].slice(0, NAME_MAX).join('').trim();
  return s || DEFAULT_NAME;
}

/** Whether the bytes hold "%PDF-" within their first 1024. */
export function looksPdf(bytes) {
  const head = bytes.subarray(0, SIGNATURE_WINDOW);
  for (let i = 0; i + 5 <= head.length; i++) {
    if (head[i] === 0x25 && head[i + 1] === 0x50 && head[i + 2] === 0x44 && head[i + 3] === 0x46 && head[i + 4] === 0x2d) return true;
  }
  return false;
}

/**
 * The engine's parameters for a file kept as a Blob: a range transport slicing the Blob, so only
 * the pages being read come into memory.
 */
export function docParams(blob, lib = globalThis.pdfjsLib) {
  const t = new lib.PDFDataRangeTransport(blob.size, null);
  let alive = true;
  t.requestDataRange = (begin, end) => {
    blob.slice(begin, end).arrayBuffer().then((buf) => {
      if (!alive) return;
      try { t.onDataRange(begin, new Uint8Array(buf)); } catch { /* a request the engine cancelled meanwhile */ }
    }, (e) => { if (alive) diag(`Mine: range ${begin}-${end} failed: ${e?.name}: ${e?.message}`); });
  };
  t.abort = () => { alive = false; };
  return { range: t, disableAutoFetch: true, disableStream: true, rangeChunkSize: RANGE_CHUNK, isEvalSupported: false };
}

/**
 * A short fingerprint of a file: its size with its first and last 64 KiB. Two copies of one
 * booklet match; reading the whole file to tell them apart would cost a 200 MB read.
 */
export async function signature(file) {
  const head = await file.slice(0, SIG_SPAN).arrayBuffer();
  const tail = await file.slice(Math.max(SIG_SPAN, file.size - SIG_SPAN)).arrayBuffer();
  const all = new Uint8Array(8 + head.byteLength + tail.byteLength);
  new DataView(all.buffer).setFloat64(0, file.size);
  all.set(new Uint8Array(head), 8);
  all.set(new Uint8Array(tail), 8 + head.byteLength);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', all));
  return [...digest.slice(0, 12)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export const Mine = define('Mine', () => {
  /** @type {Array<object>} */
  let list = [];
  let loading = null;

  /** The list, read once. */
  function load() {
    if (!loading) {
      loading = KV.get(KEYS.mineList).then((v) => {
        list = Array.isArray(v) ? v.filter(validEntry) : [];
        return list;
      }, (e) => { diag(`Mine: list unreadable: ${e?.message || e}`); list = []; return list; });
    }
    return loading;
  }

  const used = (x) => Math.max(x.opened || 0, x.added || 0);

  /** The booklets, or one subject's, most recently opened or added first. */
  function all(subject) {
    const out = subject ? list.filter((x) => x.subject === subject) : list.slice();
    return out.sort((a, b) => used(b) - used(a));
  }

  const get = (id) => list.find((x) => x.id === id) || null;

  async function writeList(next) {
    await KV.put(KEYS.mineList, next);
    list = next;
  }

  /** Opens the file with the engine: its page count and a small picture of its first page. */
  async function probe(blob) {
    const lib = await call('Engine', 'ensureLib');
    const task = lib.getDocument(docParams(blob, lib));
    try {
      let doc;
      try { doc = await task.promise; } catch (e) {
        throw userError(e?.name === 'PasswordException' ? MSG.locked : MSG.broken);
      }
      const pages = doc.numPages;
      // A file cut short can still give a page count: it is taken only when its first page reads.
      let first;
      try { first = await doc.getPage(1); } catch { throw userError(MSG.broken); }
      let cover = null;
      try { cover = await firstPagePicture(first); } catch (e) { diag(`Mine: no cover: ${e?.message || e}`); }
      return { pages, cover };
    } finally {
      // The next file must not meet a worker that is still being released.
      await task.destroy().catch(() => {});
    }
  }

  async function firstPagePicture(page) {
    const base = page.getViewport({ scale: 1 });
    const viewport = page.getViewport({ scale: COVER_W / base.width });
    const canvas = document.createElement('canvas');
    canvas.width = COVER_W;
    canvas.height = Math.max(1, Math.round(viewport.height));
    const ctx = canvas.getContext('2d', { alpha: false });
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    await page.render({ canvasContext: ctx, viewport }).promise;
    page.cleanup();
    const url = canvas.toDataURL('image/jpeg', COVER_QUALITY);
    return url.length > COVER_MAX ? null : url;
  }

  async function roomFor(size) {
    const est = navigator.storage?.estimate;
    if (typeof est !== 'function') return true;
    try {
      const { quota, usage } = await navigator.storage.estimate();
      if (!Number.isFinite(quota) || !Number.isFinite(usage)) return true;
      return quota - usage >= size * 1.1 + ROOM_SLACK;
    } catch { return true; }
  }

  /**
   * Adds a PDF from the device; resolves to the new entry. Each refusal rejects with an error whose
   * `user` flag marks its message for the student, and keeps nothing of the file.
   */
  async function add(file, subject) {
    await load();
    if (!file) throw userError(MSG.none);
    const name = String(file.name || '');
    if (!/\.pdf$/i.test(name) && file.type !== 'application/pdf') throw userError(MSG.type);
    if (!file.size) throw userError(MSG.empty);
    if (file.size > MAX_MB * 1048576) throw userError(MSG.big());
    if (list.length >= MAX_N) throw userError(MSG.many());
    const head = new Uint8Array(await file.slice(0, SIGNATURE_WINDOW).arrayBuffer());
    if (!looksPdf(head)) throw userError(MSG.notPdf);
    await KV.ready;
    if (KV.mode() !== 'idb') throw userError(MSG.noIdb);
    if (!(await roomFor(file.size))) throw userError(MSG.room);
    const sig = await signature(file);
    const same = list.find((x) => x.sig === sig);
    if (same) throw userError(MSG.twice(same.name));
    const blob = file.type === 'application/pdf' && file instanceof Blob ? file : new Blob([file], { type: 'application/pdf' });
    const { pages, cover } = await probe(blob);
    const entry = {
      id: newId(), name: clean(name), subject: typeof subject === 'string' && subject ? subject : null,
      bytes: file.size, pages, cover, added: Date.now(), sig,
    };
    try {
      await KV.put(KEYS.mineFile(entry.id), blob);
    } catch (e) {
      diag(`Mine: file not saved: ${e?.name}: ${e?.message}`);
      throw userError(e?.name === 'QuotaExceededError' ? MSG.room : MSG.save);
    }
    await load();
    try {
      await writeList([entry, ...list]);
    } catch (e) {
      diag(`Mine: list not saved: ${e?.name}: ${e?.message}`);
      await KV.del(KEYS.mineFile(entry.id)).catch(() => {});
      throw userError(MSG.save);
    }
    return entry;
  }

  /** Forgets a booklet with everything written on it. */
  async function remove(id) {
    await load();
    if (!get(id)) return;
    const bookId = BOOK_PREFIX + id;
    // What is left after a failed delete cannot be reached without the entry: carry on.
    for (const [mod, op] of [['Ink', 'forgetBook'], ['Layout', 'forgetPos'], ['UI2R', 'forgetMarks']]) {
      try { await call(mod, op, bookId); } catch (e) { diag(`Mine: ${mod}.${op}: ${e?.message || e}`); }
    }
    await KV.del(KEYS.mineFile(id)).catch(() => {});
    await writeList(list.filter((x) => x.id !== id));
  }

  async function rename(id, name) {
    await load();
    const x = get(id);
    if (!x) return null;
    const next = { ...x, name: clean(name) };
    await writeList(list.map((y) => (y.id === id ? next : y)));
    return next;
  }

  /** Marks a booklet opened now. */
  async function touch(id) {
    await load();
    const x = get(id);
    if (!x) return;
    const next = { ...x, opened: Date.now() };
    try { await writeList(list.map((y) => (y.id === id ? next : y))); } catch (e) { diag(`Mine: touch: ${e?.message || e}`); }
  }

  /** The book a booklet opens as, or null when its entry or its file is gone. */
  async function book(id) {
    await load();
    const x = get(id);
    if (!x) return null;
    let blob = null;
    try { blob = await KV.get(KEYS.mineFile(id)); } catch { blob = null; }
    if (!(blob instanceof Blob) || !blob.size) return null;
    return { id: BOOK_PREFIX + id, title: x.name, local: true, own: id, blob, subject: x.subject, pages: x.pages };
  }

  // Read at start, so the count and the lists are right on the first screen that asks.
  load();

  return {
    load, all, get, add, remove, rename, touch, book, docParams, clean, looksPdf,
    MAX_MB, MAX_N, MSG,
    get count() { return list.length; },
  };
});
