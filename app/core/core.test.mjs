// The shared helpers that need no page: Arabic page counts, the string hash, the build's facts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hashStr, parseConfig, plPages } from './core.js';

test('plPages names one and two, takes the plural for 3 to 10 and the singular above', () => {
  const cases = [[1, 'صفحة واحدة'], [2, 'صفحتان'], [3, '3 صفحات'], [10, '10 صفحات'], [11, '11 صفحة'], [100, '100 صفحة'], [0, '0 صفحة']];
  for (const [n, want] of cases) assert.equal(plPages(n), want, String(n));
});

// The hash by its definition, in exact integers: h = h × 33 + unit, wrapped to signed 32 bits.
function referenceHash(s) {
  let h = 5381n;
  for (let i = 0; i < s.length; i++) h = BigInt.asIntN(32, h * 33n + BigInt(s.charCodeAt(i)));
  return BigInt.asUintN(32, h).toString(36);
}

test('hashStr: djb2 over UTF-16 units with signed wrap-around, unsigned in base 36', () => {
  const cases = [
    ['', '45h', 'the start value'],
    ['a', (5381 * 33 + 97).toString(36), 'one unit, no wrap yet'],
    ['chem-6sci-2025:12', referenceHash('chem-6sci-2025:12'), 'long enough to wrap past 32 bits'],
    ['صفحة', referenceHash('صفحة'), 'Arabic letters are UTF-16 units'],
    ['😀', referenceHash('\ud83d\ude00'), 'a surrogate pair is two units'],
    ['x'.repeat(1000), referenceHash('x'.repeat(1000)), 'many wraps'],
  ];
  for (const [s, want, why] of cases) assert.equal(hashStr(s), want, why);
});

test('AppConfig: defaults for a missing or broken block, and the API only over http(s) without trailing slashes', () => {
  const cases = [
    [null, { platform: 'web', channel: 'web', api: '', site: '' }, 'missing block'],
    ['{not json', { platform: 'web', channel: 'web', api: '' }, 'broken block'],
    ['[1]', { platform: 'web' }, 'not an object'],
    ['{"platform":"linux","channel":"direct","api":"http://x/api/v1//"}', { platform: 'linux', channel: 'direct', api: 'http://x/api/v1' }, 'trailing slashes go'],
    ['{"api":"ftp://x/api"}', { api: '' }, 'another scheme disables the API'],
    ['{"site":42,"build":128}', { site: '', build: 128 }, 'a field of the wrong type takes its default'],
  ];
  for (const [text, want, why] of cases) {
    const cfg = parseConfig(text);
    assert.ok(Object.isFrozen(cfg), why);
    for (const [k, v] of Object.entries(want)) assert.equal(cfg[k], v, `${why}: ${k}`);
  }
});
