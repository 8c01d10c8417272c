// Small text helpers of the interface: Arabic digits both ways, direction isolation, the Arabic "for",
// escaping, ordinal words and YouTube ids. Pure functions; the language is passed in by the shell.
import { LANG } from '../core/ui2-en.js';

const AR_DIGITS = '٠١٢٣٤٥٦٧٨٩';

/** In Arabic: digits as Arabic-Indic digits and "." as "٫"; in English the value unchanged. */
export function AR(v, lang = LANG) {
  const s = String(v ?? '');
  if (lang === 'en') return s;
  return s.replace(/[0-9]/g, (d) => AR_DIGITS[d]).replace(/(\d|[٠-٩])\.(?=[0-9٠-٩])/g, '$1٫');
}

/**
 * The other way: Arabic-Indic digits, and the Extended Arabic-Indic ones that Persian and Kurdish
 * keyboards type, as ASCII digits; everything else unchanged. Whatever reads a number a student
 * typed or our own Arabic text carries goes through here.
 */
export function ascii(v) {
  return String(v ?? '')
    .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x660))
    .replace(/[\u06F0-\u06F9]/g, (d) => String(d.charCodeAt(0) - 0x6F0));
}

/** Wraps text typed by others in first-strong isolates so its direction is kept. */
export const iso = (t) => `\u2068${t ?? ''}\u2069`;

/** Arabic "for": "ل" replacing the article's first letter ("الكيمياء" → "للكيمياء"), else "لـ" before the word. */
export function lam(t) {
  const s = String(t ?? '');
  return s.startsWith('ال') ? 'ل' + s.slice(1) : 'لـ' + s;
}

/** Escapes the ampersand, the angle brackets and the double quote. */
export const esc = (s) => String(s ?? '').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

/** Ordinal words, first to tenth. */
export const ORD = Object.freeze(['الأول', 'الثاني', 'الثالث', 'الرابع', 'الخامس', 'السادس', 'السابع', 'الثامن', 'التاسع', 'العاشر']);

/** The 11-character video id of a YouTube address, or null. */
export function ytId(url) {
  let u;
  try { u = new URL(String(url)); } catch { return null; }
  const host = u.hostname.replace(/^(www\.|m\.|music\.)/, '');
  let id = null;
  if (host === 'youtu.be') id = u.pathname.slice(1).split('/')[0];
  else if (host === 'youtube.com' || host === 'youtube-nocookie.com') {
    if (u.pathname === '/watch') id = u.searchParams.get('v');
    else id = (u.pathname.match(/^\/(?:embed|shorts|live|v)\/([^/?#]+)/) || [])[1] || null;
  }
  return id && /^[A-Za-z0-9_-]{11}$/.test(id) ? id : null;
}

/** The chapter containing page n (chapters carry `from`), else the first. */
export function chapterAt(n, book) {
  const chs = (book && book.chapters) || [];
  let best = null;
  for (const c of chs) if (typeof c.from === 'number' && c.from <= n && (!best || c.from >= best.from)) best = c;
  return best || chs[0] || null;
}
