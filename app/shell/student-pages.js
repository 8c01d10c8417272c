// The pages that belong to the student rather than to a subject: settings, profile, achievements,
// help and the policy. Each fills its template with the student's real state, kept on the device;
// the account module adds its own parts to the profile and settings pages after these fillings.
import { V } from '../core/registry.js';
import { AppConfig, diag } from '../core/core.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { UI2 } from './ui2.js';
import { AR } from './text.js';

const NAME_MAX = 40;
const GOAL_MAX = 120;
const ERASE_RELOAD_MS = 900;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

const accountsOn = () => !!V.Account?.required?.();
const signedIn = () => accountsOn() && !!V.Account?.token?.();

async function readProfile() {
  try {
    const p = await KV.get(KEYS.profile);
    return p && typeof p === 'object' ? p : {};
  } catch { return {}; }
}

async function stats() {
  try { return (await V.Progress?.stats?.()) || null; } catch (e) { diag('pages: stats ' + (e?.message || e)); return null; }
}

const gradeName = (id) => V.Library?.gradeOf?.(id)?.full || '';

// ---- settings ----

function eraseDialog() {
  const body = document.createElement('p');
  body.style.cssText = 'font-size:13px;line-height:1.9;margin:0';
  body.textContent = 'كل بياناتك (تقدّمك، ملاحظاتك ورسوماتك على الصفحات، نتائج اختباراتك، تفضيلاتك، والكتب اللي نزّلتها) محفوظة على هذا الجهاز فقط. مسحها نهائي ولا يمكن التراجع عنه.';
  UI2.dialog({
    title: 'حذف البيانات',
    body,
    actions: [
      {
        label: 'امسح بياناتي',
        variant: 'destructive',
        onClick: async () => {
          await KV.clear();
          UI2.toast('مُسحت بياناتك من هذا الجهاز');
          setTimeout(() => location.reload(), ERASE_RELOAD_MS);
        },
      },
      { label: 'إلغاء', variant: 'outline' },
    ],
  });
}

function settings(m) {
  UI2.lookRows(m);
  const head = m.querySelector('.n-page-head p');
  if (head) head.textContent = 'تُطبّق تفضيلاتك فورًا، وتبقى محفوظة على جهازك.';
  const gradeRow = m.querySelector('#gradeRow');
  if (gradeRow) {
    const v = gradeRow.querySelector('.n-value');
    const name = gradeName(V.Library?.grade);
    if (v) { v.textContent = name; v.hidden = !name; }
  }
  // Policy links open the policy page at their section.
  for (const a of m.querySelectorAll('a[href^="/study/policy#"]')) a.setAttribute('href', '/study/policy?at=' + a.getAttribute('href').split('#')[1]);
  // The app check, after the help row.
  const help = m.querySelector('a[href="/study/help"]');
  if (help && !m.querySelector('[data-act="diag"]')) {
    const row = help.cloneNode(true);
    row.removeAttribute('href');
    row.setAttribute('href', '#');
    row.dataset.act = 'diag';
    row.querySelector('h3').textContent = 'فحص التطبيق';
    row.querySelector('p')?.remove();
    UI2.setIcon(row.querySelector('.n-tile'), 'Activity');
    help.after(row);
  }
  const erase = m.querySelector('[data-slot="erase"]');
  if (erase) {
    const row = erase.closest('.n-settings-row');
    const p = row?.querySelector('p');
    if (p) p.textContent = 'امسح تقدّمك وتفضيلاتك من هذا الجهاز';
    erase.addEventListener('click', eraseDialog);
  }
}

// ---- profile ----

async function profile(m) {
  const form = m.querySelector('[data-slot="profile-form"]');
  const prof = await readProfile();
  const L = V.Library;
  form?.querySelector('.n-card-head .n-badge')?.remove();
  const name = m.querySelector('#pfName');
  const goal = m.querySelector('#pfGoal');
  if (name) name.value = prof.name || '';
  if (goal) goal.value = prof.goal || '';
  const sel = m.querySelector('#pfGrade');
  if (sel && L?.grades) {
    const first = new Option('اختار صفّك', '');
    const opts = L.grades().map((g) => {
      const o = new Option(g.full + (g.soon ? ' (قريبًا)' : ''), g.id);
      o.disabled = !!g.soon;
      return o;
    });
    sel.replaceChildren(first, ...opts);
    sel.value = L.grade || '';
    const label = sel.closest('[data-slot="field"]')?.querySelector('label');
    if (label) label.textContent = 'صفّك الدراسي';
  }
  // The governorate belongs to the account; without one the field has no use.
  const prov = m.querySelector('#pfProvince');
  if (prov && !signedIn()) prov.closest('[data-slot="field"]')?.remove();
  const warn = form?.querySelector('.n-soft-callout p');
  if (warn) warn.textContent = 'لا تدخل معلومات شخصية حساسة. معلوماتك تبقى على جهازك.';

  const card = m.querySelector('.n-profile-card');
  if (card) {
    const st = await stats();
    const h = card.querySelector('h2');
    if (h) h.textContent = prof.name || 'طالب عنده حلم';
    const avatar = card.querySelector('.n-avatar');
    if (avatar) avatar.textContent = (prof.name || 'ف').trim().charAt(0);
    const ps = card.querySelectorAll('p');
    const line = [gradeName(L?.grade), AR(st?.points || 0) + ' نقطة تشجيعية', AR(st?.pages || 0) + ' صفحة مقروءة'].filter(Boolean).join(' · ');
    if (ps[0]) ps[0].textContent = line;
    if (ps[1]) ps[1].textContent = 'تدرس الآن كزائر: تقدّمك وملاحظاتك محفوظة على هذا الجهاز فقط.';
  }

  form?.addEventListener('submit', async (e) => {
    e.preventDefault();
    const next = { ...(await readProfile()), name: (name?.value || '').trim().slice(0, NAME_MAX), goal: (goal?.value || '').trim().slice(0, GOAL_MAX) };
    try { await KV.set(KEYS.profile, next); } catch (err) { diag('pages: profile ' + (err?.message || err)); }
    const g = sel?.value;
    if (g && L && g !== L.grade && (await L.setGrade(g))) UI2.toast('صار صفّك ' + gradeName(g));
    else UI2.toast('حُفظت معلوماتك');
    // Signed in, the account's own save follows on this same form and says how it went there.
    if (!signedIn()) UI2.refresh();
  });

  // Signing out as a guest: nothing is deleted. With an account the account module signs out.
  const out = m.querySelector('[data-slot="signout"]');
  out?.addEventListener('click', () => {
    if (signedIn()) return;
    UI2.confirmDialog('تسجيل الخروج', 'تبقى بياناتك على هذا الجهاز، وتقدر ترجع لها متى ما دخلت كزائر مرة ثانية.', 'تسجيل الخروج', async () => {
      await KV.set(KEYS.session, null);
      UI2.go('login', '', { replace: true });
    });
  });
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
  if (banner) banner.textContent = `حصلت على ${AR(earned)} من ${AR(awards.length)} شارات · ${AR(st.points || 0)} نقطة تشجيعية`;
  for (const a of awards) {
    const card = (a.earned && earnedModel ? earnedModel : model).cloneNode(true);
    card.querySelector('h3').textContent = a.title;
    card.querySelector('p').textContent = a.description;
    const have = Math.min(a.have || 0, a.need || 0);
    card.querySelector('small').textContent = AR(a.points || 0) + ' نقطة تشجيعية' + (a.earned ? '' : ' · ' + AR(have) + '/' + AR(a.need || 0));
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

function help(m) {
  if (!accountsOn()) return;
  const third = m.querySelectorAll('.n-accordion details .n-accordion-content')[2];
  if (third) third.textContent = 'دراستك وملاحظاتك على جهازك. وحسابك يحفظ على خادم المشروع اسمك وبريدك ومحافظتك وصفّك ومدرستك ونقاطك بالمسابقة، وتقدر تحذفه من الإعدادات.';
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
  const mail = typeof AppConfig.contact === 'string' && EMAIL.test(AppConfig.contact) ? AppConfig.contact : '';
  p.textContent = mail
    ? 'للأسئلة وطلبات الخصوصية والتصحيح والحذف والشكاوى: ' + mail
    : 'للأسئلة وطلبات الخصوصية والتصحيح والحذف والشكاوى: راسلنا من وسائل التواصل المذكورة بصفحة التطبيق بالمتجر.';
  contact.append(h, p);
  m.querySelector('.n-policy')?.append(contact);
}

UI2.page('settings', { wire: settings });
UI2.page('profile', { wire: profile });
UI2.page('achievements', { wire: achievements });
UI2.page('help', { wire: help });
UI2.page('policy', { wire: policy });
