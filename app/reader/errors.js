// Reader errors: every failure on the way to a page becomes one of these, with a stable code that
// the student can read out to support and that error reports carry, and words that say what to do.

/** kind → [code, title, explanation]. */
export const KINDS = Object.freeze({
  offline: ['BOOK_NETWORK', 'لا يوجد اتصال بالإنترنت', 'الجهاز غير متصل الآن. اتصل بالإنترنت ثم أعد المحاولة.'],
  lib_network: ['PDFJS_LOAD_FAILED', 'تعذّر تحميل مكتبة عرض الكتب', 'مكتبة العرض تُحمَّل من خوادم عامة ولم يستجب أيٌّ منها من هذه الشبكة. قد تكون محجوبة أو بطيئة لدى مزوّد الخدمة.'],
  lib_blocked: ['PDFJS_LOAD_FAILED', 'البيئة ترفض تحميل مكتبة العرض من الخوادم الخارجية', 'طلبات المكتبة رُفضت داخل الجهاز خلال أجزاء من الثانية قبل أن تصل إلى الشبكة، بينما يصل ملف الكتاب. هذا منع في طبقة التطبيق أو المتصفح، وليس انقطاعًا.'],
  lib_slow: ['PDFJS_LOAD_FAILED', 'خوادم مكتبة العرض لم تستجب', 'انتظرنا 15 ثانية لكل خادم دون استجابة. جرّب شبكة أخرى ثم أعد المحاولة.'],
  lib_csp: ['CSP_BLOCK', 'سياسة الأمان منعت مكتبة العرض', 'البيئة التي تفتح فيها الصفحة تمنع تحميل مكتبة العرض من خوادمها.'],
  lib_init: ['PDFJS_LOAD_FAILED', 'متصفح الجهاز لم يشغّل مكتبة العرض', 'المكتبة وصلت لكنها لم تعمل. غالبًا نسخة Android System WebView أو Chrome قديمة. حدّثها من Google Play ثم أعد المحاولة.'],
  lib_worker: ['PDFJS_WORKER_FAILED', 'تعذّر تشغيل محرك العرض', 'مكتبة العرض وصلت لكن محرّكها الداخلي لم يبدأ.'],
  not_found: ['BOOK_NOT_FOUND', 'ملف الكتاب غير موجود', 'الخادم أجاب بأن الملف غير موجود. قد يكون حُذف أو تغيّر رابطه.'],
  forbidden: ['BOOK_PERMISSION', 'لا توجد صلاحية لفتح ملف الكتاب', 'الخادم رفض الوصول إلى الملف. افتح الصفحة من حساب لديه صلاحية عليها.'],
  login_page: ['BOOK_PERMISSION', 'وصلت صفحة ويب بدل ملف الكتاب', 'الخادم أعاد صفحة HTML (غالبًا صفحة تسجيل دخول) بدل ملف PDF. هذه مشكلة صلاحيات وليست مشكلة اتصال.'],
  cors: ['BOOK_CORS', 'الخادم يمنع قراءة الملف من هذه الصفحة', 'الملف موجود، لكن خادمه لا يسمح لهذه الصفحة بقراءته (CORS).'],
  csp_book: ['BOOK_CSP', 'سياسة الأمان منعت طلب ملف الكتاب', 'البيئة التي تفتح فيها الصفحة تمنعها من طلب ملف الكتاب.'],
  server: ['BOOK_SERVER', 'خطأ في خادم الملفات', 'الخادم لم يتمكن من إرسال الملف الآن. أعد المحاولة بعد قليل.'],
  network: ['BOOK_NETWORK', 'انقطع الاتصال أثناء طلب الملف', 'الطلب لم يصل إلى الخادم أو انقطع في الطريق.'],
  download: ['BOOK_NETWORK', 'فشل تحميل ملف الكتاب', 'بدأ التحميل لكنه لم يكتمل.'],
  corrupt: ['BOOK_INVALID', 'ملف الكتاب تالف أو ليس PDF', 'الملف الذي وصل ليس ملف PDF صالحًا.'],
  password: ['BOOK_PASSWORD', 'الملف محمي بكلمة مرور', 'لا يمكن فتح ملفات PDF المحمية بكلمة مرور.'],
  no_source: ['BOOK_NO_SOURCE', 'لم يُحدَّد ملف للكتاب', 'هذه النسخة من الصفحة لا تحتوي رابطًا لملف الكتاب.'],
  offline_book: ['BOOK_NOT_DOWNLOADED', 'الكتاب غير محفوظ على جهازك', 'هذا الجزء من الكتاب يحتاج اتصالًا بالإنترنت. اتصل بالإنترنت، أو نزّل الكتاب من صفحته حتى تقرأه بلا إنترنت.'],
  unknown: ['UNKNOWN', 'حدث خطأ غير متوقع', 'افتح «فحص التشغيل» لرؤية التفاصيل التقنية.'],
});

/** Failures of the book's file itself: they outrank an engine failure of the same opening. */
export const FILE_KINDS = Object.freeze(['not_found', 'forbidden', 'login_page', 'cors', 'csp_book', 'server', 'corrupt', 'no_source']);

export class ReaderError extends Error {
  constructor(kind, detail = '') {
    super(detail ? `${kind}: ${detail}` : kind);
    this.name = 'ReaderError';
    this.kind = kind;
    this.code = codeOf(kind);
    this.detail = detail;
  }
}

/** The stable code of a kind; an unknown kind is `UNKNOWN`. */
export const codeOf = (kind) => (Object.hasOwn(KINDS, kind) ? KINDS[kind][0] : 'UNKNOWN');

/** Makes a reader error. */
export const fail = (kind, detail = '') => new ReaderError(kind, detail);

/** The title and explanation of a reader error (unknown kinds take the unknown words). */
export function wordsOf(e) {
  const [, title, text] = KINDS[e?.kind] || KINDS.unknown;
  return { title, text };
}

const isOffline = () => globalThis.navigator?.onLine === false;

function byStatus(status) {
  if (status === 401 || status === 403) return 'forbidden';
  if (status === 404) return 'not_found';
  if (status >= 500) return 'server';
  return 'download';
}

/** Converts any error into a reader error (an error that has a kind keeps it). */
export function asReaderError(e) {
  if (e && typeof e === 'object' && typeof e.kind === 'string') {
    if (!e.code) e.code = codeOf(e.kind);
    if (e.detail === undefined) e.detail = '';
    return e;
  }
  const name = e?.name || 'Error';
  const message = String(e?.message ?? e ?? '');
  const detail = `${name}: ${message}`;
  switch (name) {
    case 'PasswordException': return fail('password', detail);
    case 'InvalidPDFException': return fail('corrupt', detail);
    case 'MissingPDFException': return fail('not_found', detail);
    case 'UnexpectedResponseException':
    case 'ResponseException': {
      const kind = e.missing ? 'not_found' : byStatus(e.status);
      return fail(kind, `${e.status ?? '?'} ${detail}`);
    }
    default: break;
  }
  if (/worker/i.test(message)) return fail('lib_worker', detail);
  if (/fetch|network|load/i.test(message)) return fail(isOffline() ? 'offline' : 'download', detail);
  return fail('unknown', detail);
}
