// The landing page: the welcome at the very first start and behind every link to "/". Its words are
// the template's; here only what must be true of this build is corrected (the questions about the
// grades and about accounts, the videos that are not here yet) and the language switch is added.
import { built, maybe } from '../core/registry.js';
import { diag } from '../core/core.js';
import { LANG, I18N } from '../core/ui2-en.js';
import { Library } from '../content/library.js';
import { lam } from './text.js';
import { joinNames } from './ui2-library.js';

/**
 * The answer to "is it only for chemistry?", from the grades that are open and coming; the
 * questions are promised only by a build that has them.
 */
export function gradesAnswer(grades, questions = false) {
  const open = grades.filter((g) => !g.soon).map((g) => g.name);
  const coming = grades.filter((g) => g.soon).map((g) => g.name);
  const head = coming.length
    ? 'لا، فلمورا لكل مواد صفّك. هسه هو ' + lam(joinNames(open)) + ' بكل كتبه، و' + joinNames(coming) + (coming.length > 1 ? ' يوصلون قريبًا.' : ' يوصل قريبًا.')
    : 'لا، فلمورا لكل مواد صفّك: ' + joinNames(open) + '.';
  return head + (questions ? ' كتب فلمورا على منهج الوزارة، وأسئلة كل صف تنضاف تباعًا.' : ' كتب فلمورا على منهج الوزارة.');
}

const ANSWER_ACCOUNT = 'تحتاج حساب مرة وحدة بس: اسمك الكامل وبريدك مع كلمة مرور تختارها، أو حساب Google. وبعدها التطبيق يشتغل بدون إنترنت، وتقدّمك وملاحظاتك تبقى على جهازك.';
const ANSWER_OFFLINE_TESTS = 'إي، الكتب اللي نزّلتها واختباراتك وملاحظاتك كلها تشتغل بدون إنترنت.';
const ANSWER_OFFLINE = 'إي، الكتب اللي نزّلتها وملاحظاتك ورسوماتك عليها كلها تشتغل بدون إنترنت.';
const ANSWER_GUEST = 'إي، اختار صفّك وابدأ. تقدّمك وملاحظاتك تبقى على جهازك.';

/**
 * @param {{ kit: object }} ui
 */
export function makeLanding({ kit: K }) {
  const { setText } = K;

  function landing(m) {
    const header = m.querySelector('.n-landing-header');
    if (header && !m.querySelector('#langToggle')) {
      const b = K.kit('btn-ghost-sm');
      b.id = 'langToggle';
      b.setAttribute('translate', 'no');
      const other = LANG === 'en' ? 'ar' : 'en';
      b.textContent = other === 'en' ? 'English' : 'العربية';
      b.lang = other;
      b.addEventListener('click', () => I18N.set(other));
      header.querySelector('.n-brand')?.after(b);
    }
    const navEl = m.querySelector('.n-landing-nav');
    m.querySelector('.n-landing-header .n-mobile-menu')?.addEventListener('click', (e) => {
      const open = navEl?.classList.toggle('n-is-open');
      e.currentTarget.setAttribute('aria-expanded', String(!!open));
    });

    // The questions, found by their Arabic question text.
    let accounts = false;
    try { accounts = built('UI2A') && !!maybe('UI2A', 'on'); } catch (e) { diag('ui2 landing: ' + (e?.message || e)); }
    const answers = {
      'فلمورا لمادة الكيمياء بس؟': gradesAnswer(Library.grades(), built('UI2X')),
      'يشتغل بدون إنترنت؟': built('UI2X') ? ANSWER_OFFLINE_TESTS : ANSWER_OFFLINE,
      'أكدر أجرّب التطبيق بدون حساب؟': accounts ? ANSWER_ACCOUNT : ANSWER_GUEST,
    };
    for (const d of m.querySelectorAll('details')) {
      const q = d.querySelector('summary')?.textContent.trim();
      const body = d.querySelector('.n-accordion-content');
      if (body && Object.hasOwn(answers, q)) body.textContent = answers[q];
    }

    // The videos are not here yet: every link to them says so and stays on the page.
    for (const a of m.querySelectorAll('a[href="/study/videos"]')) {
      a.removeAttribute('href');
      a.setAttribute('aria-disabled', 'true');
      a.setAttribute('role', 'link');
      a.tabIndex = 0;
      a.dataset.act = 'soon';
      a.dataset.what = 'الفيديوهات';
      const tag = a.querySelector('.n-nav-tag');
      if (tag) tag.textContent = 'قريبًا';
      else if (a.closest('.n-feature')) setText(a, 'قريبًا');
    }
  }

  return { landing };
}
