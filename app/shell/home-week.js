// The home's week and today's goal, from the progress record: the seven days of this week with a
// tick for each studied day, the streak, and the welcome card's picture turned into a ring of
// today's three goals with the one next step. A fresh profile shows an empty week and a 0 % ring.
import { call } from '../core/registry.js';
import { now } from '../core/core.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { Library, label as pageLabel } from '../content/library.js';
import { AR } from './text.js';

const WEEK = ['سبت', 'أحد', 'اثنين', 'ثلاثاء', 'أربعاء', 'خميس', 'جمعة'];
const LEFT = ['خلّصت هدف اليوم، عاشت إيدك!', 'باقي خطوة وحدة وتخلّص هدف اليوم', 'باقي خطوتين وتخلّص هدف اليوم', 'ثلاث خطوات صغيرة وتخلّص هدف اليوم'];

const pad = (n) => String(n).padStart(2, '0');
const dayText = (d) => d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
/** A studied day: any pages, exams, focus or answers, or a minute of reading. */
const studied = (t) => !!t && (t.pages > 0 || t.exams > 0 || t.focus > 0 || t.answered > 0 || t.secs >= 60);
const counted = (one, two, plural, many) => (n) => (n === 1 ? one : n === 2 ? two : n >= 3 && n <= 10 ? AR(n) + plural : AR(n) + many);
const pagesN = counted('صفحة وحدة', 'صفحتين', ' صفحات', ' صفحة');
const minutesN = counted('دقيقة وحدة', 'دقيقتين', ' دقائق', ' دقيقة');

/** The week from Saturday to Friday around `t`: each day's text, date number, and place. */
export function weekOf(t) {
  const d = new Date(t);
  const back = (d.getDay() + 1) % 7; // Saturday starts the week
  const today = dayText(d);
  return WEEK.map((name, i) => {
    const x = new Date(d.getFullYear(), d.getMonth(), d.getDate() - back + i, 12);
    const key = dayText(x);
    return { name, key, date: x.getDate(), today: key === today, past: key < today };
  });
}

/**
 * @param {{ setIcon: Function }} kit
 */
export function makeWeekAndGoal({ setIcon }) {
  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  };

  function week(m, st) {
    const days = call('Progress', 'days');
    const t = now();
    const todayDone = studied(st.today);
    const n = st.streak || 0;
    const box = el('section', 'n-card nzh-week');
    box.dataset.slot = 'week';
    const head = el('div', 'n-card-head');
    head.append(el('h2', null, 'أسبوعك'));
    if (n >= 1) {
      const flame = el('span', 'n-badge nzh-flame', AR(n));
      flame.dataset.variant = 'secondary';
      setIcon(flame, 'Flame');
      head.append(flame);
    }
    let line;
    if (todayDone) line = n >= 2 ? AR(n) + ' ورا بعض. ارجع باچر وتكبر السلسلة.' : 'بديت سلسلتك اليوم. ارجع باچر وكبّرها.';
    else if (n >= 2) line = AR(n) + ' ورا بعض. ادرس اليوم وتبقى السلسلة.';
    else if (n === 1) line = 'درست أمس. ادرس اليوم وتصير يومين ورا بعض.';
    else line = 'ابدأ سلسلتك اليوم: صفحة وحدة تكفي.';
    const list = el('ol', 'nzh-days');
    for (const d of weekOf(t)) {
      const li = el('li', 'nzh-day');
      li.dataset.day = d.key;
      const done = studied(days[d.key]);
      const mark = el('span', 'nzh-mark');
      if (done) { li.dataset.state = 'done'; setIcon(mark, 'Check'); } else if (d.today) { li.dataset.state = 'today'; mark.textContent = AR(d.date); } else if (d.past) li.dataset.state = 'missed';
      if (d.today) li.setAttribute('aria-current', 'date');
      li.append(mark, el('span', 'nzh-name', d.name));
      list.append(li);
    }
    box.append(head, el('p', 'nzh-week-line', line), list);
    m.querySelector('.n-welcome')?.after(box);
  }

  async function goal(m, st) {
    const welcome = m.querySelector('.n-welcome');
    if (!welcome || !Array.isArray(st.goals)) return;
    const goals = st.goals;
    const share = Math.round((100 * goals.reduce((a, g) => a + Math.min(1, g.have / g.need), 0)) / goals.length);
    const doneN = goals.filter((g) => g.done).length;
    const book = Library.current();
    const canRead = !!book && Library.ready(book);
    const next = goals.find((g) => !g.done && (g.key !== 'pages' || canRead));
    const text = welcome.querySelector('.n-welcome-text');
    const badge = el('span', 'n-badge nzh-goal-badge', 'هدفك اليوم');
    badge.dataset.variant = 'secondary';
    const title = el('h2', 'nzh-goal-title', LEFT[3 - doneN]);
    let line;
    let btn;
    const button = (label, act) => { const b = el('button', 'n-btn', label); b.type = 'button'; b.dataset.variant = 'default'; b.dataset.act = act; return b; };
    if (!next) { line = 'وأي شي زيادة اليوم يقرّبك أكثر.'; btn = button('شوف خريطة تقدّمك', 'go-map'); }
    else if (next.key === 'pages') {
      line = next.have > 0 ? 'قريت ' + pagesN(next.have) + ' من ' + pagesN(next.need) + ' اليوم.' : 'اقرا ' + pagesN(next.need) + ' من كتابك وتخلّص أول خطوة.';
      const subject = Library.subject(book.subject)?.name || '';
      const pos = await KV.get(KEYS.pos(book.id)).catch(() => null);
      btn = button(pos?.n ? 'كمّل ' + subject + '، ص ' + AR(pageLabel(book, pos.n) ?? pos.n) : 'ابدأ ' + subject, 'read');
      btn.dataset.book = book.id;
      btn.dataset.goalRead = '';
    } else if (next.key === 'exams') { line = 'اختبار قصير واحد، وتعرف وين وصلت.'; btn = button('ابدأ اختبار قصير', 'go-quizzes'); }
    else {
      line = next.have > 0 ? 'ركّزت ' + minutesN(next.have) + ' من ' + minutesN(next.need) + ' اليوم.' : 'ركّز ' + minutesN(next.need) + ' وتخلّص هدف اليوم.';
      btn = button('ابدأ جلسة تركيز', 'go-focus');
    }
    const box = el('div', 'nzh-goal');
    box.dataset.slot = 'goal';
    box.append(badge, title, el('p', null, line), btn);
    text.append(box);
    const art = welcome.querySelector('.n-welcome-art');
    if (art) {
      const NS = 'http://www.w3.org/2000/svg';
      const ring = el('div', 'nzh-ring');
      ring.setAttribute('role', 'img');
      ring.setAttribute('aria-label', `${AR(share)}٪ من هدف اليوم`);
      const svg = document.createElementNS(NS, 'svg');
      svg.setAttribute('viewBox', '0 0 36 36');
      for (const cls of ['nzh-track', 'nzh-fill']) {
        const c = document.createElementNS(NS, 'circle');
        c.setAttribute('cx', '18'); c.setAttribute('cy', '18'); c.setAttribute('r', '15.5');
        c.setAttribute('pathLength', '100');
        c.setAttribute('class', cls);
        if (cls === 'nzh-fill') { c.setAttribute('stroke-dasharray', '100'); c.setAttribute('stroke-dashoffset', String(100 - share)); }
        svg.append(c);
      }
      const v = el('div', 'nzh-ring-value');
      v.append(el('strong', null, AR(share) + '٪'), el('small', null, AR(doneN) + ' من ٣ خطوات'));
      ring.append(svg, v);
      art.replaceChildren(ring);
      art.dataset.share = String(share);
    }
  }

  /** The home hook: numbers in one row, the week after the heading, the goal on the welcome card. */
  return async function weekAndGoal(m, st) {
    if (!st) return;
    m.querySelector('[data-slot="stats"]')?.classList.add('nzh-stats');
    week(m, st);
    await goal(m, st);
  };
}
