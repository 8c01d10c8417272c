// Pixel tools for journeys that check what is drawn: screenshots decoded to RGB, and the
// comparison of one element's region across shots taken at different times (even across a restart,
// where the element may sit a pixel or two elsewhere in the window).
//
// A region is { x, y, width, height } in CSS pixels of the window, with `scale` (device pixels per
// CSS pixel) and `covers`: rectangles of the window lying over the region in that shot (bars,
// toasts, sheets), whose pixels are left out of every comparison.
import { execFileSync } from 'node:child_process';

/** Decodes a picture file (PNG from `import`) into { width, height, data: RGB bytes }. */
export function readPicture(file) {
  const ppm = execFileSync('convert', [file, '-depth', '8', 'ppm:-'], { maxBuffer: 256 << 20 });
  return parsePpm(ppm);
}

/** Parses a binary PPM (P6, maxval 255): what `convert ... ppm:-` writes. */
export function parsePpm(buf) {
  let at = 0;
  const fields = [];
  while (fields.length < 4) {
    while (at < buf.length && /\s/.test(String.fromCharCode(buf[at]))) at++;
    if (buf[at] === 0x23) { // a comment runs to the end of its line
      while (at < buf.length && buf[at] !== 0x0a) at++;
      continue;
    }
    const start = at;
    while (at < buf.length && !/\s/.test(String.fromCharCode(buf[at]))) at++;
    fields.push(buf.subarray(start, at).toString('latin1'));
  }
  at++; // the single white-space byte before the pixels
  const [magic, w, h, max] = fields;
  if (magic !== 'P6' || max !== '255') throw new Error(`not an 8-bit binary PPM (${magic}, ${max})`);
  const width = Number(w);
  const height = Number(h);
  const data = buf.subarray(at, at + width * height * 3);
  if (data.length !== width * height * 3) throw new Error('the PPM is cut short');
  return { width, height, data };
}

/** A picture of solid `rgb`, for tests: `paint(pic, x, y, w, h, rgb)` draws rectangles on it. */
export function blank(width, height, rgb = [255, 255, 255]) {
  const data = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; i++) data.set(rgb, i * 3);
  return { width, height, data };
}

export function paint(pic, x, y, w, h, rgb) {
  for (let v = y; v < y + h; v++) for (let u = x; u < x + w; u++) pic.data.set(rgb, (v * pic.width + u) * 3);
  return pic;
}

const inRect = (r, x, y) => x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;

/**
 * Maps the region's own device pixels (u, v from its top-left) to the picture: returns
 * (u, v) → the byte offset of that pixel in `pic.data`, or -1 when the pixel is outside the
 * picture or under one of the region's covers.
 */
function locator(pic, region, du = 0, dv = 0) {
  const s = region.scale || 1;
  const ox = Math.round(region.x * s) + du;
  const oy = Math.round(region.y * s) + dv;
  const covers = region.covers || [];
  return (u, v) => {
    const px = ox + u;
    const py = oy + v;
    if (px < 0 || py < 0 || px >= pic.width || py >= pic.height) return -1;
    if (covers.some((r) => inRect(r, px / s, py / s))) return -1;
    return (py * pic.width + px) * 3;
  };
}

const regionSize = (region) => {
  const s = region.scale || 1;
  return { w: Math.round(region.width * s), h: Math.round(region.height * s) };
};

const diff = (a, i, b, k) => Math.max(Math.abs(a[i] - b[k]), Math.abs(a[i + 1] - b[k + 1]), Math.abs(a[i + 2] - b[k + 2]));

/**
 * The marks: pixels of the region that differ by more than `threshold` (on any channel) between
 * the shot without the marks (`bare`) and the shot with them (`marked`), both taken in the same
 * run with the region in the same place. Returns { w, h, mask: Uint8Array (1 = a mark), count }.
 */
export function marksOf(bare, bareRegion, marked, markedRegion, threshold = 48) {
  const { w, h } = regionSize(markedRegion);
  const size = regionSize(bareRegion);
  if (Math.abs(size.w - w) > 1 || Math.abs(size.h - h) > 1) {
    throw new Error(`the region changed size between the shots: ${size.w}×${size.h} then ${w}×${h}`);
  }
  const at0 = locator(bare, bareRegion);
  const at1 = locator(marked, markedRegion);
  const mask = new Uint8Array(w * h);
  let count = 0;
  for (let v = 0; v < h; v++) {
    for (let u = 0; u < w; u++) {
      const i = at0(u, v);
      const k = at1(u, v);
      if (i < 0 || k < 0) continue;
      if (diff(bare.data, i, marked.data, k) > threshold) { mask[v * w + u] = 1; count++; }
    }
  }
  return { w, h, mask, count };
}

/**
 * Holds the marks of `marked` against a later shot `later`: for each shift of the later region
 * by up to `shift` device pixels, the share of mark pixels (seen in both) whose colours agree
 * within `tolerance` per channel; the best shift wins. `area` (CSS pixels from the region's
 * top-left) limits the comparison to the marks inside it, so that each mark is held on its own
 * and a small lost mark is not outweighed by a large kept one. Returns
 * { matched, compared, share, du, dv }.
 */
export function compareMarks(marks, marked, markedRegion, later, laterRegion, { tolerance = 40, shift = 2, area = null } = {}) {
  const { w, h } = regionSize(laterRegion);
  if (Math.abs(marks.w - w) > 1 || Math.abs(marks.h - h) > 1) {
    throw new Error(`the region changed size: ${marks.w}×${marks.h} then ${w}×${h}`);
  }
  const at1 = locator(marked, markedRegion);
  const s = markedRegion.scale || 1;
  const inArea = area ? (u, v) => inRect(area, u / s, v / s) : () => true;
  let best = { matched: 0, compared: 0, share: 0, du: 0, dv: 0 };
  for (let dv = -shift; dv <= shift; dv++) {
    for (let du = -shift; du <= shift; du++) {
      const at2 = locator(later, laterRegion, du, dv);
      let matched = 0;
      let compared = 0;
      for (let v = 0; v < marks.h; v++) {
        for (let u = 0; u < marks.w; u++) {
          if (!marks.mask[v * marks.w + u] || !inArea(u, v)) continue;
          const i = at1(u, v);
          const k = at2(u, v);
          if (i < 0 || k < 0) continue;
          compared++;
          if (diff(marked.data, i, later.data, k) <= tolerance) matched++;
        }
      }
      const share = compared ? matched / compared : 0;
      if (share > best.share || (share === best.share && compared > best.compared)) best = { matched, compared, share, du, dv };
    }
  }
  return best;
}
