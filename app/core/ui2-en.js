// The interface language. Every text of the page is written in Arabic; when English is chosen,
// I18N translates what the page shows while it is shown: each text node and each user-facing
// attribute is looked up as a whole line in the English dictionary, after the numbers, names and
// counts it carries have been set aside as numbered holes, so one dictionary line serves every
// count and name. What the dictionary lacks (book titles, chapters, questions) stays Arabic.
// Defined before the other interface modules so they can ask for the Arabic of what it changed.
import { define, call } from './registry.js';
// The digits helper lives with the interface's other text helpers; they read LANG from here only
// when called, so the two files may import each other.
import { ascii } from '../shell/text.js';

const HAS_DOM = typeof window !== 'undefined' && typeof document !== 'undefined';

/** "en" or "ar": the query's `lang` wins, then the stored choice; fixed for the page's life. */
export const LANG = (() => {
  if (!HAS_DOM) return 'ar';
  try {
    const q = new URLSearchParams(location.search).get('lang');
    if (q === 'en' || q === 'ar') return q;
  } catch { /* no query */ }
  try { return localStorage.getItem('vl-lang') === 'en' ? 'en' : 'ar'; } catch { return 'ar'; }
})();
export const RTL = LANG !== 'en';

// Arabic letters and their marks (not the block's digits and punctuation): a counted word or a
// name only matches when no such letter touches it.
const AL = '\\u0621-\\u065F\\u066E-\\u06D3\\u06FA-\\u06FF';
const HAS_AR = /[\u0600-\u06FF]/;
const HAS_AR_LETTER = new RegExp(`[${AL}]`);
const NUM = '[0-9\\u0660-\\u0669\\u06F0-\\u06F9]+(?:[.,:/\\u066B\\u066C][0-9\\u0660-\\u0669\\u06F0-\\u06F9]+)*';
const MARK0 = 0xe000;

/** Western digits, "٫" as "." and "٬" as ",". */
export const western = (s) => ascii(s)
  .replace(/\u066B/g, '.').replace(/\u066C/g, ',');

const reEsc = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Names replaced by their English wherever they stand. */
export const TERMS = [
  ['التربية الإسلامية', 'Islamic Education'], ['اللغة العربية', 'Arabic'], ['اللغة الإنكليزية', 'English'],
  ['الرياضيات', 'Mathematics'], ['الفيزياء', 'Physics'], ['الكيمياء', 'Chemistry'], ['الأحياء', 'Biology'],
  ['التاريخ', 'History'], ['الجغرافية', 'Geography'], ['الاقتصاد', 'Economics'], ['الاجتماعيات', 'Social Studies'],
  ['الإنسان وصحته', 'Human Health'],
  ['السادس الإعدادي العلمي', '6th Preparatory (Science)'], ['السادس الإعدادي الأدبي', '6th Preparatory (Literary)'],
  ['السادس العلمي', '6th Science'], ['للسادس العلمي', '6th Science'], ['السادس الأدبي', '6th Literary'],
  ['للسادس الأدبي', '6th Literary'], ['الثالث المتوسط', '3rd Intermediate'], ['للثالث المتوسط', '3rd Intermediate'],
  ['بغداد', 'Baghdad'], ['البصرة', 'Basra'], ['نينوى', 'Nineveh'], ['أربيل', 'Erbil'], ['السليمانية', 'Sulaymaniyah'],
  ['دهوك', 'Duhok'], ['حلبجة', 'Halabja'], ['كركوك', 'Kirkuk'], ['ديالى', 'Diyala'], ['الأنبار', 'Anbar'],
  ['صلاح الدين', 'Salah al-Din'], ['بابل', 'Babylon'], ['كربلاء', 'Karbala'], ['النجف', 'Najaf'], ['واسط', 'Wasit'],
  ['القادسية', 'Al-Qadisiyah'], ['المثنى', 'Al-Muthanna'], ['ذي قار', 'Dhi Qar'], ['ميسان', 'Maysan'],
  ['كانون الثاني', 'January'], ['شباط', 'February'], ['آذار', 'March'], ['نيسان', 'April'], ['أيار', 'May'],
  ['حزيران', 'June'], ['تموز', 'July'], ['آب', 'August'], ['أيلول', 'September'], ['تشرين الأول', 'October'],
  ['تشرين الثاني', 'November'], ['كانون الأول', 'December'],
].sort((a, b) => b[0].length - a[0].length);
const TERM_OF = new Map(TERMS);

/** Counted words: [one forms, two forms, plural forms, singular, plural]. */
export const COUNTS = [
  [['نقطة وحدة'], ['نقطتين'], ['نقاط', 'نقطة'], 'point', 'points'],
  [['طالب واحد'], ['طالبين'], ['طلاب', 'طالب'], 'student', 'students'],
  [['مادة وحدة'], ['مادتين'], ['مواد', 'مادة'], 'subject', 'subjects'],
  [['دقيقة وحدة'], ['دقيقتين'], ['دقائق', 'دقايق', 'دقيقة'], 'minute', 'minutes'],
  [['يوم واحد'], ['يومين'], ['أيام', 'يومًا', 'يوم'], 'day', 'days'],
  [['صفحة وحدة', 'صفحة واحدة'], ['صفحتين', 'صفحتان'], ['صفحات', 'صفحة'], 'page', 'pages'],
  [['صاحب واحد'], ['صاحبين'], ['أصحاب', 'صاحب'], 'friend', 'friends'],
  [['سؤال واحد'], ['سؤالين'], ['أسئلة', 'سؤالًا', 'سؤال'], 'question', 'questions'],
  [['ساعة وحدة'], ['ساعتين'], ['ساعات', 'ساعة'], 'hour', 'hours'],
  [['كتاب واحد'], ['كتابين'], ['كتب', 'كتابًا', 'كتاب'], 'book', 'books'],
  [['فصل واحد'], ['فصلين'], ['فصول', 'فصلًا', 'فصل'], 'chapter', 'chapters'],
  [['درس واحد'], ['درسين'], ['دروس', 'درسًا', 'درس'], 'lesson', 'lessons'],
  [['مرة وحدة'], ['مرتين'], ['مرات', 'مرة'], 'time', 'times'],
  [['ثانية وحدة'], ['ثانيتين'], ['ثوانٍ', 'ثواني', 'ثانية'], 'second', 'seconds'],
  [['اختبار واحد'], ['اختبارين'], ['اختبارات', 'اختبارًا', 'اختبار'], 'test', 'tests'],
  [['سنة وحدة'], ['سنتين'], ['سنوات', 'سنة'], 'year', 'years'],
  [['صف واحد'], ['صفين'], ['صفوف', 'صفًا'], 'class', 'classes'],
  [['جواب صح واحد'], ['جوابين صح'], ['أجوبة صح', 'جواب صح'], 'right answer', 'right answers'],
  [['تحدي واحد'], ['تحديين'], ['تحديات', 'تحدي'], 'challenge', 'challenges'],
];

// One pattern per form kind, longest forms first, so "جواب صح واحد" is read before "جواب صح".
const COUNT_RULES = (() => {
  const rules = [];
  const word = (f) => `(?<![${AL}])${reEsc(f)}(?![${AL}])`;
  for (const [one, two, many, sg, pl] of COUNTS) {
    for (const f of one) rules.push({ re: word(f), out: () => `1 ${sg}`, len: f.length + 100 });
    for (const f of two) rules.push({ re: word(f), out: () => `2 ${pl}`, len: f.length + 100 });
    for (const f of many) {
      rules.push({
        re: `(${NUM})\\s?${reEsc(f)}(?![${AL}])`,
        out: (m) => { const n = western(m[1]); return `${n} ${Number(n) === 1 ? sg : pl}`; },
        len: f.length,
      });
    }
  }
  rules.sort((a, b) => b.len - a.len);
  return rules.map((r) => ({ re: new RegExp(r.re, 'g'), out: r.out }));
})();
// A name stands alone, or after the conjunction "و" ("الكيمياء والأحياء").
const TERM_RE = TERMS.map(([ar, en]) => ({ re: new RegExp(`(?<=^|[^${AL}]|(?<![${AL}])و)${reEsc(ar)}(?![${AL}])`, 'g'), en }));

/** Whitespace runs made one space, trimmed. */
export const norm = (s) => String(s).replace(/\s+/g, ' ').trim();

/**
 * Shapes a line into its dictionary key and holes. Narrow: names and numbers; wide: also
 * quotations, literals (isolated runs, Latin words), counted words and Arabic lists.
 * @param {string} line a normalised line
 * @param {boolean} wide
 * @param {(s: string) => string|null} [inner] translation of a quotation's inside
 * @returns {{ key: string, holes: string[] }}
 */
export function shape(line, wide, inner) {
  const holes = [];
  const mark = (v) => { holes.push(v); return String.fromCharCode(MARK0 + holes.length - 1); };
  let s = line;
  if (wide) {
    s = s.replace(/«([^«»]+)»/g, (_, q) => `«${mark((inner && inner(q)) || q)}»`);
    s = s.replace(/[\u2066\u2067\u2068][^\u2069]*\u2069/g, (m) => mark(m));
    s = s.replace(/[0-9]*[A-Za-z][A-Za-z0-9_%+\-@]*(?:\.[A-Za-z0-9_%+\-@]+)*/g, (m) => mark(m));
    for (const r of COUNT_RULES) s = s.replace(r.re, (...m) => mark(r.out(m)));
  }
  for (const t of TERM_RE) s = s.replace(t.re, () => mark(t.en));
  if (wide) {
    // "أ، ب وج" made only of holes becomes one hole "a, b and c".
    s = s.replace(/[\uE000-\uF8FF](?:، [\uE000-\uF8FF])*،? ?و ?[\uE000-\uF8FF]/g, (run) => {
      const vals = [...run.matchAll(/[\uE000-\uF8FF]/g)].map((m) => holes[m[0].charCodeAt(0) - MARK0]);
      return mark(`${vals.slice(0, -1).join(', ')} and ${vals[vals.length - 1]}`);
    });
  }
  s = s.replace(new RegExp(NUM, 'g'), (m) => mark(western(m)));
  const kept = [];
  const key = s.replace(/[\uE000-\uF8FF]/g, (m) => { kept.push(holes[m.charCodeAt(0) - MARK0]); return `{${kept.length}}`; });
  return { key, holes: kept };
}

const fill = (tpl, holes) => tpl.replace(/\{(\d+)\}/g, (m, n) => (holes[n - 1] !== undefined ? holes[n - 1] : m));

/** Where a composite line is cut into its parts: " · ", or the Arabic comma and a space. */
export const COMPOSITE = / · |، /;
const HAS_FIGURE = /[0-9٠-٩]/;

/**
 * The translator over one dictionary: pure, so the checker in tools/ uses the same rules.
 * @param {Record<string, string>} dict Arabic line → English line
 */
export function makeTranslator(dict) {
  const D = dict || {};
  const has = (k) => Object.prototype.hasOwnProperty.call(D, k);
  let cache = new Map();

  // Lines that carry a name the student typed: matched whole when nothing else matched.
  const NAMED = [
    [/^(صباح|مساء) الخير يا (.+)$/, (m) => `${m[1] === 'صباح' ? 'Good morning' : 'Good evening'}, ${m[2]}`],
    [/^هلا (.+)، نورت!$/, (m) => (m[1] === 'بيك' ? 'Hi, great to have you!' : `Hi ${m[1]}, great to have you!`)],
    [/^هلا (.+)، أهلًا بيك!$/, (m) => `Hi ${m[1]}, welcome!`],
    [/^أهلًا بيك يا (.+)، حسابك جاهز$/, (m) => `Welcome, ${m[1]}, your account is ready`],
    [/^هلا بيك من جديد يا (.+)$/, (m) => `Welcome back, ${m[1]}`],
    [/^أهلًا بيك ب(.+)$/, (m) => `Welcome to ${TERM_OF.get(m[1]) ?? m[1]}`],
    [new RegExp(`^(${NUM})\\. (.+) — (.+)$`), (m) => (TERM_OF.has(m[3]) ? `${western(m[1])}. ${m[2]} — ${TERM_OF.get(m[3])}` : null)],
    [/^(.+) قريبًا$/, (m) => { const t = line(m[1]); return t ? `${t}: coming soon` : null; }],
    [new RegExp(`^أقرب (فصل|وحدة) لـ(${NUM})٪: (.+) \\((${NUM})٪\\)$`),
      (m) => `Closest ${m[1] === 'فصل' ? 'chapter' : 'unit'} to ${western(m[2])}%: ${m[3]} (${western(m[4])}%)`],
    [/^اختبار (.+)$/, (m) => (line(m[1]) ? null : `Test: ${m[1]}`)],
  ];

  /** The English of one normalised line, or null. */
  function line(s) {
    if (has(s)) return D[s];
    if (TERM_OF.has(s)) return TERM_OF.get(s);
    const n = shape(s, false);
    if (has(n.key)) return fill(D[n.key], n.holes);
    const w = shape(s, true, (q) => tr(q));
    if (w.key !== n.key && has(w.key)) return fill(D[w.key], w.holes);
    // Nothing Arabic left but the joints: the Arabic comma is " · " between figure parts, else ", ".
    if (!HAS_AR_LETTER.test(w.key)) return fill(w.key.replace(/، /g, HAS_FIGURE.test(s) ? ' · ' : ', '), w.holes);
    for (const [re, out] of NAMED) {
      const m = s.match(re);
      if (m) { const r = out(m); if (r) return r; }
    }
    return null;
  }

  /** The English of a text (whitespace around it kept), or null when it has none. */
  function tr(text) {
    if (text == null) return null;
    const t = String(text);
    if (!HAS_AR.test(t)) return null;
    if (cache.has(t)) return cache.get(t);
    if (cache.size > 4000) cache = new Map();
    const s = norm(t);
    let out = line(s);
    // A composite line: parts joined by " · " or, in Arabic lines whose parts hold figures, by the
    // Arabic comma. Each part translates apart; English joins them with " · " either way.
    // The comma joins figure parts only in lines that hold figures; elsewhere it is prose.
    const cut = HAS_FIGURE.test(s) ? COMPOSITE : / · /;
    if (out == null && cut.test(s)) {
      let any = false;
      const parts = s.split(cut).map((p) => { const r = line(p); if (r != null) any = true; return r ?? p; });
      if (any) out = parts.join(' · ');
    }
    if (out != null) out = t.match(/^\s*/)[0] + out + t.match(/\s*$/)[0];
    cache.set(t, out);
    return out;
  }

  return { tr, line, keyOf: (text, wide) => shape(norm(text), !!wide).key };
}

// The left-to-right adjustments: the shell is laid out with logical properties, so only what
// points somewhere is turned here, and never inside a part that stays right-to-left (the book).
const LTR_CSS = `
html[dir=ltr] .nz-app :not([dir=rtl] *) > .n-lucide-chevron-left,
html[dir=ltr] .nz-app :not([dir=rtl] *) > .n-lucide-chevron-right,
html[dir=ltr] .nz-app :not([dir=rtl] *) > .n-lucide-arrow-left,
html[dir=ltr] .nz-app :not([dir=rtl] *) > .n-lucide-arrow-right,
html[dir=ltr] .nz-app :not([dir=rtl] *) > .n-lucide-log-in,
html[dir=ltr] .nz-app :not([dir=rtl] *) > .n-lucide-log-out,
html[dir=ltr] .nz-layer .n-lucide-chevron-left, html[dir=ltr] .nz-layer .n-lucide-arrow-left { transform: scaleX(-1); }
html[dir=ltr] .nz-app [data-slot=progress-indicator], html[dir=ltr] .nz-app .n-bar > i { transform-origin: left center; }
html[dir=ltr] .nz-app [dir=rtl] { text-align: right; }
html[dir=ltr] body { font-family: 'Vazirmatn', 'Readex Pro', 'Tajawal', system-ui, sans-serif; }
html[dir=ltr] .nz-app, html[dir=ltr] .nz-layer { letter-spacing: -0.005em; }
`;

export const I18N = define('I18N', () => {
  let dict = {};
  if (HAS_DOM && LANG === 'en') {
    if (window.VL_EN && typeof window.VL_EN === 'object') dict = window.VL_EN;
    else {
      try { dict = JSON.parse(document.getElementById('i18n-en')?.textContent || '{}'); } catch { dict = {}; }
    }
  }
  const T = makeTranslator(dict);
  const on = LANG === 'en';

  // What was translated: text node → { ar, en }; element → Map(attribute → { ar, en }).
  const texts = new WeakMap();
  const attrs = new WeakMap();
  const ATTRS = ['aria-label', 'placeholder', 'title', 'alt'];
  const SKIP = new Set(['SCRIPT', 'STYLE', 'TEXTAREA', 'NOSCRIPT', 'CODE']);

  // Text is never changed inside these or under translate="no"; attributes only under translate="no"
  // (a text area's placeholder is ours, its value is the student's).
  const noTr = (el) => !el || !!el.closest?.('[translate="no"]');
  const frozen = (el) => !el || SKIP.has(el.nodeName) || noTr(el);

  function doText(node) {
    const v = node.nodeValue;
    const seen = texts.get(node);
    if (seen && v === seen.en) return;
    if (!HAS_AR.test(v) || frozen(node.parentElement)) return;
    const en = T.tr(v);
    if (en == null) { texts.delete(node); return; }
    texts.set(node, { ar: v, en });
    node.nodeValue = en;
  }

  function doAttr(el, name) {
    const v = el.getAttribute(name);
    if (v == null) return;
    let map = attrs.get(el);
    const seen = map?.get(name);
    if (seen && v === seen.en) return;
    if (!HAS_AR.test(v) || noTr(el)) return;
    const en = T.tr(v);
    if (en == null) { map?.delete(name); return; }
    if (!map) attrs.set(el, (map = new Map()));
    map.set(name, { ar: v, en });
    el.setAttribute(name, en);
  }

  function walk(root) {
    if (root.nodeType === 3) { doText(root); return; }
    if (root.nodeType !== 1 && root.nodeType !== 11) return;
    if (root.nodeType === 1) {
      if (noTr(root)) return;
      for (const a of ATTRS) if (root.hasAttribute(a)) doAttr(root, a);
    }
    const it = document.createTreeWalker(root, 5, {
      acceptNode: (n) => (n.nodeType === 1 && n.getAttribute('translate') === 'no' ? 2 : 1),
    });
    for (let n = it.nextNode(); n; n = it.nextNode()) {
      if (n.nodeType === 3) doText(n);
      else for (const a of ATTRS) if (n.hasAttribute(a)) doAttr(n, a);
    }
  }

  function start() {
    document.documentElement.lang = 'en';
    document.documentElement.dir = 'ltr';
    const st = document.createElement('style');
    st.id = 'i18nLtr';
    st.textContent = LTR_CSS;
    document.head.appendChild(st);
    walk(document.body);
    new MutationObserver((list) => {
      for (const m of list) {
        if (m.type === 'childList') m.addedNodes.forEach(walk);
        else if (m.type === 'characterData') doText(m.target);
        else if (m.type === 'attributes') doAttr(m.target, m.attributeName);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ATTRS });
    const title = T.tr(document.title);
    document.title = title || 'Velmora';
  }

  if (HAS_DOM && on) {
    if (document.body) start();
    else document.addEventListener('DOMContentLoaded', start, { once: true });
  }

  /** The original Arabic of an element's text (or of a text node). */
  function text(el) {
    if (!el) return '';
    if (el.nodeType === 3) { const s = texts.get(el); return s && el.nodeValue === s.en ? s.ar : el.nodeValue; }
    if (!on) return el.textContent;
    let out = '';
    const it = document.createTreeWalker(el, 4);
    for (let n = it.nextNode(); n; n = it.nextNode()) out += text(n);
    return out;
  }

  /** The original value of an attribute. */
  function attr(el, name) {
    const v = el?.getAttribute?.(name);
    if (v == null || !on) return v ?? null;
    const s = attrs.get(el)?.get(name);
    return s && v === s.en ? s.ar : v;
  }

  /** Elements under root (matching the selector prefix) whose original aria-label is one of labels. */
  function byLabel(root, labels, selector = '') {
    const want = new Set([].concat(labels));
    return [...(root || document).querySelectorAll(`${selector}[aria-label]`)].filter((el) => want.has(attr(el, 'aria-label')));
  }

  /**
   * Stores the language and reloads on the same screen (a `lang` in the address would override
   * it, so it goes).
   */
  function set(lang) {
    if (lang === LANG) return;
    try { localStorage.setItem('vl-lang', lang); } catch { return; }
    const u = new URL(location.href);
    u.searchParams.delete('lang');
    // The screen on show comes back after the reload: the history entry keeps it, marked.
    const st = history.state && typeof history.state === 'object' ? history.state : {};
    try { history.replaceState({ ...st, relang: true }, '', u.href); } catch { /* the reload still switches */ }
    location.reload();
  }

  /** The language dialog: two buttons, each in its own language, the current one filled. */
  function dialog() {
    const body = document.createElement('div');
    body.className = 'nz-lang-pick';
    for (const [code, name] of [['ar', 'العربية'], ['en', 'English']]) {
      const b = call('UI2', 'kit', code === LANG ? 'btn-default-lg' : 'btn-outline-lg');
      b.textContent = name;
      b.lang = code;
      b.dir = code === 'ar' ? 'rtl' : 'ltr';
      b.setAttribute('translate', 'no');
      b.setAttribute('aria-pressed', String(code === LANG));
      b.addEventListener('click', () => set(code));
      body.appendChild(b);
    }
    return call('UI2', 'dialog', { title: 'لغة التطبيق', desc: 'Language of the app', body, actions: [{ label: 'تمام' }] });
  }

  return {
    on, set, dialog, text, attr, byLabel, TERMS, COUNTS,
    tr: (t) => (on ? T.tr(t) : null),
    keyOf: T.keyOf,
    /** Translates a subtree at once (the observer would do it a moment later). */
    apply: (root) => { if (on && root) walk(root); },
  };
});
