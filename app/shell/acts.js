// The shell's named actions: an element with `data-act` inside the app runs the action of that
// name with itself. Other modules add theirs to the same object. An action that belongs to a module
// this build does not have yet either says its "coming soon" words or is never on screen (the
// screens leave such controls out); reaching a missing module anyway is logged as a fault.
import { built, call } from '../core/registry.js';
import { bus } from '../core/core.js';
import { Library } from '../content/library.js';

/**
 * @param {{ go: Function, cur: { page: string|null }, toast: (t: string) => void, still: () => boolean }} ui
 */
export function makeActs({ go, cur, toast, still }) {
  return {
    /** Opens a textbook: the element's `data-book` or the grade's current book, at `data-page`. */
    read(el, _e, atPage) {
      const id = el?.dataset?.book || null;
      const book = id ? Library.book(id) : Library.current();
      const page = el?.dataset?.page ? Number(el.dataset.page) : atPage;
      if (!book || !Library.ready(book) || !built('UI2R')) { toast('كتب صفّك تنضاف قريبًا'); return; }
      if (!still()) bus.emit('ui2:open', book);
      call('UI2R', 'openBook', page, book);
    },
    /** One of the student's own PDFs (`data-id`), or the picker for `data-subject`. */
    mine(el) {
      if (el?.dataset?.id) call('UI2R', 'openMine', el.dataset.id);
      else call('UI2R', 'openPicker', el?.dataset?.subject || null);
    },
    booklet() { toast('ملازم المدرّسين قريبًا'); },
    soon(el) { toast((el?.dataset?.what || 'هذا القسم') + ' قريبًا'); },
    video() { toast('الفيديوهات قريبًا'); },
    'go-grade'() { go('grade', 'change=1'); },
    'go-quizzes'(el) { go('quizzes', el?.dataset?.book ? 'book=' + encodeURIComponent(el.dataset.book) : ''); },
    'resume-exam'() { call('UI2X', 'openExam'); },
    'go-focus'() { go('focus'); },
    news(el) { call('Catalog', 'showNews', el?.dataset?.id); },
    diag() { call('Diagnostics', 'openDiag'); },
    back() {
      const before = cur.page;
      if (history.length > 1) {
        history.back();
        // A back step that goes nowhere (the first entry of the window) lands on the home.
        setTimeout(() => { if (cur.page === before && !document.body.classList.contains('reading')) go('dashboard'); }, 400);
      } else go('dashboard');
    },
  };
}
