// The shell's navigation: the page registry, going from screen to screen with the browser history
// (so back always returns to the previous screen), the side menu and its tags, and the clicks
// inside the app (named actions, links, the narrow-screen menu).
import { built, call, maybe } from '../core/registry.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { bus, diag, sleep } from '../core/core.js';
import { I18N } from '../core/ui2-en.js';
import { Library } from '../content/library.js';
import { Premium } from '../content/premium.js';

/**
 * The built-in study pages: title in the breadcrumb, level (0 home, deeper is higher), highlighted
 * entry, and `owner`: the module that fills the page, when that module may not be built yet (the
 * page is then unknown, its menu entry and the links to it are left out).
 */
export const PAGES = Object.freeze({
  dashboard: { title: 'الرئيسية', level: 0 },
  books: { title: 'المكتبة الدراسية', level: 1 },
  notes: { title: 'الملازم والملخصات', level: 1 },
  note: { title: 'التفاصيل', level: 2, nav: (q) => (new URLSearchParams(q).get('kind') === 'booklet' ? 'notes' : 'books') },
  videos: { title: 'فيديو يساعدك', level: 1 },
  quizzes: { title: 'اختبر نفسك', level: 1, owner: 'UI2X' },
  quiz: { title: 'الاختبار', level: 2, nav: 'quizzes', owner: 'UI2X' },
  result: { title: 'نتيجة الاختبار', level: 3, nav: 'quizzes', owner: 'UI2X' },
  focus: { title: 'وقت التركيز', level: 1 },
  achievements: { title: 'إنجازاتي', level: 1, owner: 'Progress' },
  profile: { title: 'حسابي', level: 1 },
  settings: { title: 'الإعدادات', level: 1 },
  help: { title: 'المساعدة', level: 2 },
  policy: { title: 'السياسات والخصوصية', level: 2 },
});
/** The full pages and the template each is drawn on; `verify` belongs to the account module. */
export const FULL = Object.freeze({ landing: 'landing', login: 'login', signup: 'signup', grade: 'login', verify: 'login' });
const FULL_OWNER = Object.freeze({ verify: 'UI2A' });
/**
 * Study pages a student may read before choosing a grade, before signing up and before entering
 * the app: the help and the policy (readable before consenting to it). Following a link to them
 * does not count as entering.
 */
const OPEN = Object.freeze(new Set(['help', 'policy']));

/**
 * @param {object} ui the shell's parts: `kit` (template helpers), `layer`, `motion`, `look`,
 *   `acts` (named actions), `setExp`, `openExternal`
 */
export function makeNav(ui) {
  const { kit: K, layer, motion, look } = ui;
  const { tpl, setIcon, setText, fit } = K;
  const toast = (t) => layer.toast(t);

  // ---- registry ----
  const composed = new Map();   // name → definition
  const fills = new Map();      // built-in page → its own filling function
  const afters = new Map();     // page → [fn]
  const dashHooks = [];

  // ---- state ----
  const cur = { page: null, q: '', full: false, wrapper: null };
  let seq = 0;
  let hiding = false;
  let pops = 0;
  let session = null;
  let appRoot = null;
  let shell = null;
  let full = null;
  let main = null;

  // ---- pages ----
  // A page whose owner this build does not have yet is not a page of this build.
  const ownerHere = (owner) => !owner || built(owner);
  const isFull = (p) => Object.hasOwn(FULL, p) && ownerHere(FULL_OWNER[p]);
  const isStudy = (p) => (Object.hasOwn(PAGES, p) && ownerHere(PAGES[p].owner)) || composed.has(p);
  const known = (p) => isFull(p) || isStudy(p);
  const levelOf = (p) => (composed.get(p)?.level ?? PAGES[p]?.level ?? (p ? 0 : 0));
  const titleOf = (p) => composed.get(p)?.title ?? PAGES[p]?.title ?? '';
  function navOf(p, q) {
    const n = composed.get(p)?.nav ?? PAGES[p]?.nav ?? p;
    return typeof n === 'function' ? n(q) : n;
  }

  /** The filling function of a page: a composed page's `wire`, else the one its owner gave. */
  function wireOf(p) {
    if (composed.has(p)) return composed.get(p).wire;
    if (fills.has(p)) return fills.get(p);
    if ((p === 'signup' || p === 'login' || p === 'verify') && built('UI2A')) return (m, q) => call('UI2A', p, m, q);
    return null;
  }

  const still = () => motion.still();
  const area = () => (cur.full ? full : main);

  const gradeMissing = () => !Library.grade;

  function highlight(name) {
    if (!shell) return;
    for (const a of shell.querySelectorAll('.n-nav-link')) {
      const on = a.getAttribute('href') === '/study/' + name;
      if (on) a.setAttribute('aria-current', 'page'); else a.removeAttribute('aria-current');
    }
  }

  /** Re-marks coming-soon entries: the videos entry, and tools not yet open for the grade. */
  function updateTags() {
    if (!shell) return;
    const soon = { '/study/videos': 'الفيديوهات' };
    for (const [href, what] of Object.entries(soon)) {
      const a = shell.querySelector(`.n-nav[data-nav="study"] a[href="${href}"]`);
      if (!a) continue;
      a.setAttribute('aria-disabled', 'true');
      a.dataset.act = 'soon';
      a.dataset.what = what;
      tag(a, 'قريبًا', true);
    }
    for (const a of shell.querySelectorAll('.n-nav[data-nav="tools"] a')) {
      const name = a.getAttribute('href').slice(7);
      const def = composed.get(name);
      let soonHere = false;
      try { soonHere = !!Premium.soon(name); } catch (e) { diag('ui2 tags: ' + (e?.message || e)); }
      if (soonHere) tag(a, 'قريبًا', true); else if (def?.menu?.isNew) tag(a, 'جديد', false); else tag(a, null);
    }
  }
  function tag(a, text, soon) {
    let t = a.querySelector('.n-nav-tag');
    if (!text) { t?.remove(); return; }
    if (!t) { t = document.createElement('span'); t.className = 'n-nav-tag'; a.appendChild(t); }
    t.textContent = text;
    t.toggleAttribute('data-soon', !!soon);
  }

  function buildToolsMenu() {
    if (!shell) return;
    shell.querySelector('.n-nav[data-nav="tools"]')?.previousElementSibling?.remove();
    shell.querySelector('.n-nav[data-nav="tools"]')?.remove();
    const tools = [...composed.entries()].filter(([, d]) => d.menu).sort((a, b) => (a[1].order ?? 50) - (b[1].order ?? 50));
    if (!tools.length) return;
    const study = shell.querySelector('.n-nav[data-nav="study"]');
    const model = study.querySelector('a[href="/study/videos"]') || study.querySelector('a');
    const cap = document.createElement('div');
    cap.className = 'n-nav-caption';
    cap.textContent = 'أدوات تساعدك';
    const nav = document.createElement('nav');
    nav.className = 'n-nav';
    nav.dataset.nav = 'tools';
    nav.setAttribute('aria-label', 'أدوات تساعدك');
    for (const [name, d] of tools) {
      const a = model.cloneNode(true);
      a.setAttribute('href', '/study/' + name);
      a.removeAttribute('aria-disabled');
      a.removeAttribute('data-act');
      a.removeAttribute('data-what');
      a.removeAttribute('aria-current');
      a.querySelector('.n-nav-tag')?.remove();
      setIcon(a, d.menu.icon || 'Sparkles');
      const label = a.querySelector('span');
      if (label) label.textContent = d.menu.text || d.title; else setText(a, d.menu.text || d.title);
      if (d.menu.isNew) tag(a, 'جديد', false);
      nav.appendChild(a);
    }
    study.after(cap, nav);
  }

  // ---- the narrow-screen menu ----
  let menuOpen = false;
  function menu(open) {
    if (!shell) return;
    const want = open === undefined ? !menuOpen : !!open;
    if (want === menuOpen) return;
    menuOpen = want;
    shell.classList.toggle('n-menu-open', want);
    shell.querySelector('.n-mobile-menu')?.setAttribute('aria-expanded', String(want));
    if (want && !still()) {
      const side = shell.querySelector('.n-app-sidebar');
      motion.stagger(side.querySelectorAll('.n-nav-caption, .n-nav-link'), { x: 20, y: 0, step: 20, delay: 70, dur: 340, max: 16 });
    }
  }

  // ---- history ----
  function saveY() {
    if (!appRoot) return;
    const st = history.state && typeof history.state === 'object' ? history.state : {};
    if (st.ui2) { try { history.replaceState({ ...st, y: appRoot.scrollTop }, ''); } catch { /* ignore */ } }
  }
  function record(page, query, o) {
    const st = { ui2: page, q: query, y: 0 };
    const here = history.state;
    try {
      if (o.noPush) return;
      if (o.replace || (here && here.ui2 === page && (here.q || '') === query)) history.replaceState(st, '');
      else history.pushState(st, '');
    } catch (e) { diag('ui2 history: ' + e.message); }
  }

  // ---- going to a page ----
  /**
   * Shows a page. Options: `noPush`, `replace`, `back`, `instant`, `y`.
   * @returns {Promise<void>}
   */
  async function go(page, query, o = {}) {
    let q = String(query ?? '').replace(/^\?/, '');
    if (page === 'reader') { ui.acts.read(null, null, Number(new URLSearchParams(q).get('page')) || undefined); return; }
    if (!known(page)) page = 'dashboard';
    if (isStudy(page) && !OPEN.has(page)) {
      if (gradeMissing()) { page = 'grade'; q = ''; } else {
        let g = null;
        try { g = maybe('UI2A', 'gate', page) || null; } catch (e) { diag('ui2 gate: ' + (e?.message || e)); }
        if (g && known(g)) { page = g; q = ''; }
      }
    }
    const my = ++seq;
    const refresh = !!o.noPush && !!o.instant && page === cur.page && q === cur.q;
    if (!refresh && !o.back && cur.page) saveY();
    const from = cur.page;
    const dir = o.back ? 'back' : !from ? 'fade' : levelOf(page) > levelOf(from) ? 'fwd' : levelOf(page) < levelOf(from) ? 'back' : 'fade';
    const fullPage = isFull(page);

    // Build first: a page that cannot be built leaves the screen as it was.
    const wrapper = document.createElement('div');
    wrapper.className = 'nz-page';
    wrapper.dataset.page = page;
    try {
      const def = composed.get(page);
      wrapper.append(def ? def.build(new URLSearchParams(q)) ?? '' : tpl(fullPage ? FULL[page] : page));
    } catch (e) {
      diag(`ui2 ${page}: ${e?.message || e}`);
      return;
    }

    // The page on screen leaves.
    let leaving = Promise.resolve();
    const moving = !!cur.wrapper && !o.instant && !refresh && !still();
    if (moving) {
      bus.emit('ui2:nav', from, page, dir);
      motion.cancelLater();
      hiding = true;
      const lifted = motion.lift(area(), cur.wrapper, dir);
      if (lifted) leaving = lifted;
      else await motion.leave(cur.wrapper, { y: 0 });
      if (my !== seq) { hiding = false; return; }
    } else if (cur.wrapper) motion.cancelLater();

    // Put the page in place.
    const scrollBefore = appRoot.scrollTop;
    if (cur.wrapper && cur.wrapper.isConnected) cur.wrapper.remove();
    shell.hidden = fullPage;
    full.hidden = !fullPage;
    const host = fullPage ? full : main;
    host.replaceChildren(wrapper);
    const shown = !refresh && !still();
    if (shown) host.style.opacity = '0';
    cur.page = page; cur.q = q; cur.full = fullPage; cur.wrapper = wrapper;
    if (!fullPage) {
      highlight(navOf(page, q));
      const crumb = shell.querySelector('.n-breadcrumb strong');
      if (crumb) crumb.textContent = titleOf(page);
      if (!refresh) menu(false);
      updateTags();
    }
    if (!refresh) appRoot.scrollTop = 0;
    bus.emit('ui2:show', page, q, fullPage);
    record(page, q, o);

    // Fill: the page's own filling, then the added fills in order; a newer navigation stops them.
    let late = false;
    let filledAt = 0;
    const params = new URLSearchParams(q);
    const filling = (async () => {
      const wire = wireOf(page);
      let st;
      if (wire) {
        try { st = await wire(wrapper, params, page); } catch (e) { diag(`ui2 ${page}: ${e?.message || e}`); }
      }
      if (page === 'dashboard' && dashHooks.length && my === seq) {
        if (!st) { try { st = await maybe('Progress', 'stats'); } catch (e) { diag('ui2 dashboard: ' + (e?.message || e)); } }
        await runDashboard(wrapper, st);
      }
      for (const fn of afters.get(page) || []) {
        if (my !== seq) return;
        try { await fn(wrapper, params, page); } catch (e) { diag(`ui2 ${page}+: ${e?.message || e}`); }
      }
      if (my === seq && ui.prune) ui.prune(wrapper);
      filledAt = performance.now();
    })();

    await Promise.all([Promise.race([filling, sleep(140)]), leaving]);
    hiding = false;
    if (my !== seq) return;
    late = !filledAt;

    // Show it.
    look.applyExp(setIcon, I18N.byLabel);
    fit(wrapper);
    const at = params.get('at');
    const place = () => {
      if (at) {
        const el = document.getElementById(at);
        if (el) appRoot.scrollTop += el.getBoundingClientRect().top - appRoot.getBoundingClientRect().top - 12;
      } else if (o.back && o.y != null) appRoot.scrollTop = o.y;
      else if (refresh) appRoot.scrollTop = scrollBefore;
    };
    place();
    host.style.opacity = '';
    if (shown) {
      const off = dir === 'fwd' ? { x: -24, y: 0 } : dir === 'back' ? { x: 24, y: 0 } : { y: 16 };
      const blocks = motion.blocks(wrapper);
      motion.stagger(blocks, off);
      motion.later(blocks);
      motion.bars(wrapper, 260);
    }
    if (late) {
      const y0 = appRoot.scrollTop;
      await filling;
      if (my !== seq) return;
      fit(wrapper);
      if ((at || (o.back && o.y != null)) && Math.abs(appRoot.scrollTop - y0) <= 4) place();
    }
  }

  /** Redraws the current page in place, unless a page is leaving. */
  function refresh() {
    if (hiding || !cur.page) return Promise.resolve();
    return go(cur.page, cur.q, { noPush: true, instant: true });
  }

  /** The booklets are loaded: the home and the booklet pages redraw. */
  function ready() {
    if (['dashboard', 'notes', 'note'].includes(cur.page)) return refresh();
    return Promise.resolve();
  }

  // ---- clicks inside the app ----
  const inside = (t) => !!(t && (appRoot?.contains(t) || layer.el().contains(t)));

  function onClick(e) {
    const t = e.target instanceof Element ? e.target : null;
    if (!t || !inside(t)) return;
    const actEl = t.closest('[data-act]');
    if (actEl && Object.hasOwn(ui.acts, actEl.dataset.act) && inside(actEl)) {
      e.preventDefault();
      try { ui.acts[actEl.dataset.act](actEl, e); } catch (err) { diag('ui2 act ' + actEl.dataset.act + ': ' + (err?.message || err)); }
      return;
    }
    if (t.closest('.n-app-shell .n-mobile-menu')) { menu(); return; }
    if (t.closest('.n-sidebar-scrim')) { menu(false); return; }
    // The sound button: marked `data-sound` in our templates; one that only says so in its label counts too.
    const btn = t.closest('button[data-sound], button[aria-label]');
    if (btn && btn.getAttribute('role') !== 'switch' && !btn.closest('[role="switch"]')
      && (btn.hasAttribute('data-sound') || (I18N.attr(btn, 'aria-label') || '').includes('أصوات الأزرار'))) {
      ui.setExp('sound', !look.exp.sound, true);
      toast(look.exp.sound ? 'أصوات الأزرار تعمل' : 'أصوات الأزرار مطفأة');
      return;
    }
    const a = t.closest('a[href]');
    if (!a) return;
    if (a.getAttribute('aria-disabled') === 'true') { e.preventDefault(); return; }
    const href = a.getAttribute('href');
    if (/^(https?|mailto):/i.test(href)) { e.preventDefault(); ui.openExternal(href); return; }
    if (href === '#') { e.preventDefault(); return; }
    if (href.startsWith('#')) {
      e.preventDefault();
      document.getElementById(href.slice(1))?.scrollIntoView({ behavior: still() ? 'auto' : 'smooth', block: 'start' });
      return;
    }
    const m = href.match(/^\/study\/([a-z0-9-]+)(?:\?([^#]*))?(?:#(.*))?$/);
    if (m) {
      e.preventDefault();
      if (!OPEN.has(m[1])) enterApp();
      const params = new URLSearchParams(m[2] || '');
      if (m[3]) params.set('at', m[3]);
      go(m[1], params.toString());
      return;
    }
    if (/^\/login(\?|$)/.test(href)) {
      e.preventDefault();
      // Without accounts in this build, the way in is the guest's: straight into the app.
      if (!built('UI2A')) { enterApp(); go('dashboard'); return; }
      // Already signed in: the forms have nothing to ask; the way in leads home.
      if (maybe('UI2A', 'on') && maybe('UI2A', 'signedIn')) { enterApp(); go('dashboard'); return; }
      go(new URLSearchParams(href.split('?')[1] || '').get('mode') === 'signup' ? 'signup' : 'login');
      return;
    }
    if (href === '/') { e.preventDefault(); go('landing'); }
  }

  function onPointerDown(e) {
    const t = e.target instanceof Element ? e.target : null;
    if (!t || !inside(t)) return;
    if (t.closest('button, a, [role="tab"], [role="switch"], [role="radio"], label, [data-act]')) look.tone();
    const a = t.closest('a[href^="/study/"]');
    const name = a?.getAttribute('href').slice(7).split(/[?#]/)[0];
    const def = name && composed.get(name);
    if (def?.warm) { try { def.warm(); } catch (err) { diag('ui2 warm: ' + (err?.message || err)); } }
  }

  function onPop(e) {
    if (pops > 0) { pops -= 1; return; }
    if (call('UI2R', 'pickerBack')) return;
    if (maybe('UI2X', 'isOpen')) { call('UI2X', 'close'); return; }
    if (document.body.classList.contains('reading')) { call('UI2R', 'close', true); return; }
    const st = e.state;
    if (st && st.ui2 && (st.ui2 !== cur.page || (st.q || '') !== cur.q)) go(st.ui2, st.q || '', { noPush: true, back: true, y: st.y });
  }


  /** Entering the app from a link: remembered, with a guest session when there is none. */
  function enterApp() {
    KV.set(KEYS.onboarded, true);
    if (!session) {
      session = { kind: 'guest', at: Date.now() };
      KV.set(KEYS.session, session);
    }
  }

  /**
   * Builds the frame (the root with the shell and the full-page container) and starts listening
   * for clicks, pointer presses, history pops and resizes. `session` is the stored one.
   */
  function mount(stored) {
    session = stored || null;
    appRoot = document.createElement('div');
    appRoot.className = 'nz nz-app';
    appRoot.dir = document.documentElement.dir || 'rtl';
    appRoot.lang = document.documentElement.lang || 'ar';
    appRoot.append(tpl('shell'));
    shell = appRoot.querySelector('.n-app-shell');
    main = shell.querySelector('.n-app-main');
    full = document.createElement('div');
    full.className = 'nz-full';
    full.hidden = true;
    appRoot.appendChild(full);
    shell.querySelector('.n-preview-banner')?.remove();
    shell.querySelector('.n-app-topbar a[href="/login"]')?.remove();
    const bottom = shell.querySelector('.n-sidebar-bottom');
    if (bottom) setText(bottom, 'الصفحة الترحيبية');
    // Entries of pages this build does not have yet are left out of the menu.
    for (const [name, def] of Object.entries(PAGES)) {
      if (!ownerHere(def.owner)) shell.querySelector(`.n-nav a[href="/study/${name}"]`)?.remove();
    }
    document.body.appendChild(appRoot);
    buildToolsMenu();
    updateTags();

    appRoot.addEventListener('click', onClick);
    layer.el().addEventListener('click', onClick);
    appRoot.addEventListener('pointerdown', onPointerDown, { passive: true });
    window.addEventListener('popstate', onPop);
    let fitTimer = 0;
    window.addEventListener('resize', () => {
      clearTimeout(fitTimer);
      fitTimer = setTimeout(() => { fit(cur.wrapper); if (innerWidth > 800) menu(false); }, 120);
    });
    document.fonts?.ready?.then(() => fit(cur.wrapper));
  }

  // ---- registry operations ----
  /** Registers a composed page, or gives a built-in page its own filling (`wire`). */
  function page(name, def) {
    if (Object.hasOwn(PAGES, name) || Object.hasOwn(FULL, name)) {
      if (def?.wire) fills.set(name, def.wire);
      return;
    }
    composed.set(name, { level: 1, order: 50, ...def });
    if (shell) { buildToolsMenu(); updateTags(); }
  }
  /** The shell's own filling of a built-in page, used unless the page's owner gives one. */
  function ownFill(name, fn) { if (!fills.has(name)) fills.set(name, fn); }
  function after(name, fn) {
    if (!afters.has(name)) afters.set(name, []);
    afters.get(name).push(fn);
  }
  /** A home section: `fn(m, stats)` after the home's own filling, in registration order. */
  function onDashboard(fn) { dashHooks.push(fn); }
  /** Runs the home sections (the home's filling calls this with the progress statistics). */
  async function runDashboard(m, st) {
    for (const fn of dashHooks) {
      try { await fn(m, st); } catch (e) { diag('ui2 dashboard: ' + (e?.message || e)); }
    }
  }

  return {
    mount, go, refresh, ready, menu, enterApp, known,
    /** Whether showing this page counts as entering the app (the open pages do not). */
    entering: (p) => isStudy(p) && !OPEN.has(p),
    /** Signing out as a guest: the next link into the app starts a new guest session. */
    signOut: () => { session = null; },
    expectPop: () => { pops += 1; },
    page, ownFill, after, onDashboard, runDashboard,
    cur,
    get session() { return session; },
    get root() { return appRoot; },
    get shell() { return shell; },
  };
}
