// The annotation records' rules and geometry: which stored items are drawn, how strokes are
// thinned, what the eraser touches, the boxes that spare most of its tests, and the ids.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { validItem, simplify, hitStroke, bbox, newId, arrowHead, SHAPE_W } from './ink.js';

const pen = (p, w = 2) => ({ id: 'a', t: 'pen', c: '#1D2422', w, p });
const shape = (s, a, w = SHAPE_W) => ({ id: 'b', t: 'shape', c: '#1F5BD6', w, s, a });
const note = { id: 'c', t: 'text', c: '#1D2422', x: 10, y: 20, fs: 17, txt: 'نص' };

test('a stored item is drawn only when its kind has every field it needs', () => {
  const cases = [
    [pen([1, 2]), true, 'a one-point pen stroke (a dot)'],
    [pen([1, 2, 3, 4.5]), true, 'a pen stroke'],
    [{ ...pen([1, 2]), t: 'hl' }, true, 'a highlighter stroke'],
    [shape('arrow', [0, 0, 5, 5]), true, 'a shape'],
    [note, true, 'a text note'],
    [{ ...note, txt: '' }, true, 'an empty text is still a string'],
    [pen([]), false, 'no points'],
    [pen([1, 2, 3]), false, 'an odd count of numbers'],
    [pen([1, NaN]), false, 'a point that is not a number'],
    [pen([1, '2']), false, 'a number kept as text'],
    [pen([1, 2], Infinity), false, 'a width that is not finite'],
    [{ ...pen([1, 2]), w: undefined }, false, 'no width'],
    [{ ...pen([1, 2]), id: 7 }, false, 'an id that is not a string'],
    [{ ...pen([1, 2]), c: null }, false, 'no colour'],
    [{ ...pen([1, 2]), t: 'marker' }, false, 'an unknown kind'],
    [shape('star', [0, 0, 5, 5]), false, 'an unknown shape'],
    [shape('rect', [0, 0, 5]), false, 'three numbers for a shape'],
    [shape('rect', [0, 0, 5, Infinity]), false, 'a shape point that is not finite'],
    [{ ...note, txt: 5 }, false, 'a text that is not a string'],
    [{ ...note, fs: undefined }, false, 'a note without a size'],
    [{ ...note, y: null }, false, 'a note without its anchor'],
    [null, false, 'nothing'],
    ['pen', false, 'not an object'],
  ];
  for (const [item, want, why] of cases) assert.equal(validItem(item), want, why);
});

test('simplifying keeps the ends and the points further than the tolerance from their span', () => {
  const cases = [
    [[0, 0], 0.2, [0, 0], 'one point stays'],
    [[0, 0, 5, 5], 0.2, [0, 0, 5, 5], 'two points stay'],
    [[0, 0, 5, 0.1, 10, 0], 0.2, [0, 0, 10, 0], 'a point 0.1 off a straight line goes'],
    [[0, 0, 5, 0.3, 10, 0], 0.2, [0, 0, 5, 0.3, 10, 0], 'a point 0.3 off stays at tolerance 0.2'],
    [[0, 0, 5, 0.3, 10, 0], 0.5, [0, 0, 10, 0], 'and goes at tolerance 0.5'],
    [[0, 0, 5, 0.2, 10, 0], 0.2, [0, 0, 10, 0], 'exactly at the tolerance goes'],
    // Beyond the segment's end: 3 from the end point, though on the line through the ends.
    [[0, 0, 13, 0, 10, 0], 0.5, [0, 0, 13, 0, 10, 0], 'distance to the segment, not to its line'],
    [[0, 0, 1, 1, 2, 0, 3, 1, 4, 0], 0.5, [0, 0, 1, 1, 2, 0, 3, 1, 4, 0], 'a zigzag keeps every corner'],
    [[0, 0, 1, 0, 2, 0, 3, 0, 4, 4, 5, 0], 0.5, [0, 0, 3, 0, 4, 4, 5, 0], 'a spike keeps itself and its foot, in order'],
    [[3, 3, 3, 3, 3, 3], 0.2, [3, 3, 3, 3], 'a tap sampled three times keeps its two ends'],
  ];
  for (const [points, tol, want, why] of cases) assert.deepEqual(simplify(points, tol), want, why);
});

test('simplifying a long stroke does not recurse and keeps its first and last points', () => {
  const pts = [];
  for (let i = 0; i < 200000; i++) pts.push(i * 0.1, Math.sin(i / 50) * 20);
  const out = simplify(pts, 0.2);
  assert.deepEqual(out.slice(0, 2), pts.slice(0, 2));
  assert.deepEqual(out.slice(-2), pts.slice(-2));
  assert.ok(out.length < pts.length / 10, `${out.length / 2} points kept of ${pts.length / 2}`);
});

test('the eraser touches a stroke or a shape only near its line', () => {
  const line = pen([0, 0, 100, 0], 2); // half width 1
  const dot = pen([50, 50], 4);
  const rect = shape('rect', [10, 10, 50, 30]);
  const ell = shape('ellipse', [0, 0, 100, 40]); // centre 50, 20; radii 50, 20
  const arrow = shape('arrow', [0, 0, 100, 0]);
  const [tx, ty] = arrowHead(arrow.a, arrow.w);
  const cases = [
    [line, 50, 3, 2, true, 'within radius plus half the width'],
    [line, 50, 3.5, 2, false, 'just beyond it'],
    [line, 104.5, 0, 3, false, 'beyond the end, further than the tolerance'],
    [line, 103.5, 0, 3, true, 'around the round end'],
    [dot, 53, 50, 1.5, true, 'a single point hits within the tolerance'],
    [dot, 54, 50, 1.5, false, 'and not beyond'],
    [rect, 30, 20, 5, false, 'the middle of a rectangle is not its outline'],
    [rect, 30, 11, 1, true, 'its top side'],
    [rect, 49, 20, 1, true, 'its right side, dragged either way'],
    [shape('rect', [50, 30, 10, 10]), 11, 20, 1, true, 'its left side, dragged backwards'],
    [ell, 50, 20, 5, false, 'the centre of an ellipse'],
    [ell, 100, 20, 1, true, 'the ellipse at its widest'],
    [ell, 50, 0.5, 1, true, 'the ellipse at its top'],
    [ell, 85.4, 5.9, 1, true, 'the ellipse between its axes (45°)'],
    [ell, 2, 2, 1, false, 'the corner of its box'],
    [arrow, 50, 0, 1, true, 'the arrow shaft'],
    [arrow, tx, ty, 0.5, true, 'the tip of the arrow head'],
    [arrow, 100 - 4, 4, 1, true, 'along the arrow head'],
    [arrow, 50, 8, 1, false, 'beside the shaft, far from the head'],
    [shape('line', [0, 0, 0, 60]), 0.5, 30, 0.5, true, 'a line shape'],
  ];
  for (const [item, x, y, r, want, why] of cases) assert.equal(hitStroke(item, x, y, r), want, why);
});

test('an item\'s box holds its line and is worked out once per item', () => {
  const cases = [
    [pen([10, 20, 30, 5], 2), [9, 4, 31, 21], 'a stroke, grown by half its width'],
    [pen([10, 20], 4), [8, 18, 12, 22], 'a dot'],
    [shape('rect', [50, 30, 10, 10], 2), [9, 9, 51, 31], 'a rectangle dragged backwards'],
    [shape('ellipse', [0, 0, 100, 40], 2), [-1, -1, 101, 41], 'an ellipse, its outline points'],
    [shape('line', [0, 10, 10, 10], 0), [0, 10, 10, 10], 'a flat line of no width'],
  ];
  for (const [item, want, why] of cases) {
    const got = bbox(item).map((v) => Math.round(v * 1000) / 1000);
    assert.deepEqual(got, want, why);
  }
  const item = pen([0, 0, 10, 10]);
  assert.equal(bbox(item), bbox(item), 'the same box object the second time');
  const arrow = shape('arrow', [0, 0, 100, 0]);
  const [tx, ty, ux, uy] = arrowHead(arrow.a, arrow.w);
  const b = bbox(arrow);
  assert.ok(b[1] <= Math.min(ty, uy) - arrow.w / 2 + 1e-9 && b[3] >= Math.max(ty, uy) + arrow.w / 2 - 1e-9 && b[0] <= 0 && tx < 100 && ux < 100,
    'an arrow\'s box holds its head');
});

test('an arrow head is max(7, 4.5 × width) long at half a radian each side of the shaft', () => {
  const cases = [
    [[0, 0, 100, 0], 1, 7, 'a thin arrow keeps the 7-unit floor'],
    [[0, 0, 100, 0], 2.1, 9.45, 'the shapes\' width'],
    [[0, 0, 0, 50], 4, 18, 'a thick arrow pointing down'],
  ];
  for (const [a, w, len, why] of cases) {
    const [x1, y1, x2, y2] = arrowHead(a, w);
    const [, , ex, ey] = a;
    assert.ok(Math.abs(Math.hypot(x1 - ex, y1 - ey) - len) < 1e-9, `${why}: first side`);
    assert.ok(Math.abs(Math.hypot(x2 - ex, y2 - ey) - len) < 1e-9, `${why}: second side`);
    const back = Math.atan2(a[1] - ey, a[0] - ex);
    const angle = (x, y) => Math.abs(Math.atan2(Math.sin(Math.atan2(y - ey, x - ex) - back), Math.cos(Math.atan2(y - ey, x - ex) - back)));
    assert.ok(Math.abs(angle(x1, y1) - 0.5) < 1e-9 && Math.abs(angle(x2, y2) - 0.5) < 1e-9, `${why}: ±0.5 rad`);
  }
});

test('an id is the time in base 36 followed by five base-36 characters, and never repeats', () => {
  const before = Date.now();
  const ids = Array.from({ length: 2000 }, () => newId());
  const after = Date.now();
  for (const id of ids) {
    assert.match(id, /^[0-9a-z]+$/);
    const t = parseInt(id.slice(0, -5), 36);
    assert.ok(t >= before && t <= after, `${id} starts with the time`);
  }
  assert.equal(new Set(ids).size, ids.length);
});
