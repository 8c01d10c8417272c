// The floating "continue" button of the study pages: the book left open, its chapter and page, and
// a small ring of the share read; one press opens the reader there. It never shows on the home, a
// test, focus or settings, nor on the subject page of the very book it offers, and the student can
// hide it (the look's `cont`, brought back from settings).
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { call } from '../core/registry.js';
import { Library, chapterName, label as pageLabel } from '../content/library.js';
import { AR } from './text.js';
import { chapterOf } from './ui2-home.js';

const PAGES_WITH = new Set(['books', 'notes', 'note', 'videos', 'quizzes', 'achievements', 'map', 'review', 'games', 'grades',
  'events', 'league', 'compete', 'classes', 'plan30', 'rescue', 'prep']);

/**
 * @param {{ setIcon: Function, exp: object, setExp: Function, toast: Function, onShow: Function }} ui
 */
export function makeCont({ setIcon, exp, setExp, toast, onShow }) {
  let box = null;
  let seq = 0;
  let at = { page: null, q: '' };

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  }

  async function update() {
    const my = ++seq;
    const book = Library.current();
    const { page, q } = at;
    let show = exp.cont !== false && PAGES_WITH.has(page) && !!book && Library.ready(book);
    if (show && page === 'note') {
      const p = new URLSearchParams(q);
      if ((p.get('kind') === 'book' && p.get('id') === book.id) || (p.get('kind') === 'subject' && p.get('id') === book.subject)) show = false;
    }
    const pos = show ? await KV.get(KEYS.pos(book.id)).catch(() => null) : null;
    if (my !== seq) return;
    if (!pos?.n) { box.hidden = true; document.body.classList.remove('nzh-cont-on'); return; }
    const subject = Library.subject(book.subject)?.name || '';
    const share = call('Progress', 'overall', book).reading;
    box.replaceChildren();
    const go = el('button', 'nzh-cont-go');
    go.type = 'button';
    go.dataset.act = 'read';
    go.dataset.book = book.id;
    go.dataset.page = String(pos.n);
    const text = el('span', 'nzh-cont-text');
    const ch = chapterOf(book, pos.n);
    text.append(el('strong', null, 'كمّل ' + subject + (book.main ? '' : ' · ' + (book.short || ''))),
      el('small', null, (ch ? chapterName(ch) + '، ' : '') + 'صفحة ' + AR(pageLabel(book, pos.n) ?? pos.n)));
    const ring = el('span', 'nzh-cont-ring');
    ring.style.setProperty('--share', String(share));
    ring.setAttribute('aria-label', `${AR(share)}٪`);
    go.append(ring, text);
    const close = el('button', 'nzh-cont-close');
    close.type = 'button';
    close.setAttribute('aria-label', 'إخفاء زر «كمّل»');
    setIcon(close, 'X');
    close.addEventListener('click', () => {
      setExp('cont', false);
      box.hidden = true;
      document.body.classList.remove('nzh-cont-on');
      toast('خفينا زر «كمّل». ترجّعه من الإعدادات وقت ما تريد.');
    });
    box.append(go, close);
    box.hidden = false;
    document.body.classList.add('nzh-cont-on'); // the page keeps room under its last line
  }

  /** Puts the button in the shell and keeps it current with the page on screen and a closed book. */
  function mount(shell) {
    if (!shell || box) return;
    box = el('div', 'nzh-cont');
    box.hidden = true;
    shell.append(box);
    onShow((page, q, full) => { at = { page: full ? null : page, q: q || '' }; update(); });
    window.addEventListener('vl-read-end', () => update());
  }

  return { mount, update };
}
