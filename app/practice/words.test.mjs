// The Arabic words for counts and times: each number takes the form Arabic gives it, and times
// read as a student says them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AR as digits } from '../shell/text.js';
import { qsN, pagesN, daysN, qn, times, streakTitle, when, ago, today, subjectLook } from './words.js';

const AR = (v) => digits(v, 'ar');

test('counts take the form of their number', () => {
  const cases = [
    [qsN, 1, 'سؤال واحد'], [qsN, 2, 'سؤالين'], [qsN, 3, '٣ أسئلة'], [qsN, 10, '١٠ أسئلة'], [qsN, 11, '١١ سؤال'],
    [pagesN, 3, '٣ صفحات'], [pagesN, 2, 'صفحتين'], [daysN, 12, '١٢ يومًا'],
    [qn, 1, 'سؤال واحد'], [qn, 11, '١١ سؤالًا'], [qn, 0, '٠ سؤالًا'],
    [times, 1, 'مرة وحدة'], [times, 2, 'مرتين'], [times, 4, '٤ مرات'], [times, 12, '١٢ مرة'],
    [streakTitle, 0, 'ابدأ سلسلتك اليوم'], [streakTitle, 1, 'أول يوم بسلسلتك'], [streakTitle, 2, 'يومين متتاليين'],
    [streakTitle, 7, '٧ أيام متتالية'], [streakTitle, 30, '٣٠ يومًا متتاليًا'],
  ];
  for (const [fn, n, want] of cases) assert.equal(fn(n, AR), want, fn.name + '(' + n + ')');
});

test('when a time comes and how long ago', () => {
  const now = new Date(2026, 11, 14, 9, 0).getTime();
  const h = 3600e3;
  const cases = [
    [when, now - 1, 'الآن', 'past'],
    [when, now + 0.5 * h, 'بعد أقل من ساعة', 'within the hour'],
    [when, now + 19.6 * h, 'بعد ٢٠ ساعة', 'hours rounded'],
    [when, now + 21 * h, 'باچر', 'tomorrow, beyond 20 hours'],
    [when, now + 50 * h, 'بعد ٣ أيام', 'days rounded up'],
    [ago, now - h, 'اليوم', 'today'],
    [ago, now - 10 * h, 'أمس', 'yesterday by the calendar'],
    [ago, now - 3 * 24 * h, 'قبل ٣ أيام', 'days ago'],
  ];
  for (const [fn, t, want, why] of cases) assert.equal(fn(t, now, AR), want, why);
  assert.equal(today(now, AR), 'الاثنين ١٤ كانون الأول');
  assert.deepEqual([subjectLook('الفيزياء'), subjectLook('التاريخ')], [{ icon: 'Atom', tone: 'peach' }, { icon: 'BookA', tone: 'purple' }]);
});
