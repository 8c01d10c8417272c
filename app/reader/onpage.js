// The on-page question badge beside the reader's tabs: how many paper questions came from the
// lesson being read, and a press that opens them as a drill. It shows only in a book with a
// question bank; in such a book it keeps its place, empty, on a lesson without questions, so the
// tabs row does not jump while the student scrolls. Our model papers are named as ours.
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { call } from '../core/registry.js';
import { diag } from '../core/core.js';
import { st } from './engine.js';
import { icon } from './reader-icons.js';
import { LANG } from '../core/ui2-en.js';

const CUT_AT = 120;
const CUT_TO = 118;
const SHORT_TEXT = 30;
const num = (v) => (LANG === 'en' ? String(v) : String(v).replace(/\d/g, (d) => '٠١٢٣٤٥٦٧٨٩'[d]));

/**
 * @param {{ toast: (text: string) => void }} deps the reader's own notices
 */
export function makeOnPageBadge({ toast }) {
  let el = null;
  let shownFor = '';
  let told = false;
  let items = [];
  let lesson = null;

  const isQuestionsLesson = (id) => /lq$/.test(String(id || ''));
  // Items of our own model papers: every item asked is ours when none claims the ministry.
  const ours = (list) => list.every((it) => (it.src_kind ?? 'ministry') !== 'ministry');

  /** The badge element, made once and put beside the tabs. */
  function mount(row) {
    if (el) return el;
    el = document.createElement('button');
    el.type = 'button';
    el.className = 'nzr-onpage';
    el.dataset.r = 'onPage';
    el.hidden = true;
    el.addEventListener('click', open);
    row.querySelector('.nzr-tabs')?.after(el);
    return el;
  }

  function lessonName(l) {
    if (!l) return '';
    if (!isQuestionsLesson(l.id)) return l.title || '';
    const c = (st.book?.chapters || []).find((x) => x.id === l.chapter);
    return c ? 'أسئلة ' + call('Library', 'chapterName', c) : 'أسئلة الفصل';
  }

  /** Redraws the badge for the page and lesson on screen (only when the count or lesson changed). */
  function update() {
    if (!el) return;
    const b = st.book;
    const banked = !!b && !b.local && !!call('Bank', 'has', b.id);
    if (!banked) { el.hidden = true; shownFor = ''; return; }
    lesson = st.curLesson || null;
    try { items = lesson?.id ? call('Bank', 'ofLessons', [lesson.id]) : []; } catch (e) { diag('UI2R: on-page: ' + (e?.message || e)); items = []; }
    const key = (lesson?.id || '') + '|' + items.length;
    el.hidden = false;
    if (key === shownFor) return;
    shownFor = key;
    el.dataset.n = String(items.length);
    el.dataset.lesson = lesson?.id || '';
    el.replaceChildren();
    if (!items.length) {
      el.classList.add('empty');
      el.tabIndex = -1;
      el.setAttribute('aria-hidden', 'true');
      el.removeAttribute('aria-label');
      return;
    }
    el.classList.remove('empty');
    el.removeAttribute('tabindex');
    el.removeAttribute('aria-hidden');
    el.append(icon('Flame', 16), document.createTextNode(num(items.length)));
    const where = isQuestionsLesson(lesson.id) ? 'أسئلة هذا الفصل' : 'هذا الدرس';
    const label = (ours(items) ? 'أسئلة بنمط الوزاري من ' : 'أسئلة وزارية من ') + where + ': ' + num(items.length) + '، اعرضها';
    el.setAttribute('aria-label', label);
    el.title = label;
    if (!told) {
      told = true;
      KV.get(KEYS.onPageTold).then((v) => {
        if (v) return;
        KV.set(KEYS.onPageTold, Date.now());
        toast(ours(items)
          ? 'الشارة الذهبية فوق الكتاب: كم سؤال بنمط الوزاري بنماذج فلمورا من الدرس اللي تقراه. اضغطها وتدرّب عليها.'
          : 'الشارة الذهبية فوق الكتاب: كم سؤال وزاري إجا من الدرس اللي تقراه. اضغطها وتدرّب عليها.');
      }, () => {});
    }
  }

  function paperLine(it, mine) {
    const p = (call('Bank', 'papers', it.book) || []).find((x) => x.id === it.exam);
    if (!p) return '';
    if (mine) return call('Bank', 'sourceLabel', it);
    return 'وزاري ' + num(p.year) + (p.session ? ' — ' + p.session : '');
  }

  /** The dialog of the lesson's questions, with the drill that starts them. */
  function open() {
    if (!items.length || !lesson) return;
    const list = items.slice();
    const mine = ours(list);
    const questions = isQuestionsLesson(lesson.id);
    const name = lessonName(lesson);
    const body = document.createElement('ul');
    body.className = 'nzx-papers';
    for (const it of list) {
      const li = document.createElement('li');
      const head = document.createElement('small');
      let rep = '';
      try {
        const r = call('Bank', 'repeats', it.id);
        if (r?.count > 1) rep = call('UI2X', 'repText', r, it);
      } catch (e) { diag('UI2R: on-page: ' + (e?.message || e)); }
      head.textContent = [paperLine(it, mine), rep].filter(Boolean).join('، ');
      let text = String(it.text || '');
      if (text.length < SHORT_TEXT) {
        try {
          const stem = call('Bank', 'present', it.id).stem || [];
          if (stem.length) text = stem[stem.length - 1].text + ' — ' + text;
        } catch { /* the text alone */ }
      }
      if (text.length > CUT_AT) text = text.slice(0, CUT_TO) + '…';
      const q = document.createElement('span');
      q.textContent = text;
      li.append(head, q);
      body.append(li);
    }
    const count = call('UI2X', 'qn', list.length);
    const from = mine ? ' من نماذج فلمورا، من ' : ' من امتحانات الوزارة الموجودة في فلمورا، من ';
    call('UI2', 'dialog', {
      title: questions
        ? (mine ? 'من أسئلة الفصل، جاءت بنماذج فلمورا' : 'من أسئلة الفصل، جاءت بالوزاري')
        : (mine ? 'أسئلة بنمط الوزاري من هذا الدرس' : 'أسئلة وزارية من هذا الدرس'),
      desc: count + from + (questions ? '' : 'درس ') + '«' + name + '».',
      body,
      actions: [
        { label: 'تدرّب عليها', variant: 'default', onClick: () => { call('UI2X', 'drill', list.map((it) => it.id), (mine ? 'بنمط الوزاري · ' : 'وزاري · ') + name); } },
        { label: 'لاحقًا', variant: 'outline' },
      ],
    });
  }

  return { mount, update, open, get el() { return el; } };
}
