// Answer checking and item validation: the one place that decides whether a student's answer is
// right, from the item's answer data. Pure functions without the page around them, so the bank
// tools and the tests use the very same rules as the exam screens.
//
// The rules follow how students here type: Arabic-Indic digits and "٫", superscript powers,
// "×10" notation, an optional «ال», hamza and tāʾ marbūṭa variants and diacritics. Nothing is
// guessed: each answer kind has one exact rule, and essays are never marked automatically.

import UNITS from './units.json' with { type: 'json' };
import WORDS from './answer-words.json' with { type: 'json' };
import { ascii } from '../shell/text.js';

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


const SUPERSCRIPT = { '⁰': '0', '¹': '1', '²': '2', '³': '3', '⁴': '4', '⁵': '5', '⁶': '6', '⁷': '7', '⁸': '8', '⁹': '9', '⁻': '-', '⁺': '+' };

// ---------------------------------------------------------------------------------------------
// Numbers
//
// A number is read whole or not at all: a power of ten, a fraction or a unit that cannot be read
// makes the answer no number (NaN), never the prefix in front of it ("1.8X10^-8" is not 1.8).

// Minus signs as keyboards and our own banks print them: U+2212, the en dash and the figure dash.
const MINUS = /[\u2212\u2013\u2012]/g;
// Multiplication signs between a mantissa and its 10. An upper-case X is a letter, not one of them.
const TIMES = '×x*·∙⋅';
// Words after a number that multiply it, as students write large sums ("١٠٠ ألف دينار"); matched
// on normalised text, where «آلاف» reads «الاف».
const MULTIPLIERS = [
  [/^(?:الف|الاف|thousands?)(?![\p{L}\p{N}])/u, 1e3],
  [/^(?:مليون|ملايين|millions?)(?![\p{L}\p{N}])/u, 1e6],
];

/** The student's text with one spelling of digits, signs and superscript powers. */
function numberForm(raw) {
  return ascii(String(raw).trim())
    .replace(/٫/g, '.').replace(/[،٬]/g, ',').replace(MINUS, '-')
    // A superscript run is a power, even after a space ("10 ⁻⁸").
    .replace(/\s*([⁰¹²³⁴⁵⁶⁷⁸⁹⁻⁺]+)/g, (_, run) => '^' + [...run].map((c) => SUPERSCRIPT[c]).join(''))
    // A plain sign before a superscript exponent ("10-⁸") belongs to the exponent.
    .replace(/([+-])\^(\d)/g, '^$1$2');
}

// A leading "symbol =" as in "pH = 12", "ΔG° = 5.55 kJ", "[H⁺] = 10^-3" (or "الناتج: 12"): a name
// that starts with no digit, sign or point and holds no "=" of its own.
const SYMBOL_EQ = /^(?:[^\d\s=:+\-.,][^=:]{0,24}?)?[=:]\s*/;

// Digits with thousands groups: a comma (or a space) followed by exactly three digits groups them;
// any other comma is the decimal comma ("5,55" is 5.55, "1,000" is 1000). After a lone 0 a comma is
// always decimal: "0,125" is an eighth, never a hundred and twenty-five.
const INT_PART = /^\d+/;
const GROUP = /^(?:,|\s)(\d{3})(?!\d)/;
const FRACTION = /^[.,](\d+)/;

/**
 * Reads the number at the start of `s` (already in number form). Returns `[digits, rest]`: the
 * number as plain decimal text and the text after it, or null when `s` does not start with one.
 */
function leadingNumber(s) {
  let i = 0;
  let sign = '';
  if (s[0] === '+' || s[0] === '-') { sign = s[0]; i = 1; while (s[i] === ' ') i++; }
  let digits = '';
  let m = INT_PART.exec(s.slice(i));
  if (m) {
    digits = m[0];
    i += m[0].length;
    if (digits !== '0') {
      for (let g = GROUP.exec(s.slice(i)); g; g = GROUP.exec(s.slice(i))) { digits += g[1]; i += g[0].length; }
    }
  }
  let frac = '';
  m = FRACTION.exec(s.slice(i));
  if (m) { frac = m[1]; i += m[0].length; } else if (digits && s[i] === '.' && !/\d/.test(s[i + 1] || '')) i++;
  if (!digits && !frac) return null;
  return [sign + (digits || '0') + '.' + (frac || '0'), s.slice(i)];
}

/**
 * The number at the start of an answer and the text after it (`rest`, where a unit may stand).
 * `value` is NaN when the answer holds no number that can be read whole.
 */
export function readNumber(raw) {
  const none = { value: NaN, rest: '' };
  if (raw === null || raw === undefined || typeof raw === 'object') return none;
  let s = numberForm(raw).replace(SYMBOL_EQ, '');
  // A whole answer in brackets, "(−891)", is the number inside.
  const bracketed = /^\(([^()]*)\)$/.exec(s);
  if (bracketed) s = bracketed[1].trim();
  let value;
  let rest;
  // "10^" and a signed integer alone: the caret is required, so 104 stays a hundred and four.
  const bare = /^([+-]?)\s*10\s*\^\s*(\(\s*[+-]?\d+\s*\)|[+-]?\d+)/.exec(s);
  if (bare) {
    value = (bare[1] === '-' ? -1 : 1) * 10 ** Number(bare[2].replace(/[()\s]/g, ''));
    rest = s.slice(bare[0].length);
  } else {
    const lead = leadingNumber(s);
    if (!lead) return none;
    let mantissa;
    [mantissa, rest] = lead;
    let exp = 0;
    // The e exponent ("1.8e-8", "1.8E-8").
    let m = /^[eE]([+-]?\d+)(?![\d.])/.exec(rest);
    if (m) { exp += Number(m[1]); rest = rest.slice(m[0].length); }
    // A multiplication sign, 10, an optional caret and a signed integer exponent, bracketed or not.
    m = new RegExp(String.raw`^\s*[${TIMES}]\s*10\s*(?:\^\s*)?(\(\s*[+-]?\d+\s*\)|[+-]?\d+)(?![\d.])`).exec(rest);
    if (m) { exp += Number(m[1].replace(/[()\s]/g, '')); rest = rest.slice(m[0].length); }
    // Through the text form, so 1.8×10⁻⁸ is exactly the number 1.8e-8.
    value = Number(mantissa + 'e' + exp);
    // A simple fraction: "1/3", "-3/4".
    m = /^\s*\/\s*(\d+(?:\.\d+)?)(?![\d.,^])/.exec(rest);
    if (m) { value /= Number(m[1]); rest = rest.slice(m[0].length); }
  }
  rest = rest.trim();
  for (const [word, factor] of MULTIPLIERS) {
    const w = word.exec(normText(rest));
    if (w) { value *= factor; rest = normText(rest).slice(w[0].length).trim(); break; }
  }
  if (UNREAD.some((re) => re.test(rest)) || SECOND_NUMBER.test(normText(rest))) return none;
  if (!Number.isFinite(value)) return none;
  return { value, rest };
}

// What may not follow a number, because it is more of a number that was not read: a power, an
// operator or a second number ("1.8X10^-8", "3×10^2+5", "1 5", "1.8(10^-8)", "1.8 e-8"), a sign
// after the number ("891-", unreadable either way). A second number offered as an alternative
// ("2 أو 3") is no answer either.
const SECOND_NUMBER = new RegExp(String.raw`(?:^|\s)(?:${WORDS.hedges.join('|')})\s*[+-]?\d`, 'iu');
const UNREAD = [
  new RegExp(String.raw`^(?:[${TIMES}X^/+\-=,.]\s*)?\(?\s*\d`),
  /^[eE][+-]?\d/,
  /^[+-](?!\S)/,
];

/**
 * The number a student wrote: "١١٤", "1.6×10⁻⁸", "1,000", "5,55", "−3", "1/3", "pH = 12",
 * "114 kJ"; NaN when the text holds no number that can be read whole.
 */
export function parseNum(raw) {
  return readNumber(raw).value;
}

// ---------------------------------------------------------------------------------------------
// Units
//
// The text after a number counts when it names a unit of the table: the answer is then converted to
// the key's unit, and a unit of another dimension is wrong ("9 J" for 9 kJ is a thousandth of it).
// Text that names no unit ("تقريبًا", "ذرة") is left aside, as a teacher reads past it.

/** The unit table (units.json), shared with every grader. */
export const UNIT_TABLE = UNITS;

// One spelling of a unit's text for comparing: superscripts as "^", no spaces around its signs,
// every multiplication dot as ".".
const unitForm = (text) => normText(numberForm(text))
  .replace(/[·⋅∙*]/g, '.').replace(/\s*([/.^])\s*/g, '$1');
const squeeze = (text) => text.replace(/\s+/g, '');

const SYMBOLS = new Map();
const NAMES = new Map();
for (const u of UNITS.units) {
  // A symbol reads the same with or without the dots between its factors ("L^2.mol^-2.s^-1").
  for (const sym of u.symbols) {
    SYMBOLS.set(squeeze(unitForm(sym)), u);
    if (!SYMBOLS.has(squeeze(unitForm(sym)).replace(/\./g, ''))) SYMBOLS.set(squeeze(unitForm(sym)).replace(/\./g, ''), u);
  }
  for (const name of u.names) {
    NAMES.set(unitForm(name).toLowerCase(), u);
    NAMES.set(squeeze(unitForm(name).toLowerCase()), u);
  }
}

/** The unit a text names as a whole ("kJ", "كيلو جول", "mol/L", "م/ث"), or null. */
export function unitOf(text) {
  if (text === null || text === undefined) return null;
  const t = unitForm(String(text)).replace(/[.،,:;]+$/, '').replace(/^\((.*)\)$/, '$1');
  if (!t) return null;
  return SYMBOLS.get(squeeze(t)) ?? SYMBOLS.get(squeeze(t).replace(/\./g, '')) ?? NAMES.get(t.toLowerCase()) ?? NAMES.get(squeeze(t).toLowerCase()) ?? null;
}

/** The unit named at the start of the text after a number (its longest run of words that names one). */
export function leadingUnit(rest) {
  const words = String(rest ?? '').trim().split(/\s+/).filter(Boolean).slice(0, 6);
  for (let n = words.length; n > 0; n--) {
    const u = unitOf(words.slice(0, n).join(' '));
    if (u) return u;
  }
  return null;
}

// A pure number: the dimension of an answer without a unit, and of a percentage.
const PURE = { unit: '', dim: 'ratio', factor: 1 };

/**
 * The response's number in the key's unit: `{ value, unit }`, where `unit` is the unit the response
 * named (null when it named none) and `value` NaN when that unit is of another dimension than the key's.
 */
export function inKeyUnit(got, rest, keyUnit) {
  const named = leadingUnit(rest);
  if (!named || !Number.isFinite(got)) return { value: got, unit: named };
  // A key whose unit is no unit of the table (a count, a sum of money) takes no named unit at all.
  const key = keyUnit ? unitOf(keyUnit) : PURE;
  if (!key || key.dim !== named.dim) return { value: NaN, unit: named };
  const base = got * named.factor + (named.offset || 0);
  return { value: (base - (key.offset || 0)) / key.factor, unit: named };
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

// Sub- and superscript digits and signs as plain ones, so "H₂O" and "Al³⁺" match "H2O" and "Al3+".
const SCRIPTS = { ...SUPERSCRIPT, '₀': '0', '₁': '1', '₂': '2', '₃': '3', '₄': '4', '₅': '5', '₆': '6', '₇': '7', '₈': '8', '₉': '9', '₊': '+', '₋': '-', 'ₙ': 'n' };
const SCRIPT_CHAR = /[⁰¹²³⁴⁵⁶⁷⁸⁹⁻⁺₀₁₂₃₄₅₆₇₈₉₊₋ₙ]/g;
const toAscii = (s) => ascii(s).replace(SCRIPT_CHAR, (c) => SCRIPTS[c]);
// Letters of Persian and Kurdish keyboards, on which many students here type Arabic: keheh, Farsi
// yeh and the Kurdish ae read as the Arabic kaf, yaa and haa.
const KEYBOARD_LETTERS = { 'ک': 'ك', 'ی': 'ي', 'ۍ': 'ي', 'ە': 'ه', 'ھ': 'ه' };
const exactForm = (s) => toAscii(normText(s).replace(/[کیۍەھ]/g, (c) => KEYBOARD_LETTERS[c]));
const dropAl = (s) => (s.startsWith('ال') && s.length > 2 ? s.slice(2) : s);
const WORD_CHAR = /[\p{L}\p{N}]/u;

// Where `inner` occurs in `outer`.
function* occurrences(outer, inner) {
  for (let at = outer.indexOf(inner); at >= 0; at = outer.indexOf(inner, at + 1)) yield at;
}
const neighbours = (outer, at, inner) => [at > 0 ? outer[at - 1] : '', outer[at + inner.length] || ''];

// `inner` at `at` has no letter or digit of any script touching it.
function standsAlone(outer, at, inner) {
  const [before, after] = neighbours(outer, at, inner);
  return !WORD_CHAR.test(before) && !WORD_CHAR.test(after);
}

// `inner` at `at` does not cut a Latin word: where either side of an edge is a Latin letter or
// digit, the other side may not be a letter or digit ("went" is not in "wented", "N/" is not in
// "N/C"). Arabic edges may touch attached letters such as بـ and الـ.
const LATIN_EDGE = /[A-Za-z0-9]/;
// `edge` is the inner text's first or last character, `outside` its neighbour in the outer text.
const cuts = (edge, outside) => (LATIN_EDGE.test(edge) && WORD_CHAR.test(outside)) || (LATIN_EDGE.test(outside) && /\S/.test(edge));
function wholeAt(outer, at, inner) {
  const [before, after] = neighbours(outer, at, inner);
  return !cuts(inner[0], before) && !cuts(inner[inner.length - 1], after);
}

// Words that turn an answer into its opposite or into a choice between answers (answer-words.json).
// A response that adds one the accepted answer does not have says something else («غير منتظمة» is
// not «منتظمة»; «الإظهار أو الإخفاء» leaves the choice to the teacher). Compared as whole words of
// the normalised text.
const NEGATIONS = new Set(WORDS.negations);
const HEDGES = new Set(WORDS.hedges);
const wordList = (s) => s.toLowerCase().split(/[^\p{L}\p{N}']+/u).filter(Boolean);

// A negation the response adds: one the accepted answer lacks, unless it is copied from the
// question with the word it negates there (a student who copies «تفاعل غير تلقائي» negates nothing).
function addsNegation(r, x, asked) {
  const xw = new Set(wordList(x));
  const rw = wordList(r);
  return rw.some((w, i) => NEGATIONS.has(w) && !xw.has(w) && !asked.has(w + ' ' + (rw[i + 1] ?? '')));
}
// An alternative offered: a hedge word the accepted answer lacks.
const hasHedge = (r, x) => { const xw = new Set(wordList(x)); return wordList(r).some((w) => HEDGES.has(w) && !xw.has(w)); };

// The pairs of neighbouring words of the question's text, where a copied negation is found.
function wordPairs(text) {
  const w = wordList(text);
  return new Set(w.map((a, i) => a + ' ' + (w[i + 1] ?? '')));
}

/**
 * Whether a short written response matches one accepted answer (both already in exact form);
 * `asked` holds the pairs of neighbouring words of the question's own text.
 */
function exactMatch(r, x, asked) {
  if (!x || !r) return false;
  if (r === x || dropAl(r) === dropAl(x)) return true;
  if (addsNegation(r, x, asked) || hasHedge(r, x)) return false;
  // The response holds the accepted answer: a short one (three characters or fewer, "Na", "35")
  // as a word of its own, a longer one without cutting a Latin word.
  for (const at of occurrences(r, x)) if (x.length > 3 ? wholeAt(r, at, x) : standsAlone(r, at, x)) return true;
  // The accepted answer holds the response, which is six tenths of it at least.
  if (r.length < 2 || r.length < Math.ceil(0.6 * x.length)) return false;
  for (const at of occurrences(x, r)) if (wholeAt(x, at, r)) return true;
  return false;
}

const HEDGE_SPLIT = new RegExp(String.raw`(?<![\p{L}\p{N}])(?:${WORDS.hedges.join('|')})(?![\p{L}\p{N}])`, 'iu');

/**
 * Whether a short written response is right for a list of accepted answers (all in exact form).
 * Alternatives joined by «أو» or "or" are right only when every one of them is itself accepted
 * («السليكون أو الجرمانيوم» names two semiconductors; «الإظهار أو الإخفاء» leaves the choice open).
 */
function exactRight(r, accepted, asked) {
  if (accepted.some((x) => exactMatch(r, x, asked))) return true;
  const parts = r.split(HEDGE_SPLIT).map((p) => p.trim()).filter(Boolean);
  return parts.length > 1 && parts.every((p) => accepted.some((x) => exactMatch(p, x, asked)));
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
 * decided (no approved answer yet, or an essay). Never throws for a bad response. `caseless`
 * compares short answers and essay key points without letter case (the items of an English bank).
 */
export function gradeItem(item, response, { caseless = false } = {}) {
  const a = item?.answer;
  if (!a || typeof a !== 'object') return { kind: 'none', correct: null, why: NO_ANSWER_WHY };
  // Items of an English bank compare written text without letter case; elsewhere "CO" is not "Co".
  const fold = caseless ? (t) => exactForm(t).toLowerCase() : exactForm;
  const kind = a.kind;
  const options = Array.isArray(a.options) ? a.options : [];

  if (kind === 'numeric') {
    const { value: got, rest } = readNumber(response);
    const tol = a.tol || DEFAULT_TOL;
    const { value, unit } = inKeyUnit(got, rest, a.unit);
    return {
      kind, correct: withinTol(value, a.value, tol), got, want: a.value,
      wantText: String(a.value) + (a.unit ? ' ' + a.unit : ''), unit: a.unit || '', tol, solution: a.solution ?? '',
      // The unit the student named (null when none) and whether it is of the key's dimension.
      gotUnit: unit ? unit.unit : null, unitOk: unit ? !Number.isNaN(value) : null,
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
    const r = fold(response);
    const model = a.model ?? accept[0] ?? '';
    return {
      kind, correct: r !== '' && exactRight(r, accept.map(fold), wordPairs(fold(item.text))),
      want: accept, wantText: model, model, solution: model,
    };
  }
  // Essays (and any kind this build does not know) are marked by the student after the model answer.
  const r = fold(response);
  const keys = (Array.isArray(a.keys) ? a.keys : []).filter((k) => normText(k) !== '');
  const keysHit = keys.filter((k) => r.includes(fold(k)));
  const keysMissing = keys.filter((k) => !r.includes(fold(k)));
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
