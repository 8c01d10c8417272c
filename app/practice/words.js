// The Arabic words for counts and times that the practice pages share: "سؤالين", "٣ صفحات",
// "باچر", "قبل يومين". Arabic counts change form with the number (one and two have words of their
// own, 3..10 take the plural, larger numbers the singular), so each count has its four forms here.
// Pure functions: the numbers go through the interface's digits (`AR`), passed in by the caller.
import { AR as arDigits } from '../shell/text.js';

const HOUR = 3600e3;
const DAY = 24 * HOUR;

/**
 * A count in words: `forms` are the word for one, for two, the plural after 3..10 and the singular
 * after larger numbers.
 */
export function countN(n, [one, two, plural, many], AR = arDigits) {
  const k = Math.round(Number(n) || 0);
  if (k === 1) return one;
  if (k === 2) return two;
  if (k >= 3 && k <= 10) return AR(k) + plural;
  return AR(k) + many;
}

// The plural and the large-number forms follow the number after a space.
export const PAGES = Object.freeze(['صفحة وحدة', 'صفحتين', ' صفحات', ' صفحة']);
export const QUESTIONS = Object.freeze(['سؤال واحد', 'سؤالين', ' أسئلة', ' سؤال']);
export const DAYS = Object.freeze(['يوم واحد', 'يومين', ' أيام', ' يومًا']);
// The exam screens count questions and times with the singular's accusative above ten.
const EXAM_QUESTIONS = Object.freeze(['سؤال واحد', 'سؤالين', ' أسئلة', ' سؤالًا']);
const TIMES = Object.freeze(['مرة وحدة', 'مرتين', ' مرات', ' مرة']);
const HOURS = Object.freeze(['ساعة', 'ساعتين', ' ساعات', ' ساعة']);
const DAYS_AHEAD = Object.freeze(['يوم', 'يومين', ' أيام', ' يومًا']);

export const pagesN = (n, AR) => countN(n, PAGES, AR);
export const qsN = (n, AR) => countN(n, QUESTIONS, AR);
export const daysN = (n, AR) => countN(n, DAYS, AR);
/** Questions as the exam screens count them: "سؤال واحد", "سؤالين", "٥ أسئلة", "١٢ سؤالًا". */
export const qn = (n, AR) => countN(n, EXAM_QUESTIONS, AR);
/** Times: "مرة وحدة", "مرتين", "٣ مرات", "١١ مرة". */
export const times = (n, AR) => countN(n, TIMES, AR);

/** The streak's title for a run of `n` days. */
export function streakTitle(n, AR = arDigits) {
  const k = Math.round(Number(n) || 0);
  if (k <= 0) return 'ابدأ سلسلتك اليوم';
  if (k === 1) return 'أول يوم بسلسلتك';
  if (k === 2) return 'يومين متتاليين';
  if (k <= 10) return AR(k) + ' أيام متتالية';
  return AR(k) + ' يومًا متتاليًا';
}

const startOfDay = (t) => { const d = new Date(t); d.setHours(0, 0, 0, 0); return d.getTime(); };
// Whole calendar days between two times, by the local calendar.
const calendarDays = (from, to) => Math.round((startOfDay(to) - startOfDay(from)) / DAY);

/** When a time comes, from `now`: "الآن", "بعد أقل من ساعة", "بعد ٣ ساعات", "باچر", "بعد ٣ أيام". */
export function when(t, now = Date.now(), AR = arDigits) {
  const left = Number(t) - now;
  if (!(left > 0)) return 'الآن';
  if (left < HOUR) return 'بعد أقل من ساعة';
  if (left <= 20 * HOUR) return 'بعد ' + countN(Math.round(left / HOUR), HOURS, AR);
  if (calendarDays(now, t) <= 1) return 'باچر';
  return 'بعد ' + countN(Math.ceil(left / DAY), DAYS_AHEAD, AR);
}

/** How long ago: "اليوم", "أمس", "قبل ٣ أيام". */
export function ago(t, now = Date.now(), AR = arDigits) {
  const d = calendarDays(Number(t), now);
  if (d <= 0) return 'اليوم';
  if (d === 1) return 'أمس';
  return 'قبل ' + countN(d, DAYS, AR);
}

const WEEKDAYS = Object.freeze(['الأحد', 'الاثنين', 'الثلاثاء', 'الأربعاء', 'الخميس', 'الجمعة', 'السبت']);
const MONTHS = Object.freeze(['كانون الثاني', 'شباط', 'آذار', 'نيسان', 'أيار', 'حزيران', 'تموز', 'آب', 'أيلول', 'تشرين الأول', 'تشرين الثاني', 'كانون الأول']);

/** Today's date the Iraqi way: "الأحد ١٤ كانون الأول"; in English, "Monday 14 December". */
export function today(t = Date.now(), AR = arDigits, lang = 'ar') {
  const d = new Date(t);
  if (lang === 'en') return d.toLocaleDateString('en-GB', { weekday: 'long', day: 'numeric', month: 'long' }).replace(',', '');
  return WEEKDAYS[d.getDay()] + ' ' + AR(d.getDate()) + ' ' + MONTHS[d.getMonth()];
}

const SUBJECT_LOOK = Object.freeze({
  'التربية الإسلامية': ['MoonStar', 'gold'],
  'اللغة العربية': ['BookOpen', 'gold'],
  'اللغة الإنكليزية': ['Languages', 'purple'],
  'اللغة الإنجليزية': ['Languages', 'purple'],
  'الرياضيات': ['Calculator', 'success'],
  'الفيزياء': ['Atom', 'peach'],
  'الكيمياء': ['FlaskConical', 'purple'],
  'الأحياء': ['Leaf', 'success'],
});

/** A subject's icon and tone by its Arabic name (green is the design's "success" tone). */
export function subjectLook(name) {
  const [icon, tone] = SUBJECT_LOOK[String(name ?? '')] || ['BookA', 'purple'];
  return { icon, tone };
}
