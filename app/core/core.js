// The small helpers every module of the page shares, the build's facts (`AppConfig`) and the
// diagnostic log. Imported first by everything else, so it must not depend on any other module;
// it also loads without a document (node's test runner imports it for the pure helpers).
import { V, call, define, setReport } from './registry.js';
import { makeBus } from './bus.js';

const HAS_DOM = typeof document !== 'undefined';

/** False in every shipped build; a test build may open every grade and skip onboarding. */
export const TEST = typeof __TEST__ !== 'undefined' && __TEST__ === true;

/** A frozen empty list, for "nothing" answers that callers must not fill. */
export const EMPTY = Object.freeze([]);

/** The first element matching `sel` inside `root` (the document by default). */
export const $ = (sel, root) => (root || document).querySelector(sel);

export const clamp = (v, a, b) => (v < a ? a : v > b ? b : v);

/** `v` rounded to one decimal. */
export const r1 = (v) => Math.round(v * 10) / 10;

/** Time in base 36 followed by five random base-36 characters: unique enough for local records. */
export function uid() {
  let tail = '';
  for (let i = 0; i < 5; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return Date.now().toString(36) + tail;
}

/**
 * The page's clock (ms since 1970): the system's time plus the offset a test harness may give the
 * host at launch (`window.VelmoraClockOffset`, set before the page's script runs). Every record of
 * when the student studied reads this, so a journey can step into tomorrow by relaunching.
 */
export const clockOffset = (() => {
  const v = Number(globalThis.VelmoraClockOffset);
  return Number.isFinite(v) ? v : 0;
})();
export const now = () => Date.now() + clockOffset;

/** High-resolution time in ms. */
export const tnow = () => performance.now();

/** The system asks for reduced motion (read once, at start). */
export const reduceMotion = (() => {
  try { return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches; } catch { return false; }
})();

/** 32-bit string hash (djb2 over UTF-16 units, signed wrap-around), as an unsigned base-36 text. */
export function hashStr(s) {
  let h = 5381;
  const t = String(s);
  for (let i = 0; i < t.length; i++) h = (Math.imul(h, 33) + t.charCodeAt(i)) | 0;
  return (h >>> 0).toString(36);
}

/** The Arabic count of pages: one and two have their own words, 3–10 take the plural. */
export function plPages(c) {
  if (c === 1) return 'صفحة واحدة';
  if (c === 2) return 'صفحتان';
  if (c >= 3 && c <= 10) return c + ' صفحات';
  return c + ' صفحة';
}

export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// ---------------------------------------------------------------------------------------------
// The build's facts.

const CONFIG_DEFAULTS = Object.freeze({
  platform: 'web', channel: 'web', version: '', build: 0,
  site: '', books: '', api: '', content: '', authHost: 'accounts.google.com',
});

const WEB = /^https?:\/\/[^\s]+$/i;
const PROBE_LISTS = ['scripts', 'engine', 'workers', 'styles'];
const PROBE_ONES = ['font', 'library', 'control', 'image'];

/** The public addresses the reader's detailed diagnosis fetches: only web addresses are kept. */
function probesOf(p) {
  if (!p || typeof p !== 'object' || Array.isArray(p)) return null;
  const out = {};
  for (const k of PROBE_LISTS) if (Array.isArray(p[k])) out[k] = Object.freeze(p[k].filter((u) => typeof u === 'string' && WEB.test(u)));
  for (const k of PROBE_ONES) if (typeof p[k] === 'string' && WEB.test(p[k])) out[k] = p[k];
  return Object.freeze(out);
}

/**
 * Reads the build's facts from the text of the `seed-config` block. Anything missing or of the wrong
 * type takes its default; a broken block gives the defaults, which switch every online feature off.
 * The web API is used only over http(s), without trailing slashes.
 */
export function parseConfig(text) {
  let raw = null;
  try { raw = JSON.parse(text); } catch { raw = null; }
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) raw = {};
  const out = {};
  for (const [k, def] of Object.entries(CONFIG_DEFAULTS)) {
    out[k] = typeof raw[k] === typeof def ? raw[k] : def;
  }
  if (!Number.isInteger(out.build)) out.build = 0;
  out.api = /^https?:\/\//i.test(out.api) ? out.api.replace(/\/+$/, '') : '';
  if ('contact' in raw) out.contact = typeof raw.contact === 'string' ? raw.contact : null;
  const probes = probesOf(raw.probes);
  if (probes) out.probes = probes;
  // The public keys content releases must be signed with (the release key, then its backup).
  out.releaseKeys = Object.freeze((Array.isArray(raw.releaseKeys) ? raw.releaseKeys : [])
    .filter((k) => k && typeof k === 'object' && !Array.isArray(k))
    .map(({ kty, crv, x, y }) => Object.freeze({ kty, crv, x, y })));
  return Object.freeze(out);
}

/** `platform`, `channel`, `version`, `build`, `site`, `books`, `api`, `content`, `contact`, `authHost`, `releaseKeys`, `probes`. */
export const AppConfig = parseConfig(HAS_DOM ? document.getElementById('seed-config')?.textContent : null);

/** The desktop host builds (Windows, and Linux on the same host contract). */
export const isDesktop = () => AppConfig.platform === 'windows' || AppConfig.platform === 'linux';

// ---------------------------------------------------------------------------------------------
// The diagnostic log: what support reads when something went wrong on a student's device.

const LOG_LIMIT = 300;
/** The last 300 lines of the diagnostic log, oldest first. */
export const LOG = [];
/** Every Content-Security-Policy violation of this page load: `blocked`, `directive`, `disposition`, `policy`. */
export const CSP_VIOLATIONS = [];
const logListeners = new Set();

/** Appends one line ("+12.34s  message") to the diagnostic log. Never throws. */
export function diag(message) {
  const secs = (typeof performance !== 'undefined' ? performance.now() : 0) / 1000;
  LOG.push('+' + secs.toFixed(2) + 's  ' + String(message));
  if (LOG.length > LOG_LIMIT) LOG.splice(0, LOG.length - LOG_LIMIT);
  for (const fn of logListeners) { try { fn(LOG); } catch {} }
}

/** Calls `fn(LOG)` after each new line (the diagnostics sheet refreshes itself); returns the unsubscribe. */
export function onDiag(fn) {
  logListeners.add(fn);
  return () => logListeners.delete(fn);
}

// A call into a module this build lacks is written here ("missing module: <name>.<op>").
setReport(diag);

/**
 * The page's event bus: modules announce what happened on it (`grade`, `show`, `nav`, `open`,
 * `offline`...) and screens listen, removing themselves with the returned function or an AbortSignal.
 */
export const bus = makeBus({ onError: (name, e) => diag('bus ' + name + ': ' + (e?.message || e)) });

/** The log as support staff and tests reach it (`Velmora.Log`). */
define('Log', () => ({ diag, onDiag, lines: () => LOG.slice(), cspViolations: () => CSP_VIOLATIONS.slice() }));

// The last three parts of a script's address: enough to find the file, short enough to read.
const pathTail = (file) => String(file || '').split(/[?#]/)[0].split('/').filter(Boolean).slice(-3).join('/');

if (HAS_DOM) {
  document.addEventListener('securitypolicyviolation', (e) => {
    const v = { blocked: e.blockedURI || '', directive: e.effectiveDirective || e.violatedDirective || '', disposition: e.disposition || '', policy: e.originalPolicy || '' };
    CSP_VIOLATIONS.push(v);
    diag('CSP blocked ' + v.blocked + ' [' + v.directive + ']');
  });
  window.addEventListener('error', (e) => {
    if (!e.message && !e.error) return; // a resource that failed to load, not a script error
    const where = pathTail(e.filename);
    diag('script error: ' + (e.message || String(e.error)) + (where ? ' (' + where + ':' + (e.lineno || 0) + ')' : ''));
  });
  window.addEventListener('online', () => diag('network: online'));
  window.addEventListener('offline', () => diag('network: offline'));
}

// ---------------------------------------------------------------------------------------------
// The reader's short notice. The reader installs its own with `setToast`; until then the shell's
// notice is used, and before the shell exists a bare status line.

let toastImpl = null;
let fallbackEl = null;
let fallbackTimer = 0;

/** Installs the reader's notice (`message`, `label`, `action`). */
export function setToast(fn) { toastImpl = typeof fn === 'function' ? fn : null; }

/** Shows a short notice, with an optional action button `label` running `action`. */
export function toast(message, label, action) {
  try {
    if (toastImpl) return toastImpl(message, label, action);
    // The shell is the last module defined: until then (and in tests without it) a bare line.
    if (!label && Object.hasOwn(V, 'UI2')) return call('UI2', 'toast', message);
  } catch (e) { diag('toast: ' + (e?.message || e)); }
  if (!HAS_DOM || !document.body) return;
  if (!fallbackEl) {
    fallbackEl = document.createElement('div');
    fallbackEl.id = 'coreToast';
    fallbackEl.setAttribute('role', 'status');
    fallbackEl.style.cssText = 'position:fixed;inset-inline:16px;bottom:24px;z-index:2147483000;margin:auto;max-width:520px;padding:12px 16px;border-radius:12px;background:#1f1a2e;color:#fff;font:500 14px/1.6 Vazirmatn,Tajawal,system-ui,sans-serif;text-align:center;display:flex;gap:12px;align-items:center;justify-content:center';
    document.body.appendChild(fallbackEl);
  }
  fallbackEl.replaceChildren(document.createTextNode(String(message)));
  if (label && typeof action === 'function') {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.onclick = () => { fallbackEl.hidden = true; try { action(); } catch (e) { diag('toast action: ' + (e?.message || e)); } };
    fallbackEl.appendChild(b);
  }
  fallbackEl.hidden = false;
  clearTimeout(fallbackTimer);
  fallbackTimer = setTimeout(() => { if (fallbackEl) fallbackEl.hidden = true; }, label ? 4500 : 2200);
}
