// The rules of what a student types to make or enter an account, and the words each answer of the
// service is shown with. The service checks the same rules; checking them here first lets the
// screens say what is wrong without a round trip (and without a network). Pure functions: the
// sign-in screens (UI2A) draw with them and the tests read them as tables.
import { AR, ascii } from '../shell/text.js';

// Characters that do not show but change what a name or an address is: control characters, the
// soft hyphen, the Arabic letter mark, zero-width and direction marks, the byte-order mark.
// Tab, line feed and carriage return are white space, made one space like the others.
// eslint-disable-next-line no-control-regex -- control characters are exactly what is removed
const INVISIBLE = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F\u00AD\u061C\u200B-\u200F\u202A-\u202E\u2060-\u2069\uFEFF]/g;
const TATWEEL = /\u0640/g;
const MARK = /\p{M}/u;
const LETTER = /\p{L}/u;
const APOSTROPHE = /['\u2019\u02BC]/;

export const EMAIL_MAX = 120;
export const NAME_MIN = 8;
export const NAME_MAX = 60;
export const PW_MIN = 8;
export const PW_MAX = 128;
export const SCHOOL_MAX = 60;
export const CODE_LEN = 6;

/** The nineteen governorates, in the order the select lists them. */
export const PROVINCES = Object.freeze([
  'بغداد', 'البصرة', 'نينوى', 'أربيل', 'السليمانية', 'دهوك', 'حلبجة', 'كركوك', 'ديالى', 'الأنبار',
  'صلاح الدين', 'بابل', 'كربلاء', 'النجف', 'واسط', 'القادسية', 'ميسان', 'ذي قار', 'المثنى',
]);

/** An email as the service keeps it: invisible characters removed, trimmed, lower-cased. */
export function normEmail(typed) {
  return String(typed ?? '').replace(INVISIBLE, '').trim().toLowerCase();
}

const EMAIL_RE = /^[a-z0-9._%+-]+@[a-z0-9-]+(?:\.[a-z0-9-]+)*\.[a-z]{2,}$/;

/** The normalised email when it is a valid address of at most 120 characters, else ''. */
export function validEmail(typed) {
  const e = normEmail(typed);
  return e.length <= EMAIL_MAX && EMAIL_RE.test(e) ? e : '';
}

/**
 * A full name as the service keeps it (NFC; invisible characters and the elongation stroke removed;
 * white space made single spaces), or '' when it is not a three-part name: 8 to 60 characters of
 * letters, marks, apostrophes and spaces, at least three words of at least two letters each. Marks
 * count toward no length.
 */
export function normName(typed) {
  const s = String(typed ?? '').normalize('NFC').replace(INVISIBLE, '').replace(TATWEEL, '').replace(/\s+/g, ' ').trim();
  if (!s) return '';
  let length = 0;
  for (const ch of s) {
    if (MARK.test(ch)) continue;
    if (ch === ' ' || APOSTROPHE.test(ch) || LETTER.test(ch)) length += 1;
    else return '';
  }
  const words = s.split(' ');
  const short = words.some((w) => [...w].filter((ch) => LETTER.test(ch)).length < 2);
  if (length < NAME_MIN || length > NAME_MAX || words.length < 3 || short) return '';
  return s;
}

/** Password length in code points (an emoji or a letter outside the basic plane counts once). */
export const pwLength = (pw) => [...String(pw ?? '')].length;

/** What is wrong with a new password before it goes to the service: '', `short` or `long`. */
export function newPasswordProblem(pw) {
  const n = pwLength(pw);
  return n < PW_MIN ? 'short' : n > PW_MAX ? 'long' : '';
}

/** The code as typed: Arabic-Indic and extended Arabic-Indic digits made ASCII, all else dropped, six at most. */
export function codeDigits(typed) {
  return ascii(typed)
    .replace(/[^0-9]/g, '')
    .slice(0, CODE_LEN);
}

/** The school name trimmed; '' when it is longer than allowed is the caller's to refuse. */
export const normSchool = (typed) => String(typed ?? '').replace(INVISIBLE, '').replace(/\s+/g, ' ').trim();

/** The words of each code the service answers with (and of the page's own checks). */
export const SAY = Object.freeze({
  offline: 'تحتاج إنترنت حتى تكمّل. تأكد من الاتصال وجرّب مرة ثانية.',
  pw_short: 'كلمة السر لازم ٨ حروف أو أرقام على الأقل.',
  pw_weak: 'كلمة السر هاي سهلة تنعرف. اختار وحدة أصعب: اخلط حروف وأرقام.',
  pw_long: 'كلمة السر طويلة هواية.',
  pw_tries: 'محاولات كثيرة بكلمة سر غلط. استنى ربع ساعة وجرّب مرة ثانية، أو ادخل بحساب Google.',
  email_taken: 'هذا البريد عنده حساب. سجّل دخولك بيه.',
  no_account: 'ما لقينا حساب بهذا البريد. تأكد منه، أو سوّي حساب جديد.',
  no_password: 'هذا الحساب مسوّى بحساب Google: ادخل بزر «ادخل بحساب Google»، وبعدها تگدر تحط كلمة سر من «حسابي».',
  wrong_pw: 'كلمة السر غلط.',
  email_refused: 'ما قدرنا نرسل لهذا البريد. تأكد منه، أو اختار طريقة ثانية.',
  slow_down: 'محاولات كثيرة. استنى شوية وجرّب مرة ثانية.',
  busy: 'الخدمة مشغولة هسه. جرّب بعد شوية، أو اختار طريقة ثانية.',
  method_off: 'هاي الطريقة متوقفة هسه. اختار طريقة ثانية.',
  expired: 'انتهت صلاحية الرمز. اطلب رمز جديد.',
  tries: 'محاولات كثيرة بهذا الرمز. اطلب رمز جديد.',
  used: 'هذا التسجيل خلص. ابدأ من جديد.',
  flow: 'هذا التسجيل خلص. ابدأ من جديد.',
  cancelled: 'لغيت التسجيل بحساب Google. تقدر تجرّب مرة ثانية أو تختار طريقة ثانية.',
  waiting: 'بعدك ما كمّلت بصفحة Google: اختار حسابك هناك وارجع.',
  email: 'اكتب بريد إلكتروني صحيح.',
  name: 'اكتب اسمك الثلاثي: اسمك واسم أبوك واسم جدّك، بالحروف.',
  province: 'اختار محافظتك.',
  grade: 'اختار صفّك.',
  school: 'اسم المدرسة بيه رموز ما تنقبل.',
  consent: 'لازم توافق على سياسة الخصوصية حتى نسوّي حسابك.',
  session: 'انتهت جلستك. سجّل دخولك مرة ثانية.',
});

/** The words of one code; a code the page does not know is worded as no connection. */
export const sayCode = (code) => (Object.hasOwn(SAY, code) ? SAY[code] : SAY.offline);

/**
 * The words of a failed reply `{ error, why, left }`. Password replies have their own rule: a
 * refused password says why, a wrong one says how many attempts are left, too many says to wait.
 * `lang` only picks the digits.
 */
export function sayReply(r, lang) {
  const error = r?.error || 'offline';
  if (error === 'password') return SAY['pw_' + (['short', 'weak', 'long'].includes(r.why) ? r.why : 'short')];
  if (error === 'wrong') {
    const left = Number.isInteger(r.left) && r.left > 0 ? r.left : 0;
    return left ? `كلمة السر غلط. بقت ${AR(left, lang)} محاولات.` : SAY.wrong_pw;
  }
  if (error === 'tries' && (r.field === 'password' || r.field === 'current')) return SAY.pw_tries;
  return sayCode(error);
}

/** The words of a wrong code: with the attempts left when there are some. */
export function sayWrongCode(left, lang) {
  return Number.isInteger(left) && left > 0 ? `الرمز غلط، بقت ${AR(left, lang)} محاولات` : 'الرمز غلط';
}

/**
 * Where the gate sends a student who asks for a study screen: null to let them in, else the
 * account screen to show. `state`: `on` (accounts on), `grace`, `signedIn`, `pending` (a flow is
 * under way).
 */
export function gateFor(screen, state) {
  if (!state.on || state.grace || state.signedIn || screen === 'policy') return null;
  return state.pending ? 'verify' : 'signup';
}
