// Native: the one place where the page's features ask the host for something. Every function of
// the host object (`window.VelmoraNative`) is optional: each is probed when used, and a missing one
// (or one that throws) gives what a plain browser would do. Native also installs the functions a
// host calls in the page (`VelmoraLife`, `VelmoraBack`, `VelmoraTrim`), keeps the host's window in
// step with full-screen reading, and offers a new desktop version once.
import { define, V, built, call, maybe } from './registry.js';
import { AppConfig, diag } from './core.js';
import { KV } from './kv.js';
import { KEYS } from './keys.js';

const UPDATE_EVERY_MS = 20 * 3600 * 1000;
const UPDATE_AFTER_LOAD_MS = 4000;
const SYNC_DEBOUNCE_MS = 60;

/** Ranks of the layers the back key closes, topmost first. */
export const BACK = Object.freeze({ dialog: 1, sheet: 2, memo: 3, picker: 4, fullscreen: 5, sidebar: 6, landingMenu: 7 });

export const Native = define('Native', () => {
  const host = () => {
    const h = window.VelmoraNative;
    return h && typeof h === 'object' ? h : null;
  };
  // Calls the host's function `name`; `fallback` when it is missing or throws.
  function ask(name, args, fallback) {
    const h = host();
    if (!h || typeof h[name] !== 'function') return fallback;
    try { return h[name](...args); } catch (e) { diag('native ' + name + ': ' + (e?.message || e)); return fallback; }
  }
  const has = (name) => typeof host()?.[name] === 'function';

  let lastBar = null;   // "colour|dark" last sent to a phone host
  let lastFull = null;  // full-screen value last sent to the host
  let trimming = false;
  let syncTimer = 0;

  // ----- host functions ------------------------------------------------------------------------

  /** The host's build facts (`code`, `version`, `os`), or null. */
  function info() {
    const text = ask('info', [], null);
    if (typeof text !== 'string') return null;
    try {
      const v = JSON.parse(text);
      return v && typeof v === 'object' ? v : null;
    } catch { return null; }
  }

  /** Opens the sign-in provider's page outside the app; false when the host did not (or cannot). */
  function openAuth(url) {
    if (!has('openAuth')) return false;
    return ask('openAuth', [url], false) !== false;
  }

  /** Opens an outside address in the student's browser or mail program. */
  function openExternal(url) {
    if (has('openExternal')) { ask('openExternal', [String(url)], undefined); return; }
    try {
      const a = document.createElement('a');
      a.href = String(url);
      a.target = '_blank';
      a.rel = 'noopener noreferrer';
      a.style.display = 'none';
      document.body.appendChild(a);
      a.click();
      a.remove();
    } catch (e) { diag('native openExternal: ' + (e?.message || e)); }
  }

  /** Asks the host for a full-screen window (true) or a normal one. */
  function fullscreen(on) { ask('setFullscreen', [!!on], undefined); }

  /** Paints the colour behind a phone's system bars from the page's background (phone hosts only). */
  function paint() {
    if (!has('setBars') || !document.body) return;
    const colour = getComputedStyle(document.body).backgroundColor;
    const root = document.documentElement;
    const dark = root.classList.contains('n-dark') || root.dataset.theme === 'dark';
    const key = colour + '|' + dark;
    if (key === lastBar) return;
    lastBar = key;
    ask('setBars', [colour, dark], undefined);
  }

  const reminder = (set) => ask('reminder', [set], null);
  const askNotify = () => ask('askNotify', [], false);
  const studied = (day) => { ask('studied', [day], undefined); };
  const widget = (data) => { ask('widget', [typeof data === 'string' ? data : JSON.stringify(data)], undefined); };
  const share = (text) => ask('share', [text], false) === true;
  const haptic = () => { ask('haptic', [], undefined); };

  // ----- full-screen reading -------------------------------------------------------------------

  const isFullReading = () => !!(document.body?.classList.contains('reading') && document.querySelector('.reader.immersive'));

  function syncFull() {
    const on = isFullReading();
    if (on !== lastFull) {
      lastFull = on;
      fullscreen(on);
    }
    paint();
  }

  let observedReader = null;
  const observer = typeof MutationObserver === 'function' ? new MutationObserver(() => { watchReader(); scheduleSync(); }) : null;
  function scheduleSync() {
    clearTimeout(syncTimer);
    syncTimer = setTimeout(syncFull, SYNC_DEBOUNCE_MS);
  }
  // The reader's element may be built after start; watch it once it exists.
  function watchReader() {
    const el = document.getElementById('reader');
    if (!observer || !el || el === observedReader) return;
    observedReader = el;
    observer.observe(el, { attributes: true, attributeFilter: ['class'] });
  }
  function watchBody() {
    if (!observer || !document.body) return;
    observer.observe(document.body, { attributes: true, attributeFilter: ['class'], childList: true });
    watchReader();
  }
  if (observer) {
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class', 'data-accent', 'data-theme'] });
    if (document.body) watchBody();
    else document.addEventListener('DOMContentLoaded', watchBody, { once: true });
  }

  // ----- functions the host calls --------------------------------------------------------------

  // One saving step; a failing step is logged and the next one runs.
  async function step(name, run) {
    try { await run(); } catch (e) { diag('pause ' + name + ': ' + (e?.message || e)); }
  }

  /** `pause`: save everything now (the window may be gone 900 ms later); `resume`: the app is back. */
  async function life(word) {
    if (word === 'pause') {
      await Promise.all([
        step('event', () => window.dispatchEvent(new Event('vl-pause'))),
        // Each of these saves once: the reader's modules leave `vl-pause` to the steps below.
        step('position', () => call('Reader', 'savePosNow')),
        step('annotations', () => call('Reader', 'flushSave')),
        step('progress', () => maybe('Progress', 'flush')),
        step('memo', () => call('UI2M', 'save')),
      ]);
      // Whatever the steps above deferred, and any first-start copies still pending.
      await step('store', () => KV.flush());
    } else if (word === 'resume') {
      lastBar = null;
      const on = isFullReading();
      lastFull = on;
      fullscreen(on);
      paint();
      window.dispatchEvent(new Event('vl-resume'));
    }
  }

  const backSteps = [];
  /** Registers a layer the back key may close: `close()` answers true when it closed something. */
  function onBack(rank, close) {
    const entry = { rank, close };
    backSteps.push(entry);
    backSteps.sort((a, b) => a.rank - b.rank);
    return () => { const i = backSteps.indexOf(entry); if (i >= 0) backSteps.splice(i, 1); };
  }
  // Built-in steps for layers whose owners say whether they are open.
  onBack(BACK.dialog, () => {
    const open = [...document.querySelectorAll('.nz-dlg')].filter((d) => !d.closest('[inert]'));
    const top = open[open.length - 1];
    if (!top) return false;
    const btn = top.querySelector('[data-slot="dialog-close"]') || top.querySelector('[data-slot="dialog-overlay"]');
    if (!btn) return false;
    btn.click();
    return true;
  });
  onBack(BACK.memo, () => {
    if (!built('UI2M') || !V.UI2M.open) return false;
    call('UI2M', 'close');
    return true;
  });
  onBack(BACK.fullscreen, () => {
    if (!isFullReading() || !built('UI2R')) return false;
    call('UI2R', 'full', false);
    return true;
  });

  /** The hardware back key: closes the topmost layer; true when something was closed. */
  function back() {
    for (const { rank, close } of [...backSteps]) {
      try { if (close() === true) return true; } catch (e) { diag('back ' + rank + ': ' + (e?.message || e)); }
    }
    return false;
  }

  /** The device is short of memory: let go of what can be read again. Never two at once. */
  async function trim(level) {
    if (trimming) return;
    trimming = true;
    try {
      call('Offline', 'trim');
      await call('Reader', 'trim', Number(level) || 0);
    } catch (e) {
      diag('trim: ' + (e?.message || e));
    } finally {
      trimming = false;
    }
  }

  // ----- the update check (desktop builds) -----------------------------------------------------

  // Where the update file lists this build's releases: its own member on a desktop build.
  function releaseOf(file) {
    if (AppConfig.platform === 'windows') return file?.windows;
    if (AppConfig.platform === 'linux') return file?.linux;
    return file;
  }

  /**
   * Looks for a newer desktop release and offers it once. `force` ignores both the 20-hour rule and
   * the "already offered" mark. Resolves to the offered release record, or null. Never rejects.
   */
  async function checkUpdate(force) {
    try {
      const site = AppConfig.site;
      if (!host() || AppConfig.channel !== 'direct' || !/^https?:\/\//i.test(site)) return null;
      if (navigator.onLine === false) return null;
      const me = info();
      if (!me || !Number.isInteger(me.code)) return null;
      if (!force) {
        const at = await KV.get(KEYS.updateChecked);
        if (typeof at === 'number' && Date.now() - at < UPDATE_EVERY_MS) return null;
        await KV.set(KEYS.updateChecked, Date.now());
      }
      const base = site.replace(/\/+$/, '');
      const res = await fetch(base + '/download/latest.json', { cache: 'no-store' });
      if (!res.ok) return null;
      const rel = releaseOf(await res.json());
      if (!rel || !Number.isInteger(rel.code) || rel.code <= me.code) return null;
      if (typeof rel.url !== 'string' || !rel.url.startsWith('/download/')) return null;
      if (!force) {
        if ((await KV.get(KEYS.updateOffered)) === rel.code) return null;
        await KV.set(KEYS.updateOffered, rel.code);
      }
      offerUpdate(base, rel);
      return rel;
    } catch (e) {
      diag('update: ' + (e?.message || e));
      return null;
    }
  }

  function offerUpdate(base, rel) {
    const version = String(rel.version ?? '').slice(0, 20);
    const notes = typeof rel.notes === 'string' && rel.notes ? ': ' + rel.notes.slice(0, 200) : '.';
    const text = 'نسخة ' + version + ' من فلمورا جاهزة' + notes + ' تنزل من موقعنا وتتثبّت فوق نسختك، وكل كتبك وملاحظاتك تبقى.';
    const title = 'نسخة جديدة من فلمورا';
    const update = () => openExternal(base + rel.url);
    const body = document.createElement('p');
    body.textContent = text;
    body.style.cssText = 'margin:0;font-size:13px;line-height:1.9';
    if (V.UI2) {
      call('UI2', 'dialog', { title, body, actions: [{ label: 'حدّث هسه', id: 'updNow', onClick: update }, { label: 'بعدين', id: 'updLater', variant: 'outline' }] });
      return;
    }
    fallbackDialog(title, body, update);
  }

  // Until the shell exists: a plain modal with the same words and buttons.
  function fallbackDialog(title, body, update) {
    const dlg = document.createElement('dialog');
    dlg.id = 'updateDialog';
    dlg.dir = document.documentElement.dir || 'rtl';
    dlg.style.cssText = 'max-width:420px;border:0;border-radius:16px;padding:20px;font-family:Tajawal,system-ui,sans-serif';
    const h = document.createElement('h2');
    h.textContent = title;
    h.style.cssText = 'margin:0 0 8px;font-size:17px';
    const row = document.createElement('div');
    row.style.cssText = 'display:flex;gap:8px;margin-top:16px';
    const button = (label, id, outlined, run) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.id = id;
      b.textContent = label;
      b.style.cssText = outlined ? 'background:none;border:1px solid currentColor;border-radius:10px;padding:8px 14px' : 'border:0;border-radius:10px;padding:8px 14px;background:#5b3fd0;color:#fff';
      b.onclick = () => { dlg.close(); dlg.remove(); run?.(); };
      return b;
    };
    row.append(button('حدّث هسه', 'updNow', false, update), button('بعدين', 'updLater', true));
    dlg.append(h, body, row);
    document.body.appendChild(dlg);
    dlg.showModal();
  }

  // ----- installation --------------------------------------------------------------------------

  window.VelmoraLife = (word) => { life(String(word)); };
  window.VelmoraBack = () => back();
  window.VelmoraTrim = (level) => { trim(level); };

  if (host()) document.documentElement.classList.add('in-app');
  const afterLoad = () => {
    syncFull();
    if (host()) setTimeout(() => checkUpdate(false), UPDATE_AFTER_LOAD_MS);
  };
  if (document.readyState === 'complete') afterLoad();
  else window.addEventListener('load', afterLoad, { once: true });

  return {
    back, life, trim, paint, fullscreen, info, openAuth, openExternal, checkUpdate,
    reminder, askNotify, studied, share, haptic, widget, onBack, syncFull,
    /** True when a host object is present. */
    get inApp() { return !!host(); },
  };
});
