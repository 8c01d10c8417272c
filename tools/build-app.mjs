// Builds the page: turns the sources under app/ into the files the host serves (build/app) and the
// web build the service serves (build/web). One document holds markup, styles, the bundled script,
// the screen templates and the built-in data; beside it the English dictionary, the PDF engine with
// its worker, and the fonts with their licences.
//
//   node tools/build-app.mjs [--platform linux|web] [--out DIR] [--site URL]
//
// Build settings (flags win over environment): VELMORA_SITE is the site's base address (default:
// the local web service on loopback); VELMORA_AUTH_HOST the identity provider's sign-in host;
// VELMORA_RELEASE_KEYS the file of public keys content releases must be signed with (default: the
// development keys' build/release-pubkeys.json, when it is there); VELMORA_DIAG_PROBES (JSON) the
// public addresses the reader's detailed diagnosis fetches, in place of its own list.
import { build as esbuild } from 'esbuild';
import { mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { execFileSync } from 'node:child_process';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const APP = join(ROOT, 'app');
const NM = join(ROOT, 'node_modules');

import { VERSION, BUILD_CODE } from '../app/core/facts.js';

export { VERSION, BUILD_CODE };
export const DEFAULT_SITE = 'http://127.0.0.1:8787';
export const DEFAULT_AUTH_HOST = 'accounts.google.com';

// The built-in data blocks in document order. The language loader sits between the question banks
// and the catalog so the English table exists before the main script runs.
export const DATA_BLOCKS = [
  'pdfjs-files', 'seed-pack', 'seed-booklets', 'seed-bank', 'seed-banks',
  '@i18n-load',
  'seed-catalog', 'seed-books', 'seed-grades', 'seed-premium', 'seed-removed', 'seed-pieces',
  'seed-config',
];

const FONTS = [
  ['@expo-google-fonts/tajawal/400Regular/Tajawal_400Regular.ttf', 'fonts/Tajawal-Regular.ttf'],
  ['@expo-google-fonts/tajawal/500Medium/Tajawal_500Medium.ttf', 'fonts/Tajawal-Medium.ttf'],
  ['@expo-google-fonts/tajawal/700Bold/Tajawal_700Bold.ttf', 'fonts/Tajawal-Bold.ttf'],
  ['@expo-google-fonts/tajawal/800ExtraBold/Tajawal_800ExtraBold.ttf', 'fonts/Tajawal-ExtraBold.ttf'],
  ['@expo-google-fonts/tajawal/900Black/Tajawal_900Black.ttf', 'fonts/Tajawal-Black.ttf'],
  // No variable Readex Pro TTF is published on npm; the regular static face stands in for it.
  ['@expo-google-fonts/readex-pro/400Regular/ReadexPro_400Regular.ttf', 'fonts/ReadexPro.ttf'],
  ['@expo-google-fonts/tajawal/LICENSE_FONT', 'fonts/OFL.txt'],
  ['@expo-google-fonts/readex-pro/LICENSE_FONT', 'fonts/OFL-ReadexPro.txt'],
];

/** The public keys the build trusts for content releases: a JSON list of P-256 JSON Web Keys. */
export function releaseKeys(file = process.env.VELMORA_RELEASE_KEYS || join(ROOT, 'build', 'release-pubkeys.json')) {
  if (!existsSync(file)) {
    if (process.env.VELMORA_RELEASE_KEYS) throw new Error(`VELMORA_RELEASE_KEYS: ${file} is missing`);
    return [];
  }
  const list = JSON.parse(readFileSync(file, 'utf8'));
  if (!Array.isArray(list) || !list.every((k) => k?.kty === 'EC' && k.crv === 'P-256' && /^[A-Za-z0-9_-]{43}$/.test(k.x) && /^[A-Za-z0-9_-]{43}$/.test(k.y))) {
    throw new Error(`${file}: not a list of P-256 public keys`);
  }
  return list.map(({ kty, crv, x, y }) => ({ kty, crv, x, y }));
}

/** The build's facts, as the page reads them from `seed-config`. */
export function appConfig({ platform, site, keys = releaseKeys() }) {
  const base = String(site || '').replace(/\/+$/, '');
  const desktop = platform !== 'web';
  return {
    platform,
    channel: desktop ? 'direct' : 'web',
    version: VERSION,
    build: BUILD_CODE,
    site: base,
    books: base,
    api: base ? `${base}/api/v1` : '',
    content: base ? `${base}/content/` : '',
    contact: null,
    authHost: process.env.VELMORA_AUTH_HOST || DEFAULT_AUTH_HOST,
    releaseKeys: keys,
    ...(process.env.VELMORA_DIAG_PROBES ? { probes: JSON.parse(process.env.VELMORA_DIAG_PROBES) } : {}),
  };
}

/** The page's Content-Security-Policy: nothing may load from any server but the project's site. */
export function csp(site) {
  const s = site ? ` ${site}` : '';
  return [
    "default-src 'self'",
    "script-src 'self' 'unsafe-inline'",
    "style-src 'self' 'unsafe-inline'",
    `img-src 'self' data: blob:${s}`,
    "font-src 'self' data:",
    `connect-src 'self'${s} ipc: https://ipc.localhost http://ipc.localhost data: blob:`,
    "worker-src 'self' blob:",
    "media-src 'self' blob: data:",
    "frame-src 'none'",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

/**
 * When the build was made, in seconds: SOURCE_DATE_EPOCH when set (reproducible builds), else the
 * time of the last commit, else now.
 */
export function buildTime() {
  const fixed = Number(process.env.SOURCE_DATE_EPOCH);
  if (Number.isFinite(fixed) && fixed > 0) return Math.floor(fixed);
  try {
    const out = execFileSync('git', ['log', '-1', '--format=%ct'], { cwd: ROOT, stdio: ['ignore', 'pipe', 'ignore'] });
    const t = Number(String(out).trim());
    if (t > 0) return t;
  } catch {}
  return Math.floor(Date.now() / 1000);
}

// JSON inside a script element must not be able to close it.
const scriptSafe = (text) => text.replace(/</g, '\\u003c');

async function dataBlock(id, config) {
  if (id === '@i18n-load') {
    const src = await readFile(join(APP, 'core', 'i18n-load.js'), 'utf8');
    return `<script id="i18n-load">${src.trim()}</script>`;
  }
  let value;
  if (id === 'seed-config') value = config;
  else if (id === 'pdfjs-files') value = { lib: 'pdfjs/pdf.mjs', worker: 'pdfjs/pdf.worker.mjs' };
  else {
    const file = join(APP, 'data', `${id}.json`);
    const text = await readFile(file, 'utf8');
    try { value = JSON.parse(text); } catch (e) { throw new Error(`${file}: ${e.message}`); }
    // A content release made before this build must not close a grade this build opens.
    if (id === 'seed-grades') value = { ...value, at: buildTime() };
  }
  return `<script type="application/json" id="${id}">${scriptSafe(JSON.stringify(value))}</script>`;
}

async function templates() {
  const dir = join(APP, 'templates');
  const names = (await readdir(dir)).filter((n) => /^tpl2-[a-z0-9-]+\.html$/.test(n)).sort();
  const out = [];
  for (const name of names) {
    const html = (await readFile(join(dir, name), 'utf8')).trim();
    if (/<\/script/i.test(html)) throw new Error(`${name}: a template may not contain a closing script tag`);
    out.push(`<script type="text/x-tpl" id="${name.slice(0, -5)}">${html}</script>`);
  }
  return out.join('\n');
}

async function bundle(entry, { define = {} } = {}) {
  const result = await esbuild({
    entryPoints: [entry], bundle: true, write: false, format: 'iife', target: 'es2022',
    minifySyntax: true, minifyWhitespace: true, keepNames: true, legalComments: 'none', charset: 'utf8',
    define, logLevel: 'warning',
  });
  const js = result.outputFiles[0].text;
  if (/<\/script/i.test(js)) return js.replace(/<\/script/gi, '<\\/script');
  return js;
}

// Markers in app/document.html: <!--@include path--> inlines a file under app/ as it is,
// <!--@csp-->, <!--@data-->, <!--@main-->, <!--@templates--> are made here.
async function documentHtml(config, flags) {
  let html = await readFile(join(APP, 'document.html'), 'utf8');
  const parts = {
    csp: `<meta http-equiv="Content-Security-Policy" content="${csp(config.site)}">`,
    data: (await Promise.all(DATA_BLOCKS.map((id) => dataBlock(id, config)))).join('\n'),
    main: `<script>${await bundle(join(APP, 'main.js'), flags)}</script>`,
    templates: await templates(),
  };
  const includes = [...html.matchAll(/<!--@include ([^>]+?)-->/g)];
  for (const [marker, path] of includes) {
    const file = join(APP, path.trim());
    let text = (await readFile(file, 'utf8')).trim();
    if (file.endsWith('.js') && /<\/script/i.test(text)) throw new Error(`${path}: closing script tag`);
    // Plain head scripts take the build's facts from the one place that holds them.
    text = text.replaceAll('__VELMORA_VERSION__', JSON.stringify(VERSION)).replaceAll('__VELMORA_BUILD_CODE__', String(BUILD_CODE));
    html = html.replace(marker, () => text);
  }
  for (const [name, text] of Object.entries(parts)) {
    if (!html.includes(`<!--@${name}-->`)) throw new Error(`document.html lacks the <!--@${name}--> marker`);
    html = html.replace(`<!--@${name}-->`, () => text);
  }
  return html;
}

// The PDF engine's files, each preceded by the shim for what WebKitGTK lacks.
async function pdfjsFile(name) {
  const shim = await readFile(join(APP, 'reader', 'pdfjs-shim.js'), 'utf8');
  const body = await readFile(join(NM, 'pdfjs-dist', 'legacy', 'build', name), 'utf8');
  return `${shim.trim()}\n${body}`;
}

async function writeIfChanged(file, data) {
  await mkdir(dirname(file), { recursive: true });
  if (existsSync(file)) {
    const old = await readFile(file);
    if (Buffer.compare(old, Buffer.from(data)) === 0) return;
  }
  await writeFile(file, data);
}

export async function buildApp({ platform = 'linux', out, site = DEFAULT_SITE } = {}) {
  const config = appConfig({ platform, site });
  const flags = { define: { __TEST__: 'false' } };
  const files = new Map();
  files.set('index.html', await documentHtml(config, flags));
  files.set('i18n/en.js', await readFile(join(APP, 'i18n', 'en.js'), 'utf8'));
  files.set('pdfjs/pdf.mjs', await pdfjsFile('pdf.mjs'));
  files.set('pdfjs/pdf.worker.mjs', await pdfjsFile('pdf.worker.mjs'));
  for (const [from, to] of FONTS) files.set(to, await readFile(join(NM, from)));
  files.set('fonts/NOTICE.txt', await readFile(join(ROOT, 'assets', 'fonts', 'NOTICE.txt')));

  // Anything left from an older build would be served by the web build: start clean.
  const keep = new Set([...files.keys()].map((p) => join(out, p)));
  if (existsSync(out)) {
    for (const entry of await readdir(out, { recursive: true, withFileTypes: true })) {
      const p = join(entry.parentPath ?? entry.path, entry.name);
      if (entry.isFile() && !keep.has(p)) await rm(p);
    }
  }
  for (const [path, data] of files) await writeIfChanged(join(out, path), data);
  return { config, files: [...files.keys()] };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { values } = parseArgs({
    options: {
      platform: { type: 'string' }, out: { type: 'string' }, site: { type: 'string' },
    },
  });
  const platform = values.platform || 'linux';
  const out = resolve(values.out || join(ROOT, 'build', platform === 'web' ? 'web' : 'app'));
  const site = values.site ?? process.env.VELMORA_SITE ?? DEFAULT_SITE;
  const t0 = Date.now();
  const { files } = await buildApp({ platform, out, site });
  console.log(`page (${platform}): ${files.length} files in ${out} (${Date.now() - t0} ms)`);
}
