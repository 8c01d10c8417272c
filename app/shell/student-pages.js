// Three of the pages that belong to the student rather than to a subject: achievements, help and
// the policy (the shell fills the settings and the profile). Each fills its template with the
// student's real state, kept on the device, and with the words for a build with or without accounts.
import { built, maybe } from '../core/registry.js';
import { AppConfig, diag } from '../core/core.js';
import { Library } from '../content/library.js';
import { UI2 } from './ui2.js';
import { AR } from './text.js';
import { FIGURE_SEP } from './ui2-home.js';

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

const accountsOn = () => built('Account') && !!maybe('Account', 'required');

async function stats() {
  if (!built('Progress')) return null;
  try { return (await maybe('Progress', 'stats', Library.readyBooks())) || null; } catch (e) { diag('pages: stats ' + (e?.message || e)); return null; }
}

// ---- achievements ----

async function achievements(m) {
  const st = await stats();
  const awards = Array.isArray(st?.awards) ? st.awards : [];
  const banner = m.querySelector('.n-award-banner p');
  const grid = m.querySelector('.n-award-grid');
  const model = grid?.querySelector('.n-award:not([data-earned])') || grid?.querySelector('.n-award');
  const earnedModel = grid?.querySelector('.n-award[data-earned]');
  grid?.replaceChildren();
  if (!awards.length) {
    // Awards arrive with the progress record; until then the page says what they will be.
    if (banner) banner.textContent = 'الشارات توصلك وانت تدرس: كل صفحة تقراها وكل اختبار تخلّصه يقرّبك منها.';
    return;
  }
  const earned = awards.filter((a) => a.earned).length;
  if (banner) banner.textContent = `حصلت على ${AR(earned)} من ${AR(awards.length)} شارات، ${AR(st.points || 0)} نقطة تشجيعية`;
  for (const a of awards) {
    const card = (a.earned && earnedModel ? earnedModel : model).cloneNode(true);
    card.removeAttribute('data-slot');
    // The one model carries the "earned" badge: only an earned award keeps it.
    if (a.earned) card.dataset.earned = ''; else { card.removeAttribute('data-earned'); card.querySelector('[data-slot="earned"]')?.remove(); }
    const tile = card.querySelector('.n-tile');
    if (tile && a.icon && UI2.icon(a.icon).innerHTML) UI2.setIcon(tile, a.icon);
    if (tile && a.tone && a.tone !== 'purple') tile.dataset.tone = a.tone === 'green' ? 'success' : a.tone;
    card.querySelector('h3').textContent = a.title;
    card.querySelector('p').textContent = a.description;
    const have = Math.min(a.have || 0, a.need || 0);
    card.querySelector('small').textContent = AR(a.points || 0) + ' نقطة تشجيعية' + (a.earned ? '' : FIGURE_SEP + AR(have) + '/' + AR(a.need || 0));
    card.addEventListener('click', () => UI2.dialog({
      title: a.title,
      desc: a.earned ? 'حصلت على هذه الشارة، أحسنت!' : a.description,
      body: (() => {
        const dl = document.createElement('dl');
        for (const [k, v] of [['المطلوب', a.requirement], ['تقدّمك', AR(have) + ' من ' + AR(a.need || 0)], ['النقاط', AR(a.points || 0)]]) {
          const dt = document.createElement('dt');
          dt.textContent = k;
          const dd = document.createElement('dd');
          dd.textContent = v ?? '';
          dl.append(dt, dd);
        }
        return dl;
      })(),
    }));
    grid.append(card);
  }
}

// ---- help and policy ----

/** The support address when the build names a valid one, else ''. */
const contactMail = () => (typeof AppConfig.contact === 'string' && EMAIL.test(AppConfig.contact) ? AppConfig.contact : '');
const STORE_WAY = 'راسلنا من وسائل التواصل المذكورة بصفحة التطبيق بالمتجر.';

function help(m) {
  const answers = m.querySelectorAll('.n-accordion details');
  if (accountsOn()) {
    const third = answers[2]?.querySelector('.n-accordion-content');
    if (third) third.textContent = 'دراستك وملاحظاتك على جهازك. وحسابك يحفظ على خادم المشروع اسمك وبريدك ومحافظتك وصفّك ومدرستك ونقاطك بالمسابقة، وتقدر تحذفه من الإعدادات.';
  }
  // The booklet answer tells of a button that only a build with the student's own files has;
  // without it, the fourth question is about what this build does have: books kept for offline.
  const fourth = answers[3];
  if (fourth && !built('Mine')) {
    const s = fourth.querySelector('summary');
    const first = s && [...s.childNodes].find((n) => n.nodeType === 3 && n.nodeValue.trim());
    if (first) first.nodeValue = 'شلون أقرا كتابي بدون إنترنت؟';
    const body = fourth.querySelector('.n-accordion-content');
    if (body) body.textContent = 'افتح الكتاب من المكتبة واضغط «نزّل الكتاب»: يبقى على جهازك ويفتح بدون إنترنت. والصفحات اللي تقراها أونلاين تنحفظ وحدها.';
  }
  // A real way to write to us: the support address as a mail link, else the store page's ways.
  const mail = contactMail();
  const card = m.querySelector('.n-help-card');
  const lead = m.querySelector('.n-page-head p');
  if (!mail) {
    if (lead) lead.textContent = 'أجوبة أكثر الأسئلة اللي توصلنا. إذا ما لقيت جوابك، ' + STORE_WAY;
    const p = card?.querySelector('p');
    if (p) p.textContent = STORE_WAY;
    return;
  }
  if (lead) lead.textContent = 'أجوبة أكثر الأسئلة اللي توصلنا. إذا ما لقيت جوابك، اكتب لنا على بريدنا.';
  const p = card?.querySelector('p');
  if (p) p.textContent = 'اكتب لنا على بريدنا، ونرد عليك بأقرب وقت.';
  const link = document.createElement('a');
  link.className = 'n-btn';
  link.dataset.variant = 'default';
  link.href = 'mailto:' + mail;
  link.dataset.contact = '';
  link.append(UI2.icon('Mail'));
  const addr = document.createElement('span');
  addr.textContent = mail;
  addr.setAttribute('translate', 'no');
  addr.dir = 'ltr';
  link.append(addr);
  p?.after(link);
}

function policy(m) {
  // Two variants in one template: the words for builds with accounts and for builds without.
  const mode = accountsOn() ? 'on' : 'off';
  for (const el of m.querySelectorAll('[data-accounts]')) if (el.dataset.accounts !== mode) el.remove();
  m.querySelector('.n-policy-checklist')?.remove();
  const contact = document.createElement('section');
  const h = document.createElement('h2');
  h.textContent = 'تواصل ويانا';
  const p = document.createElement('p');
  const mail = contactMail();
  p.textContent = mail
    ? 'للأسئلة وطلبات الخصوصية والتصحيح والحذف والشكاوى: ' + mail
    : 'للأسئلة وطلبات الخصوصية والتصحيح والحذف والشكاوى: ' + STORE_WAY;
  contact.append(h, p);
  m.querySelector('.n-policy')?.append(contact);
}

UI2.page('achievements', { wire: achievements });
UI2.page('help', { wire: help });
UI2.page('policy', { wire: policy });
