// UI2O: what of a textbook is on the device, and the one button that changes it. A box on the
// subject's page (state, size, download with live progress, update, removal, and why a download
// stopped), a mark on the library's book cards, a row and a dialog of kept books in the settings, and
// one notice when the network drops. Everything goes through the Offline module's operations.
import { diag } from '../core/core.js';
import { call, define } from '../core/registry.js';
import { AR } from '../shell/text.js';
import { Offline } from './offline.js';
import { icon } from './reader-icons.js';

/** The line that says why a download stopped, by failure kind. */
export const REASONS = Object.freeze({
  offline: 'توقف التنزيل: انقطع الإنترنت، ويكمل من وين وقف لمن يرجع.',
  network: 'توقف التنزيل: الاتصال ضعيف هسه، ويكمل من وين وقف.',
  storage: 'توقف التنزيل: ما بقت مساحة كافية على جهازك. فرّغ مساحة وكمّل.',
  missing: 'توقف التنزيل: الكتاب غير متوفر على الخادم هسه. جرّب بعدين.',
  hash: 'توقف التنزيل: وصل جزء تالف، ويعيد تنزيله لمن تكمل.',
  size: 'توقف التنزيل: وصل جزء ناقص، ويعيد تنزيله لمن تكمل.',
  http: 'توقف التنزيل: الخادم ما رد هسه. جرّب بعد شوية.',
});
const OTHER_REASON = 'توقف التنزيل: صار خلل، جرّب مرة ثانية.';
export const reasonOf = (kind) => REASONS[kind] || OTHER_REASON;

const T_SAVED = 'صار الكتاب محفوظ على جهازك';
const T_DELETED = 'انحذف الكتاب من جهازك';
const T_NONE_KEPT = 'ما نزّلت كتب بعد. افتح أي كتاب من المكتبة واضغط «نزّل الكتاب».';

const digits = (s) => AR(s);
const mbNum = (bytes) => digits(Math.max(0.1, (Number(bytes) || 0) / 1000000).toFixed(1));
/** A size in megabytes: at least 0.1, one decimal, in the interface's numerals. */
export const mb = (bytes) => `${mbNum(bytes)} ميغا`;
/** Held of total as a whole percent, at most 100. */
export const pct = (have, total) => (total > 0 ? Math.min(100, Math.floor((100 * have) / total)) : 0);
/** "كتاب", "كتابين", "كتب", "كتابًا" after a count of books. */
export const booksWord = (k) => (k === 1 ? 'كتاب' : k === 2 ? 'كتابين' : k <= 10 ? 'كتب' : 'كتابًا');

const el = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
};

export const UI2O = define('UI2O', () => {
  const boxes = new Map(); // box element → { unsub, fail, own }
  let toldOffline = false;

  const toast = (m) => call('UI2', 'toast', m);
  const empty = () => Object.keys(Offline.list).length === 0;

  function button(id, label, iconName, primary) {
    const b = el('button', primary ? 'n-button nzo-main' : 'n-button nzo-btn');
    b.type = 'button';
    b.id = id;
    if (iconName) b.append(icon(iconName, 16));
    b.append(document.createTextNode(label));
    return b;
  }

  /** Builds the box of one book (drawn once before it is returned). */
  function box(book) {
    const id = typeof book === 'string' ? book : book?.id;
    const b = el('div', 'n-soft-callout nzo-box');
    b.id = 'offBox';
    b.dataset.book = id;
    boxes.set(b, { unsub: null, fail: null, own: false });
    draw(b);
    return b;
  }

  function dropSub(s) {
    try { s.unsub?.(); } catch { /* gone */ }
    s.unsub = null;
  }

  async function draw(b) {
    const s = boxes.get(b);
    if (!s) return;
    const id = b.dataset.book;
    // While a download runs its progress comes from the download itself: the status would wait
    // for the pieces under way.
    const busy = Offline.busy.includes(id);
    const status = busy ? { state: 'busy', have: 0, n: 0 } : await Offline.status(id).catch(() => ({ state: 'none' }));
    if (!b.isConnected && !busy) return;
    const latest = Offline.latest(id);
    const size = latest?.size || status.size || 0;
    const head = el('div', 'nzo-head');
    const title = el('strong', 'nzo-title');
    const sizeEl = el('span', 'nzo-size');
    const line = el('p', 'nzo-line');
    const acts = el('div', 'nzo-acts');
    let bar = null;
    let iconName;
    b.dataset.state = busy ? 'busy' : status.state;
    if (busy) {
      iconName = 'CloudDownload';
      const p = pct(status.have || 0, status.n || 0);
      title.textContent = `يتنزّل الكتاب… ${digits(String(p))}٪`;
      sizeEl.textContent = mb(size);
      line.textContent = 'تقدر تقرأ وتتنقل بالتطبيق وهو يتنزّل، ولو انقطع الإنترنت يكمل من وين وقف.';
      bar = el('div', 'n-progress nzo-bar');
      bar.setAttribute('role', 'progressbar');
      bar.setAttribute('aria-label', 'تقدّم التنزيل');
      bar.setAttribute('aria-valuemin', '0');
      bar.setAttribute('aria-valuemax', '100');
      const fill = el('div');
      fill.dataset.slot = 'progress-indicator';
      bar.append(fill);
      setBar(bar, title, p);
      const stop = button('offStop', 'إيقاف', 'Pause');
      stop.addEventListener('click', () => Offline.cancel(id));
      acts.append(stop);
    } else if (status.state === 'ready') {
      iconName = 'CircleCheck';
      title.textContent = 'محفوظ على جهازك';
      sizeEl.textContent = mb(status.size || size);
      line.textContent = 'يفتح بدون إنترنت، ويا كل كتاباتك وملاحظاتك عليه.';
      acts.append(delButton(b, 'احذف من الجهاز'));
    } else if (status.state === 'update') {
      iconName = 'RefreshCw';
      title.textContent = 'طبعة أحدث من الكتاب متوفرة';
      sizeEl.textContent = mb(status.newer || size);
      line.textContent = 'النسخة اللي عندك تبقى تشتغل بدون إنترنت لحد ما تحدّث.';
      acts.append(getButton(b, 'حدّث الكتاب', true), delButton(b, 'احذف'));
    } else if (status.state === 'partial') {
      iconName = 'HardDrive';
      title.textContent = `محفوظ منه ${digits(String(pct(status.have, status.n)))}٪ على جهازك`;
      sizeEl.textContent = mb(size);
      line.textContent = 'كمّل التنزيل حتى يفتح كله بدون إنترنت.';
      acts.append(getButton(b, 'كمّل التنزيل', true), delButton(b, 'احذف من الجهاز'));
    } else {
      iconName = 'CloudDownload';
      title.textContent = 'اقرأه بلا إنترنت';
      sizeEl.textContent = mb(size);
      line.textContent = 'نزّله مرة وحدة، ويفتح بعدين بدون إنترنت. والصفحات اللي تقراها أونلاين تنحفظ وحدها.';
      acts.append(getButton(b, 'نزّل الكتاب', true));
    }
    head.append(icon(iconName, 20), title, sizeEl);
    const parts = [head];
    if (bar) parts.push(bar);
    parts.push(line);
    if (s.fail && !busy && status.state !== 'ready') {
      const why = el('p', 'nzo-line', reasonOf(s.fail));
      why.id = 'offWhy';
      why.dataset.bad = '1';
      parts.push(why);
    }
    parts.push(acts);
    b.replaceChildren(...parts);
    // Live progress of any download of this book, however it started.
    dropSub(s);
    if (busy) {
      s.unsub = Offline.listen(id, (p) => {
        if (!b.isConnected) { dropSub(s); return; }
        setBar(bar, title, pct(p.have, p.n));
      });
    }
  }

  function setBar(bar, title, p) {
    bar.setAttribute('aria-valuenow', String(p));
    bar.firstChild.style.width = `${p}%`;
    title.textContent = `يتنزّل الكتاب… ${digits(String(p))}٪`;
  }

  function getButton(b, label, primary) {
    const g = button('offGet', label, 'CloudDownload', primary);
    g.addEventListener('click', () => start(b));
    return g;
  }

  function delButton(b, label) {
    const d = button('offDel', label, 'Trash2');
    d.addEventListener('click', () => askDelete(b));
    return d;
  }

  /** Starts (or continues) the download from a box. */
  async function start(b) {
    const s = boxes.get(b);
    const id = b.dataset.book;
    s.fail = null;
    if (globalThis.navigator?.onLine === false) { s.fail = 'offline'; draw(b); return; }
    const room = await Offline.room(id).catch(() => ({ ok: true }));
    if (!room.ok) { s.fail = 'storage'; draw(b); return; }
    const p = Offline.download(id);
    s.own = true;
    dropSub(s);
    draw(b);
    try {
      await p;
      if (b.isConnected) toast(T_SAVED);
    } catch (e) {
      // A stop by the student shows no reason.
      if (e?.kind !== 'aborted') s.fail = e?.kind || 'network';
      diag(`UI2O: download of ${id} stopped: ${e?.kind || e?.name}: ${e?.message || e}`);
    } finally {
      s.own = false;
      dropSub(s);
      if (b.isConnected) draw(b);
    }
  }

  function askDelete(b) {
    const id = b.dataset.book;
    const go = async () => {
      await Offline.remove(id);
      toast(T_DELETED);
      if (b.isConnected) draw(b);
    };
    const title = 'تحذف الكتاب من جهازك؟';
    const text = 'يتمسح ملف الكتاب من جهازك فقط. كتاباتك وملاحظاتك عليه تبقى، وتقدر تنزّله مرة ثانية متى ما تريد.';
    call('UI2', 'confirmDialog', title, text, 'احذف من الجهاز', go, true);
  }

  // A download started elsewhere, or a deletion in the settings: boxes of that book draw again.
  Offline.onChange((id) => {
    for (const [b, s] of [...boxes]) {
      if (!b.isConnected) { dropSub(s); boxes.delete(b); continue; }
      if (b.dataset.book !== id || s.own) continue;
      if (Offline.busy.includes(id)) continue;
      draw(b);
    }
  });

  // ---- the screens it adds to ----

  /** The subject's page: the box of its book in pieces, after the links block. */
  function onSubject(m, params) {
    if (empty()) return;
    const q = params instanceof URLSearchParams ? params
      : new URLSearchParams(params && typeof params === 'object' ? params : String(params || ''));
    let book = null;
    if (q.get('kind') === 'book') book = call('Library', 'book', q.get('id') || q.get('book'));
    else if (q.get('kind') === 'subject') book = call('Library', 'booksOf', q.get('id') || q.get('subject')).find((x) => call('Library', 'ready', x)) || null;
    if (!book || !Offline.has(book.id)) return;
    const content = m.querySelector('.n-detail-content');
    if (!content) return;
    m.querySelector('#offBox')?.remove();
    const links = content.querySelector('.nz-links');
    const b = box(book);
    if (links) links.after(b); else content.append(b);
  }

  /** The library: a mark on each card whose book is kept whole. */
  async function onLibrary(m) {
    if (empty()) return;
    for (const card of m.querySelectorAll('.n-library-card[data-book]')) {
      const s = await Offline.status(card.dataset.book).catch(() => null);
      if (!s || (s.state !== 'ready' && s.state !== 'update')) continue;
      const p = card.querySelector('p');
      if (p && !p.querySelector('.nzo-mark')) p.append(el('span', 'nzo-mark', ' · محفوظ على جهازك'));
      card.dataset.offline = '1';
    }
  }

  async function usageText() {
    const u = await Offline.usage();
    const whole = u.books.filter((x) => x.state === 'ready' || x.state === 'update').length;
    if (whole) return `${digits(String(whole))} ${booksWord(whole)}، ${mbNum(u.total)} ميغا`;
    if (u.total > 0) return `صفحات محفوظة من القراءة، ${mbNum(u.total)} ميغا`;
    return 'ما نزّلت كتب بعد. نزّل الكتاب من صفحته حتى يفتح بدون إنترنت.';
  }

  /** The settings: a row of kept books, made from the policy row's shape. */
  async function onSettings(m) {
    if (empty() || m.querySelector('#offRow')) return;
    const model = m.querySelector('a.n-settings-row[href^="/study/policy"]') || m.querySelector('#gradeRow');
    if (!model) return;
    const r = model.cloneNode(true);
    r.id = 'offRow';
    r.setAttribute('href', '#');
    r.removeAttribute('data-act');
    const h = r.querySelector('h3');
    if (h) h.textContent = 'الكتب المحفوظة على جهازك';
    const p = r.querySelector('p');
    const anchor = m.querySelector('#passRow') || m.querySelector('#gradeRow');
    anchor.after(r);
    const refresh = async () => { if (p) p.textContent = await usageText(); };
    await refresh();
    r.addEventListener('click', (e) => { e.preventDefault(); e.stopPropagation(); manage(refresh); });
  }

  /** The dialog of kept books; `after` runs after each deletion. */
  async function manage(after) {
    const body = el('div', 'nzo-list');
    body.id = 'offList';
    const u = await Offline.usage();
    const total = el('p', 'nzo-total');
    const writeTotal = (bytes) => { total.textContent = `المجموع: ${mbNum(bytes)} ميغا`; };
    let sum = u.total;
    if (!u.books.length) body.append(el('p', 'nzo-line', T_NONE_KEPT));
    for (const x of u.books) {
      const b = call('Library', 'book', x.id);
      const rowEl = el('div', 'nzo-row');
      const name = el('strong', null, b?.label || b?.title || x.id);
      name.dir = 'auto';
      const size = mbNum(x.bytes);
      const info = el('span', 'nzo-line', x.state === 'ready' ? `محفوظ كامل، ${size} ميغا`
        : x.state === 'update' ? `محفوظ · طبعة أحدث متوفرة، ${size} ميغا` : `محفوظ جزء منه، ${size} ميغا`);
      const del = el('button', 'n-button nzo-btn', 'احذف');
      del.type = 'button';
      del.dataset.book = x.id;
      del.addEventListener('click', async () => {
        await Offline.remove(x.id);
        rowEl.remove();
        toast(T_DELETED);
        sum -= x.bytes;
        writeTotal(Math.max(0, sum));
        try { await after?.(); } catch (e) { diag(`UI2O: ${e?.message || e}`); }
      });
      const text = el('div');
      text.append(name, info);
      rowEl.append(text, del);
      body.append(rowEl);
    }
    if (u.books.length) { writeTotal(u.total); body.append(total); }
    const opts = {
      title: 'الكتب المحفوظة على جهازك',
      desc: 'تفتح بدون إنترنت. حذفها يمسح الملف فقط، وكتاباتك وملاحظاتك تبقى.',
      body, actions: [{ label: 'تم', variant: 'default' }],
    };
    return call('UI2', 'dialog', opts);
  }

  /** Registers the screens' hooks with the shell. */
  function hook() {
    call('UI2', 'after', 'note', (m, q) => onSubject(m, q));
    call('UI2', 'after', 'books', (m) => onLibrary(m));
    call('UI2', 'after', 'settings', (m) => onSettings(m));
    return true;
  }

  globalThis.addEventListener?.('offline', () => {
    if (toldOffline || empty()) return;
    toldOffline = true;
    toast('أنت بدون إنترنت: الكتب المحفوظة على جهازك تفتح عادي');
  });

  return { box, manage, hook, onSubject, onLibrary, onSettings, usageText, mb, pct, booksWord, reasonOf };
});
