// The marks comparison must fail when a mark is lost, moved or recoloured, and must not fail for
// what is not a mark (the page's own print, covers, a pixel of drift between launches).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { blank, compareMarks, marksOf, paint, parsePpm } from './pixels.mjs';

const INK = [31, 91, 214];
const HL = [255, 212, 59];
const PRINT = [40, 40, 40];

// A 60×40 window whose region (the page) is at 10, 5, 40×30; the page prints a line of text.
const region = (extra = {}) => ({ x: 10, y: 5, width: 40, height: 30, scale: 1, ...extra });
const page = () => paint(blank(60, 40), 12, 10, 30, 2, PRINT);
const marked = () => paint(paint(page(), 15, 20, 20, 2, INK), 14, 9, 10, 4, HL);

test('marks are the pixels that differ from the bare page, read in page coordinates', () => {
  const m = marksOf(page(), region(), marked(), region());
  assert.equal(m.count, 20 * 2 + 10 * 4);
  assert.equal(m.mask[(20 - 5) * 40 + (15 - 10)], 1, 'the pen line, at its page position');
  assert.equal(m.mask[(10 - 5) * 40 + (30 - 10)], 0, 'the print alone is not a mark');
});

test('the marks seen again after a restart', async (t) => {
  const cases = [
    { why: 'the same picture', later: marked, at: region(), share: 1 },
    { why: 'the page one pixel lower (drift between launches)',
      later: () => paint(paint(paint(blank(60, 40), 12, 11, 30, 2, PRINT), 15, 21, 20, 2, INK), 14, 10, 10, 4, HL),
      at: region({ y: 5 }), share: 1 },
    { why: 'the page read at its new place',
      later: () => paint(paint(paint(blank(60, 40), 14, 13, 30, 2, PRINT), 17, 23, 20, 2, INK), 16, 12, 10, 4, HL),
      at: region({ x: 12, y: 8 }), share: 1 },
    { why: 'colours off by a little (rounding of the blend)',
      later: () => paint(paint(page(), 15, 20, 20, 2, [40, 100, 220]), 14, 9, 10, 4, [250, 205, 70]), at: region(), share: 1 },
    { why: 'the pen line lost', later: () => paint(page(), 14, 9, 10, 4, HL), at: region(), below: 0.6 },
    { why: 'the pen line moved down by 5', later: () => paint(paint(page(), 15, 25, 20, 2, INK), 14, 9, 10, 4, HL), at: region(), below: 0.6 },
    { why: 'the highlight in another colour', later: () => paint(paint(page(), 15, 20, 20, 2, INK), 14, 9, 10, 4, [116, 192, 252]), at: region(), below: 0.6 },
    { why: 'a bar covers the pen line in the later shot: only what is seen is compared',
      later: () => paint(paint(page(), 14, 9, 10, 4, HL), 0, 19, 60, 4, [0, 0, 0]),
      at: region({ covers: [{ x: 0, y: 19, width: 60, height: 4 }] }), share: 1, compared: 40 },
    { why: 'the pen line lost, its own area compared', later: () => paint(page(), 14, 9, 10, 4, HL), at: region(),
      area: { x: 5, y: 15, width: 20, height: 2 }, below: 0.01, compared: 40 },
    { why: 'the highlight kept, its own area compared', later: () => paint(page(), 14, 9, 10, 4, HL), at: region(),
      area: { x: 4, y: 4, width: 10, height: 4 }, share: 1, compared: 40 },
  ];
  for (const c of cases) {
    await t.test(c.why, () => {
      const m = marksOf(page(), region(), marked(), region());
      const r = compareMarks(m, marked(), region(), c.later(), c.at, { area: c.area });
      if ('share' in c) assert.equal(r.share, c.share, JSON.stringify(r));
      if ('below' in c) assert.ok(r.share < c.below, JSON.stringify(r));
      if ('compared' in c) assert.equal(r.compared, c.compared);
    });
  }
});

test('a region that changed size between shots is refused (the zoom differs)', () => {
  assert.throws(() => marksOf(page(), region(), marked(), region({ width: 44 })), /changed size/);
});

test('PPM headers with comments decode', () => {
  const pic = parsePpm(Buffer.concat([Buffer.from('P6\n# made by a test\n2 1\n255\n'), Buffer.from([1, 2, 3, 4, 5, 6])]));
  assert.deepEqual([pic.width, pic.height, [...pic.data]], [2, 1, [1, 2, 3, 4, 5, 6]]);
});
