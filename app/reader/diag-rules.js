// The diagnostics' pure rules: counting a drawn page's ink, naming the device from its user agent,
// writing a record as a report line, and deciding the detailed diagnosis's verdict from its facts.
import { KINDS } from './errors.js';

/** Dark samples of RGBA pixels: every 53rd pixel whose red is below 160. */
export function darkSamples(rgba) {
  let n = 0;
  for (let i = 0; i < rgba.length; i += 53 * 4) if (rgba[i] < 160) n++;
  return n;
}

const SYSTEMS = [
  [/Android ([\d.]+)/, 'Android'],
  [/iPhone OS ([\d_]+)/, 'iPhone OS'],
  [/iPad.*OS ([\d_]+)/, 'iPad'],
  [/Windows NT ([\d.]+)/, 'Windows NT'],
  [/Mac OS X ([\d_.]+)/, 'Mac OS X'],
  [/Linux/, 'Linux'],
];
const BROWSERS = [[/CriOS\/([\d.]+)/, 'CriOS'], [/Chrome\/([\d.]+)/, 'Chrome'], [/Firefox\/([\d.]+)/, 'Firefox'], [/Version\/([\d.]+)/, 'Version']];

/** "System version، Browser version[، داخل WebView]، شاشة W×H بكثافة R[، ذاكرة M GB]". */
export function deviceText(ua, scr, dpr, memory) {
  const u = String(ua || '');
  const named = (table) => {
    for (const [re, name] of table) {
      const m = u.match(re);
      if (m) return m[1] ? name + ' ' + m[1].replace(/_/g, '.') : name;
    }
    return '';
  };
  const parts = [named(SYSTEMS) || '?', named(BROWSERS) || '?'];
  let text = parts.join('، ');
  if (/Android/.test(u) && /; wv\)/.test(u)) text += '، داخل WebView';
  text += '، شاشة ' + (scr?.width || 0) + '×' + (scr?.height || 0) + ' بكثافة ' + (dpr || 1);
  if (Number.isFinite(memory)) text += '، ذاكرة ' + memory + ' GB';
  return text;
}

/** "[STAGE] KEY=value  KEY=value": non-empty fields, keys upper-cased, white space collapsed. */
export function recordLine(stage, fields) {
  const parts = [];
  for (const [k, v] of Object.entries(fields || {})) {
    if (v === undefined || v === null || v === '') continue;
    parts.push(k.toUpperCase() + '=' + String(v).replace(/\s+/g, ' ').trim());
  }
  return '[' + stage + '] ' + parts.join('  ');
}

const ENV = Object.freeze({
  CSP_EXTERNAL_ONLY: 'سياسة أمان المحتوى (CSP) تمنع الخوادم الخارجية',
  COEP_REQUIRES_CORS: 'عزل الصفحة يطلب إذن CORS من الخوادم الخارجية',
  SERVICE_WORKER_BLOCKS_EXTERNAL: 'عامل الخدمة يمنع الطلبات إلى الخوادم الخارجية',
  EXTERNAL_REQUESTS_BLOCKED_BY_HOST: 'البيئة تمنع الطلبات إلى الخوادم الخارجية',
  SCRIPT_EXECUTION_BLOCKED: 'الخوادم الخارجية تجيب لكن سكربتاتها لا تعمل هنا',
  CDN_REACHABLE_NOW: 'الخوادم الخارجية متاحة الآن',
  UNCLASSIFIED: 'حالة الخوادم الخارجية غير مصنّفة',
});

const NOT_NEEDED = ' — لا يؤثر على القارئ لأن كل ما يحتاجه مضمّن داخل الصفحة.';
const FROM_BOOK = ' — هذا الحكم مأخوذ من رد الخادم على ملف الكتاب نفسه، ولا تغيّره فحوص الخوادم الخارجية.';

/**
 * The verdict from the facts gathered:
 *   hosts: { violationHost, real, anyExecuted, onlyAnonExecuted, sameOriginOk, swControls, ... }
 *   local: { loaded, opened, rendered, worker }
 *   violations: [{ blocked, directive }]
 *   isolated: cross-origin isolation; bookFail: { kind, detail } when the book probe failed
 */
export function verdictOf({ hosts = {}, local = {}, violations = [], isolated = false, bookFail = null }) {
  let env;
  if (hosts.violationHost) env = 'CSP_EXTERNAL_ONLY';
  else if (isolated && hosts.onlyAnonExecuted) env = 'COEP_REQUIRES_CORS';
  else if (!hosts.real && hosts.sameOriginOk) env = hosts.swControls ? 'SERVICE_WORKER_BLOCKS_EXTERNAL' : 'EXTERNAL_REQUESTS_BLOCKED_BY_HOST';
  else if (hosts.real && !hosts.anyExecuted) env = 'SCRIPT_EXECUTION_BLOCKED';
  else if (hosts.anyExecuted) env = 'CDN_REACHABLE_NOW';
  else env = 'UNCLASSIFIED';

  let localCase;
  if (!local.loaded) localCase = 'NO_LOCAL_PDFJS';
  else if (local.rendered) localCase = env === 'CDN_REACHABLE_NOW' ? 'LOCAL_OK_CDN_OK' : 'A_LOCAL_OK_CDN_FAILS';
  else if (local.opened) localCase = 'C_LOCAL_OPENS_RENDER_FAILS';
  else localCase = 'B_LOCAL_FAILS_TOO';

  const workerBlocked = violations.some((v) => /^blob:/.test(v.blocked || '') || /worker-src|child-src/.test(v.directive || ''));
  let root, title, explain;
  if (bookFail) {
    const [code, t, x] = KINDS[bookFail.kind] || KINDS.unknown;
    root = code;
    title = t;
    explain = x + (bookFail.detail ? ' (' + bookFail.detail + ')' : '') + FROM_BOOK;
  } else if (!local.loaded || !local.opened) {
    root = 'PDFJS_LOAD_FAILED';
    title = 'مكتبة العرض المدمجة لم تعمل';
    explain = '';
  } else if (!local.rendered) {
    root = workerBlocked && !local.worker ? 'CSP_BLOCK' : 'PDFJS_RENDER_FAILED';
    title = root === 'CSP_BLOCK' ? 'سياسة الأمان منعت محرك العرض' : 'المكتبة فتحت الكتاب لكنها لم ترسم الصفحات';
    explain = '';
  } else {
    root = 'APP_OK';
    title = 'القارئ يعمل في هذه البيئة';
    explain = '';
  }

  const notes = [];
  if (local.rendered && !local.worker) {
    notes.push({ code: 'PDFJS_WORKER_FAILED', text: 'الخيط المنفصل لم يعمل هنا' + (workerBlocked ? ' (منعته سياسة CSP)' : '') + '، والقارئ يعمل على الخيط الرئيسي.' });
  }
  if (env !== 'CDN_REACHABLE_NOW') notes.push({ code: env, text: ENV[env] + NOT_NEEDED });

  const engineLine = local.rendered
    ? 'مكتبة العرض المدمجة فتحت الكتاب وعرضت صفحة بلا أي خادم خارجي' + (local.worker ? '، وتعمل على خيطها المنفصل.' : '، على الخيط الرئيسي.')
    : 'مكتبة العرض المدمجة لم تعمل هنا (' + localCase + ').';
  return { root, local: localCase, env, envTitle: ENV[env], title, explain, notes, engineLine };
}
