// Lists the Arabic lines of the page that the English dictionary cannot translate, as the page's
// live translation meets them: every text node and translated attribute (aria-label, placeholder,
// title, alt) of the screen templates and of markup built in scripts, and every other Arabic string
// in the page's scripts, with each `${…}` standing for one number.
// Script strings that are only a part of a line (they start or end with a space or a joining
// mark, like " قريبًا", or are a letter or two) are listed apart and do not fail the check: the line
// they build is what the dictionary must know.
// Arabic lines that put " · " beside a figure are listed too and fail the check: next to
// Arabic-Indic digits the dot reads as a zero ("١٢٠ نقطة · ٥٩ صفحة" as ١٢٠٠ and ٥٩٠); such
// parts are joined with the Arabic comma ("، ") instead, and English keeps " · ".
// Textbook content (book titles, chapter and lesson names) stays Arabic in English too; the only
// such text in the scripts is left out by the rule at `BOOK_TEXT`. Nothing else is skipped.
//
//   node tools/i18n-check.mjs [--all]      exit status 1 while a whole line is missing, else 0
import { readFile, readdir } from 'node:fs/promises';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { makeTranslator, norm } from '../app/core/ui2-en.js';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const APP = join(ROOT, 'app');
const HAS_AR = /[\u0600-\u06FF]/;

/** The dictionary as the page sees it (app/i18n/en.js run in a sandbox). */
export async function loadDictionary(file = join(APP, 'i18n', 'en.js')) {
  const sandbox = { window: {} };
  vm.runInNewContext(await readFile(file, 'utf8'), sandbox, { filename: file });
  return sandbox.window.VL_EN || {};
}

const decode = (s) => s.replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&nbsp;/g, '\u00a0');

/** The Arabic lines of one template: text between tags and the four translated attributes. */
export function templateLines(html) {
  const out = [];
  const noTr = html.replace(/<([a-z0-9]+)[^>]*translate="no"[^>]*>[\s\S]*?<\/\1>/gi, '');
  for (const m of noTr.replace(/<[^>]*>/g, '\n').split('\n')) {
    const t = norm(decode(m));
    if (HAS_AR.test(t)) out.push(t);
  }
  for (const m of noTr.matchAll(/\s(?:aria-label|placeholder|title|alt)="([^"]*)"/g)) {
    const t = norm(decode(m[1]));
    if (HAS_AR.test(t)) out.push(t);
  }
  return out;
}

// Textbook content stays Arabic in both languages, so the checker leaves it out, by one rule: a
// literal that a book record or the book's own index holds (`BOOK_TEXT`: a printed edition line,
// the lesson titles the textbook's index gives its chapters). Everything else is interface text.
const BOOK_TEXT = [
  /\bedition:\s*'[^'\n]*'/g,
  /\bINDEX_OWN_TITLES\s*=\s*new Set\(\[[^\]]*\]\)/g,
];

const HOLE = '١';
const MARKUP = /<[a-z][a-z0-9-]*(?:\s[^<>]*)?>|<\/[a-z][a-z0-9-]*>/i;

/** Reads the template literal that starts at `i` (a backtick): its text, each `${…}` as a hole, and where it ends. */
function readTemplate(code, i) {
  let text = '';
  let j = i + 1;
  while (j < code.length && code[j] !== '`') {
    if (code[j] === '\\') { text += code.slice(j, j + 2); j += 2; continue; }
    if (code[j] === '$' && code[j + 1] === '{') {
      j = skipExpression(code, j + 2);
      if (!text.endsWith(HOLE)) text += HOLE; // `${a}${b}` shows as one run
      continue;
    }
    text += code[j++];
  }
  return { text, end: j + 1 };
}

/** The index after the `}` closing an expression that starts at `i` (nested strings and braces skipped). */
function skipExpression(code, i) {
  let depth = 1;
  let j = i;
  while (j < code.length && depth > 0) {
    const c = code[j];
    if (c === '`') { j = readTemplate(code, j).end; continue; }
    if (c === "'" || c === '"') {
      const m = code.slice(j).match(c === "'" ? /^'(?:[^'\\\n]|\\.)*'/ : /^"(?:[^"\\\n]|\\.)*"/);
      j += m ? m[0].length : 1;
      continue;
    }
    if (c === '{') depth++;
    else if (c === '}') depth--;
    j++;
  }
  return j;
}

/**
 * The Arabic lines of a script's string literals, as the page would show them: `${…}` holes
 * stand for a number; a string of markup is split into its text nodes and translated attributes.
 */
export function scriptStrings(src) {
  const out = [];
  let code = src.replace(/^\s*\/\/.*$/gm, '').replace(/\/\*[\s\S]*?\*\//g, '');
  for (const re of BOOK_TEXT) code = code.replace(re, '');
  const add = (raw) => {
    if (!HAS_AR.test(raw.replaceAll(HOLE, ''))) return; // the hole itself is no Arabic text
    const text = raw.replace(/\\n/g, ' ');
    if (MARKUP.test(text)) out.push(...templateLines(text));
    else out.push(text);
  };
  const quote = /'((?:[^'\\\n]|\\.)*)'|"((?:[^"\\\n]|\\.)*)"|`/g;
  for (let m = quote.exec(code); m; m = quote.exec(code)) {
    if (m[0] === '`') {
      const t = readTemplate(code, m.index);
      add(t.text);
      quote.lastIndex = t.end;
    } else add(m[1] ?? m[2]);
  }
  return out;
}

const PART = /^[\s،.:·«»(—-]|[\s،:·«»(—-]$|^لـ?$/;

async function files(dir, test) {
  const out = [];
  for (const e of await readdir(dir, { withFileTypes: true, recursive: true })) {
    const p = join(e.parentPath ?? e.path, e.name);
    if (e.isFile() && test(p)) out.push(p);
  }
  return out.sort();
}

export async function check({ dict } = {}) {
  const T = makeTranslator(dict || await loadDictionary());
  const missing = new Map();
  const parts = new Map();
  const dots = new Map();
  const note = (map, line, where) => { if (!map.has(line)) map.set(line, where); };
  for (const f of await files(join(APP, 'templates'), (p) => /tpl2-[a-z0-9-]+\.html$/.test(p))) {
    for (const line of templateLines(await readFile(f, 'utf8'))) {
      if (T.tr(line) == null) note(missing, line, relative(ROOT, f));
      if (dotByFigure(line)) note(dots, line, relative(ROOT, f));
    }
  }
  const skip = (p) => /[\\/](data|i18n)[\\/]/.test(p) || /ui2-en\.js$/.test(p) || /\.test\.mjs$/.test(p) || !/\.m?js$/.test(p);
  for (const f of await files(APP, (p) => !skip(p))) {
    for (const raw of scriptStrings(await readFile(f, 'utf8'))) {
      if (dotByFigure(raw)) note(dots, norm(raw), relative(ROOT, f));
      if (T.tr(raw) != null) continue;
      if (PART.test(raw) || norm(raw).length <= 2) note(parts, norm(raw), relative(ROOT, f));
      else note(missing, norm(raw), relative(ROOT, f));
    }
  }
  return { missing, parts, dots };
}

// " · " with a figure (an Arabic-Indic or Western digit, or a `${…}` hole) right beside it.
const DOT_BY_FIGURE = new RegExp(`[0-9٠-٩${HOLE}] · | · [0-9٠-٩${HOLE}]`);

/** True when an Arabic line puts " · " beside a figure. */
export const dotByFigure = (line) => HAS_AR.test(line) && DOT_BY_FIGURE.test(line);

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { missing, parts, dots } = await check();
  for (const [line, where] of missing) console.log(`${where}\t${line}`);
  for (const [line, where] of dots) console.log(`${where}\t" · " beside a figure: ${line}`);
  if (process.argv.includes('--all')) for (const [line, where] of parts) console.log(`(part) ${where}\t${line}`);
  console.log(`i18n: ${missing.size} line(s) without English${parts.size ? `, ${parts.size} partial string(s)` : ''}`);
  if (dots.size) console.log(`i18n: ${dots.size} Arabic line(s) with " · " beside a figure (join them with "، ")`);
  process.exitCode = missing.size || dots.size ? 1 : 0;
}
