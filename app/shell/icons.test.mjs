// Every icon a template or a screen names is in the bundled set: an unknown name draws an empty
// square without a word in any log (the settings page's account-deletion row once showed one).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

const APP = new URL('..', import.meta.url).pathname;
const SET = JSON.parse(readFileSync(join(APP, 'shell', 'icons.json'), 'utf8'));
// The reading screen draws a few of its own besides the shared set.
const READER_OWN = [...readFileSync(join(APP, 'reader', 'reader-icons.js'), 'utf8')
  .matchAll(/^ {2}([A-Z][A-Za-z0-9]+): '/gm)].map((m) => m[1]);

function files(dir, ext) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return files(path, ext);
    return e.name.endsWith(ext) && !e.name.includes('.test.') ? [path] : [];
  });
}

/** Icon names used by `file`: template placeholders and literal names given to the icon helpers. */
function named(file) {
  const text = readFileSync(file, 'utf8');
  const found = [...text.matchAll(/data-icon="([A-Za-z0-9]+)"/g)].map((m) => m[1]);
  for (const m of text.matchAll(/\b(?:icon|setIcon)\((?:[^,()]+, )?'([A-Z][A-Za-z0-9]+)'/g)) found.push(m[1]);
  return found;
}

test('every icon the templates and screens name is in the bundled set', () => {
  const unknown = [];
  for (const file of [...files(join(APP, 'templates'), '.html'), ...files(APP, '.js')]) {
    const own = file.includes(`${join('app', 'reader')}`) || file.endsWith('tpl2-reader.html') ? READER_OWN : [];
    for (const name of named(file)) if (!(name in SET) && !own.includes(name)) unknown.push(`${file.slice(APP.length)}: ${name}`);
  }
  assert.deepEqual(unknown, []);
});
