// Answer checking and item validation: the one place that decides whether a student's answer is
// right, from the item's answer data. Pure functions without the page around them, so the bank
// tools and the tests use the very same rules as the exam screens.
//
// The rules follow how students here type: Arabic-Indic digits and "٫", superscript powers,
// "×10" notation, an optional «ال», hamza and tāʾ marbūṭa variants and diacritics. Nothing is
// guessed: each answer kind has one exact rule, and essays are never marked automatically.

/** Where an item comes from; absent reads as the first. */
export const SOURCES = Object.freeze(['ministry', 'monthly', 'practice', 'generated']);
/** Answer kinds, in their fixed order. */
export const KINDS = Object.freeze(['numeric', 'choice', 'multi', 'bool', 'exact', 'essay']);
/** Review states of an item; absent reads as "approved". */
export const STATUS = Object.freeze(['draft', 'review', 'approved', 'rejected', 'hidden']);
/** The printed forms of a question; shown and filtered on, never used for grading. */
export const TYPES = Object.freeze(['essay', 'calculation', 'calc', 'fill', 'short', 'explain', 'choose', 'tf',
  'define', 'list', 'rewrite', 'equation', 'location', 'compare', 'draw', 'mixed', 'meaning', 'what-if', 'name',
  'cause', 'function', 'recite', 'factor', 'match', 'order', 'proof']);

export const DEFAULT_TOL = 0.02;
export const NO_ANSWER_WHY = 'هذا السؤال بانتظار اعتماد إجابته';
const TRUE_WORD = 'صح';
const FALSE_WORD = 'خطأ';

// ---------------------------------------------------------------------------------------------
// Text

/** Normalised Arabic text: one spelling of alef, yaa and taa marbuta, no diacritics, single spaces. */
export function normText(text) {
  const s = text === null || text === undefined ? '' : String(text);
  return s
    .replace(/[أإآ]/g, 'ا').replace(/ى/g, 'ي').replace(/ة/g, 'ه')
    .replace(/[\u064B-\u0652\u0640]/g, '')
    .replace(/[^\S\r\n]+/g, ' ')
    .trim();
}

const AR_DIGITS = /[\u0660-\u0669]/g;
const EXT_DIGITS = /[\u06F0-\u06F9]/g;
const arDigit = (d) => String(d.charCodeAt(0) - 0x0660);
const extDigit = (d) => String(d.charCodeAt(0) - 0x06F0);

const SUPERSCRIPT = { '⁰': '0', '¹': '1', '²': '2', '³': '3', '⁴': '4', '⁵': '5', '⁶': '6', '⁷': '7', '⁸': '8', '⁹': '9', '⁻': '-', '⁺': '+' };
const SUPERSCRIPT_RUN = /[⁰¹²³⁴⁵⁶⁷⁸⁹⁻⁺]+/g;

// ---------------------------------------------------------------------------------------------
// Numbers

const NUM = String.raw`[+-]?(?:\d+(?:\.\d*)?|\.\d+)`;
// The mantissa, a multiplication sign, 10, an optional caret and a signed integer exponent.
const POWER = new RegExp(String.raw`^(${NUM})[×x*]10\^?([+-]?\d+)(.*)$`);
// "10^" and a signed integer alone: the caret is required, so 104 stays a hundred and four.
const BARE_POWER = /^10\^([+-]?\d+)(.*)$/;
const LEADING = new RegExp(String.raw`^${NUM}(?:e[+-]?\d+)?`);
// What may follow a power: a unit or a word, like after a plain number; never more of a number.
const powerEnds = (rest) => rest === '' || !/^[\d.^×x*+\-/]/.test(rest);

/**
 * The number a student wrote: "١١٤", "1.6×10⁻⁸", "1,000", "114 kJ", "٣٫٢ × ١٠^٣ جول"; NaN when the
 * text does not start with one.
 */
export function parseNum(raw) {
  if (raw === null || raw === undefined) return NaN;
  let s = String(raw).trim()
    .replace(AR_DIGITS, arDigit).replace(/٫/g, '.').replace(/،/g, ',')
    .replace(SUPERSCRIPT_RUN, (run) => '^' + [...run].map((c) => SUPERSCRIPT[c]).join(''));
  s = s.replace(/[\s,]+/g, '');
  let m = POWER.exec(s);
  if (m && powerEnds(m[3])) return Number(m[1]) * 10 ** Number(m[2]);
  m = BARE_POWER.exec(s);
  if (m && powerEnds(m[2])) return 10 ** Number(m[1]);
  m = LEADING.exec(s);
  return m ? Number(m[0]) : NaN;
}

/** Whether `got` is within the relative tolerance of `value` (2 % when none is given). */
export function withinTol(got, value, tol) {
  const t = tol || DEFAULT_TOL;
  return Number.isFinite(got) && Math.abs(got - value) <= t * Math.max(Math.abs(value), 1e-12);
}

// ---------------------------------------------------------------------------------------------
// Expressions: a fixed grammar, so a stored answer's working is checked without running code.

const FUNCS = {
  log10: [1, Math.log10], log: [1, Math.log], ln: [1, Math.log], sqrt: [1, Math.sqrt], exp: [1, Math.exp],
  abs: [1, Math.abs], pow: [2, Math.pow], min: [-1, Math.min], max: [-1, Math.max],
};
const CONSTS = { PI: Math.PI, E: Math.E };
const NUMBER_AT = /(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?/y;
const NAME_AT = /[A-Za-z_][A-Za-z0-9_]*/y;

/** The value of an arithmetic expression ("2*(-185) - (-484)", "log10(2)^2"); NaN on any fault. */
export function evalExpr(expr) {
  if (typeof expr !== 'string' && typeof expr !== 'number') return NaN;
  const s = String(expr).replace(/[Mm]ath\./g, '').replace(/\s+/g, '');
  let i = 0;
  const fail = () => { throw new SyntaxError('bad expression'); };
  const peek = (t) => s.startsWith(t, i);

  function sum() {
    let v = product();
    while (peek('+') || peek('-')) {
      const op = s[i++];
      const r = product();
      v = op === '+' ? v + r : v - r;
    }
    return v;
  }
  function product() {
    let v = unary();
    while ((peek('*') && !peek('**')) || peek('/')) {
      const op = s[i++];
      const r = unary();
      v = op === '*' ? v * r : v / r;
    }
    return v;
  }
  function unary() {
    if (peek('-')) { i++; return -unary(); }
    if (peek('+')) { i++; return unary(); }
    return power();
  }
  function power() {
    const base = primary();
    if (peek('**')) { i += 2; return base ** unary(); }
    if (peek('^')) { i++; return base ** unary(); }
    return base;
  }
  function primary() {
    if (peek('(')) {
      i++;
      const v = sum();
      if (!peek(')')) fail();
      i++;
      return v;
    }
    NUMBER_AT.lastIndex = i;
    const num = NUMBER_AT.exec(s);
    if (num) { i += num[0].length; return Number(num[0]); }
    NAME_AT.lastIndex = i;
    const name = NAME_AT.exec(s);
    if (!name) fail();
    i += name[0].length;
    if (Object.hasOwn(FUNCS, name[0])) {
      if (!peek('(')) fail();
      i++;
      const args = [sum()];
      while (peek(',')) { i++; args.push(sum()); }
      if (!peek(')')) fail();
      i++;
      const [arity, fn] = FUNCS[name[0]];
      if (arity > 0 && args.length !== arity) fail();
      return fn(...args);
    }
    if (Object.hasOwn(CONSTS, name[0])) return CONSTS[name[0]];
    return fail();
  }

  try {
    const v = sum();
    return i === s.length ? v : NaN;
  } catch {
    return NaN;
  }
}

// ---------------------------------------------------------------------------------------------
// Short written answers

const toAscii = (s) => s.replace(AR_DIGITS, arDigit).replace(EXT_DIGITS, extDigit);
const exactForm = (s) => toAscii(normText(s));
const dropAl = (s) => (s.startsWith('ال') && s.length > 2 ? s.slice(2) : s);
const WORD_CHAR = /[\p{L}\p{N}]/u;

// x appears in r with no letter or digit of any script touching it.
function standsAlone(r, x) {
  for (let at = r.indexOf(x); at >= 0; at = r.indexOf(x, at + 1)) {
    const before = at > 0 ? r[at - 1] : '';
    const after = r[at + x.length] || '';
    if (!WORD_CHAR.test(before) && !WORD_CHAR.test(after)) return true;
  }
  return false;
}

/** Whether a short written response matches one accepted answer (both already in exact form). */
function exactMatch(r, x) {
  if (!x || !r) return false;
  if (r === x || dropAl(r) === dropAl(x)) return true;
  if (r.includes(x) && (x.length > 3 || standsAlone(r, x))) return true;
  return x.includes(r) && r.length >= 2 && r.length >= Math.ceil(0.6 * x.length);
}

// ---------------------------------------------------------------------------------------------
// Grading

function readBool(v) {
  if (v === true || v === 'true') return true;
  if (v === false || v === 'false') return false;
  if (typeof v !== 'string') return null;
  const t = normText(v);
  if (t === TRUE_WORD) return true;
  if (t === 'خطا') return false;
  return null;
}

function choiceIndex(options, response) {
  if (typeof response === 'number') return response;
  if (typeof response !== 'string') return -1;
  const r = normText(response);
  return options.findIndex((o) => normText(o) === r);
}

const sortNum = (a) => [...a].sort((x, y) => x - y);

/**
 * The verdict on `response` for `item`. `correct` is true, false, or null when it cannot be
 * decided (no approved answer yet, or an essay). Never throws for a bad response.
 */
export function gradeItem(item, response) {
  const a = item?.answer;
  if (!a || typeof a !== 'object') return { kind: 'none', correct: null, why: NO_ANSWER_WHY };
  const kind = a.kind;
  const options = Array.isArray(a.options) ? a.options : [];

  if (kind === 'numeric') {
    const got = parseNum(response);
    const tol = a.tol || DEFAULT_TOL;
    return {
      kind, correct: withinTol(got, a.value, tol), got, want: a.value,
      wantText: String(a.value) + (a.unit ? ' ' + a.unit : ''), unit: a.unit || '', tol, solution: a.solution ?? '',
    };
  }
  if (kind === 'choice') {
    const got = choiceIndex(options, response);
    return {
      kind, correct: Number.isInteger(got) && got === a.correct, got, want: a.correct,
      wantText: options[a.correct] ?? '', options, solution: a.model ?? '',
    };
  }
  if (kind === 'multi') {
    const want = sortNum(new Set(Array.isArray(a.correct) ? a.correct : []));
    const picked = Array.isArray(response) ? response.map(Number).filter(Number.isFinite) : [];
    const got = sortNum(new Set(picked));
    const hits = got.filter((i) => want.includes(i)).length;
    const wrong = got.length - hits;
    return {
      kind, correct: hits === want.length && wrong === 0 && want.length > 0, got, want,
      wantText: want.map((i) => options[i]).join(' ، '),
      partial: want.length ? Math.max(0, (hits - wrong) / want.length) : 0, options, solution: a.model ?? '',
    };
  }
  if (kind === 'bool') {
    const got = readBool(response);
    return {
      kind, correct: got !== null && got === a.correct, got, want: a.correct,
      wantText: a.correct ? TRUE_WORD : FALSE_WORD, solution: a.model ?? '',
    };
  }
  if (kind === 'exact') {
    const accept = Array.isArray(a.accept) ? a.accept : [];
    const r = exactForm(response);
    const model = a.model ?? accept[0] ?? '';
    return {
      kind, correct: r !== '' && accept.some((x) => exactMatch(r, exactForm(x))),
      want: accept, wantText: model, model, solution: model,
    };
  }
  // Essays (and any kind this build does not know) are marked by the student after the model answer.
  const r = normText(response);
  const keys = (Array.isArray(a.keys) ? a.keys : []).filter((k) => normText(k) !== '');
  const keysHit = keys.filter((k) => r.includes(normText(k)));
  const keysMissing = keys.filter((k) => !r.includes(normText(k)));
  return {
    kind: kind || 'essay', correct: null, keysHit, keysMissing, coverage: keys.length ? keysHit.length / keys.length : 0,
    model: a.model ?? '', wantText: a.model ?? '', solution: a.model ?? '', refs: Array.isArray(a.refs) ? a.refs : [],
    needsSelf: true,
  };
}

// ---------------------------------------------------------------------------------------------
// Validation

const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const validIndex = (c, options) => Number.isInteger(c) && c >= 0 && c < options.length;
const WEB_ADDRESS = /^https?:\/\/[^\s/]*\.[^\s]*$/;
const DATE_START = /^\d{4}-\d{2}-\d{2}/;

/**
 * The problems of one item, as texts an author reads (empty when the item is valid). With `pack`
 * (a content pack, or any object with `topics`), the item's topic must be one of its topics and
 * belong to the item's chapter.
 */
export function validateItem(item, pack) {
  const out = [];
  const it = isObj(item) ? item : {};
  if (!it.id) out.push('لا يوجد معرف');
  if (!it.text && !it.q) out.push('لا يوجد نص للسؤال');
  if (!it.topic) out.push('لا يوجد موضوع');
  else if (pack) {
    const topic = (Array.isArray(pack.topics) ? pack.topics : []).find((t) => t && t.id === it.topic);
    if (!topic) out.push('موضوع غير موجود: ' + it.topic);
    else if (it.chapter && topic.chapter !== it.chapter) out.push('الموضوع لا يعود للفصل ' + it.chapter);
  }
  const src = it.src_kind ?? 'ministry';
  if (!SOURCES.includes(src)) out.push('مصدر غير معروف: ' + src);
  if (src === 'monthly' || src === 'practice') {
    const prov = isObj(it.prov) ? it.prov : {};
    if (!prov.source_name) out.push('ينقصه اسم المصدر');
    if (!prov.subject) out.push('ينقصه المادة');
    if (!prov.grade) out.push('ينقصه الصف');
    if (!it.chapter) out.push('ينقصه الفصل');
  }
  if (isObj(it.prov) && it.prov.from_internet) {
    if (typeof it.prov.source_url !== 'string' || !WEB_ADDRESS.test(it.prov.source_url)) out.push('سؤال من الإنترنت بلا رابط مصدر صالح');
    if (typeof it.prov.retrieved_at !== 'string' || !DATE_START.test(it.prov.retrieved_at)) out.push('سؤال من الإنترنت بلا تاريخ الحصول عليه');
  }
  const a = it.answer;
  if (isObj(a)) {
    const options = Array.isArray(a.options) ? a.options : [];
    if (!KINDS.includes(a.kind)) out.push('نوع إجابة غير معروف: ' + a.kind);
    else if (a.kind === 'numeric') {
      if (a.expr === undefined || a.expr === null || a.expr === '') out.push('الإجابة الرقمية بلا طريقة حساب');
      else {
        const result = evalExpr(a.expr);
        if (!Number.isFinite(result)) out.push('تعذر حساب الإجابة');
        else if (!withinTol(result, a.value, a.tol)) out.push('الإجابة المخزونة ' + a.value + ' لا تطابق ناتج الحساب ' + result);
      }
    } else if (a.kind === 'choice' || a.kind === 'multi') {
      if (options.length < 2) out.push('خيارات غير كافية');
      if (a.kind === 'choice' && !validIndex(a.correct, options)) out.push('الخيار الصحيح غير موجود');
      if (a.kind === 'multi' && !(Array.isArray(a.correct) && a.correct.length > 0 && a.correct.every((c) => validIndex(c, options)))) {
        out.push('الخيارات الصحيحة غير صالحة');
      }
    } else if (a.kind === 'bool') {
      if (typeof a.correct !== 'boolean') out.push('صح/خطأ بلا إجابة');
    } else if (a.kind === 'exact') {
      if (!Array.isArray(a.accept) || !a.accept.some((x) => normText(x) !== '')) out.push('أكمل بلا إجابات مقبولة');
    } else if (a.kind === 'essay') {
      if (!Array.isArray(a.keys) || a.keys.length < 3) out.push('الإجابة المقالية تحتاج ثلاث نقاط أساسية على الأقل');
    }
  }
  if (it.status !== undefined && !STATUS.includes(it.status)) out.push('حالة غير معروفة: ' + it.status);
  return out;
}
