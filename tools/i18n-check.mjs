// Lists the Arabic lines of the page that the English dictionary cannot translate: every text and
// user-facing attribute of the screen templates, and every Arabic string in the page's scripts.
// Script strings that are only a part of a line (they start or end with a space or a joining
// mark, like " قريبًا", or are a letter or two) are listed apart and do not fail the check: the line they build is what
// the dictionary must know.
//
//   node tools/i18n-check.mjs [--all]      exit status 1 when a whole line is missing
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

/** The Arabic string literals of a script; `${…}` holes stand for a number. */
export function scriptStrings(src) {
  const out = [];
  const code = src.replace(/^\s*\/\/.*$/gm, '').replace(/\/\*[\s\S]*?\*\//g, '');
  for (const m of code.matchAll(/'((?:[^'\\\n]|\\.)*)'|"((?:[^"\\\n]|\\.)*)"|`((?:[^`\\]|\\.)*)`/g)) {
    const raw = m[1] ?? m[2] ?? m[3];
    if (!HAS_AR.test(raw)) continue;
    out.push(raw.replace(/\$\{[^}]*\}/g, '١').replace(/\\n/g, ' '));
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
  const note = (map, line, where) => { if (!map.has(line)) map.set(line, where); };
  for (const f of await files(join(APP, 'templates'), (p) => /tpl2-[a-z0-9-]+\.html$/.test(p))) {
    for (const line of templateLines(await readFile(f, 'utf8'))) if (T.tr(line) == null) note(missing, line, relative(ROOT, f));
  }
  const skip = (p) => /[\\/](data|i18n)[\\/]/.test(p) || /ui2-en\.js$/.test(p) || /\.test\.mjs$/.test(p) || !/\.m?js$/.test(p);
  for (const f of await files(APP, (p) => !skip(p))) {
    for (const raw of scriptStrings(await readFile(f, 'utf8'))) {
      if (T.tr(raw) != null) continue;
      if (PART.test(raw) || norm(raw).length <= 2) note(parts, norm(raw), relative(ROOT, f));
      else note(missing, norm(raw), relative(ROOT, f));
    }
  }
  return { missing, parts };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { missing, parts } = await check();
  for (const [line, where] of missing) console.log(`${where}\t${line}`);
  if (process.argv.includes('--all')) for (const [line, where] of parts) console.log(`(part) ${where}\t${line}`);
  console.log(`i18n: ${missing.size} line(s) without English${parts.size ? `, ${parts.size} partial string(s)` : ''}`);
  process.exitCode = missing.size ? 1 : 0;
}
