// The diagnostics' rules: a drawn page's dark samples, the device line, the report's record lines,
// and the verdict the detailed diagnosis reaches from its facts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { darkSamples, deviceText, recordLine, verdictOf } from './diag-rules.js';
import { policyAllows } from './probes.js';

test('dark samples: every 53rd pixel whose red is below 160', () => {
  const px = (n, red) => { const a = new Uint8ClampedArray(n * 4); for (let i = 0; i < n; i++) a[i * 4] = red(i); return a; };
  assert.equal(darkSamples(px(53 * 30, () => 255)), 0, 'a white page');
  assert.equal(darkSamples(px(53 * 30, () => 0)), 30, 'a black page: one sample in 53');
  assert.equal(darkSamples(px(53 * 30, (i) => (i % 53 === 0 ? 159 : 255))), 30, 'only the sampled pixels count');
  assert.equal(darkSamples(px(53 * 30, (i) => (i % 53 === 0 ? 160 : 0))), 0, '160 is not dark');
});

test('the device line names the system, the browser, the web view, the screen and the memory', () => {
  const scr = { width: 1280, height: 800 };
  const cases = [
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15', 1, undefined,
      'Linux، Version 18.0، شاشة 1280×800 بكثافة 1'],
    ['Mozilla/5.0 (Linux; Android 13; SM-A515F; wv) AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 Chrome/120.0.6099.43 Mobile Safari/537.36', 2.5, 4,
      'Android 13، Chrome 120.0.6099.43، داخل WebView، شاشة 1280×800 بكثافة 2.5، ذاكرة 4 GB'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_2_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/120.0 Mobile/15E148 Safari/604.1', 3, undefined,
      'iPhone OS 17.2.1، CriOS 120.0، شاشة 1280×800 بكثافة 3'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36 Edg/131.0', 1.25, 8,
      'Windows NT 10.0، Chrome 131.0.0.0، شاشة 1280×800 بكثافة 1.25، ذاكرة 8 GB'],
  ];
  for (const [ua, dpr, mem, want] of cases) assert.equal(deviceText(ua, scr, dpr, mem), want);
});

test('a record line keeps the non-empty fields, keys in capitals, white space collapsed', () => {
  assert.equal(recordLine('FETCH', { url: 'https://a/b', status: 0, error: 'TypeError:\n  Load   failed', ms: 12, real: false, type: '', x: null }),
    '[FETCH] URL=https://a/b  STATUS=0  ERROR=TypeError: Load failed  MS=12  REAL=false');
  assert.equal(recordLine('NOTE', {}), '[NOTE] ');
});

test('the root verdict follows what decides whether the reader works, before the environment', () => {
  const works = { loaded: true, opened: true, rendered: true, worker: true };
  const cases = [
    [{ local: works, hosts: { real: true, anyExecuted: true } }, 'APP_OK', 'LOCAL_OK_CDN_OK', 'CDN_REACHABLE_NOW', 'all well'],
    [{ local: works, hosts: { real: false, sameOriginOk: true } }, 'APP_OK', 'A_LOCAL_OK_CDN_FAILS', 'EXTERNAL_REQUESTS_BLOCKED_BY_HOST', 'outside hosts refused, the reader carries its own'],
    [{ local: works, hosts: { real: false, sameOriginOk: true, swControls: true } }, 'APP_OK', 'A_LOCAL_OK_CDN_FAILS', 'SERVICE_WORKER_BLOCKS_EXTERNAL', 'a service worker in the way'],
    [{ local: works, hosts: { real: true, anyExecuted: false } }, 'APP_OK', 'A_LOCAL_OK_CDN_FAILS', 'SCRIPT_EXECUTION_BLOCKED', 'reachable but the policy would not run them'],
    [{ local: works, hosts: { violationHost: 'cdn.example', real: true } }, 'APP_OK', 'A_LOCAL_OK_CDN_FAILS', 'CSP_EXTERNAL_ONLY', 'a recorded violation wins'],
    [{ local: works, hosts: { real: true, anyExecuted: true }, bookFail: { kind: 'not_found', detail: 'HTTP 404' } }, 'BOOK_NOT_FOUND', 'LOCAL_OK_CDN_OK', 'CDN_REACHABLE_NOW', 'the book itself decides first'],
    [{ local: { loaded: true, opened: false }, hosts: {} }, 'PDFJS_LOAD_FAILED', 'B_LOCAL_FAILS_TOO', 'UNCLASSIFIED', 'the engine cannot open the book'],
    [{ local: { loaded: false }, hosts: {} }, 'PDFJS_LOAD_FAILED', 'NO_LOCAL_PDFJS', 'UNCLASSIFIED', 'no engine at all'],
    [{ local: { loaded: true, opened: true, rendered: false, worker: false }, hosts: {}, violations: [{ blocked: 'blob:x', directive: 'worker-src' }] }, 'CSP_BLOCK', 'C_LOCAL_OPENS_RENDER_FAILS', 'UNCLASSIFIED', 'the policy stopped the worker'],
    [{ local: { loaded: true, opened: true, rendered: false, worker: true }, hosts: {} }, 'PDFJS_RENDER_FAILED', 'C_LOCAL_OPENS_RENDER_FAILS', 'UNCLASSIFIED', 'opens but draws nothing'],
  ];
  for (const [facts, root, local, env, why] of cases) {
    const v = verdictOf(facts);
    assert.deepEqual([v.root, v.local, v.env], [root, local, env], why);
  }
});

test('the notes: a reader on the main thread, and an environment fault that does not touch the reader', () => {
  const v = verdictOf({ local: { loaded: true, opened: true, rendered: true, worker: false }, hosts: { real: false, sameOriginOk: true } });
  assert.deepEqual(v.notes.map((n) => n.code), ['PDFJS_WORKER_FAILED', 'EXTERNAL_REQUESTS_BLOCKED_BY_HOST']);
  assert.match(v.notes[1].text, /لا يؤثر على القارئ/);
  assert.deepEqual(verdictOf({ local: { loaded: true, opened: true, rendered: true, worker: true }, hosts: { anyExecuted: true, real: true } }).notes, []);
});

test("a script's host is judged against the page's own policy", () => {
  const cases = [
    [null, 'https://cdn.example/x.js', true, 'no policy'],
    [["'self'"], 'https://cdn.example/x.js', false, 'self only'],
    [["'self'", 'https://cdn.example'], 'https://cdn.example/x.js', true, 'the host named'],
    [['*.example'], 'https://cdn.example/x.js', true, 'a wildcard host'],
    [['https:'], 'https://cdn.example/x.js', true, 'a scheme'],
    [['http://127.0.0.1:8787'], 'http://127.0.0.1:9999/x.js', false, 'another port'],
  ];
  for (const [sources, url, want, why] of cases) assert.equal(policyAllows(sources, url), want, why);
});
