// UI2A: the account on screen. The sign-up and sign-in screens (first step, the details step and
// the verify screen for a code or the way back from Google's page), the account's part of the
// profile and settings pages, the gate that keeps study pages behind an account, and the session
// check at start. Accounts are on when the build has a web API (`Account.required()`); without one
// the sign-in screens only say that no account is needed.
//
// The screens fill the sign-in templates; what to check and what to say lives in auth-rules.js.
import { call, define, V } from '../core/registry.js';
import { bus, diag } from '../core/core.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { LANG } from '../core/ui2-en.js';
import { AR, iso } from '../shell/text.js';
import {
  PROVINCES, SAY, normEmail, validEmail, normName, normSchool, newPasswordProblem, codeDigits, sayReply, sayCode,
  sayWrongCode, gateFor, NAME_MAX, SCHOOL_MAX, CODE_LEN, PW_MAX,
} from './auth-rules.js';

/** A code may be sent again this long after the last one. */
export const RESEND_MS = 60_000;

const STYLE = `
.nz .nza-error { margin: 0; font-size: 14px; line-height: 1.7; color: var(--danger); font-weight: 600; }
.nz .nza-error:empty { display: none; }
.nz .n-select[aria-invalid="true"], .nz .nza-consent .n-check[aria-invalid="true"] { border-color: var(--danger); box-shadow: 0 0 0 4px color-mix(in oklab, var(--danger) 14%, transparent); }
.nza-consent { display: flex; gap: 10px; align-items: flex-start; font-size: 14px; line-height: 1.8; cursor: pointer; }
.nza-consent .n-check { flex: none; margin-top: 3px; cursor: pointer; }
.nza-consent .n-check[aria-checked="false"] svg { visibility: hidden; }
.nza-consent a { color: var(--primary); font-weight: 700; }
.nza-code { text-align: center; letter-spacing: 0.5em; font-size: 22px; font-variant-numeric: tabular-nums; }
.nza-later { align-self: center; }
.nza-row-note { font-size: 13px; color: var(--muted-foreground); }
`;

export const UI2A = define('UI2A', () => {
  const A = () => V.Account;
  const U = () => V.UI2;

  let grace = false;
  let resendTimer = 0;
  let comeBack = null;       // AbortController of the listener for the way back from Google's page
  let finishing = false;

  const on = () => !!call('Account', 'required');
  const signedIn = () => !on() || !!call('Account', 'signedIn');
  const online = () => navigator.onLine !== false;
  const toast = (t) => call('UI2', 'toast', t);
  const go = (page, q, o) => call('UI2', 'go', page, q, o);
  const say = (r) => sayReply(r, LANG);

  function addStyle() {
    if (document.getElementById('nza-style')) return;
    const s = document.createElement('style');
    s.id = 'nza-style';
    s.textContent = STYLE;
    document.head.appendChild(s);
  }

  // ---- the frame of a sign-in screen ----

  /** The parts of a sign-in template, each marked with `data-auth` for the tests and the styles. */
  function frame(m) {
    addStyle();
    const box = m.querySelector('.n-auth-form');
    const form = box?.querySelector('form');
    if (!box || !form) throw new Error('sign-in template without its form');
    form.noValidate = true;
    const r = {
      box, form,
      badge: box.querySelector('[data-slot="badge"]'),
      title: box.querySelector('h1'),
      lead: box.querySelector('h1 + p'),
      group: form.querySelector('[data-slot="field-group"]'),
      email: form.querySelector('#authEmail'),
      pass: form.querySelector('#authPass'),
      eye: form.querySelector('.n-input-wrap button'),
      submit: form.querySelector('button[type="submit"]'),
      or: form.querySelector('.n-auth-or'),
      second: form.querySelector('button[type="button"][data-variant="outline"]'),
      footer: box.querySelector('.n-auth-footer'),
      notice: box.querySelector('.n-soft-callout p'),
      guest: box.querySelector('.n-guest-link'),
    };
    const mark = { email: 'email', pass: 'password', submit: 'submit', second: 'second', footer: 'footer', notice: 'notice', guest: 'guest', title: 'title', lead: 'lead' };
    for (const [k, v] of Object.entries(mark)) r[k]?.setAttribute('data-auth', v);
    if (r.notice) r.notice.textContent = '';
    r.error = document.createElement('p');
    r.error.className = 'nza-error';
    r.error.setAttribute('role', 'alert');
    r.error.dataset.auth = 'error';
    r.submit?.before(r.error);
    r.eye?.addEventListener('click', () => {
      const show = r.pass.type === 'password';
      r.pass.type = show ? 'text' : 'password';
      r.eye.setAttribute('aria-label', show ? 'إخفاء كلمة المرور' : 'عرض كلمة المرور');
      call('UI2', 'setIcon', r.eye, show ? 'EyeOff' : 'Eye');
    });
    return r;
  }

  const fieldOf = (input) => input?.closest('[data-slot="field"]');
  function hideField(input, hidden = true) { const f = fieldOf(input); if (f) f.hidden = hidden; }
  function markBad(input, bad = true) { if (input) input.setAttribute('aria-invalid', String(!!bad)); }
  function shout(r, text) { r.error.textContent = text || ''; }
  function clearMarks(r) {
    for (const i of r.form.querySelectorAll('[aria-invalid]')) i.setAttribute('aria-invalid', 'false');
    shout(r, '');
  }
  const setText = (el, t) => { if (el) U().setText(el, t); };

  /** Disables the form's buttons while `job` runs. */
  async function busy(r, job) {
    const btns = [...r.box.querySelectorAll('button')].filter((b) => !b.disabled);
    for (const b of btns) b.disabled = true;
    try { return await job(); } finally { for (const b of btns) b.disabled = false; }
  }

  function newButton(kind, text) {
    const b = U().kit(kind);
    b.type = 'button';
    b.textContent = text;
    return b;
  }

  // ---- accounts off ----

  function guestScreen(r, mode) {
    if (r.notice) r.notice.textContent = 'فلمورا ما يحتاج حساب: ابدأ الآن كزائر، وتقدّمك يبقى محفوظ على جهازك. حسابات الطلبة (للنقل بين الأجهزة) تجي قريبًا.';
    if (r.guest) setText(r.guest, 'ادخل كزائر');
    r.form.addEventListener('submit', (e) => { e.preventDefault(); toast('حسابات الطلبة تجي قريبًا. ادخل الآن كزائر، وكل شي ينحفظ على جهازك.'); });
    if (mode === 'login' && r.second) r.second.addEventListener('click', () => toast('استعادة كلمة المرور تجي ويا الحسابات قريبًا'));
    else if (r.second) r.second.addEventListener('click', () => toast('حسابات الطلبة تجي قريبًا. ادخل الآن كزائر، وكل شي ينحفظ على جهازك.'));
  }

  // ---- where a student lands after signing in ----

  const home = () => (!V.Library.grade ? 'grade' : 'dashboard');
  const gradeOpen = (id) => !!id && !!call('Library', 'gradeOf', id) && !call('Library', 'isSoon', id);

  async function welcome(res) {
    const st = res.student || {};
    const L = V.Library;
    try {
      if (gradeOpen(st.grade) && st.grade !== L.grade) await L.setGrade(st.grade);
      else if (gradeOpen(L.grade) && L.grade !== st.grade) A().update({ grade: L.grade });
    } catch (e) { diag('auth: grade ' + (e?.message || e)); }
    const first = String(st.name || '').split(' ')[0] || '';
    try {
      const prof = (await KV.get(KEYS.profile)) || {};
      if (first && (!prof.name || res.kind !== 'signup')) await KV.set(KEYS.profile, { ...prof, name: first });
    } catch (e) { diag('auth: profile ' + (e?.message || e)); }
    KV.set(KEYS.onboarded, true);
    toast(res.kind === 'signup' ? 'أهلًا بيك يا ' + first + '، حسابك جاهز' : 'هلا بيك من جديد يا ' + first);
    await go(home(), '', { replace: true });
    if (res.claimed) {
      U().dialog({
        title: 'تأكدنا من بريدك',
        desc: 'دخلت حسابك بهذا البريد بعد ما تأكدنا إنه مالك. كلمة السر اللي كانت عليه انلغت حتى محد غيرك يگدر يدخل؛ تگدر تحط كلمة سر جديدة من «حسابي».',
      });
    }
  }

  // The result of finishing a flow, as the screens act on it. `r` shows a failure when given.
  async function afterFinish(res, r) {
    if (res.ok && res.need === 'profile') { await go('signup', 'need=1', { replace: true }); return true; }
    if (res.ok) { await welcome(res); return true; }
    if (r) shout(r, say(res));
    return false;
  }

  // ---- the first step: sign up or sign in ----

  async function ways() {
    if (!online()) return null;
    let w = await A().methods();
    if (w && !w.password && !w.google) w = await A().methods(true);
    return w;
  }

  function noWayScreen(r, mode, offline) {
    r.group.hidden = true;
    if (r.second) r.second.hidden = true;
    if (r.or) r.or.hidden = true;
    r.submit.disabled = false;
    r.submit.textContent = 'جرّب مرة ثانية';
    if (!offline) r.notice.textContent = 'التسجيل بالحسابات يفتح قريبًا. تقدر تكمّل دراستك هسه، ونطلب منك تسوّي حسابك أول ما يفتح.';
    else if (mode === 'signup') r.notice.textContent = 'تحتاج إنترنت حتى تسوّي حسابك. تقدر تكمّل دراستك هسه، ونطلب منك أول ما يرجع الإنترنت.';
    else r.notice.textContent = 'تحتاج إنترنت حتى تسجّل دخولك. تقدر تكمّل دراستك هسه، ونطلب منك أول ما يرجع الإنترنت.';
    const later = newButton('btn-ghost-default', 'كمّل هسه، وأسجّل بعدين');
    later.classList.add('nza-later');
    later.dataset.auth = 'later';
    later.addEventListener('click', () => { grace = true; go(home(), '', { replace: true }); });
    r.form.append(later);
    r.form.onsubmit = (e) => { e.preventDefault(); U().refresh(); };
  }

  async function firstStep(m, q, mode) {
    const r = frame(m);
    r.guest?.remove();
    const signup = mode === 'signup';
    r.lead.textContent = signup
      ? 'مكانك موجود، وحلمك يستاهل. أول خطوة: بريدك وكلمة سر تختارها، أو حساب Google.'
      : 'ادخل ببريدك وكلمة السر، أو بحساب Google.';
    const passLabel = fieldOf(r.pass)?.querySelector('label');
    if (passLabel) passLabel.textContent = signup ? 'كلمة سر تختارها' : 'كلمة السر';
    r.pass.placeholder = signup ? '٨ حروف أو أرقام على الأقل' : 'كلمة السر';
    r.pass.maxLength = PW_MAX;
    r.pass.autocomplete = signup ? 'new-password' : 'current-password';
    r.submit.textContent = signup ? 'كمّل' : 'تسجيل الدخول';
    r.notice.textContent = signup
      ? 'بعدها نسألك اسمك ومحافظتك ومدرستك. كلمة السر ما تنحفظ نفسها، بس بصمة مشفّرة منها: محد يگدر يقراها، ولا حتى فريق فلمورا.'
      : 'حسابك يحفظ اسمك وصفّك ونقاطك بالمسابقة، وتقدّمك يبقى على جهازك.';
    const typed = validEmail(q.get('email') || '');
    if (typed) r.email.value = typed;
    r.submit.disabled = true;

    // The Google button: the template's outline button on sign-up, a new one on sign-in (whose
    // outline button is the forgotten password).
    let gBtn = null;
    if (signup) gBtn = r.second;
    else {
      gBtn = newButton('btn-outline-lg', 'ادخل بحساب Google');
      gBtn.classList.add('n-btn');
      r.or?.after(gBtn);
      r.second.textContent = 'نسيت كلمة السر؟';
    }
    gBtn.dataset.auth = 'google';
    gBtn.hidden = true;
    if (signup) r.second.textContent = 'سجّل بحساب Google';

    const w = await ways();
    if (!m.isConnected) return; // the student has moved on
    if (!w || (!w.password && !w.google)) { noWayScreen(r, mode, !w); return; }
    gBtn.hidden = !w.google;
    // On sign-up the divider stands before the Google button alone.
    if (signup && !w.google && r.or) r.or.hidden = true;
    if (!w.password) {
      hideField(r.email); hideField(r.pass); r.submit.hidden = true;
      if (r.or) r.or.hidden = true;
      if (!signup) r.second.hidden = true;
    }
    r.submit.disabled = false;

    gBtn.addEventListener('click', () => busy(r, async () => {
      clearMarks(r);
      const res = await A().google({ from: mode });
      if (!res.ok) { shout(r, say(res)); return; }
      await go('verify');
    }));
    if (!signup) r.second.addEventListener('click', () => forgot(r, w));

    r.form.addEventListener('submit', (e) => {
      e.preventDefault();
      busy(r, () => submitFirst(r, mode));
    });
  }

  async function submitFirst(r, mode) {
    clearMarks(r);
    const signup = mode === 'signup';
    const email = validEmail(r.email.value);
    if (!email) { markBad(r.email); shout(r, SAY.email); r.email.focus(); return; }
    r.email.value = email;
    const pw = r.pass.value;
    if (!pw || (signup && newPasswordProblem(pw) === 'short')) {
      markBad(r.pass);
      shout(r, signup ? SAY.pw_short : 'اكتب كلمة السر.');
      r.pass.focus();
      return;
    }
    const res = await A().password(mode, email, pw, { from: mode });
    if (!res.ok) {
      if (res.error === 'email_taken') return accountDialog('login', email);
      if (res.error === 'no_account') return accountDialog('signup', email);
      if (res.field === 'email' || res.error === 'email') markBad(r.email);
      if (['password', 'wrong', 'tries'].includes(res.error) || res.field === 'password') markBad(r.pass);
      if (res.error === 'wrong') r.pass.value = '';
      shout(r, say(res));
      return;
    }
    await afterFinish(await A().finish(), r);
  }

  function accountDialog(to, email) {
    const login = to === 'login';
    U().dialog({
      title: login ? 'هذا البريد عنده حساب' : 'ما لقينا حساب بهذا البريد',
      desc: login ? `البريد ${iso(email)} مسجّل بفلمورا. سجّل دخولك بيه.` : `تأكد من البريد ${iso(email)}، أو سوّي حساب جديد بيه.`,
      actions: [
        { label: login ? 'سجّل دخولك' : 'سوّي حساب', onClick: () => { go(to, 'email=' + encodeURIComponent(email)); } },
        { label: 'إلغاء', variant: 'outline' },
      ],
    });
  }

  function forgot(r, w) {
    // Google first when the server has it, then a code when it sends codes, then the help page.
    const text = w.google && w.email
      ? 'إذا بريدك بحساب Google (مثل Gmail)، اضغط «ادخل بحساب Google» واختار نفس البريد: تدخل نفس حسابك، وبعدها تحط كلمة سر جديدة من «حسابي». أو نبعث رمز لبريدك تدخل بيه. وإذا ما زبط، راسلنا من صفحة «المساعدة» من نفس البريد.'
      : w.google
        ? 'إذا بريدك بحساب Google (مثل Gmail)، اضغط «ادخل بحساب Google» واختار نفس البريد: تدخل نفس حسابك، وبعدها تحط كلمة سر جديدة من «حسابي». وإذا ما زبط، راسلنا من صفحة «المساعدة» من نفس البريد.'
        : w.email
          ? 'أو نبعث رمز لبريدك تدخل بيه. وإذا ما زبط، راسلنا من صفحة «المساعدة» من نفس البريد.'
          : 'وإذا ما زبط، راسلنا من صفحة «المساعدة» من نفس البريد.';
    if (!w.email) { U().dialog({ title: 'نسيت كلمة السر؟', desc: text }); return; }
    U().confirmDialog('نسيت كلمة السر؟', text, 'ابعث رمز لبريدي', async () => {
      const email = validEmail(r.email.value);
      if (!email) { clearMarks(r); markBad(r.email); shout(r, 'اكتب بريدك فوق، وبعدها اطلب الرمز.'); return true; }
      const res = await A().sendCode('email', email, { from: 'login' });
      if (!res.ok) { shout(r, say(res)); return true; }
      await go('verify');
      return true;
    });
  }

  // ---- the details step ----

  function consentRow() {
    const row = document.createElement('div');
    row.className = 'nza-consent';
    row.dataset.auth = 'consent';
    const box = document.createElement('span');
    box.className = 'n-check';
    box.setAttribute('role', 'checkbox');
    box.setAttribute('aria-checked', 'false');
    box.tabIndex = 0;
    box.append(U().icon('Check', 14));
    const text = document.createElement('span');
    const link = document.createElement('a');
    link.href = '/study/policy?at=privacy';
    link.textContent = 'سياسة الخصوصية';
    text.append('قريت ', link, ' وأوافق على حفظ معلوماتي لحسابي، وإذا عمري أقل من ١٨ سنة فولي أمري يعرف ويوافق.');
    box.setAttribute('aria-label', 'أوافق على سياسة الخصوصية');
    const flip = () => box.setAttribute('aria-checked', String(box.getAttribute('aria-checked') !== 'true'));
    row.addEventListener('click', (e) => { if (!e.target.closest('a')) flip(); });
    box.addEventListener('keydown', (e) => { if (e.key === ' ' || e.key === 'Enter') { e.preventDefault(); flip(); } });
    row.append(box, text);
    return { row, box };
  }

  function field(id, label, input) {
    const f = document.createElement('div');
    f.className = 'n-field';
    f.dataset.slot = 'field';
    const l = document.createElement('label');
    l.htmlFor = id;
    l.textContent = label;
    input.id = id;
    f.append(l, input);
    return f;
  }
  function textInput(max, placeholder) {
    const i = document.createElement('input');
    i.className = 'n-input';
    i.maxLength = max;
    if (placeholder) i.placeholder = placeholder;
    return i;
  }
  function provinceSelect(value) {
    const s = document.createElement('select');
    s.className = 'n-select';
    const first = new Option('اختار محافظتك', '');
    s.append(first, ...PROVINCES.map((p) => new Option(p, p)));
    s.value = PROVINCES.includes(value) ? value : '';
    return s;
  }

  function details(m) {
    const r = frame(m);
    r.guest?.remove();
    const flow = A().flow();
    setText(r.badge, 'خطوة وحدة بقت');
    r.lead.textContent = 'آخر خطوة: اسمك ومحافظتك ومدرستك، وبعدها حسابك جاهز.';
    const name = textInput(NAME_MAX, 'مثلًا: زينب علي حسين');
    name.autocomplete = 'name';
    name.value = flow.profile?.name || flow.hint?.name || '';
    name.dataset.auth = 'name';
    const prov = provinceSelect(flow.profile?.province);
    prov.dataset.auth = 'province';
    const school = textInput(SCHOOL_MAX, 'اسم مدرستك');
    school.value = flow.profile?.school || '';
    school.dataset.auth = 'school';
    const consent = consentRow();
    r.group.replaceChildren(field('authName', 'اسمك الثلاثي', name), field('authProvince', 'محافظتك', prov), field('authSchool', 'مدرستك (إذا تحب)', school));
    r.group.after(consent.row);
    r.second?.remove();
    r.or?.remove();
    r.submit.textContent = 'إنشاء الحساب';
    const email = flow.hint?.email || flow.to || '';
    r.notice.textContent = flow.kind === 'password'
      ? `حسابك ببريدك ${iso(email)} وكلمة السر اللي اخترتها. اسمك وبريدك ومحافظتك تنحفظ بحسابك على خادم فلمورا، ويشوفها فريق فلمورا والجامعة المشرفة على المشروع فقط، وتقدر تحذف حسابك متى ما تريد.`
      : `تأكدنا من بريدك ${iso(email)}. اسمك وبريدك ومحافظتك تنحفظ بحسابك على خادم فلمورا، ويشوفها فريق فلمورا والجامعة المشرفة على المشروع فقط، وتقدر تحذف حسابك متى ما تريد.`;
    r.footer.replaceChildren();
    const back = document.createElement('a');
    back.href = '#';
    back.textContent = 'مو هذا البريد؟ ارجع';
    back.addEventListener('click', (e) => { e.preventDefault(); e.stopPropagation(); A().cancel(); go('signup', '', { replace: true }); });
    r.footer.append(back);

    r.form.addEventListener('submit', (e) => {
      e.preventDefault();
      busy(r, async () => {
        clearMarks(r);
        const profile = {
          name: normName(name.value),
          province: prov.value,
          school: normSchool(school.value),
          grade: V.Library.grade || '',
          consent: consent.box.getAttribute('aria-checked') === 'true',
        };
        markBad(name, !profile.name);
        markBad(prov, !profile.province);
        if (profile.name && profile.province && profile.grade) markBad(consent.box, !profile.consent);
        const missing = ['name', 'province', 'grade', 'consent'].find((k) => !profile[k]);
        if (missing) {
          shout(r, SAY[missing]);
          if (missing === 'grade') go('grade');
          return;
        }
        if (profile.school.length > SCHOOL_MAX) { markBad(school); shout(r, SAY.school); return; }
        const res = await A().finish(profile);
        if (res.ok && res.need) { U().refresh(); return; }
        if (res.ok) { await welcome(res); return; }
        const by = { name, province: prov, school };
        if (by[res.field]) markBad(by[res.field]);
        shout(r, res.field && Object.hasOwn(SAY, res.field) ? SAY[res.field] : say(res));
        if (['email_taken', 'used', 'expired', 'flow'].includes(res.error)) {
          toast(say(res));
          go('login', email ? 'email=' + encodeURIComponent(email) : '');
        }
      });
    });
  }

  // ---- the verify screen ----

  function stopComeBack() { comeBack?.abort(); comeBack = null; }

  // One attempt to finish a Google flow; `loud` when the student pressed the button.
  async function tryGoogle(r, reason, loud) {
    if (finishing || U().current !== 'verify') return;
    finishing = true;
    let res;
    try { res = await A().finish(); } finally { finishing = false; }
    diag('auth: ' + reason + ' → ' + (res.ok ? (res.need ? 'details' : 'signed in') : res.error));
    if (res.ok) { stopComeBack(); await afterFinish(res, r); return; }
    if (!loud) return;
    shout(r, say(res));
    if (['cancelled', 'used', 'expired', 'flow'].includes(res.error)) {
      stopComeBack();
      toast(say(res));
      go(r.from || 'login', '', { replace: true });
    }
  }

  function googleVerify(r, flow) {
    r.title.textContent = 'كمّل بصفحة Google';
    r.lead.textContent = 'فتحنا صفحة Google بالمتصفح: اختار حسابك هناك، وبعدها ارجع لفلمورا ونكمّل.';
    r.group.hidden = true;
    if (r.or) r.or.hidden = true;
    r.submit.textContent = 'رجعت؟ كمّل';
    r.second.textContent = 'افتح صفحة Google مرة ثانية';
    r.second.hidden = false;
    r.notice.textContent = 'إذا ما انفتحت الصفحة، اضغط «افتح صفحة Google مرة ثانية». وفلمورا ما يشوف كلمة سر حسابك أبدًا.';
    r.second.addEventListener('click', () => { if (!A().open(flow.url)) shout(r, SAY.offline); });
    r.form.addEventListener('submit', (e) => { e.preventDefault(); busy(r, () => tryGoogle(r, 'button', true)); });
    stopComeBack();
    comeBack = new AbortController();
    const { signal } = comeBack;
    const back = (why) => () => { if (U().current === 'verify') tryGoogle(r, why, false); else stopComeBack(); };
    window.addEventListener('vl-resume', back('resume'), { signal });
    window.addEventListener('focus', back('focus'), { signal });
    document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') back('visible')(); }, { signal });
    tryGoogle(r, 'shown', false);
  }

  function codeVerify(r, flow) {
    r.title.textContent = 'اكتب الرمز اللي وصلك';
    r.lead.textContent = `بعثنا رمز من ٦ أرقام لبريدك ${iso(flow.to || '')}.`;
    const code = textInput(CODE_LEN, '');
    code.dir = 'ltr';
    code.inputMode = 'numeric';
    code.autocomplete = 'one-time-code';
    code.classList.add('nza-code');
    code.dataset.auth = 'code';
    r.group.replaceChildren(field('authCode', 'الرمز', code));
    if (r.or) r.or.hidden = true;
    r.submit.textContent = 'تأكيد';
    r.notice.textContent = 'إذا ما شفته، دوّر عليه بالرسائل غير المرغوبة (Spam). يبقى صالح ١٠ دقائق.';
    const resend = r.second;
    resend.hidden = false;
    resend.dataset.auth = 'resend';
    let openNow = false;

    const tick = () => {
      clearTimeout(resendTimer);
      if (!resend.isConnected) return;
      const left = Math.ceil(((A().flow()?.sent || 0) + RESEND_MS - Date.now()) / 1000);
      if (openNow || left <= 0) {
        resend.disabled = false;
        resend.textContent = openNow ? 'اطلب رمز جديد' : 'ما وصلك؟ أعد الإرسال';
        return;
      }
      resend.disabled = true;
      resend.textContent = `أعد الإرسال بعد ${AR(left)} ثانية`;
      resendTimer = setTimeout(tick, 1000);
    };
    tick();

    resend.addEventListener('click', async () => {
      const f = A().flow();
      if (!f) { go('login', '', { replace: true }); return; }
      resend.disabled = true;
      const res = await A().sendCode(f.kind, f.raw || f.to, { from: f.from, profile: f.profile });
      if (!res.ok) { shout(r, say(res)); tick(); return; }
      toast('بعثنا رمز جديد');
      U().refresh();
    });

    const submit = async () => {
      clearMarks(r);
      const digits = codeDigits(code.value);
      if (digits.length !== CODE_LEN) { markBad(code); shout(r, 'الرمز من ٦ أرقام'); return; }
      const res = await A().checkCode(digits);
      if (!res.ok) {
        markBad(code);
        if (res.error === 'wrong') { code.value = ''; shout(r, sayWrongCode(res.left, LANG)); } else shout(r, sayCode(res.error));
        if (['expired', 'tries', 'used', 'flow'].includes(res.error)) { openNow = true; tick(); }
        return;
      }
      await afterFinish(await A().finish(), r);
    };
    code.addEventListener('input', () => {
      const d = codeDigits(code.value);
      if (code.value !== d) code.value = d;
      if (d.length === CODE_LEN && !r.submit.disabled) busy(r, submit);
    });
    r.form.addEventListener('submit', (e) => { e.preventDefault(); busy(r, submit); });
    code.focus({ preventScroll: true });
  }

  function verify(m) {
    if (!on()) { go('login', '', { replace: true }); return; }
    const flow = A().flow();
    if (!flow) { go('login', '', { replace: true }); return; }
    if (flow.kind === 'password') { go('signup', flow.proved ? 'need=1' : '', { replace: true }); return; }
    if (flow.proved) { go('signup', 'need=1', { replace: true }); return; }
    const r = frame(m);
    r.guest?.remove();
    r.from = flow.from === 'signup' ? 'signup' : 'login';
    setText(r.badge, 'خطوة وحدة بقت');
    r.footer.replaceChildren();
    const change = document.createElement('a');
    change.href = '#';
    change.textContent = 'غيّر الطريقة';
    change.dataset.auth = 'change';
    change.addEventListener('click', (e) => { e.preventDefault(); e.stopPropagation(); stopComeBack(); A().cancel(); go(r.from, '', { replace: true }); });
    r.footer.append(change);
    if (flow.kind === 'google') googleVerify(r, flow); else codeVerify(r, flow);
  }

  // ---- the screens the shell asks for ----

  async function signup(m, q) {
    if (!on()) { guestScreen(frame(m), 'signup'); return; }
    if (!V.Library.grade) { go('grade', '', { replace: true }); return; }
    if (q.get('need') === '1' && A().flow()?.proved) { details(m); return; }
    await firstStep(m, q, 'signup');
  }

  async function login(m, q) {
    if (!on()) { guestScreen(frame(m), 'login'); return; }
    await firstStep(m, q, 'login');
  }

  /** Where the shell must go instead of a study screen, or null. */
  function gate(screen) {
    return gateFor(screen, { on: on(), grace, signedIn: signedIn(), pending: !!call('Account', 'flow') });
  }

  /** The server answers and offers no way to sign in: everyone may enter for now. */
  async function noWays() {
    if (!on() || !online()) return false;
    const w = await ways();
    if (w && !w.password && !w.google) grace = true;
    return grace;
  }

  /** The session check: a session ended elsewhere asks for sign-in again. */
  async function refresh() {
    if (!on() || !call('Account', 'token')) return;
    const r = await A().refresh(false);
    if (r === 'ended') {
      toast(SAY.session);
      go('login', '', { replace: true });
    }
  }

  // ---- the account on the profile and settings pages ----

  async function profile(m) {
    if (!on() || !A().token()) return;
    const st = A().student() || {};
    const form = m.querySelector('[data-slot="profile-form"]');
    if (!form) return;
    addStyle();
    const nameIn = form.querySelector('#pfName');
    const goalIn = form.querySelector('#pfGoal');
    const gradeSel = form.querySelector('#pfGrade');
    if (nameIn) {
      nameIn.maxLength = NAME_MAX;
      nameIn.placeholder = 'اسمك واسم أبوك واسم جدّك';
      nameIn.autocomplete = 'name';
      nameIn.value = st.name || '';
      const l = fieldOf(nameIn)?.querySelector('label');
      if (l) l.textContent = 'اسمك الثلاثي';
    }
    const mail = textInput(120, '');
    mail.readOnly = true;
    mail.dir = 'ltr';
    mail.value = st.email || '';
    const mailField = field('pfEmail', 'بريدك الإلكتروني (حسابك)', mail);
    (fieldOf(nameIn) || form.querySelector('[data-slot="field"]'))?.after(mailField);
    // The governorate and the school after the grade.
    const prov = provinceSelect(st.province);
    const provField = field('pfProvince', 'محافظتك', prov);
    (fieldOf(gradeSel) || mailField).after(provField);
    const school = textInput(SCHOOL_MAX, 'اسم مدرستك');
    school.value = st.school || '';
    const schoolField = field('pfSchool', 'مدرستك', school);
    provField.after(schoolField);
    let cur = null;
    let pw = null;
    let last = schoolField;
    if (st.email) {
      if (st.password) {
        cur = textInput(PW_MAX, '');
        cur.type = 'password';
        cur.autocomplete = 'current-password';
        const f = field('pfCurrent', 'كلمة السر الحالية', cur);
        last.after(f);
        last = f;
      }
      pw = textInput(PW_MAX, '');
      pw.type = 'password';
      pw.autocomplete = 'new-password';
      last.after(field('pfPassword', st.password ? 'كلمة سر جديدة (إذا تريد تغيّرها)' : 'كلمة سر (حتى تدخل ببريدك وكلمة السر)', pw));
    }
    const err = document.createElement('p');
    err.className = 'nza-error';
    err.setAttribute('role', 'alert');
    err.dataset.auth = 'error';
    form.querySelector('.n-buttons')?.before(err);
    const privacy = form.querySelector('.n-soft-callout p');
    if (privacy) privacy.textContent = 'اسمك الثلاثي وبريدك ومحافظتك ومدرستك محفوظة بحسابك على خادم فلمورا. هدفك يبقى على جهازك.';

    // The card: who is signed in and how.
    const card = m.querySelector('.n-profile-card');
    if (card) {
      const h = card.querySelector('[data-slot="name"]') || card.querySelector('h2');
      if (h) h.textContent = st.name || '';
      const avatar = card.querySelector('.n-avatar');
      if (avatar && st.name) avatar.textContent = st.name.charAt(0);
      const mailIso = iso(st.email || '');
      const how = st.google && st.password
        ? `تدخل حسابك بـحساب Google (${mailIso})، أو ببريدك وكلمة السر. تقدّمك وملاحظاتك محفوظة على هذا الجهاز.`
        : st.google
          ? `تدخل حسابك بـحساب Google (${mailIso}). تقدّمك وملاحظاتك محفوظة على هذا الجهاز.`
          : `تدخل حسابك بـبريدك ${mailIso} وكلمة السر. تقدّمك وملاحظاتك محفوظة على هذا الجهاز.`;
      card.querySelector('a[href="/login"]')?.remove();
      const ps = [...card.querySelectorAll('p')].filter((p) => p.dataset.slot !== 'facts');
      const line = ps[ps.length - 1];
      if (line) line.textContent = how;
    }
    // Signing out of the account replaces the guest's sign-out of the page.
    const guestOut = m.querySelector('[data-slot="signout"]');
    if (guestOut) {
      const out = guestOut.cloneNode(true);
      guestOut.replaceWith(out);
      out.hidden = false;
      out.dataset.auth = 'signout';
      out.addEventListener('click', () => U().confirmDialog('تسجيل الخروج', 'تطلع من حسابك على هذا الجهاز. تقدّمك وملاحظاتك تبقى عليه، وترجع لحسابك متى ما سجّلت دخولك.', 'تسجيل الخروج', async () => {
        await A().logout();
        toast('طلعت من حسابك');
        go('login', '', { replace: true });
      }));
    }

    // Saving: signed in, the form is the account's. It keeps what the page keeps on the device
    // (the name to call the student by, the goal, the grade) and then sends what changed, saying
    // how it went on this same form (the page's own save would redraw it first).
    m.addEventListener('submit', (e) => {
      if (e.target !== form) return;
      e.preventDefault();
      e.stopPropagation();
      busy({ box: form }, () => saveProfile({ form, err, nameIn, goalIn, gradeSel, prov, school, cur, pw }));
    }, true);
  }

  async function saveProfile({ form, err, nameIn, goalIn, gradeSel, prov, school, cur, pw }) {
    err.textContent = '';
    for (const i of form.querySelectorAll('[aria-invalid]')) i.setAttribute('aria-invalid', 'false');
    const now = A().student() || {};
    const name = nameIn ? normName(nameIn.value) : now.name;
    if (!name) { markBad(nameIn); err.textContent = SAY.name; return; }
    try {
      const rec = (await KV.get(KEYS.profile)) || {};
      await KV.set(KEYS.profile, { ...rec, name: name.split(' ')[0].slice(0, 40), goal: (goalIn?.value || '').trim().slice(0, 120) });
    } catch (e) { diag('auth: profile ' + (e?.message || e)); }
    const fields = {};
    if (name !== now.name) fields.name = name;
    if (prov.value && prov.value !== now.province) fields.province = prov.value;
    const g = gradeSel?.value;
    if (g && g !== V.Library.grade) await call('Library', 'setGrade', g);
    if (g && g !== now.grade) fields.grade = g;
    const s = normSchool(school.value);
    if (s.length > SCHOOL_MAX) { markBad(school); err.textContent = SAY.school; return; }
    if (s !== (now.school || '')) fields.school = s;
    if (Object.keys(fields).length) {
      const res = await A().update(fields);
      if (!res.ok) {
        const by = { name: nameIn, province: prov, school, grade: gradeSel };
        if (by[res.field]) markBad(by[res.field]);
        err.textContent = res.field && Object.hasOwn(SAY, res.field) ? SAY[res.field] : say(res);
        return;
      }
    }
    if (pw && pw.value) {
      if (newPasswordProblem(pw.value) === 'short') { markBad(pw); err.textContent = SAY.pw_short; return; }
      if (cur && !cur.value) { markBad(cur); err.textContent = 'اكتب كلمة السر الحالية أول.'; return; }
      const first = !now.password;
      const res = await A().setPassword(pw.value, cur ? cur.value : undefined);
      if (!res.ok) {
        if (res.error === 'wrong' || res.field === 'current') { markBad(cur); err.textContent = res.error === 'wrong' ? 'كلمة السر الحالية غلط.' : say(res); } else { markBad(pw); err.textContent = say(res); }
        return;
      }
      toast(first ? 'انحفظت كلمة السر: تگدر تدخل ببريدك وبيها' : 'تغيّرت كلمة السر، وطلعنا حسابك من باقي الأجهزة');
    } else toast(Object.keys(fields).length ? 'حُفظت معلومات حسابك' : 'حُفظت معلوماتك');
    U().refresh();
  }

  function settings(m) {
    if (!on() || !A().token()) return;
    const group = m.querySelector('[data-slot="danger"]');
    if (!group) return;
    const row = document.createElement('div');
    row.className = 'n-settings-row';
    row.dataset.auth = 'delete-row';
    const tile = document.createElement('span');
    tile.className = 'n-tile';
    tile.dataset.tone = 'peach';
    tile.append(U().icon('UserX'));
    const text = document.createElement('div');
    const h = document.createElement('h3');
    h.textContent = 'حذف حسابي';
    const p = document.createElement('p');
    p.textContent = 'نحذف حسابك ومعلوماته من خادم فلمورا';
    text.append(h, p);
    const b = U().kit('btn-destructive-sm');
    b.type = 'button';
    b.textContent = 'احذف';
    b.dataset.auth = 'delete';
    row.append(tile, text, b);
    group.querySelector('.n-settings-row')?.after(row);
    b.addEventListener('click', () => {
      U().confirmDialog(
        'حذف حسابك',
        'نحذف من خادم فلمورا اسمك وبريدك ومحافظتك ومدرستك وسجل دخولك ونقاطك بالمسابقة، وما نگدر نرجعها. تقدّمك وملاحظاتك على هذا الجهاز تبقى (تمسحها من «حذف البيانات»).',
        'احذف حسابي',
        async () => {
          if (!online()) { toast('تحتاج إنترنت حتى تحذف حسابك'); return false; }
          const res = await A().remove();
          if (!res.ok) { toast(say(res)); return false; }
          toast('انحذف حسابك');
          go('signup', '', { replace: true });
          return true;
        },
        true,
      );
    });
  }

  /** Adds the account's parts to the profile and settings pages; called once the shell exists. */
  function init() {
    const S = U();
    if (!S?.after) return;
    S.after('profile', (m) => profile(m));
    S.after('settings', (m) => settings(m));
    bus.on('ui2:show', () => showAvatar());
  }

  /** The top bar's avatar: the signed-in student's first letter, the app's own letter otherwise. */
  function showAvatar() {
    const avatar = document.querySelector('.n-app-topbar .n-avatar');
    if (!avatar) return;
    const name = on() && call('Account', 'token') ? String(call('Account', 'student')?.name || '').trim() : '';
    avatar.textContent = name ? [...name][0] : 'ف';
  }

  return {
    init, signup, login, verify, profile, settings, gate, refresh, noWays, on, signedIn,
    normName, normEmail, validEmail, PROVINCES, SAY,
    get grace() { return grace; },
    set grace(v) { grace = !!v; },
  };
});
