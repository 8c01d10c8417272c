// UI2: the frame every screen lives in. A side menu and a top bar around the main area for the
// study pages, a full-screen container for the welcome, sign-in and grade pages. One interface over
// the shell's parts, each in its own file: navigation and the page registry (nav.js), the notices
// and dialogs (layer.js), the template helpers (kit.js), the text helpers (text.js), the named
// actions (acts.js), the shell's own screens (screens.js), the look (look.js), motion (motion.js)
// and the focus timer (focus.js).
import { define, maybe } from '../core/registry.js';
import { KV } from '../core/kv.js';
import { KEYS } from '../core/keys.js';
import { bus, diag } from '../core/core.js';
import { I18N } from '../core/ui2-en.js';
import { Native } from '../core/native.js';
import { AR, iso, lam, esc, ORD, ytId, chapterAt } from './text.js';
import { makeMotion } from './motion.js';
import { makeLook, ACCENTS } from './look.js';
import { makeLayer } from './layer.js';
import { makeFocusTimer } from './focus.js';
import { makeKit } from './kit.js';
import { makeNav, PAGES, FULL } from './nav.js';
import { makeActs } from './acts.js';
import { makeScreens } from './screens.js';

export { PAGES, FULL };

export const UI2 = define('UI2', () => {
  let started = false;

  const look = makeLook({ still: () => motion.still() });
  const exp = look.exp;
  const motion = makeMotion(() => exp.motion !== false);
  const still = () => motion.still();
  const K = makeKit({ still, dark: () => !!exp.dark });
  const layer = makeLayer({ kit: (k) => K.kit(k), still });
  const { toast, dialog, confirmDialog } = layer;

  /** Opens an outside address in the student's browser (through the host when there is one). */
  function openExternal(url) { return Native.openExternal(url); }

  function applyExp() { look.applyExp(K.setIcon, I18N.byLabel); }
  function setExp(key, value, soft) {
    return look.setExp(key, value, soft, () => { applyExp(); screens.syncLookRows(); });
  }

  const acts = {};
  const parts = { kit: K, layer, motion, look, acts, setExp, openExternal, prune: null };
  const nav = makeNav(parts);
  Object.assign(acts, makeActs({ go: nav.go, cur: nav.cur, toast, still }));

  const timer = makeFocusTimer({
    toast, AR, setIcon: K.setIcon, setText: K.setText, selectTab: K.selectTab,
    onScreen: () => (nav.cur.page === 'focus' && nav.cur.wrapper?.isConnected ? nav.cur.wrapper : null),
  });
  const screens = makeScreens({ kit: K, layer, nav, look, setExp, timer });
  parts.prune = screens.prune;

  /**
   * Draws the frame and the first screen. `opts.onboarding` (default on): a student who never
   * entered the app first sees the landing page.
   */
  async function init(opts = {}) {
    if (started) return;
    started = true;
    if (document.readyState === 'loading') await new Promise((ok) => document.addEventListener('DOMContentLoaded', ok, { once: true }));
    let onboarded = false;
    let session = null;
    await Promise.all([
      look.load(),
      KV.get(KEYS.session).then((v) => { session = v || null; }, () => { session = null; }),
      KV.get(KEYS.onboarded).then((v) => { onboarded = !!v; }, () => { onboarded = false; }),
    ]);
    document.body.classList.add('d2-on');
    applyExp();
    layer.el();
    nav.mount(session);
    screens.register();

    await Promise.allSettled(['Progress', 'UI2R', 'UI2X'].map((m) => Promise.resolve().then(() => maybe(m, 'init'))))
      .then((all) => all.forEach((r) => { if (r.status === 'rejected') diag('ui2 start: ' + (r.reason?.message || r.reason)); }));

    // After a change of language the screen that was on show comes back (the way in still
    // applies: a study page without a grade shows the grade page).
    const st = history.state && typeof history.state === 'object' ? history.state : null;
    const again = st?.relang && typeof st.ui2 === 'string' && nav.known(st.ui2) ? st : null;
    if (st?.relang) { try { history.replaceState({ ...st, relang: undefined }, ''); } catch { /* ignore */ } }
    const back = again && (onboarded || !nav.entering(again.ui2)) ? [again.ui2, again.q || ''] : null;
    if (!onboarded && opts.onboarding !== false) await nav.go(...(back || ['landing', '']), { replace: true });
    else if (maybe('UI2A', 'on')) {
      try { if (!maybe('UI2A', 'signedIn')) await maybe('UI2A', 'noWays'); } catch (e) { diag('ui2 start: ' + (e?.message || e)); }
      await nav.go(...(back || ['dashboard', '']), { replace: true });
      try { maybe('UI2A', 'refresh'); maybe('Compete', 'sync'); } catch (e) { diag('ui2 start: ' + (e?.message || e)); }
    } else await nav.go(...(back || [nav.session ? 'dashboard' : 'login', '']), { replace: true });
  }

  // The listeners other modules add: each returns its remover, and `{ signal }` removes it too.
  const listen = (name) => (fn, o) => bus.on(name, fn, o);

  return {
    init, ready: nav.ready, go: nav.go, refresh: nav.refresh, menu: nav.menu,
    expectPop: nav.expectPop,
    get current() { return nav.cur.page; },
    get query() { return nav.cur.q; },
    page: nav.page, after: nav.after, onDashboard: nav.onDashboard, runDashboard: nav.runDashboard,
    /** `fn(page, query, full)` each time a page is put on screen. */
    onShow: listen('ui2:show'),
    /** `fn(from, to, direction)` when a page leaves. */
    onNav: listen('ui2:nav'),
    /** `fn(book)` when a book opens. */
    onOpen: listen('ui2:open'),
    ACTS: acts,
    toast, dialog, confirmDialog,
    get layer() { return layer.el(); },
    tpl: K.tpl, kit: K.kit, icon: K.icon, setIcon: K.setIcon, setText: K.setText, selectTab: K.selectTab,
    setSwitch: K.setSwitch, miniBar: K.miniBar, fit: () => K.fit(nav.cur.wrapper),
    AR: (v) => AR(v), iso, lam, esc, ORD, chapterAt, openExternal, ytId,
    motion,
    exp, setExp, applyExp, ACCENTS, lookRows: (m) => screens.lookRows(m), repaint: () => look.repaint(),
    get root() { return nav.root; },
    get shell() { return nav.shell; },
    timer,
    PAGES, FULL,
    /** Whether this build has the page, so a line may name it. */
    known: (page) => nav.known(page),
  };
});
