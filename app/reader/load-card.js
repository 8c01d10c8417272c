// The reader's loading card: progress while a book opens, and when it cannot, the one reader error
// with its title, what to do, and the code support asks for. The reading screen that surrounds it
// comes later; until then the card makes the little markup it needs itself.
import { $, clamp, diag } from '../core/core.js';
import { asReaderError, wordsOf } from './errors.js';

const LRI = '\u2066', PDI = '\u2069';
const DEFAULT_TEXT = 'جاري تجهيز الكتاب';

let actions = { retry: null, diag: null, back: null };

/** The reader element, with its loading card and pages element, made once when absent. */
export function readerEl() {
  let r = $('#reader');
  if (!r) {
    r = document.createElement('section');
    r.id = 'reader';
    r.className = 'reader off';
    r.setAttribute('aria-label', 'القارئ');
    r.inert = true;
    document.body.prepend(r);
  }
  if (!$('#pages', r)) {
    // The scroll area keeps left-to-right coordinates whatever the text direction.
    const scroller = document.createElement('div');
    scroller.id = 'scroller';
    scroller.dir = 'ltr';
    scroller.tabIndex = -1;
    const pages = document.createElement('div');
    pages.id = 'pages';
    scroller.appendChild(pages);
    r.appendChild(scroller);
  }
  if (!$('#load', r)) {
    const card = document.createElement('div');
    card.id = 'load';
    card.hidden = true;
    card.dataset.kind = 'progress';
    card.innerHTML = `<div class="nzr-load-card" role="status" aria-live="polite">
<p id="loadTxt" class="nzr-load-title"></p>
<div class="nzr-load-bar" id="loadBarBox"><i id="loadBar"></i></div>
<p id="errDesc" class="nzr-load-desc"></p>
<p id="errCode" class="nzr-load-code"></p>
<div class="nzr-load-acts" id="loadActs">
<button type="button" id="loadRetry" class="nzr-load-main"></button>
<button type="button" id="loadDiag">فحص التشغيل</button>
<button type="button" id="loadBack">رجوع</button>
</div></div>`;
    r.appendChild(card);
    $('#loadRetry', card).onclick = () => actions.retry?.();
    $('#loadDiag', card).onclick = () => actions.diag?.();
    $('#loadBack', card).onclick = () => actions.back?.();
  }
  return r;
}

/** What the card's buttons do: `retry`, `diag`, `back`. */
export function setLoadActions(a) { actions = { ...actions, ...a }; }

/** Progress mode: determinate when `value` is a number above 0. */
export function showLoad(kind, value, text) {
  readerEl();
  const card = $('#load');
  card.dataset.kind = 'progress';
  card.hidden = false;
  const known = typeof value === 'number' && Number.isFinite(value) && value > 0;
  const pct = known ? Math.round(clamp(value, 0, 1) * 100) : 0;
  $('#loadTxt').textContent = (text || DEFAULT_TEXT) + (known ? ` ${pct}%` : '');
  const bar = $('#loadBar');
  $('#loadBarBox').hidden = false;
  $('#loadBarBox').dataset.indeterminate = known ? '' : '1';
  bar.style.width = known ? `${pct}%` : '';
  $('#errDesc').textContent = '';
  $('#errCode').textContent = '';
  $('#loadActs').hidden = true;
}

export function hideLoad() {
  const card = $('#load');
  if (card) card.hidden = true;
}

/** Error mode: the error's title, explanation and code line; the actions; a line in the log. */
export function showError(error, { local = false } = {}) {
  readerEl();
  const e = asReaderError(error);
  const { title, text } = wordsOf(e);
  const card = $('#load');
  card.dataset.kind = 'error';
  card.dataset.code = e.code;
  card.hidden = false;
  $('#loadTxt').textContent = title;
  $('#errDesc').textContent = text;
  // The Latin code reads left to right inside the Arabic line; the engine's own words (a
  // "TypeError: Load failed") mean nothing to the student and go to the log below.
  $('#errCode').textContent = `رمز الخطأ: ${LRI}${e.code}${PDI}`;
  $('#loadBarBox').hidden = true;
  $('#loadActs').hidden = false;
  // The check of the app is offered only where this build has it.
  $('#loadDiag').hidden = !actions.diag;
  $('#loadRetry').textContent = local ? 'اختيار الملف مرة أخرى' : 'إعادة المحاولة';
  diag(`reader error ${e.code} (${e.kind})${e.detail ? `: ${e.detail}` : ''}`);
  return e;
}
