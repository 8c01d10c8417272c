// UI2: the frame every screen lives in. A side menu and a top bar around the main area for the
// study pages, a full-screen container for the welcome, sign-in and grade pages. Screens are
// templates stored in the page; UI2 clones one, lets its owner fill it, and moves between screens
// with the browser history so back always returns to the previous screen. It also owns the layer
// (notices and dialogs), the registry through which other modules add pages, menu entries and
// sections, the named actions, and the choice of the first screen.
import { define, V } from '../core/registry.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { diag, sleep } from '../core/core.js';
import { LANG, RTL, I18N } from '../core/ui2-en.js';
import ICONS from './icons.json';
import { artFor } from './art.js';
import { AR, iso, lam, esc, ORD, ytId, chapterAt } from './text.js';
import { makeMotion } from './motion.js';
import { makeLook, ACCENTS } from './look.js';
import { makeLayer } from './layer.js';
import { makeFocusTimer } from './focus.js';

/** The built-in study pages: title in the breadcrumb, level (0 home, deeper is higher), highlighted entry. */
export const PAGES = Object.freeze({
  dashboard: { title: 'الرئيسية', level: 0 },
  books: { title: 'المكتبة الدراسية', level: 1 },
  notes: { title: 'الملازم والملخصات', level: 1 },
  note: { title: 'التفاصيل', level: 2, nav: (q) => (new URLSearchParams(q).get('kind') === 'booklet' ? 'notes' : 'books') },
  videos: { title: 'فيديو يساعدك', level: 1 },
  quizzes: { title: 'اختبر نفسك', level: 1 },
  quiz: { title: 'الاختبار', level: 2, nav: 'quizzes' },
  result: { title: 'نتيجة الاختبار', level: 3, nav: 'quizzes' },
  focus: { title: 'وقت التركيز', level: 1 },
  achievements: { title: 'إنجازاتي', level: 1 },
  profile: { title: 'حسابي', level: 1 },
  settings: { title: 'الإعدادات', level: 1 },
  help: { title: 'المساعدة', level: 2 },
  policy: { title: 'السياسات والخصوصية', level: 2 },
});
/** The full pages and the template each is drawn on. */
export const FULL = Object.freeze({ landing: 'landing', login: 'login', signup: 'signup', grade: 'login', verify: 'login' });

const kebab = (n) => n.replace(/([a-z0-9])([A-Z])/g, '$1-$2').replace(/([a-zA-Z])(\d)/g, '$1-$2').toLowerCase();
const SVGNS = 'http://www.w3.org/2000/svg';

export const UI2 = define('UI2', () => {
  // ---- registry ----
  const composed = new Map();   // name → definition
  const fills = new Map();      // built-in page → its own filling function
  const afters = new Map();     // page → [fn]
  const dashHooks = [];
  const showHooks = [];
  const navHooks = [];
  const openHooks = [];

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
  let started = false;

  const look = makeLook({ still: () => motion.still() });
  const exp = look.exp;
  const motion = makeMotion(() => exp.motion !== false);
  const layer = makeLayer({ kit: (k) => kit(k), still: () => motion.still() });
  const { toast, dialog, confirmDialog } = layer;

  // ---- icons and templates ----
  let icons = null;
  function iconSet() {
    if (icons) return icons;
    try { icons = JSON.parse(document.getElementById('d2-icons')?.textContent || 'null'); } catch { icons = null; }
    icons = icons || ICONS;
    return icons;
  }

  /** A line icon as an SVG element (16 px by default). */
  function icon(name, size = 16) {
    const s = document.createElementNS(SVGNS, 'svg');
    s.setAttribute('xmlns', SVGNS);
    s.setAttribute('width', String(size));
    s.setAttribute('height', String(size));
    s.setAttribute('viewBox', '0 0 24 24');
    s.setAttribute('fill', 'none');
    s.setAttribute('stroke', 'currentColor');
    s.setAttribute('stroke-width', '2');
    s.setAttribute('stroke-linecap', 'round');
    s.setAttribute('stroke-linejoin', 'round');
    s.setAttribute('aria-hidden', 'true');
    s.setAttribute('class', `n-lucide n-lucide-${kebab(name)}`);
    s.innerHTML = iconSet()[name] || '';
    return s;
  }

  /** Replaces the first icon of host, keeping its size. */
  function setIcon(host, name) {
    if (!host) return;
    const old = host.querySelector('svg.n-lucide');
    const size = old ? Number(old.getAttribute('width')) || 16 : 16;
    const s = icon(name, size);
    if (old) old.replaceWith(s); else host.prepend(s);
  }

  /** Replaces the first non-empty text node and drops the other text nodes, keeping icons. */
  function setText(el, text) {
    if (!el) return;
    const nodes = [];
    const it = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = it.nextNode(); n; n = it.nextNode()) nodes.push(n);
    const first = nodes.find((n) => n.nodeValue.trim());
    if (first) {
      first.nodeValue = text;
      for (const n of nodes) if (n !== first && !n.parentElement?.closest('svg')) n.remove();
    } else el.append(document.createTextNode(text));
  }

  // Icons and pictures are put in once, when a template is first read.
  function hydrate(root) {
    for (const i of root.querySelectorAll('i[data-icon]')) i.replaceWith(icon(i.dataset.icon, Number(i.dataset.size) || 16));
    const art = artFor(!!exp.dark);
    for (const img of root.querySelectorAll('img[data-art]')) {
      if (!img.getAttribute('src')) img.setAttribute('src', art[img.dataset.art] || '');
      img.decoding = 'async';
    }
  }

  const tpls = new Map();
  /** A clone of a screen template's content; a missing template gives an empty fragment. */
  function tpl(name) {
    let t = tpls.get(name);
    if (!t) {
      t = document.createElement('template');
      const src = document.getElementById('tpl2-' + name);
      t.innerHTML = src ? src.textContent : '';
      hydrate(t.content);
      tpls.set(name, t);
    }
    return t.content.cloneNode(true);
  }

  let kitRoot = null;
  /** A ready-made kit component, without its mark; throws when the kit lacks it. */
  function kit(key) {
    if (!kitRoot) { kitRoot = document.createElement('div'); kitRoot.append(tpl('kit')); }
    const el = kitRoot.querySelector(`[data-kit="${CSS.escape(key)}"]`);
    if (!el) throw new Error('design kit has no ' + key);
    const c = el.cloneNode(true);
    c.removeAttribute('data-kit');
    for (const k of c.querySelectorAll('[data-kit]')) k.removeAttribute('data-kit');
    return c;
  }

  /** Marks tab i of a tab row as chosen and scrolls an overflowing row to it. */
  function selectTab(tabs, i) {
    const list = [...(tabs?.querySelectorAll('[role="tab"]') || [])];
    list.forEach((t, j) => {
      const on = j === i;
      t.setAttribute('aria-selected', String(on));
      t.tabIndex = on ? 0 : -1;
      if (on) { t.setAttribute('data-active', ''); t.setAttribute('data-selected', ''); } else { t.removeAttribute('data-active'); t.removeAttribute('data-selected'); }
    });
    const t = list[i];
    if (t && tabs.scrollWidth > tabs.clientWidth) t.scrollIntoView({ block: 'nearest', inline: 'center', behavior: motion.still() ? 'auto' : 'smooth' });
  }

  /** Turns a kit switch on or off. */
  function setSwitch(sw, on) {
    if (!sw) return;
    sw.setAttribute('aria-checked', String(!!on));
    for (const el of [sw, ...sw.querySelectorAll('[data-slot="switch-thumb"], .n-switch-thumb')]) {
      el.toggleAttribute('data-checked', !!on);
      el.toggleAttribute('data-unchecked', !on);
    }
  }

  /** A thin progress bar clamped to 0..100 with progressbar semantics. */
  function miniBar(percent, cls) {
    const p = Math.max(0, Math.min(100, Number(percent) || 0));
    const bar = document.createElement('span');
    bar.className = 'n-bar' + (cls ? ' ' + cls : '');
    bar.setAttribute('role', 'progressbar');
    bar.setAttribute('aria-valuemin', '0');
    bar.setAttribute('aria-valuemax', '100');
    bar.setAttribute('aria-valuenow', String(Math.round(p)));
    const fill = document.createElement('i');
    fill.style.width = p + '%';
    bar.appendChild(fill);
    return bar;
  }

  /** Shrinks book cover titles that overflow their cover (at most 6 steps, not below 13 px). */
  function fit(root) {
    for (const t of (root || document).querySelectorAll('.n-cover-title')) {
      t.style.fontSize = '';
      const cover = t.closest('.n-cover');
      if (!cover || !cover.clientWidth) continue;
      let size = parseFloat(getComputedStyle(t).fontSize);
      for (let i = 0; i < 6 && (t.scrollWidth > t.clientWidth + 1 || cover.scrollHeight > cover.clientHeight + 1) && size > 13; i++) {
        size = Math.max(13, Math.round((size * 0.88) * 2) / 2);
        t.style.fontSize = size + 'px';
      }
    }
  }

  // ---- pages ----
  const isFull = (p) => Object.hasOwn(FULL, p);
  const isStudy = (p) => Object.hasOwn(PAGES, p) || composed.has(p);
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
    if (p === 'signup' || p === 'login') return V.UI2A?.[p] ? (m, q) => V.UI2A[p](m, q) : null;
    if (p === 'verify') return V.UI2A?.verify ? (m) => V.UI2A.verify(m) : null;
    return null;
  }

  const still = () => motion.still();
  const area = () => (cur.full ? full : main);

  function gradeMissing() {
    const L = V.Library;
    return !!L && !L.grade;
  }

  function highlight(name) {
    if (!shell) return;
    for (const a of shell.querySelectorAll('.n-nav-link')) {
      const on = a.getAttribute('href') === '/study/' + name;
      if (on) a.setAttribute('aria-current', 'page'); else a.removeAttribute('aria-current');
    }
  }

  /** Re-marks coming-soon entries: the notes and videos entries, and tools not yet open for the grade. */
  function updateTags() {
    if (!shell) return;
    const soon = { '/study/notes': 'الملازم والملخصات', '/study/videos': 'الفيديوهات' };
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
      try { soonHere = !!V.Premium?.soon?.(name); } catch { soonHere = false; }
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
    if (page === 'reader') { ACTS.read(null, null, Number(new URLSearchParams(q).get('page')) || undefined); return; }
    if (!known(page)) page = 'dashboard';
    if (isStudy(page)) {
      if (gradeMissing()) { page = 'grade'; q = ''; } else {
        let g = null;
        try { g = V.UI2A?.gate?.(page) || null; } catch (e) { diag('ui2 gate: ' + (e?.message || e)); }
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
      for (const fn of navHooks) { try { fn(from, page, dir); } catch (e) { diag('ui2 nav: ' + (e?.message || e)); } }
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
    for (const fn of showHooks) { try { fn(page, q, fullPage); } catch (e) { diag('ui2 show: ' + (e?.message || e)); } }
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
        if (!st) { try { st = await V.Progress?.stats?.(); } catch { st = undefined; } }
        await runDashboard(wrapper, st);
      }
      for (const fn of afters.get(page) || []) {
        if (my !== seq) return;
        try { await fn(wrapper, params, page); } catch (e) { diag(`ui2 ${page}+: ${e?.message || e}`); }
      }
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

  // ---- actions ----
  function enterApp() {
    KV.set(KEYS.onboarded, true);
    if (!session) {
      session = { kind: 'guest', at: Date.now() };
      KV.set(KEYS.session, session);
    }
  }

  const ACTS = {
    read(el, _e, atPage) {
      const L = V.Library;
      const id = el?.dataset?.book || null;
      const book = id ? L?.book?.(id) : L?.current?.();
      const page = el?.dataset?.page ? Number(el.dataset.page) : atPage;
      if (L && (!book || (L.ready && !L.ready(book)))) { toast('كتب صفّك تنضاف قريبًا'); return; }
      if (!still()) for (const fn of openHooks) { try { fn(book); } catch (e) { diag('ui2 open: ' + (e?.message || e)); } }
      if (V.UI2R?.openBook) V.UI2R.openBook(page, book);
      else toast('كتب صفّك تنضاف قريبًا');
    },
    mine(el) {
      const R = V.UI2R;
      if (el?.dataset?.id && V.Mine?.open) V.Mine.open(el.dataset.id);
      else if (V.Mine?.pick) V.Mine.pick(el?.dataset?.subject);
      else if (R?.bookletTab) R.bookletTab(true);
      else toast('ملازم المدرّسين قريبًا');
    },
    booklet() { toast('ملازم المدرّسين قريبًا'); },
    soon(el) { toast((el?.dataset?.what || 'هذا القسم') + ' قريبًا'); },
    video() { toast('الفيديوهات قريبًا'); },
    'go-grade'() { go('grade', 'change=1'); },
    'go-quizzes'(el) { go('quizzes', el?.dataset?.book ? 'book=' + encodeURIComponent(el.dataset.book) : ''); },
    'resume-exam'() { if (V.UI2X?.openExam) V.UI2X.openExam(); else go('quiz'); },
    'go-focus'() { go('focus'); },
    news(el) { V.Catalog?.showNews?.(el?.dataset?.id); },
    diag() { if (V.Diagnostics?.open) V.Diagnostics.open(); else toast('فحص التطبيق قريبًا'); },
    back() {
      const before = cur.page;
      if (history.length > 1) {
        history.back();
        setTimeout(() => { if (cur.page === before && !document.body.classList.contains('reading')) go('dashboard'); }, 400);
      } else go('dashboard');
    },
  };

  // ---- clicks inside the app ----
  const inside = (t) => !!(t && (appRoot?.contains(t) || layer.el().contains(t)));
  const SOUND_LABEL = 'أصوات الأزرار';

  function onClick(e) {
    const t = e.target instanceof Element ? e.target : null;
    if (!t || !inside(t)) return;
    const actEl = t.closest('[data-act]');
    if (actEl && Object.hasOwn(ACTS, actEl.dataset.act) && inside(actEl)) {
      e.preventDefault();
      try { ACTS[actEl.dataset.act](actEl, e); } catch (err) { diag('ui2 act ' + actEl.dataset.act + ': ' + (err?.message || err)); }
      return;
    }
    if (t.closest('.n-app-shell .n-mobile-menu')) { menu(); return; }
    if (t.closest('.n-sidebar-scrim')) { menu(false); return; }
    const btn = t.closest('button[aria-label]');
    if (btn && (I18N.attr(btn, 'aria-label') || '').includes(SOUND_LABEL) && !btn.closest('[role="switch"]') && btn.getAttribute('role') !== 'switch') {
      setExp('sound', !exp.sound, true);
      toast(exp.sound ? 'أصوات الأزرار تعمل' : 'أصوات الأزرار مطفأة');
      return;
    }
    const a = t.closest('a[href]');
    if (!a) return;
    if (a.getAttribute('aria-disabled') === 'true') { e.preventDefault(); return; }
    const href = a.getAttribute('href');
    if (/^https?:/i.test(href)) { e.preventDefault(); openExternal(href); return; }
    if (href === '#') { e.preventDefault(); return; }
    if (href.startsWith('#')) {
      e.preventDefault();
      document.getElementById(href.slice(1))?.scrollIntoView({ behavior: still() ? 'auto' : 'smooth', block: 'start' });
      return;
    }
    const m = href.match(/^\/study\/([a-z0-9-]+)(?:\?([^#]*))?(?:#(.*))?$/);
    if (m) {
      e.preventDefault();
      enterApp();
      const params = new URLSearchParams(m[2] || '');
      if (m[3]) params.set('at', m[3]);
      go(m[1], params.toString());
      return;
    }
    if (/^\/login(\?|$)/.test(href)) {
      e.preventDefault();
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
    if (V.UI2X?.isOpen?.()) { V.UI2X.close?.(); return; }
    if (document.body.classList.contains('reading')) { V.UI2R?.close?.(true); return; }
    const st = e.state;
    if (st && st.ui2 && (st.ui2 !== cur.page || (st.q || '') !== cur.q)) go(st.ui2, st.q || '', { noPush: true, back: true, y: st.y });
  }

  function openExternal(url) {
    if (V.Native?.openExternal) return V.Native.openExternal(url);
    try { window.open(url, '_blank', 'noopener'); } catch { /* nothing to open with */ }
    return undefined;
  }

  // ---- the look ----
  function applyExp() { look.applyExp(setIcon, I18N.byLabel); }
  function setExp(key, value, soft) {
    return look.setExp(key, value, soft, () => { applyExp(); syncLookRows(); });
  }

  // The look's rows on the settings page: the three switches and the colour swatches.
  let lookRowsHost = null;
  function syncLookRows() {
    const m = lookRowsHost;
    if (!m || !m.isConnected) return;
    for (const [label, key] of [['أصوات الأزرار', 'sound'], ['حركة الواجهة', 'motion'], ['المظهر الداكن', 'dark']]) {
      for (const sw of I18N.byLabel(m, label, '[role="switch"]')) setSwitch(sw, !!exp[key]);
    }
    for (const b of m.querySelectorAll('.n-swatch[data-accent]')) {
      const k = b.dataset.accent;
      b.setAttribute('aria-checked', String(k === (exp.accent in ACCENTS ? exp.accent : 'violet')));
      b.tabIndex = b.getAttribute('aria-checked') === 'true' ? 0 : -1;
      b.style.setProperty('--sw', ACCENTS[k][exp.dark ? 'dark' : 'light'][0]);
    }
  }
  /** Binds the settings page's look rows (switches and colours) to the look record. */
  function lookRows(m) {
    lookRowsHost = m;
    for (const [label, key] of [['أصوات الأزرار', 'sound'], ['حركة الواجهة', 'motion'], ['المظهر الداكن', 'dark']]) {
      for (const sw of I18N.byLabel(m, label, '[role="switch"]')) sw.addEventListener('click', () => setExp(key, !exp[key], true));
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

  // The landing page's language switch and narrow-screen menu.
  function landingBasics(m) {
    const header = m.querySelector('.n-landing-header');
    if (header && !m.querySelector('#langToggle')) {
      const b = kit('btn-ghost-sm');
      b.id = 'langToggle';
      b.setAttribute('translate', 'no');
      const other = LANG === 'en' ? 'ar' : 'en';
      b.textContent = other === 'en' ? 'English' : 'العربية';
      b.lang = other;
      b.addEventListener('click', () => I18N.set(other));
      header.querySelector('.n-brand')?.after(b);
    }
    const nav = m.querySelector('.n-landing-nav');
    m.querySelector('.n-landing-header .n-mobile-menu')?.addEventListener('click', (e) => {
      const open = nav?.classList.toggle('n-is-open');
      e.currentTarget.setAttribute('aria-expanded', String(!!open));
    });
  }

  // ---- start ----
  /**
   * Draws the frame and the first screen. `opts.onboarding` (default on): a student who never
   * entered the app first sees the landing page.
   */
  async function init(opts = {}) {
    if (started) return;
    started = true;
    if (document.readyState === 'loading') await new Promise((ok) => document.addEventListener('DOMContentLoaded', ok, { once: true }));
    let onboarded = false;
    await Promise.all([
      look.load(),
      KV.get(KEYS.session).then((v) => { session = v || null; }, () => { session = null; }),
      KV.get(KEYS.onboarded).then((v) => { onboarded = !!v; }, () => { onboarded = false; }),
    ]);
    document.body.classList.add('d2-on');
    applyExp();
    layer.el();

    appRoot = document.createElement('div');
    appRoot.className = 'nz nz-app';
    appRoot.dir = RTL ? 'rtl' : 'ltr';
    appRoot.lang = LANG;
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
    document.body.appendChild(appRoot);
    buildToolsMenu();
    updateTags();

    fills.set('focus', (m) => timer.wire(m));
    if (!fills.has('settings')) fills.set('settings', (m) => lookRows(m));
    if (!fills.has('landing')) fills.set('landing', (m) => landingBasics(m));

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

    await Promise.allSettled([V.Progress?.init?.(), V.UI2R?.init?.(), V.UI2X?.init?.()].map((p) => Promise.resolve(p)));

    const A = V.UI2A;
    if (!onboarded && opts.onboarding !== false) await go('landing', '', { replace: true });
    else if (A?.on?.()) {
      try { if (!A.signedIn?.()) await A.noWays?.(); } catch (e) { diag('ui2 start: ' + (e?.message || e)); }
      await go('dashboard', '', { replace: true });
      try { A.refresh?.(); V.Compete?.sync?.(); } catch (e) { diag('ui2 start: ' + (e?.message || e)); }
    } else await go(session ? 'dashboard' : 'login', '', { replace: true });
  }

  const timer = makeFocusTimer({
    toast, AR, setIcon, setText, selectTab,
    onScreen: () => (cur.page === 'focus' && cur.wrapper?.isConnected ? cur.wrapper : null),
  });

  // ---- registry operations ----
  /** Registers a composed page, or gives a built-in page its own filling (`wire`). */
  function page(name, def) {
    if (Object.hasOwn(PAGES, name) || isFull(name)) {
      if (def?.wire) fills.set(name, def.wire);
      return;
    }
    composed.set(name, { level: 1, order: 50, ...def });
    if (shell) { buildToolsMenu(); updateTags(); }
  }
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
    init, ready, go, refresh, menu,
    expectPop: () => { pops += 1; },
    get current() { return cur.page; },
    get query() { return cur.q; },
    page, after, onDashboard, runDashboard,
    onShow: (fn) => showHooks.push(fn),
    onNav: (fn) => navHooks.push(fn),
    onOpen: (fn) => openHooks.push(fn),
    ACTS,
    toast, dialog, confirmDialog,
    get layer() { return layer.el(); },
    tpl, kit, icon, setIcon, setText, selectTab, setSwitch, miniBar, fit: () => fit(cur.wrapper),
    AR: (v) => AR(v), iso, lam, esc, ORD, chapterAt, openExternal, ytId,
    motion,
    exp, setExp, applyExp, ACCENTS, lookRows, repaint: () => look.repaint(),
    get root() { return appRoot; },
    get shell() { return shell; },
    timer,
    PAGES, FULL,
  };
});
