// The shell's own filling of its screens, until (and unless) their owners give their own: the
// profile, the settings' rows and the sign-in pages' guest way; the home (ui2-home.js), the library
// screens (ui2-library.js) and the landing page (ui2-landing.js) are registered from here.
// Everything shown comes from the student's state (the library, the store, the progress record); a
// part whose owning module this build does not have yet is left out, never drawn with made-up
// figures. Figures are drawn in Arabic-Indic digits; parts of an Arabic line that hold figures are
// joined with the Arabic comma (" · " beside those digits reads as a zero).
import { built, maybe } from '../core/registry.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { LANG, I18N } from '../core/ui2-en.js';
import { Library } from '../content/library.js';
import { AR } from './text.js';
import { ACCENTS } from './look.js';
import { bus } from '../core/core.js';
import { makeHome, FIGURE_SEP } from './ui2-home.js';
import { makeWeekAndGoal } from './home-week.js';
import { makeCont } from './home-cont.js';
import { makeLibraryScreens } from './ui2-library.js';
import { makeBookletScreens } from './ui2-booklets.js';
import { makeLanding } from './ui2-landing.js';

// The controls that lead into a module: left out while that module is not built.
const ACT_OWNER = Object.freeze({ read: 'UI2R', mine: 'Mine', 'resume-exam': 'UI2X', news: 'Catalog', diag: 'Diagnostics', 'go-map': 'Progress' });
// The element a left-out control takes with it.
const ROW = '.n-study-row, .n-plan-row, .n-chapter-row, .n-settings-row, .n-feature, .n-subject-card';

/**
 * @param {{ kit: object, layer: object, nav: object, look: object, setExp: Function, timer: object }} ui
 */
export function makeScreens({ kit: K, layer, nav, look, setExp, timer }) {
  const { setText, setSwitch } = K;
  const { toast } = layer;
  const exp = look.exp;
  const homeScreen = makeHome({ kit: K, nav, onShow: (fn) => bus.on('ui2:show', fn) });
  const library = makeLibraryScreens({ kit: K, layer, nav });
  const booklets = makeBookletScreens({ kit: K, layer, nav });
  const landingScreen = makeLanding({ kit: K });
  const $ = (m, sel) => m.querySelector(sel);
  const slot = (m, name) => m.querySelector(`[data-slot="${name}"]`);
  const gradeNow = () => (Library.grade ? Library.gradeOf(Library.grade) : null);

  /**
   * Leaves out what this build cannot do: links to pages it does not have and controls of modules
   * not built yet (each takes its row with it). Runs on every page after its filling.
   */
  function prune(m) {
    for (const a of m.querySelectorAll('a[href^="/study/"]')) {
      const name = a.getAttribute('href').slice(7).split(/[?#]/)[0];
      if (!nav.known(name)) (a.closest(ROW) || a).remove();
    }
    for (const el of m.querySelectorAll('[data-act]')) {
      const act = el.dataset.act;
      const gone = act === 'go-quizzes' ? !nav.known('quizzes') : ACT_OWNER[act] && !built(ACT_OWNER[act]);
      if (gone) (el.closest(ROW) || el).remove();
    }
    // Template lines that promise a module's work: `data-needs` stays only when every module
    // named is built, `data-without` only while none is (its wording for the build without them).
    const names = (el, attr) => el.getAttribute(attr).split(/\s+/).filter(Boolean);
    for (const el of m.querySelectorAll('[data-needs]')) if (!names(el, 'data-needs').every((n) => built(n))) el.remove();
    for (const el of m.querySelectorAll('[data-without]')) if (names(el, 'data-without').some((n) => built(n))) el.remove();
  }

  // The sign-in and sign-up pages without the account module: only the way in as a guest.
  function guestOnly(m) {
    for (const el of m.querySelectorAll('[data-slot="account"], .n-auth-form > h1 + p')) el.remove();
  }

  // ---- the profile ----
  async function profile(m) {
    const rec = (await KV.get(KEYS.profile).catch(() => null)) || {};
    const g = gradeNow();
    const name = $(m, '#pfName');
    const goal = $(m, '#pfGoal');
    const sel = $(m, '#pfGrade');
    name.value = typeof rec.name === 'string' ? rec.name : '';
    goal.value = typeof rec.goal === 'string' ? rec.goal : '';
    for (const x of Library.grades()) {
      const o = document.createElement('option');
      o.value = x.id;
      o.textContent = x.full + (x.soon ? ' (قريبًا)' : '');
      o.disabled = x.soon;
      o.selected = x.id === Library.grade;
      sel.appendChild(o);
    }
    slot(m, 'profile-form').addEventListener('submit', async (e) => {
      e.preventDefault();
      const next = { ...rec, name: name.value.trim().slice(0, 40), goal: goal.value.trim().slice(0, 120) };
      await KV.set(KEYS.profile, next);
      const want = sel.value;
      if (want && want !== Library.grade && await Library.setGrade(want)) toast('صار صفّك ' + Library.gradeOf(want).name);
      else toast('حُفظت معلوماتك');
      nav.refresh();
    });
    slot(m, 'name').textContent = (rec.name || '').trim() || 'طالب عنده حلم';
    // The points and pages read belong to the progress record; without it, the grade alone.
    const parts = [g?.full].filter(Boolean);
    if (built('Progress')) {
      const st = await maybe('Progress', 'stats', Library.readyBooks());
      if (st) parts.push(AR(st.points || 0) + ' نقطة تشجيعية', AR(st.pages || 0) + ' صفحة مقروءة');
    }
    const facts = slot(m, 'facts');
    if (parts.length) facts.textContent = parts.join(FIGURE_SEP); else facts.remove();
    slot(m, 'signout')?.addEventListener('click', () => {
      layer.confirmDialog('تسجيل الخروج', 'تبقى بياناتك على هذا الجهاز، وتقدر ترجع لها متى ما دخلت كزائر مرة ثانية.', 'تسجيل الخروج', async () => {
        await KV.set(KEYS.session, null);
        nav.signOut();
        nav.go('login');
      }, false);
    });
  }

  /** On narrow screens: the bottom bar or the side menu, after the colours. */
  function navRow(m) {
    const accent = m.querySelector('#accentRow');
    if (!accent) return;
    const r = document.createElement('div');
    r.className = 'n-settings-row';
    r.id = 'navRow';
    r.dataset.wrap = '';
    const tile = document.createElement('span');
    tile.className = 'n-tile';
    K.setIcon(tile, 'Smartphone');
    const text = document.createElement('div');
    const h = document.createElement('h3');
    h.textContent = 'طريقة التنقّل';
    const p = document.createElement('p');
    p.textContent = 'على الشاشة الصغيرة: شريط تحت بيه أهم الصفحات، أو القائمة الجانبية مثل قبل.';
    text.append(h, p);
    const group = document.createElement('div');
    group.className = 'nz-nav-pick';
    group.setAttribute('role', 'radiogroup');
    group.setAttribute('aria-label', 'طريقة التنقّل');
    const choices = [['bar', 'شريط تحت', 'صار التنقّل من الشريط اللي تحت'], ['side', 'قائمة جانبية', 'رجعت القائمة الجانبية مثل قبل']];
    const sync = () => {
      for (const b of group.children) {
        const on = b.dataset.nav === (look.exp.nav === 'side' ? 'side' : 'bar');
        b.setAttribute('aria-checked', String(on));
        b.dataset.variant = on ? 'default' : 'outline';
        b.tabIndex = on ? 0 : -1;
      }
    };
    for (const [value, label, said] of choices) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'n-btn';
      b.dataset.size = 'sm';
      b.dataset.nav = value;
      b.setAttribute('role', 'radio');
      b.textContent = label;
      b.addEventListener('click', () => {
        if ((look.exp.nav === 'side' ? 'side' : 'bar') === value) return;
        setExp('nav', value);
        sync();
        toast(said);
      });
      group.append(b);
    }
    sync();
    r.append(tile, text, group);
    accent.after(r);
  }

  /** The floating continue button's switch, after the look's rows. */
  function contRow(m) {
    const model = m.querySelector('[role="switch"][data-look="motion"]')?.closest('.n-settings-row');
    if (!model) return;
    const r = model.cloneNode(true);
    r.querySelector('h3').textContent = 'زر «كمّل» العائم';
    r.querySelector('p').textContent = 'آخر كتاب قريته يبقى قدّامك بأسفل الصفحات: ضغطة وحدة وترجع لنفس الصفحة.';
    K.setIcon(r.querySelector('.n-tile'), 'BookOpen');
    const sw = r.querySelector('[role="switch"]');
    sw.dataset.look = 'cont';
    sw.setAttribute('aria-label', 'زر «كمّل» العائم');
    K.setSwitch(sw, look.exp.cont !== false);
    sw.addEventListener('click', () => { setExp('cont', look.exp.cont === false); K.setSwitch(sw, look.exp.cont !== false); });
    const last = m.querySelector('#navRow') || [...m.querySelectorAll('[role="switch"][data-look]')].pop()?.closest('.n-settings-row');
    (last || model).after(r);
  }

  // ---- settings: the look's rows, the grade, the language, erasing, the policy links ----
  let lookRowsHost = null;
  const LOOK_ROWS = [['أصوات الأزرار', 'sound'], ['حركة الواجهة', 'motion'], ['المظهر الداكن', 'dark']];
  // The three switches carry `data-look`; one that only says it in its label is found by that.
  const lookSwitches = (m, label, key) => new Set([...m.querySelectorAll(`[role="switch"][data-look="${key}"]`), ...I18N.byLabel(m, label, '[role="switch"]')]);

  function syncLookRows() {
    const m = lookRowsHost;
    if (!m || !m.isConnected) return;
    for (const [label, key] of LOOK_ROWS) for (const sw of lookSwitches(m, label, key)) setSwitch(sw, !!exp[key]);
    for (const b of m.querySelectorAll('.n-swatch[data-accent]')) {
      const k = b.dataset.accent;
      b.setAttribute('aria-checked', String(k === (exp.accent in ACCENTS ? exp.accent : 'violet')));
      b.tabIndex = b.getAttribute('aria-checked') === 'true' ? 0 : -1;
      b.style.setProperty('--sw', ACCENTS[k][exp.dark ? 'dark' : 'light'][0]);
    }
  }

  /** Binds the settings page's look rows (switches and colours) and the language row. */
  function lookRows(m) {
    lookRowsHost = m;
    for (const [label, key] of LOOK_ROWS) {
      for (const sw of lookSwitches(m, label, key)) sw.addEventListener('click', () => setExp(key, !exp[key], true));
    }
    for (const b of m.querySelectorAll('.n-swatch[data-accent]')) {
      b.addEventListener('click', () => {
        const k = b.dataset.accent;
        if (!(k in ACCENTS) || k === exp.accent) return;
        setExp('accent', k, true);
        toast('صار لون التطبيق ' + ACCENTS[k].name);
      });
    }
    const lang = m.querySelector('#langRow');
    if (lang) {
      const v = lang.querySelector('.n-value');
      if (v) { v.textContent = LANG === 'en' ? 'English' : 'العربية'; v.setAttribute('translate', 'no'); }
      const p = lang.querySelector('p');
      if (p) p.textContent = LANG === 'en' ? 'واجهة إنكليزية، من اليسار لليمين' : 'واجهة عربية، مصممة من اليمين لليسار';
      lang.addEventListener('click', () => I18N.dialog());
      lang.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); I18N.dialog(); } });
    }
    syncLookRows();
  }

  function settings(m) {
    lookRows(m);
    navRow(m);
    contRow(m);
    const g = gradeNow();
    const gradeValue = $(m, '#gradeRow .n-value');
    if (gradeValue) { if (g) gradeValue.textContent = g.name; else gradeValue.remove(); }
    for (const a of m.querySelectorAll('a[href^="/study/policy#"]')) a.setAttribute('href', '/study/policy?at=' + a.getAttribute('href').split('#')[1]);
    const erase = slot(m, 'erase');
    if (erase) setText(erase.closest('.n-settings-row').querySelector('p'), 'امسح تقدّمك وتفضيلاتك من هذا الجهاز');
    erase?.addEventListener('click', () => {
      const body = document.createElement('p');
      body.textContent = 'كل بياناتك (تقدّمك، ملاحظاتك ورسوماتك على الصفحات، نتائج اختباراتك، تفضيلاتك، والكتب اللي نزّلتها) محفوظة على هذا الجهاز فقط. مسحها نهائي ولا يمكن التراجع عنه.';
      body.style.cssText = 'margin:0;font-size:13px;line-height:1.9';
      layer.dialog({
        title: 'حذف البيانات', body,
        actions: [
          { label: 'امسح بياناتي', variant: 'destructive', onClick: async () => { await KV.clear(); toast('مُسحت بياناتك من هذا الجهاز'); setTimeout(() => location.reload(), 900); } },
          { label: 'إلغاء', variant: 'outline' },
        ],
      });
    });
  }

  /** Gives the shell's own fillings to the pages whose owners have not given theirs. */
  function register() {
    nav.ownFill('focus', (m) => timer.wire(m));
    nav.ownFill('settings', settings);
    nav.ownFill('landing', landingScreen.landing);
    nav.ownFill('dashboard', homeScreen.fill);
    nav.onDashboard(makeWeekAndGoal({ setIcon: K.setIcon }));
    nav.ownFill('books', library.books);
    nav.ownFill('note', library.note);
    nav.ownFill('notes', booklets.notes);
    nav.ownFill('grade', library.grade);
    homeScreen.mountBar(nav.shell);
    makeCont({ setIcon: K.setIcon, exp: look.exp, setExp, toast, onShow: (fn) => bus.on('ui2:show', fn) }).mount(nav.shell);
    nav.ownFill('profile', profile);
    if (!built('UI2A')) { nav.ownFill('login', guestOnly); nav.ownFill('signup', guestOnly); }
  }

  return { register, prune, lookRows, syncLookRows };
}
