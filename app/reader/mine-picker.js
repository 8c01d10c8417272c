// The list of the student's own PDFs ("ملازمك"): a full-screen layer over the reader in the
// booklets page's design, where a booklet is added from the device, opened, renamed or deleted;
// and the reading screen's booklet tab, which opens the subject's last booklet or this list. The
// file picker is the page's own file input (the desktop host answers it with its file chooser); a
// PDF dropped on the window is added the same way.
import { diag } from '../core/core.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { call } from '../core/registry.js';
import { LANG, RTL } from '../core/ui2-en.js';
import { AR, iso, lam } from '../shell/text.js';
import { st } from './engine.js';
import { Mine } from './mine.js';

const RISE = { dy: 40, ms: 420 };
const LEAVE = { dy: 30, ms: 200 };
const PICTURE = /^data:image\/(jpeg|png|webp);base64,/;
const SEP = '، ';

const WORDS = Object.freeze({
  title: 'ملازمك',
  lead: 'أضف ملزمتك من جهازك (PDF)، واقرأها جنب الكتاب، واكتب وارسم عليها مثل الكتاب.',
  backReading: 'رجوع للقراءة',
  back: 'رجوع',
  add: 'أضف ملزمة من جهازك',
  adding: 'جاري الإضافة…',
  coverTop: 'ملزمتك · على جهازك',
  mine: 'ملزمتي',
  open: 'افتحها',
  noteSome: 'ملازمك محفوظة على هذا الجهاز فقط. ملازم المدرّسين المختارة توصل قريبًا.',
  noneYet: 'ما أضفت ملزمة بعد',
  noneTail: '. اختار ملف PDF من جهازك، ويبقى على جهازك فقط. ملازم المدرّسين المختارة توصل قريبًا.',
  noneLeft: 'ما عندك ملازم محفوظة. أضف وحدة من جهازك.',
  notFound: 'ما لقينا هذي الملزمة على جهازك',
  addFailed: 'ما قدرنا نضيف الملف',
  deleted: 'انحذفت الملزمة',
  delTitle: 'حذف الملزمة',
  delText: (name) => '«' + name + '» وكل كتابتك عليها تنحذف من هذا الجهاز. ما تقدر ترجعها.',
  delYes: 'احذفها',
  rename: 'غيّر الاسم',
  renameTitle: 'اسم الملزمة',
  save: 'حفظ',
  remove: 'احذف',
});

/** A size in whole MiB from 1 MiB up, else whole KiB (at least 1). */
export function sizeText(bytes) {
  const mib = bytes / 1048576;
  return mib >= 1 ? AR(Math.floor(mib)) + ' م.ب' : AR(Math.max(1, Math.floor(bytes / 1024))) + ' ك.ب';
}

/**
 * @param {{ readerToast: (t: string) => void, reading: () => boolean, openReader: (book: object) => Promise<void>,
 *   openBook: (page: any, book: object) => Promise<void>, selectTab: (i: number) => void }} deps
 */
export function makeMinePicker({ readerToast, reading, openReader, openBook, selectTab }) {
  let root = null;
  let subjectNow = null;
  let pushed = false;
  let input = null;

  const toast = (t) => (reading() ? readerToast(t) : call('UI2', 'toast', t));
  const subjectName = (id) => (id && call('Library', 'subject', id)?.name) || '';

  /** The subject the booklet tab works for: the open book's, else the library's current book's. */
  function tabSubject() {
    if (st.book?.subject) return st.book.subject;
    return call('Library', 'current')?.subject || null;
  }

  async function bookletTab(forceList) {
    const subject = tabSubject();
    await Mine.load();
    if (forceList || st.book?.own) return openPicker(subject);
    let last = null;
    try { last = await KV.get(KEYS.mineLast(subject)); } catch { last = null; }
    if (typeof last === 'string' && Mine.get(last)) return openMine(last);
    return openPicker(subject);
  }

  /** From a booklet, the book tab returns to the subject's first ready book. */
  function bookTab() {
    if (!st.book?.own) { selectTab(0); return Promise.resolve(); }
    const subject = st.book.subject;
    const first = subject ? call('Library', 'booksOf', subject).find((b) => call('Library', 'ready', b)) : null;
    return openBook(undefined, first || call('Library', 'current'));
  }

  async function openMine(id) {
    const book = await Mine.book(id);
    if (!book) { toast(WORDS.notFound); return; }
    closePicker(true);
    await Mine.touch(id);
    for (const key of [KEYS.mineLast(book.subject), KEYS.mineLast('any')]) {
      Promise.resolve(KV.set(key, id)).catch(() => {});
    }
    await openReader(book);
    selectTab(1);
  }

  // ---- the list ----

  const pickerOpen = () => !!root && !root.classList.contains('nzb-leaving');

  async function openPicker(subject) {
    await Mine.load();
    subjectNow = typeof subject === 'string' && subject ? subject : null;
    if (!root) {
      root = document.createElement('div');
      root.className = 'nz nzb-picker';
      root.dir = RTL ? 'rtl' : 'ltr';
      root.lang = LANG;
      root.setAttribute('role', 'dialog');
      root.setAttribute('aria-modal', 'true');
      root.setAttribute('aria-label', WORDS.title);
      root.addEventListener('keydown', (e) => { if (e.key === 'Escape') { e.stopPropagation(); closePicker(); } });
      document.body.appendChild(root);
      if (reading()) {
        try { history.pushState({ ...(history.state || {}), picker: 1 }, ''); pushed = true; } catch { pushed = false; }
      }
      motion(root, RISE, true);
    }
    draw();
    root.querySelector('#mineAdd')?.focus({ preventScroll: true });
  }

  function motion(el, { dy, ms }, entering) {
    if (globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches) return null;
    const frames = [{ opacity: 0, transform: `translateY(${dy}px)` }, { opacity: 1, transform: 'none' }];
    try { return el.animate(entering ? frames : frames.reverse(), { duration: ms, easing: 'cubic-bezier(.2,.8,.2,1)' }); } catch { return null; }
  }

  /** Closes the list; `quiet` when a booklet opens from it (no way back to the list). */
  function closePicker(quiet, fromBack) {
    if (!root || root.classList.contains('nzb-leaving')) return;
    const el = root;
    root = null;
    el.classList.add('nzb-leaving');
    el.inert = true;
    if (pushed) {
      pushed = false;
      if (!fromBack && history.state?.picker) {
        // Our own step back: the shell must not take it for the student leaving the reader.
        call('UI2', 'expectPop');
        try { history.back(); } catch { /* no history */ }
      }
    }
    const a = quiet ? null : motion(el, LEAVE, false);
    if (a) a.finished.then(() => el.remove(), () => el.remove()); else el.remove();
  }

  /**
   * The system's back key, asked by the shell before anything else: the list closes first. True
   * when the step back was the list's own (the shell then has nothing more to do).
   */
  function pickerBack() {
    if (!root) return false;
    const own = pushed;
    closePicker(false, true);
    return own;
  }

  function draw() {
    const UI2 = (op, ...a) => call('UI2', op, ...a);
    root.replaceChildren();
    const page = document.createElement('div');
    page.className = 'nzb-page';
    const head = document.createElement('section');
    head.className = 'n-page-head';
    const headText = document.createElement('div');
    const back = document.createElement('button');
    back.type = 'button';
    back.className = 'nzb-back';
    back.dataset.m = 'back';
    back.append(UI2('icon', RTL ? 'ArrowRight' : 'ArrowLeft', 18), document.createTextNode(reading() ? WORDS.backReading : WORDS.back));
    back.addEventListener('click', () => closePicker());
    const h = document.createElement('h1');
    h.textContent = WORDS.title;
    const p = document.createElement('p');
    p.textContent = WORDS.lead;
    headText.append(back, h, p);
    head.append(headText);
    const add = UI2('kit', 'btn-default-default');
    add.id = 'mineAdd';
    add.dataset.m = 'add';
    add.textContent = WORDS.add;
    add.prepend(UI2('icon', 'FilePlus', 16));
    add.addEventListener('click', () => chooseFile());
    head.append(add);
    const grid = document.createElement('section');
    grid.className = 'n-library-grid';
    const entries = [...Mine.all(subjectNow), ...Mine.all().filter((x) => x.subject !== subjectNow || !subjectNow)];
    const seen = new Set();
    for (const x of entries) {
      if (seen.has(x.id)) continue;
      seen.add(x.id);
      grid.append(card(x));
    }
    const note = document.createElement('p');
    note.className = 'nzb-note';
    note.dataset.m = 'note';
    note.textContent = seen.size ? WORDS.noteSome
      : WORDS.noneYet + (subjectNow && subjectName(subjectNow) ? ' ' + lam(subjectName(subjectNow)) : '') + WORDS.noneTail;
    page.append(head, grid, note);
    root.append(page);
  }

  function card(x) {
    const UI2 = (op, ...a) => call('UI2', op, ...a);
    const c = document.createElement('article');
    c.className = 'n-library-card nzb-card';
    c.dataset.mine = x.id;
    if (x.subject) c.dataset.subject = x.subject;
    const cover = document.createElement('a');
    cover.className = 'n-cover';
    cover.href = '#';
    const top = document.createElement('span');
    top.className = 'n-cover-top';
    top.textContent = WORDS.coverTop;
    const title = document.createElement('span');
    title.className = 'n-cover-title';
    title.textContent = subjectName(x.subject) || WORDS.mine;
    const small = document.createElement('span');
    small.className = 'n-cover-grade';
    small.textContent = AR(x.pages || 0) + ' صفحة';
    cover.append(top);
    if (typeof x.cover === 'string' && PICTURE.test(x.cover)) {
      const img = document.createElement('img');
      img.className = 'nzb-thumb';
      img.alt = '';
      img.src = x.cover;
      cover.append(img);
    } else {
      const emblem = document.createElement('span');
      emblem.className = 'n-cover-emblem';
      emblem.append(UI2('icon', 'FileText', 16));
      cover.append(emblem);
    }
    cover.append(title, small);
    const body = document.createElement('div');
    body.className = 'n-library-body';
    const h = document.createElement('h3');
    h.dir = 'auto';
    h.textContent = x.name;
    const line = document.createElement('p');
    line.textContent = [subjectName(x.subject), sizeText(x.bytes || 0)].filter(Boolean).join(SEP);
    const foot = document.createElement('div');
    foot.className = 'n-library-foot';
    const open = document.createElement('a');
    open.href = '#';
    open.dataset.m = 'open';
    open.textContent = WORDS.open;
    open.append(UI2('icon', RTL ? 'ChevronLeft' : 'ChevronRight', 16));
    const tools = document.createElement('span');
    tools.className = 'nzb-tools';
    const ren = iconButton('PenLine', WORDS.rename, 'rename');
    const del = iconButton('Trash2', WORDS.remove, 'delete');
    tools.append(ren, del);
    foot.append(tools, open);
    body.append(h, line, foot);
    c.append(cover, body);
    c.addEventListener('click', (e) => {
      e.preventDefault();
      if (e.target.closest('[data-m="delete"]')) return askDelete(x, c);
      if (e.target.closest('[data-m="rename"]')) return askRename(x);
      return openMine(x.id);
    });
    return c;
  }

  function iconButton(icon, label, m) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'nzb-icon';
    b.dataset.m = m;
    b.setAttribute('aria-label', label);
    b.title = label;
    b.append(call('UI2', 'icon', icon, 16));
    return b;
  }

  function askDelete(x, c) {
    call('UI2', 'confirmDialog', WORDS.delTitle, WORDS.delText(x.name), WORDS.delYes, async () => {
      await Mine.remove(x.id);
      toast(WORDS.deleted);
      c.remove();
      if (!Mine.count && root) root.querySelector('[data-m="note"]').textContent = WORDS.noneLeft;
    }, true);
  }

  function askRename(x) {
    const field = document.createElement('input');
    field.className = 'n-input';
    field.type = 'text';
    field.maxLength = 200;
    field.dir = 'auto';
    field.value = x.name;
    field.setAttribute('aria-label', WORDS.renameTitle);
    const d = call('UI2', 'dialog', {
      title: WORDS.renameTitle, body: field,
      actions: [
        { label: WORDS.save, onClick: async () => { await Mine.rename(x.id, field.value); if (root) draw(); } },
        { label: 'إلغاء', variant: 'outline' },
      ],
    });
    field.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); d.box.querySelector('button')?.click(); } });
    field.focus();
    field.select();
  }

  // ---- adding ----

  function chooseFile() {
    input?.remove();
    input = document.createElement('input');
    input.type = 'file';
    input.accept = 'application/pdf,.pdf';
    input.hidden = true;
    input.addEventListener('change', () => {
      const file = input.files?.[0] || null;
      input.remove();
      input = null;
      if (file) addFile(file, subjectNow);
    }, { once: true });
    document.body.append(input);
    input.click();
  }

  let adding = false;

  /** Adds `file` under `subject` and opens it; the student reads why when it cannot be added. */
  async function addFile(file, subject) {
    if (adding) return;
    adding = true;
    const btn = root?.querySelector('#mineAdd');
    const was = btn ? [...btn.childNodes] : null;
    if (btn) { btn.disabled = true; btn.textContent = WORDS.adding; }
    try {
      const entry = await Mine.add(file, subject);
      toast('أُضيفت ' + iso('«' + entry.name + '»'));
      await openMine(entry.id);
    } catch (e) {
      if (!e?.user) diag(`Mine: add failed: ${e?.name}: ${e?.message}`);
      toast(e?.user ? e.message : WORDS.addFailed);
    } finally {
      adding = false;
      if (btn?.isConnected) { btn.disabled = false; btn.replaceChildren(...was); }
    }
  }

  // A PDF dropped anywhere on the window is added for the subject in view; other drops are refused
  // so the web view never navigates away to the dropped file.
  window.addEventListener('dragover', (e) => {
    if (![...(e.dataTransfer?.types || [])].includes('Files')) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  });
  window.addEventListener('drop', (e) => {
    if (![...(e.dataTransfer?.types || [])].includes('Files')) return;
    e.preventDefault();
    const file = e.dataTransfer.files?.[0];
    if (file) addFile(file, root ? subjectNow : tabSubject());
  });

  return { bookletTab, bookTab, openMine, openPicker, closePicker: () => closePicker(), pickerOpen, pickerBack, addFile };
}
